/*
 * Drives the reverb engine end to end on small synthetic impulse responses and compares its audio,
 * frame counts, latency and error texts with values worked out by hand. Most audio cases take one
 * route: an IR is installed, the transform and runtime settings are given, prepare builds the
 * kernels from them, and blocks are then processed in place. The transform has to be set before
 * prepare, while runtime parameters may also change between blocks. Engine state carries over from
 * one run to the next, and some cases rely on that. Refusals from loading, validating,
 * transforming and preparing are matched on their full message, so rewording a message breaks
 * these tests.
 */
#include "Core/Wraith/WraithEngine.h"

#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"
#include "state/LibraryFixtures.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

using namespace vantor;
using namespace vantor::irverb;
using namespace vantor::test;

namespace
{
// Serves as IR rate and default run rate, so cases that name no other rate can expect sample-exact
// positions: 480 frames are 10 ms and 960 are 20 ms.
constexpr double rate = 48000.0;

/** A four-path IR with a unit impulse at `at` in LL and RR and silent cross paths. */
juce::AudioBuffer<float> deltaIr (int frames, int at = 0)
{
    juce::AudioBuffer<float> ir (4, frames);
    ir.clear();
    ir.setSample (0, at, 1.0f);
    ir.setSample (3, at, 1.0f);
    return ir;
}

// Fills all four paths, with the cross paths (channels 1 and 2, LR and RL) at 0.3 of the decay.
// Tests that measure energy or mix thus see a contribution from each path, unlike with deltaIr.
juce::AudioBuffer<float> decayingIr (int frames)
{
    juce::AudioBuffer<float> ir (4, frames);
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < frames; ++n)
            ir.setSample (c, n, c == 1 || c == 2 ? 0.3f * decay (c, n) : decay (c, n));
    return ir;
}

// Mix 1 removes the dry signal and tone 0 switches the filter off, so what comes out is the
// kernels alone. Balance 0 gives the forward kernel only, 1 the rise only. Fields not set here
// keep their defaults.
RuntimeParameters wetOnly (float balance)
{
    RuntimeParameters p;
    p.mix = 1.0f;
    p.reverseBalance = balance;
    p.toneHz = 0.0f;
    return p;
}

// A rise of 0 stands for the length of the IR, not for no rise. The tempo fields stay at their
// defaults; tests that need a synced rise set them on the returned value.
TransformSettings transformOf (double rise, double space, bool stretch = false, bool anticipate = false)
{
    TransformSettings t;
    t.riseSeconds = rise;
    t.space = space;
    t.stretch = stretch;
    t.anticipate = anticipate;
    return t;
}

/** Runs both channels through the engine in blocks; returns left and right. */
std::array<std::vector<float>, 2> run (Engine& engine, std::vector<float> left, std::vector<float> right, int block = 64)
{
    // The vectors are copies processed in place, so the caller's input survives and can be
    // compared with the result. The last block may be shorter than the others, and `right` must be
    // at least as long as `left`, which alone sets the loop length.
    for (size_t at = 0; at < left.size(); at += (size_t) block)
    {
        const int n = (int) std::min ((size_t) block, left.size() - at);
        float* channels[] = { left.data() + at, right.data() + at };
        EXPECT_TRUE (engine.process (channels, 2, n));
    }
    return { left, right };
}

// Transform and runtime are set before prepare, so the kernels are built from the wanted settings.
// The checks are EXPECT because ASSERT returns without a value and cannot be used in a function
// that returns one.
std::unique_ptr<Engine> preparedEngine (const juce::AudioBuffer<float>& ir, double irRate, const TransformSettings& t,
                                        const RuntimeParameters& p, double runRate = rate)
{
    auto engine = std::make_unique<Engine>();
    EXPECT_TRUE (engine->installImpulse (ir, irRate, "TEST", "00").wasOk());
    EXPECT_TRUE (engine->setTransform (t).wasOk());
    engine->setRuntime (p);
    EXPECT_TRUE (engine->prepare (runRate, 512, 2).wasOk());
    return engine;
}

// Accumulates in double, so that long responses with many small squares do not lose their tail to
// float rounding.
double energyOf (const std::vector<float>& x)
{
    double e = 0.0;
    for (float v : x)
        e += (double) v * v;
    return e;
}
} // namespace

