// libFuzzer entry for the host chunk: outside bytes go to setStateInformation of a fresh open-rack
// processor, as a host hands back the chunk stored in a project. A refused chunk must leave the
// processor's saved state as it was; an accepted one must be saved in a form that a second fresh
// processor restores and saves again byte for byte.
#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace
{
/** A broken promise of the host-state code: a crash libFuzzer records with its input. */
void require (bool condition)
{
    if (! condition)
        std::abort();
}

std::unique_ptr<vantor::PluginProcessor> openRack()
{
    return std::make_unique<vantor::PluginProcessor> (juce::String(), juce::String(), 0.0,
                                                      vantor::fourCharCode (vantor::productIdentities.back().pluginCode));
}

juce::MemoryBlock saved (vantor::PluginProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 8388609)
        return 0;

    auto first = openRack();
    const auto before = saved (*first);
    first->setStateInformation (data, (int) size);
    if (first->hostState().stateRevisionValue() == 0)
    {
        // Refused, or the fresh state itself: either way nothing may have changed.
        require (saved (*first) == before);
        return 0;
    }

    const auto once = saved (*first);
    auto second = openRack();
    second->setStateInformation (once.getData(), (int) once.getSize());
    require (saved (*second) == once);
    // (What was written may also be just the fresh state, which the second processor need not rebuild.)
    if (second->hostState().stateRevisionValue() == 1)
        require (second->getStatusText() == first->getStatusText());
    return 0;
}
