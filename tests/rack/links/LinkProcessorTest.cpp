// Processors of one process linked by their scope: values reaching the other processor's edit rack in
// one timer pass and its live engine in its next block, no echo of a processor's own writes, the key
// group across the two pitch modules, the signature, memberships rebuilt only while the audio path is
// paused, and leaving the groups. The timer callback is driven directly: no message loop runs here.
#include "rack/links/LinkTestSupport.h"
#include "rack/RackTestSupport.h"
#include "kit/TestPlatform.h"

#include <functional>
#include <thread>

namespace vantor::test
{
using namespace std::chrono_literals;

// Values travel on two separate routes. A timer pass publishes a processor's own edits to the
// shared group and copies foreign ones into its edit rack, while a block takes group values
// straight into the live engine. The order of passes and blocks below keeps the two routes apart,
// so each can be checked alone.
TEST (Links, GroupValuesReachTheEditRackInOneTimerPassAndTheEngineInTheNextBlock)
{
    ScriptedFactory factory;
    // Group values stay in the process-wide registry after their members have left, so a scope
    // name shared with another test could hand its old values to this one.
    const juce::String scope = freshScope ("links-propagation");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.5f) }, uuidsA));
    // The reference has to be taken before the next processor is built, because last() then
    // returns that processor's engine.
    auto& engineA = factory.last();
    // Drive, output and noise all differ from A's on purpose (0.25, 0.8 and 1.0), so the adopted
    // values checked below cannot be B's own.
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.25f, 0.8f, 1.0f) }, uuidsB));
    auto& engineB = factory.last();
    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        EXPECT_FALSE (a->links().hasTimer()) << "without a message manager no link timer exists";
    }

    ASSERT_EQ (a->links().count(), 1);
    ASSERT_EQ (b->links().count(), 1);
    EXPECT_EQ (membersOf (scope, 2), 2);
    // Both memberships point at the same group object, which is how a value written by one
    // processor becomes visible to the other.
    EXPECT_EQ (a->links().membership (0).groupState, b->links().membership (0).groupState);

    // The second member adopts the group's values when it joins, in both of its racks.
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-drive"), 0.5f);
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-output"), 0.5f);
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-noise"), 0.0f);
    runBlock (*b);
    EXPECT_EQ (engineValue (engineB, "group-drive"), 0.5f);

    editorSets (*a, uuidsA[0], "group-drive", 0.75f);
    // A's pass only publishes 0.75 to the group. B's edit rack stays at 0.5 until B runs its own
    // pass.
    a->links().runTimerPass();
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-drive"), 0.5f) << "nothing reaches B's edit rack before its own pass";
    b->links().runTimerPass();
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-drive"), 0.75f);

    // B's live engine has not run since; its next block takes the value from the group itself.
    EXPECT_EQ (engineValue (engineB, "group-drive"), 0.5f);
    runBlock (*b);
    EXPECT_EQ (engineValue (engineB, "group-drive"), 0.75f);

    // And back the other way.
    editorSets (*b, uuidsB[0], "group-noise", 1.0f);
    // The writer's pass has to come first: if A's ran before B had published, A would find nothing
    // new and its edit rack would keep the old noise value.
    b->links().runTimerPass();
    a->links().runTimerPass();
    EXPECT_EQ (editValue (*a, uuidsA[0], "group-noise"), 1.0f);
    runBlock (*a);
    EXPECT_EQ (engineValue (engineA, "group-noise"), 1.0f);
    // Taking B's noise leaves A's earlier drive of 0.75 alone, so a change to one value does not
    // write back the rest of the group.
    EXPECT_EQ (engineValue (engineA, "group-drive"), 0.75f);
}

