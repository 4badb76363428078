#pragma once

// A hot function marked VANTOR_WITH_AVX_CLONE is also built for AVX and chosen at load time: the same
// operations in the same order (AVX brings no fused multiply-add), so both builds give identical results,
// while the three-operand forms spare the register copies of the two-operand SSE2 baseline. Call it
// through VANTOR_AVX_CHOSEN (call) and only from the file that defines it: a caller elsewhere gets a
// resolver of its own, whose clones the linker may not find.
//
// ELF builds use the compiler's clones and their load-time resolver. PE (64-bit Windows) has no ifunc:
// there the marked function is inlined into two named versions, one compiled for AVX, and a flag read
// once at load time picks one per call.
#if defined(__has_feature)
 #if __has_feature(thread_sanitizer)
  #define VANTOR_THREAD_SANITIZED 1
 #endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VANTOR_THREAD_SANITIZED)
 // A ThreadSanitizer build runs the clones' load-time resolvers before its runtime is up (they are
 // instrumented too), so it keeps one plain build of each marked function.
 #define VANTOR_WITH_AVX_CLONE
 #define VANTOR_AVX_CHOSEN(...) (__VA_ARGS__)
#elif defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
 #define VANTOR_WITH_AVX_CLONE __attribute__ ((target_clones ("avx", "default")))
 #define VANTOR_AVX_CHOSEN(...) (__VA_ARGS__)
#elif defined(__GNUC__) && defined(__x86_64__)
 #define VANTOR_AVX_NAMED_VERSIONS 1
 #define VANTOR_WITH_AVX_CLONE [[gnu::always_inline]] inline
 #define VANTOR_AVX_CHOSEN(...) (::vantor::avx::choose ([&]() __attribute__ ((always_inline)) { return __VA_ARGS__; }))
#else
 #define VANTOR_WITH_AVX_CLONE
 #define VANTOR_AVX_CHOSEN(...) (__VA_ARGS__)
#endif

// On a cloned function, flatten inlines everything it calls into each version, so a whole frame loop
// runs in the clone's instruction set. GCC only: clang refuses flatten beside target_clones, and its
// builds (the fuzzers) keep the calls.
#if defined(__GNUC__) && ! defined(__clang__)
 #define VANTOR_FLATTEN __attribute__ ((flatten))
#else
 #define VANTOR_FLATTEN
#endif

#if defined(VANTOR_AVX_NAMED_VERSIONS)
namespace vantor::avx
{
/** Whether this processor and its system run AVX code (read once, when the library loads). */
extern const bool available;

template <typename Body>
[[gnu::noinline]] __attribute__ ((target ("avx"))) auto withAvx (Body& body) noexcept { return body(); }

template <typename Body>
[[gnu::noinline]] auto withoutAvx (Body& body) noexcept { return body(); }

template <typename Body>
inline auto choose (Body&& body) noexcept { return available ? withAvx (body) : withoutAvx (body); }
} // namespace vantor::avx
#endif

// VANTOR_WITH_AVX_CLONE for a body that takes everything it calls inline (GCC's flatten), so the whole of
// it is built for AVX; clang refuses flatten beside its clones and builds the calls as they are.
#if defined(__clang__)
 #define VANTOR_WITH_FLATTENED_AVX_CLONE VANTOR_WITH_AVX_CLONE
#else
 #define VANTOR_WITH_FLATTENED_AVX_CLONE VANTOR_WITH_AVX_CLONE __attribute__ ((flatten))
#endif
