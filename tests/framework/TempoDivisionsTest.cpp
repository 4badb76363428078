/*
 * Checks the tempo division tables, the conversion from a division and a tempo to milliseconds,
 * and the notices added when an applied time differs from the wanted one. Bad input to the
 * conversion is replaced, not refused: indices clamp to the table, and an unusable tempo becomes
 * 140 BPM.
 */
#include "framework/TempoDivisions.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (TempoDivisions, TablesAndSyncedTimes)
{
    EXPECT_STREQ (vantor::tempoDivisionNames[0], "1/64");
    EXPECT_STREQ (vantor::tempoDivisionNames[10], "1/4");
    EXPECT_STREQ (vantor::tempoDivisionNames[17], "4 bars");
    EXPECT_EQ (vantor::tempoDivisionChoices().size(), 18);
    // A triplet is two thirds of its plain length: 1/32 is 0.125 beats, so 1/32 T is 0.0833.
    EXPECT_DOUBLE_EQ (vantor::tempoDivisionBeats[1], 0.08333333333333333);

    struct Case { int index; double bpm; double ms; };
    // The time is beats * 60000 / bpm: at 120 BPM a beat lasts 500 ms, so the 0.375 beats of "1/16
    // D" give 187.5.
    const Case cases[] = {
        { 10, 120.0, 500.0 },
        { 10, 10.0, 60000.0 / 140.0 },         // too slow: 140 BPM
        { 10, 1000.0, 60000.0 / 140.0 },       // too fast
        { 10, std::nan (""), 60000.0 / 140.0 },
        { 10, INFINITY, 60000.0 / 140.0 },
        { 10, 20.0, 3000.0 },                  // bounds are inside
        { 10, 999.0, 60000.0 / 999.0 },
        { 25, 120.0, 8000.0 },                 // treated as "4 bars"
        { -3, 120.0, 500.0 / 16.0 },           // treated as "1/64"
        { 5, 120.0, 187.5 },                   // "1/16 D"
        { 1, 120.0, 500.0 / 12.0 },            // "1/32 T"
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (vantor::tempoSyncedMs (c.index, c.bpm), c.ms) << c.index << " at " << c.bpm;
}

TEST (TempoDivisions, NoticesOnlyBeyondTheirTolerance)
{
    std::vector<vantor::TempoTiming> list;
    // A difference of 0.04 ms in either direction stays within the tolerance and adds nothing to
    // the list.
    vantor::addTempoTiming (list, "sync-division", 250.0, 250.04);
    vantor::addTempoTiming (list, "sync-division", 250.0, 249.96);
    EXPECT_TRUE (list.empty());
    vantor::addTempoTiming (list, "sync-division", 350.0, 300.0);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].parameter, "sync-division");
    EXPECT_DOUBLE_EQ (list[0].wantedMs, 350.0);
    EXPECT_DOUBLE_EQ (list[0].appliedMs, 300.0);
}
