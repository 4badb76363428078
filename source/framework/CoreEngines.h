#pragma once

#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <memory>
#include <span>
#include <string_view>

namespace vantor
{
/** A CoreAdapter around the type's core engine, or none for a type whose engine is not there. */
std::unique_ptr<ModuleEngine> createCoreEngine (std::string_view typeId);

/** The parameter list of a core type; empty for any other id. */
std::span<const ParamSpec> coreParamSpecs (std::string_view typeId);
} // namespace vantor
