#pragma once

#include "framework/ModuleEngine.h"

#include <memory>
#include <string_view>

namespace vantor
{
/** The registered engine of a type, ignoring any factory a test installed; none for a type whose
    engine is not there. */
std::unique_ptr<ModuleEngine> createCoreEngine (std::string_view typeId);
} // namespace vantor
