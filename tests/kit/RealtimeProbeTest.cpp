/*
 * Checks the realtime probe itself: that it counts heap calls, locks and waits, and that it stays
 * silent on code that makes none. A table pairs small functions with the exact counts they must
 * produce, and one test runs each through countRealtimeViolations. The other tests cover the
 * EXPECT_REALTIME_SAFE macro and the RealtimeGuard beneath a scope: its limit to its own thread,
 * its disarming and its nesting. Setup that allocates or locks has to happen before a guard is
 * armed, or it would be counted too.
 */
#include "realtime/RealtimeProbe.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <malloc.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <semaphore.h>
#include <shared_mutex>
#include <thread>
#include <vector>

using namespace vantor::test;

namespace
{
// The optimiser may drop a new/delete or malloc/free pair whose block is never used, even with a
// replaced allocator; passing the pointer through an empty asm keeps the pair.
template <typename T>
void keep (T* p)
{
    // The pointer is an input and memory is marked as clobbered, so the compiler must assume the
    // block is read here and cannot remove its allocation.
    asm volatile ("" : : "r"(p) : "memory");
}

// Serves several tests as a known load of exactly two violations, one allocation and then one
// deallocation.
void allocateAndFree()
{
    auto* p = new int (1);
    keep (p);
    delete p;
}

// The alignment exceeds what plain operator new guarantees on the usual platforms, so new and
// delete pick the overloads that take an alignment, which the probe has to cover separately.
struct alignas (64) Wide
{
    float lanes[16];
};

struct DetectedCase
{
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture and each case must
    // create everything it uses.
    void (*run)();
    // In order: allocations, deallocations, locks, waits, and the kind that must be seen first.
    RealtimeCounts expected;
};

const DetectedCase detectedCases[] = {
    { "new and delete", allocateAndFree, { 1, 1, 0, 0, ViolationKind::allocation } },
    { "new[] and delete[]", [] { auto* p = new float[64]; keep (p); delete[] p; }, { 1, 1, 0, 0, ViolationKind::allocation } },
    { "aligned new", [] { auto* p = new Wide; keep (p); delete p; }, { 1, 1, 0, 0, ViolationKind::allocation } },
    { "nothrow new", [] { auto* p = new (std::nothrow) int[4]; keep (p); delete[] p; }, { 1, 1, 0, 0, ViolationKind::allocation } },
    { "malloc and free", [] { auto* p = std::malloc (32); keep (p); std::free (p); }, { 1, 1, 0, 0, ViolationKind::allocation } },
    { "calloc, realloc, realloc to 0",
      [] {
          // Calloc and the growing realloc count as one allocation each, and the realloc to size 0
          // as the single deallocation, which gives the 2 and 1 expected below. Growing a block
          // therefore adds no deallocation, even if the block moves.
          auto* p = std::calloc (4, 8);
          keep (p);
          p = std::realloc (p, 4096);
          keep (p);
          keep (std::realloc (p, 0));
      },
      { 2, 1, 0, 0, ViolationKind::allocation } },
#if ! defined(_WIN32) // glibc's aligned forms; the Windows C library has none of them
    { "aligned_alloc, posix_memalign, memalign",
      [] {
          // The size is a multiple of the alignment (256 = 4 x 64), as aligned_alloc traditionally
          // requires.
          void* a = std::aligned_alloc (64, 256);
          void* b = nullptr;
          keep (a);
          if (posix_memalign (&b, 64, 256) == 0)
              keep (b);
          void* c = memalign (64, 256);
          keep (c);
          std::free (a);
          std::free (b);
          std::free (c);
      },
      { 3, 3, 0, 0, ViolationKind::allocation } },
#endif
    { "std::vector growth",
      [] {
          // Three allocations for the three capacities; the first two blocks are freed as the
          // vector outgrows them and the last by its destructor, which makes three deallocations.
          std::vector<int> v;
          for (int i = 0; i < 3; ++i)
              v.push_back (i);   // capacity 1, 2, 4
          keep (v.data());
      },
      { 3, 3, 0, 0, ViolationKind::allocation } },
    { "std::mutex lock", [] { std::mutex m; m.lock(); m.unlock(); }, { 0, 0, 1, 0, ViolationKind::lock } },
    { "std::mutex try_lock", [] { std::mutex m; if (m.try_lock()) m.unlock(); }, { 0, 0, 1, 0, ViolationKind::lock } },
    { "std::timed_mutex try_lock_for",
      [] {
          // Nobody else holds the mutex, so the attempt succeeds at once. It still counts as a
          // lock, because the probe counts the call and not the time spent blocked; the unlock
          // adds nothing.
          std::timed_mutex m;
          if (m.try_lock_for (std::chrono::milliseconds (1)))
              m.unlock();
      },
      { 0, 0, 1, 0, ViolationKind::lock } },
    { "std::shared_mutex lock_shared", [] { std::shared_mutex m; m.lock_shared(); m.unlock_shared(); }, { 0, 0, 1, 0, ViolationKind::lock } },
    { "pthread spin lock",
      [] {
          pthread_spinlock_t s;
          pthread_spin_init (&s, PTHREAD_PROCESS_PRIVATE);
          pthread_spin_lock (&s);
          pthread_spin_unlock (&s);
          pthread_spin_destroy (&s);
      },
      { 0, 0, 1, 0, ViolationKind::lock } },
    { "std::condition_variable wait_for",
      [] {
          std::mutex m;
          std::condition_variable cv;
          std::unique_lock lock (m);
          // Nobody notifies, so the wait normally ends by its timeout. Taking the mutex again on
          // the way out is not counted as a second lock, and the lock taken before the wait makes
          // lock the first kind.
          cv.wait_for (lock, std::chrono::microseconds (100));
      },
      { 0, 0, 1, 1, ViolationKind::lock } },
    { "semaphore waits",
      [] {
          sem_t s;
          // A starting count of 2 lets both waits return at once, yet each must still be counted.
          sem_init (&s, 0, 2);
          sem_wait (&s);
          timespec deadline {};
          clock_gettime (CLOCK_REALTIME, &deadline);
          // sem_timedwait takes an absolute time on the realtime clock, hence the current time
          // plus one second.
          deadline.tv_sec += 1;
          sem_timedwait (&s, &deadline);
          sem_destroy (&s);
      },
      { 0, 0, 0, 2, ViolationKind::wait } },
    // sleep_for runs inside libstdc++.so, so this also shows the interposition reaches shared libraries.
    { "std::this_thread::sleep_for", [] { std::this_thread::sleep_for (std::chrono::microseconds (10)); }, { 0, 0, 0, 1, ViolationKind::wait } },
    { "std::this_thread::yield", [] { std::this_thread::yield(); }, { 0, 0, 0, 1, ViolationKind::wait } },
    // JUCE is compiled into vantor_core, a static library: its calls must reach the probe as well.
    { "juce::String construction",
      [] {
          juce::String s ("long enough to need a heap block");
          keep (s.toRawUTF8());
      },
      { 1, 1, 0, 0, ViolationKind::allocation } },
    { "juce::CriticalSection", [] { juce::CriticalSection cs; const juce::ScopedLock sl (cs); }, { 0, 0, 1, 0, ViolationKind::lock } },
};
} // namespace

