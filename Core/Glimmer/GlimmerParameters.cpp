/*
 * Binds the parameter table to the generic ParamTable code and adds what a table row cannot
 * express: the two sync flags, worked out from the sync switch and its target.
 */
#include "Core/Glimmer/GlimmerParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::glimmer
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_GLIMMER_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_GLIMMER_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const auto p = Table::values (v);
    auto s = settingsFromFields<Settings> (p, fields, bypassed);
    const bool sync = p.isOn (Param::sync);
    const int target = p.step (Param::syncTarget); // "Start + End", "Start", "End"
    // Target 0 syncs both times, 1 only the start, 2 only the end; with sync off both flags are
    // false.
    s.startSync = sync && target != 2;
    s.endSync = sync && target != 1;
    return s;
}

bool settingsInLayoutRange (const Settings& s) noexcept { return Table::inRange (s); }
} // namespace vantor::glimmer
