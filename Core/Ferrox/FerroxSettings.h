#pragma once

#include "Core/Ferrox/FerroxParameters.h"

namespace vantor::tape
{
/** "path" positions. */
enum Path : int
{
    thru,
    input,
    sync,
    repro,
    pathCount
};

} // namespace vantor::tape
