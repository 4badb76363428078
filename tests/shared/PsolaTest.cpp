/*
 * Feeds test tones and noise through a mono-in, stereo-out pitch and formant shifter, one sample
 * at a time, and judges the result by delay error, measured pitch, spectral centroid and level. A
 * test calls prepare, fills voice records, and then render calls process for each sample;
 * renderVoice does all of this on a fresh object. Tests that change a record or reset between runs
 * keep the object themselves, since its state carries over from one render to the next.
 * Measurements of the settled sound begin well into the signal, because the output lags the input
 * by a whole window.
 */
#include "Shared/Psola.h"
#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using vantor::shared::PsolaVoice;
using vantor::shared::PsolaVoices;
using namespace vantor::test;

namespace
{
// The default rate. The sawtooth, formantTone and centroidHz helpers are tied to it, while
// renderVoice and measuredPitch accept another.
constexpr double rate = 48000.0;

struct Output
{
    std::vector<float> left, right;
};

// The object is taken by reference, so a second call continues with the history and grains the
// first one left behind. The disable and reset tests rely on this.
Output render (PsolaVoices& psola, const std::vector<float>& input)
{
    Output out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (size_t n = 0; n < input.size(); ++n)
    {
        double l = 0.0, r = 0.0;
        psola.process (input[n], l, r);
        out.left[n] = (float) l;
        out.right[n] = (float) r;
    }
    return out;
}

// The left and right gains keep the record's defaults, which place the voice equally on both
// sides.
PsolaVoice voice (double pitch, double formant, double delay = 0.0, double gain = 1.0)
{
    PsolaVoice v;
    v.pitchRatio = pitch;
    v.formantRatio = formant;
    v.delaySamples = delay;
    v.gain = gain;
    v.enabled = true;
    return v;
}

/** One enabled voice on a fresh object. */
Output renderVoice (const PsolaVoice& v, const std::vector<float>& input, bool lowLatency = false, double sampleRate = rate)
{
    PsolaVoices psola;
    psola.prepare (sampleRate, lowLatency);
    // Only the first record is filled; the others stay disabled and add nothing.
    psola.voices[0] = v;
    return render (psola, input);
}

/** Largest difference between out[n] and in[n - lag] from sample from on. */
float maxDelayedError (const std::vector<float>& out, const std::vector<float>& in, int lag, size_t from)
{
    // Starting no earlier than lag keeps the unsigned index n - lag from wrapping around. With a
    // lag of 2400 and from at 14400, the first comparison is out[14400] against in[12000].
    float worst = 0.0f;
    for (size_t n = std::max (from, (size_t) lag); n < out.size(); ++n)
        worst = std::max (worst, std::abs (out[n] - in[n - (size_t) lag]));
    return worst;
}

/** The median frequency the tracker hears in a signal from sample from on; 0 for fewer than five verdicts. */
double measuredPitch (const std::vector<float>& x, size_t from, double sampleRate = rate)
{
    const auto estimates = measure::voicedPitches (x, sampleRate, from);
    // Too few estimates give 0, which fails a caller's pitch comparison instead of letting one or
    // two verdicts decide it. The median keeps a few stray estimates from shifting the result.
    return estimates.size() < 5 ? 0.0 : measure::median (estimates);
}

std::vector<float> sawtooth (double frequencyHz, int numSamples, float amplitude)
{
    return signals::sawtooth (frequencyHz, rate, numSamples, amplitude);
}

/** A pulse train through a narrow two-pole resonance: a vowel-like tone with one formant. */
std::vector<float> formantTone (double f0, double formantHz, int numSamples)
{
    std::vector<float> x ((size_t) numSamples);
    // The usual pole radius for a bandwidth of 120 Hz: about 0.9922 at 48 kHz. Staying below 1 is
    // what makes the resonance die away.
    const double radius = std::exp (-M_PI * 120.0 / rate);
    // The pole angle sets the centre of the resonance: 1200 Hz at 48 kHz is 9 degrees per sample.
    const double a1 = -2.0 * radius * std::cos (2.0 * M_PI * formantHz / rate), a2 = radius * radius;
    // Starting the phase at 1 makes the very first sample a pulse. After that a 150 Hz tone pulses
    // every 320 samples.
    double y1 = 0.0, y2 = 0.0, phase = 1.0;
    for (auto& v : x)
    {
        phase += f0 / rate;
        const double pulse = phase >= 1.0 ? 1.0 : 0.0;
        // Only the whole part is dropped. The remainder carries over, so the average period stays
        // right even when it is not a whole number of samples.
        phase -= std::floor (phase);
        const double y = 0.02 * pulse - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        v = (float) y;
    }
    return x;
}

/** Power-weighted mean frequency between 300 Hz and 5 kHz: where the spectral envelope peaks. */
double centroidHz (const std::vector<float>& x, size_t from)
{
    // 2 to the 15th is 32768 points, so bins lie about 1.46 Hz apart at 48 kHz. Starting at sample
    // 12000, the span ends at 44768, inside the 48000 samples the callers pass.
    constexpr int order = 15;
    const auto db = measure::spectrumDb (x, from, order);
    double weighted = 0.0, total = 0.0;
    for (size_t k = 0; k < db.size(); ++k)
    {
        const double f = (double) k * rate / (double) (1 << order);
        if (f < 300.0 || f > 5000.0)
            continue;
        // Decibels go back to power before weighting; averaging the decibel values would give
        // quiet bins far too much say.
        const double power = std::pow (10.0, db[k] / 10.0);
        weighted += power * f;
        total += power;
    }
    return weighted / total;
}
} // namespace

