/*
 * Binds the parameter list to Settings in one compile-time table, which serves the layout, the
 * conversion of host values and the range check. A row order that differs from Param stops the
 * build.
 */
#include "Core/Clawcomp/ClawcompParameters.h"

namespace vantor::distress
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_CLAWCOMP_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_CLAWCOMP_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed) { return Table::settings (v, bypassed); }

bool settingsInLayoutRange (const Settings& s) noexcept { return Table::inRange (s); }
} // namespace vantor::distress
