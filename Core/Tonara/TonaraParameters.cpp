#include "Core/Tonara/TonaraParameters.h"

namespace vantor::tune
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_TONARA_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_TONARA_PARAMETERS);
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}

RackSettings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    return settingsFromFields<RackSettings> (ParamValues<Param> { parameterLayout(), v }, fields, bypassed);
}
} // namespace vantor::tune