TEST (RealtimeProbe, DetectsEachKindOfViolation)
{
    for (const auto& c : detectedCases)
    {
#if defined(_WIN32)
        // Windows: JUCE's critical section is a Win32 call into a system DLL, beyond link-time wrapping;
        // winpthread allocates a mutex's or semaphore's state on first use, so each case is checked for
        // at least its own violations there.
        if (std::string_view (c.name) == "juce::CriticalSection")
            continue;
        // Extra violations from first use are allowed here, so the counts are lower bounds, and
        // the first kind only has to be something other than none because an extra one may precede
        // the expected one.
        const auto seen = countRealtimeViolations (c.run);
        EXPECT_GE (seen.allocations, c.expected.allocations) << c.name << ": " << seen.description;
        EXPECT_GE (seen.deallocations, c.expected.deallocations) << c.name << ": " << seen.description;
        EXPECT_GE (seen.locks, c.expected.locks) << c.name << ": " << seen.description;
        EXPECT_GE (seen.waits, c.expected.waits) << c.name << ": " << seen.description;
        EXPECT_NE (seen.first, ViolationKind::none) << c.name;
        continue;
#endif
        // The counts must match exactly, so both a missed call and one counted twice fail the
        // case.
        const auto report = countRealtimeViolations (c.run);
        EXPECT_EQ (report.allocations, c.expected.allocations) << c.name << ": " << report.description;
        EXPECT_EQ (report.deallocations, c.expected.deallocations) << c.name << ": " << report.description;
        EXPECT_EQ (report.locks, c.expected.locks) << c.name << ": " << report.description;
        EXPECT_EQ (report.waits, c.expected.waits) << c.name << ": " << report.description;
        EXPECT_EQ (report.first, c.expected.first) << c.name << ": " << report.description;
    }
}