TEST (Psola, BufferSizesFollowTheRate)
{
    struct Case { double rate; bool lowLatency; int window; size_t history; size_t accumulator; };
    // The window is 50 ms, or 20 ms in low-latency mode: 2400 or 960 samples at 48 kHz. The
    // history and the accumulator shrink by exactly as much as the window does, here 1440 samples:
    // 12606 to 11166 and 8323 to 6883.
    for (const auto& c : { Case { 44100.0, false, 2205, 11583, 7648 }, Case { 44100.0, true, 882, 10260, 6325 },
                           Case { 48000.0, false, 2400, 12606, 8323 }, Case { 48000.0, true, 960, 11166, 6883 },
                           Case { 96000.0, false, 4800, 25197, 16631 }, Case { 96000.0, true, 1920, 22317, 13751 },
                           Case { 192000.0, false, 9600, 50379, 33246 }, Case { 192000.0, true, 3840, 44619, 27486 } })
    {
        PsolaVoices psola;
        ASSERT_TRUE (psola.prepare (c.rate, c.lowLatency));
        EXPECT_EQ (psola.windowSamples(), c.window) << c.rate << " " << c.lowLatency;
        EXPECT_EQ (psola.historyLength(), c.history) << c.rate << " " << c.lowLatency;
        EXPECT_EQ (psola.accumulatorLength(), c.accumulator) << c.rate << " " << c.lowLatency;
    }
}

TEST (Psola, UnitVoiceReproducesTheInputAfterTheWindow)
{
    for (double sampleRate : { 44100.0, 48000.0, 96000.0 })
    {
        const auto input = signals::sine (220.0, sampleRate, (int) (sampleRate / 2), 0.5f);
        for (bool lowLatency : { false, true })
        {
            const auto out = renderVoice (voice (1.0, 1.0), input, lowLatency, sampleRate);
            // The expected delay is the window length, worked out here from the rate instead of
            // being read from the object.
            const int lag = (int) std::lround ((lowLatency ? 0.02 : 0.05) * sampleRate);
            // Grains read the history between samples: no worse than linear interpolation's error bound.
            const double step = 2.0 * M_PI * 220.0 / sampleRate;
            // Linear interpolation of a sine is off by at most amplitude times step squared over
            // 8. For amplitude 0.5 at 48 kHz that is about 0.00005, and doubling the rate makes it
            // four times smaller.
            const auto bound = (float) (0.5 * step * step / 8.0);
            EXPECT_LT (maxDelayedError (out.left, input, lag, (size_t) (0.3 * sampleRate)), bound) << sampleRate << " " << lowLatency;
            EXPECT_EQ (out.left, out.right);
            // Nothing may sound before the window has passed, so these samples must be exactly
            // zero.
            for (int n = 0; n < lag; ++n)
                ASSERT_EQ (out.left[(size_t) n], 0.0f) << n;
        }
    }
}

