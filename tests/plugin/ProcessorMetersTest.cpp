// The processor's meters as the editor reads them: peaks by exchange, RMS through sample counters,
// the open rack's block RMS, and the channel counts of a keyed layout.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"
#include "rack/RackTestEngines.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
std::unique_ptr<PluginProcessor> openRack()
{
    const auto& open = productIdentities.back();
    return std::make_unique<PluginProcessor> (juce::String(), juce::String(), open.panelAspect, fourCharCode (open.pluginCode));
}

void runBlock (PluginProcessor& processor, int channels, float value, int n = 256)
{
    juce::AudioBuffer<float> block (channels, n);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (block.getWritePointer (c), value, n);
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}
} // namespace

TEST (ProcessorMeters, RmsAndBlockRmsAreReadOncePerAudio)
{
    ScriptedFactory factory;
    auto processor = openRack();
    processor->prepareToPlay (48000.0, 256);
    for (int i = 0; i < 40; ++i)
        runBlock (*processor, 2, 0.5f);

    auto& meters = processor->audioPath().meters();
    const auto first = meterRmsValue (meters.input.meanSquares[0], meters.input.sampleCounters[0]);
    ASSERT_TRUE (first.isDouble());
    EXPECT_NEAR ((double) first, 0.5, 0.01) << "40 blocks of 256 samples settle a 65 ms average";
    EXPECT_TRUE (meterRmsValue (meters.input.meanSquares[0], meters.input.sampleCounters[0]).isVoid());

    const auto block = meters.takeInputBlockRms();
    ASSERT_TRUE (block.isDouble());
    EXPECT_NEAR ((double) block, 0.5, 1.0e-6);
    EXPECT_TRUE (meters.takeInputBlockRms().isVoid());

    EXPECT_FLOAT_EQ (meters.input.channelPeaks[1].exchange (0.0f), 0.5f);
    EXPECT_FLOAT_EQ (meters.input.channelPeaks[1].exchange (0.0f), 0.0f);

    runBlock (*processor, 2, 0.25f);
    EXPECT_TRUE (meterRmsValue (meters.output.meanSquares[1], meters.output.sampleCounters[1]).isDouble());
}

TEST (ProcessorMeters, BusPeaksAreEmptyUntilPrepared)
{
    ScriptedFactory factory;
    auto processor = openRack();
    juce::DynamicObject reply;
    processor->audioPath().meterArrayJson (reply, "main");
    ASSERT_TRUE (reply.getProperty ("main").isArray());
    EXPECT_EQ (reply.getProperty ("main").size(), 0);

    processor->prepareToPlay (48000.0, 256);
    processor->audioPath().meterArrayJson (reply, "main");
    EXPECT_EQ (reply.getProperty ("main").size(), 2);
}

TEST (ProcessorMeters, AMonoSidechainMakesAThreeChannelHostBuffer)
{
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) {
        s.constantOutput = true;
        s.constantValue = 0.5f;
    });
    auto processor = openRack();
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor->setBusesLayout (layout));
    processor->prepareToPlay (48000.0, 256);
    RackRuntime scratch;
    ASSERT_TRUE (scratch.addModule ("gluebox").wasOk());
    auto preset = scratch.toPresetXml();
    preset->setAttribute ("quality", "1x");
    ASSERT_TRUE (processor->applyRackState (*preset).wasOk());

    juce::AudioBuffer<float> stereoOnly (2, 256), withKey (3, 256);
    juce::MidiBuffer midi;
    stereoOnly.clear();
    withKey.clear();
    processor->processBlock (stereoOnly, midi);
    EXPECT_EQ (stereoOnly.getMagnitude (0, 0, 256), 0.0f) << "a buffer without the key channel is silenced";
    processor->processBlock (withKey, midi);
    EXPECT_FLOAT_EQ (withKey.getSample (0, 255), 0.5f);
}
} // namespace vantor::test