// One engine goes through all the refusals, so a refused load that left something behind would
// also show up in the cases after it.
TEST (WraithEngine, LoadRefusalsKeepThePreviousIr)
{
    ScratchFolder f;
    const auto good = shortIr (f.folder.getChildFile ("good.wav"));
    const auto goodDigest = juce::SHA256 (good).toHexString();
    const auto big = f.folder.getChildFile ("big.wav");
    big.create();
    // 32 MiB is 33554432 bytes, so this file is one byte over the bound. Resizing gives it the
    // length without writing any audio, and the size message is expected rather than the WAV one.
    std::filesystem::resize_file (big.getFullPathName().toStdString(), 33554433);

    const juce::String missing = "Wraith IR is missing or exceeds the 32 MiB import bound.";
    const juce::String shape = "Wraith requires a 1, 2 or 4 channel WAV IR, at most four seconds.";
    struct Case
    {
        const char* name;
        juce::File file;
        juce::String expected; // digest asked for
        juce::String message;
    };
    // Each file breaks one rule and keeps the others, so the message shows which check refused it.
    // The long file holds 40000 frames at 8 kHz, which is 5 s at an accepted rate; the 4 kHz file
    // lasts only 0.1 s, so its rate is at fault. The altered digest keeps its length and stays
    // hexadecimal, so it differs in value and not in form.
    const Case cases[] = {
        { "absent file", f.folder.getChildFile ("absent.wav"), {}, missing },
        { "a folder", f.folder, {}, missing },
        { "one byte over 32 MiB", big, {}, missing },
        { "another digest", good, juce::String (goodDigest).replaceCharacter ('0', '1').replaceCharacter ('a', 'b'), "Wraith IR SHA256 does not match its saved identity." },
        { "not a WAV", f.write ("text.wav", "not audio at all"), {}, shape },
        { "three channels", writeWav (f.folder.getChildFile ("three.wav"), 3, rate, 480, 24, decay), {}, shape },
        { "five seconds", writeWav (f.folder.getChildFile ("long.wav"), 1, 8000.0, 40000, 16, decay), {}, shape },
        { "4 kHz", writeWav (f.folder.getChildFile ("low.wav"), 1, 4000.0, 400, 16, decay), {}, shape },
        { "silent", writeWav (f.folder.getChildFile ("silent.wav"), 2, rate, 480, 24, [] (int, int) { return 0.0f; }), {},
          "Wraith IR energy is silent or outside prototype bounds." },
        { "a sample of 9", writeWav (f.folder.getChildFile ("loud.wav"), 1, rate, 480, 32, [] (int, int n) { return n == 3 ? 9.0f : 0.1f; }), {},
          "Wraith IR contains nonfinite or excessive coefficients." },
    };

    auto engine = std::make_unique<Engine>();
    ASSERT_TRUE (engine->loadImpulse (good, "GOOD", goodDigest).wasOk());
    ASSERT_TRUE (engine->prepare (rate, 64, 2).wasOk());
    const auto before = engine->overview();
    for (const auto& c : cases)
    {
        EXPECT_EQ (engine->loadImpulse (c.file, "OTHER", c.expected).getErrorMessage(), c.message) << c.name;
        // Preparing again after the refusal proves that the retained IR can still be built into
        // kernels, and not merely that the old overview was left standing.
        ASSERT_TRUE (engine->prepare (rate, 64, 2).wasOk()) << c.name;
        EXPECT_EQ (engine->overview().assetId, "GOOD") << c.name;
        EXPECT_EQ (engine->overview().sha256, goodDigest) << c.name;
        EXPECT_EQ (engine->overview().irFrames, before.irFrames) << c.name;
    }
}

// Channel 1 changes its meaning with the channel count: in a stereo file it is RR, which a left
// impulse never reaches, while in a four-path file it is LR. The expected right to left ratio is
// therefore 0 for mono and stereo, and 0.25 / 0.5 = 0.5 for four paths.
TEST (WraithEngine, StereoAndMonoFilesBecomeFourPathsWithSilentCrossPaths)
{
    ScratchFolder f;
    struct Case
    {
        int channels;
        float leftOut, rightOut; // for an impulse into the left input only
    };
    // Left impulse: mono file gives 0.5 on LL only; stereo gives channel 0 on LL; 4 paths give LL and LR.
    for (const auto& c : { Case { 1, 0.5f, 0.0f }, Case { 2, 0.5f, 0.0f }, Case { 4, 0.5f, 0.25f } })
    {
        const auto file = writeWav (f.folder.getChildFile ("ir" + juce::String (c.channels) + ".wav"), c.channels, rate, 64, 32,
                                    [] (int ch, int n) { return n == 0 ? (ch == 0 ? 0.5f : ch == 1 ? 0.25f : 0.125f) : 0.0f; });
        auto engine = std::make_unique<Engine>();
        ASSERT_TRUE (engine->loadImpulse (file, "T", {}).wasOk()) << c.channels;
        ASSERT_TRUE (engine->setTransform (transformOf (0.0, 1.0)).wasOk());
        engine->setRuntime (wetOnly (0.0f));
        ASSERT_TRUE (engine->prepare (rate, 64, 2).wasOk());
        // The first output sample can be read directly because the IR has its impulse at frame 0
        // and the engine adds no latency without PRE-VERB.
        const auto out = run (*engine, signals::impulse (64), signals::silence (64));
        // Energy normalisation scales both paths by one gain: compare the ratio of right to left.
        ASSERT_GT (std::abs (out[0][0]), 1.0e-3f) << c.channels;
        EXPECT_NEAR (out[1][0] / out[0][0], c.rightOut / c.leftOut, 1.0e-4) << c.channels;
        EXPECT_EQ (engine->overview().sha256, juce::SHA256 (file).toHexString()) << "the digest of the bytes read";
    }
}