TEST (Psola, UnvoicedInputIsCopiedWhateverTheRatios)
{
    // Noise leaves the tracker unvoiced: grains come every 5 ms and keep ratio 1. The voice's delay picks
    // marks one whole spacing (240 samples) apart, so 2400 samples of delay is exact.
    const auto input = signals::noise (24000, 0.3f, 9);
    // 5 ms at 48 kHz is 240 samples, so a delay of 2400 reaches back exactly ten marks.
    for (double delay : { 0.0, 2400.0 })
    {
        const auto out = renderVoice (voice (2.0, 1.5, delay), input);
        // The voice's delay adds to the window, giving lags of 2400 and 4800. Noise changes
        // completely from one sample to the next, so even a small misplacement of the grains would
        // far exceed this limit.
        EXPECT_LT (maxDelayedError (out.left, input, 2400 + (int) delay, 7200), 1.0e-5f) << delay;
    }
}

TEST (Psola, SawtoothShiftedByIntervals)
{
    const double f0 = 196.0;
    const auto input = sawtooth (f0, 48000, 0.5f);
    for (double semitones : { -12.0, -7.0, -3.0, 3.0, 4.0, 7.0, 12.0 })
    {
        // Twelve semitones double the frequency: 196 Hz becomes 392 Hz, and -12 gives 98 Hz.
        const double ratio = std::pow (2.0, semitones / 12.0);
        const auto out = renderVoice (voice (ratio, 1.0), input);
        // One percent is about 17 cents, so landing on a neighbouring semitone, nearly 6 percent
        // away, fails.
        EXPECT_NEAR (measuredPitch (out.left, 12000), f0 * ratio, f0 * ratio * 0.01) << semitones;
        // The make-up gain holds the level of the overlapped grains; shifting up, overlapping grains of
        // a harmonic-rich tone cancel the harmonics between the new ones (an octave up keeps the even
        // harmonics of a sawtooth: a quarter of its power, -6 dB).
        const double levelChange = measure::rmsDb (out.left, 12000) - measure::rmsDb (input, 12000);
        // The lower limit leaves 1 dB of room below the -6 dB expected for the octave up.
        EXPECT_GT (levelChange, -7.0) << semitones;
        EXPECT_LT (levelChange, 2.5) << semitones;
    }
}

TEST (Psola, PitchAndFormantsMoveIndependently)
{
    const auto input = formantTone (150.0, 1200.0, 48000);
    const size_t from = 12000;
    const double inputCentroid = centroidHz (input, from);
    // Checks the test tone itself first, because every later centroid is judged as a ratio to this
    // one.
    ASSERT_NEAR (inputCentroid, 1200.0, 150.0);

    struct Case { double pitch, formant; };
    for (const auto& c : { Case { 1.0, 1.0 }, Case { 1.5, 1.0 }, Case { 1.0, 1.4 }, Case { 1.0, 0.75 }, Case { 0.75, 1.4 } })
    {
        const auto out = renderVoice (voice (c.pitch, c.formant), input);
        EXPECT_NEAR (measuredPitch (out.left, from), 150.0 * c.pitch, 150.0 * c.pitch * 0.01) << c.pitch << " " << c.formant;
        // Raising the pitch by 1.5 alone must leave the centroid near 1200 Hz, while a formant
        // ratio of 1.4 must move it to about 1680 Hz whatever the pitch does.
        EXPECT_NEAR (centroidHz (out.left, from) / inputCentroid, c.formant, 0.1 * c.formant) << c.pitch << " " << c.formant;
    }
}

TEST (Psola, OctaveOnASine)
{
    const auto input = signals::sine (220.0, rate, 36000, 0.5f);
    // Pitch and formant together resample the grain: a clean sine an octave up at the input's level.
    const auto both = renderVoice (voice (2.0, 2.0), input);
    EXPECT_NEAR (measure::toneDb (both.left, 440.0, rate, 14400), measure::toneDb (input, 220.0, rate, 14400), 1.0);
    EXPECT_NEAR (measuredPitch (both.left, 14400), 440.0, 2.0);
    // Grains of a pure sine spaced half a period apart cancel.
    const auto pitchOnly = renderVoice (voice (2.0, 1.0), input);
    // 20 dB down is a tenth of the amplitude; the cancellation need not be perfect.
    EXPECT_LT (measure::rmsDb (pitchOnly.left, 14400), measure::rmsDb (input, 14400) - 20.0);
}

