#pragma once

// A processor spoken to as the page speaks: raw request text in, the strict reply text parsed back.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"
#include "rack/processor/requests/HostRequests.h"
#include "state/RackDocumentFixtures.h"
#include "state/StateFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vantor::test
{
inline std::unique_ptr<PluginProcessor> makeRequestProduct (std::string_view typeId)
{
    const auto product = std::find_if (productIdentities.begin(), productIdentities.end(),
                                       [typeId] (const ProductIdentity& p) { return p.typeId == typeId; });
    return std::make_unique<PluginProcessor> (juce::String (product->typeId.data(), product->typeId.size()),
                                              juce::String (product->displayName.data(), product->displayName.size()),
                                              product->panelAspect, fourCharCode (product->pluginCode));
}

inline void prepare (PluginProcessor& processor, int channels = 2, double rate = 48000.0, int block = 512)
{
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (0) = layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (channels);
    ASSERT_TRUE (processor.setBusesLayout (layout));
    processor.setRateAndBufferSizeDetails (rate, block);
    processor.prepareToPlay (rate, block);
    ASSERT_TRUE (processor.audioPath().isAudioReady()) << processor.getStatusText();
}

/** Blocks of a constant-amplitude square wave (every sample +-amplitude) on every channel. */
inline void play (PluginProcessor& processor, float amplitude, int blocks = 4, int block = 512)
{
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), block);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < block; ++i)
                buffer.setSample (c, i, (i & 1) != 0 ? amplitude : -amplitude);
        processor.processBlock (buffer, midi);
    }
}

/** One request as raw text; the reply as the page would parse it. */
inline juce::var ask (PluginProcessor& processor, const juce::String& text)
{
    return parseJson (requests::dispatchText (processor, text));
}

/** A one-gluebox rack document with a fixed uuid and the given parameters and top-level fields. */
inline juce::String glueboxRequest (const juce::String& parameters = R"("mix": 0.5)", const juce::String& fields = {},
                                    const char* uuid = uuidA)
{
    return requestText (fields, R"({"uuid": ")" + juce::String (uuid) + R"(", "typeId": "gluebox", "parameters": {)"
                                    + parameters + "}}");
}

inline juce::String applyText (const juce::String& request, const juce::String& extra = {})
{
    return R"({"op": "apply", "request": )" + request + (extra.isEmpty() ? juce::String() : ", " + extra) + "}";
}

inline float editValue (PluginProcessor& processor, const char* uuid, const char* parameterId)
{
    for (const auto& module : processor.editRackForTesting().moduleRefs())
        if (module.uuid == uuid)
            return valueOf (module, parameterId);
    return -1.0f;
}
} // namespace vantor::test
