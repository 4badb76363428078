/*
 * Checks the pitch corrector on two levels: through a runner that sets parameters by name, and
 * through a RackEngine driven directly when a test needs settings structs, single-sample blocks or
 * raw channel pointers. Test signals are mostly steady tones, silence and impulses, so the
 * expected pitch, delay or verdict can be computed by hand. Results are read from the processed
 * buffers, from the corrector's current verdict and from the analysis reply. The engine works in
 * place and keeps state between blocks, so the tests build fresh engines for separate cases and
 * copy any input they need again.
 */
#include "Core/Tonara/TonaraEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace vantor::test;
using vantor::tune::Corrector;
using vantor::tune::NoteChoice;
using vantor::tune::RackEngine;
using vantor::tune::RackSettings;

namespace
{
constexpr double rate = 48000.0;
const double sharpA = 452.0; // about 47 cents above A4

/** Frequency of the strongest bin of a 2^15-point stretch, refined by a parabola through its neighbours. */
double peakFrequency (const std::vector<float>& x, size_t from, double sampleRate = rate)
{
    // At 48 kHz a bin is 48000 / 32768 = 1.46 Hz wide, which near 440 Hz is almost 6 cents. The
    // nearest bin alone could be about 3 cents off, the whole tolerance of the tests that use
    // this, hence the parabola. The signal must hold 32768 samples from the given start.
    const int order = 15;
    const auto spectrum = measure::spectrumDb (x, from, order);
    // The first and last bins are left out of the search so that both neighbours of the peak
    // exist; this also keeps a DC offset in bin 0 from winning.
    const auto best = (size_t) (std::max_element (spectrum.begin() + 1, spectrum.end() - 1) - spectrum.begin());
    const double l = spectrum[best - 1], c = spectrum[best], r = spectrum[best + 1];
    // Vertex of the parabola through three dB values, in bins relative to the peak. Equal
    // neighbours give 0; a louder right neighbour makes it positive, because the denominator is
    // negative at a peak.
    const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
    return ((double) best + offset) * sampleRate / (double) (1 << order);
}

// Signed: positive when the first frequency is the higher one. 452 against 440 Hz gives about
// +46.6.
double centsBetween (double hz, double reference) { return 1200.0 * std::log2 (hz / reference); }

/** The engine is about 270 KB: always on the heap. */
std::unique_ptr<RackEngine> preparedEngine (RackSettings s = {}, double sampleRate = rate, int channels = 2, bool lowLatency = false)
{
    // The steps run in this order because settings are refused until the engine has been prepared.
    // The checks are EXPECT and not ASSERT, since a fatal assertion can't be used in a function
    // that returns a value.
    auto engine = std::make_unique<RackEngine>();
    engine->setLowLatency (lowLatency);
    EXPECT_TRUE (engine->prepare (sampleRate, channels, true));
    EXPECT_TRUE (engine->prepareBeforeSettings());
    EXPECT_TRUE (engine->applySettings (s, true));
    return engine;
}

/** A mono signal through the engine in 64-sample blocks. */
std::vector<float> runMono (RackEngine& engine, std::vector<float> x)
{
    // The vector is taken by value and overwritten block by block, so the caller's input survives.
    // The last block may be shorter than 64 samples. The engine must have been prepared for one
    // channel, because a differing channel count is refused.
    for (size_t start = 0; start < x.size(); start += 64)
    {
        float* channel[1] = { x.data() + start };
        EXPECT_TRUE (engine.process (channel, 1, (int) std::min<size_t> (64, x.size() - start)));
    }
    return x;
}

// Mode 0 is studio, with the long delay, 1 is live, and 2 adds no delay. The other settings keep
// their defaults.
RackSettings withMode (int mode)
{
    RackSettings s;
    s.mode = mode;
    return s;
}
} // namespace

