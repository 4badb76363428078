#include "Core/Throngel/ThrongelEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int window = 2400;

std::vector<float> sawtooth (double frequencyHz, int numSamples, float amplitude = 0.3f)
{
    return signals::sawtooth (frequencyHz, rate, numSamples, amplitude);
}

double cents (double f, double reference) { return 1200.0 * std::log2 (f / reference); }

/** No humanisation, ensemble at full amount. */
EngineRunner ensemble (ParameterSettings settings, int channels = 2)
{
    EngineRunner runner ("throngel");
    runner.set ("humanization", 0.0).set ("mix", 100.0).set (settings);
    EXPECT_TRUE (runner.prepare (rate, channels).wasOk());
    return runner;
}
} // namespace

TEST (Throngel, OneVoiceSitsAtItsOwnSettings)
{
    // One voice: no spread, detune or global timing, and no 1 / sqrt(n): its own pitch, level and pan.
    auto runner = ensemble ({ { "voice-count", 0 }, { "detune", 50.0 }, { "spread", 100.0 }, { "voice.1.pitch", 7.0 },
                              { "voice.1.level", -6.0 }, { "voice.1.pan", 50.0 } });
    const auto input = sawtooth (196.0, 48000);
    const auto out = runner.run (signals::onChannels (input, 2));
    const auto left = measure::withoutDelayedDry (out[0], input, window), right = measure::withoutDelayedDry (out[1], input, window);
    EXPECT_NEAR (cents (measure::median (measure::voicedPitches (right, rate, 9600)), 196.0), 700.0, 5.0);
    // Pan +50 %: right at the voice's level, left at half of it. A fifth up on a sawtooth keeps its level
    // within a few dB (some harmonics cancel between the overlapping grains).
    EXPECT_NEAR (measure::rmsDb (left, 9600) - measure::rmsDb (right, 9600), -6.02, 0.05);
    const double level = measure::rmsDb (right, 9600) - measure::rmsDb (input, 9600);
    EXPECT_LT (level, -6.0 + 0.5);
    EXPECT_GT (level, -6.0 - 5.0);
}

TEST (Throngel, DetuneSpreadsThePitchesSymmetrically)
{
    // Two voices, 50 cents detune: -50 and +50 cents. Each is heard alone by disabling the other, which
    // keeps both positions in the ensemble.
    for (int alone : { 1, 2 })
    {
        auto runner = ensemble ({ { "voice-count", 1 }, { "detune", 50.0 }, { "spread", 0.0 }, { "timing", 0.0 },
                                  { alone == 1 ? "voice.2.enable" : "voice.1.enable", 0 } });
        const auto input = sawtooth (220.0, 48000);
        const auto out = runner.run (signals::onChannels (input, 2));
        const auto wet = measure::withoutDelayedDry (out[0], input, window);
        EXPECT_NEAR (cents (measure::median (measure::voicedPitches (wet, rate, 9600)), 220.0), alone == 1 ? -50.0 : 50.0, 4.0) << alone;
        // 1 / sqrt(2) for two voices.
        EXPECT_NEAR (measure::rmsDb (wet, 9600) - measure::rmsDb (input, 9600), -3.01, 0.5) << alone;
    }
}

TEST (Throngel, FourVoicesLayerAcrossTheStereoField)
{
    // Spread 100 %: pans -1, -1/3, +1/3, +1. Pitches -5, 0, +3 and +6 semitones mark the voices: the far
    // left voice is absent on the right and the far right one on the left.
    auto runner = ensemble ({ { "spread", 100.0 }, { "detune", 0.0 }, { "timing", 0.0 }, { "voice.1.pitch", -5.0 },
                              { "voice.3.pitch", 3.0 }, { "voice.4.pitch", 6.0 } });
    const double f0 = 200.0;
    const auto input = sawtooth (f0, 48000);
    const auto out = runner.run (signals::onChannels (input, 2));
    const auto left = measure::withoutDelayedDry (out[0], input, window), right = measure::withoutDelayedDry (out[1], input, window);
    const double farLeft = f0 * std::pow (2.0, -5.0 / 12.0), farRight = f0 * std::pow (2.0, 6.0 / 12.0);
    const size_t from = 16384;
    EXPECT_GT (measure::toneDb (left, farLeft, rate, from), measure::toneDb (right, farLeft, rate, from) + 30.0);
    EXPECT_GT (measure::toneDb (right, farRight, rate, from), measure::toneDb (left, farRight, rate, from) + 30.0);
    EXPECT_NEAR (measure::toneDb (left, f0, rate, from), measure::toneDb (right, f0, rate, from) + measure::toDb (1.0 / (2.0 / 3.0)), 1.0);

    // Each voice at 1 / sqrt(4): all four peaks in the reply alike, half of what one voice alone gives.
    const auto tone = signals::sine (1000.0, rate, 24000, 0.5f);
    auto unison = ensemble ({ { "detune", 0.0 }, { "timing", 0.0 } });
    unison.run (signals::onChannels (tone, 2));
    const auto reply = unison.request ("display");
    auto* object = reply.getDynamicObject();
    ASSERT_NE (object, nullptr);
    EXPECT_EQ (object->getProperties().size(), 1);
    const auto* levels = reply["levels"].getArray();
    ASSERT_NE (levels, nullptr);
    ASSERT_EQ (levels->size(), 4);
    for (int v = 0; v < 4; ++v)
        EXPECT_NEAR ((double) (*levels)[v], 0.25, 0.005) << v;

    auto single = ensemble ({ { "voice-count", 0 } });
    single.run (signals::onChannels (tone, 2));
    EXPECT_NEAR ((double) single.request ("display")["levels"][0], 0.5, 0.01);
    for (int v = 1; v < 4; ++v)
        EXPECT_EQ ((double) single.request ("display")["levels"][v], 0.0) << v;
}

