/*
 * Expands the header's parameter list into a compile-time row table and a matching field list,
 * from which one ParamTable serves both the host layout and the conversion to RackSettings.
 */
#include "Core/Tonara/TonaraParameters.h"

namespace vantor::tune
{
namespace
{
constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (VANTOR_TONARA_PARAMETERS) };
static_assert (rowsMatchIndex<Param> (rows));

constexpr auto fields = VANTOR_PARAM_FIELD_LIST (Param, VANTOR_TONARA_PARAMETERS);
using Table = ParamTable<Param, RackSettings, rows, fields>;
} // namespace

const ParamSpecList& parameterLayout() { return Table::layout(); }

RackSettings settingsFromParameters (std::span<const float> v, bool bypassed) { return Table::settings (v, bypassed); }
} // namespace vantor::tune