TEST (WraithEngine, ValidateAndTransformRefusals)
{
    const juce::String shape = "Wraith requires an identified four-path LL/LR/RL/RR IR, 8..384 kHz, at most 4 seconds.";
    const juce::String coefficients = "Wraith IR contains nonfinite or excessive coefficients.";
    const juce::String energy = "Wraith IR energy is silent or outside prototype bounds.";
    // Changes a single sample of an otherwise valid delta IR, so the changed coefficient is the
    // only possible reason for a refusal.
    auto with = [] (int frames, int channel, int at, float value) {
        auto ir = deltaIr (frames);
        ir.setSample (channel, at, value);
        return ir;
    };
    juce::AudioBuffer<float> stereo (2, 100);
    stereo.clear();
    juce::AudioBuffer<float> empty (4, 0);
    // 7.9 stays below the limit for a single coefficient, so this IR can only be refused for its
    // energy. Every third frame gives 16000 samples in each of the 4 channels, the 64000 in the
    // sum below.
    juce::AudioBuffer<float> loud (4, 48000);
    loud.clear();
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 48000; n += 3)
            loud.setSample (c, n, 7.9f); // 1000000 < 64000 x 62.4
    struct Case
    {
        const char* name;
        juce::AudioBuffer<float> ir;
        double sampleRate;
        const char* assetId;
        juce::String message;
    };
    // An empty message means accepted. The limits are inclusive: exactly 4 s and a sample of -8
    // pass, one frame more or a sample of 9 does not. A NaN rate compares false with everything,
    // so it is refused only if the check asks for a rate inside the range or tests for finiteness.
    const Case cases[] = {
        { "no asset id", deltaIr (100), rate, "", shape },
        { "7999 Hz", deltaIr (100), 7999.0, "A", shape },
        { "384001 Hz", deltaIr (100), 384001.0, "A", shape },
        { "rate not a number", deltaIr (100), std::nan (""), "A", shape },
        { "two channels", stereo, rate, "A", shape },
        { "no frames", empty, rate, "A", shape },
        { "4 s plus one frame", deltaIr (4 * 8000 + 1), 8000.0, "A", shape },
        { "4 s exactly", deltaIr (4 * 8000), 8000.0, "A", {} },
        { "a NaN", with (100, 2, 5, std::nanf ("")), rate, "A", coefficients },
        { "a sample of 9", with (100, 1, 5, 9.0f), rate, "A", coefficients },
        { "a sample of -8", with (100, 1, 5, -8.0f), rate, "A", {} },
        { "silent", with (100, 0, 0, 0.0f), rate, "A", {} }, // RR still holds the impulse
        { "energy too large", loud, rate, "A", energy },
    };
    for (const auto& c : cases)
        EXPECT_EQ (validateImpulse (c.ir, c.sampleRate, c.assetId).getErrorMessage(), c.message) << c.name;
    // The table's silent case clears LL only and passes, since RR still carries energy. Here all
    // four paths are zero, which is what the energy check refuses.
    auto silent = deltaIr (100);
    silent.clear();
    EXPECT_EQ (validateImpulse (silent, rate, "A").getErrorMessage(), energy);

    auto engine = std::make_unique<Engine>();
    // Prepare reports the same message as validateImpulse, so an engine without an IR fails as an
    // invalid IR would.
    EXPECT_EQ (engine->prepare (rate, 64, 2).getErrorMessage(), shape) << "no IR loaded";
    ASSERT_TRUE (engine->installImpulse (deltaIr (480), rate, "A", "00").wasOk());
    const juce::String bounds = "Wraith RISE/SPACE is outside the declared prototype bounds.";
    // 1.5 and 0.75 occur in none of the cases below, so a refused call that stored even one of its
    // values would be noticed.
    ASSERT_TRUE (engine->setTransform (transformOf (1.5, 0.75)).wasOk());
    struct TransformCase
    {
        double rise, space, beats;
        bool accepted;
    };
    // The accepted rows mark the inclusive limits: rise 0 or 0.001 to 4 s, space 0.25 to 2, beats
    // 0.03125 to 16. A rise of 0.0005 falls in the gap between the special value 0 and the
    // shortest real rise. Beats are tested even though these settings do not sync the rise to the
    // tempo.
    for (const auto& c : { TransformCase { 0.0005, 1, 1, false }, TransformCase { -0.1, 1, 1, false }, TransformCase { 4.01, 1, 1, false },
                           TransformCase { std::nan (""), 1, 1, false }, TransformCase { 0.5, 0.2, 1, false }, TransformCase { 0.5, 2.1, 1, false },
                           TransformCase { 0.5, INFINITY, 1, false }, TransformCase { 0.5, 1, 0.03, false }, TransformCase { 0.5, 1, 16.5, false },
                           TransformCase { 0.0, 0.25, 0.03125, true }, TransformCase { 4.0, 2.0, 16.0, true }, TransformCase { 0.001, 1, 1, true } })
    {
        auto t = transformOf (c.rise, c.space);
        t.riseBeats = c.beats;
        t.tempoBpm = -5.0; // no range test on the tempo
        EXPECT_EQ (engine->setTransform (t).getErrorMessage(), c.accepted ? juce::String() : bounds) << c.rise << " " << c.space << " " << c.beats;
        if (! c.accepted)
        {
            EXPECT_EQ (engine->transform().riseSeconds, 1.5) << "a refusal keeps the previous settings";
            EXPECT_EQ (engine->transform().space, 0.75);
        }
        // Restores the known settings after an accepted case, so that the next refusal has them to
        // keep.
        ASSERT_TRUE (engine->setTransform (transformOf (1.5, 0.75)).wasOk());
    }

    const juce::String format = "Wraith supports mono/stereo, 44.1..192 kHz, blocks 1..8192.";
    struct PrepareCase
    {
        double sampleRate;
        int block, channels;
    };
    ASSERT_TRUE (engine->prepare (rate, 64, 2).wasOk());
    for (const auto& c : { PrepareCase { 44099, 64, 2 }, PrepareCase { 192001, 64, 2 }, PrepareCase { NAN, 64, 2 }, PrepareCase { rate, 0, 2 },
                           PrepareCase { rate, 8193, 2 }, PrepareCase { rate, 64, 0 }, PrepareCase { rate, 64, 3 } })
        EXPECT_EQ (engine->prepare (c.sampleRate, c.block, c.channels).getErrorMessage(), format) << c.sampleRate << " " << c.block << " " << c.channels;
    EXPECT_EQ (engine->overview().runRate, rate) << "a refused prepare keeps the running preparation";
    // Both ends of the accepted ranges for rate, block size and channel count, as counterparts to
    // the refused values just outside them.
    for (const auto& c : { PrepareCase { 44100, 1, 1 }, PrepareCase { 192000, 8192, 2 } })
        EXPECT_TRUE (engine->prepare (c.sampleRate, c.block, c.channels).wasOk()) << c.sampleRate;
}

