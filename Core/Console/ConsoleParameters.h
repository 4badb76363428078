#pragma once

#include "framework/ParamIndex.h"

namespace vantor::sumbus
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    console,
    drive,
    trim,
    noise,
    group,
    groupDrive,
    groupTrim,
    groupNoise,
    groupEnable,
    count
};

/** The host-visible parameters of the "sumline" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::sumbus

namespace vantor::stripchan
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    console,
    channel,
    drive,
    output,
    mic,
    noise,
    pairing,
    group,
    groupDrive,
    groupOutput,
    groupNoise,
    groupEnable,
    count
};

/** The host-visible parameters of the "stripwell" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::stripchan