// Three drive values tell the sources apart: 0.5 is the start, 0.75 is what A publishes and 0.3 is
// a later change to A's live rack alone. A must end on 0.3 and B on 0.75.
TEST (Links, OwnWritesAreNotAppliedBack)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-echo");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f) }, uuidsA));
    auto& engineA = factory.last();
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f) }, uuidsB));
    auto& engineB = factory.last();
    // The realtime setter addresses a parameter by module slot and index, not by uuid and name, so
    // the index is looked up beforehand.
    const int drive = paramIndex ("stripwell", "group-drive");

    editorSets (*a, uuidsA[0], "group-drive", 0.75f);
    EXPECT_TRUE (a->links().sync()) << "A publishes";
    EXPECT_FALSE (a->links().sync()) << "A's own write is nothing new to A";
    EXPECT_EQ (editValue (*a, uuidsA[0], "group-drive"), 0.75f);

    // Host automation moves A's live value on before A's next block: A's audio thread must not put
    // its own published value back over it.
    EXPECT_EQ (a->audioPath().liveRack()->setParameterRealtime (0, drive, 0.3f), RackRuntime::applied);
    runBlock (*a);
    EXPECT_EQ (engineValue (engineA, "group-drive"), 0.3f);

    runBlock (*b);
    EXPECT_EQ (engineValue (engineB, "group-drive"), 0.75f) << "the other processor takes it";
    // B's block has already taken 0.75 into the engine, yet sync() still reports work: the edit
    // rack tracks what it has seen separately from the audio thread.
    EXPECT_TRUE (b->links().sync());
    EXPECT_FALSE (b->links().sync()) << "taken over once";
}

TEST (Links, MembersOfOneProcessorInOneGroupMoveTogether)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-siblings");
    std::vector<juce::String> uuids, uuidsOther;
    auto p = linkedProcessor (*linkedState (scope, { consoleChannel (3, 0.5f), { "gluebox", {} }, consoleChannel (3, 0.5f) }, uuids));
    auto& third = factory.last();
    auto other = linkedProcessor (*linkedState (scope, { consoleChannel (3, 0.5f) }, uuidsOther));
    // Memberships are numbered without gaps while moduleIndex keeps the rack slot. With the
    // compressor in slot 1, membership 1 therefore refers to slot 2; mixing the two indices would
    // address the wrong module.
    ASSERT_EQ (p->links().count(), 2) << "the compressor belongs to no group";
    EXPECT_EQ (p->links().membership (1).moduleIndex, 2);
    // Members are counted per module, not per processor: two from p and one from the other.
    EXPECT_EQ (membersOf (scope, 3), 3);

    editorSets (*p, uuids[0], "group-output", 0.9f);
    // One call both publishes the first module's edit and hands it to the sibling. The sibling
    // must then count the value as seen, or it would publish it again and the later sync() would
    // not return false.
    EXPECT_TRUE (p->links().sync());
    EXPECT_EQ (editValue (*p, uuids[2], "group-output"), 0.9f) << "the sibling's edit rack, in the same pass";
    runBlock (*p);
    EXPECT_EQ (engineValue (third, "group-output"), 0.9f) << "and its live rack";
    EXPECT_FALSE (p->links().sync()) << "the sibling does not publish the value again";

    other->links().runTimerPass();
    EXPECT_EQ (editValue (*other, uuidsOther[0], "group-output"), 0.9f);
}