// Forward frames are IR seconds x space x run rate, reverse frames are rise seconds x run rate.
// With PRE-VERB the latency is one frame less than the reverse kernel, because the reversed attack
// sits in its last frame. The tail is the longer kernel plus the latency, and 0.9 s on top.
TEST (WraithEngine, FramesLatencyAndTail)
{
    struct Case
    {
        const char* name;
        double irSeconds, irRate, runRate;
        TransformSettings t;
        int forwardFrames, reverseFrames, latency;
        double tail;
        bool tempoFallback;
    };
    // A synced rise lasts beats x 60 / tempo seconds and replaces the 0.5 s given here: 2 beats at
    // the fallback of 120 BPM make 1 s or 48000 frames. 16 beats at 60 BPM would be 16 s and are
    // cut to 4 s, or 192000 frames, which then outlasts the forward kernel and sets the tail.
    auto synced = [] (double beats, double tempo, bool anticipate) {
        auto t = transformOf (0.5, 1.0, false, anticipate);
        t.riseSync = true;
        t.riseBeats = beats;
        t.tempoBpm = tempo;
        return t;
    };
    const Case cases[] = {
        { "2 s IR, 0.5 s rise", 2.0, rate, rate, transformOf (0.5, 1.0), 96000, 24000, 0, 2.9, false },
        { "PRE-VERB with a 0.5 s rise", 2.0, rate, rate, transformOf (0.5, 1.0, false, true), 96000, 24000, 23999, (96000 + 23999) / rate + 0.9, false },
        { "rise 0 is the IR length", 1.0, rate, rate, transformOf (0.0, 1.0), 48000, 48000, 0, 1.9, false },
        { "space 2 on 4 s reaches 8 s exactly", 4.0, rate, rate, transformOf (0.5, 2.0), 384000, 24000, 0, 8.9, false },
        { "space 0.5 at 96 kHz from a 44.1 kHz IR", 1.0, 44100.0, 96000.0, transformOf (0.25, 0.5), 48000, 24000, 0, 0.5 + 0.9, false },
        { "one beat at 120 BPM", 1.0, rate, rate, synced (1.0, 120.0, false), 48000, 24000, 0, 1.9, false },
        { "tempo 0 falls back to 120 BPM", 1.0, rate, rate, synced (2.0, 0.0, false), 48000, 48000, 0, 1.9, true },
        { "16 beats at 60 BPM clamps to 4 s", 1.0, rate, rate, synced (16.0, 60.0, true), 48000, 192000, 191999, (192000 + 191999) / rate + 0.9, false },
    };
    for (const auto& c : cases)
    {
        auto engine = std::make_unique<Engine>();
        // The frame count is rounded at the IR's own rate. For the 44.1 kHz case this gives 44100
        // frames, which prepare must convert to 96 kHz and halve for space 0.5, ending at 48000.
        ASSERT_TRUE (engine->installImpulse (decayingIr ((int) std::lround (c.irSeconds * c.irRate)), c.irRate, "A", "00").wasOk()) << c.name;
        ASSERT_TRUE (engine->setTransform (c.t).wasOk()) << c.name;
        EXPECT_EQ (engine->latencySamples(), 0) << "unprepared";
        EXPECT_EQ (engine->tailSeconds(), 0.0) << "unprepared";
        ASSERT_EQ (engine->prepare (c.runRate, 256, 2).getErrorMessage(), "") << c.name;
        EXPECT_EQ (engine->overview().forwardFrames, c.forwardFrames) << c.name;
        EXPECT_EQ (engine->overview().reverseFrames, c.reverseFrames) << c.name;
        EXPECT_EQ (engine->latencySamples(), c.latency) << c.name;
        EXPECT_EQ (engine->overview().latency, c.latency) << c.name;
        EXPECT_NEAR (engine->tailSeconds(), c.tail, 1.0e-9) << c.name;
        EXPECT_EQ (engine->overview().tempoFallback, c.tempoFallback) << c.name;
    }

    // A second of reverb squeezed into a millisecond would need more than 32 times the gain.
    Engine squeezed;
    ASSERT_TRUE (squeezed.installImpulse (decayingIr (48000), rate, "A", "00").wasOk());
    // 1 ms is the shortest rise that setTransform accepts, so the refusal comes from prepare. At
    // 48 kHz it leaves 48 frames to carry the energy.
    ASSERT_TRUE (squeezed.setTransform (transformOf (0.001, 1.0)).wasOk());
    EXPECT_EQ (squeezed.prepare (rate, 256, 2).getErrorMessage(), "Wraith IR transform failed its shared-energy normalisation guard.");
    EXPECT_FALSE (squeezed.isPrepared());
}

