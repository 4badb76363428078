// The processor's meters as the editor reads them: peaks by exchange, RMS through sample counters,
// the open rack's block RMS, and the channel counts of a keyed layout.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/processor/ProcessorMeters.h"
#include "rack/RackRuntime.h"
#include "rack/RackTestEngines.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace vantor::test
{
namespace
{
// The rack it returns is not prepared: each test calls prepareToPlay itself, after any change of
// bus layout.
std::unique_ptr<PluginProcessor> openRack()
{
    const auto& open = productIdentities.back();
    return std::make_unique<PluginProcessor> (juce::String(), juce::String(), open.panelAspect, fourCharCode (open.pluginCode));
}

// A constant signal has the same peak and RMS, so one value serves for checking both. The
// processed block is dropped; callers look only at the meters.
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
    // Declared before the processor, so it is destroyed after it.
    ScriptedFactory factory;
    auto processor = openRack();
    processor->prepareToPlay (48000.0, 256);
    // 40 blocks are 10240 samples, about 3.28 time constants of 3120 samples. The mean square
    // reaches 96.2 % of 0.25 and its root about 0.4905, just inside the 0.01 tolerance; 39 blocks
    // would give about 0.4897 and fail.
    for (int i = 0; i < 40; ++i)
        runBlock (*processor, 2, 0.5f);

    auto& meters = processor->audioPath().meters();
    // Reading consumes the fresh samples, so the value is kept here; a second read with no audio
    // in between comes back void.
    const auto first = meterRmsValue (meters.input.meanSquares[0], meters.input.sampleCounters[0]);
    ASSERT_TRUE (first.isDouble());
    EXPECT_NEAR ((double) first, 0.5, 0.01) << "40 blocks of 256 samples settle a 65 ms average";
    EXPECT_TRUE (meterRmsValue (meters.input.meanSquares[0], meters.input.sampleCounters[0]).isVoid());

    // A constant input needs no settling time here, hence the much tighter tolerance than for the
    // averaged RMS.
    const auto block = meters.takeInputBlockRms();
    ASSERT_TRUE (block.isDouble());
    EXPECT_NEAR ((double) block, 0.5, 1.0e-6);
    EXPECT_TRUE (meters.takeInputBlockRms().isVoid());

    // The exchange reads the peak and resets it in one step, so the next read shows 0 until more
    // audio runs.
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
    // Without preparation the property must still be present, as an empty array; preparation
    // alone, with no block processed, gives it one entry per main channel.
    processor->audioPath().meterArrayJson (reply, "main");
    ASSERT_TRUE (reply.getProperty ("main").isArray());
    EXPECT_EQ (reply.getProperty ("main").size(), 0);

    processor->prepareToPlay (48000.0, 256);
    processor->audioPath().meterArrayJson (reply, "main");
    EXPECT_EQ (reply.getProperty ("main").size(), 2);
}

TEST (ProcessorMeters, AMonoSidechainMakesAThreeChannelHostBuffer)
{
    // Both input buffers are cleared, so a sample of 0.5 can only come from the scripted engine,
    // and 0 shows that the block was silenced.
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) {
        s.constantOutput = true;
        s.constantValue = 0.5f;
    });
    auto processor = openRack();
    auto layout = processor->getBusesLayout();
    // Input bus 1 is the sidechain: two main channels plus one mono key make the three-channel
    // buffer used below.
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor->setBusesLayout (layout));
    processor->prepareToPlay (48000.0, 256);
    // This rack only supplies the preset XML for one module; it never processes audio.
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