TEST (Tonara, LatencyFollowsModeRateAndLowLatency)
{
    struct Row
    {
        int mode;
        double sampleRate;
        bool lowLatency;
        int latency;
    };
    // Studio is 50 ms at each rate: 0.05 * 44100 = 2205. Live scales from 105 samples at 48 kHz,
    // in whole samples: 105 * 44.1 / 48 = 96.5 is expected as 96. With the low-latency flag, mode
    // 0 has the latency of mode 1, while modes 1 and 2 keep their own.
    const Row rows[] = {
        { 0, 48000.0, false, 2400 }, { 1, 48000.0, false, 105 }, { 2, 48000.0, false, 0 },
        { 0, 44100.0, false, 2205 }, { 1, 44100.0, false, 96 },  { 2, 44100.0, false, 0 },
        { 0, 96000.0, false, 4800 }, { 1, 96000.0, false, 210 }, { 0, 192000.0, false, 9600 },
        { 1, 192000.0, false, 420 }, { 2, 192000.0, false, 0 },
        { 0, 48000.0, true, 105 },   { 1, 48000.0, true, 105 },  { 2, 48000.0, true, 0 }, { 0, 192000.0, true, 420 },
    };
    for (const auto& row : rows)
    {
        EngineRunner runner ("tonara");
        runner.set ("mode", row.mode);
        runner.get().setLowLatency (row.lowLatency);
        ASSERT_TRUE (runner.get().prepare (row.sampleRate, 64, 2, runner.parameters(), false).wasOk());
        EXPECT_EQ (runner.get().latencySamples(), row.latency) << row.mode << " " << row.sampleRate << " " << row.lowLatency;
    }
    // The dry path really is that late: an impulse (unvoiced, so nothing is shifted) comes out there.
    for (int mode : { 0, 1, 2 })
    {
        auto runner = preparedRunner ("tonara", { { "mode", mode } });
        EXPECT_EQ (runner.measureLatency (4096), runner.get().latencySamples()) << mode;
    }
}

TEST (Tonara, AModeChangeResetsAndReportsTheNewLatency)
{
    auto runner = preparedRunner ("tonara", {});
    EXPECT_EQ (runner.get().latencySamples(), 2400);
    // Fills the 2400-sample delay with tone first. If the mode change kept that audio, it would
    // leak into the impulse measurement below.
    runner.run (signals::onChannels (signals::sine (sharpA, rate, 9600, 0.5f), 2));
    runner.set ("mode", 1);
    // A block has to run between setting the mode and reading the latency, so that the engine has
    // a chance to take the change over.
    runner.run (signals::onChannels (signals::silence (64), 2));
    EXPECT_EQ (runner.get().latencySamples(), 105);
    // Reset with the change: the next impulse comes out exactly at the new latency.
    EXPECT_EQ (runner.measureLatency (2048), 105);
    runner.set ("mode", 2);
    runner.run (signals::onChannels (signals::silence (64), 2));
    EXPECT_EQ (runner.get().latencySamples(), 0);

    // Engine level, with the low-latency flag: studio runs as live, so studio to live moves nothing.
    auto engine = preparedEngine (withMode (0), rate, 2, true);
    EXPECT_EQ (engine->latencySamples(), 105);
    EXPECT_TRUE (engine->applySettings (withMode (1), false));
    EXPECT_EQ (engine->latencySamples(), 105);
    // The flag can change without a new prepare: after the next applySettings, mode 0 has its long
    // delay back.
    engine->setLowLatency (false);
    EXPECT_TRUE (engine->applySettings (withMode (0), false));
    EXPECT_EQ (engine->latencySamples(), 2400);
}