// The two modules number their scales differently. The corrector's value is its choice divided by
// 8, so 0.5 is choice 4, whereas the harmoniser has just 0, 0.5 and 1. What the harmoniser's scale
// cannot express travels in linked-notes, and only its membership translates.
TEST (Links, KeyGroupTranslatesBetweenThePitchModules)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-key");
    std::vector<juce::String> tonaraIds, chorwellIds;
    auto corrector = linkedProcessor (*linkedState (scope, { { "tonara", { { "key-link", 1.0f } } } }, tonaraIds));
    auto& correctorEngine = factory.last();
    // The harmoniser starts with key-set off, so the 1.0 expected later can only have come through
    // the link.
    auto harmoniser = linkedProcessor (*linkedState (scope, { { "chorwell", { { "key-link", 1.0f }, { "key-set", 0.0f } } } },
                                                     chorwellIds));
    auto& harmoniserEngine = factory.last();
    ASSERT_EQ (harmoniser->links().count(), 1);
    EXPECT_TRUE (harmoniser->links().membership (0).translateKey);
    EXPECT_EQ (harmoniser->links().membership (0).keySetIndex, paramIndex ("chorwell", "key-set"));
    EXPECT_FALSE (corrector->links().membership (0).translateKey);

    // Scale choice 4 with no note set: the harmoniser plays it as minor with the scale's own notes.
    editorSets (*corrector, tonaraIds[0], "key", 3.0f / 11.0f);
    editorSets (*corrector, tonaraIds[0], "scale", 0.5f);
    editorSets (*corrector, tonaraIds[0], "custom-notes", 0.0f);
    corrector->links().runTimerPass();
    harmoniser->links().runTimerPass();
    // A note set is a 12-bit mask normalised by 4095. 0xAAD is 2733, with bits 0, 2, 3, 5, 7, 9
    // and 11 set, which gives about 0.667.
    const float notes = (float) 0xAAD / 4095.0f;
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "key"), 3.0f / 11.0f);
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "scale"), 0.5f);
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "linked-notes"), notes);
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "key-set"), 1.0f) << "a linked key counts as set";
    // The audio path has to do the same translation by itself, since the block reads the group and
    // not the edit rack that the timer pass has just filled.
    runBlock (*harmoniser);
    EXPECT_EQ (engineValue (harmoniserEngine, "key"), 3.0f / 11.0f);
    EXPECT_EQ (engineValue (harmoniserEngine, "scale"), 0.5f);
    EXPECT_EQ (engineValue (harmoniserEngine, "linked-notes"), notes);
    EXPECT_EQ (engineValue (harmoniserEngine, "key-set"), 1.0f);
    EXPECT_FALSE (harmoniser->links().sync()) << "the translated values are not published back";

    // The harmoniser picks chromatic: the shared scale becomes choice 2 and the implied note set goes.
    editorSets (*harmoniser, chorwellIds[0], "scale", 1.0f);
    // The pass that publishes the new scale also clears the harmoniser's own linked-notes; a
    // leftover mask would contradict the chromatic choice.
    EXPECT_TRUE (harmoniser->links().sync());
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "linked-notes"), 0.0f);
    corrector->links().runTimerPass();
    // Choice 2 of the shared scale is 2 / 8 = 0.25 on the corrector.
    EXPECT_EQ (editValue (*corrector, tonaraIds[0], "scale"), 0.25f);
    EXPECT_EQ (editValue (*corrector, tonaraIds[0], "custom-notes"), 0.0f);
    EXPECT_EQ (editValue (*corrector, tonaraIds[0], "key"), 3.0f / 11.0f);
    runBlock (*corrector);
    EXPECT_EQ (engineValue (correctorEngine, "scale"), 0.25f);

    // Only the key moves on the harmoniser: the corrector keeps its exact scale and note set.
    editorSets (*corrector, tonaraIds[0], "scale", 0.875f); // choice 7: minor with its own notes on the harmoniser
    corrector->links().runTimerPass();
    harmoniser->links().runTimerPass();
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "scale"), 0.5f);
    EXPECT_EQ (editValue (*harmoniser, chorwellIds[0], "linked-notes"), (float) 0x4A9 / 4095.0f);
    editorSets (*harmoniser, chorwellIds[0], "key", 5.0f / 11.0f);
    // Only the changed key may be published here. The harmoniser holds choice 7 as plain 0.5 plus
    // a mask, so sending its scale along would risk replacing the corrector's 0.875.
    harmoniser->links().runTimerPass();
    corrector->links().runTimerPass();
    EXPECT_EQ (editValue (*corrector, tonaraIds[0], "key"), 5.0f / 11.0f);
    EXPECT_EQ (editValue (*corrector, tonaraIds[0], "scale"), 0.875f);
    EXPECT_EQ (editValue (*corrector, tonaraIds[0], "custom-notes"), 0.0f);
}

