/*
 * Runs a RackRenderer directly from a RackModel and compares it with a RackRuntime holding the
 * same model, and with a second renderer. The model serves only as the source for prepare: later
 * edits to it don't reach the sound, and readBack is what carries the playing values into it. The
 * comparisons are exact, so both sides must get the same input in the same block lengths.
 */
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"
#include "rack/RackModel.h"
#include "rack/RackRenderer.h"
#include "rack/RackRuntime.h"

#include <cmath>

using namespace vantor;
using namespace vantor::test;

namespace
{
Signals noiseSignals (int numChannels, int numSamples)
{
    // The fixed seed makes every call with the same size return the same samples, so two renderers
    // can be fed from separate calls. Values lie between -0.4 and 0.4.
    juce::Random random (7);
    Signals signals ((size_t) numChannels, Signal ((size_t) numSamples));
    for (auto& channel : signals)
        for (auto& sample : channel)
            sample = random.nextFloat() * 0.8f - 0.4f;
    return signals;
}

// The signals are taken by value because process works in place. The caller's input stays intact
// for the next renderer.
Signals render (RackRenderer& renderer, Signals signals, int blockLength)
{
    const int total = (int) signals[0].size();
    for (int start = 0; start < total; start += blockLength)
    {
        const int n = std::min (blockLength, total - start);
        std::vector<float*> channels;
        for (auto& channel : signals)
            channels.push_back (channel.data() + start);
        EXPECT_TRUE (renderer.process (channels.data(), (int) channels.size(), n, nullptr, 0)) << start;
    }
    return signals;
}

// Builds a fresh model with the same values on every call, so it also serves as the unedited
// reference. It uses EXPECT because ASSERT can't be used in a function that returns a value.
RackModel compressorChain()
{
    RackModel model;
    juce::String glue, snap;
    EXPECT_TRUE (model.addModule ("gluebox", &glue).wasOk());
    EXPECT_TRUE (model.addModule ("snapcomp", &snap).wasOk());
    EXPECT_TRUE (model.setModuleParameter (glue, "threshold", 0.2f).wasOk());
    EXPECT_TRUE (model.setModuleParameter (snap, "mix", 0.6f).wasOk());
    return model;
}
} // namespace

TEST (RackRenderer, ARendererBuiltFromAModelSoundsLikeTheRackOfThatModel)
{
    const auto model = compressorChain();
    const auto input = noiseSignals (2, 4000);

    RackRenderer renderer;
    ASSERT_TRUE (renderer.prepare (model, 48000.0, 2).wasOk());
    const auto fromRenderer = render (renderer, input, 100);

    RackRuntime rack;
    // The rack gets the model by way of its XML, so the match below also needs every value to
    // survive being written and read.
    ASSERT_TRUE (rack.restoreFromXml (*model.toPresetXml()).wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    const auto fromRack = runRack (rack, input, 100);

    EXPECT_EQ (renderer.latencySamples(), rack.latencySamples());
    // Bit patterns are compared because == would treat 0 and -0 as equal.
    for (size_t c = 0; c < input.size(); ++c)
        for (size_t i = 0; i < input[c].size(); ++i)
            ASSERT_EQ (std::bit_cast<std::uint32_t> (fromRenderer[c][i]), std::bit_cast<std::uint32_t> (fromRack[c][i]))
                << "channel " << c << " sample " << i;
}

TEST (RackRenderer, KeepsNoModelOfItsOwnAndGivesBackWhatItPlays)
{
    auto model = compressorChain();
    RackRenderer renderer;
    ASSERT_TRUE (renderer.prepare (model, 48000.0, 2).wasOk());

    // Edits of the model after the build reach nothing that renders.
    ASSERT_TRUE (model.setModuleParameter (model.moduleRefs()[0].uuid, "threshold", 0.9f).wasOk());
    ASSERT_TRUE (model.setModuleBypass (model.moduleRefs()[1].uuid, true).wasOk());
    RackRenderer twin;
    ASSERT_TRUE (twin.prepare (compressorChain(), 48000.0, 2).wasOk());
    EXPECT_EQ (render (renderer, noiseSignals (2, 512), 64), render (twin, noiseSignals (2, 512), 64));

    const int mix = paramIndex ("snapcomp", "mix");
    // Stops the test if the name is unknown: a negative index cast to size_t would read far
    // outside the values.
    ASSERT_GE (mix, 0);
    ASSERT_EQ (renderer.setParameterRealtime (1, mix, 0.25f), RackRenderer::applied);
    renderer.readBack (model);
    EXPECT_EQ (model.moduleRefs()[1].values[(size_t) mix], 0.25f);
    // The threshold was edited to 0.9 above, but the renderer still plays 0.2. readBack therefore
    // overwrites the edit and the values match a fresh chain again.
    EXPECT_EQ (model.moduleRefs()[0].values, compressorChain().moduleRefs()[0].values);
}

TEST (RackRenderer, RefusesAFormatItCannotRunAndStaysUnprepared)
{
    const auto model = compressorChain();
    RackRenderer renderer;
    // One renderer goes through all the refusals, so none of them may leave it half prepared for
    // the next.
    for (const auto& [rate, channels] : std::vector<std::pair<double, int>> { { 22050.0, 2 }, { 48000.0, 3 }, { NAN, 1 } })
    {
        EXPECT_TRUE (renderer.prepare (model, rate, channels).failed()) << rate << " " << channels;
        EXPECT_FALSE (renderer.isPrepared());
    }
    AudioBlock block (2, 64);
    EXPECT_FALSE (renderer.process (block.get(), 2, 64, nullptr, 0));
}
