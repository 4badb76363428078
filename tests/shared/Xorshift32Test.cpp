/*
 * Checks a 32-bit generator, its mapping onto 0 to 1, and a drift that glides between random
 * points. The generator advances the caller's state in place and returns the new value, which
 * unitFraction scales. A drift is seeded by start, moved by advance and read by value.
 */
#include "Shared/Xorshift32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

using vantor::dsp::RandomDrift;
using vantor::dsp::unitFraction;
using vantor::dsp::xorshift32;

TEST (Xorshift32, IsTheThirteenSeventeenFiveGenerator)
{
    // The published sequence from state 1.
    uint32_t state = 1;
    EXPECT_EQ (xorshift32 (state), 270369u);
    EXPECT_EQ (state, 270369u);
    EXPECT_EQ (xorshift32 (state), 67634689u);
    EXPECT_EQ (xorshift32 (state), 2647435461u);

    // Shifts and XORs of zero stay zero, so a zero state never leaves it.
    uint32_t zero = 0;
    EXPECT_EQ (xorshift32 (zero), 0u);
}

TEST (Xorshift32, SpreadsEvenlyOverTheUnitInterval)
{
    uint32_t state = 12345;
    std::array<int, 16> bins {};
    const int draws = 160000;
    double sum = 0.0;
    for (int i = 0; i < draws; ++i)
    {
        const double u = unitFraction (xorshift32 (state));
        ASSERT_GE (u, 0.0);
        ASSERT_LE (u, 1.0);
        sum += u;
        // u may be exactly 1.0, which would give bin 16; min puts it in the last one.
        ++bins[(size_t) std::min (15, (int) (u * 16.0))];
    }
    EXPECT_NEAR (sum / draws, 0.5, 0.005);
    // 10000 draws are expected per bin with a standard deviation near 97, so 400 allows about
    // four.
    for (int count : bins)
        EXPECT_NEAR (count, draws / 16, 400);
}

TEST (RandomDrift, GlidesSmoothlyInsideItsBoundsAndRepeatsFromItsSeed)
{
    RandomDrift drift, again;
    drift.start (2654448114u);
    again.start (2654448114u);
    const double step = 0.001; // a segment every 1000 samples
    double last = 0.0, largest = 0.0, biggestJump = 0.0;
    for (int n = 0; n < 50000; ++n)
    {
        drift.advance (step);
        again.advance (step);
        const double v = drift.value();
        ASSERT_EQ (v, again.value()) << n;
        largest = std::max (largest, std::abs (v));
        biggestJump = std::max (biggestJump, std::abs (v - last));
        last = v;
    }
    EXPECT_LE (largest, 1.0);
    EXPECT_GT (largest, 0.5) << "fifty segments wander well away from 0";
    // A raised cosine between points at most 2 apart moves at most pi / 2 x 2 x step per sample.
    EXPECT_LT (biggestJump, std::numbers::pi * step * 1.01);
}