// The signature is the scope followed by one entry for each parameter that decides membership, in
// rack order. Drive and the other linked values are left out, so editing them never calls for a
// rebuild, and the compressor adds no entry.
TEST (Links, SignatureAndScopeValidity)
{
    ScriptedFactory factory;
    std::vector<juce::String> uuids;
    // The scope is a fixed name here because the expected signature spells it out.
    auto state = linkedState ("Sig nature_1.x", { consoleChannel (2, 0.5f), { "gluebox", {} }, { "chorwell", { { "key-link", 1.0f } } } },
                              uuids);
    auto p = linkedProcessor (*state);
    EXPECT_EQ (p->links().storedSignature(),
               "Sig nature_1.x|" + uuids[0] + ":group=0.500|" + uuids[0] + ":group-enable=1.000|" + uuids[2] + ":key-link=1.000");
    EXPECT_EQ (p->links().signature (p->editRackForTesting().moduleRefs()), p->links().storedSignature());
    EXPECT_EQ (p->links().count(), 2);

    for (const auto& scope : { juce::String::repeatedString ("s", 33), juce::String ("links/slash") })
    {
        SCOPED_TRACE (scope);
        std::vector<juce::String> ids;
        auto invalid = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.5f) }, ids));
        EXPECT_EQ (invalid->links().scopeName(), "");
        EXPECT_EQ (invalid->links().count(), 0) << "an invalid scope links nothing";
        // A rejected name must not take up a registry slot either.
        EXPECT_EQ (LinkRegistry::instance().findScope (scope), -1);
        // The module entries are still written, with nothing before the first separator.
        EXPECT_EQ (invalid->links().storedSignature(), "|" + ids[0] + ":group=0.500|" + ids[0] + ":group-enable=1.000");
        EXPECT_FALSE (invalid->links().sync()) << "no scope and no membership: nothing to do";
    }

    // Three decimals, halves away from zero: 0.0625 of a continuous value would be 0.063.
    std::vector<juce::String> ids;
    auto outOfGroup = linkedProcessor (*linkedState ("links-signature", { consoleChannel (0, 0.5f, 0.5f, 0.0f, 0.0f) }, ids));
    // signature() takes its modules from the argument and only the scope from the processor, so a
    // hand-made module is enough to test the formatting.
    graph::ModuleRef probe;
    probe.uuid = "u";
    probe.typeId = "stripwell";
    probe.values = defaultParameters ("stripwell");
    // 0.0625 is exact in binary, so the third decimal is a true tie (62.5 thousandths). Rounding
    // halves to even would print 0.062.
    probe.values[(size_t) paramIndex ("stripwell", "group")] = 0.0625f;
    EXPECT_EQ (outOfGroup->links().signature ({ probe }), "links-signature|u:group=0.063|u:group-enable=1.000");
    EXPECT_EQ (outOfGroup->links().count(), 0) << "group 0 and group-enable off link nothing";
}