TEST (WraithEngine, DeltaKernelsAreExactAtTheIrRate)
{
    const int frames = 4800;
    struct Case
    {
        const char* name;
        bool anticipate;
        float balance;
        float mix;
        std::vector<std::pair<int, float>> expected; // (sample, value) on the left output; every other sample 0
    };
    // Reversing a delta at frame 0 puts it at frame 4799, so an input at 100 leaves the rise at
    // 4899. With PRE-VERB the dry and forward parts are delayed by the same 4799 frames, and the
    // shares add up there: 0.5 dry + 0.25 forward + 0.25 rise = 1.
    const Case cases[] = {
        { "forward passes the impulse through", false, 0.0f, 1.0f, { { 100, 1.0f } } },
        { "the rise ends at the attack", false, 1.0f, 1.0f, { { 100 + frames - 1, 1.0f } } },
        { "without PRE-VERB the dry leads the rise", false, 1.0f, 0.5f, { { 100, 0.5f }, { 100 + frames - 1, 0.5f } } },
        { "PRE-VERB aligns dry, forward and rise", true, 0.5f, 0.5f, { { 100 + frames - 1, 1.0f } } },
    };
    for (const auto& c : cases)
    {
        auto p = wetOnly (c.balance);
        p.mix = c.mix;
        auto engine = preparedEngine (deltaIr (frames), rate, transformOf (0.0, 1.0, false, c.anticipate), p);
        // Both inputs get the same impulse, and with LL equal to RR and silent cross paths the two
        // outputs must match one expected signal. Three kernel lengths leave room after the latest
        // expected sample to catch stray output.
        const auto out = run (*engine, signals::impulse (3 * frames, 100), signals::impulse (3 * frames, 100), 256);
        std::vector<float> expected ((size_t) 3 * frames, 0.0f);
        for (const auto& [at, value] : c.expected)
            expected[(size_t) at] = value;
        float worst = 0.0f;
        int worstAt = -1;
        for (size_t i = 0; i < expected.size(); ++i)
            for (int ch = 0; ch < 2; ++ch)
                if (std::abs (out[(size_t) ch][i] - expected[i]) > worst)
                {
                    worst = std::abs (out[(size_t) ch][i] - expected[i]);
                    worstAt = (int) i;
                }
        EXPECT_LT (worst, 1.0e-5f) << c.name << " at " << worstAt;
    }
}

// The first 960 frames, 10 ms up to the peak and 10 ms after it, are compared for exact equality.
// The onset therefore has to be copied from the input; output of the stretch that merely comes
// close would fail.
TEST (WraithEngine, StretchKeepsTheOnsetUnchanged)
{
    auto ir = decayingIr (9600);
    for (int c = 0; c < 4; ++c)
        ir.setSample (c, 480, c == 0 ? 1.0f : 0.5f); // attack peak at 10 ms
    const auto stretched = stretchImpulse (ir, 19200, rate, true);
    ASSERT_EQ (stretched.getNumSamples(), 19200);
    for (int c = 0; c < 4; ++c)
        for (int n = 0; n < 480 + 480; ++n)
            ASSERT_EQ (stretched.getSample (c, n), ir.getSample (c, n)) << c << " " << n;
    // Past the crossfade the stretch takes over: the tail is no longer the input's.
    double difference = 0.0;
    for (int n = 2000; n < 9600; ++n)
        difference += std::abs (stretched.getSample (0, n) - ir.getSample (0, n));
    EXPECT_GT (difference, 1.0);
}

