#include "framework/ModuleCatalogue.h"

namespace vantor
{
// moduleCatalogue itself is defined by the module registry, from each type's traits.

const ModuleInfo* findModule (std::string_view typeId) noexcept
{
    for (const auto& row : moduleCatalogue)
        if (row.typeId == typeId)
            return &row;
    return nullptr;
}
} // namespace vantor
