#pragma once

// Helpers for driving a processor through its host chunk: products by type, chunks around raw text,
// host parameter read-outs, rendering, and a record of everything a refused state must leave alone.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>
#include <vector>

namespace vantor::test
{
inline std::unique_ptr<PluginProcessor> makeProduct (std::string_view typeId)
{
    const auto product = std::find_if (productIdentities.begin(), productIdentities.end(),
                                       [typeId] (const ProductIdentity& p) { return p.typeId == typeId; });
    EXPECT_NE (product, productIdentities.end()) << typeId;
    return std::make_unique<PluginProcessor> (juce::String (product->typeId.data(), product->typeId.size()),
                                              juce::String (product->displayName.data(), product->displayName.size()),
                                              product->panelAspect, fourCharCode (product->pluginCode));
}

/** The chunk wrapping around text as given (which need not be well-formed). */
inline juce::MemoryBlock wrapChunk (const juce::String& text)
{
    juce::MemoryBlock chunk;
    juce::MemoryOutputStream out (chunk, false);
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
    return chunk;
}

inline juce::MemoryBlock saveState (PluginProcessor& processor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    return chunk;
}

inline void restoreState (PluginProcessor& processor, const juce::MemoryBlock& chunk)
{
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
}

inline std::unique_ptr<juce::XmlElement> chunkXml (const juce::MemoryBlock& chunk)
{
    return juce::AudioProcessor::getXmlFromBinary (chunk.getData(), (int) chunk.getSize());
}

inline std::vector<float> hostParameterValues (PluginProcessor& processor)
{
    std::vector<float> values;
    for (auto* parameter : processor.getParameters())
        values.push_back (parameter->getValue());
    return values;
}

/** Deterministic noise, the same for every call with the same seed. */
inline juce::AudioBuffer<float> noiseSignal (int channels, int length, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> buffer (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample (c, i, 0.5f * (random.nextFloat() * 2.0f - 1.0f));
    return buffer;
}

/** Runs the signal through the processor in host blocks; the processor's buffer also carries its
    (silent) sidechain channels when it has them enabled. */
inline juce::AudioBuffer<float> renderThrough (PluginProcessor& processor, const juce::AudioBuffer<float>& input, int blockSize)
{
    const int channels = input.getNumChannels();
    const int bufferChannels = juce::jmax (channels, processor.getTotalNumInputChannels());
    juce::AudioBuffer<float> output (channels, input.getNumSamples());
    juce::AudioBuffer<float> block (bufferChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < input.getNumSamples(); start += blockSize)
    {
        const int n = juce::jmin (blockSize, input.getNumSamples() - start);
        block.setSize (bufferChannels, n, false, false, true);
        block.clear();
        for (int c = 0; c < channels; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        processor.processBlock (block, midi);
        for (int c = 0; c < channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
    }
    return output;
}

inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    EXPECT_EQ (a.getNumChannels(), b.getNumChannels());
    EXPECT_EQ (a.getNumSamples(), b.getNumSamples());
    float largest = 0.0f;
    for (int c = 0; c < juce::jmin (a.getNumChannels(), b.getNumChannels()); ++c)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = std::max (largest, std::abs (a.getSample (c, i) - b.getSample (c, i)));
    return largest;
}

/** What a refused state must leave exactly as it was: the saved chunk (rack state, stored tree, editor
    document, geometry), both racks, the host parameters, latency, readiness and the state revision. */
struct RunningState
{
    juce::MemoryBlock chunk;
    const RackRuntime* editRack = nullptr;
    const RackRuntime* liveRack = nullptr;
    std::vector<float> parameters;
    int latency = 0;
    bool ready = false;
    juce::int64 revision = 0;
    EditorGeometry geometry;

    static RunningState of (PluginProcessor& processor)
    {
        RunningState state;
        state.parameters = hostParameterValues (processor); // before saving: the chunk snaps nothing
        state.chunk = saveState (processor);
        state.editRack = &processor.editRackForTesting();
        state.liveRack = processor.audioPath().liveRack();
        state.latency = processor.audioPath().reportedLatencySamples();
        state.ready = processor.audioPath().isAudioReady();
        state.revision = processor.hostState().stateRevisionValue();
        state.geometry = processor.hostState().editorGeometry();
        return state;
    }

    void expectUnchanged (PluginProcessor& processor, const juce::String& name) const
    {
        const auto now = of (processor);
        EXPECT_TRUE (now.chunk == chunk) << name << ": the saved state changed";
        EXPECT_EQ (now.editRack, editRack) << name;
        EXPECT_EQ (now.liveRack, liveRack) << name;
        EXPECT_EQ (now.parameters, parameters) << name;
        EXPECT_EQ (now.latency, latency) << name;
        EXPECT_EQ (now.ready, ready) << name;
        EXPECT_EQ (now.revision, revision) << name;
        EXPECT_EQ (now.geometry.zoom, geometry.zoom) << name;
        EXPECT_EQ (now.geometry.revision, geometry.revision) << name;
    }
};
} // namespace vantor::test
