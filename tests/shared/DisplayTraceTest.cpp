#include "Shared/DisplayTrace.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

using vantor::dsp::DisplayTrace;

namespace
{
/** Stores one point holding value: samplesPerPoint writes, the last one carrying it. */
void storePoint (DisplayTrace& trace, float value)
{
    for (int s = 1; s < trace.getSamplesPerPoint(); ++s)
        trace.write (0.0f);
    trace.write (value);
}
} // namespace

TEST (DisplayTrace, WindowSetsPagesAndPointRate)
{
    struct Case
    {
        double rate, window;
        int pages, samplesPerPoint;
    };
    const Case cases[] = {
        { 48000.0, 2.0, 2, 375 },     // the chorus window
        { 48000.0, 10.0, 10, 375 },   // the reverbs' window
        { 44100.0, 10.0, 10, 345 },   // 344.53 rounds up
        { 48000.0, 100.0, 16, 2344 }, // pages clamp to 16; 2343.75 rounds up
        { 48000.0, 0.0, 1, 1 },       // at least one page and one sample per point
        { 48000.0, -1.0, 1, 1 },
        { 48000.0, std::numeric_limits<double>::quiet_NaN(), 1, 1 },
        { 48000.0, std::numeric_limits<double>::infinity(), 16, 1 }, // not finite counts as 0
        { 1.0e300, 1.0, 1, 1 },                                      // not an int counts as 0
        { 128.0, 1.0, 1, 1 },
        { 192.0, 1.0, 1, 2 }, // 1.5 rounds away from zero
    };
    for (const auto& c : cases)
    {
        DisplayTrace trace;
        trace.reset (c.rate, c.window, true);
        EXPECT_EQ (trace.getPages(), c.pages) << c.rate << " " << c.window;
        EXPECT_EQ (trace.getSamplesPerPoint(), c.samplesPerPoint) << c.rate << " " << c.window;
        EXPECT_TRUE (trace.isPeakMode());
    }
}

TEST (DisplayTrace, StoresOnePointPerSamplesPerPoint)
{
    DisplayTrace trace;
    trace.reset (48000.0, 2.0, false);
    for (int n = 0; n < 374; ++n)
        trace.write (1.0f);
    EXPECT_EQ (trace.getWriteIndex(), 0);
    trace.write (1.0f);
    EXPECT_EQ (trace.getWriteIndex(), 1);
    for (int n = 0; n < 375 * 3; ++n)
        trace.write (1.0f);
    EXPECT_EQ (trace.getWriteIndex(), 4);
}

TEST (DisplayTrace, ReadShowsTheNewestPointsOldestFirst)
{
    DisplayTrace trace;
    trace.reset (48000.0, 2.0, false);
    for (int p = 0; p < 128; ++p)
        storePoint (trace, (float) (p + 1));

    // Two slots per displayed point over the 256 newest: half the window is still empty.
    const auto points = trace.read();
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ (points[(size_t) i], 0.0f) << i;
    for (int i = 64; i < 128; ++i)
        EXPECT_EQ (points[(size_t) i], (float) (2 * (i - 64) + 2)) << i; // the later slot of each pair
}

TEST (DisplayTrace, PeakModeKeepsMagnitudesLastValueModeKeepsTheLastSample)
{
    for (bool peak : { true, false })
    {
        DisplayTrace trace;
        trace.reset (48000.0, 2.0, peak);
        const int perPoint = trace.getSamplesPerPoint();
        // Point A: a negative spike early, a small last sample. Point B: a small spike, a smaller end.
        for (int s = 0; s < perPoint; ++s)
            trace.write (s == 10 ? -0.9f : (s == perPoint - 1 ? -0.2f : 0.1f));
        for (int s = 0; s < perPoint; ++s)
            trace.write (s == 5 ? 0.3f : 0.05f);

        // Both points fall into the last displayed pair.
        const float last = trace.read()[127];
        EXPECT_FLOAT_EQ (last, peak ? 0.9f : 0.05f) << peak;

        // A point gathered after the first store starts from zero again.
        for (int p = 0; p < 2; ++p)
            storePoint (trace, peak ? 0.01f : -0.5f);
        EXPECT_FLOAT_EQ (trace.read()[127], peak ? 0.01f : -0.5f) << peak;
        EXPECT_FLOAT_EQ (trace.read()[126], peak ? 0.9f : 0.05f) << peak;
    }
}

TEST (DisplayTrace, PeakModeReadNeverGoesBelowZero)
{
    DisplayTrace trace;
    trace.reset (48000.0, 1.0, true); // one page
    EXPECT_EQ (trace.getPages(), 1);
    for (float v : trace.read())
        EXPECT_EQ (v, 0.0f);
}

TEST (DisplayTrace, ReadsTheRightSlotsWhenTheCountWraps)
{
    for (int start : { 0, 5, INT_MAX - 10, INT_MAX, INT_MIN, -7 })
    {
        for (double window : { 1.0, 2.0 })
        {
            DisplayTrace trace;
            trace.reset (48000.0, window, false);
            trace.setWriteIndexForTesting (start);
            const int stored = 300;
            for (int p = 0; p < stored; ++p)
                storePoint (trace, (float) (p + 1));
            EXPECT_EQ (trace.getWriteIndex(), (int) ((unsigned) start + (unsigned) stored));

            const int pages = trace.getPages();
            const auto points = trace.read();
            for (int i = 0; i < 128; ++i)
            {
                // Displayed point i ends on stored point stored - pages x 128 + (i + 1) x pages - 1.
                const int newest = stored - pages * 128 + (i + 1) * pages - 1;
                const float expected = newest >= 0 ? (float) (newest + 1) : 0.0f;
                ASSERT_EQ (points[(size_t) i], expected) << start << " " << window << " " << i;
            }
        }
    }
}

TEST (DisplayTrace, ResetClearsEverything)
{
    DisplayTrace trace;
    trace.reset (48000.0, 2.0, true);
    for (int p = 0; p < 500; ++p)
        storePoint (trace, 1.0f);
    trace.write (5.0f); // a partly gathered point
    trace.reset (48000.0, 2.0, true);
    EXPECT_EQ (trace.getWriteIndex(), 0);
    for (float v : trace.read())
        EXPECT_EQ (v, 0.0f);
    storePoint (trace, 0.5f);
    EXPECT_FLOAT_EQ (trace.read()[127], 0.5f);
}
