// The 27 core module types: their parameter lists and, where the engine exists, its factory.
#include "framework/CoreEngines.h"

#include "framework/CoreAdapter.h"
#include "framework/ModuleCatalogue.h"

#include "Core/Azurelev/AzurelevEngine.h"
#include "Core/Brimlock/BrimlockParameters.h"
#include "Core/Chorwell/ChorwellEngine.h"
#include "Core/Clawcomp/ClawcompEngine.h"
#include "Core/Console/ConsoleParameters.h"
#include "Core/Deskstrip/DeskstripParameters.h"
#include "Core/Emberly/EmberlyEngine.h"
#include "Core/Ferrox/FerroxParameters.h"
#include "Core/Glimmer/GlimmerEngine.h"
#include "Core/Gluebox/GlueboxEngine.h"
#include "Core/Leveler/LevelerEngine.h"
#include "Core/Lofter/LofterParameters.h"
#include "Core/Nether/NetherParameters.h"
#include "Core/Plexhall/PlexhallEngine.h"
#include "Core/Shuntcomp/ShuntcompParameters.h"
#include "Core/Sibilex/SibilexParameters.h"
#include "Core/Snapcomp/SnapcompEngine.h"
#include "Core/Stackpre/StackpreParameters.h"
#include "Core/TapeEcho/TapeEchoParameters.h"
#include "Core/Throngel/ThrongelEngine.h"
#include "Core/Tonara/TonaraParameters.h"
#include "Core/Twinnet/TwinnetParameters.h"
#include "Core/Valveq/ValveqParameters.h"
#include "Core/Wobbler/WobblerParameters.h"

#include <array>
#include <new>

namespace vantor
{
namespace
{
using LayoutFunction = const ParamSpecList& (*)();
using Factory = std::unique_ptr<ModuleEngine> (*) (size_t expectedCount, const char* displayName);

// Engine is named at the call while Settings is deduced from the mapper's return type, so a table
// row spells out only the engine. expectedCount becomes the length the adapter insists on: with a
// count of 12, a span of 11 values makes prepare() fail and process() return false before the
// mapper reads anything.
template <typename Engine, typename Settings, typename... EngineArgs>
std::unique_ptr<ModuleEngine> makeAdapter (Settings (*mapper) (std::span<const float>, bool), size_t expectedCount,
                                           const char* displayName, EngineArgs&&... engineArgs)
{
    // Out of memory answers none rather than throwing across the factory.
    return std::unique_ptr<ModuleEngine> (new (std::nothrow) CoreAdapter<Engine, Settings> (
        mapper, expectedCount, displayName, std::forward<EngineArgs> (engineArgs)...));
}

// One row of the table below. Both functions are plain pointers, so a row can hold a lambda only
// if it captures nothing; whatever a factory needs must come in through its two arguments.
struct CoreType
{
    // The lookup key, matched exactly and with case. It has to be unique, because the search stops
    // at the first match and a second row with the same id would never be reached.
    std::string_view typeId;
    // Gives the list by reference. coreParamSpecs() hands out a view of that same list, so it must
    // outlive the callers that hold the view.
    LayoutFunction layout;
    Factory factory; // nullptr until the type's engine is built
};

// The size is fixed by hand and must change together with the rows. One row too many does not
// compile, but one too few leaves a last row with an empty id and null pointers, which a lookup of
// "" would then match. A null factory still leaves the type known: "ferrox" is found and has
// parameters, yet createCoreEngine() returns null for it.
const std::array<CoreType, 27> coreTypes { {
    { "snapcomp", &fet::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<fet::Engine> (&fet::settingsFromParameters, count, name); } },
    { "glowlev", &opto::valveParameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<opto::ValveLeveler> (&opto::valveSettingsFromParameters, count, name); } },
    { "steadylev", &opto::solidStateParameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<opto::SolidStateLeveler> (&opto::solidStateSettingsFromParameters, count, name); } },
    { "azurelev", &azurelev::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<azurelev::Engine> (&azurelev::settingsFromParameters, count, name); } },
    { "gluebox", &buscomp::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<buscomp::Engine> (&buscomp::settingsFromParameters, count, name); } },
    { "ferrox", &tape::parameterLayout, nullptr },
    { "clawcomp", &distress::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<distress::Engine> (&distress::settingsFromParameters, count, name); } },
    { "stackpre", &brickwell::parameterLayout, nullptr },
    { "brimlock", &limiter::parameterLayout, nullptr },
    { "sibilex", &deesser::parameterLayout, nullptr },
    { "emberly", &heat::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<heat::Engine> (&heat::settingsFromParameters, count, name); } },
    { "twinnet", &doubler::parameterLayout, nullptr },
    { "valveq", &valveq::parameterLayout, nullptr },
    { "wobbler", &wobbler::parameterLayout, nullptr },
    { "chorwell", &harmony::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<harmony::Engine> (&harmony::settingsFromParameters, count, name); } },
    { "throngel", &voices::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<voices::Engine> (&voices::settingsFromParameters, count, name); } },
    { "tonara", &tune::parameterLayout, nullptr },
    { "plexhall", &plexhall::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<plexhall::Engine> (&plexhall::settingsFromParameters, count, name); } },
    { "lofter", &air::parameterLayout, nullptr },
    { "glimmer", &glimmer::parameterLayout,
      [] (size_t count, const char* name) { return makeAdapter<glimmer::Engine> (&glimmer::settingsFromParameters, count, name); } },
    { "bandecho", &tapeecho::multiHeadParameterLayout, nullptr },
    { "headrow", &tapeecho::threeHeadParameterLayout, nullptr },
    { "nether", &underhall::parameterLayout, nullptr },
    { "deskstrip", &deskstrip::parameterLayout, nullptr },
    { "stripwell", &stripchan::parameterLayout, nullptr },
    { "sumline", &sumbus::parameterLayout, nullptr },
    { "shuntcomp", &shuntcomp::parameterLayout, nullptr },
} };

