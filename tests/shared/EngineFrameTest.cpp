// The frame's skeleton, on an engine whose core is a plain gain so every effect seen is the frame's.
#include "Shared/EngineFrame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cmath>
#include <vector>

namespace
{
// The defaults are unity gain, fully wet and not bypassed, so an engine left at them returns its
// input, apart from latency and the oversampling filters.
struct GainSettings
{
    float gainDb = 0.0f;
    float mix = 1.0f;
    bool bypass = false;
    // Compares all three members by value, which lets a test check the whole record after a
    // refused change.
    bool operator== (const GainSettings&) const = default;
};

// Supplies the hooks that the frame calls on its derived type. The ramp and the counters are
// public, so tests can see when a hook ran and can force a state that settings alone could not
// produce.
class GainEngine : public vantor::dsp::EngineFrame<GainEngine, GainSettings, vantor::dsp::FrameOptions {}>
{
public:
    static GainSettings defaultSettings() { return {}; }
    bool settingsInRange (const GainSettings& s) const
    {
        // The comparisons also reject a NaN mix, because a NaN fails both of them.
        return std::isfinite (s.gainDb) && s.gainDb >= -60.0f && s.gainDb <= 60.0f && s.mix >= 0.0f && s.mix <= 1.0f;
    }
    void prepareState() { gain.setLength ((int) vantor::roundHalfAway (0.03 * coreRate)); }
    void updateCoefficients (const GainSettings& next)
    {
        // Lets a test tell a record that was skipped as unchanged from one that was applied.
        ++coefficientUpdates;
        // Decibels to linear gain: -20 dB gives 10^-1 = 0.1.
        gain.retarget (std::pow (10.0f, next.gainDb / 20.0f));
        retargetMix (next.mix);
        retargetBypass (next.bypass);
    }
    void snapSmoothing() { gain.snap(); }
    void resetState() { ++resets; }
    void processCore (float& left, float& right)
    {
        // One step per core sample, shared by both channels. Advancing once per channel would
        // halve the glide time and give left and right different gains.
        const float g = gain.advance();
        left *= g;
        right *= g;
        seenRight = right;
    }