TEST (WraithEngine, StretchChangesLengthNotPitch)
{
    // A 1 kHz tone stretched to twice its length stays at 1 kHz; varispeed halves it.
    juce::AudioBuffer<float> tone (4, 24000);
    tone.clear();
    for (int n = 0; n < 24000; ++n)
        tone.setSample (0, n, (float) std::sin (juce::MathConstants<double>::twoPi * 1000.0 * n / rate));
    const auto stretched = stretchImpulse (tone, 48000, rate, false);
    const auto slowed = resampleImpulse (tone, 48000);
    // Measures frames 8000 to 40000 of the 48000, away from the start and the end, where edge
    // effects would blur the comparison of the two tones.
    auto level = [] (const juce::AudioBuffer<float>& b, double hz) {
        std::vector<float> x (b.getReadPointer (0) + 8000, b.getReadPointer (0) + 40000);
        return measure::toneDb (x, hz, rate);
    };
    EXPECT_GT (level (stretched, 1000.0), level (stretched, 500.0) + 30.0);
    EXPECT_GT (level (slowed, 500.0), level (slowed, 1000.0) + 30.0);
    EXPECT_EQ (stretched.getNumSamples(), 48000);
    // Only channel 0 holds the tone, so channel 1 shows that the stretch neither leaks between
    // paths nor adds noise of its own.
    EXPECT_EQ (energyOf (std::vector<float> (stretched.getReadPointer (1), stretched.getReadPointer (1) + 48000)), 0.0) << "a silent path stays silent";
}

TEST (WraithEngine, EnergyIsNormalisedAcrossRates)
{
    // The wet impulse response carries the IR's pair energy scaled to the run rate, whatever the
    // transform: the same reverb level at every rate and space.
    const auto ir = decayingIr (9600);
    const double irEnergy = pairEnergy (ir);
    struct Case
    {
        double runRate, space;
        bool stretch;
    };
    for (const auto& c : { Case { 48000, 1, false }, Case { 96000, 1, false }, Case { 192000, 1, false }, Case { 44100, 1.5, false },
                           Case { 96000, 0.5, true }, Case { 48000, 2, true } })
    {
        auto engine = preparedEngine (ir, rate, transformOf (0.1, c.space, c.stretch), wetOnly (0.0f), c.runRate);
        // Half a second is enough for every case: the IR lasts 0.2 s, and space 2 makes it 0.4 s
        // with no latency in front. A shorter run would cut off energy and fail the comparison.
        const int n = (int) (c.runRate * 0.5);
        const auto out = run (*engine, signals::impulse (n), signals::silence (n), 512);
        // Only the left input: its pair (LL, LR) is the larger one here.
        EXPECT_NEAR (energyOf (out[0]) + energyOf (out[1]), irEnergy * rate / c.runRate, 1.0e-3 * irEnergy)
            << c.runRate << " " << c.space << " " << c.stretch;
    }
    // The normalisation refuses a silent kernel and a gain above 32.
    auto quiet = deltaIr (100);
    quiet.applyGain (0.01f);
    // The energy is 0.01 squared, so reaching 1 takes a gain of 100, above the limit of 32. A
    // return of 0 signals the refusal.
    EXPECT_EQ (normaliseEnergy (quiet, 1.0), 0.0) << "gain 100";
    EXPECT_EQ (quiet.getSample (0, 0), 0.01f) << "left untouched";
    auto silent = deltaIr (100);
    silent.clear();
    EXPECT_EQ (normaliseEnergy (silent, 1.0), 0.0);
    auto unit = deltaIr (100);
    // The gain is the square root of target over energy, here sqrt (4 / 1) = 2. LL and RR hold
    // energy 1 each, but they belong to different pairs; a sum over all four paths would give sqrt
    // (4 / 2) instead.
    EXPECT_DOUBLE_EQ (normaliseEnergy (unit, 4.0), 2.0);
}

// The 12800 frames fall into 128 columns of 100 frames. The delta at frame 0 lands in column 0,
// and its reversed copy at frame 12799 in column 127.
TEST (WraithEngine, OverviewTakesTheKernelsAsConvolved)
{
    auto ir = deltaIr (12800, 0);
    auto engine = preparedEngine (ir, rate, transformOf (0.0, 1.0), wetOnly (0.0f));
    const auto& view = engine->overview();
    EXPECT_EQ (view.forward[0], 1.0f);
    EXPECT_EQ (view.reverse[127], 1.0f) << "the reversed kernel ends at the attack";
    for (int i = 1; i < 128; ++i)
        EXPECT_EQ (view.forward[(size_t) i], 0.0f) << i;
    for (int i = 0; i < 127; ++i)
        EXPECT_EQ (view.reverse[(size_t) i], 0.0f) << i;
    EXPECT_EQ (view.headSize, 256);
    EXPECT_EQ (view.assetId, "TEST");

    // An engine that was never prepared already returns an overview with neutral gain and space
    // and zero frames, so it can be read at any time.
    const Engine fresh;
    EXPECT_EQ (fresh.overview().forwardGain, 1.0);
    EXPECT_EQ (fresh.overview().space, 1.0);
    EXPECT_EQ (fresh.overview().forwardFrames, 0);
}

