#include "Core/Twinnet/TwinnetEngine.h"

#include "Shared/FastExpLog.h"

#include "Shared/CatmullRom.h"
#include "Shared/DisplayReply.h"
#include "Shared/Rest.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace vantor::doubler
{
namespace
{
using FloatPair = float __attribute__ ((vector_size (8)));
constexpr std::array<uint32_t, Engine::numVoices> driftSeeds { 2654448114u, 1013916587u };
constexpr double driftMs = 6.0;        // largest wander either way, at full depth and amount
constexpr double windowSeconds = 0.04; // the shifter's rotating window
constexpr double ringSeconds = 0.164;  // 60 ms delay + 60 ms timing + the window and the drift
// A 4th-order Butterworth as two sections: their damping k = 1 / Q.
constexpr std::array<double, 2> butterworthDamping { 1.847759, 0.76536685 };

/** The crossfade of one tap at its phase through the window: raised over the first tenth, held to the
    half, lowered over the next tenth, silent after; the two taps half a window apart always sum to 1. */
double tapWindow (double p) noexcept
{
    // A quarter turn per tenth of the window; sin and cos (a quarter turn on) in turns, by the polynomial.
    constexpr double turnsPerTenth = 0.25 / 0.1;
    if (p < 0.1)
    {
        const double s = dsp::sinOfTurns (p * turnsPerTenth);
        return s * s;
    }
    if (p < 0.5)
        return 1.0;
    if (p < 0.6)
    {
        const double c = dsp::sinOfTurns ((p - 0.5) * turnsPerTenth + 0.25);
        return c * c;
    }
    return 0.0;
}

/** dsp::readCatmullRom of both channels at one delay: the position and its neighbours worked out once,
    each channel's cubic in its own lane with dsp::catmullRom's operations. The ring holds the channels
    side by side, so each point is one load of both. */
[[gnu::always_inline]] inline dsp::DoubleLanes readBoth (const float* ring, size_t length, uint64_t writePosition, double delaySamples) noexcept
{
    const double position = (double) writePosition - delaySamples + (double) length;
    // The position is at least 4 here, so truncation is its floor; the delay being 2 .. length - 4, it
    // lies below twice the length, so one subtraction wraps it.
    const auto wholeIndex = (uint64_t) (int64_t) position;
    const double fraction = position - (double) wholeIndex;
    const size_t i = (size_t) (wholeIndex < length ? wholeIndex : wholeIndex - length);
    const size_t before = i == 0 ? length - 1 : i - 1;
    const size_t after = i + 1 < length ? i + 1 : i + 1 - length;
    const size_t afterNext = after + 1 < length ? after + 1 : after + 1 - length;
    auto point = [ring] (size_t slot) {
        FloatPair p;
        std::memcpy (&p, ring + 2 * slot, sizeof p);
        return __builtin_convertvector (p, dsp::DoubleLanes);
    };
    const dsp::DoubleLanes ym1 = point (before), y0 = point (i), y1 = point (after), y2 = point (afterNext);
    const dsp::DoubleLanes c1 = (y1 - ym1) * 0.5;
    const dsp::DoubleLanes c2 = ym1 - 2.5 * y0 + 2.0 * y1 - y2 * 0.5;
    const dsp::DoubleLanes c3 = 1.5 * (y0 - y1) + (y2 - ym1) * 0.5;
    return y0 + fraction * (c1 + fraction * (c2 + fraction * c3));
}

float decibelsToGain (float db) noexcept { return std::exp (0.115129255f * db); }

/** The shifter's position one sample on, wrapped into its window. */
inline double shifted (double position, double slope, double window) noexcept
{
    position += slope;
    // The slope is far below a window, so the position is at most one window out: the floor of its
    // quotient is -1, 0 or 1 by comparison (the library's floor beyond, which never happens).
    const double turns = position / window;
    const double wraps = turns >= 0.0 ? (turns < 1.0 ? 0.0 : (turns < 2.0 ? 1.0 : std::floor (turns)))
                                       : (turns >= -1.0 ? -1.0 : std::floor (turns));
    return position - wraps * window;
}
} // namespace

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;
    ringLength = (size_t) std::ceil (ringSeconds * sampleRate) + 4;
    ring.assign (2 * ringLength, 0.0f);
    window = windowSeconds * sampleRate;

    setFrameRampLengths (0.03);
    const int thirtyMs = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &amountRamp, &widthRamp, &lowCutOn, &highCutOn })
    {
        ramp->setLength (thirtyMs);
        ramp->reset (0.0f);
    }
    for (auto& voice : voices)
    {
        voice.gain.setLength (thirtyMs);
        voice.gain.reset (1.0f);
        voice.pan.setLength (thirtyMs);
        voice.pan.reset (0.0f);
        voice.delay.setLength ((int) roundHalfAway (0.05 * sampleRate));
        voice.delay.reset (0.0f);
    }
    startFromDefaults();
    return true;
}

