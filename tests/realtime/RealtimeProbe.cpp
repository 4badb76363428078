#include "RealtimeProbe.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <malloc.h>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <time.h>
#if defined(_WIN32)
 #include <windows.h>
#else
 #include <dlfcn.h>
 #include <unistd.h>
#endif

// Everything here is linked into the test executable as object code: definitions in the executable
// take precedence over glibc's and libstdc++'s, both for calls from the executable itself (vantor_core
// and JUCE included) and, through the dynamic linker, for calls from the shared libraries it loads.

#if defined(_WIN32)
// On Windows everything is linked statically into the executable, and the linker wraps the C
// allocator and the pthread entry points (--wrap, see tests/CMakeLists.txt): each call reaches
// __wrap_X here, which reaches the real one as __real_X. The Win32 calls themselves (critical
// sections, events, Sleep) come from system DLLs, beyond link-time wrapping: they are not counted.
extern "C" void* __real_malloc (std::size_t);
extern "C" void* __real_calloc (std::size_t, std::size_t);
extern "C" void* __real_realloc (void*, std::size_t);
extern "C" void __real_free (void*);
#define VANTOR_RAW_MALLOC __real_malloc
#define VANTOR_RAW_FREE __real_free
#else
// glibc's allocator under its internal names, so the replacements below can reach it without
// looking anything up.
extern "C" void* __libc_malloc (std::size_t) noexcept;
extern "C" void* __libc_calloc (std::size_t, std::size_t) noexcept;
extern "C" void* __libc_realloc (void*, std::size_t) noexcept;
extern "C" void* __libc_memalign (std::size_t, std::size_t) noexcept;
extern "C" void __libc_free (void*) noexcept;
#define VANTOR_RAW_MALLOC __libc_malloc
#define VANTOR_RAW_FREE __libc_free
#endif

namespace
{
using vantor::test::RealtimeCounts;
using vantor::test::ViolationKind;

constexpr int kindCount = 5;

// Plain zero-initialised data with no constructor, and initial-exec TLS: touching it never runs
// code, allocates or locks, which matters because it is read inside malloc itself.
struct ThreadState
{
    int armed;      // live guards in this thread
    int resolving;  // the probe's own symbol lookups, which must not count against the caller
    int first;
    int byKind[kindCount];
};

#if defined(_WIN32)
// MinGW's thread_local is emulated and allocates on a thread's first touch, inside malloc itself:
// the states live in a fixed table instead, one slot claimed per thread id (ids are reused, and a
// reused slot is harmless: a guard starts from zero).
struct ThreadSlot
{
    std::atomic<unsigned long> owner;
    ThreadState state;
};
constexpr std::size_t slotCount = 16384;
constinit ThreadSlot slots[slotCount] {};
constinit ThreadState overflowState {};

ThreadState& threadState() noexcept
{
    const unsigned long id = GetCurrentThreadId();
    std::size_t i = (id * 2654435761u) % slotCount;
    for (std::size_t n = 0; n < slotCount; ++n, i = (i + 1) % slotCount)
    {
        unsigned long owner = slots[i].owner.load (std::memory_order_acquire);
        if (owner == 0 && slots[i].owner.compare_exchange_strong (owner, id, std::memory_order_acq_rel))
            return slots[i].state;
        if (owner == id)
            return slots[i].state;
    }
    return overflowState; // a full table: this thread shares a slot nobody arms reliably
}
#else
static thread_local ThreadState state __attribute__ ((tls_model ("initial-exec")));

inline ThreadState& threadState() noexcept { return state; }
#endif

inline void note (ViolationKind kind) noexcept
{
    if (threadState().armed == 0 || threadState().resolving != 0)
        return;
    if (threadState().first == 0)
        threadState().first = static_cast<int> (kind);
    ++threadState().byKind[static_cast<int> (kind)];
}

RealtimeCounts readState() noexcept
{
    RealtimeCounts counts;
    counts.allocations = threadState().byKind[static_cast<int> (ViolationKind::allocation)];
    counts.deallocations = threadState().byKind[static_cast<int> (ViolationKind::deallocation)];
    counts.locks = threadState().byKind[static_cast<int> (ViolationKind::lock)];
    counts.waits = threadState().byKind[static_cast<int> (ViolationKind::wait)];
    counts.first = static_cast<ViolationKind> (threadState().first);
    return counts;
}

void writeState (const RealtimeCounts& counts) noexcept
{
    threadState().byKind[static_cast<int> (ViolationKind::allocation)] = counts.allocations;
    threadState().byKind[static_cast<int> (ViolationKind::deallocation)] = counts.deallocations;
    threadState().byKind[static_cast<int> (ViolationKind::lock)] = counts.locks;
    threadState().byKind[static_cast<int> (ViolationKind::wait)] = counts.waits;
    threadState().first = static_cast<int> (counts.first);
}

#if defined(_WIN32)
void* rawAlignedAllocate (std::size_t alignment, std::size_t size) noexcept { return _aligned_malloc (size, alignment); }
void rawAlignedFree (void* p) noexcept { _aligned_free (p); }
#else
void* rawAlignedAllocate (std::size_t alignment, std::size_t size) noexcept { return __libc_memalign (alignment, size); }
void rawAlignedFree (void* p) noexcept { __libc_free (p); }
#endif

// Counted once per new-expression, however often the new-handler makes it retry.
void* allocateOrThrow (std::size_t size, std::size_t alignment)
{
    note (ViolationKind::allocation);
    if (size == 0)
        size = 1;
    for (;;)
    {
        if (auto* p = alignment > alignof (std::max_align_t) ? rawAlignedAllocate (alignment, size)
                                                              : VANTOR_RAW_MALLOC (size))
            return p;
        if (auto handler = std::get_new_handler())
            handler();
        else
            throw std::bad_alloc();
    }
}

void* allocateOrNull (std::size_t size, std::size_t alignment) noexcept
{
    try
    {
        return allocateOrThrow (size, alignment);
    }
    catch (...)
    {
        return nullptr;
    }
}

void release (void* p) noexcept
{
    // Deleting a null pointer does nothing, and real-time code does it legitimately.
    if (p != nullptr)
        note (ViolationKind::deallocation);
    VANTOR_RAW_FREE (p);
}

void releaseAligned (void* p) noexcept
{
    if (p != nullptr)
        note (ViolationKind::deallocation);
    rawAlignedFree (p);
}

#if defined(_WIN32)
} // namespace

