#pragma once

#include "framework/ParamSpec.h"

namespace vantor::eq
{
/** The host-visible parameters of the "lancet" module (542 entries), in index order; built once. */
const ParamSpecList& buildParameterSpecs();

/** Builds one band's rows: each row's id is the field word and its name the display name. The entry gets
    the id "band.N.<field>", the name "Band N <display>", the display name as label and the plain default
    written as a number, even for a choice row; everything else follows buildParamSpecs. */
ParamSpecList buildBandParamSpecs (int bandNumber, std::span<const RawParamSpec> rows);
} // namespace vantor::eq
