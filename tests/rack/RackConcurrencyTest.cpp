// The rack with a real audio thread beside the message thread: the busy word's answers while a block is
// inside, quiesce waiting for the audio side, and a mixed run of edits, meter reads, captures and
// re-preparations against continuous rendering. Built once more under ThreadSanitizer (the "tsan"
// CTest label); a watchdog turns a wait that never ends into a failure.
#include "rack/RackScenarios.h"
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"

#include <cmath>
#include <thread>

using namespace vantor;
using namespace vantor::test;

using namespace std::chrono_literals;

// One block is held inside the engine by a flag, which makes the overlap certain instead of a
// matter of timing. The calls made meanwhile must refuse or wait as the rack promises.
TEST (RackConcurrency, BlockInsideAnswersBusyAndQuiesceWaitsForIt)
{
    // Declared before the rack, so it is destroyed after it.
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    auto& engine = factory.engine (0);

    Watchdog watchdog (60s, "latched block and quiesce");
    // Set before the audio thread starts, so that its first block is the one caught.
    engine.hold = true;
    std::atomic<bool> rendered { false }, blockResult { false };
    std::thread audio ([&] {
        AudioBlock block (2, 64, 0.25f);
        blockResult = rack.process (block.get(), 2, 64, nullptr, 0);
        rendered = true;
    });
    // Without this wait the calls below could run before the block has entered, and would then
    // find the rack idle.
    ASSERT_TRUE (waitFor (engine.insideProcess));

    EXPECT_EQ (rack.setParameterRealtime (0, 0, 0.5f), RackRuntime::busyRetry) << "a block is inside";
    AudioBlock second (2, 64);
    // A second block is refused with false at once; it does not queue behind the first.
    EXPECT_FALSE (rack.process (second.get(), 2, 64, nullptr, 0)) << "one block at a time";

    std::atomic<bool> quiesced { false };
    // quiesce blocks while the engine is held, so it needs a thread of its own: on this one, the
    // line that releases the engine would not be reached.
    std::thread message ([&] {
        rack.quiesce();
        quiesced = true;
    });
    // Gives a quiesce that does not wait the time to return and be caught. A slow start of the
    // thread cannot make a correct rack fail.
    std::this_thread::sleep_for (50ms);
    EXPECT_FALSE (quiesced.load()) << "quiesce returns only once the block has left";

    // The release has to come before both joins, as each thread is waiting on it.
    engine.hold = false;
    message.join();
    audio.join();
    EXPECT_TRUE (quiesced.load());
    EXPECT_TRUE (blockResult.load()) << "the block that was inside finishes normally";

    // No block is inside any more, yet the answer is still busy: the pause outlasts quiesce until
    // prepare ends it.
    EXPECT_EQ (rack.setParameterRealtime (0, 0, 0.5f), RackRuntime::busyRetry) << "paused after quiesce";
    EXPECT_FALSE (rack.process (second.get(), 2, 64, nullptr, 0));
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    EXPECT_EQ (rack.setParameterRealtime (0, 0, 0.5f), RackRuntime::applied) << "prepare resumes";
}

