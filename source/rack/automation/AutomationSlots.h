#pragma once

#include "framework/ParamSpec.h"
#include "framework/SnappingHostParameter.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <thread>
#include <cstdint>
#include <mutex>

namespace vantor::automation
{
class Registry;

inline constexpr int maxSlots = 1024;
inline constexpr int laneRingSize = 256;

/** Who is setting a slot; a thread-local so host, state code and editor can tell their writes apart. */
enum class ChangeSource : int
{
    host = 0,
    internal = 1,
    editor = 2
};
ChangeSource currentChangeSource() noexcept;

/** Sets the change source of the calling thread for a scope and restores the previous one on
    unwinding. Opened on the message thread only; every other thread keeps seeing the host. */
struct restoreChangeSource
{
    explicit restoreChangeSource (ChangeSource source) noexcept;
    ~restoreChangeSource();
    restoreChangeSource (const restoreChangeSource&) = delete;
    restoreChangeSource& operator= (const restoreChangeSource&) = delete;

private:
    ChangeSource previous;
    std::thread::id previousOwner;
};

/** Non-finite becomes 0, clamped to 0..1, and snapped to the grid of a stepped parameter. */
float quantise (float value, int steps) noexcept;

/** Index of an automatable parameter of a type, or -1 (chorwell's scale-note mask is not automatable). */
int parameterIndex (std::string_view typeId, std::string_view parameterId);

/** The editor hold length in milliseconds from the text of VANTOR_EDITOR_HOLD_MS: digits only,
    clamped to 0..5000; anything else (empty, a sign, a unit) gives 0. */
int parseEditorHold (const char* text) noexcept;

/** What a slot is bound to. The status names are those of the stored automation document. */
enum BindingStatus : std::uint8_t
{
    statusFree = 0,
    statusBound = 1,
    statusMissingModule = 2,
    statusTypeChanged = 3,
    statusSchemaChanged = 4,
    statusUnknownParameter = 5
};
const char* statusName (std::uint8_t status) noexcept;

struct Binding
{
    juce::String moduleUuid;
    juce::String typeId;
    juce::String parameterId;
    int parameterSchema = 0;
    std::uint8_t status = statusFree;

    /** Same module, type, parameter and schema (the status does not count). */
    bool sameControl (const Binding& other) const noexcept;
};

/** A binding and its slot's value word, taken before a rack change so the rebind can tell whether a
    host value arrived in between. */
struct KeptBinding
{
    int slot = 0;
    Binding binding;
    std::uint64_t word = 0;
};

/** One host-automation parameter (with a string id, from which the VST3 wrapper derives a stable id).
    Its value and a change stamp share one 64-bit atomic word, so the audio thread sees each host
    write exactly once without a lock. setValue may run on the audio thread (VST3 parameter changes):
    it neither locks nor allocates. */
class Slot final : public juce::AudioProcessorParameterWithID, public SnappingHostParameter
{
public:
    Slot (Registry& owner, int index, juce::String parameterId, int steps);

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override { return defaultValue.load (std::memory_order_relaxed); }
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override;
    int getNumSteps() const override;
    bool isDiscrete() const override { return steps > 1; }
    juce::String getText (float value, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;
    bool isAutomatable() const override { return true; }
    float snappedHostValue (float hostValue) const noexcept override;

    /** The value word: low 32 bits the value as float bits, high 32 bits the change stamp. */
    std::uint64_t valueWord() const noexcept { return word.load (std::memory_order_acquire); }
    static float valueOf (std::uint64_t word) noexcept;
    static std::uint32_t stampOf (std::uint64_t word) noexcept { return (std::uint32_t) (word >> 32); }
    static std::uint64_t makeWord (std::uint32_t stamp, float value) noexcept;

    /** Replaces the word only if it still is `expected` (a host write in between wins). */
    bool replaceWord (std::uint64_t expected, std::uint64_t next) noexcept;

    int slotIndex() const noexcept { return index; }
    int stepCount() const noexcept { return steps; }
    /** Steps of the parameter the slot is bound to (0 when free, inactive or continuous); an open-rack
        slot snaps host values to them, so what the host reads back is the step the rack uses. */
    void setBoundSteps (int count) noexcept { boundSteps.store (count, std::memory_order_relaxed); }
    void setDefault (float value) noexcept { defaultValue.store (value, std::memory_order_relaxed); }
    bool isHoldActive() const noexcept { return holdActive.load (std::memory_order_relaxed); }

private:
    std::atomic<float> defaultValue { 0.0f };
    Registry& registry;
    int index;
    int steps;
    std::atomic<int> boundSteps { 0 };
    std::atomic<std::uint64_t> word { 0 };
    std::atomic<std::uint32_t> holdUntil { 0 };
    std::atomic<bool> holdActive { false };
};

/** Text of a normalised value by a parameter description, as the host and the page show it. */
juce::String valueText (const ParamSpec* spec, float value);
/** The normalised value a typed text stands for. */
float valueFromText (const ParamSpec* spec, const juce::String& text);

/** The slots with their bindings and display texts, and the words the audio thread reads: one live
    target per slot (top bit set when the slot drives the live rack; module index, parameter index and
    step count packed below), the registry-wide change counter and the lane event ring of the debug
    log. Bindings, live targets and display records change only on the message thread. */
class Registry
{
public:
    using Clock = juce::uint32 (*)() noexcept;