TEST (Tonara, NoteChoice)
{
    struct Row
    {
        // Pitches are MIDI numbers, with fractions for cents. An override of -1 means none, and 0
        // to 11 name a pitch class counted from C. A custom mask of 0 leaves the scale in charge;
        // otherwise bit k allows the note k semitones above the key.
        const char* what;
        double midi;
        int key, scaleLayout, custom, override, leanSign;
        double cents;
        int expected;
    };
    // On equal distance the lower note wins unless lean says otherwise: 61 lies between 60 and 62
    // and gives 60. An override goes to the nearest octave: from 69, E is 5 below at 64 but 7
    // above at 76, while from 71 it is the other way round. For 127 with override 11, the nearest
    // B would be 131, past the end, so 127 comes back although it is a G. Voice tuning is added
    // before choosing: 69.45 plus 10 cents is 69.55, which rounds to 70.
    const Row rows[] = {
        { "chromatic rounds", 69.4, 0, 2, 0, -1, 0, 0.0, 69 },
        { "chromatic rounds up", 69.6, 0, 2, 0, -1, 0, 0.0, 70 },
        { "C major: C sharp ties down", 61.0, 0, 0, 0, -1, 0, 0.0, 60 },
        { "C major: lean up takes D", 61.0, 0, 0, 0, -1, 1, 0.0, 62 },
        { "C major: lean down keeps C", 61.0, 0, 0, 0, -1, -1, 0.0, 60 },
        { "C major: F sharp ties to F", 66.0, 0, 0, 0, -1, 0, 0.0, 65 },
        { "A minor: G sharp ties to G", 68.0, 9, 1, 0, -1, 0, 0.0, 67 },
        { "D harmonic minor keeps C sharp", 61.2, 2, 3, 0, -1, 0, 0.0, 61 },
        { "C minor pentatonic: E to E flat", 64.0, 0, 7, 0, -1, 0, 0.0, 63 },
        { "C blues holds F sharp", 66.0, 0, 8, 0, -1, 0, 0.0, 66 },
        { "E major pentatonic: A ties down", 69.0, 4, 6, 0, -1, 0, 0.0, 68 },
        { "custom mask beats the scale", 64.0, 0, 0, 1 << 6, -1, 0, 0.0, 66 },       // only F sharp allowed
        { "custom mask relative to the key", 64.0, 2, 2, 1 << 4, -1, 0, 0.0, 66 },   // D + 4 = F sharp
        { "custom mask reaches an octave away", 60.0, 0, 2, 1 << 11, -1, 0, 0.0, 59 }, // B below
        { "override to the nearest E", 69.0, 0, 2, 0, 4, 0, 0.0, 64 },
        { "override octave above", 71.0, 0, 2, 0, 4, 0, 0.0, 76 },
        { "override ignores the mask", 70.0, 0, 0, 1 << 6, 1, 0, 0.0, 73 },
        { "voice tuning shifts the decision", 69.45, 0, 2, 0, -1, 0, 10.0, 70 },
        { "voice tuning the other way", 69.55, 0, 2, 0, -1, 0, -10.0, 69 },
        { "lowest candidate stays at 0", 0.2, 0, 2, 0, -1, 0, 0.0, 0 },
        { "highest candidate stays at 127", 126.9, 0, 2, 0, -1, 0, 0.0, 127 },
        { "override clamps at 127", 127.0, 0, 2, 0, 11, 0, 0.0, 127 },
        { "below 0 has no note", -0.1, 0, 2, 0, -1, 0, 0.0, -1 },
        { "above 127 has no note", 127.1, 0, 2, 0, -1, 0, 0.0, -1 },
        { "not finite has no note", std::nan (""), 0, 2, 0, -1, 0, 0.0, -1 },
    };
    for (const auto& row : rows)
    {
        RackSettings s;
        s.key = row.key;
        s.scale = row.scaleLayout;
        s.customNotes = row.custom;
        s.noteOverride = row.override;
        // 50 is clearly past the switching point at a third of 100, so the sign alone decides the
        // row.
        s.lean = row.leanSign * 50.0f;
        s.voiceTuningCents = (float) row.cents;
        EXPECT_EQ (vantor::tune::chooseNote (row.midi, vantor::tune::noteChoiceFromSettings (s)), row.expected) << row.what;
    }

    // Lean switches only beyond a third of its travel; an invalid choice picks nothing.
    RackSettings s;
    s.scale = 0;
    for (float lean : { 33.0f, -33.0f })
    {
        s.lean = lean;
        EXPECT_EQ (vantor::tune::noteChoiceFromSettings (s).leanSign, 0) << lean;
    }
    // The choice is built from valid settings and spoiled afterwards, so it is chooseNote itself
    // that has to reject a key outside 0 to 11.
    auto invalid = vantor::tune::noteChoiceFromSettings (s);
    invalid.key = 12;
    EXPECT_EQ (vantor::tune::chooseNote (60.0, invalid), -1);
}

