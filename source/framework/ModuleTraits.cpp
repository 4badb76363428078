/*
 * Finds type records and parameter positions by linear scan, returning the first exact match.
 */
#include "framework/ModuleTraits.h"

namespace vantor
{
const ModuleTraits* findTraits (std::string_view typeId) noexcept
{
    for (const auto* traits : registeredModules())
        if (traits->info.typeId == typeId)
            return traits;
    return nullptr;
}

int indexInLayout (const ParamSpecList& layout, std::string_view parameterId) noexcept
{
    for (size_t i = 0; i < layout.size(); ++i)
        if (toView (layout[i].id) == parameterId)
            return (int) i;
    // Also the answer for an empty layout, so test it before using it as an index.
    return -1;
}
} // namespace vantor
