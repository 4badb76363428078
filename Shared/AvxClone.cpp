#include "Shared/AvxClone.h"

#if defined(VANTOR_AVX_NAMED_VERSIONS)
// Read while the library loads, before any audio runs; the check covers the system's AVX state too.
const bool vantor::avx::available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();
#endif