TEST (Throngel, TimingDelaysTheVoices)
{
    // Unvoiced noise is copied grain for grain, 5 ms apart: delays in whole 5 ms steps come out exactly.
    // Global timing 60 ms puts the second of two voices 60 ms late, plus its own 10 ms.
    const auto input = signals::noise (24000, 0.3f, 5);
    auto runner = ensemble ({ { "voice-count", 1 }, { "timing", 60.0 }, { "detune", 0.0 }, { "spread", 0.0 },
                              { "voice.1.enable", 0 }, { "voice.2.timing", 10.0 } });
    const auto out = runner.run (signals::onChannels (input, 2));
    const int lag = window + (int) (0.070 * rate);
    const float gain = 1.0f / std::sqrt (2.0f);
    float worst = 0.0f;
    for (size_t n = 12000; n < out[0].size(); ++n)
        worst = std::max (worst, std::abs (out[0][n] - input[n - window] - gain * input[n - (size_t) lag]));
    EXPECT_LT (worst, 1.0e-5f);
}

TEST (Throngel, HumanisationDriftsWithinItsBoundsAndRepeats)
{
    // Full humanisation wanders a single voice's pitch by up to 12 cents along slow glides that start at
    // 0; the fixed seeds make every preparation wander the same way. Medians over about 0.2 s of verdicts
    // take out the tracker's own jitter.
    auto smoothedCents = [] (const std::vector<double>& track) {
        std::vector<double> chunks;
        for (size_t i = 0; i + 40 <= track.size(); i += 40)
            chunks.push_back (cents (measure::median (std::vector<double> (track.begin() + (long) i, track.begin() + (long) i + 40)), 220.0));
        return chunks;
    };
    auto runner = ensemble ({ { "voice-count", 0 }, { "humanization", 100.0 } });
    const auto input = sawtooth (220.0, (int) rate * 4);
    const auto first = runner.run (signals::onChannels (input, 2));
    const auto wandering = smoothedCents (measure::voicedPitches (measure::withoutDelayedDry (first[0], input, window), rate, 9600));
    ASSERT_GT (wandering.size(), 12u);
    EXPECT_NEAR (wandering.front(), 0.0, 1.0);
    const auto [lowest, highest] = std::minmax_element (wandering.begin(), wandering.end());
    EXPECT_GT (*highest - *lowest, 5.0);
    EXPECT_GT (*lowest, -13.0);
    EXPECT_LT (*highest, 13.0);

    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    EXPECT_EQ (runner.run (signals::onChannels (input, 2)), first);

    // No humanisation: the pitch holds still.
    auto still = ensemble ({ { "voice-count", 0 } });
    const auto steady = smoothedCents (measure::voicedPitches (measure::withoutDelayedDry (still.run (signals::onChannels (input, 2))[0], input, window), rate, 9600));
    const auto [low, high] = std::minmax_element (steady.begin(), steady.end());
    EXPECT_LT (*high - *low, 0.1);
}

TEST (Throngel, MixZeroIsTheDelayedDry)
{
    EngineRunner runner ("throngel");
    runner.set ("mix", 0.0);
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    const auto input = sawtooth (250.0, 12000, 0.6f);
    const auto out = runner.run (signals::onChannels (input, 2));
    for (size_t n = 0; n < out[0].size(); ++n)
    {
        const float expected = n >= (size_t) window ? input[n - (size_t) window] : 0.0f;
        ASSERT_EQ (out[0][n], expected) << n;
        ASSERT_EQ (out[1][n], expected) << n;
    }
}

TEST (Throngel, LatencyAndLowLatencyMode)
{
    for (double sampleRate : { 44100.0, 48000.0, 192000.0 })
    {
        EngineRunner runner ("throngel");
        ASSERT_TRUE (runner.prepare (sampleRate, 2).wasOk());
        const int expected = (int) std::lround (0.05 * sampleRate);
        EXPECT_EQ (runner.get().latencySamples(), expected);
        EXPECT_EQ (runner.measureLatency (16384), expected) << sampleRate;
        EXPECT_DOUBLE_EQ (runner.get().tailSeconds(), 0.25);
    }

    // Low latency: dry undelayed, the ensemble 20 ms behind it.
    auto runner = ensemble ({ { "voice-count", 0 } });
    runner.get().setLowLatency (true);
    ASSERT_TRUE (runner.get().prepare (rate, 64, 2, runner.parameters(), false).wasOk());
    EXPECT_EQ (runner.get().latencySamples(), 0);
    const auto input = signals::impulse (4096, 100, 0.5f);
    const auto out = runner.run (signals::onChannels (input, 2));
    EXPECT_EQ (out[0][100], 0.5f);
    const auto wet = measure::withoutDelayedDry (out[0], input, 0);
    EXPECT_EQ (measure::peakIndex (wet), 100 + 960);
    EXPECT_NEAR (measure::peak (wet), 0.5f, 0.01f);
}

TEST (Throngel, DisabledVoiceFallsSilentAfterItsGrains)
{
    auto runner = ensemble ({});
    const auto tone = sawtooth (300.0, 24000);
    runner.run (signals::onChannels (tone, 2));
    EXPECT_GT ((double) runner.request ("display")["levels"][2], 0.05);
    runner.set ("voice.3.enable", 0);
    runner.run (signals::onChannels (std::vector<float> (tone.begin(), tone.begin() + 64), 2));
    EXPECT_GT ((double) runner.request ("display")["levels"][2], 0.05); // grains already placed still play
    runner.run (signals::onChannels (tone, 2));
    EXPECT_EQ ((double) runner.request ("display")["levels"][2], 0.0);
    EXPECT_GT ((double) runner.request ("display")["levels"][3], 0.05);
}

