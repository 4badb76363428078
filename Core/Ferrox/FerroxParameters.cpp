/*
 * Expands the one VANTOR_FERROX_PARAMETERS list into both the spec rows and the field list, so
 * layout, conversion to Settings and range check follow the same order. Bypass has no row and is
 * passed in separately.
 */
#include "Core/Ferrox/FerroxParameters.h"

namespace vantor::tape
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_FERROX_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_FERROX_PARAMETERS);
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    return settingsFromFields<Settings> (ParamValues<Param> { parameterLayout(), v }, fields, bypassed);
}

bool settingsInLayoutRange (const Settings& s) noexcept
{
    return paramFieldsInRange (s, parameterLayout(), fields);
}
} // namespace vantor::tape
