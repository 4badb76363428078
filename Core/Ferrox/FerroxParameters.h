#pragma once

#include "framework/ParamIndex.h"

namespace vantor::tape
{
/** Positions in parameterLayout(), named after the parameter ids; rowsMatchIndex checks them against the table. */
enum class Param : size_t
{
    input,
    output,
    ips,
    tape,
    cal,
    path,
    bias,
    hfRecordEq,
    autoCalEnable,
    syncLf,
    syncHf,
    reproLf,
    reproHf,
    emphasis,
    noise,
    hum,
    hiss,
    humFrequency,
    count
};

/** The host-visible parameters of the "ferrox" module, in index order. */
const ParamSpecList& parameterLayout();
} // namespace vantor::tape