void Engine::updateCoefficients (const Settings& next)
{
    retargetMix (next.mix);
    amountRamp.retarget (next.amount);
    widthRamp.retarget (next.width);
    retargetBypass (next.bypass);
    lowCutOn.retarget (next.lowCutHz > 20.0f ? 1.0f : 0.0f);
    highCutOn.retarget (next.highCutHz < 20000.0f ? 1.0f : 0.0f);

    const float ms = (float) (0.001 * sampleRate);
    const std::array<float, numVoices> gainsDb { next.voice1GainDb, next.voice2GainDb };
    const std::array<float, numVoices> pans { next.voice1Pan, next.voice2Pan };
    const std::array<float, numVoices> timings { next.voice1TimingMs, next.voice2TimingMs };
    // The global detune pulls the two voices apart: up on the first, down on the second.
    const std::array<double, numVoices> cents { (double) next.voice1DetuneCents + next.detuneCents,
                                                (double) next.voice2DetuneCents - next.detuneCents };
    for (size_t j = 0; j < voices.size(); ++j)
    {
        auto& voice = voices[j];
        voice.gain.retarget (decibelsToGain (gainsDb[j]));
        voice.pan.retarget (pans[j]);
        voice.delay.retarget ((next.delayMs + timings[j]) * ms);
        voice.shifterSlope = 1.0 - std::exp2 (cents[j] / 1200.0);
    }
    driftRate = next.modRateHz;
    driftDepth = next.modDepth;

    for (size_t k = 0; k < 2; ++k)
    {
        lowCuts[k].setCutoff (next.lowCutHz, 1.0 / butterworthDamping[k], sampleRate);
        highCuts[k].setCutoff (next.highCutHz, 1.0 / butterworthDamping[k], sampleRate);
    }
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &amountRamp, &widthRamp, &lowCutOn, &highCutOn })
        ramp->snap();
    for (auto& voice : voices)
    {
        voice.gain.snap();
        voice.pan.snap();
        voice.delay.snap();
    }
}

void Engine::resetState()
{
    std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    silentSamples = 0;
    for (size_t j = 0; j < voices.size(); ++j)
    {
        voices[j].drift.start (driftSeeds[j]);
        voices[j].shifterPosition = 0.25 * window;
        voices[j].levelCandidate = 0.0f;
    }
    for (auto* bank : { &lowCuts, &highCuts })
        for (auto& section : *bank)
            section.reset();
    snapAll();
    inputPeak = outputPeak = 0.0f;
    for (auto& level : displayedLevels)
        level.store (0.0f, std::memory_order_relaxed);
}

[[gnu::always_inline]] inline std::array<float, 2> Engine::takeInput (float* const* channels, int n) noexcept
{
    std::array<float, 2> dry {};
    for (int c = 0; c < numChannels; ++c)
    {
        dry[(size_t) c] = sanitise (channels[c][n]);
        inputPeak = std::max (inputPeak, std::abs (dry[(size_t) c]));
        ring[2 * (size_t) writePosition + (size_t) c] = dry[(size_t) c];
    }
    return dry;
}

[[gnu::always_inline]] inline dsp::DoubleLanes Engine::voiceTaps (Voice& voice, double glide, float a, const BlockConstants& block) noexcept
{
    const double drift = voice.drift.value (glide) * block.driftScale * a;
    const double base = voice.delay.advance() * a + drift;

    voice.shifterPosition = shifted (voice.shifterPosition, voice.shifterSlope, window);
    const double pa = voice.shifterPosition / window;
    double pb = pa + 0.5;
    pb -= (double) (int64_t) pb; // floor, pb being >= 0
    const double wa = tapWindow (pa), wb = tapWindow (pb);
    const double ta = std::clamp (window * pa * a + base, 2.0, block.longest);
    const double tb = std::clamp (window * pb * a + base, 2.0, block.longest);
    // Both channels read at the same delays, one in each lane (a mono input's second lane unused).
    // A tap outside its window is silent for 40 % of the time: its read is skipped.
    const dsp::DoubleLanes none {};
    return (wa != 0.0 ? readBoth (ring.data(), block.length, writePosition, ta) * wa : none)
         + (wb != 0.0 ? readBoth (ring.data(), block.length, writePosition, tb) * wb : none);
}

[[gnu::always_inline]] inline dsp::FloatLanes Engine::cutWet (const std::array<float, 2>& wet, const std::array<float, 2>& energy) noexcept
{
    const float highOn = highCutOn.advance();
    const float lowOn = lowCutOn.advance();
    // Both channels' cuts in one vector, each lane doing one channel's steps.
    dsp::FloatLanes y {};
    for (int c = 0; c < numChannels; ++c)
        y[c] = wet[(size_t) c] / std::sqrt (std::max (1.0f, energy[(size_t) c]));
    const dsp::FloatLanes h = highCuts[1].step (highCuts[0].step (y).low).low;
    y = y + (h - y) * highOn;
    const dsp::FloatLanes l = lowCuts[1].step (lowCuts[0].step (y).high).high;
    y = y + (l - y) * lowOn;
    return y;
}

