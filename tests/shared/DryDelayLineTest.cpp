/*
 * Feeds known sequences through the dry delay line one sample at a time and checks that each
 * output equals the input a set number of samples earlier, with zeros until then. The helpers
 * build a rising ramp and collect the outputs. The line keeps its history between run calls, so
 * the reset test gets silence only because reset or setDelay comes between two runs.
 */
#include "Shared/DryDelayLine.h"

#include <gtest/gtest.h>

#include <vector>

using vantor::dsp::DryDelay;
using vantor::dsp::DryDelayLine;

namespace
{
std::vector<float> run (DryDelayLine& line, const std::vector<float>& x)
{
    std::vector<float> y;
    for (float v : x)
        y.push_back (line.process (v));
    return y;
}

// Counts from 1, so a real sample can't be mistaken for the zeros of an empty line.
std::vector<float> ramp (int length)
{
    std::vector<float> x;
    for (int n = 0; n < length; ++n)
        x.push_back ((float) (n + 1));
    return x;
}
} // namespace

TEST (DryDelayLine, DelaysByExactlyTheSetDelay)
{
    for (int delay : { 0, 1, 20, 47, 57 })
    {
        DryDelayLine line;
        line.setDelay (delay);
        const auto x = ramp (200);
        const auto y = run (line, x);
        for (int n = 0; n < 200; ++n)
            EXPECT_EQ (y[(size_t) n], n >= delay ? x[(size_t) (n - delay)] : 0.0f) << delay << " " << n;
    }
}

TEST (DryDelayLine, ImpulseComesOutAfter47Samples)
{
    DryDelay line; // the name engines use
    line.setDelay (47);
    std::vector<float> impulse (100, 0.0f);
    impulse[3] = 1.0f;
    const auto y = run (line, impulse);
    // Written at sample 3, the impulse leaves at 3 + 47 = 50.
    for (int n = 0; n < 100; ++n)
        EXPECT_EQ (y[(size_t) n], n == 50 ? 1.0f : 0.0f) << n;
}

TEST (DryDelayLine, ResetAndResizeStartFromSilence)
{
    DryDelayLine line;
    line.setDelay (5);
    // Leaves 8 to 12 in the line; without the reset the next run would begin with 8 instead of 0.
    run (line, ramp (12));
    line.reset();
    auto y = run (line, ramp (6));
    EXPECT_EQ (y, (std::vector<float> { 0, 0, 0, 0, 0, 1 }));

    line.setDelay (2);
    EXPECT_EQ (line.getDelay(), 2);
    y = run (line, ramp (4));
    EXPECT_EQ (y, (std::vector<float> { 0, 0, 1, 2 }));
}

TEST (DryDelayLine, UnsizedLinePassesThrough)
{
    DryDelayLine line;
    EXPECT_EQ (line.process (0.25f), 0.25f);
    line.setDelay (-3);
    EXPECT_EQ (line.getDelay(), 0);
    EXPECT_EQ (line.process (0.5f), 0.5f);
}
