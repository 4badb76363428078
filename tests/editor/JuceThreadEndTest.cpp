// JUCE's threads (its timer thread among them) report their end through an atomic flag that
// stopThread polls, and one that ends on its own before it is stopped is destroyed at once: the message
// loop's shutdown does this to the timer thread whenever the thread sees its exit flag first. Under the
// sanitizer that handshake is visible only when JUCE's core is instrumented too; without it this case
// reads as a race every time, and the editor's tests as one now and then.
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vantor
{
namespace
{
class WaitingThread final : public juce::Thread
{
public:
    WaitingThread() : juce::Thread ("waiting") {}

    void run() override
    {
        // Short waits, as the timer thread's: it notices the exit flag by itself, not by a notify.
        while (! threadShouldExit())
        {
            waiting = true;
            wait (1);
        }
    }

    std::atomic<bool> waiting { false };
};

template <typename Condition>
bool within (std::chrono::seconds limit, Condition condition)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (! condition() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    return condition();
}

TEST (JuceThreadEnd, AThreadThatEndedByItselfIsDestroyedAtOnce)
{
    for (int round = 0; round < 20; ++round)
    {
        WaitingThread thread;
        ASSERT_TRUE (thread.startThread());
        ASSERT_TRUE (within (std::chrono::seconds (10), [&] { return thread.waiting.load(); }));
        // No notify: its wait times out and it ends before the destructor's stopThread looks.
        thread.signalThreadShouldExit();
        ASSERT_TRUE (within (std::chrono::seconds (10), [&] { return ! thread.isThreadRunning(); }));
    }
}
} // namespace
} // namespace vantor