TEST (RackConcurrency, EditsMetersAndPreparationsAgainstContinuousRendering)
{
    ScriptedFactory factory ({}, { "gluebox" });
    std::vector<graph::ModuleRef> modules;
    // Modules 0 to 4 are gluebox and module 5 is brimlock, so the indices taken modulo 5 below
    // pick a gluebox, whose parameter ids and values the edits use.
    for (int k = 0; k < 6; ++k)
        modules.push_back (moduleOf (k == 5 ? "brimlock" : "gluebox", defaultParameters (k == 5 ? "brimlock" : "gluebox")));
    auto scenario = fullGraphScenario (std::move (modules));
    RackRuntime rack;
    rack.replaceModel (std::move (scenario.modules), std::move (scenario.graph), nullptr, false);
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    const auto refs = rack.moduleRefs();
    const auto thresholdId = paramSpecs ("gluebox")[0].id;

    Watchdog watchdog (120s, "concurrent edits and rendering");
    std::atomic<bool> stop { false };
    std::atomic<int> renderedBlocks { 0 }, refusedBlocks { 0 }, busyAnswers { 0 }, appliedAnswers { 0 };

    std::thread audio ([&] {
        AudioBlock block (2, 100);
        AudioBlock key (2, 100, 0.2f);
        int counter = 0;
        while (! stop.load())
        {
            // The phase runs on across blocks: block 3 starts at sample 300. The second channel is
            // shifted by one radian, so the two differ.
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 100; ++i)
                    block.data[(size_t) c][(size_t) i] = 0.5f * (float) std::sin (0.05 * (counter * 100 + i) + c);
            const int answer = rack.setParameterRealtime (counter % 5, 0, (float) (counter % 20) / 20.0f);
            (answer == RackRuntime::busyRetry ? busyAnswers : appliedAnswers)++;
            rack.setBusGain (counter % 16, -2.0f * (float) (counter % 4));
            // Bypass is on for counts 46 to 49 of each 50, so the rack's bypass is switched both
            // ways during the run.
            rack.setBypassed (counter % 50 > 45);
            rack.setTempo (100.0 + counter % 30);
            if (rack.process (block.get(), 2, 100, key.getConst(), 2))
                ++renderedBlocks;
            else
                ++refusedBlocks; // paused for a preparation
            (void) rack.getInputPeak();
            ++counter;
        }
    });

    // Runs for at least 400 ms and until 50 blocks have been rendered, so a slow build still gets
    // real overlap. If rendering stalls, the watchdog ends the wait.
    const auto end = std::chrono::steady_clock::now() + 400ms;
    int round = 0;
    while (std::chrono::steady_clock::now() < end || renderedBlocks.load() < 50)
    {
        const auto& uuid = refs[(size_t) (round % 5)].uuid;
        EXPECT_TRUE (rack.setModuleParameter (uuid, thresholdId, (float) (round % 10) / 10.0f).wasOk());
        auto values = defaultParameters ("gluebox");
        values[1] = (float) (round % 4) / 4.0f;
        EXPECT_TRUE (rack.setModuleParameters (uuid, values, round % 2 == 0).wasOk());
        // Modules repeat every 5 rounds and the bypass every 7, so it moves between modules: round
        // 0 bypasses module 0 and round 5 brings it back, round 7 bypasses module 2 and round 12
        // brings it back.
        EXPECT_TRUE (rack.setModuleBypass (uuid, round % 7 == 0).wasOk());
        (void) rack.moduleMeters (refs[(size_t) (round % 6)].uuid);
        (void) rack.takeBusPeaks ("main");
        (void) rack.takeBusPeaks ("b" + juce::String (1 + round % 15));
        (void) rack.busMeter ("b3");
        (void) rack.getOutputPeak();
        (void) rack.getTailSeconds();
        rack.updateTail();
        // The audio thread sets gains on the same 16 buses, so both sides write them at once.
        rack.setBusGain (round % 16, -1.0f);
        EXPECT_TRUE (rack.setBusLevelDb ("b2", -(float) (round % 6)));
        if (round % 8 == 0)
            (void) rack.moduleScope (refs[5].uuid, 48000.0);
        // First in round 24, then every 25 rounds. The model is synchronised from the engines
        // while the rack is paused, and prepare then lets blocks in again; blocks offered in
        // between count as refused.
        if (round % 25 == 24)
        {
            rack.quiesce();
            rack.syncModelFromEngines();
            ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
        }
        ++round;
        std::this_thread::yield();
    }

    // The audio loop ends on this flag alone, so it must be set before the join.
    stop = true;
    audio.join();
    EXPECT_GT (renderedBlocks.load(), 0);
    EXPECT_GT (appliedAnswers.load(), 0);
    EXPECT_TRUE (std::isfinite (rack.getOutputPeak()));
}
