#pragma once

// A hot function marked VANTOR_WITH_AVX_CLONE is also built for AVX and chosen at load time: the same
// operations in the same order (AVX brings no fused multiply-add), so both builds give identical results,
// while the three-operand forms spare the register copies of the two-operand SSE2 baseline. Call such a
// function only from the file that defines it: a caller elsewhere gets a resolver of its own, whose
// clones the linker may not find.
#if defined(__GNUC__) && defined(__x86_64__) && defined(__ELF__)
#define VANTOR_WITH_AVX_CLONE __attribute__ ((target_clones ("avx", "default")))
#else
#define VANTOR_WITH_AVX_CLONE
#endif
