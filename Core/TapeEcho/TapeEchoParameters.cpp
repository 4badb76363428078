/*
 * Expands the two parameter tables of the header into raw rows, checks them at compile time
 * against their index enums, and builds each layout's spec list once, on the first request for it.
 */
#include "Core/TapeEcho/TapeEchoParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::tapeecho
{
namespace
{
constexpr RawParamSpec threeHeadRows[] = { VANTOR_PARAM_ROWS (VANTOR_HEADROW_PARAMETERS) };
// Values are looked up by enumerator, so a row out of step with ThreeHeadParam must stop the build
// rather than read a neighbour's value.
static_assert (rowsMatchIndex<ThreeHeadParam> (threeHeadRows));
} // namespace

const ParamSpecList& threeHeadParameterLayout()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const ParamSpecList specs = buildParamSpecs (threeHeadRows);
    return specs;
}

namespace
{
constexpr RawParamSpec multiHeadRows[] = { VANTOR_PARAM_ROWS (VANTOR_BANDECHO_PARAMETERS) };
static_assert (rowsMatchIndex<MultiHeadParam> (multiHeadRows));
} // namespace

const ParamSpecList& multiHeadParameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (multiHeadRows);
    return specs;
}
} // namespace vantor::tapeecho
