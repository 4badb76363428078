// Two linked processors, each with an audio thread rendering without pause, while the message thread
// edits linked values on both sides, runs both link timer passes and now and then moves a module to
// another group, so that memberships are rebuilt under running audio. Built once more under
// ThreadSanitizer (tests/rack/links/LinkSanitizer.cmake), where any race ends the run.
#include "rack/links/LinkTestSupport.h"
#include "rack/RackTestSupport.h"

#include <thread>

namespace vantor::test
{
using namespace std::chrono_literals;

TEST (LinksConcurrency, TwoAudioThreadsAndTheTimerAgainstEachOther)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-stress");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.5f), { "tonara", { { "key-link", 1.0f } } } }, uuidsA));
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.5f), { "chorwell", { { "key-link", 1.0f } } } }, uuidsB));
    auto& channelB = factory.last (1);
    ASSERT_EQ (a->links().count(), 2);
    ASSERT_EQ (b->links().count(), 2);

    Watchdog watchdog (300s, "linked processors under load");
    std::atomic<bool> stop { false };
    std::atomic<int> blocksA { 0 }, blocksB { 0 };
    auto render = [&stop] (PluginProcessor& processor, std::atomic<int>& blocks) {
        juce::AudioBuffer<float> block (2, 64);
        juce::MidiBuffer midi;
        while (! stop.load())
        {
            block.clear();
            processor.processBlock (block, midi);
            blocks.fetch_add (1);
        }
    };
    std::thread audioA (render, std::ref (*a), std::ref (blocksA));
    std::thread audioB (render, std::ref (*b), std::ref (blocksB));

    constexpr std::array<float, 3> harmoniserScales { 0.0f, 0.5f, 1.0f };
    float lastDrive = 0.5f;
    int rebuilds = 0;
    for (int i = 0; i < 320; ++i)
    {
        lastDrive = (float) (i % 97) / 96.0f;
        editorSets (*a, uuidsA[0], "group-drive", lastDrive);
        if (i % 3 == 0)
            editorSets (*b, uuidsB[1], "scale", harmoniserScales[(size_t) (i / 3) % 3]);
        if (i % 7 == 0)
            editorSets (*a, uuidsA[1], "key", (float) (i % 12) / 11.0f);
        if (i % 40 == 20)
        {
            // B's channel leaves for group 3 and comes back: memberships rebuilt while both threads render.
            editorSets (*b, uuidsB[0], "group", (i / 40) % 2 == 0 ? 0.75f : 0.5f);
            ++rebuilds;
        }
        a->links().runTimerPass();
        b->links().runTimerPass();
        std::this_thread::sleep_for (1ms);
    }
    // Ends in group 2 again (an even number of moves), then the last values settle.
    EXPECT_EQ (rebuilds % 2, 0);
    for (int settle = 0; settle < 3; ++settle)
    {
        a->links().runTimerPass();
        b->links().runTimerPass();
    }
    const auto untilA = blocksA.load() + 5, untilB = blocksB.load() + 5;
    while (blocksA.load() < untilA || blocksB.load() < untilB)
        std::this_thread::yield();
    stop = true;
    audioA.join();
    audioB.join();

    EXPECT_GT (blocksA.load(), 300);
    EXPECT_GT (blocksB.load(), 300);
    EXPECT_EQ (membersOf (scope, 2), 2);
    EXPECT_EQ (membersOf (scope, 3), 0);
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-drive"), lastDrive);
    EXPECT_EQ (engineValue (channelB, "group-drive"), lastDrive);
    EXPECT_EQ (toSharedKeyScale (editValue (*b, uuidsB[1], "scale")), editValue (*a, uuidsA[1], "scale"))
        << "the key group agrees on the scale";
    EXPECT_EQ (editValue (*b, uuidsB[1], "key"), editValue (*a, uuidsA[1], "key"));
}
} // namespace vantor::test
