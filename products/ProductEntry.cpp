// Compiled once per deliverable with VANTOR_PRODUCT_INDEX naming its row of the product table.
#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"

#ifndef VANTOR_PRODUCT_INDEX
 #error "VANTOR_PRODUCT_INDEX must name the product's row"
#endif

// Builds the processor for one deliverable from its row of the product table and hands the new
// object to its caller to own.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    // Being constexpr, an index past the table's end stops the build.
    constexpr auto& product = vantor::productIdentities[VANTOR_PRODUCT_INDEX];
    // fourCharCode reads characters 0 to 3 unchecked.
    static_assert (product.pluginCode.size() == 4);
    return new vantor::PluginProcessor (juce::String (product.typeId.data(), product.typeId.size()),
                                        juce::String (product.displayName.data(), product.displayName.size()),
                                        product.panelAspect, vantor::fourCharCode (product.pluginCode));
}
