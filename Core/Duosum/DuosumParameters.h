#pragma once

#include "framework/ParamIndex.h"

namespace vantor::duosum
{
/** Positions in parameterSpecs(), named after the parameters' names (the ids are engine control numbers);
    rowsMatchIds pairs each with its id. */
enum class Param : size_t
{
    tapeEnable,
    blend,
    texture,
    mode,
    widthEnable,
    width,
    threeDEnable,
    threeD,
    delay,
    count
};

/** The host-visible parameters of the "duosum" module (engine controls 2..10), in index order. */
const ParamSpecList& parameterSpecs();
} // namespace vantor::duosum
