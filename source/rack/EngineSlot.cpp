#include "rack/EngineSlot.h"

#include <algorithm>

namespace vantor
{
EngineSlot::EngineSlot (std::string_view catalogueTypeId, std::span<const float> values, bool bypass,
                        std::unique_ptr<ModuleEngine> engineToOwn)
    : engine (std::move (engineToOwn)),
      typeId (catalogueTypeId),
      count (std::min (values.size(), maxParameters)),
      published (new std::atomic<float>[maxParameters]),
      waveIn (new AtomicFrame[(size_t) waveFrames]),
      waveOut (new AtomicFrame[(size_t) waveFrames])
{
    for (size_t i = 0; i < maxParameters; ++i)
        published[i].store (i < count ? values[i] : 0.0f, std::memory_order_relaxed);
    std::copy_n (values.begin(), count, working.begin());
    bypassed.store (bypass, std::memory_order_relaxed);

    for (int i = 0; i < waveFrames; ++i)
        for (int c = 0; c < 2; ++c)
        {
            waveIn[(size_t) i][(size_t) c].store (0.0f, std::memory_order_relaxed);
            waveOut[(size_t) i][(size_t) c].store (0.0f, std::memory_order_relaxed);
        }
}

// Sequence lock: odd while values are being written. One publisher at a time (the rack's writer flag),
// so a plain increment is enough; the fences order the value stores inside the odd window.
void EngineSlot::publish (size_t index, float value) noexcept
{
    if (index >= count)
        return;
    version.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    published[index].exchange (value, std::memory_order_relaxed);
    version.fetch_add (1, std::memory_order_release);
}

void EngineSlot::publishAll (std::span<const float> values) noexcept
{
    const auto n = std::min (values.size(), count);
    version.fetch_add (1, std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_release);
    for (size_t i = 0; i < n; ++i)
        published[i].exchange (values[i], std::memory_order_relaxed);
    version.fetch_add (1, std::memory_order_release);
}

void EngineSlot::copyPublished (float* destination) const noexcept
{
    for (size_t i = 0; i < count; ++i)
        destination[i] = published[i].load (std::memory_order_relaxed);
}

void EngineSlot::readParameters() noexcept
{
    const auto before = version.load (std::memory_order_acquire);
    if ((before & 1u) != 0)
        return;

    std::array<float, maxParameters> copy;
    for (size_t i = 0; i < count; ++i)
        copy[i] = published[i].load (std::memory_order_relaxed);
    std::atomic_thread_fence (std::memory_order_acquire);
    if (version.load (std::memory_order_relaxed) != before)
        return;
    std::copy_n (copy.begin(), count, working.begin());
}
} // namespace vantor
