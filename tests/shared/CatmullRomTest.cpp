#include "Shared/CatmullRom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using vantor::dsp::catmullRom;
using vantor::dsp::readCatmullRom;

TEST (CatmullRom, PassesThroughTheSamplesAndKeepsStraightLines)
{
    EXPECT_DOUBLE_EQ (catmullRom (3.0, -1.0, 4.0, 9.0, 0.0), -1.0);
    EXPECT_DOUBLE_EQ (catmullRom (3.0, -1.0, 4.0, 9.0, 1.0), 4.0);
    for (double f : { 0.1, 0.25, 0.5, 0.9 })
        EXPECT_NEAR (catmullRom (1.0, 2.0, 3.0, 4.0, f), 2.0 + f, 1.0e-12) << f;
    // A constant stays constant: no ripple from the outer points.
    EXPECT_NEAR (catmullRom (0.7, 0.7, 0.7, 0.7, 0.37), 0.7, 1.0e-12);
}

TEST (CatmullRom, ReadsARingAtFractionalDelaysAcrossItsSeam)
{
    // A 1 kHz sine written into a 64-slot ring; reads at fractional delays land on the sine that many
    // samples back, within the cubic's error at 48 kHz (well below -60 dB), also where the four points
    // straddle the wrap.
    const size_t length = 64;
    const double w = 2.0 * std::numbers::pi * 1000.0 / 48000.0;
    std::vector<float> ring (length);
    for (uint64_t written = 0; written < 200; ++written)
    {
        ring[written % length] = (float) std::sin (w * (double) written);
        if (written < length)
            continue;
        for (double delay : { 2.0, 2.5, 7.25, 30.8, 59.99 })
        {
            const double expected = std::sin (w * ((double) written - delay));
            EXPECT_NEAR (readCatmullRom (ring.data(), length, written, delay), expected, 1.0e-3) << written << " " << delay;
        }
    }
}