    vantor::dsp::LinearRamp gain;
    int coefficientUpdates = 0;
    int resets = 0;
    float seenRight = 0.0f;
};

using Buffer = std::vector<std::vector<float>>;

// Processes the buffer in place in chunks of up to 64 samples; 1000 samples become 15 full chunks
// and one of 40. A failed ASSERT returns only from this helper, so the calling test carries on
// with the failure recorded.
void run (GainEngine& engine, Buffer& audio)
{
    const int length = (int) audio[0].size();
    for (int start = 0; start < length; start += 64)
    {
        // A mono buffer passes a null second pointer together with a channel count of 1.
        float* pointers[2] = { audio[0].data() + start, audio.size() > 1 ? audio[1].data() + start : nullptr };
        ASSERT_TRUE (engine.process (pointers, (int) audio.size(), std::min (64, length - start)));
    }
}

// Puts a single 1 at the same place in each channel; position must be below length.
Buffer impulseAt (int length, int channels, int position = 0)
{
    Buffer b ((size_t) channels, std::vector<float> ((size_t) length, 0.0f));
    for (auto& c : b)
        c[(size_t) position] = 1.0f;
    return b;
}

// The strict comparison keeps the first of equal peaks, and a silent channel gives 0.
int peakIndex (const std::vector<float>& x)
{
    int best = 0;
    for (int i = 0; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}
} // namespace

TEST (EngineFrame, PrepareRefusesRatesAndChannelsAndKeepsARunningEngine)
{
    GainEngine engine;
    // 44099 and 200000 lie just outside the 44100 to 192000 range that the latency test prepares
    // successfully.
    for (double rate : { 22050.0, 200000.0, std::nan (""), 44099.0 })
        EXPECT_FALSE (engine.prepare (rate, 2, true)) << rate;
    EXPECT_FALSE (engine.prepare (48000.0, 0, true));
    EXPECT_FALSE (engine.prepare (48000.0, 3, true));
    EXPECT_FALSE (engine.isPrepared());

    ASSERT_TRUE (engine.prepare (48000.0, 2, true));
    // A refused prepare must not disturb the earlier one: rate, latency and prepared state all
    // stay as they were at 48 kHz.
    EXPECT_FALSE (engine.prepare (22050.0, 2, true));
    EXPECT_TRUE (engine.isPrepared());
    EXPECT_EQ (engine.getSampleRate(), 48000.0);
    EXPECT_EQ (engine.latencySamples(), 47);
}

TEST (EngineFrame, LatencyByImpulseFollowsTheRate)
{
    struct Case { double rate; int latency; };
    // The 47 samples come with 2x oversampling, which runs at 44.1 and 48 kHz but not from 88.2
    // kHz up.
    for (const auto& c : { Case { 44100.0, 47 }, { 48000.0, 47 }, { 88200.0, 0 }, { 96000.0, 0 }, { 192000.0, 0 } })
    {
        GainEngine engine;
        ASSERT_TRUE (engine.prepare (c.rate, 2, true));
        EXPECT_EQ (engine.latencySamples(), c.latency);
        auto audio = impulseAt (512, 2);
        run (engine, audio);
        // The impulse sits at sample 0 and the default mix is fully wet, so the peak's index is
        // the wet path's real delay, to be compared with the reported one.
        EXPECT_EQ (peakIndex (audio[0]), c.latency) << c.rate;
        EXPECT_EQ (peakIndex (audio[1]), c.latency) << c.rate;
    }
    GainEngine notAllowed;
    // The last argument permits oversampling; with false even 48 kHz runs without it and has no
    // latency.
    ASSERT_TRUE (notAllowed.prepare (48000.0, 2, false));
    EXPECT_EQ (notAllowed.latencySamples(), 0);
}

TEST (EngineFrame, RefusesBadBlocksAndLeavesAudioUntouched)
{
    GainEngine engine;
    std::vector<float> left (64, 0.5f), right (64, 0.5f);
    float* pointers[2] = { left.data(), right.data() };
    EXPECT_FALSE (engine.process (pointers, 2, 64)); // not prepared
    ASSERT_TRUE (engine.prepare (48000.0, 2, true));
    EXPECT_FALSE (engine.process (nullptr, 2, 64));
    EXPECT_FALSE (engine.process (pointers, 1, 64));
    EXPECT_FALSE (engine.process (pointers, 2, -1));
    // The left pointer is valid here, so the check below also shows that a refused block is not
    // half processed.
    float* withNull[2] = { left.data(), nullptr };
    EXPECT_FALSE (engine.process (withNull, 2, 64));
    for (float v : left)
        ASSERT_EQ (v, 0.5f);

    // An empty block is accepted, and both peaks read zero.
    EXPECT_TRUE (engine.process (pointers, 2, 0));
    EXPECT_EQ (engine.blockInputPeak(), 0.0f);
    EXPECT_EQ (engine.blockOutputPeak(), 0.0f);
}

TEST (EngineFrame, SanitisesInput)
{
    GainEngine engine;
    ASSERT_TRUE (engine.prepare (96000.0, 2, true)); // no oversampling: the sample comes straight through
    std::vector<float> left { std::nanf (""), 100.0f, -100.0f, INFINITY, 0.25f };
    std::vector<float> right { 1.0f, 1.0f, 1.0f, 1.0f, 1.0f };
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (engine.process (pointers, 2, 5));
    // Non-finite samples become 0 rather than the limit, while finite ones are clamped to +-64.
    // The input peak is taken after this step, so it reads 64 and not 100 or infinity.
    EXPECT_EQ (left, (std::vector<float> { 0.0f, 64.0f, -64.0f, 0.0f, 0.25f }));
    EXPECT_EQ (engine.blockInputPeak(), 64.0f);
    EXPECT_EQ (engine.blockOutputPeak(), 64.0f);

    GainEngine oversampled;
    ASSERT_TRUE (oversampled.prepare (48000.0, 2, true));
    // With oversampling on, the input also passes through filters and the dry delay, where a NaN
    // let in would come out again in later samples. A run of 256 is longer than the 47-sample
    // latency.
    Buffer nan ((size_t) 2, std::vector<float> (256, std::nanf ("")));
    run (oversampled, nan);
    for (const auto& channel : nan)
        for (float v : channel)
            ASSERT_EQ (v, 0.0f); // silence on the wet and the dry path
}

TEST (EngineFrame, SettingsApplyOnlyOnChangeAndSnapJumps)
{
    GainEngine engine;
    EXPECT_FALSE (engine.applySettings ({}, true)); // not prepared
    ASSERT_TRUE (engine.prepare (96000.0, 2, true));
    // Read after prepare, so that only updates caused by applySettings are compared.
    const int updates = engine.coefficientUpdates;
    EXPECT_TRUE (engine.applySettings ({}, false));
    EXPECT_EQ (engine.coefficientUpdates, updates);

    // 61 dB is just above the limit of 60. A refused record must leave the current settings as
    // they were.
    EXPECT_FALSE (engine.applySettings ({ 61.0f, 1.0f, false }, false));
    EXPECT_FALSE (engine.applySettings ({ std::nanf (""), 1.0f, false }, false));
    EXPECT_EQ (engine.currentSettings(), GainSettings {});

    ASSERT_TRUE (engine.applySettings ({ -6.0f, 1.0f, false }, false));
    EXPECT_EQ (engine.coefficientUpdates, updates + 1);
    EXPECT_GT (engine.gain.remaining, 0);   // glides
    // The same record as before, so a plain equality check would skip it; snap still has to finish
    // the glide that is under way.
    ASSERT_TRUE (engine.applySettings ({ -6.0f, 1.0f, false }, true));
    EXPECT_EQ (engine.gain.remaining, 0);   // unchanged record, but snap jumps
    EXPECT_FLOAT_EQ (engine.gain.value, std::pow (10.0f, -6.0f / 20.0f));
}

TEST (EngineFrame, BypassReachesTheDelayedDryExactlyAfterTenMilliseconds)
{
    for (double rate : { 44100.0, 48000.0, 96000.0 })
    {
        GainEngine engine;
        ASSERT_TRUE (engine.prepare (rate, 2, true));
        // At -20 dB the wet signal is a tenth of the dry, so the two can be told apart during the
        // fade.
        ASSERT_TRUE (engine.applySettings ({ -20.0f, 1.0f, false }, true));
        // 441 samples at 44.1 kHz, 480 at 48 kHz and 960 at 96 kHz.
        const int fade = (int) std::lround (0.01 * rate);
        const int latency = engine.latencySamples();

        const int length = 4096;
        Buffer input (2, std::vector<float> ((size_t) length));
        for (int n = 0; n < length; ++n)
            input[0][(size_t) n] = input[1][(size_t) n] = 0.5f * (float) std::sin (0.05 * n);

        Buffer audio = input;
        ASSERT_TRUE (engine.applySettings ({ -20.0f, 1.0f, true }, false));
        run (engine, audio);
        for (int n = 0; n < length; ++n)
        {
            // The dry path carries the same latency as the wet one, so nothing arrives before the
            // first latency samples have passed.
            const float delayedDry = n >= latency ? input[0][(size_t) (n - latency)] : 0.0f;
            // Counting from 0, the fade's last step is sample fade - 1: 479 at 48 kHz. From there
            // the output must equal the dry signal exactly, so a crossfade that stops just short
            // of its target fails.
            if (n >= fade - 1)
            {
                ASSERT_EQ (audio[0][(size_t) n], delayedDry) << "rate " << rate << " sample " << n;
            }
            else if (n > latency + 8 && n < fade / 2)
            {
                // The start is left out because the delayed sine begins at zero, where wet and dry
                // could agree. At 48 kHz this checks samples 56 to 239, safely before the fade
                // ends.
                ASSERT_NE (audio[0][(size_t) n], delayedDry) << "rate " << rate << " sample " << n;
            }
        }
    }
}

TEST (EngineFrame, MixChangeMidStreamArrivesAfterTwentyMilliseconds)
{
    // A reference engine that ran at the target mix all along gives what the output must be once the
    // glide is over; the wet path differs from the dry (-20 dB), so every mix in between is audible.
    struct Case
    {
        double rate;
        float from, to;
    };
    const Case cases[] = { { 44100.0, 1.0f, 0.0f }, { 44100.0, 0.0f, 1.0f }, { 96000.0, 1.0f, 0.0f },
                           { 96000.0, 0.25f, 0.75f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.rate << " Hz, mix " << c.from << " -> " << c.to);
        GainEngine engine, reference;
        ASSERT_TRUE (engine.prepare (c.rate, 2, true));
        ASSERT_TRUE (reference.prepare (c.rate, 2, true));
        ASSERT_TRUE (engine.applySettings ({ -20.0f, c.from, false }, true));
        ASSERT_TRUE (reference.applySettings ({ -20.0f, c.to, false }, true));
        // 882 samples at 44.1 kHz and 1920 at 96 kHz.
        const int glide = (int) std::lround (0.02 * c.rate);

        // 1000 is 15 x 64 + 40, so from the change on the engine's chunk edges fall at other
        // samples than the reference's. The exact comparison therefore also requires that the
        // output does not depend on how the audio is cut into blocks.
        const int lead = 1000, length = 8192; // the change lands inside a 64-sample chunk
        Buffer input (2, std::vector<float> ((size_t) length));
        // The offset keeps the input between 0.25 and 0.75. It does not cross zero, where wet and
        // dry would meet and hide an unfinished glide.
        for (int n = 0; n < length; ++n)
            input[0][(size_t) n] = input[1][(size_t) n] = 0.5f + 0.25f * (float) std::sin (0.01 * n);
        Buffer head (2), tail (2);
        for (size_t ch = 0; ch < 2; ++ch)
        {
            head[ch].assign (input[ch].begin(), input[ch].begin() + lead);
            tail[ch].assign (input[ch].begin() + lead, input[ch].end());
        }
        Buffer expected = input;
        run (reference, expected);
        // Both engines receive the same samples from the start, so their filters and delays hold
        // the same history at the change and only the mix differs.
        run (engine, head);
        ASSERT_TRUE (engine.applySettings ({ -20.0f, c.to, false }, false));
        run (engine, tail);

        for (int n = 0; n < length - lead; ++n)
        {
            const float want = expected[0][(size_t) (lead + n)];
            // The glide's last step is sample glide - 1. From there both channels must match the
            // reference exactly; before it the left one must still differ.
            if (n >= glide - 1)
            {
                ASSERT_EQ (tail[0][(size_t) n], want) << "sample " << n << " after the change";
                ASSERT_EQ (tail[1][(size_t) n], want) << "sample " << n << " after the change";
            }
            else
            {
                ASSERT_NE (tail[0][(size_t) n], want) << "sample " << n << " after the change";
            }
        }
    }
}

TEST (EngineFrame, MixZeroIsTheDelayedDry)
{
    GainEngine engine;
    ASSERT_TRUE (engine.prepare (48000.0, 2, true));
    // The 12 dB of gain would make any wet signal leaking into the output visible.
    ASSERT_TRUE (engine.applySettings ({ 12.0f, 0.0f, false }, true));
    auto audio = impulseAt (256, 2, 10);
    run (engine, audio);
    for (int n = 0; n < 256; ++n)
        ASSERT_EQ (audio[0][(size_t) n], n == 10 + 47 ? 1.0f : 0.0f) << n;
}

TEST (EngineFrame, MonoLeavesTheRightChannelAlone)
{
    GainEngine engine;
    ASSERT_TRUE (engine.prepare (96000.0, 1, true));
    // Different values on the two sides show where the core's right input came from: 0.25 can only
    // be the left sample.
    std::vector<float> left (64, 0.25f), right (64, 0.75f);
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (engine.process (pointers, 1, 64));
    for (float v : right)
        ASSERT_EQ (v, 0.75f);
    EXPECT_EQ (engine.seenRight, 0.25f); // the core sees the left sample in both places
    // The channel count must match the one given to prepare, even though both pointers are valid.
    EXPECT_FALSE (engine.process (pointers, 2, 64));
}

TEST (EngineFrame, NonFiniteOutputResetsAndGivesZero)
{
    GainEngine engine;
    ASSERT_TRUE (engine.prepare (96000.0, 2, true));
    ASSERT_TRUE (engine.applySettings ({ 60.0f, 1.0f, false }, true));
    // The snap above left no glide running, so the ramp stays at infinity and 0.5 times the gain
    // is infinite.
    engine.gain.value = engine.gain.target = INFINITY; // a blown-up state
    const int resets = engine.resets;
    std::vector<float> left (4, 0.5f), right (4, 0.5f);
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (engine.process (pointers, 2, 4));
    EXPECT_EQ (left[0], 0.0f);
    // The count was read after prepare, so the rise comes from the recovery.
    EXPECT_GT (engine.resets, resets);
    // The zeroed sample, not the infinite one, has to enter the output peak.
    EXPECT_TRUE (std::isfinite (engine.blockOutputPeak()));
}

TEST (LinearRamp, GlidesAndEndsOnTarget)
{
    vantor::dsp::LinearRamp ramp;
    // Four steps from 0 to 1 give 0.25, 0.5, 0.75 and 1.
    ramp.setLength (4);
    ramp.retarget (1.0f);
    EXPECT_FLOAT_EQ (ramp.advance(), 0.25f);
    ramp.retarget (1.0f); // unchanged target: the glide goes on
    // One of four steps is used up; a restarted glide would show 4 again.
    EXPECT_EQ (ramp.remaining, 3);
    ramp.advance();
    ramp.advance();
    // Compared exactly, because the last step must land on the target without rounding error left
    // over. Further advances then hold it.
    EXPECT_EQ (ramp.advance(), 1.0f);
    EXPECT_EQ (ramp.advance(), 1.0f);
    ramp.retarget (0.0f);
    ramp.snap();
    EXPECT_EQ (ramp.value, 0.0f);
    EXPECT_EQ (ramp.remaining, 0);
}

namespace
{
/** A pass-through core that puts one chosen value in place of chosen core samples, and notes the core
    sample count at each reset. */
class PlantedValueEngine : public vantor::dsp::EngineFrame<PlantedValueEngine, GainSettings, vantor::dsp::FrameOptions {}>
{
public:
    static GainSettings defaultSettings() { return {}; }
    bool settingsInRange (const GainSettings&) const { return true; }
    void prepareState() {}
    void updateCoefficients (const GainSettings& next) { retargetMix (next.mix); }
    void snapSmoothing() {}
    void resetState() { resetsAt.push_back (count); }
    void processCore (float& left, float& right)
    {
        // The value replaces the core's output for the sample numbered count. Since count rises
        // afterwards, a reset caused by core sample i is noted as i + 1, which shows that it came
        // before the next sample.
        for (int at : plantedAt)
            if (count == at)
            {
                right = planted;
                if (! rightOnly)
                    left = planted;
            }
        ++count;
    }

