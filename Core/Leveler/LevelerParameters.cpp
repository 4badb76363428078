#include "Core/Leveler/LevelerParameters.h"

namespace vantor::opto
{
namespace
{
constexpr RawParamSpec valveRows[] = { VANTOR_PARAM_ROWS (VANTOR_GLOWLEV_PARAMETERS) };
static_assert (rowsMatchIndex<ValveParam> (valveRows));

constexpr RawParamSpec solidStateRows[] = { VANTOR_PARAM_ROWS (VANTOR_STEADYLEV_PARAMETERS) };
static_assert (rowsMatchIndex<SolidStateParam> (solidStateRows));

constexpr auto valveFields = VANTOR_PARAM_FIELD_LIST (ValveParam, VANTOR_GLOWLEV_PARAMETERS);
constexpr auto solidStateFields = VANTOR_PARAM_FIELD_LIST (SolidStateParam, VANTOR_STEADYLEV_PARAMETERS);
} // namespace

const ParamSpecList& valveParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (valveRows);
    return specs;
}

const ParamSpecList& solidStateParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (solidStateRows);
    return specs;
}

Settings valveSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    return settingsFromFields<Settings> (ParamValues<ValveParam> { valveParameterLayout(), v }, valveFields, bypassed);
}

Settings solidStateSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    return settingsFromFields<Settings> (ParamValues<SolidStateParam> { solidStateParameterLayout(), v }, solidStateFields, bypassed);
}

bool settingsInLayoutRange (const Settings& s) noexcept
{
    return paramFieldsInRange (s, valveParameterLayout(), valveFields);
}
} // namespace vantor::opto
