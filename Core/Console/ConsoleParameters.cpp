/*
 * Builds separate compile-time tables for the bus and the channel module, each in its own
 * namespace with its own Param positions, layout and conversion of host values. In both, the build
 * stops if the rows and positions disagree.
 */
#include "Core/Console/ConsoleParameters.h"

namespace vantor::sumbus
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_SUMLINE_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_SUMLINE_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed) { return Table::settings (v, bypassed); }
} // namespace vantor::sumbus

namespace vantor::stripchan
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_STRIPWELL_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_STRIPWELL_PARAMETERS);
using Table = ParamTable<Param, Settings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

Settings settingsFromParameters (std::span<const float> v, bool bypassed) { return Table::settings (v, bypassed); }
} // namespace vantor::stripchan

namespace vantor::console
{
// Checks against the channel table only, which is reachable here because its unnamed namespace
// belongs to this same file; moving this function elsewhere would lose access to it.
bool settingsInLayoutRange (const Settings& s) noexcept { return stripchan::Table::inRange (s); }
} // namespace vantor::console