// The pthread entry points MinGW's threads are built on (winpthread, linked statically).
#define VANTOR_RT_WRAPPED(X)                                                                            \
    X (lock, pthread_mutex_lock, (pthread_mutex_t * m), (m))                                            \
    X (lock, pthread_mutex_trylock, (pthread_mutex_t * m), (m))                                         \
    X (lock, pthread_mutex_timedlock, (pthread_mutex_t * m, const timespec* t), (m, t))                 \
    X (lock, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l))                                        \
    X (lock, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l))                                     \
    X (lock, pthread_rwlock_timedrdlock, (pthread_rwlock_t * l, const timespec* t), (l, t))             \
    X (lock, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l))                                        \
    X (lock, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l))                                     \
    X (lock, pthread_rwlock_timedwrlock, (pthread_rwlock_t * l, const timespec* t), (l, t))             \
    X (lock, pthread_spin_lock, (pthread_spinlock_t * s), (s))                                          \
    X (lock, pthread_spin_trylock, (pthread_spinlock_t * s), (s))                                       \
    X (wait, pthread_cond_wait, (pthread_cond_t * c, pthread_mutex_t * m), (c, m))                      \
    X (wait, pthread_cond_timedwait, (pthread_cond_t * c, pthread_mutex_t * m, const timespec* t), (c, m, t)) \
    X (wait, sem_wait, (sem_t * s), (s))                                                                \
    X (wait, sem_trywait, (sem_t * s), (s))                                                             \
    X (wait, sem_timedwait, (sem_t * s, const timespec* t), (s, t))                                     \
    X (wait, nanosleep, (const timespec* r, timespec* left), (r, left))                                 \
    X (wait, sched_yield, (), ())

#define VANTOR_RT_WRAP(kind, name, params, args)                                                        \
    extern "C" int __real_##name params;                                                                \
    extern "C" int __wrap_##name params                                                                 \
    {                                                                                                   \
        note (ViolationKind::kind);                                                                     \
        return __real_##name args;                                                                      \
    }
VANTOR_RT_WRAPPED (VANTOR_RT_WRAP)

// The C allocator (msvcrt's, wrapped).
extern "C"
{
void* __wrap_malloc (std::size_t size)
{
    note (ViolationKind::allocation);
    return __real_malloc (size);
}

void* __wrap_calloc (std::size_t count, std::size_t size)
{
    note (ViolationKind::allocation);
    return __real_calloc (count, size);
}

void* __wrap_realloc (void* p, std::size_t size)
{
    // Size 0 with a block frees it (msvcrt's behaviour too); anything else may allocate.
    note (p != nullptr && size == 0 ? ViolationKind::deallocation : ViolationKind::allocation);
    return __real_realloc (p, size);
}

void __wrap_free (void* p)
{
    release (p);
}
}
#else
// The real pthread, semaphore and sleep functions, found once with dlsym(RTLD_NEXT). dlsym may
// itself allocate, hence the resolving mark.
template <typename Fn>
struct Next
{
    const char* name;
    std::atomic<Fn> fn {};

