/*
 * Answers yes-or-no questions from the catalogue and parameter tables; an unknown type or
 * parameter gives false.
 */
#include "framework/ModuleQueries.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"

#include <cmath>

namespace vantor
{
bool hasIntegratedEngine (std::string_view typeId)
{
    const auto* row = findModule (typeId);
    return row != nullptr && row->available;
}

bool isValidParameterValue (std::string_view typeId, std::string_view parameterId, float value)
{
    const int index = paramIndex (typeId, parameterId);
    // Must precede the cast below, where -1 would become a huge index.
    if (index < 0)
        return false;
    return paramSpecs (typeId)[(size_t) index].isValidNormalised (value);
}

bool finiteInRange (double value, double min, double max)
{
    // NaN fails the comparisons anyway; isfinite matters when a bound is itself infinite.
    return std::isfinite (value) && min <= value && value <= max;
}
} // namespace vantor
