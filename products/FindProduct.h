#pragma once

// Naming a product on a command line: its display name (Hamper for the open rack, any case) or its
// module type id.
#include "products/ProductTable.h"

#include <juce_core/juce_core.h>

namespace vantor
{
inline const ProductIdentity* findProduct (const juce::String& name)
{
    for (const auto& product : productIdentities)
    {
        const juce::String typeId (product.typeId.data(), product.typeId.size());
        const juce::String display = product.typeId.empty() ? juce::String (openRackName.data(), openRackName.size())
                                                            : juce::String (product.displayName.data(), product.displayName.size());
        if (name.equalsIgnoreCase (display) || (typeId.isNotEmpty() && name == typeId))
            return &product;
    }
    return nullptr;
}
} // namespace vantor
