// The audio thread's read of linked values under the real-time probe: a block that takes over group
// values (translated for the harmoniser, with its key set) neither allocates nor locks nor waits.
// Not part of the ThreadSanitizer run, whose runtime owns the allocator the probe replaces.
#include "rack/links/LinkTestSupport.h"
#include "realtime/RealtimeProbe.h"

namespace vantor::test
{
TEST (LinksRealtime, TakingOverLinkedValuesIsRealtimeSafe)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-realtime");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f), { "tonara", { { "key-link", 1.0f } } } }, uuidsA));
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f), { "chorwell", { { "key-link", 1.0f } } } }, uuidsB));
    auto& harmoniser = factory.last();
    auto& channel = factory.last (1);

    juce::AudioBuffer<float> block (2, 64);
    juce::MidiBuffer midi;
    block.clear();
    b->processBlock (block, midi);

    editorSets (*a, uuidsA[0], "group-drive", 0.2f);
    editorSets (*a, uuidsA[1], "scale", 0.625f); // choice 5: major with its own notes on the harmoniser
    a->links().runTimerPass();

    block.clear();
    EXPECT_REALTIME_SAFE (b->processBlock (block, midi));
    EXPECT_EQ (engineValue (channel, "group-drive"), 0.2f);
    EXPECT_EQ (engineValue (harmoniser, "scale"), 0.0f);
    EXPECT_EQ (engineValue (harmoniser, "linked-notes"), (float) 0x9B5 / 4095.0f);
    EXPECT_EQ (engineValue (harmoniser, "key-set"), 1.0f);

    block.clear();
    EXPECT_REALTIME_SAFE (b->processBlock (block, midi)); // nothing new: one version compare per membership
}
} // namespace vantor::test
