/*
 * Carries one module's parameter values, bypass flag and meters between the publishing side and
 * the audio thread without a lock. Values enter through publish or publishAll, which bracket their
 * writes with two steps of a version counter. readParameters copies them into the working vector
 * when that counter was even and stayed the same around the copy. Meters travel the other way:
 * takeEngineMeters folds engine readings in, and readMeters collects them and restarts the peaks.
 */
#include "rack/EngineSlot.h"

#include <algorithm>

namespace vantor
{
EngineSlot::EngineSlot (const ModuleTraits& typeTraits, std::span<const float> values, bool bypass,
                        std::unique_ptr<ModuleEngine> engineToOwn)
    : engine (std::move (engineToOwn)),
      traits (&typeTraits),
      typeId (typeTraits.info.typeId),
      count (std::min (values.size(), maxParameters)),
      published (new std::atomic<float>[maxParameters]),
      waveIn (new AtomicFrame[(size_t) waveFrames]),
      waveOut (new AtomicFrame[(size_t) waveFrames])
{
    for (size_t i = 0; i < maxParameters; ++i)
        published[i].store (i < count ? values[i] : 0.0f, std::memory_order_relaxed);
    std::copy_n (values.begin(), count, working.begin());
    bypassed.store (bypass, std::memory_order_relaxed);

    const auto table = typeTraits.meterFields;
    // The minimum keeps a long table inside the fixed rule array. Rules past a short table keep
    // fromEngine false, so takeEngineMeters skips those fields.
    for (size_t i = 0; i < std::min (table.size(), maxOwnMeterFields); ++i)
        ownMeterRules[i] = { table[i].source == MeterSource::engine, table[i].taking == MeterTaking::whileActive,
                             table[i].combination == MeterCombination::latest };

    for (int i = 0; i < waveFrames; ++i)
    {
        waveIn[(size_t) i].store (0.0f, 0.0f);
        waveOut[(size_t) i].store (0.0f, 0.0f);
    }
}

// Sequence lock: odd while values are being written. One publisher at a time (the rack's writer flag).
// Each value is stored with release and read with acquire, so a reader that sees any new value also
// sees the odd count that came before it, and rejects its copy.
void EngineSlot::publish (size_t index, float value) noexcept
{
    if (index >= count)
        return;
    version.fetch_add (1, std::memory_order_relaxed);
    published[index].store (value, std::memory_order_release);
    version.fetch_add (1, std::memory_order_release);
}

void EngineSlot::publishAll (std::span<const float> values) noexcept
{
    // Surplus values are ignored and a short span leaves the remaining entries as they were. One
    // pair of version steps covers the whole batch, so readParameters takes it complete or not at
    // all.
    const auto n = std::min (values.size(), count);
    version.fetch_add (1, std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i)
        published[i].store (values[i], std::memory_order_release);
    version.fetch_add (1, std::memory_order_release);
}

void EngineSlot::copyPublished (float* destination) const noexcept
{
    for (size_t i = 0; i < count; ++i)
        destination[i] = published[i].load (std::memory_order_relaxed);
}

void EngineSlot::takeEngineMeters (const ModuleMeters& m, bool moduleBypassed) noexcept
{
    if (! moduleBypassed)
        atomicMax (gainReductionMeter, m.gainReductionDb);
    for (size_t i = 0; i < maxOwnMeterFields; ++i)
    {
        const auto& rule = ownMeterRules[i];
        if (! rule.fromEngine || (rule.whileActiveOnly && moduleBypassed))
            continue;
        if (rule.latest)
            ownMeters[i].store (m.own[i], std::memory_order_relaxed);
        else
            atomicMax (ownMeters[i], m.own[i]);
    }
}

void EngineSlot::readMeters (ModuleMeterSnapshot& snapshot) noexcept
{
    snapshot.fields = traits->meterFields;
    snapshot.outputPeak = takeAtomic (outputPeakMeter);
    snapshot.gainReductionDb = takeAtomic (gainReductionMeter);
    // A latest field is read without being reset, so it holds its value between reads, while the
    // others restart after each read.
    for (size_t i = 0; i < maxOwnMeterFields; ++i)
        snapshot.own[i] = ownMeterRules[i].latest ? ownMeters[i].load (std::memory_order_relaxed) : takeAtomic (ownMeters[i]);
    snapshot.peakL = takeAtomic (peakL);
    snapshot.peakR = takeAtomic (peakR);
    snapshot.outputRms = outputRms.take();
    snapshot.inputRms = inputRms.take();
}

void EngineSlot::readParameters() noexcept
{
    const auto before = version.load (std::memory_order_acquire);
    if ((before & 1u) != 0)
        return;

    // The values go to a local array first, because writing straight into working would leave it
    // half updated when the second version check fails.
    std::array<float, maxParameters> copy;
    for (size_t i = 0; i < count; ++i)
        copy[i] = published[i].load (std::memory_order_acquire);
    if (version.load (std::memory_order_relaxed) != before)
        return;
    std::copy_n (copy.begin(), count, working.begin());
}
} // namespace vantor
