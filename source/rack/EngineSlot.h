#pragma once

#include "framework/ModuleEngine.h"
#include "rack/RackMeters.h"

#include <array>
#include <atomic>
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

    using AtomicFrame = std::array<std::atomic<float>, 2>;

    EngineSlot (std::string_view catalogueTypeId, std::span<const float> values, bool bypass,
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
    std::string_view typeId;
    size_t count = 0;
    std::unique_ptr<std::atomic<float>[]> published;
    std::atomic<std::uint64_t> version { 0 };
    std::array<float, maxParameters> working {};
    std::atomic<bool> bypassed { false };

    // Maxima since the last read, except tapeRecordRms (the last value).
    std::atomic<float> peakL { 0 }, peakR { 0 }, outputPeak { 0 }, gainReductionDb { 0 }, compressorDb { 0 },
        gateDb { 0 }, sibilance { 0 }, truePeak { 0 }, tapeRecordPeak { 0 }, punchPeak { 0 }, levelPeak { 0 },
        tapeRecordRms { 0 };
    RmsAccumulator outputRms, inputRms;

    // Relaxed atomics: a capture may mix frames of two chunks, never tear a sample.
    std::unique_ptr<AtomicFrame[]> waveIn, waveOut;
    std::atomic<int> waveWrite { 0 };
};
} // namespace vantor
