#include "Core/Twinnet/TwinnetEngine.h"

#include "Shared/FastExpLog.h"

#include "Shared/CatmullRom.h"
#include "Shared/DisplayReply.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::doubler
{
namespace
{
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

float decibelsToGain (float db) noexcept { return std::exp (0.115129255f * db); }
} // namespace

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;
    for (auto& ring : rings)
        ring.assign ((size_t) std::ceil (ringSeconds * sampleRate) + 4, 0.0f);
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

    for (auto& channel : lowCuts)
        for (size_t k = 0; k < 2; ++k)
            channel[k].setCutoff (next.lowCutHz, 1.0 / butterworthDamping[k], sampleRate);
    for (auto& channel : highCuts)
        for (size_t k = 0; k < 2; ++k)
            channel[k].setCutoff (next.highCutHz, 1.0 / butterworthDamping[k], sampleRate);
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
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    writePosition = 0;
    for (size_t j = 0; j < voices.size(); ++j)
    {
        voices[j].drift.start (driftSeeds[j]);
        voices[j].shifterPosition = 0.25 * window;
        voices[j].levelCandidate = 0.0f;
    }
    for (auto* bank : { &lowCuts, &highCuts })
        for (auto& channel : *bank)
            for (auto& section : channel)
                section.reset();
    snapAll();
    inputPeak = outputPeak = 0.0f;
    for (auto& level : displayedLevels)
        level.store (0.0f, std::memory_order_relaxed);
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;

    inputPeak = outputPeak = 0.0f;
    for (auto& voice : voices)
        voice.levelCandidate = 0.0f;
    const bool stereo = numChannels == 2;
    const size_t length = rings[0].size();
    const double longest = (double) length - 4.0;
    const double driftStep = driftRate / sampleRate;
    const double driftScale = driftMs * 0.001 * sampleRate * driftDepth;

    for (int n = 0; n < numSamples; ++n)
    {
        std::array<float, 2> dry {};
        for (int c = 0; c < numChannels; ++c)
        {
            dry[(size_t) c] = sanitise (channels[c][n]);
            inputPeak = std::max (inputPeak, std::abs (dry[(size_t) c]));
            rings[(size_t) c][(size_t) writePosition] = dry[(size_t) c];
        }

        const float m = mixRamp.advance();
        const float a = amountRamp.advance();
        const float w = widthRamp.advance();
        const float b = bypassRamp.advance();

        std::array<float, 2> wet {}, energy {};
        // Both drifts start together and advance by the same step, so one cosine usually serves both.
        double glidePhase = -1.0, glide = 0.0;
        for (auto& voice : voices)
        {
            voice.drift.advance (driftStep);
            if (voice.drift.phase != glidePhase)
            {
                glidePhase = voice.drift.phase;
                glide = dsp::RandomDrift::glide (glidePhase);
            }
            const double drift = voice.drift.value (glide) * driftScale * a;
            const double base = voice.delay.advance() * a + drift;

            voice.shifterPosition += voice.shifterSlope;
            // The slope is far below a window, so the position is at most one window out: the floor of its
            // quotient is -1, 0 or 1 by comparison (the library's floor beyond, which never happens).
            const double turns = voice.shifterPosition / window;
            const double wraps = turns >= 0.0 ? (turns < 1.0 ? 0.0 : (turns < 2.0 ? 1.0 : std::floor (turns)))
                                               : (turns >= -1.0 ? -1.0 : std::floor (turns));
            voice.shifterPosition -= wraps * window;
            const double pa = voice.shifterPosition / window;
            double pb = pa + 0.5;
            pb -= (double) (int64_t) pb; // floor, pb being >= 0
            const double wa = tapWindow (pa), wb = tapWindow (pb);
            const double ta = std::clamp (window * pa * a + base, 2.0, longest);
            const double tb = std::clamp (window * pb * a + base, 2.0, longest);

            const float gain = voice.gain.advance();
            const float q = voice.pan.advance() * w;
            const std::array<float, 2> panGains { stereo ? std::min (1.0f, 1.0f - q) : 1.0f, std::min (1.0f, 1.0f + q) };
            for (int c = 0; c < numChannels; ++c)
            {
                const float* ring = rings[(size_t) c].data();
                // A tap outside its window is silent for 40 % of the time: its read is skipped.
                const double v = (wa != 0.0 ? dsp::readCatmullRom (ring, length, writePosition, ta) * wa : 0.0)
                               + (wb != 0.0 ? dsp::readCatmullRom (ring, length, writePosition, tb) * wb : 0.0);
                const float contribution = (float) v * gain * panGains[(size_t) c];
                wet[(size_t) c] += contribution;
                energy[(size_t) c] += panGains[(size_t) c] * panGains[(size_t) c];
                voice.levelCandidate = std::max (voice.levelCandidate, std::abs (contribution));
            }
        }

        const float highOn = highCutOn.advance();
        const float lowOn = lowCutOn.advance();
        for (int c = 0; c < numChannels; ++c)
        {
            float y = wet[(size_t) c] / std::sqrt (std::max (1.0f, energy[(size_t) c]));
            auto& high = highCuts[(size_t) c];
            const float h = high[1].step (high[0].step (y).low).low;
            y = y + (h - y) * highOn;
            auto& low = lowCuts[(size_t) c];
            const float l = low[1].step (low[0].step (y).high).high;
            y = y + (l - y) * lowOn;

            const float x = dry[(size_t) c];
            float out = x + (y - x) * m;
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
        writePosition = writePosition + 1 < length ? writePosition + 1 : 0;
    }

    for (size_t j = 0; j < voices.size(); ++j)
        displayedLevels[j].store (voices[j].levelCandidate, std::memory_order_relaxed);
    return true;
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
