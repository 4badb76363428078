// Every module type the system has, in catalogue order: one line per type. A new module is its folder
// (layout, engine, traits) and one line here.
#include "Core/Azurelev/AzurelevTraits.h"
#include "Core/Brimlock/BrimlockTraits.h"
#include "Core/Chorwell/ChorwellTraits.h"
#include "Core/Clawcomp/ClawcompTraits.h"
#include "Core/Console/ConsoleTraits.h"
#include "Core/Deskstrip/DeskstripTraits.h"
#include "Core/Duosum/DuosumTraits.h"
#include "Core/Edgecut/EdgecutTraits.h"
#include "Core/Emberly/EmberlyTraits.h"
#include "Core/Ferrox/FerroxTraits.h"
#include "Core/Glimmer/GlimmerTraits.h"
#include "Core/Gluebox/GlueboxTraits.h"
#include "Core/Lancet/LancetTraits.h"
#include "Core/Leveler/LevelerTraits.h"
#include "Core/Lofter/LofterTraits.h"
#include "Core/Nether/NetherTraits.h"
#include "Core/Plexhall/PlexhallTraits.h"
#include "Core/Shuntcomp/ShuntcompTraits.h"
#include "Core/Sibilex/SibilexTraits.h"
#include "Core/Snapcomp/SnapcompTraits.h"
#include "Core/Stackpre/StackpreTraits.h"
#include "Core/TapeEcho/TapeEchoTraits.h"
#include "Core/Throngel/ThrongelTraits.h"
#include "Core/Tonara/TonaraTraits.h"
#include "Core/Twinnet/TwinnetTraits.h"
#include "Core/Valveq/ValveqTraits.h"
#include "Core/Wobbler/WobblerTraits.h"
#include "Core/Wraith/WraithTraits.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"

#include <array>

namespace vantor
{
namespace
{
// Position matters: entry i here is row i of moduleCatalogue and element i of registeredModules(),
// so moving a line renumbers the modules after it in both. One entry more than numModuleTypes does
// not compile. One too few leaves a null pointer at the end, which the meter table check below
// would dereference during constant evaluation, so that stops the build too.
constexpr std::array<const ModuleTraits*, numModuleTypes> registry { {
    &tonaraTraits,
    &stackpreTraits,
    &lancetTraits,
    &sibilexTraits,
    &snapcompTraits,
    &deskstripTraits,
    &valveqTraits,
    &glowlevTraits,
    &azurelevTraits,
    &clawcompTraits,
    &ferroxTraits,
    &emberlyTraits,
    &lofterTraits,
    &chorwellTraits,
    &netherTraits,
    &edgecutTraits,
    &twinnetTraits,
    &throngelTraits,
    &bandechoTraits,
    &headrowTraits,
    &wobblerTraits,
    &plexhallTraits,
    &glimmerTraits,
    &wraithTraits,
    &brimlockTraits,
    &steadylevTraits,
    &glueboxTraits,
    &stripwellTraits,
    &sumlineTraits,
    &duosumTraits,
    &shuntcompTraits,
} };

// Runs at compile time for the assertion below and stops at the first table that fails. Traits
// that set no meterFields, such as lofterTraits, are checked with the member's default value.
constexpr bool everyMeterTableIsWellFormed()
{
    for (const auto* traits : registry)
        if (! isWellFormedMeterTable (traits->meterFields))
            return false;
    return true;
}
static_assert (everyMeterTableIsWellFormed(), "a meter table repeats a key, takes one every module has, or overflows");

// Copies each module's info into the row of the same index: lofterTraits is the thirteenth entry,
// so its info lands in rows[12]. It must stay constexpr, because the constinit catalogue below is
// built from it.
constexpr std::array<ModuleInfo, numModuleTypes> catalogueOf (const std::array<const ModuleTraits*, numModuleTypes>& types)
{
    std::array<ModuleInfo, numModuleTypes> rows {};
    for (size_t i = 0; i < types.size(); ++i)
        rows[i] = types[i]->info;
    return rows;
}
} // namespace

// Constant-initialised, so it is complete before any other static reads it.
constinit const std::array<ModuleInfo, numModuleTypes> moduleCatalogue = catalogueOf (registry);

// The span views the registry itself, which has static storage, so it stays valid while the
// program runs and callers own nothing.
std::span<const ModuleTraits* const> registeredModules() noexcept
{
    return registry;
}
} // namespace vantor