    static constexpr std::int64_t liveTargetFlag = std::int64_t (1) << 62;

    Registry();

    /** Free slots named "Free 0001"...; a single-module registry has one slot per parameter. */
    void clear (int slotCount, bool singleModule);

    /** Makes slot `index`; the host owns it (the processor adds it as a parameter right away). A
        single-module registry passes the parameter's description for the id and steps. */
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

    // Bindings (message thread).
    const Binding& binding (int index) const noexcept { return bindings[(size_t) index]; }
    /** Stores the binding with a status; describes the slot again when anything changed. */
    bool setBinding (int index, const Binding& binding, std::uint8_t status);
    /** Stores only a new status, describing the slot again when it changed. */
    bool setStatus (int index, std::uint8_t status);
    /** Slot of a non-free binding equal in uuid, type, parameter and schema, or -1. */
    int findBinding (const juce::String& uuid, const juce::String& typeId, const juce::String& parameterId, int schema) const;
    int boundCount() const noexcept;
    /** Rebuilds the slot's name, label, description and default value from its binding. */
    void describeSlot (int index);

    // Display records, read by the host from any thread.
    juce::String displayName (int index) const;
    juce::String displayLabel (int index) const;
    const ParamSpec* slotSpec (int index) const;

    // Debug log: lane events of host values, written by setValue without a lock.
    void setDebugLog (bool on) noexcept { debugLogOn.store (on, std::memory_order_relaxed); }
    bool isDebugLogOn() const noexcept { return debugLogOn.load (std::memory_order_relaxed); }
    void logLaneEvent (int index, float value, bool held, juce::uint32 clock) noexcept;
    std::uint32_t laneWriteIndex() const noexcept { return (std::uint32_t) laneWrite.load (std::memory_order_acquire); }
    std::int64_t laneEvent (std::uint32_t position) const noexcept
    {
        return laneRing[position % (std::uint32_t) laneRingSize].load (std::memory_order_acquire);
    }
    static int laneSlot (std::int64_t event) noexcept { return (int) ((event >> 32) & 0x7ff); }
    static bool laneHeld (std::int64_t event) noexcept { return ((event >> 43) & 1) != 0; }
    static juce::uint32 laneClock (std::int64_t event) noexcept { return (juce::uint32) ((std::uint64_t) event >> 44); }
    static float laneValue (std::int64_t event) noexcept;

    // The millisecond clock and the editor hold length; tests inject both.
    juce::uint32 now() const noexcept { return clock.load (std::memory_order_relaxed)(); }
    void setClock (Clock newClock) noexcept { clock.store (newClock != nullptr ? newClock : &systemClock, std::memory_order_relaxed); }
    int editorHoldMs() const noexcept { return holdMs.load (std::memory_order_relaxed); }
    void setEditorHoldMs (int ms) noexcept { holdMs.store (juce::jlimit (0, 5000, ms), std::memory_order_relaxed); }

    static juce::uint32 systemClock() noexcept;

private:
    struct DisplayRecord
    {
        juce::String name, label;
        const ParamSpec* spec = nullptr;
    };

    std::array<std::atomic<std::int64_t>, maxSlots> liveTargets {};
    std::atomic<std::int32_t> changes { 0 };
    std::atomic<bool> debugLogOn { false };
    std::array<std::atomic<std::int64_t>, laneRingSize> laneRing {};
    std::atomic<std::int32_t> laneWrite { 0 };
    bool singleModule = false;
    int count = 0;
    std::array<Slot*, maxSlots> slots {};
    std::array<Binding, maxSlots> bindings;
    mutable std::mutex lock;
    std::array<DisplayRecord, maxSlots> records;
    std::atomic<Clock> clock { &systemClock };
    std::atomic<int> holdMs { 0 };
};
} // namespace vantor::automation
