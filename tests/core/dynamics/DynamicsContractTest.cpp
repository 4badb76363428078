// What every compressor and leveller of this family owes the rack, checked on each type through the
// factory: latency by impulse, mix and bypass against the delayed dry, the key steering the reduction,
// mono, and finite output after a burst of NaN and Inf. Their refusals are checked with every other
// engine's (kit/EngineContractsTest.cpp).
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;

struct DynamicsType
{
    const char* type;
    const char* mixId;
    // Settings for the impulse without oversampling, where a type's own filters near the host Nyquist
    // would move the impulse's largest sample by their group delay.
    std::vector<std::pair<const char*, double>> unoversampledImpulse = {};
};

const std::vector<DynamicsType>& dynamicsTypes()
{
    static const std::vector<DynamicsType> types {
        { "snapcomp", "mix" },
        { "glowlev", "mix" },
        { "steadylev", "mix" },
        { "azurelev", "parallel",
          { { "voicing", 1 } } }, // "Modern": the 25 kHz low-pass of "Hardware" is blended out
        { "clawcomp", "mix" },
    };
    return types;
}

class DynamicsContract : public testing::TestWithParam<DynamicsType>
{
protected:
    EngineRunner prepared (double sampleRate = rate, int channels = 2)
    {
        EngineRunner runner (GetParam().type);
        EXPECT_TRUE (runner.exists());
        EXPECT_TRUE (runner.prepare (sampleRate, channels).wasOk());
        return runner;
    }
};

std::string typeName (const testing::TestParamInfo<DynamicsType>& info) { return info.param.type; }

void PrintTo (const DynamicsType& type, std::ostream* os) { *os << type.type; }
} // namespace

TEST_P (DynamicsContract, LatencyByImpulseEqualsTheReportedLatency)
{
    for (auto [sampleRate, expected] : { std::pair { 44100.0, 47 }, { 48000.0, 47 }, { 88200.0, 0 }, { 96000.0, 0 } })
    {
        EngineRunner runner (GetParam().type);
        if (expected == 0)
            for (const auto& [id, value] : GetParam().unoversampledImpulse)
                runner.set (id, value);
        ASSERT_TRUE (runner.prepare (sampleRate, 2).wasOk());
        EXPECT_EQ (runner.get().latencySamples(), expected) << sampleRate;
        EXPECT_EQ (runner.measureLatency(), expected) << sampleRate;
    }
}

TEST_P (DynamicsContract, MixZeroIsExactlyTheDelayedDry)
{
    EngineRunner runner (GetParam().type);
    runner.set (GetParam().mixId, 0.0);
    ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
    const auto input = signals::noise (4096, 0.7f, 11);
    const auto out = runner.run (signals::onChannels (input, 2));
    for (size_t n = 47; n < input.size(); ++n)
        ASSERT_EQ (out[1][n], input[n - 47]) << n;
}

TEST_P (DynamicsContract, BypassReachesTheDelayedDryInTenMilliseconds)
{
    auto runner = prepared();
    const auto warmUp = signals::onChannels (signals::sine (300.0, rate, 9600, 0.8f), 2);
    runner.run (warmUp);
    runner.bypassed = true;
    const auto input = signals::sine (300.0, rate, 4096, 0.8f, 0.3);
    auto out = runner.run (signals::onChannels (input, 2));
    const int fade = (int) std::lround (0.01 * rate);
    for (int n = fade - 1; n < 4096; ++n)
        ASSERT_EQ (out[0][(size_t) n], input[(size_t) (n - 47)]) << n;
    EXPECT_NE (out[0][(size_t) (fade / 4)], input[(size_t) (fade / 4 - 47)]);
}

TEST_P (DynamicsContract, TheKeyAloneSteersTheReduction)
{
    const auto loud = signals::onChannels (signals::sine (1000.0, rate, (int) rate, 1.0f), 2);
    const auto quiet = signals::onChannels (signals::sine (1000.0, rate, (int) rate, 0.001f), 2);
    const auto silent = signals::onChannels (signals::silence ((int) rate), 2);

    auto silentKey = prepared();
    EXPECT_TRUE (silentKey.get().acceptsSidechain());
    silentKey.runWithKey (loud, silent);
    EXPECT_LT (silentKey.maxGainReductionDb, 0.01f);

    auto loudKey = prepared();
    loudKey.runWithKey (quiet, loud);
    EXPECT_GT (loudKey.lastMeters.gainReductionDb, 3.0f);

    // A mono engine with a stereo key listens to the louder key channel.
    auto mono = prepared (rate, 1);
    const Channels oneSided { signals::silence ((int) rate), loud[0] };
    mono.runWithKey ({ quiet[0] }, oneSided);
    EXPECT_GT (mono.lastMeters.gainReductionDb, 3.0f);
}

TEST_P (DynamicsContract, MonoNeverTouchesTheRightChannel)
{
    auto runner = prepared (rate, 1);
    std::vector<float> left = signals::sine (1000.0, rate, 64, 1.0f), right (64, 0.3f);
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (runner.get().process (pointers, 1, 64, runner.parameters(), false));
    for (float v : right)
        ASSERT_EQ (v, 0.3f);
}

TEST_P (DynamicsContract, OutputStaysFiniteAfterANanAndInfBurst)
{
    auto clean = prepared();
    auto burst = prepared();
    auto input = signals::sine (440.0, rate, (int) rate, 0.5f);
    const auto reference = clean.run (signals::onChannels (input, 2));
    for (size_t n = 4800; n < 4800 + 64; ++n)
        input[n] = (n % 3 == 0) ? std::numeric_limits<float>::quiet_NaN()
                                : (n % 3 == 1 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    const auto out = burst.run (signals::onChannels (input, 2));
    for (const auto& channel : out)
        for (float v : channel)
            ASSERT_TRUE (std::isfinite (v));
    // Half a second later the burst has left no trace in the level.
    EXPECT_NEAR (measure::rmsDb (out[0], 36000), measure::rmsDb (reference[0], 36000), 0.5);
}

INSTANTIATE_TEST_SUITE_P (Dynamics, DynamicsContract, testing::ValuesIn (dynamicsTypes()), typeName);
