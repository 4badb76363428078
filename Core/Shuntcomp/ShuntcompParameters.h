#pragma once

#include "framework/ParamIndex.h"

namespace vantor::shuntcomp
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    thresholdL,
    attackL,
    releaseL,
    kneeL,
    outputL,
    thresholdR,
    attackR,
    releaseR,
    kneeR,
    outputR,
    detectorLink,
    monoLink,
    in,
    inputTrim,
    outputTrim,
    inFilter,
    inHp,
    inLp,
    outFilter,
    outHp,
    outLp,
    oversampling,
    mix,
    count
};

/** The host-visible parameters of the "shuntcomp" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::shuntcomp