TEST (Links, MembershipsAreRebuiltOnlyWhileTheAudioPathIsPaused)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-rebuild");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.5f) }, uuidsA));
    auto& engineA = factory.last();
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (2, 0.5f) }, uuidsB));
    ASSERT_EQ (membersOf (scope, 2), 2);
    auto* groupTwo = a->links().membership (0).groupState;

    // A's module moves to group 3 in the editor: the signature changes, the next pass rebuilds, but
    // only once A's block in flight has left.
    editorSets (*a, uuidsA[0], "group", 0.75f);
    Watchdog watchdog (60s, "link rebuild against a held block");
    // The hold is set before the audio thread starts, so the block is certain to stop inside the
    // engine.
    engineA.hold = true;
    std::atomic<bool> blockDone { false }, passDone { false };
    std::thread audio ([&] {
        runBlock (*a);
        blockDone = true;
    });
    ASSERT_TRUE (waitFor (engineA.insideProcess));
    // Read while the block is held and before the message thread starts, so nothing can be
    // rebuilding memberships at this moment. It shows that the edit alone has not moved the
    // module.
    const auto* groupBefore = a->links().membership (0).groupState;
    std::thread message ([&] {
        a->links().runTimerPass();
        passDone = true;
    });
    // The pause gives a pass that does not wait the time to finish and be caught. A slow machine
    // can only hide such a failure, not cause a false one.
    std::this_thread::sleep_for (50ms);
    EXPECT_FALSE (passDone.load()) << "the rebuild waits for the block inside";
    EXPECT_FALSE (blockDone.load());
    // The hold must be released before either join, because the pass waits for the block and the
    // block waits for this flag.
    engineA.hold = false;
    audio.join();
    message.join();

    EXPECT_EQ (groupBefore, groupTwo);
    ASSERT_EQ (a->links().count(), 1);
    EXPECT_NE (a->links().membership (0).groupState, groupTwo);
    EXPECT_EQ (membersOf (scope, 2), 1) << "A left group 2";
    EXPECT_EQ (membersOf (scope, 3), 1) << "and joined group 3";
    EXPECT_FALSE (a->links().isRepublishPending());
    EXPECT_EQ (a->links().storedSignature(), a->links().signature (a->editRackForTesting().moduleRefs()));
    EXPECT_TRUE (a->audioPath().isAudioReady());
    runBlock (*a);
    // The held block was the first call, so a second one proves that audio is processed again.
    EXPECT_GT (engineA.processCalls.load(), 1) << "the audio path resumed after the rebuild";

    // A processor that is not prepared keeps its memberships until preparation publishes them.
    std::vector<juce::String> uuidsC;
    auto c = linkedProcessor (*linkedState (scope, { consoleChannel (4, 0.5f) }, uuidsC), false);
    ASSERT_EQ (c->links().count(), 1);
    EXPECT_EQ (membersOf (scope, 4), 1);
    ASSERT_TRUE (c->editRackForTesting().setModuleParameter (uuidsC[0], "group-enable", 0.0f).wasOk());
    // The pass notices the changed signature but only marks the rebuild as pending; the old
    // membership stays in place until prepareToPlay.
    c->links().runTimerPass();
    EXPECT_TRUE (c->links().isRepublishPending());
    EXPECT_EQ (c->links().count(), 1);
    c->prepareToPlay (48000.0, 64);
    EXPECT_FALSE (c->links().isRepublishPending());
    EXPECT_EQ (c->links().count(), 0) << "group-enable off: no group";
    EXPECT_EQ (membersOf (scope, 4), 0);
}

// Holding a block inside the engine turns any pause into a visible wait: a call that returns while
// the hold is still set cannot have paused the audio path.
TEST (Links, AnInPlaceUpdateRepublishesOnlyWhenTheSignatureChanged)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-in-place");
    std::vector<juce::String> uuids;
    auto p = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f) }, uuids));
    auto& engine = factory.last();

    // Values outside the signature changed: no rebuild, so no pause, even with a block held inside.
    editorSets (*p, uuids[0], "group-drive", 0.6f);
    Watchdog watchdog (60s, "in-place republish");
    engine.hold = true;
    std::thread audio ([&] { runBlock (*p); });
    ASSERT_TRUE (waitFor (engine.insideProcess));
    std::atomic<bool> returned { false };
    // The call runs on its own thread so that an unwanted wait shows up as a failed expectation
    // after two seconds instead of blocking the test body.
    std::thread message ([&] {
        p->links().republishIfSignatureChanged();
        returned = true;
    });
    EXPECT_TRUE (waitFor (returned, 2000ms)) << "returned without waiting for the block";
    engine.hold = false;
    audio.join();
    message.join();
    EXPECT_EQ (membersOf (scope, 1), 1);

    editorSets (*p, uuids[0], "group", 0.5f);
    // With no block held the rebuild completes inside this call, so the counts can be checked at
    // once without a timer pass.
    p->links().republishIfSignatureChanged();
    EXPECT_EQ (membersOf (scope, 1), 0);
    EXPECT_EQ (membersOf (scope, 2), 1);
    EXPECT_TRUE (p->audioPath().isAudioReady());
}

