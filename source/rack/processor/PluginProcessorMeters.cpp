/*
 * Adds one bus's peaks to a reply under the bus id: an empty array without a prepared live rack,
 * one value for mono, otherwise two.
 */
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

namespace vantor
{
void PluginProcessor::meterArrayJson (juce::DynamicObject& reply, const juce::String& busId)
{
    juce::Array<juce::var> peaks;
    if (prepared && liveRack != nullptr)
    {
        const auto [left, right] = liveRack->takeBusPeaks (busId);
        peaks.add (left);
        if (mainChannels > 1)
            peaks.add (right);
    }
    reply.setProperty (juce::Identifier (busId), peaks);
}
} // namespace vantor
