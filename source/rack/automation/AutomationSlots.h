#pragma once

#include "framework/ParamSpec.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace vantor::automation
{
class Registry;

inline constexpr int maxSlots = 1024;

/** Who is setting a slot; a thread-local so host, state code and editor can tell their writes apart. */
enum class ChangeSource : int
{
    host = 0,
    internal = 1,
    editor = 2
};
ChangeSource currentChangeSource() noexcept;

/** Sets the change source for a scope and restores the previous one on unwinding. */
struct restoreChangeSource
{
    explicit restoreChangeSource (ChangeSource source) noexcept;
    ~restoreChangeSource();
    restoreChangeSource (const restoreChangeSource&) = delete;
    restoreChangeSource& operator= (const restoreChangeSource&) = delete;

private:
    ChangeSource previous;
};

/** Non-finite becomes 0, clamped to 0..1, and snapped to the grid of a stepped parameter. */
float quantise (float value, int steps) noexcept;

/** One host-automation parameter (with a string id, from which the VST3 wrapper derives a stable id). Its value and a change stamp share one 64-bit atomic word, so the
    audio thread sees each host write exactly once without a lock. */
class Slot final : public juce::AudioProcessorParameterWithID
{
public:
    Slot (Registry& owner, int index, juce::String parameterId, int steps);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override { return defaultValue; }
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override { return {}; }
    int getNumSteps() const override;
    bool isDiscrete() const override { return steps > 1; }
    juce::String getText (float value, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override { return true; }

    /** The value word: low 32 bits the value as float bits, high 32 bits the change stamp. */
    std::uint64_t valueWord() const noexcept { return word.load (std::memory_order_acquire); }
    static float valueOf (std::uint64_t word) noexcept;
    static std::uint32_t stampOf (std::uint64_t word) noexcept { return (std::uint32_t) (word >> 32); }

    int slotIndex() const noexcept { return index; }
    void setDefault (float value) noexcept { defaultValue = value; }

private:
    float defaultValue = 0.0f;
    Registry& registry;
    int index;
    int steps;
    std::atomic<std::uint64_t> word { 0 };
};

/** The slots, their display names and the words the audio thread reads: one live target per slot
    (top bit set when the slot drives the live rack; module index, parameter index and step count
    packed below) and the registry-wide change counter. */
class Registry
{
public:
    static constexpr std::int64_t liveTargetFlag = std::int64_t (1) << 62;

    /** Empty; `clear` sets the slot count and names. */
    Registry() = default;

    /** Free slots named "Free 0001"...; a single-module registry has one slot per parameter. */
    void clear (int slotCount, bool singleModule);

    /** Makes slot `index`; the host owns it (the processor adds it as a parameter right away). */
    std::unique_ptr<Slot> makeSlot (int index, const ParamSpec* spec);

    int slotCount() const noexcept { return count; }
    bool isSingleModule() const noexcept { return singleModule; }
    Slot* slot (int index) const noexcept { return index >= 0 && index < count ? slots[(size_t) index] : nullptr; }

    std::int32_t changeCounter() const noexcept { return changes.load (std::memory_order_acquire); }
    void noteChange() noexcept { changes.fetch_add (1, std::memory_order_acq_rel); }

    std::int64_t liveTarget (int index) const noexcept { return liveTargets[(size_t) index].load (std::memory_order_acquire); }
    void setLiveTarget (int index, int moduleIndex, int parameterIndex, int steps) noexcept;
    void clearLiveTarget (int index) noexcept { liveTargets[(size_t) index].store (0, std::memory_order_release); }

    static int targetModule (std::int64_t target) noexcept { return (int) ((target >> 32) & 0xffff); }
    static int targetParameter (std::int64_t target) noexcept { return (int) ((target >> 16) & 0xffff); }
    static int targetSteps (std::int64_t target) noexcept { return (int) (target & 0xffff); }

    juce::String displayName (int index) const;
    void setDisplayName (int index, const juce::String& name);
    const ParamSpec* slotSpec (int index) const noexcept { return specs[(size_t) index]; }

    int boundSlotCount() const noexcept;
    void setBound (int index, bool isBound) noexcept { bound[(size_t) index] = isBound; }

private:
    std::array<std::atomic<std::int64_t>, maxSlots> liveTargets {};
    std::atomic<std::int32_t> changes { 0 };
    bool singleModule = false;
    int count = 0;
    std::array<Slot*, maxSlots> slots {};
    std::array<const ParamSpec*, maxSlots> specs {};
    std::array<bool, maxSlots> bound {};
    mutable std::mutex namesLock;
    std::array<juce::String, maxSlots> names;
};
} // namespace vantor::automation