TEST (WraithEngine, RuntimeSanitising)
{
    struct Case
    {
        const char* name;
        RuntimeParameters in;
        RuntimeParameters out;
    };
    const float nan = std::nanf ("");
    auto make = [] (auto edit) {
        RuntimeParameters p;
        edit (p);
        return p;
    };
    // The braced values follow the declaration order of RuntimeParameters, so inserting or moving
    // a field there shifts them. Pitch and bypass cannot be non-finite and pass through the first
    // case as given. Tone 0 is exempt from the lower limit of 200, which applies to 100.
    const Case cases[] = {
        { "non-finite values take their defaults",
          make ([nan] (auto& p) { p = { nan, nan, nan, nan, nan, nan, 0, nan, nan, nan, nan, nan, nan, true }; }),
          make ([] (auto& p) { p.bypassed = true; p.wraithPitch = 0; }) },
        { "below the ranges", make ([] (auto& p) { p = { -1, -1, -5, 100, -1, -1, 7, -1, -1, 10, -1, -1, -1, false }; }),
          make ([] (auto& p) { p = { 0, 0, 0, 200, 0, 0, 7, 0, 0, 1000, 0, 0, 0, false }; }) },
        { "above the ranges", make ([] (auto& p) { p = { 2, 2, 900, 30000, 3, 2, 12, 300, 60, 20000, 2, 2, 2, false }; }),
          make ([] (auto& p) { p = { 1, 1, 500, 20000, 2, 1, 12, 200, 50, 16000, 1, 1, 1, false }; }) },
        { "tone 0 switches the filter off", make ([] (auto& p) { p.toneHz = 0.0f; }), make ([] (auto& p) { p.toneHz = 0.0f; }) },
        { "pitch 5 becomes an octave down", make ([] (auto& p) { p.wraithPitch = 5; }), make ([] (auto& p) { p.wraithPitch = -12; }) },
        { "pitch -7 stays", make ([] (auto& p) { p.wraithPitch = -7; }), make ([] (auto& p) { p.wraithPitch = -7; }) },
    };
    for (const auto& c : cases)
    {
        auto engine = std::make_unique<Engine>();
        // No IR is installed and nothing is prepared: the values are corrected when they are set,
        // not when audio is processed.
        engine->setRuntime (c.in);
        const auto& r = engine->runtimeParameters();
        const auto& e = c.out;
        // Every field is turned into a float so that one loop can compare them and name the
        // failing one by its index. A new field has to be added to both arrays, or it goes
        // unchecked.
        const float got[] = { r.mix, r.reverseBalance, r.predelayMs, r.toneHz, r.width, r.wraith, (float) r.wraithPitch, r.wraithTime,
                              r.wraithDrift, r.wraithTone, r.wraithVerb, r.duck, r.wraithWidth, (float) r.bypassed };
        const float want[] = { e.mix, e.reverseBalance, e.predelayMs, e.toneHz, e.width, e.wraith, (float) e.wraithPitch, e.wraithTime,
                               e.wraithDrift, e.wraithTone, e.wraithVerb, e.duck, e.wraithWidth, (float) e.bypassed };
        for (size_t i = 0; i < std::size (got); ++i)
            EXPECT_EQ (got[i], want[i]) << c.name << " field " << i;
    }
}