// The pointer leads into the constant table, so callers may keep it and never free it. Null means
// that no row has this id.
const CoreType* findCoreType (std::string_view typeId) noexcept
{
    // Iterating by reference matters here: the address returned must be that of the table's row,
    // not of a loop copy that is gone on return.
    for (const auto& type : coreTypes)
        if (type.typeId == typeId)
            return &type;
    return nullptr;
}
} // namespace

// True also for types whose factory is null, so a true answer does not promise that
// createCoreEngine() returns an engine.
bool isCoreModule (std::string_view typeId)
{
    return findCoreType (typeId) != nullptr;
}

// The span owns nothing and points into the list behind the type's layout function. An unknown id
// gives an empty span rather than an error.
std::span<const ParamSpec> coreParamSpecs (std::string_view typeId)
{
    if (const auto* type = findCoreType (typeId))
    {
        // Bound as a reference on purpose, since a copy would die at the return and leave the span
        // dangling.
        const auto& list = type->layout();
        return { list.data(), list.size() };
    }
    return {};
}

// The expected count comes from the same layout that coreParamSpecs() shows, so a caller that
// supplies one value per spec, in that order, matches the adapter's length check. Each type with a
// factory also needs a catalogue row, because its display name is read here without a further
// test.
std::unique_ptr<ModuleEngine> createCoreEngine (std::string_view typeId)
{
    const auto* type = findCoreType (typeId);
    // An unknown id and a type without a factory both answer null, so callers can't tell them
    // apart by this result; isCoreModule() can. The type is tested first because the second test
    // reads through it.
    if (type == nullptr || type->factory == nullptr)
        return nullptr;
    // Catalogue names are literals, so the adapter may keep the pointer.
    return type->factory (type->layout().size(), findModule (typeId)->displayName.data());
}
} // namespace vantor