[[gnu::always_inline]] inline void Engine::writeOutput (float* const* channels, int n, const std::array<float, 2>& dry,
                                                        const dsp::FloatLanes& y, float m, float b)
{
    for (int c = 0; c < numChannels; ++c)
    {
        const float x = dry[(size_t) c];
        float out = x + (y[c] - x) * m;
        if (b > 0.0f)
            out = b >= 1.0f ? x : out + (x - out) * b;
        if (! std::isfinite (out))
        {
            resetState();
            out = 0.0f;
        }
        outputPeak = std::max (outputPeak, std::abs (out));
        channels[c][n] = out;
    }
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;

    inputPeak = outputPeak = 0.0f;
    for (auto& voice : voices)
        voice.levelCandidate = 0.0f;
    const BlockConstants block { numChannels == 2, ringLength, (double) ringLength - 4.0, driftRate / sampleRate,
                                 driftMs * 0.001 * sampleRate * driftDepth };

    for (int n = 0; n < numSamples; ++n)
    {
        const std::array<float, 2> dry = takeInput (channels, n);

        const float m = mixRamp.advance();
        const float a = amountRamp.advance();
        const float w = widthRamp.advance();
        const float b = bypassRamp.advance();

        std::array<float, 2> wet {}, energy {};
        // Both drifts start together and advance by the same step, so one cosine usually serves both.
        double glidePhase = -1.0, glide = 0.0;
        for (auto& voice : voices)
        {
            voice.drift.advance (block.driftStep);
            if (voice.drift.phase != glidePhase)
            {
                glidePhase = voice.drift.phase;
                glide = dsp::RandomDrift::glide (glidePhase);
            }
            const dsp::DoubleLanes v = voiceTaps (voice, glide, a, block);
            const float gain = voice.gain.advance();
            const float q = voice.pan.advance() * w;
            const std::array<float, 2> panGains { block.stereo ? std::min (1.0f, 1.0f - q) : 1.0f, std::min (1.0f, 1.0f + q) };
            for (int c = 0; c < numChannels; ++c)
            {
                const float contribution = (float) v[c] * gain * panGains[(size_t) c];
                wet[(size_t) c] += contribution;
                energy[(size_t) c] += panGains[(size_t) c] * panGains[(size_t) c];
                voice.levelCandidate = std::max (voice.levelCandidate, std::abs (contribution));
            }
        }

        writeOutput (channels, n, dry, cutWet (wet, energy), m, b);
        writePosition = writePosition + 1 < block.length ? writePosition + 1 : 0;
    }

    for (size_t j = 0; j < voices.size(); ++j)
        displayedLevels[j].store (voices[j].levelCandidate, std::memory_order_relaxed);
    // In silence the cut filters' decay is settled to exactly 0, so the engine comes to rest.
    silentSamples = inputPeak == 0.0f ? silentSamples + numSamples : 0;
    if (inputPeak == 0.0f)
        for (auto* bank : { &lowCuts, &highCuts })
            for (auto& section : *bank)
                dsp::settle (section, (float) dsp::restSignalLevel);
    return true;
}

bool Engine::atRest() const noexcept
{
    // The ring holds only silence, the filters are at 0 and nothing glides: silent in, silent out.
    if (silentSamples < (std::int64_t) ringLength)
        return false;
    for (const auto* ramp : { &mixRamp, &bypassRamp, &amountRamp, &widthRamp, &lowCutOn, &highCutOn })
        if (ramp->remaining != 0)
            return false;
    for (const auto& voice : voices)
        if (voice.gain.remaining != 0 || voice.pan.remaining != 0 || voice.delay.remaining != 0)
            return false;
    for (const auto* bank : { &lowCuts, &highCuts })
        for (const auto& section : *bank)
            if (! dsp::atRest (section, numChannels))
                return false;
    return true;
}

void Engine::advanceModulation (int numSamples) noexcept
{
    // What running the silence moves: the drifts, the shifters and the ring's write position, sample by
    // sample as process moves them, so the voices resume exactly where they would have been.
    const double driftStep = driftRate / sampleRate;
    for (int n = 0; n < numSamples; ++n)
        for (auto& voice : voices)
        {
            voice.drift.advance (driftStep);
            voice.shifterPosition = shifted (voice.shifterPosition, voice.shifterSlope, window);
        }
    writePosition = (writePosition + (uint64_t) numSamples) % (uint64_t) ringLength;
    silentSamples += numSamples;
    inputPeak = outputPeak = 0.0f;
    for (auto& level : displayedLevels)
        level.store (0.0f, std::memory_order_relaxed);
}

juce::var Engine::handleRequest (const juce::var& query) const
{
    if (! dsp::isDisplayRequest (query))
        return {};
    juce::Array<juce::var> levels;
    for (const auto& level : displayedLevels)
        levels.add ((double) level.load (std::memory_order_relaxed));
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("levels", levels);
    return juce::var (reply);
}
} // namespace vantor::doubler