TEST (Tonara, RetuneLawTimes)
{
    // Time constants in seconds: the base one, and how much faster after an onset and a note change.
    struct Row
    {
        double hardNatural, baseSeconds, onsetSpeedUp, changeSpeedUp, holdSeconds;
    };
    // The base times follow (0.0047 * h + 0.53) * h / 1000 seconds: for h = 50, 0.765 * 0.05 =
    // 0.03825. The onset factors follow 1.36 + 1.34 * (h / 100)^4, which gives 2.7 at 100. The
    // hold times agree with the larger of 0.1 s and four base times divided by the change factor;
    // at 100 that is 0.4 / 2.3, about 0.174 s.
    const Row rows[] = {
        { 50.0, 0.03825, 1.44375, 2.0, 0.1 },
        { 100.0, 0.1, 2.7, 2.3, 0.4 / 2.3 },
        { 25.0, (0.0047 * 25.0 + 0.53) * 0.025, 1.36 + 1.34 / 256.0, 1.5, 0.1 },
    };
    for (const auto& row : rows)
    {
        const auto law = vantor::tune::RetuneLaw::forAmount (row.hardNatural, rate);
        // Inverts a one-pole smoother: a coefficient a leaves 1 - a of the distance after each
        // sample, so the distance falls to 1/e after -1 / ln(1 - a) samples.
        auto seconds = [] (double coefficient) { return -1.0 / std::log (1.0 - coefficient) / rate; };
        EXPECT_NEAR (seconds (law.baseCoefficient), row.baseSeconds, 1e-6) << row.hardNatural;
        EXPECT_NEAR (seconds (law.baseCoefficient) / seconds (law.onsetCoefficient), row.onsetSpeedUp, 1e-6) << row.hardNatural;
        EXPECT_NEAR (seconds (law.baseCoefficient) / seconds (law.fastCoefficient), row.changeSpeedUp, 1e-6) << row.hardNatural;
        // The hold is compared as a count of samples, so it may differ from the ideal time by up
        // to one sample.
        EXPECT_NEAR ((double) law.holdSamples / rate, row.holdSeconds, 1.0 / rate) << row.hardNatural;
        // The wet step is per sample and adds up to 1 over 5 ms, which is 240 steps at 48 kHz.
        EXPECT_NEAR (law.wetStep * 0.005 * rate, 1.0, 1e-12);
    }
    // Zero is checked on the coefficients and not in the table: a coefficient of 1 turns into a
    // time of 0, and the speed-up ratios would be 0 / 0.
    const auto instant = vantor::tune::RetuneLaw::forAmount (0.0, rate);
    EXPECT_EQ (instant.baseCoefficient, 1.0);
    EXPECT_EQ (instant.onsetCoefficient, 1.0);
    EXPECT_EQ (instant.fastCoefficient, 1.0);

    // Measured on the glide itself: live mode, a tone 35 cents sharp after silence (its first verdicts
    // already choose A). Hard follows the target on every sample; natural takes the onset time constant
    // to 63 % of the way.
    const double sharpish = 440.0 * std::pow (2.0, 0.35 / 12.0);
    for (double hardNatural : { 0.0, 100.0 })
    {
        RackSettings s = withMode (1);
        s.hardNatural = (float) hardNatural;
        auto engine = preparedEngine (s, rate, 1);
        auto input = signals::concat ({ signals::silence (4800), signals::sine (sharpish, rate, 24000, 0.5f) });
        int firstVoiced = -1, reached63 = -1;
        double worstLag = 0.0;
        for (size_t n = 0; n < input.size(); ++n)
        {
            // One sample per call, so that the verdict can be read after every sample and the
            // glide is timed exactly.
            float* channel[1] = { input.data() + n };
            ASSERT_TRUE (engine->process (channel, 1, 1));
            const auto& v = engine->getCorrector().currentVerdict();
            if (! v.voiced)
                continue;
            EXPECT_EQ (v.note, 69) << n;
            if (firstVoiced < 0)
                firstVoiced = (int) n;
            // The full correction is the chosen note minus the sung pitch, here 69 - 69.35 = -0.35
            // semitones. The lag is how far the glide is from it.
            worstLag = std::max (worstLag, std::abs (v.correction - (69.0 - v.midi)));
            // Corrections of a sharp tone are negative, so the mark is reached from above, at
            // -0.35 * 0.632 = -0.221.
            if (reached63 < 0 && v.correction <= -0.35 * (1.0 - std::exp (-1.0)))
                reached63 = (int) n;
        }
        ASSERT_GE (firstVoiced, 0);
        ASSERT_GE (reached63, 0);
        // With no glide the lag may only be rounding noise. At 100 the onset time is 0.1 / 2.7 =
        // 37 ms, and a tenth of that is allowed either way.
        if (hardNatural == 0.0)
            EXPECT_LT (worstLag, 1e-9);
        else
            EXPECT_NEAR ((reached63 - firstVoiced) / rate, 0.1 / 2.7, 0.1 * 0.1 / 2.7);
    }
}