TEST (RealtimeProbe, RealtimeSafeCodeIsClean)
{
    std::atomic<int> counter { 0 };
    std::vector<float> reserved;
    // The reservation, the audio buffer and the string are made before any guarded statement, so
    // only their later use is checked.
    reserved.reserve (16);
    juce::AudioBuffer<float> buffer (2, 256);
    const juce::String existing ("shared, not copied");
    juce::SpinLock spin;

    EXPECT_REALTIME_SAFE ({
        double sum = 0.0;
        for (int i = 1; i < 1000; ++i)
            sum += std::sqrt (static_cast<double> (i)) / i;
        keep (&sum);
    });
    // From 0, the add gives 1, the compare finds the expected 1 and stores 5, and the exchange
    // stores 5 + 1 = 6. The check at the end of the test thus also shows that the macro ran its
    // statement exactly once.
    EXPECT_REALTIME_SAFE ({
        counter.fetch_add (1);
        int expected = 1;
        counter.compare_exchange_strong (expected, 5);
        counter.exchange (counter.load() + 1);
    });
    EXPECT_REALTIME_SAFE ({
        std::array<float, 512> scratch {};
        float raw[64] = {};
        scratch[3] = raw[5] + 1.0f;
        keep (scratch.data());
    });
    EXPECT_REALTIME_SAFE (reserved.push_back (1.0f));   // within capacity
    EXPECT_REALTIME_SAFE ({
        buffer.clear();
        buffer.applyGain (0.5f);
    });
    EXPECT_REALTIME_SAFE ({
        juce::String copy (existing);   // reference counted
        keep (copy.toRawUTF8());
    });
    EXPECT_REALTIME_SAFE (const juce::SpinLock::ScopedLockType sl (spin));   // uncontended: atomics only
    // Releasing a null pointer frees nothing, so neither call may count as a deallocation.
    EXPECT_REALTIME_SAFE ({
        int* none = nullptr;
        delete none;
        std::free (nullptr);
    });
    EXPECT_EQ (counter.load(), 6);
}

TEST (RealtimeProbe, MacroFailsWithADescription)
{
    // The inner failure is captured and its message must contain this text, so the wording, the
    // plural forms and the total of 1 + 1 = 2 are all fixed by this test.
    EXPECT_NONFATAL_FAILURE (EXPECT_REALTIME_SAFE (allocateAndFree()),
                             "2 violations (first: allocation): 1 allocation, 1 deallocation, 0 locks, 0 waits");
}

TEST (RealtimeProbe, OtherThreadsAreNotCounted)
{
    // Phase 0 holds the worker back, 1 says the main thread's guard is armed, and 2 says the
    // worker has finished its violations.
    std::atomic<int> phase { 0 };
    RealtimeReport workerReport;
    std::thread worker ([&] {
        while (phase.load() != 1)
            std::this_thread::yield();
        // These run while the main thread's guard is armed but before the worker has one, so they
        // must appear in neither result.
        allocateAndFree();
        std::mutex m;
        m.lock();
        m.unlock();
        // A guard of the worker's own counts the worker only.
        workerReport = countRealtimeViolations (allocateAndFree);
        phase.store (2);
    });

    RealtimeCounts mine;
    {
        RealtimeGuard guard;
        phase.store (1);
        while (phase.load() != 2) {}   // busy: sleeping or yielding here would count
        mine = guard.counts();
    }
    // The join comes after the guard's scope, so waiting for the worker cannot count. It also
    // completes the worker before its report is read.
    worker.join();

    EXPECT_EQ (mine.total(), 0) << describe (mine);
    EXPECT_EQ (workerReport.allocations, 1) << workerReport.description;
    EXPECT_EQ (workerReport.total(), 2) << workerReport.description;
}

TEST (RealtimeProbe, CountingStopsWhenTheGuardIsDisarmed)
{
    RealtimeGuard guard;
    allocateAndFree();
    guard.disarm();
    allocateAndFree();
    std::mutex m;
    m.lock();
    m.unlock();

    // Counts stay readable after disarming and hold only the first allocateAndFree; the second one
    // and the mutex lock came too late.
    const auto counts = guard.counts();
    EXPECT_EQ (counts.allocations, 1);
    EXPECT_EQ (counts.deallocations, 1);
    EXPECT_EQ (counts.locks, 0);
    EXPECT_EQ (guard.violations(), 2);
}

TEST (RealtimeProbe, NestedGuardsRollUp)
{
    // Declared outside the guarded scopes so that the counts outlive the guards they are copied
    // from.
    RealtimeCounts inner, outer;
    {
        std::mutex m;
        m.lock(); // once unguarded: winpthread makes a mutex's state on its first lock
        m.unlock();
        RealtimeGuard outerGuard;
        m.lock();
        m.unlock();
        {
            RealtimeGuard innerGuard;
            allocateAndFree();
            inner = innerGuard.counts();
        }
        std::this_thread::yield();
        // Disarming first fixes the outer counts before they are copied.
        outerGuard.disarm();
        outer = outerGuard.counts();
    }
    EXPECT_EQ (inner.total(), 2);
    EXPECT_EQ (inner.first, ViolationKind::allocation);
    // The outer guard never allocated directly: its allocation and deallocation come from the
    // inner scope, beside its own lock and yield. The first kind is lock because the mutex was
    // taken before the inner guard existed.
    EXPECT_EQ (outer.allocations, 1);
    EXPECT_EQ (outer.deallocations, 1);
    EXPECT_EQ (outer.locks, 1);
    EXPECT_EQ (outer.waits, 1);
    EXPECT_EQ (outer.first, ViolationKind::lock);
}
