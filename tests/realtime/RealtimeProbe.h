#pragma once

// Proves in tests that audio-thread code neither allocates nor locks.
//
// The probe replaces the global allocator (operator new/delete, the malloc family) and the
// blocking pthread, semaphore and sleep entry points of the whole test executable. Each replacement
// forwards to glibc unchanged; only while a RealtimeGuard is alive in the calling thread does it
// also count the call. Other threads are never counted.
//
//     RealtimeGuard guard;
//     engine.process (block);
//     EXPECT_EQ (guard.violations(), 0);   // read before the guard ends, assert after
//
// or in one line: EXPECT_REALTIME_SAFE (engine.process (block));

#include <string>

namespace vantor::test
{

enum class ViolationKind
{
    none,
    allocation,     // operator new in every form, malloc, calloc, realloc, aligned_alloc, memalign, ...
    deallocation,   // operator delete in every form, free, realloc to size 0 (null pointers excepted)
    lock,           // mutex, read-write and spin locks, including try and timed variants
    wait            // condition variables, semaphores, sleeps and sched_yield
};

struct RealtimeCounts
{
    int allocations = 0;
    int deallocations = 0;
    int locks = 0;
    int waits = 0;
    ViolationKind first = ViolationKind::none;

    int total() const noexcept { return allocations + deallocations + locks + waits; }
};

// While alive, counts this thread's violations. Guards nest like scopes: an inner guard starts
// from zero and, when it ends, adds its counts to the enclosing one.
class RealtimeGuard
{
public:
    RealtimeGuard() noexcept;
    ~RealtimeGuard();

    RealtimeGuard (const RealtimeGuard&) = delete;
    RealtimeGuard& operator= (const RealtimeGuard&) = delete;

    // Stops counting early; the counts stay readable.
    void disarm() noexcept;

    int violations() const noexcept { return counts().total(); }
    RealtimeCounts counts() const noexcept;

private:
    RealtimeCounts enclosing;
    RealtimeCounts result;
    bool armed = true;
};

const char* toString (ViolationKind kind) noexcept;

// "clean", or e.g. "2 violations (first: allocation): 1 allocation, 1 deallocation, 0 locks, 0 waits".
std::string describe (const RealtimeCounts& counts);

struct RealtimeReport : RealtimeCounts
{
    std::string description;

    bool clean() const noexcept { return total() == 0; }
};

// Runs fn under a guard; the description is built only after the guard is down, so that building
// it is not counted.
template <typename Fn>
RealtimeReport countRealtimeViolations (Fn&& fn)
{
    RealtimeGuard guard;
    static_cast<Fn&&> (fn)();
    guard.disarm();
    const auto counts = guard.counts();
    return { counts, describe (counts) };
}

} // namespace vantor::test

// Needs gtest in the including file. The statement runs in a lambda capturing by reference; it may be
// a braced block, and commas in it need no extra parentheses.
#define EXPECT_REALTIME_SAFE(...)                                                                  \
    do                                                                                             \
    {                                                                                              \
        const auto vantorRealtimeReport = ::vantor::test::countRealtimeViolations ([&] { __VA_ARGS__; }); \
        EXPECT_TRUE (vantorRealtimeReport.clean()) << #__VA_ARGS__ << ": " << vantorRealtimeReport.description; \
    } while (false)
