#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace vantor
{
/** Most meter fields of its own one module type declares. */
inline constexpr size_t maxOwnMeterFields = 4;

/** What a module measured in its last block. The peaks and the gain reduction are every engine's;
    a type's own fields sit in own, each at its position in the type's meter table, and an engine
    leaves what it does not have at 0. */
struct ModuleMeters
{
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float gainReductionDb = 0.0f;
    std::array<float, maxOwnMeterFields> own {};
};

/** How the rack folds a field's block readings until someone reads it: the largest since the last read
    (peaks and reductions), or simply the latest value (a level rather than a peak). */
enum class MeterCombination
{
    maxSinceRead,
    latest
};

/** Whether the rack takes the field only while the module is not bypassed, or in every block. */
enum class MeterTaking
{
    whileActive,
    always
};

/** Who fills the field: the engine (its own slot), the rack's per-channel output peaks, or the
    number of instances in the module's link group. */
enum class MeterSource
{
    engine,
    rackPeakLeft,
    rackPeakRight,
    linkGroupMembers
};

/** How the page spells the field out beside the gain reduction: as a reduction ("comp -3.0 dB"), a
    fraction in percent, or a linear peak in dB; none: the page does not spell it out. */
enum class MeterReadout
{
    none,
    reductionDb,
    percent,
    peakDb
};

/** One meter field of a module type, declared in the type's folder. key is its name in the meter
    reply and in the type's description for the page. */
struct MeterFieldSpec
{
    std::string_view key;
    MeterSource source = MeterSource::engine;
    MeterTaking taking = MeterTaking::whileActive;
    MeterCombination combination = MeterCombination::maxSinceRead;
    std::string_view label {};
    MeterReadout readout = MeterReadout::none;
};

using MeterTable = std::span<const MeterFieldSpec>;

/** The position of key in a table, found at compile time: an engine writes its field as
    m.own[meterSlot (table, "key")], and a key the table lacks stops the build. */
consteval size_t meterSlot (MeterTable table, std::string_view key)
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].key == key)
            return i;
    throw "no meter field of that key";
}

/** Position of key in a table at run time, or -1. */
constexpr int findMeterField (MeterTable table, std::string_view key) noexcept
{
    for (size_t i = 0; i < table.size(); ++i)
        if (table[i].key == key)
            return (int) i;
    return -1;
}

/** The engine's own field of that key, or 0 when the table has none. */
constexpr float ownMeter (const ModuleMeters& m, MeterTable table, std::string_view key) noexcept
{
    const int slot = findMeterField (table, key);
    return slot >= 0 && (size_t) slot < m.own.size() ? m.own[(size_t) slot] : 0.0f;
}

/** Every key of the table differs from the others and from the ones every module's reply carries,
    and the table fits the own slots. */
constexpr bool isWellFormedMeterTable (MeterTable table) noexcept
{
    constexpr std::array<std::string_view, 9> everyModule { "uuid", "typeId", "gainReductionDb", "outputPeak", "latencyMs",
                                                            "integratedLufs", "shortTermLufs", "outputRms", "inputRms" };
    if (table.size() > maxOwnMeterFields)
        return false;
    for (size_t i = 0; i < table.size(); ++i)
    {
        if (table[i].key.empty())
            return false;
        for (const auto reserved : everyModule)
            if (table[i].key == reserved)
                return false;
        for (size_t j = 0; j < i; ++j)
            if (table[j].key == table[i].key)
                return false;
    }
    return true;
}
} // namespace vantor