    Fn get() noexcept
    {
        if (auto found = fn.load (std::memory_order_acquire))
            return found;
        ++threadState().resolving;
        auto found = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
        --threadState().resolving;
        if (found == nullptr)
        {
            static constexpr char message[] = "RealtimeProbe: a forwarded function is missing\n";
            [[maybe_unused]] auto ignored = ::write (2, message, sizeof (message) - 1);
            std::abort();
        }
        fn.store (found, std::memory_order_release);
        return found;
    }
};
} // namespace

// kind, name, parameters, arguments, noexcept-ness as glibc declares the function.
// All of them return int. The clock variants matter: libstdc++ 12 implements timed waits on
// std::condition_variable and std::timed_mutex with pthread_cond_clockwait and pthread_mutex_clocklock.
#define VANTOR_RT_FORWARDED(X)                                                                                      \
    X (lock, pthread_mutex_lock, (pthread_mutex_t * m), (m), noexcept)                                              \
    X (lock, pthread_mutex_trylock, (pthread_mutex_t * m), (m), noexcept)                                           \
    X (lock, pthread_mutex_timedlock, (pthread_mutex_t* __restrict m, const timespec* __restrict t), (m, t), noexcept) \
    X (lock, pthread_mutex_clocklock, (pthread_mutex_t* __restrict m, clockid_t c, const timespec* __restrict t),  \
       (m, c, t), noexcept)                                                                                         \
    X (lock, pthread_rwlock_rdlock, (pthread_rwlock_t * l), (l), noexcept)                                          \
    X (lock, pthread_rwlock_tryrdlock, (pthread_rwlock_t * l), (l), noexcept)                                       \
    X (lock, pthread_rwlock_timedrdlock, (pthread_rwlock_t* __restrict l, const timespec* __restrict t), (l, t),     \
       noexcept)                                                                                                    \
    X (lock, pthread_rwlock_clockrdlock, (pthread_rwlock_t* __restrict l, clockid_t c, const timespec* __restrict t), \
       (l, c, t), noexcept)                                                                                         \
    X (lock, pthread_rwlock_wrlock, (pthread_rwlock_t * l), (l), noexcept)                                          \
    X (lock, pthread_rwlock_trywrlock, (pthread_rwlock_t * l), (l), noexcept)                                       \
    X (lock, pthread_rwlock_timedwrlock, (pthread_rwlock_t* __restrict l, const timespec* __restrict t), (l, t),     \
       noexcept)                                                                                                    \
    X (lock, pthread_rwlock_clockwrlock, (pthread_rwlock_t* __restrict l, clockid_t c, const timespec* __restrict t), \
       (l, c, t), noexcept)                                                                                         \
    X (lock, pthread_spin_lock, (pthread_spinlock_t * s), (s), noexcept)                                            \
    X (lock, pthread_spin_trylock, (pthread_spinlock_t * s), (s), noexcept)                                         \
    X (wait, pthread_cond_wait, (pthread_cond_t* __restrict c, pthread_mutex_t* __restrict m), (c, m), )            \
    X (wait, pthread_cond_timedwait,                                                                                \
       (pthread_cond_t* __restrict c, pthread_mutex_t* __restrict m, const timespec* __restrict t), (c, m, t), )    \
    X (wait, pthread_cond_clockwait,                                                                                \
       (pthread_cond_t* __restrict c, pthread_mutex_t* __restrict m, clockid_t k, const timespec* __restrict t),    \
       (c, m, k, t), )                                                                                              \
    X (wait, sem_wait, (sem_t * s), (s), )                                                                          \
    X (wait, sem_trywait, (sem_t * s), (s), noexcept)                                                               \
    X (wait, sem_timedwait, (sem_t* __restrict s, const timespec* __restrict t), (s, t), )                          \
    X (wait, sem_clockwait, (sem_t* __restrict s, clockid_t c, const timespec* __restrict t), (s, c, t), )          \
    X (wait, usleep, (useconds_t u), (u), )                                                                         \
    X (wait, nanosleep, (const timespec* r, timespec* left), (r, left), )                                           \
    X (wait, clock_nanosleep, (clockid_t c, int flags, const timespec* r, timespec* left), (c, flags, r, left), )   \
    X (wait, sched_yield, (), (), noexcept)