    std::vector<int> plantedAt;
    float planted = 0.0f;
    bool rightOnly = false;
    int count = 0;
    std::vector<int> resetsAt;
};
} // namespace

TEST (EngineFrame, RecoveryFollowsTheNonFiniteSampleAndHugeFiniteValuesPass)
{
    struct Case
    {
        const char* name;
        float planted;
        std::vector<int> at; // core samples of a 200-sample block (spans of 64)
        int channels;
        bool resets; // the output there is zero and the state resets before the next sample
        bool rightOnly = false;
    };
    const Case cases[] = {
        { "infinity inside the first span", INFINITY, { 37 }, 2, true },
        { "NaN first in the second span", NAN, { 64 }, 2, true },
        { "NaN in the right channel only", NAN, { 100 }, 2, true, true },
        { "two in one span, mono", -INFINITY, { 130, 140 }, 1, true },
        { "huge finite value", 3.0e38f, { 5, 99 }, 2, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlantedValueEngine engine;
        // Without oversampling there is one core sample per host sample and no latency, so
        // positions in the core and in the buffer are the same.
        ASSERT_TRUE (engine.prepare (48000.0, c.channels, false));
        // Drops any resets noted during prepare and starts numbering at the first sample of the
        // block.
        engine.resetsAt.clear();
        engine.count = 0;
        engine.plantedAt = c.at;
        engine.planted = c.planted;
        engine.rightOnly = c.rightOnly;

        Buffer audio ((size_t) c.channels, std::vector<float> (200));
        for (auto& channel : audio)
            for (size_t i = 0; i < channel.size(); ++i)
                channel[i] = 0.001f * (float) i - 0.1f;
        const Buffer input = audio;
        float* pointers[2] = { audio[0].data(), c.channels > 1 ? audio[1].data() : nullptr };
        ASSERT_TRUE (engine.process (pointers, c.channels, 200));

        std::vector<int> expectedResets;
        for (size_t ch = 0; ch < audio.size(); ++ch)
            for (int i = 0; i < 200; ++i)
            {
                // With rightOnly the left channel must pass unchanged, even at the sample where
                // the right one is zeroed.
                const bool planted = std::find (c.at.begin(), c.at.end(), i) != c.at.end() && (ch == 1 || ! c.rightOnly);
                const float out = audio[ch][(size_t) i];
                if (! planted)
                {
                    EXPECT_EQ (out, input[ch][(size_t) i]) << i;
                }
                else if (c.resets)
                {
                    EXPECT_EQ (out, 0.0f) << i;
                }
                else
                {
                    // 3.0e38 is below the float maximum of about 3.4e38, so it is finite and must
                    // pass without a reset. The limit of 64 applies to input, not to output.
                    EXPECT_TRUE (std::isfinite (out) && out > 1.0e38f) << i;
                }
            }
        // Each non-finite channel output brings its own reset. Sample 37 in stereo gives 38 twice,
        // sample 100 in the right channel only gives 101 once, and 130 and 140 in mono give 131
        // and 141.
        if (c.resets)
            for (int i : c.at)
                expectedResets.insert (expectedResets.end(), c.channels == 2 && ! c.rightOnly ? 2 : 1, i + 1);
        EXPECT_EQ (engine.resetsAt, expectedResets);
        EXPECT_TRUE (std::isfinite (engine.blockOutputPeak()));
    }
}

TEST (EngineFrame, OversampledSpansGiveThePerSampleLawBitForBit)
{
    // The frame runs the 2x pair a span at a time; here the same engine is followed sample by sample with
    // scalar oversamplers: up, the core's two calls, down, the mix against the dry input 47 samples back,
    // and at a non-finite output a zero, a reset of every oversampler and of the core, from the next sample on.
    struct Case
    {
        const char* name;
        float planted;
        // Host sample i makes calls 2i and 2i + 1. Call 127 is thus the second one of host sample
        // 63, the last of the first 64-sample span.
        std::vector<int> at; // core calls (two per host sample)
        int channels;
        float mix;
        int block;
    };
    const Case cases[] = {
        { "no blow-up, stereo, blocks of 200", 0.0f, {}, 2, 0.7f, 200 },
        { "infinity on a first phase inside a span", INFINITY, { 75 }, 2, 1.0f, 200 },
        { "NaN on a second phase, last sample of a span", NAN, { 127 }, 2, 0.5f, 200 },
        { "two in one span, mono, odd blocks", -INFINITY, { 260, 281 }, 1, 1.0f, 37 },
        { "huge finite value passes, one-sample blocks", 3.0e38f, { 10 }, 2, 1.0f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PlantedValueEngine engine;
        ASSERT_TRUE (engine.prepare (48000.0, c.channels, true));
        // Snapped, so the mix is constant from the first sample and the model below needs no
        // glide.
        ASSERT_TRUE (engine.applySettings ({ 0.0f, c.mix, false }, true));
        engine.resetsAt.clear();
        engine.count = 0;
        engine.plantedAt = c.at;
        engine.planted = c.planted;

        constexpr int length = 400;
        Buffer audio ((size_t) c.channels, std::vector<float> (length));
        for (size_t ch = 0; ch < audio.size(); ++ch)
            for (size_t i = 0; i < length; ++i)
                audio[ch][i] = 0.4f * std::sin (0.05f * (float) i * (float) (ch + 1)) + 0.01f * (float) ch;
        const Buffer input = audio;
        for (int start = 0; start < length; start += c.block)
        {
            float* pointers[2] = { audio[0].data() + start, c.channels > 1 ? audio[1].data() + start : nullptr };
            ASSERT_TRUE (engine.process (pointers, c.channels, std::min (c.block, length - start)));
        }

        // Fresh filters, matching the engine's state right after prepare.
        std::array<vantor::dsp::HalfbandOversampler, 2> up, down;
        int count = 0;
        int mismatches = 0;
        for (int i = 0; i < length; ++i)
        {
            // In mono the single input feeds both sides, as the frame does for its core.
            std::array<std::array<float, 2>, 2> phases {};
            for (int ch = 0; ch < 2; ++ch)
                up[(size_t) ch].upsample (input[(size_t) std::min (ch, c.channels - 1)][(size_t) i], phases[(size_t) ch][0], phases[(size_t) ch][1]);
            // The count runs on across host samples, so it numbers core calls exactly as the
            // engine's own counter does.
            for (size_t p = 0; p < 2; ++p, ++count)
                if (std::find (c.at.begin(), c.at.end(), count) != c.at.end())
                    phases[0][p] = phases[1][p] = c.planted;
            bool blownUp = false;
            for (int ch = 0; ch < c.channels; ++ch)
            {
                const float wet = down[(size_t) ch].downsample (phases[(size_t) ch][0], phases[(size_t) ch][1]);
                // Dry is read straight from the input history, so a recovery reset does not
                // silence it.
                const float dry = i >= 47 ? input[(size_t) ch][(size_t) (i - 47)] : 0.0f;
                // The form of this expression matters: dry * (1 - mix) + wet * mix is equal on
                // paper but rounds differently and would break the bitwise comparison.
                float expected = dry + (wet - dry) * c.mix;
                if (! std::isfinite (expected))
                {
                    expected = 0.0f;
                    blownUp = true;
                }
                // Compares bits, so even 0 and -0 count as different.
                const bool differs = std::memcmp (&expected, &audio[(size_t) ch][(size_t) i], sizeof (float)) != 0;
                // Prints at most three differences per case; the total below still counts the
                // rest.
                if (differs && mismatches < 3)
                    ADD_FAILURE() << "sample " << i << " channel " << ch << ": " << audio[(size_t) ch][(size_t) i] << " instead of " << expected;
                mismatches += differs;
            }
            // Done after both channels, so the second channel of a blown-up sample still uses its
            // old history. All four filters are cleared even if only one channel went non-finite.
            if (blownUp)
                for (auto* o : { &up[0], &up[1], &down[0], &down[1] })
                    o->reset();
        }
        EXPECT_EQ (mismatches, 0);
    }
}

namespace
{
/** A core whose result depends on the order of its calls: each output adds half the previous one. */
template <typename Derived>
class RecursiveCoreBase : public vantor::dsp::EngineFrame<Derived, GainSettings, vantor::dsp::FrameOptions {}>
{
public:
    static GainSettings defaultSettings() { return {}; }
    bool settingsInRange (const GainSettings&) const { return true; }
    void prepareState() {}
    void updateCoefficients (const GainSettings& next)
    {
        // The base class depends on a template parameter, so its members are found only through
        // this->.
        this->retargetMix (next.mix);
        this->retargetBypass (next.bypass);
    }
    void snapSmoothing() {}
    void resetState() { state = {}; }
    void processCore (float& left, float& right)
    {
        ++singleCalls;
        // Inputs 1, 0 give 1, 0.5 while 0, 1 give 0, 1, so swapped core samples show up in the
        // output. The right side feeds back -0.25 instead of 0.5, which makes swapped channels
        // visible too.
        left = state[0] = left + 0.5f * state[0];
        right = state[1] = right - 0.25f * state[1];
    }

    std::array<float, 2> state {};
    int singleCalls = 0;
};

// Has no pair function, so both core samples of a host sample go through processCore one by one.
// Its output is the reference for the paired core.
class RecursiveCore : public RecursiveCoreBase<RecursiveCore>
{
};

/** The same core taking the 2x pair's two core samples of a host sample in one call. */
class RecursivePairCore : public RecursiveCoreBase<RecursivePairCore>
{
public:
    // The earlier sample must go first because the second call reads the state the first one
    // leaves. Each pair also adds two to singleCalls.
    void processCorePair (float& left0, float& right0, float& left1, float& right1)
    {
        ++pairCalls;
        processCore (left0, right0);
        processCore (left1, right1);
    }
    int pairCalls = 0;
};

// Gives any of the cores the same 300 samples in blocks of 50, so outputs of different engine
// types can be compared directly. It uses EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
template <typename Engine>
Buffer runRecursive (Engine& engine, double rate, int channels)
{
    EXPECT_TRUE (engine.prepare (rate, channels, true));
    Buffer audio ((size_t) channels, std::vector<float> (300));
    for (size_t ch = 0; ch < audio.size(); ++ch)
        for (size_t i = 0; i < audio[ch].size(); ++i)
            audio[ch][i] = 0.3f * std::sin (0.07f * (float) i * (float) (ch + 1)) - 0.02f * (float) ch;
    for (int start = 0; start < 300; start += 50)
    {
        float* pointers[2] = { audio[0].data() + start, channels > 1 ? audio[1].data() + start : nullptr };
        EXPECT_TRUE (engine.process (pointers, channels, 50));
    }
    return audio;
}
} // namespace

TEST (EngineFrame, ACorePairTakesBothCoreSamplesOfEachHostSampleInOrder)
{
    for (const int channels : { 1, 2 })
    {
        RecursiveCore single;
        RecursivePairCore paired;
        const Buffer expected = runRecursive (single, 48000.0, channels);
        const Buffer actual = runRecursive (paired, 48000.0, channels);
        // One pair call for each of the 300 host samples, whether mono or stereo.
        EXPECT_EQ (paired.pairCalls, 300);
        for (size_t ch = 0; ch < expected.size(); ++ch)
            EXPECT_EQ (std::memcmp (expected[ch].data(), actual[ch].data(), expected[ch].size() * sizeof (float)), 0) << channels;
    }
    // Without oversampling each host sample is one core sample, through processCore.
    RecursivePairCore unpaired;
    // 96 kHz runs without oversampling even though prepare allows it.
    runRecursive (unpaired, 96000.0, 2);
    EXPECT_EQ (unpaired.pairCalls, 0);
    EXPECT_EQ (unpaired.singleCalls, 300);
}
