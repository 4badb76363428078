// The audio gate and the writer flag alone, with real threads: what each side is told, that a pause
// waits for the audio side to leave, and that the two sides never work at once. Built once more under
// ThreadSanitizer, where the unguarded data the sides share shows any overlap as a race.
#include "rack/AudioGate.h"
#include "rack/RackTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <thread>

using namespace vantor;
using namespace vantor::test;
using namespace std::chrono_literals;

TEST (AudioGate, EachStateAnswersTheAudioSide)
{
    AudioGate gate (AudioGate::State::paused);
    EXPECT_EQ (gate.tryEnter(), AudioGate::Entry::paused) << "a gate starts shut when asked to";
    EXPECT_TRUE (gate.isPaused());

    gate.resume();
    EXPECT_EQ (gate.state(), AudioGate::State::open);
    ASSERT_EQ (gate.tryEnter(), AudioGate::Entry::entered);
    EXPECT_EQ (gate.state(), AudioGate::State::inside);
    EXPECT_TRUE (gate.isOccupied());
    EXPECT_EQ (gate.tryEnter(), AudioGate::Entry::occupied) << "one audio call at a time";
    gate.leave();
    EXPECT_EQ (gate.state(), AudioGate::State::open);

    gate.pause();
    gate.pause();
    EXPECT_TRUE (gate.isPaused()) << "pausing twice is harmless";
    EXPECT_EQ (gate.tryEnter(), AudioGate::Entry::paused);
    gate.resume();
    EXPECT_EQ (gate.tryEnter(), AudioGate::Entry::entered);
    gate.leave();
}

TEST (AudioGate, PauseWaitsUntilTheAudioSideLeaves)
{
    Watchdog watchdog (60s, "a pause waiting for the audio side");
    AudioGate gate (AudioGate::State::open);
    ASSERT_EQ (gate.tryEnter(), AudioGate::Entry::entered);

    std::atomic<bool> paused { false };
    std::thread message ([&] {
        gate.pause();
        paused = true;
    });
    while (gate.state() != AudioGate::State::pausedInside)
        std::this_thread::yield();
    EXPECT_EQ (gate.tryEnter(), AudioGate::Entry::occupied) << "the audio side is still inside";
    std::this_thread::sleep_for (20ms);
    EXPECT_FALSE (paused.load()) << "pause returns only once the audio side has left";

    gate.leave();
    message.join();
    EXPECT_TRUE (paused.load());
    EXPECT_TRUE (gate.isPaused()) << "leaving a gate paused meanwhile leaves it paused";
    EXPECT_EQ (gate.tryEnter(), AudioGate::Entry::paused);
}

TEST (AudioGate, AudioAndMessageSidesNeverOverlap)
{
    Watchdog watchdog (120s, "the gate's pause and resume loop");
    AudioGate gate (AudioGate::State::paused);
    // Written by the message side only while paused, read and written by the audio side only while
    // inside; no atomics, so an overlap is a data race (and, without the sanitizer, a torn read).
    std::array<int, 64> shared {};
    int audioWrites = 0;
    std::atomic<int> audioInside { 0 };
    std::atomic<bool> stop { false }, overlapSeen { false }, tornSeen { false };
    std::atomic<int> entries { 0 };

    std::thread audio ([&] {
        while (! stop.load (std::memory_order_relaxed))
        {
            if (gate.tryEnter() != AudioGate::Entry::entered)
                continue; // the audio side never waits: it tries again on its next block
            audioInside.fetch_add (1);
            for (const int value : shared)
                if (value != shared.front())
                    tornSeen = true;
            ++audioWrites;
            audioInside.fetch_sub (1);
            gate.leave();
            entries.fetch_add (1, std::memory_order_relaxed);
        }
    });

    int writesSeen = 0;
    for (int round = 1; round <= 2000; ++round)
    {
        gate.pause();
        if (audioInside.load() != 0)
            overlapSeen = true;
        shared.fill (round);
        if (audioWrites < writesSeen)
            overlapSeen = true; // the audio side's count went back: a write was lost in an overlap
        writesSeen = audioWrites;
        if (audioInside.load() != 0)
            overlapSeen = true;
        gate.resume();
        // Leave the audio side room to come in now and then.
        if (round % 16 == 0)
            while (entries.load (std::memory_order_relaxed) < round / 16)
                std::this_thread::yield();
    }
    stop = true;
    audio.join();

    EXPECT_FALSE (overlapSeen.load()) << "the audio side was inside while the gate was paused";
    EXPECT_FALSE (tornSeen.load()) << "the audio side read data the message side was writing";
    EXPECT_GE (entries.load(), 2000 / 16);
    EXPECT_EQ (audioWrites, entries.load());
}

TEST (AudioGate, WriterFlagAdmitsOneWriterAndTheAudioSideNeverWaits)
{
    Watchdog watchdog (120s, "the writer flag loop");
    WriterFlag flag;
    std::array<float, 16> values {};
    std::atomic<bool> stop { false }, tornSeen { false };
    std::atomic<int> audioWrites { 0 }, audioRefusals { 0 };

    ASSERT_TRUE (flag.tryAcquire());
    EXPECT_FALSE (flag.tryAcquire()) << "taken: the audio side is refused, not kept waiting";
    flag.release();

    std::thread audio ([&] {
        for (int i = 0; ! stop.load (std::memory_order_relaxed); ++i)
        {
            if (! flag.tryAcquire())
            {
                audioRefusals.fetch_add (1, std::memory_order_relaxed);
                continue;
            }
            values.fill ((float) -i);
            flag.release();
            audioWrites.fetch_add (1, std::memory_order_relaxed);
        }
    });

    for (int round = 1; round <= 2000; ++round)
    {
        flag.acquireYielding();
        values.fill ((float) round);
        for (const float value : values)
            if (value != (float) round)
                tornSeen = true;
        flag.release();
        if (round % 16 == 0)
            while (audioWrites.load (std::memory_order_relaxed) < round / 16)
                std::this_thread::yield();
    }
    stop = true;
    audio.join();

    EXPECT_FALSE (tornSeen.load()) << "both sides wrote at once";
    EXPECT_GE (audioWrites.load(), 2000 / 16);
}
