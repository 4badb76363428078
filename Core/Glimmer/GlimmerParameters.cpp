#include "Core/Glimmer/GlimmerParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::glimmer
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_GLIMMER_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_GLIMMER_PARAMETERS);
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<Param> p { parameterLayout(), v };
    auto s = settingsFromFields<Settings> (p, fields, bypassed);
    const bool sync = p.isOn (Param::sync);
    const int target = p.step (Param::syncTarget); // "Start + End", "Start", "End"
    s.startSync = sync && target != 2;
    s.endSync = sync && target != 1;
    return s;
}

bool settingsInLayoutRange (const Settings& s) noexcept
{
    return paramFieldsInRange (s, parameterLayout(), fields);
}
} // namespace vantor::glimmer