TEST (Psola, GainsAndStereoPlacement)
{
    PsolaVoices psola;
    psola.prepare (rate, false);
    // Records count from 0, so voices[0] is voice 1 and voices[2] is voice 3. The one between them
    // stays disabled and must report a level of zero.
    psola.voices[0] = voice (1.0, 1.0, 0.0, 0.5);
    psola.voices[0].leftGain = 1.0;
    psola.voices[0].rightGain = 0.25;
    psola.voices[2] = voice (1.0, 1.0, 0.0, 0.25);
    psola.voices[2].leftGain = 0.0;
    const auto input = signals::sine (220.0, rate, 24000, 0.8f);
    const auto out = render (psola, input);
    // Left: voice 1 at 0.5; right: 0.25 x voice 1 plus voice 3 at 0.25.
    EXPECT_NEAR (measure::peak (out.left, 14400), 0.4f, 1.0e-3f);
    // Both voices share the same ratios and delay, so they are in phase and their peaks add: 0.8
    // times 0.375 is 0.3.
    EXPECT_NEAR (measure::peak (out.right, 14400), 0.8f * (0.125f + 0.25f), 1.0e-3f);
    EXPECT_NEAR (psola.levels[0], 0.4f, 1.0e-3f);
    EXPECT_EQ (psola.levels[1], 0.0f);
    // 0.8 times 0.25 is 0.2, even though this voice is absent from the left channel.
    EXPECT_NEAR (psola.levels[2], 0.2f, 1.0e-3f);
    EXPECT_EQ (psola.levels[3], 0.0f);
}

TEST (Psola, NoVoiceIsSilent)
{
    PsolaVoices psola;
    psola.prepare (rate, false);
    const auto out = render (psola, signals::sine (220.0, rate, 12000, 0.5f));
    EXPECT_EQ (measure::peak (out.left), 0.0f);
    EXPECT_EQ (measure::peak (out.right), 0.0f);
    for (float level : psola.levels)
        EXPECT_EQ (level, 0.0f);
}

TEST (Psola, DisabledVoicePlaysOutItsPlacedGrains)
{
    PsolaVoices psola;
    psola.prepare (rate, false);
    psola.voices[0] = voice (1.0, 1.0);
    render (psola, signals::sine (220.0, rate, 12000, 0.5f));
    // Clearing the flag stops new grains, but those already placed in the accumulator still play.
    // The input keeps sounding, so the silence that follows comes from the flag alone.
    psola.voices[0].enabled = false;
    const auto out = render (psola, signals::sine (220.0, rate, 12000, 0.5f));
    // 256 samples hold more than one period of 220 Hz, about 218 samples, so the tone's peak falls
    // inside the stretch.
    EXPECT_GT (measure::peak (std::vector<float> (out.left.begin(), out.left.begin() + 256)), 0.4f);
    // Once a full accumulator length has gone by, no placed grain can be left, and the rest must
    // be exactly zero.
    EXPECT_EQ (measure::peak (out.left, psola.accumulatorLength()), 0.0f);
}

TEST (Psola, ResetSilencesUntilTheWindowHasPassed)
{
    PsolaVoices psola;
    psola.prepare (rate, false);
    psola.voices[0] = voice (1.5, 1.0);
    const auto input = signals::sine (330.0, rate, 12000, 0.5f);
    // This output is dropped; the run is there to leave grains and a voiced verdict for reset to
    // clear.
    render (psola, input);
    ASSERT_TRUE (psola.tracker().voiced());
    psola.reset();
    EXPECT_FALSE (psola.tracker().voiced());
    EXPECT_EQ (psola.voices[0].pitchRatio, 1.5); // the records stay
    const auto out = render (psola, input);
    // 2400 samples are the full window at 48 kHz. Grains surviving the reset would be heard here.
    EXPECT_EQ (measure::peak (std::vector<float> (out.left.begin(), out.left.begin() + 2400)), 0.0f);
    EXPECT_GT (measure::peak (out.left, 2400), 0.1f);
}

TEST (Psola, ProcessNeitherAllocatesNorLocks)
{
    PsolaVoices psola;
    psola.prepare (44100.0, true);
    // The voices get pitch ratios from 0.5 to 1.7, formant ratios from 0.6 to 1.65 and delays from
    // 0 to 900 samples, so downward, upward and delayed grains all run inside the probe.
    for (int v = 0; v < 4; ++v)
        psola.voices[(size_t) v] = voice (0.5 + 0.4 * v, 0.6 + 0.35 * v, 300.0 * v);
    // The input is built before the probe starts because creating a vector allocates. Its 9600
    // samples run far past the 882-sample window.
    const auto input = sawtooth (180.0, 9600, 0.5f);
    double l = 0.0, r = 0.0;
    // reset is inside the probed block too, so it is held to the same rule as process.
    EXPECT_REALTIME_SAFE ({
        for (float x : input)
            psola.process (x, l, r);
        psola.reset();
    });
}
