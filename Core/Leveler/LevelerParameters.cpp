/*
 * Turns normalised parameter values into the one Settings record both levellers run on, through a
 * compile-time table per module that also serves its layout.
 */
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
using ValveTable = ParamTable<ValveParam, Settings, valveRows, valveFields>;
using SolidStateTable = ParamTable<SolidStateParam, Settings, solidStateRows, solidStateFields>;
} // namespace

const ParamSpecList& valveParameterLayout() { return ValveTable::layout(); }
const ParamSpecList& solidStateParameterLayout() { return SolidStateTable::layout(); }

Settings valveSettingsFromParameters (std::span<const float> v, bool bypassed) { return ValveTable::settings (v, bypassed); }

// The values must come in this layout's own order: index 5 is input trim here but mix in the valve
// layout.
Settings solidStateSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    return SolidStateTable::settings (v, bypassed);
}

// The valve table is used because it also covers calibration and headroom, which the solid-state
// table has no rows for.
bool settingsInLayoutRange (const Settings& s) noexcept { return ValveTable::inRange (s); }
} // namespace vantor::opto
