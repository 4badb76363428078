#include "Core/Console/ConsoleParameters.h"

namespace vantor::sumbus
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_SUMLINE_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_SUMLINE_PARAMETERS);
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
} // namespace vantor::sumbus

namespace vantor::stripchan
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_STRIPWELL_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_STRIPWELL_PARAMETERS);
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
} // namespace vantor::stripchan

namespace vantor::console
{
bool settingsInLayoutRange (const Settings& s) noexcept
{
    return paramFieldsInRange (s, stripchan::parameterLayout(), stripchan::fields);
}
} // namespace vantor::console