#define VANTOR_RT_NEXT(kind, name, params, args, spec) constinit Next<int (*) params spec> next_##name { #name };
#define VANTOR_RT_DEFINE(kind, name, params, args, spec)                                                            \
    extern "C" int name params spec                                                                                 \
    {                                                                                                               \
        note (ViolationKind::kind);                                                                                 \
        return next_##name.get() args;                                                                              \
    }
#define VANTOR_RT_RESOLVE(kind, name, params, args, spec) next_##name.get();

namespace
{
VANTOR_RT_FORWARDED (VANTOR_RT_NEXT)

// Looks everything up before main, so no guard ever sees a lookup in practice.
[[gnu::constructor]] void resolveForwardedFunctions()
{
    VANTOR_RT_FORWARDED (VANTOR_RT_RESOLVE)
}
} // namespace

VANTOR_RT_FORWARDED (VANTOR_RT_DEFINE)

// The malloc family. glibc's own aligned_alloc is memalign under another name, so it stays that here.
extern "C"
{
void* malloc (std::size_t size) noexcept
{
    note (ViolationKind::allocation);
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size) noexcept
{
    note (ViolationKind::allocation);
    return __libc_calloc (count, size);
}

void* realloc (void* p, std::size_t size) noexcept
{
    // Size 0 with a block frees it (glibc's behaviour); anything else may allocate.
    note (p != nullptr && size == 0 ? ViolationKind::deallocation : ViolationKind::allocation);
    return __libc_realloc (p, size);
}

void free (void* p) noexcept
{
    release (p);
}

void* memalign (std::size_t alignment, std::size_t size) noexcept
{
    note (ViolationKind::allocation);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size) noexcept
{
    note (ViolationKind::allocation);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size) noexcept
{
    note (ViolationKind::allocation);
    // The same checks as glibc's own posix_memalign.
    if (alignment % sizeof (void*) != 0 || alignment == 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    if (auto* p = __libc_memalign (alignment, size))
    {
        *result = p;
        return 0;
    }
    return ENOMEM;
}
}

#endif

// Every replaceable form of operator new and delete.
void* operator new (std::size_t size) { return allocateOrThrow (size, 0); }
void* operator new[] (std::size_t size) { return allocateOrThrow (size, 0); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size, 0); }
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept { return allocateOrNull (size, 0); }
void* operator new (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, static_cast<std::size_t> (a)); }
void* operator new[] (std::size_t size, std::align_val_t a) { return allocateOrThrow (size, static_cast<std::size_t> (a)); }
void* operator new (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull (size, static_cast<std::size_t> (a));
}
void* operator new[] (std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateOrNull (size, static_cast<std::size_t> (a));
}

void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }
void operator delete (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete[] (void* p, const std::nothrow_t&) noexcept { release (p); }
void operator delete (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { releaseAligned (p); }
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned (p); }
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept { releaseAligned (p); }

namespace vantor::test
{
RealtimeGuard::RealtimeGuard() noexcept
    : enclosing (readState())
{
    writeState ({});
    ++threadState().armed;
}

RealtimeGuard::~RealtimeGuard()
{
    disarm();
}

void RealtimeGuard::disarm() noexcept
{
    if (! armed)
        return;
    armed = false;
    --threadState().armed;
    result = readState();

    // Hand this guard's counts on to an enclosing guard, whose first violation stays first.
    auto merged = enclosing;
    merged.allocations += result.allocations;
    merged.deallocations += result.deallocations;
    merged.locks += result.locks;
    merged.waits += result.waits;
    if (merged.first == ViolationKind::none)
        merged.first = result.first;
    writeState (merged);
}

RealtimeCounts RealtimeGuard::counts() const noexcept
{
    return armed ? readState() : result;
}

const char* toString (ViolationKind kind) noexcept
{
    switch (kind)
    {
        case ViolationKind::none: return "none";
        case ViolationKind::allocation: return "allocation";
        case ViolationKind::deallocation: return "deallocation";
        case ViolationKind::lock: return "lock";
        case ViolationKind::wait: return "wait";
    }
    return "unknown";
}

std::string describe (const RealtimeCounts& counts)
{
    if (counts.total() == 0)
        return "clean";
    const auto amount = [] (int n, const char* word) {
        return std::to_string (n) + " " + word + (n == 1 ? "" : "s");
    };
    return amount (counts.total(), "violation") + " (first: " + toString (counts.first) + "): "
           + amount (counts.allocations, "allocation") + ", " + amount (counts.deallocations, "deallocation") + ", "
           + amount (counts.locks, "lock") + ", " + amount (counts.waits, "wait");
}
} // namespace vantor::test
