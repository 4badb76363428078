#include "Shared/PerThread.h"

#if defined(_WIN32)
 #include <windows.h>

namespace vantor::detail
{
unsigned long newPerThreadSlot (PerThreadDeleter deleter) noexcept
{
    // The callback runs as each thread ends (and when the slot is freed), with that thread's value.
    return FlsAlloc (reinterpret_cast<PFLS_CALLBACK_FUNCTION> (deleter));
}

void* perThreadValue (unsigned long slot) noexcept { return FlsGetValue (slot); }

void setPerThreadValue (unsigned long slot, void* value) noexcept { FlsSetValue (slot, value); }
} // namespace vantor::detail
#endif
