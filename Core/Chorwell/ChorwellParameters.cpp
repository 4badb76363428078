/*
 * Expands the parameter macro into rows and a field list, and uses both to build the layout,
 * convert normalised values to Settings and check their ranges. Since both come from one macro, a
 * parameter is edited in one place.
 */
#include "Core/Chorwell/ChorwellParameters.h"

namespace vantor::harmony
{
namespace
{
constexpr std::initializer_list<const char*> intervals { "Unison", "Third", "Fifth", "Octave" };
constexpr std::initializer_list<const char*> offOn { "OFF", "ON" };
constexpr std::initializer_list<const char*> direction { "ABOVE", "BELOW" };

constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_CHORWELL_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_CHORWELL_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed)
{
    const auto p = Table::values (v);
    auto s = settingsFromFields<Settings> (p, fields, bypassed);
    // Linked notes count only while the key is linked.
    s.linkedNotes = p.step (Param::keyLink) != 0 ? p.step (Param::linkedNotes) : 0;
    return s;
}

bool settingsInLayoutRange (const Settings& s) noexcept
{
    // The note mask has to be a valid step of its parameter as well as the table's fields being in
    // range.
    return Table::inRange (s) && isStepOf (parameterLayout(), Param::linkedNotes, s.linkedNotes);
}
} // namespace vantor::harmony
