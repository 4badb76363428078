#pragma once

#include <array>
#include <string_view>

namespace vantor
{
/** One row of the constant catalogue of module types. */
struct ModuleInfo
{
    std::string_view typeId;
    std::string_view displayName;
    bool available;
    std::string_view modelKind; // for people reading the table; no code reads it
    std::string_view summary;   // likewise
    int parameterSchema;        // current version of the type's parameter list
};

inline constexpr int numModuleTypes = 31;

/** Every module type in catalogue order; defined by the module registry. */
extern const std::array<ModuleInfo, numModuleTypes> moduleCatalogue;

/** The row whose type id equals typeId byte for byte, or nullptr. */
const ModuleInfo* findModule (std::string_view typeId) noexcept;
} // namespace vantor
