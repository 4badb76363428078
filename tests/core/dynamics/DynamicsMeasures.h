#pragma once

// Measurements shared by the compressor and leveller tests: the gain a steady tone sees once the
// detector has settled, and attack and release read off the metered reduction around a loud burst.

#include "kit/EngineTestKit.h"

#include <vector>

namespace vantor::test::dynamics
{
/** Output level of a steady tone relative to its input, in dB, over the last of `seconds` seconds (the
    earlier ones let the detector settle). Runs the tone through the runner, so its meters are the tone's. */
inline double toneGainDb (EngineRunner& runner, float amplitude, double frequencyHz = 1000.0, double sampleRate = 48000.0,
                          int seconds = 2)
{
    const auto input = signals::sine (frequencyHz, sampleRate, (int) sampleRate * seconds, amplitude);
    const auto out = runner.run (signals::onChannels (input, 2));
    const auto from = (size_t) sampleRate * (size_t) (seconds - 1);
    return measure::toneDb (out[0], frequencyHz, sampleRate, from) - measure::toneDb (input, frequencyHz, sampleRate, from);
}

/** A 1 kHz tone at 0.01 with a burst at 0.5: leadSamples quiet, loudSamples loud, tailSamples quiet, at 48 kHz
    on two channels. */
inline Channels loudBurst (int loudSamples, int tailSamples, int leadSamples = 4800)
{
    constexpr double rate = 48000.0;
    return signals::onChannels (signals::concat ({ signals::sine (1000.0, rate, leadSamples, 0.01f), signals::sine (1000.0, rate, loudSamples, 0.5f),
                                                   signals::sine (1000.0, rate, tailSamples, 0.01f) }),
                                2);
}

struct BurstTiming
{
    double attack90Ms;
    double release10Ms;
};

/** Attack (to 90 %) and release (to 10 %) of the reduction the burst settled on, from the per-chunk meter
    of a loudBurst run at 48 kHz, in whole chunks. */
inline BurstTiming burstTiming (const std::vector<float>& perChunk, int leadSamples, int loudSamples)
{
    const size_t start = (size_t) leadSamples / EngineRunner::chunkSize;
    const size_t end = start + (size_t) loudSamples / EngineRunner::chunkSize;
    const float settled = perChunk[end - 1];
    size_t a = start, b = end;
    while (a < end && perChunk[a] < 0.9f * settled)
        ++a;
    while (b < perChunk.size() && perChunk[b] > 0.1f * settled)
        ++b;
    return { (double) (a - start) * EngineRunner::chunkSize / 48.0, (double) (b - end) * EngineRunner::chunkSize / 48.0 };
}
} // namespace vantor::test::dynamics
