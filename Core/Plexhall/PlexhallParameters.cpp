/*
 * Expands the shared parameter list into one table that serves the layout, the settings conversion
 * and the range check; the tempo-sync settings, whose rows carry no field, are filled in by hand.
 */
#include "Core/Plexhall/PlexhallParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::plexhall
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_PLEXHALL_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_PLEXHALL_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const auto p = Table::values (v);
    auto s = settingsFromFields<Settings> (p, fields, bypassed);
    const bool sync = p.isOn (Param::sync);
    const int target = p.step (Param::syncTarget);
    const int division = p.step (Param::syncDivision);
    // One switch and one target become two flags that are never both true: sync on with target 1
    // sets decaySync alone.
    s.predelaySync = sync && target == 0;
    s.decaySync = sync && target == 1;
    s.predelayDivision = division;
    s.decayDivision = division;
    return s;
}

bool settingsInLayoutRange (const Settings& s) noexcept
{
    // Both divisions are positions of the one "sync-division" row.
    const auto& layout = parameterLayout();
    // The table's own check covers only rows with a field, so the divisions are tested separately.
    return Table::inRange (s) && isStepOf (layout, Param::syncDivision, s.predelayDivision)
        && isStepOf (layout, Param::syncDivision, s.decayDivision);
}
} // namespace vantor::plexhall
