/*
 * Turns the one parameter list in the header into the host's layout, the engine's settings and
 * their range check, so the three can't drift apart.
 */
#include "Core/Edgecut/EdgecutParameters.h"

namespace vantor::edgecut
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_EDGECUT_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_EDGECUT_PARAMETERS);
} // namespace

const ParamSpecList& parameterSpecs()
{
    // Built on the first call and shared from then on, so the returned reference stays valid.
    static const ParamSpecList specs = [] {
        auto list = buildParamSpecs (rows);
        // This module shows its names as labels, not upper-cased.
        for (auto& spec : list)
            spec.label = spec.name;
        return list;
    }();
    return specs;
}

// The span must have the layout's length; EdgecutEngineAdapter::settingsOf checks that before
// calling.
Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    return settingsFromFields<Settings> (ParamValues<Param> { parameterSpecs(), v }, fields, bypassed);
}

bool settingsInLayoutRange (const Settings& s) noexcept { return paramFieldsInRange (s, parameterSpecs(), fields); }
} // namespace vantor::edgecut
