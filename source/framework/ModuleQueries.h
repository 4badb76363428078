#pragma once

#include <string_view>

namespace vantor
{
/** Questions about a module type that only the catalogue and the parameter tables answer, so that
    the state formats and the rack ask them alike. */

/** True when the catalogue has the type and marks it available. */
bool hasIntegratedEngine (std::string_view typeId);

/** True when the type has the parameter and its description accepts the normalised value. */
bool isValidParameterValue (std::string_view typeId, std::string_view parameterId, float value);

/** Finite and min <= value <= max. */
bool finiteInRange (double value, double min, double max);
} // namespace vantor
