#pragma once

#include <atomic>
#include <thread>

namespace vantor
{
/** Keeps the audio thread out while the message thread replaces what it reads.

    The protocol, in one word of two bits: `inside` is set while the audio side works behind the
    gate, `pauseRequested` while the message side holds it shut.

    - Audio side, `tryEnter`: a compare-and-swap from open (0) to inside (1). It never waits: a gate
      that is paused or occupied refuses, and the caller takes its fallback (silence, a retry on the
      next block, a published stand-in). `leave` clears `inside`: inside becomes open, and
      pausedInside (a pause asked for meanwhile) becomes paused.
    - Message side, `pause`: sets `pauseRequested`, then yields until `inside` is clear. From its
      return until `resume`, the audio side cannot be inside, so everything it reads may be changed.
      The wait is bounded by one pass of the audio side, which leaves without waiting on anything.
      `resume` opens the gate again. Pausing twice is harmless; only the message side writes the
      pause bit, and its callers serialise themselves with their own lock.

    Every change of the word is acquire-release, so what the message side wrote before `resume` is
    seen by the audio side after `tryEnter`, and what the audio side wrote before `leave` is seen
    by the message side once `pause` returns. Lock-free, no allocation. */
class AudioGate
{
public:
    enum class State : int
    {
        open = 0,
        inside = 1,
        paused = 2,
        pausedInside = 3
    };

    /** What a `tryEnter` met: only `entered` lets the caller in (and obliges it to `leave`);
        `paused` is a gate held shut with nobody inside, `occupied` one another audio call is in. */
    enum class Entry
    {
        entered,
        paused,
        occupied
    };

    explicit AudioGate (State initial) noexcept : word ((int) initial) {}

    AudioGate (const AudioGate&) = delete;
    AudioGate& operator= (const AudioGate&) = delete;

    //==============================================================================
    // Audio side: never waits.
    [[nodiscard]] Entry tryEnter() noexcept
    {
        int expected = (int) State::open;
        if (word.compare_exchange_strong (expected, insideBit, std::memory_order_acq_rel, std::memory_order_acquire))
            return Entry::entered;
        return expected == (int) State::paused ? Entry::paused : Entry::occupied;
    }

    void leave() noexcept { word.fetch_sub (insideBit, std::memory_order_acq_rel); }

    //==============================================================================
    // Message side.
    void pause() noexcept
    {
        word.fetch_or (pauseBit, std::memory_order_acq_rel);
        while ((word.load (std::memory_order_acquire) & insideBit) != 0)
            std::this_thread::yield();
    }

    void resume() noexcept { word.store ((int) State::open, std::memory_order_release); }

    //==============================================================================
    State state() const noexcept { return (State) word.load (std::memory_order_acquire); }
    /** Held shut with the audio side out: what `pause` leaves behind. */
    bool isPaused() const noexcept { return state() == State::paused; }
    bool isOccupied() const noexcept { return (word.load (std::memory_order_acquire) & insideBit) != 0; }

private:
    static constexpr int insideBit = (int) State::inside;
    static constexpr int pauseBit = (int) State::paused;

    std::atomic<int> word;
};

/** One writer at a time for values that both threads publish (a sequence-counted parameter array).
    The audio side only tries and, refused, retries on its next block; the message side yields until
    the flag is free, which takes at most one real-time call of the audio side. */
class WriterFlag
{
public:
    [[nodiscard]] bool tryAcquire() noexcept { return ! taken.exchange (true, std::memory_order_acquire); }

    void acquireYielding() noexcept
    {
        while (taken.exchange (true, std::memory_order_acquire))
            std::this_thread::yield();
    }

    void release() noexcept { taken.store (false, std::memory_order_release); }

private:
    std::atomic<bool> taken { false };
};
} // namespace vantor