TEST (Tonara, PullsASharpToneToPitchInEveryMode)
{
    for (int mode : { 0, 1, 2 })
    {
        for (int channels : { 1, 2 })
        {
            auto runner = preparedRunner ("tonara", { { "mode", mode } }, rate, channels);
            // Two seconds of tone, measured from the end of the first second, so that the onset
            // and the glide are over before the spectrum is taken.
            const auto out = runner.run (signals::onChannels (signals::sine (sharpA, rate, 96000, 0.5f), channels));
            for (int c = 0; c < channels; ++c)
                EXPECT_NEAR (centsBetween (peakFrequency (out[(size_t) c], 48000), 440.0), 0.0, 3.0) << mode << " " << c;
            const auto reply = runner.get().analysis (false);
            EXPECT_TRUE ((bool) reply["voiced"]) << mode;
            EXPECT_NEAR ((double) reply["correctedMidi"], 69.0, 0.05) << mode;
            // The reply still gives the uncorrected input pitch, 69.47 here. That is just below
            // the halfway point to 70, so A is the note it is pulled to.
            EXPECT_NEAR ((double) reply["inputMidi"], 12.0 * std::log2 (sharpA / 440.0) + 69.0, 0.05) << mode;
        }
    }
}

TEST (Tonara, OverrideAndAmountShapeTheCorrection)
{
    // "E" override: an A is pulled down to the E below; half the amount goes half the way.
    struct Row
    {
        int override;
        double amount;
        double expectedHz;
    };
    // As a parameter the override is one higher than in the settings struct: 0 is none and 5 is E,
    // where the struct has -1 and 4. Amount is a percentage here but goes up to 1 in the struct.
    // Halfway in cents is the geometric mean of the two frequencies, about 446 Hz.
    const Row rows[] = {
        { 5, 100.0, 440.0 * std::pow (2.0, -5.0 / 12.0) },
        { 0, 50.0, std::sqrt (sharpA * 440.0) },
    };
    for (const auto& row : rows)
    {
        auto runner = preparedRunner ("tonara", { { "note-override", row.override }, { "amount", row.amount }, { "mode", 1 } });
        const auto out = runner.run (signals::onChannels (signals::sine (row.override > 0 ? 440.0 : sharpA, rate, 96000, 0.5f), 2));
        EXPECT_NEAR (centsBetween (peakFrequency (out[0], 48000), row.expectedHz), 0.0, 3.0) << row.override;
    }
}

TEST (Tonara, NoAmountOrBypassPassesTheDelayedInput)
{
    for (bool bypass : { false, true })
    {
        EngineRunner runner ("tonara");
        runner.set ("amount", bypass ? 100.0 : 0.0);
        runner.bypassed = bypass;
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        const auto input = signals::sine (sharpA, rate, 24000, 0.5f);
        const auto out = runner.run ({ input, input });
        // Compared bit for bit: the output has to be the input 2400 samples later, with exact
        // zeros before it, so any resampling or gain on this path would fail.
        for (size_t n = 0; n < input.size(); ++n)
            ASSERT_EQ (out[0][n], n >= 2400 ? input[n - 2400] : 0.0f) << n;
        // Analysis keeps running when nothing is corrected: the input pitch is still measured, and
        // the corrected pitch equals it.
        const auto reply = runner.get().analysis (false);
        EXPECT_EQ ((double) reply["correctedMidi"], (double) reply["inputMidi"]);
        EXPECT_NEAR ((double) reply["inputMidi"], 12.0 * std::log2 (sharpA / 440.0) + 69.0, 0.05);
    }
}

