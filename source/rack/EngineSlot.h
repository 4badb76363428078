#pragma once

#include "framework/ModuleEngine.h"
#include "framework/ModuleTraits.h"
#include "rack/BypassHold.h"
#include "rack/RackMeters.h"

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace vantor
{
/** One module's engine inside a rack with everything that crosses between the message thread and the
    audio thread for it: the published parameter vector behind a sequence counter, the bypass flag,
    the meters and the input and output capture rings. Built and destroyed on the message thread. */
struct EngineSlot
{
    static constexpr size_t maxParameters = 640;
    static constexpr int waveFrames = 8192;

    /** One captured stereo frame in one 64-bit word (left in the low half), so the audio thread writes
        a frame with a single plain store and a reader never sees half a frame. */
    struct AtomicFrame
    {
        std::atomic<std::uint64_t> bits { 0 };

        static std::uint64_t pack (float left, float right) noexcept
        {
            return (std::uint64_t) std::bit_cast<std::uint32_t> (left) | ((std::uint64_t) std::bit_cast<std::uint32_t> (right) << 32);
        }
        void store (float left, float right) noexcept { bits.store (pack (left, right), std::memory_order_relaxed); }
        void storePacked (std::uint64_t packed) noexcept { bits.store (packed, std::memory_order_relaxed); }
        float channel (size_t c) const noexcept
        {
            return std::bit_cast<float> ((std::uint32_t) (bits.load (std::memory_order_relaxed) >> (c == 0 ? 0 : 32)));
        }
    };

    EngineSlot (const ModuleTraits& typeTraits, std::span<const float> values, bool bypass,
                std::unique_ptr<ModuleEngine> engineToOwn);

    EngineSlot (const EngineSlot&) = delete;
    EngineSlot& operator= (const EngineSlot&) = delete;

    /** Publisher side; the caller holds the rack's writer flag. */
    void publish (size_t index, float value) noexcept;
    void publishAll (std::span<const float> values) noexcept;

    /** Copies published into a caller array of count values. */
    void copyPublished (float* destination) const noexcept;

    /** Audio thread: refreshes working from published unless a publisher is inside or finished
        writing during the copy (then the previous working values stay for this chunk). */
    void readParameters() noexcept;

    std::span<const float> workingValues() const noexcept { return { working.data(), count }; }

    std::unique_ptr<ModuleEngine> engine;
    std::unique_ptr<LoudnessMeter> loudness;
    const ModuleTraits* traits;
    std::string_view typeId; // the registry's own text, which outlives every rack
    size_t count = 0;
    std::unique_ptr<std::atomic<float>[]> published;
    std::atomic<std::uint64_t> version { 0 };
    std::array<float, maxParameters> working {};
    std::atomic<bool> bypassed { false };

    // Audio thread only. Frames in a row of exactly silent input with nothing changed, for types whose
    // traits skip silence (else 0); whether the engine, after the last chunk it ran, gave back exact
    // silence with its gain reduction at 0 and its state at rest; and the parameter version and bypass
    // flag the engine last ran with.
    std::int64_t silentInputFrames = 0;
    bool restingAfterLastChunk = false;
    bool restingByDecay = false; // at rest but for a decay each skipped chunk advances
    std::uint64_t versionProcessed = ~std::uint64_t (0);
    bool bypassProcessed = false;
    // A bypassed module held once its crossfade has ended (types whose state is short and carries no
    // free-running modulation or noise, and that nobody reads live); set by prepare.
    bool mayHoldBypassed = false;
    BypassHold bypassHold;

    /** Audio thread: folds the engine's block meters in: its gain reduction while the module plays,
        and its own fields as the type's meter table says. */
    void takeEngineMeters (const ModuleMeters& m, bool moduleBypassed) noexcept;

    /** Message thread: the meters gathered since the last read, peaks restarting from 0. */
    void readMeters (ModuleMeterSnapshot& snapshot) noexcept;

    /** How the audio thread takes one of the engine's own fields, resolved from the type's table here. */
    struct OwnMeterRule
    {
        bool fromEngine = false;
        bool whileActiveOnly = true;
        bool latest = false;
    };
    std::array<OwnMeterRule, maxOwnMeterFields> ownMeterRules {};

    // The rack's own measure of the module's output, the engine's gain reduction and its own fields
    // (each at its position in the type's table); a field nobody fills stays 0.
    std::atomic<float> outputPeakMeter { 0 }, gainReductionMeter { 0 };
    std::array<std::atomic<float>, maxOwnMeterFields> ownMeters {};
    // The rack's per-channel output peaks (maxima since the last read).
    std::atomic<float> peakL { 0 }, peakR { 0 };
    RmsAccumulator outputRms, inputRms;

    // Relaxed atomics: a capture may mix frames of two chunks, never tear a frame.
    std::unique_ptr<AtomicFrame[]> waveIn, waveOut;
    std::atomic<int> waveWrite { 0 };
};
} // namespace vantor