TEST (WraithEngine, MixBypassAndDuck)
{
    const auto ir = decayingIr (4800);
    const auto input = signals::noise (9600, 0.5f, 3);
    auto within = [] (const std::vector<float>& a, const std::vector<float>& b, size_t from, float tolerance) {
        float worst = 0.0f;
        for (size_t i = from; i < a.size(); ++i)
            worst = std::max (worst, std::abs (a[i] - b[i]));
        return worst <= tolerance;
    };
    {
        auto p = wetOnly (0.5f);
        p.mix = 0.0f;
        auto engine = preparedEngine (ir, rate, transformOf (0.05, 1.0), p);
        const auto out = run (*engine, input, input);
        EXPECT_EQ (out[0], input) << "mix 0 and no layer: the dry signal exactly";
        // Mix stays at 0 here, so the change in the output shows that the layer is added
        // independently of the dry/wet mix.
        p.wraith = 0.5f;
        engine->setRuntime (p);
        const auto layered = run (*engine, input, input);
        EXPECT_FALSE (within (layered[0], input, 0, 1.0e-3f)) << "the layer's direct part is added";
    }
    {
        // Wet alone: the same engine at mix 1 minus a twin at mix 0 is no dry left over.
        auto wet = preparedEngine (ir, rate, transformOf (0.05, 1.0), wetOnly (0.3f));
        auto p = wetOnly (0.3f);
        p.mix = 0.5f;
        auto half = preparedEngine (ir, rate, transformOf (0.05, 1.0), p);
        const auto w = run (*wet, input, input);
        const auto h = run (*half, input, input);
        std::vector<float> reconstructed (input.size());
        // Both engines start from the same fresh state, so their wet signals agree and half the
        // wet plus half the input must give the output at mix 0.5.
        for (size_t i = 0; i < input.size(); ++i)
            reconstructed[i] = 0.5f * w[0][i] + 0.5f * input[i];
        EXPECT_TRUE (within (h[0], reconstructed, 0, 1.0e-5f)) << "mix 1 is the wet signal alone";
    }
    for (const bool anticipate : { false, true })
    {
        auto p = wetOnly (0.5f);
        p.wraith = 0.4f;
        auto engine = preparedEngine (ir, rate, transformOf (0.05, 1.0, false, anticipate), p);
        // Fills the delay and the reverb before the bypass is set, so the second run starts with a
        // full wet signal and layer that have to fade out.
        run (*engine, input, input);
        p.bypassed = true;
        engine->setRuntime (p);
        const auto out = run (*engine, input, input);
        const int lag = engine->latencySamples();
        // The same input ran before, so the delayed dry wraps around into it.
        std::vector<float> delayedDry (input.size(), 0.0f);
        // With PRE-VERB the lag is 0.05 x 48000 - 1 = 2399 samples. Output sample 0 then
        // corresponds to input sample 7201 of the run before, which the modulo picks. Without
        // PRE-VERB the lag is 0 and this is the input itself.
        for (size_t i = 0; i < input.size(); ++i)
            delayedDry[i] = input[(i + input.size() - (size_t) lag) % input.size()];
        EXPECT_TRUE (within (out[0], delayedDry, 960, 1.0e-6f)) << "bypass reaches the (delayed) dry within 20 ms, PRE-VERB " << anticipate;
        EXPECT_FALSE (within (out[0], delayedDry, 0, 1.0e-6f)) << "and glides there";
    }
    {
        // A full-scale dry drives the wet gain toward 1/13 with duck 1.
        const auto loud = signals::sine (1000.0, rate, 48000, 1.0f);
        // Returns the steady wet level in dB. The first half second is dropped so that the ducking
        // has settled, and subtracting the level at duck 0 removes the kernel's own gain from the
        // result, leaving 1/13 or about -22.3 dB.
        auto measure = [&] (float duck) {
            auto p = wetOnly (0.0f);
            p.duck = duck;
            auto engine = preparedEngine (ir, rate, transformOf (0.05, 1.0), p);
            const auto out = run (*engine, loud, loud);
            std::vector<float> tail (out[0].begin() + 24000, out[0].end());
            return measure::rmsDb (tail);
        };
        EXPECT_NEAR (measure (1.0f) - measure (0.0f), measure::toDb (1.0 / 13.0), 0.5);
    }
}

TEST (WraithEngine, ProcessRefusalsAndNoAllocation)
{
    auto engine = std::make_unique<Engine>();
    float left[64] {}, right[64] {};
    float* both[] = { left, right };
    EXPECT_FALSE (engine->process (both, 2, 64)) << "no runtime";
    auto p = wetOnly (0.5f);
    p.wraith = 0.5f;
    // Stretch, PRE-VERB and the layer are all switched on, so the allocation check below runs with
    // them active.
    auto prepared = preparedEngine (decayingIr (48000), rate, transformOf (0.5, 1.0, true, true), p);
    // A marker value that must survive the refused calls.
    left[3] = 7.0f;
    float* mono[] = { left };
    float* withNull[] = { left, nullptr };
    EXPECT_FALSE (prepared->process (mono, 1, 64)) << "mono on a stereo runtime";
    EXPECT_FALSE (prepared->process (both, 2, -1));
    EXPECT_FALSE (prepared->process (withNull, 2, 64));
    EXPECT_FALSE (prepared->process (nullptr, 2, 64));
    EXPECT_EQ (left[3], 7.0f) << "refusals leave the audio alone";

    // The buffers are created before the checked section, because allocating them inside it would
    // count against the engine.
    auto noise = signals::noise (4096, 0.5f, 9);
    auto noiseRight = noise;
    EXPECT_REALTIME_SAFE ({
        for (int block = 0; block < 64; ++block)
        {
            // The settings change before every block, with periods of 7, 2 and 9 that share no
            // factor, so mix, pitch and bypass keep meeting in new combinations. The tone rises
            // from 300 to 6600 Hz. Both setRuntime and process have to stay free of allocation.
            auto q = p;
            q.mix = (float) (block % 7) / 7.0f;
            q.toneHz = 300.0f + 100.0f * (float) block;
            q.wraithPitch = block % 2 == 0 ? 7 : -12;
            q.bypassed = block % 9 == 0;
            prepared->setRuntime (q);
            float* channels[] = { noise.data(), noiseRight.data() };
            prepared->process (channels, 2, 4096);
        }
    });
    for (float v : noise)
        ASSERT_TRUE (std::isfinite (v));
}

TEST (WraithEngine, NonFiniteInputBecomesSilence)
{
    auto engine = preparedEngine (decayingIr (4800), rate, transformOf (0.05, 1.0), wetOnly (0.5f));
    auto bad = signals::silence (512);
    bad[10] = std::nanf ("");
    bad[20] = INFINITY;
    const auto out = run (*engine, bad, bad);
    // All 512 samples are checked, not just positions 10 and 20, because a NaN that entered the
    // convolution's history would go on spoiling later output. Exact zeros mean that the bad
    // samples were replaced by 0 and not by some other finite value.
    for (size_t i = 0; i < out[0].size(); ++i)
        ASSERT_EQ (out[0][i], 0.0f) << i;
}