TEST (Links, ProcessorsLeaveTheirGroupsWhenDestroyed)
{
    ScriptedFactory factory;
    const juce::String scope = freshScope ("links-leave");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f), { "tonara", { { "key-link", 1.0f } } } }, uuidsA));
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.5f) }, uuidsB));
    EXPECT_EQ (membersOf (scope, 1), 2);
    // The key group is counted apart from the numbered ones, so one processor can be in both
    // through different modules.
    EXPECT_EQ (membersOf (scope, LinkGroupDefinition::keyGroup), 1);

    b.reset();
    EXPECT_EQ (membersOf (scope, 1), 1);
    a.reset();
    EXPECT_EQ (membersOf (scope, 1), 0);
    EXPECT_EQ (membersOf (scope, LinkGroupDefinition::keyGroup), 0);
    EXPECT_GE (LinkRegistry::instance().findScope (scope), 0) << "the scope keeps its slot";

    // A group outlives its members: a newcomer adopts the last values written.
    std::vector<juce::String> uuidsC;
    // The newcomer brings a drive of 0.1 into an empty group and still ends on 0.5: stored group
    // values win even when no member is left.
    auto c = linkedProcessor (*linkedState (scope, { consoleChannel (1, 0.1f) }, uuidsC));
    EXPECT_EQ (editValue (*c, uuidsC[0], "group-drive"), 0.5f);
}

TEST (Links, TimerRunsOnTheMessageLoop)
{
    VANTOR_SKIP_ON_WINDOWS ("the message loop this test runs never fires its timers under Wine here, so it would wait forever");
    ScriptedFactory factory;
    // Created before the processors because a link timer exists only when there is a message
    // manager, and by declaration order also destroyed after them.
    juce::ScopedJuceInitialiser_GUI messageLoop;
    const juce::String scope = freshScope ("links-timer");
    std::vector<juce::String> uuidsA, uuidsB;
    auto a = linkedProcessor (*linkedState (scope, { consoleChannel (4, 0.5f) }, uuidsA));
    auto b = linkedProcessor (*linkedState (scope, { consoleChannel (4, 0.5f) }, uuidsB));
    EXPECT_TRUE (a->links().hasTimer());

    editorSets (*a, uuidsA[0], "group-drive", 0.625f);
    // Nobody calls the pass here: A's timer publishes, B's takes the value over.
    struct StopWhenTaken final : juce::Timer
    {
        std::function<bool()> taken;
        // Unsigned subtraction keeps the elapsed time right even if the millisecond counter wraps
        // during the test.
        juce::uint32 start = juce::Time::getMillisecondCounter();
        void timerCallback() override
        {
            // The ten-second limit ends the loop even if the value never arrives, so the check
            // after it fails instead of the test hanging.
            if (taken() || juce::Time::getMillisecondCounter() - start > 10000)
                juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    } watcher;
    watcher.taken = [&] { return editValue (*b, uuidsB[0], "group-drive") == 0.625f; };
    watcher.startTimer (20);
    juce::MessageManager::getInstance()->runDispatchLoop();
    // The watcher's condition reads b, so it is stopped before b is destroyed.
    watcher.stopTimer();
    EXPECT_EQ (editValue (*b, uuidsB[0], "group-drive"), 0.625f);
    a.reset();
    b.reset();
}
} // namespace vantor::test