TEST (Tonara, StudioVerdictsMeetTheAudioTheyDescribe)
{
    // A tone after silence: in the studio mode the verdict is consumed before the delayed onset reaches
    // the output (the onset claims the whole analysed stretch); live mode sees it only after analysing.
    const int onset = 9600;
    const auto input = signals::concat ({ signals::silence (onset), signals::sine (sharpA, rate, 24000, 0.5f) });
    std::array<int, 2> lead {};
    for (int mode : { 0, 1 })
    {
        auto engine = preparedEngine (withMode (mode), rate, 1);
        auto x = input;
        int firstVoiced = -1;
        for (size_t n = 0; n < x.size() && firstVoiced < 0; ++n)
        {
            float* channel[1] = { x.data() + n };
            ASSERT_TRUE (engine->process (channel, 1, 1));
            if (engine->getCorrector().currentVerdict().voiced)
                firstVoiced = (int) n;
        }
        ASSERT_GE (firstVoiced, 0) << mode;
        // Samples between the first voiced verdict and the moment the tone's onset leaves the
        // delay; negative means the verdict came too late for the onset. In studio mode the onset
        // comes out at 9600 + 2400 = 12000.
        lead[(size_t) mode] = onset + engine->latencySamples() - firstVoiced;
    }
    EXPECT_GE (lead[0], 0);
    // A lead of 2400 or more would mean a verdict before the engine had received any of the tone
    // beyond its first sample.
    EXPECT_LT (lead[0], 2400);
    EXPECT_LT (lead[1], -240); // more than 5 ms late

    // And the start of the delayed tone comes out already corrected in the studio mode.
    const auto out = runMono (*preparedEngine (withMode (0), rate, 1), input);
    // Starts 20 ms after the delayed onset and takes exactly the 4096 samples that the order-12
    // spectrum needs.
    const auto early = std::vector<float> (out.begin() + onset + 2400 + 960, out.begin() + onset + 2400 + 960 + 4096);
    const auto spectrum = measure::spectrumDb (early, 0, 12);
    const auto best = (size_t) (std::max_element (spectrum.begin() + 1, spectrum.end() - 1) - spectrum.begin());
    // The bins at 433.6 and 445.3 Hz pass. An uncorrected 452 Hz tone peaks nearest the bin at
    // 457.0 Hz, 17 Hz away, and fails.
    EXPECT_NEAR (best * rate / 4096.0, 440.0, 12.0); // bins are 11.7 Hz wide: 452 would be the next one
}

TEST (Tonara, AnalysisAccumulatesAndRestarts)
{
    const double hz = 445.0; // 19.6 cents above A4
    auto runner = preparedRunner ("tonara", { { "mode", 1 } });
    runner.run (signals::onChannels (signals::sine (hz, rate, 48000, 0.5f), 2));

    const auto first = runner.get().analysis (false);
    const auto* classes = first["pitchClasses"].getArray();
    ASSERT_NE (classes, nullptr);
    ASSERT_EQ (classes->size(), 12);
    // Pitch classes count from C, so 9 is A. The others must be exactly 0, so not even the start
    // of the tone may be credited to a wrong note.
    for (int k = 0; k < 12; ++k)
        if (k == 9)
            EXPECT_GT ((double) (*classes)[k], 0.5) << k;
        else
            EXPECT_EQ ((double) (*classes)[k], 0.0) << k;
    // Slightly under a second is expected to be counted, since no verdict exists until enough of
    // the tone has been analysed.
    EXPECT_NEAR ((double) first["voicedSeconds"], 1.0, 0.06);
    EXPECT_NEAR ((double) first["driftCents"], centsBetween (hz, 440.0), 2.0);
    // Only A was heard and its deviation is within the drift limit, so the drift weight equals
    // that one class.
    EXPECT_NEAR ((double) first["weight"], (double) (*classes)[9], 1e-6);
    EXPECT_TRUE ((bool) first["voiced"]);

    // Read as it stands: the same again, but no block ran since, so not voiced now.
    const auto again = runner.get().analysis (true);
    EXPECT_EQ ((double) again["voicedSeconds"], (double) first["voicedSeconds"]);
    EXPECT_FALSE ((bool) again["voiced"]);

    const auto emptied = runner.get().analysis (true);
    EXPECT_EQ ((double) emptied["weight"], 0.0);
    EXPECT_EQ ((double) emptied["driftCents"], 0.0);
    EXPECT_EQ ((double) emptied["voicedSeconds"], 0.0);
    for (const auto& v : *emptied["pitchClasses"].getArray())
        EXPECT_EQ ((double) v, 0.0);

    // A deviation of 45 cents or more counts for the class but not for the drift.
    auto wide = preparedRunner ("tonara", { { "mode", 1 } });
    wide.run (signals::onChannels (signals::sine (sharpA, rate, 24000, 0.5f), 2));
    const auto reply = wide.get().analysis (false);
    EXPECT_GT ((double) (*reply["pitchClasses"].getArray())[9], 0.2);
    EXPECT_EQ ((double) reply["weight"], 0.0);
    EXPECT_EQ ((double) reply["driftCents"], 0.0);
}