namespace vantor::test
{
// The RMS meters follow a 65 ms one-pole mean square sample by sample, whatever the host's block sizes:
// checked against the law itself, in long double, on noise in one channel and a sine in the other.
TEST (ProcessorMeters, RmsFollowsTheOnePoleLawAcrossUnevenBlocks)
{
    ScriptedFactory factory;
    auto processor = openRack();
    constexpr double rate = 48000.0;
    processor->prepareToPlay (rate, 1024);
    auto& meters = processor->audioPath().meters();

    // 65 ms at 48 kHz is 3120 samples, so k is about 0.00032.
    const long double k = 1.0L - std::exp (-1.0L / (0.065L * (long double) rate));
    std::array<long double, 2> expected {};
    juce::Random random (17);
    juce::MidiBuffer midi;
    // Counts on across blocks, so the sine has no phase jump where one block ends and the next
    // begins.
    long long t = 0;
    for (const int n : { 1, 7, 64, 65, 200, 513, 1024, 3, 128, 999, 64, 5, 1000, 1000, 1000 })
    {
        juce::AudioBuffer<float> block (2, n);
        for (int i = 0; i < n; ++i, ++t)
        {
            block.setSample (0, i, random.nextFloat() - 0.5f);
            block.setSample (1, i, 0.25f * (float) std::sin (0.01 * (double) t));
            for (int c = 0; c < 2; ++c)
            {
                // The law is advanced before processBlock, which overwrites the buffer in place.
                const long double x = block.getSample (c, i);
                expected[(size_t) c] += (x * x - expected[(size_t) c]) * k;
            }
        }
        processor->processBlock (block, midi);
        // The output meters are held to the law of the input, which works because no module is
        // loaded and the rack passes the signal on unchanged.
        for (auto* direction : { &meters.input, &meters.output })
            for (size_t c = 0; c < 2; ++c)
            {
                const auto reading = meterRmsValue (direction->meanSquares[c], direction->sampleCounters[c]);
                ASSERT_TRUE (reading.isDouble()) << "block " << n;
                const double law = std::sqrt ((double) expected[c]);
                // The tolerance is relative. The first block is a single sample and the sine
                // starts at 0, so channel 1 must then read exactly 0.
                EXPECT_NEAR ((double) reading, law, 1.0e-6 * law) << "block of " << n << ", channel " << c;
            }
    }
}
} // namespace vantor::test

namespace vantor::test
{
// The meter pass the audio thread runs (AVX where the processor has it) gives bit for bit what its
// portable form gives, on every block length up to three runs, from a settled state, on noise with
// the odd non-finite sample and with denormals flushed or not.
TEST (ProcessorMeters, MeterPassMatchesItsPortableFormBitForBit)
{
    const auto weights = meanSquareWeightsFor (44100.0);
    juce::Random random (5);
    for (const bool denormalsOff : { false, true })
    {
        // The optional keeps the flushing mode on for one whole pass of the outer loop, and only
        // when asked for.
        std::optional<juce::ScopedNoDenormals> mode;
        if (denormalsOff)
            mode.emplace();
        for (int n = 0; n <= 200; ++n)
        {
            std::vector<float> left ((size_t) n), right ((size_t) n);
            for (int i = 0; i < n; ++i)
            {
                left[(size_t) i] = random.nextFloat() - 0.5f;
                // 1.0e-40 lies below the smallest normal float, so samples 5, 42, 79 and so on are
                // denormals.
                right[(size_t) i] = i % 37 == 5 ? 1.0e-40f : 0.3f * (random.nextFloat() - 0.5f);
            }
            // Lengths 7, 57, 107 and 157 get one NaN in the middle, for example at index 3 of 7.
            if (n % 50 == 7)
                left[(size_t) n / 2] = std::numeric_limits<float>::quiet_NaN();
            // The second state is copied before either pass runs, so both start from identical
            // values.
            StereoMeterPass dispatched { { 0.01, 0.002 } }, portable = dispatched;
            followStereo (left.data(), right.data(), n, weights, dispatched);
            followStereoPortable (left.data(), right.data(), n, weights, portable);
            for (size_t c = 0; c < 2; ++c)
            {
                // Comparing bits also tells 0 from -0, which == would treat as equal.
                EXPECT_EQ (std::bit_cast<std::uint32_t> (dispatched.peaks[c]), std::bit_cast<std::uint32_t> (portable.peaks[c]))
                    << "length " << n << ", channel " << c;
                // A NaN has many bit patterns, so for the means it is enough that both forms give
                // one; other values must match in all 64 bits.
                EXPECT_EQ (std::isnan (dispatched.means[c]), std::isnan (portable.means[c])) << "length " << n;
                if (! std::isnan (portable.means[c]))
                {
                    EXPECT_EQ (std::bit_cast<std::uint64_t> (dispatched.means[c]), std::bit_cast<std::uint64_t> (portable.means[c]))
                        << "length " << n << ", channel " << c;
                }
            }
        }
    }
}
} // namespace vantor::test
