// Each of the four IR paths reaches its own output at its own delay, across the whole length of a long
// IR: the late partitions of the convolution carry the cross paths as exactly as the first taps.
#include "Core/Wraith/WraithEngine.h"

#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::irverb;

namespace
{
constexpr double rate = 48000.0;
constexpr int frames = 120000; // 2.5 s
constexpr int at = 100;        // where the input impulse sits

// LL, LR, RL, RR: one unit impulse each, from the first taps to the far end.
constexpr int pathDelay[4] = { 5, 3000, 50000, 119000 };
} // namespace

TEST (WraithConvolutionPaths, EveryPathReachesItsOutputAtItsDelay)
{
    juce::AudioBuffer<float> ir (4, frames);
    ir.clear();
    for (int path = 0; path < 4; ++path)
        ir.setSample (path, pathDelay[path], 1.0f);

    struct Case
    {
        const char* name;
        float balance; // 0 forward only, 1 rise only
        int inputChannel;
    };
    const Case cases[] = {
        { "forward, left in: LL to the left, LR to the right", 0.0f, 0 },
        { "forward, right in: RL to the left, RR to the right", 0.0f, 1 },
        { "rise, left in: the reversed LL and LR", 1.0f, 0 },
        { "rise, right in: the reversed RL and RR", 1.0f, 1 },
    };
    for (const auto& c : cases)
    {
        Engine engine;
        ASSERT_TRUE (engine.installImpulse (ir, rate, "PATHS", "00").wasOk());
        TransformSettings t;
        t.riseSeconds = 0.0; // the rise as long as the IR
        ASSERT_TRUE (engine.setTransform (t).wasOk());
        RuntimeParameters p;
        p.mix = 1.0f;
        p.reverseBalance = c.balance;
        p.toneHz = 0.0f;
        engine.setRuntime (p);
        ASSERT_TRUE (engine.prepare (rate, 512, 2).wasOk());

        std::vector<float> channels[2] = { std::vector<float> ((size_t) frames + 1000, 0.0f), std::vector<float> ((size_t) frames + 1000, 0.0f) };
        channels[c.inputChannel][(size_t) at] = 1.0f;
        for (size_t start = 0; start < channels[0].size(); start += 100)
        {
            const int n = (int) std::min<size_t> (100, channels[0].size() - start);
            float* pointers[] = { channels[0].data() + start, channels[1].data() + start };
            ASSERT_TRUE (engine.process (pointers, 2, n));
        }

        for (int output = 0; output < 2; ++output)
        {
            const int delay = pathDelay[2 * c.inputChannel + output];
            const int expectedAt = at + (c.balance == 0.0f ? delay : frames - 1 - delay);
            float worst = 0.0f;
            int worstAt = -1;
            for (size_t i = 0; i < channels[output].size(); ++i)
            {
                const float expected = (int) i == expectedAt ? 1.0f : 0.0f;
                if (std::abs (channels[output][i] - expected) > worst)
                {
                    worst = std::abs (channels[output][i] - expected);
                    worstAt = (int) i;
                }
            }
            EXPECT_LT (worst, 1.0e-5f) << c.name << ", output " << output << ", worst at " << worstAt << ", expected the impulse at "
                                       << expectedAt;
        }
    }
}