TEST (Tonara, RefusesWhatItCannotRun)
{
    auto engine = preparedEngine();
    struct Row
    {
        const char* what;
        void (*spoil) (RackSettings&);
    };
    // Each row spoils one field of otherwise valid settings, mostly by a value just past its
    // range. The mask has 12 bits, so 4096 is the first value too large. NaN has its own row
    // because it compares false with both limits and would slip through a plain less-than or
    // greater-than check.
    const Row rows[] = {
        { "key 12", [] (RackSettings& s) { s.key = 12; } },
        { "key -1", [] (RackSettings& s) { s.key = -1; } },
        { "scale 9", [] (RackSettings& s) { s.scale = 9; } },
        { "scale -1", [] (RackSettings& s) { s.scale = -1; } },
        { "mask 4096", [] (RackSettings& s) { s.customNotes = 4096; } },
        { "override 12", [] (RackSettings& s) { s.noteOverride = 12; } },
        { "override -2", [] (RackSettings& s) { s.noteOverride = -2; } },
        { "lean 101", [] (RackSettings& s) { s.lean = 101.0f; } },
        { "lean NaN", [] (RackSettings& s) { s.lean = std::nanf (""); } },
        { "hard-natural -1", [] (RackSettings& s) { s.hardNatural = -1.0f; } },
        { "amount 1.01", [] (RackSettings& s) { s.amount = 1.01f; } },
        { "tuning 51", [] (RackSettings& s) { s.voiceTuningCents = 51.0f; } },
        { "tuning inf", [] (RackSettings& s) { s.voiceTuningCents = INFINITY; } },
        { "mode 3", [] (RackSettings& s) { s.mode = 3; } },
    };
    RackSettings good;
    good.key = 4;
    ASSERT_TRUE (engine->applySettings (good, false));
    for (const auto& row : rows)
    {
        RackSettings bad = good;
        row.spoil (bad);
        EXPECT_FALSE (engine->applySettings (bad, false)) << row.what;
        // A refused call must leave everything as it was: the settings accepted before stay
        // current and the latency doesn't move.
        EXPECT_EQ (engine->currentSettings(), good) << row.what;
        EXPECT_EQ (engine->latencySamples(), 2400) << row.what;
    }

    std::vector<float> left (64, 0.25f), right (64, 0.25f);
    // Both channels pointing to one buffer are refused, as is a channel count other than the
    // prepared one or a negative length. The buffer is compared afterwards to show that no refused
    // call wrote to it. A length of zero is accepted.
    float* same[2] = { left.data(), left.data() };
    EXPECT_FALSE (engine->process (same, 2, 64));
    float* one[1] = { left.data() };
    EXPECT_FALSE (engine->process (one, 1, 64));
    float* pair[2] = { left.data(), right.data() };
    EXPECT_FALSE (engine->process (pair, 2, -1));
    EXPECT_EQ (left, std::vector<float> (64, 0.25f));
    EXPECT_TRUE (engine->process (pair, 2, 0));

    // Before prepare, neither settings nor audio are accepted. The other two calls try a rate and
    // a channel count that prepare turns down.
    auto unprepared = std::make_unique<RackEngine>();
    EXPECT_FALSE (unprepared->applySettings ({}, true));
    EXPECT_FALSE (unprepared->process (pair, 2, 64));
    EXPECT_FALSE (unprepared->prepare (22050.0, 2, true));
    EXPECT_FALSE (unprepared->prepare (48000.0, 3, true));
}

TEST (Tonara, NonFiniteSamplesBecomeSilenceAndAreCounted)
{
    auto engine = preparedEngine (withMode (2), rate, 1);
    auto x = signals::sine (sharpA, rate, 9600, 0.5f);
    x[5000] = std::nanf ("");
    x[5001] = INFINITY;
    const auto out = runMono (*engine, x);
    for (float v : out)
        ASSERT_TRUE (std::isfinite (v));
    EXPECT_EQ (engine->getCorrector().nonFiniteSamples(), 2u);
    // The meter has to show the tone's own peak of 0.5: the infinite sample must not reach it, and
    // the valid samples around it must still count.
    EXPECT_GT (engine->meters().inputPeak, 0.4f);
    EXPECT_LT (engine->meters().inputPeak, 0.51f);
}

