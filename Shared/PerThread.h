#pragma once

// One T per thread, value-initialised on a thread's first use (Tag tells apart objects of one type).
// ELF builds use thread_local. MinGW's thread_local is emulated through winpthread, whose key lookup
// takes a spin lock on every access, which the audio thread must not; there the object lives in a
// fiber-local slot of the system's own (a plain read per access) and is deleted when its thread ends.

#if defined(_WIN32)
namespace vantor::detail
{
using PerThreadDeleter = void (*) (void*);
unsigned long newPerThreadSlot (PerThreadDeleter deleter) noexcept;
void* perThreadValue (unsigned long slot) noexcept;
void setPerThreadValue (unsigned long slot, void* value) noexcept;
} // namespace vantor::detail
#endif

namespace vantor
{
template <typename T, typename Tag>
T& perThread() noexcept
{
#if defined(_WIN32)
    static const unsigned long slot = detail::newPerThreadSlot ([] (void* p) { delete static_cast<T*> (p); });
    auto* value = static_cast<T*> (detail::perThreadValue (slot));
    if (value == nullptr)
    {
        value = new T();
        detail::setPerThreadValue (slot, value);
    }
    return *value;
#else
    thread_local T value {};
    return value;
#endif
}
} // namespace vantor
