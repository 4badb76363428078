// Two engines preparing on two threads at once: the shared curve tables and resampler taps are built once,
// and both see the same, complete tables.
#include "Core/Ferrox/FerroxEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

namespace tape = vantor::tape;

TEST (FerroxTablesConcurrency, TwoPreparingThreadsGetIdenticalTables)
{
    const tape::CurveTables* seen[2] {};
    const std::array<double, 8>* taps[2] {};
    auto prepareOne = [&] (int i) {
        auto engine = std::make_unique<tape::Engine>();
        ASSERT_TRUE (engine->prepare (48000.0, 2, true));
        seen[i] = &tape::curveTables();
        taps[i] = &tape::halfbandTaps31();
    };
    std::thread a (prepareOne, 0), b (prepareOne, 1);
    a.join();
    b.join();
    ASSERT_NE (seen[0], nullptr);
    EXPECT_EQ (seen[0], seen[1]);
    EXPECT_EQ (taps[0], taps[1]);

    // Complete: every curve equals one built afresh from its row.
    for (size_t i = 0; i < seen[0]->tape.size(); ++i)
    {
        const auto& row = tape::tapeStandardTable[i];
        tape::TransferCurve fresh;
        fresh.build (row[tape::curveP0], row[tape::curveP1], row[tape::curveP2], row[tape::curveP3]);
        EXPECT_EQ (std::memcmp (&fresh, &seen[0]->tape[i], sizeof fresh), 0) << i;
    }
    for (size_t i = 0; i < seen[0]->bias.size(); ++i)
    {
        const auto& row = tape::biasTable[i];
        tape::TransferCurve fresh;
        fresh.build (row.p0, row.p1, row.p2, row.p3);
        EXPECT_EQ (std::memcmp (&fresh, &seen[0]->bias[i], sizeof fresh), 0) << i;
    }
    EXPECT_EQ (*taps[0], tape::kaiserHalfbandTaps<8>());
}