TEST (Tonara, RestsInSilenceAndResumesAsIfItHadRunThrough)
{
    // A corrected tone, a silence and the tone again: one engine runs the silence, the other is skipped
    // through it from the chunk where it reports rest on, advanced as the rack advances it. The glide
    // toward no correction is still moving when the skip begins (it stands still only after some 30 s).
    struct Case
    {
        double sampleRate;
        int mode, chunk;
        float hardNatural;
        int channels = 2;
    };
    for (const Case c : { Case { 48000.0, 0, 64, 50.0f }, Case { 48000.0, 1, 64, 50.0f }, Case { 48000.0, 2, 64, 50.0f },
                          Case { 48000.0, 0, 100, 100.0f }, Case { 44100.0, 0, 64, 0.0f }, Case { 44100.0, 1, 100, 80.0f },
                          Case { 96000.0, 0, 64, 50.0f }, Case { 192000.0, 0, 100, 50.0f }, Case { 192000.0, 2, 64, 20.0f },
                          Case { 48000.0, 0, 64, 50.0f, 1 }, Case { 88200.0, 1, 100, 50.0f, 1 } })
    {
        RackSettings s = withMode (c.mode);
        s.hardNatural = c.hardNatural;
        auto running = preparedEngine (s, c.sampleRate, c.channels);
        auto skipped = preparedEngine (s, c.sampleRate, c.channels);
        // The extra 37 samples put the second tone's start inside a chunk at 48 kHz, so that chunk
        // is part silence and part tone and has to be processed, not skipped.
        const int tone = (int) (0.5 * c.sampleRate), silence = (int) (2.3 * c.sampleRate) + 37;
        // The second tone is higher and quieter than the first, so the resumed engine has to find
        // a new note instead of carrying on with the old one.
        auto left = signals::concat ({ signals::sine (sharpA, c.sampleRate, tone, 0.5f), signals::silence (silence),
                                       signals::sine (sharpA * 1.1, c.sampleRate, tone, 0.4f) });
        std::vector<float> right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
            right[i] = 0.7f * left[i];
        // Both engines write in place, so each gets its own copies. The original left channel
        // stays untouched and tells later whether a chunk's input is silent.
        auto ranLeft = left, ranRight = right, skippedLeft = left, skippedRight = right;
        int skippedChunks = 0, restedAfter = -1;
        bool resting = false;
        for (size_t start = 0; start < left.size(); start += (size_t) c.chunk)
        {
            const int n = (int) std::min<size_t> ((size_t) c.chunk, left.size() - start);
            float* ran[2] = { ranLeft.data() + start, ranRight.data() + start };
            ASSERT_TRUE (running->process (ran, c.channels, n));
            const bool silent = std::all_of (left.begin() + (long) start, left.begin() + (long) start + n, [] (float v) { return v == 0.0f; });
            // Skipping needs both: rest reported after an earlier chunk and silence in this one.
            // The skipped buffer keeps its zeros as output, and only the time-dependent state is
            // moved on by the same number of samples.
            if (resting && silent)
            {
                skipped->advanceModulation (n);
                ++skippedChunks;
                continue;
            }
            float* other[2] = { skippedLeft.data() + start, skippedRight.data() + start };
            ASSERT_TRUE (skipped->process (other, c.channels, n));
            // Rest is accepted only after a silent chunk, so a chunk with tone in it clears the
            // flag and processing goes on normally.
            resting = silent && skipped->atRest();
            // Counted from the end of the first tone to the end of the chunk that first reports
            // rest.
            if (resting && restedAfter < 0)
                restedAfter = (int) start + n - tone;
        }
        const std::string where = std::to_string ((int) c.sampleRate) + " Hz, mode " + std::to_string (c.mode) + ", "
                                  + std::to_string (c.channels) + " channels";
        // Without this check the comparisons below could pass simply because nothing was ever
        // skipped.
        ASSERT_GT (skippedChunks, 0) << where;
        EXPECT_LE (restedAfter, (int) (1.25 * c.sampleRate)) << where;
        EXPECT_EQ (skippedLeft, ranLeft) << where;   // the skipped chunks hold the silence that was run
        // In the mono cases neither engine is given the right channel, so this compares two
        // unchanged copies; the left channel carries the test there.
        EXPECT_EQ (skippedRight, ranRight) << where;
        // Equal audio could hide a difference in state, so the pitches and the accumulated voiced
        // time must match exactly as well.
        const auto a = running->analysis (false), b = skipped->analysis (false);
        EXPECT_EQ ((double) a["correctedMidi"], (double) b["correctedMidi"]) << where;
        EXPECT_EQ ((double) a["inputMidi"], (double) b["inputMidi"]) << where;
        EXPECT_EQ ((double) a["voicedSeconds"], (double) b["voicedSeconds"]) << where;
        // Once resting, the running engine's output is exact silence too.
        EXPECT_TRUE (std::all_of (ranLeft.begin() + tone + restedAfter, ranLeft.begin() + tone + silence, [] (float v) { return v == 0.0f; })) << where;
    }
}
