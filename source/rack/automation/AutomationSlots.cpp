/*
 * Gives the host a numbered set of automation parameters whose meaning changes as rack controls
 * are bound to them. A write goes through Slot::setValue, which asks currentChangeSource who is
 * writing, may drop a host value during an editor hold, then swaps value and stamp in one atomic
 * word and tells the registry. The registry keeps the bindings, and describeSlot derives from each
 * the name, label, spec, default and step count that the slot and the text conversions use. Values
 * and live targets are atomics, while a mutex guards the display records.
 */
#include "rack/automation/AutomationSlots.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ModuleTraits.h"
#include "framework/Rounding.h"

#include <atomic>
#include <bit>
#include <thread>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <sstream>

namespace vantor::automation
{
namespace
{
// The change source of the one thread that opened a scope (scopes are opened on the message thread
// only). Not a thread_local: in a plug-in library the first thread_local access from a new host audio
// thread may allocate, and Slot::setValue runs on that thread.
std::atomic<ChangeSource> scopedSource { ChangeSource::host };
std::atomic<std::thread::id> scopeOwner {};
// currentChangeSource runs on the host's audio thread, so a platform where this atomic would need
// a lock must not compile.
static_assert (std::atomic<std::thread::id>::is_always_lock_free);

/** Read once per process, on the message thread (the first registry is built there). */
int editorHoldFromEnvironment()
{
    static const int hold = parseEditorHold (std::getenv ("VANTOR_EDITOR_HOLD_MS"));
    return hold;
}

juce::String slotNumber (int index)
{
    return juce::String (index + 1).paddedLeft ('0', 4);
}

juce::String fixed (double value, int decimals)
{
    std::ostringstream text;
    text << std::fixed << std::setprecision (decimals) << value;
    return text.str();
}

bool unitHasNoLabel (const juce::String& unit)
{
    return unit == "boolean" || unit == "enum" || unit == "step";
}
} // namespace

ChangeSource currentChangeSource() noexcept
{
    // Only the thread that opened the scope gets its source. A host audio thread calling setValue
    // meanwhile has another id and counts as host.
    if (scopeOwner.load (std::memory_order_acquire) != std::this_thread::get_id())
        return ChangeSource::host;
    return scopedSource.load (std::memory_order_relaxed);
}

restoreChangeSource::restoreChangeSource (ChangeSource source) noexcept
    : previous (currentChangeSource()), previousOwner (scopeOwner.load (std::memory_order_relaxed))
{
    // The source goes in before the owner, whose release store publishes it. Each scope keeps the
    // pair it found, so nested scopes must close in reverse order.
    scopedSource.store (source, std::memory_order_relaxed);
    scopeOwner.store (std::this_thread::get_id(), std::memory_order_release);
}

restoreChangeSource::~restoreChangeSource()
{
    scopedSource.store (previous, std::memory_order_relaxed);
    scopeOwner.store (previousOwner, std::memory_order_release);
}

float quantise (float value, int steps) noexcept
{
    // jlimit would let NaN through. Positive infinity becomes 0 here too, not 1.
    if (! std::isfinite (value))
        value = 0.0f;
    value = juce::jlimit (0.0f, 1.0f, value);
    // With 5 steps, 0.3 * 4 = 1.2 rounds to 1 and gives 0.25. Below 2 steps the value stays
    // continuous, which also avoids dividing by 0.
    if (steps >= 2)
        value = (float) roundHalfAway ((double) (steps - 1) * value) / (float) (steps - 1);
    return value;
}

int parameterIndex (std::string_view typeId, std::string_view parameterId)
{
    if (const auto* traits = findTraits (typeId))
        for (const auto excluded : traits->notAutomatable)
            if (excluded == parameterId)
                return -1;
    return paramIndex (typeId, parameterId);
}

int parseEditorHold (const char* text) noexcept
{
    if (text == nullptr || *text == 0)
        return 0;
    long value = 0;
    for (const char* c = text; *c != 0; ++c)
    {
        if (*c < '0' || *c > '9')
            return 0;
        // The cap at each digit keeps a long run of digits from overflowing: at most 1000000 * 10
        // + 9 is formed. "7500" ends as 5000, while "250ms" has already returned 0.
        value = std::min (value * 10 + (*c - '0'), 1000000L);
    }
    return (int) std::min (value, 5000L);
}

const char* statusName (std::uint8_t status) noexcept
{
    switch (status)
    {
        case statusBound: return "bound";
        case statusMissingModule: return "missing-module";
        case statusTypeChanged: return "type-changed";
        case statusSchemaChanged: return "schema-changed";
        case statusUnknownParameter: return "unknown-parameter";
        default: return "free";
    }
}

bool Binding::sameControl (const Binding& other) const noexcept
{
    // The status takes no part, so an inactive binding still matches its control.
    return moduleUuid == other.moduleUuid && typeId == other.typeId && parameterId == other.parameterId
        && parameterSchema == other.parameterSchema;
}

//==============================================================================
juce::String valueText (const ParamSpec* spec, float value)
{
    if (spec == nullptr)
        return fixed (value, 3);

    const float v = quantise (value, spec->steps);
    if (! spec->choices.isEmpty())
    {
        // With 3 steps, 0.5 becomes 2 * 0.5 = 1, the second choice. The clamp below covers a step
        // count larger than the list.
        const int choice = spec->steps < 2 ? 0 : (int) roundHalfAway ((double) (spec->steps - 1) * v);
        return spec->choices[juce::jlimit (0, spec->choices.size() - 1, choice)];
    }
    if (spec->unit == "boolean")
        return v > 0.5f ? "ON" : "OFF";

    const double plain = spec->denormalise (v);
    if (spec->steps >= 2)
        return juce::String ((juce::int64) roundHalfAway (plain));
    const double magnitude = std::abs (plain);
    if (magnitude >= 100.0)
    {
        std::ostringstream text; // six significant digits, exponent form for very large values
        text << plain;
        return text.str();
    }
    // 1.234 prints as 1.23 and 12.34 as 12.3.
    return fixed (plain, magnitude >= 10.0 ? 1 : 2);
}

float valueFromText (const ParamSpec* spec, const juce::String& text)
{
    if (spec == nullptr)
        return juce::jlimit (0.0f, 1.0f, text.getFloatValue());

    const auto trimmed = text.trim();
    // The reverse of valueText: with four steps, choice index 2 gives 2 / 3, which valueText turns
    // back into index 2.
    for (int i = 0; i < spec->choices.size(); ++i)
        if (trimmed.equalsIgnoreCase (spec->choices[i]))
            return spec->steps < 2 ? 0.0f : (float) i / (float) (spec->steps - 1);
    if (spec->unit == "boolean")
        return trimmed.equalsIgnoreCase ("on") || trimmed == "1" ? 1.0f : 0.0f;

    // The bounds are sorted because jlimit needs the lower one first. Text without a number reads
    // as 0 and is then clamped into the range.
    const double plain = juce::jlimit (std::min (spec->min, spec->max), std::max (spec->min, spec->max), trimmed.getDoubleValue());
    // A logarithm has no position for 0 or less, so this answers before normalise is called.
    if (spec->scale == paramScale::logarithmic && plain <= 0.0)
        return 0.0f;
    return quantise (spec->normalise (plain), spec->steps);
}

//==============================================================================
Slot::Slot (Registry& owner, int slotIndex, juce::String id, int stepCount)
    : AudioProcessorParameterWithID (juce::ParameterID { id, 2 }, id), registry (owner), index (slotIndex), steps (stepCount)
{
}

float Slot::valueOf (std::uint64_t w) noexcept
{
    return std::bit_cast<float> ((std::uint32_t) (w & 0xffffffffu));
}

std::uint64_t Slot::makeWord (std::uint32_t stamp, float value) noexcept
{
    // Stamp in the upper 32 bits, float bits in the lower: stamp 1 with 1.0f gives 0x13f800000.
    return ((std::uint64_t) stamp << 32) | std::bit_cast<std::uint32_t> (value);
}

float Slot::getValue() const
{
    return valueOf (valueWord());
}

float Slot::snappedHostValue (float hostValue) const noexcept
{
    // A step count given at construction wins. Otherwise the bound control's count applies, which
    // describeSlot sets to 0, meaning no snapping, for a free or inactive slot.
    return quantise (hostValue, steps > 1 ? steps : boundSteps.load (std::memory_order_relaxed));
}

void Slot::setValue (float newValue)
{
    const float v = snappedHostValue (newValue);

    // Editor writes start a hold, host writes obey it, and internal writes do neither.
    switch (currentChangeSource())
    {
        case ChangeSource::editor:
            // The host may still be playing back old automation of this control: its values are
            // left out for a moment so the edit is not overwritten at once.
            if (const int hold = registry.editorHoldMs(); hold != 0)
            {
                // The deadline is stored before the flag, whose release store makes it visible to
                // a host thread that sees the flag set.
                holdUntil.store (registry.now() + (juce::uint32) hold, std::memory_order_relaxed);
                holdActive.store (true, std::memory_order_release);
            }
            break;

        case ChangeSource::host:
        {
            const auto now = registry.now();
            if (holdActive.load (std::memory_order_acquire))
            {
                // The signed difference survives the wrap of the 32-bit clock: deadline 100 with
                // now 0xfffffff0 gives 116, still held. A dropped value changes neither word nor
                // stamp.
                if ((std::int32_t) (holdUntil.load (std::memory_order_relaxed) - now) > 0)
                {
                    registry.logLaneEvent (index, v, true, now);
                    return;
                }
                // Without this, the signed difference would turn positive again some 25 days after
                // the deadline and the old hold would come back.
                holdActive.store (false, std::memory_order_relaxed);
            }
            registry.logLaneEvent (index, v, false, now);
            break;
        }

        case ChangeSource::internal:
            break;
    }

    // One word for value and stamp: a reader never pairs a new value with an old stamp.
    auto old = word.load (std::memory_order_relaxed);
    // On failure old is reloaded, so the next try counts on from the newest stamp. The stamp rises
    // even when the value is unchanged.
    while (! word.compare_exchange_weak (old, makeWord (stampOf (old) + 1u, v), std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
    {
    }
    registry.noteChange();
}

bool Slot::replaceWord (std::uint64_t expected, std::uint64_t next) noexcept
{
    // Succeeds only when neither value nor stamp has moved since expected was read, so a write of
    // the same value in between also defeats it. The registry is not told of the change here.
    return word.compare_exchange_strong (expected, next, std::memory_order_acq_rel, std::memory_order_relaxed);
}

juce::String Slot::getName (int maximumLength) const
{
    if (maximumLength < 1)
        return {};
    return registry.displayName (index).substring (0, maximumLength);
}

juce::String Slot::getLabel() const
{
    return registry.displayLabel (index);
}

int Slot::getNumSteps() const
{
    // Only the count fixed at construction is reported. A slot without one snaps by its bound
    // steps but shows the host the default count.
    return steps >= 2 ? steps : juce::AudioProcessor::getDefaultNumParameterSteps();
}

juce::String Slot::getText (float value, int maximumLength) const
{
    return valueText (registry.slotSpec (index), value).substring (0, juce::jmax (0, maximumLength));
}

float Slot::getValueForText (const juce::String& text) const
{
    return valueFromText (registry.slotSpec (index), text);
}

//==============================================================================
juce::uint32 Registry::systemClock() noexcept
{
    return juce::Time::getMillisecondCounter();
}

Registry::Registry() : holdMs (editorHoldFromEnvironment())
{
}

void Registry::clear (int slotCountToUse, bool isSingleModule)
{
    // singleModule and count come first because describeSlot reads both. The loop covers maxSlots,
    // so bindings and targets beyond the new count are emptied as well.
    singleModule = isSingleModule;
    count = juce::jlimit (0, maxSlots, slotCountToUse);
    changes.store (0);
    for (int i = 0; i < maxSlots; ++i)
    {
        liveTargets[(size_t) i].store (0);
        bindings[(size_t) i] = {};
        describeSlot (i);
    }
}

std::unique_ptr<Slot> Registry::makeSlot (int index, const ParamSpec* spec)
{
    // Index 0 without a spec gets the id vantor.auto.0001. The caller owns the slot and the
    // registry keeps only a raw pointer, so the slot must live as long as the registry uses it.
    const juce::String id = spec != nullptr ? "effect." + spec->id : "vantor.auto." + slotNumber (index);
    auto made = std::make_unique<Slot> (*this, index, id, spec != nullptr ? spec->steps : 0);
    slots[(size_t) index] = made.get();
    return made;
}

void Registry::setLiveTarget (int index, int moduleIndex, int parameterIndexToUse, int stepCount) noexcept
{
    // Module in bits 32 to 47, parameter in 16 to 31, steps in 0 to 15: module 2, parameter 5 and
    // 3 steps give 0x200050003 plus the flag. The flag keeps a target of all zeros apart from the
    // 0 that clear stores.
    const auto word = liveTargetFlag | ((std::int64_t) (moduleIndex & 0xffff) << 32)
                    | ((std::int64_t) (parameterIndexToUse & 0xffff) << 16) | (std::int64_t) (stepCount & 0xffff);
    liveTargets[(size_t) index].store (word, std::memory_order_release);
}

bool Registry::setBinding (int index, const Binding& newBinding, std::uint8_t status)
{
    auto& stored = bindings[(size_t) index];
    // Compared before the overwrite. The status argument counts, not the one inside newBinding.
    const bool changed = ! stored.sameControl (newBinding) || stored.status != status;
    stored = newBinding;
    stored.status = status;
    if (changed)
        describeSlot (index);
    return changed;
}

bool Registry::setStatus (int index, std::uint8_t status)
{
    auto& stored = bindings[(size_t) index];
    if (stored.status == status)
        return false;
    stored.status = status;
    describeSlot (index);
    return true;
}

int Registry::findBinding (const juce::String& uuid, const juce::String& typeId, const juce::String& parameterId,
                           int schema) const
{
    const Binding wanted { uuid, typeId, parameterId, schema };
    // Inactive bindings are found too; free ones are skipped whatever their fields hold.
    for (int i = 0; i < count; ++i)
        if (bindings[(size_t) i].status != statusFree && bindings[(size_t) i].sameControl (wanted))
            return i;
    return -1;
}

int Registry::boundCount() const noexcept
{
    int n = 0;
    for (const auto& b : bindings)
        n += b.status != statusFree ? 1 : 0;
    return n;
}

void Registry::describeSlot (int index)
{
    const auto& b = bindings[(size_t) index];
    DisplayRecord record;
    float defaultValue = 0.0f;

    if (b.status == statusFree)
        record.name = "Free " + slotNumber (index);
    else
    {
        const auto type = toView (b.typeId);
        const auto specs = paramSpecs (type);
        const int found = paramIndex (type, toView (b.parameterId));
        const ParamSpec* spec = found >= 0 && (size_t) found < specs.size() ? &specs[(size_t) found] : nullptr;

        const auto* info = findModule (type);
        const juce::String moduleText = info != nullptr ? juce::String (info->displayName.data(), info->displayName.size())
                                                        : b.typeId;
        const juce::String parameterText = spec != nullptr ? spec->label : b.parameterId;
        // A module shown as Delay with a uuid ending in 9f3a and a control Mix reads "Delay 9F3A
        // Mix", or just "Mix" for a single module. The uuid tail tells modules of one type apart.
        record.name = singleModule ? parameterText
                                   : moduleText + " " + b.moduleUuid.getLastCharacters (4).toUpperCase() + " " + parameterText;
        // Only a bound slot passes on its spec. An inactive one falls back to default 0, no
        // snapping and plain three-decimal text.
        if (b.status == statusBound)
        {
            if (spec != nullptr && spec->choices.isEmpty() && ! unitHasNoLabel (spec->unit))
                record.label = spec->unit;
            record.spec = spec;
        }
        else
            record.name = "(inactive) " + record.name;
        if (record.spec != nullptr)
            defaultValue = record.spec->defaultNormalised;
    }

    if (index < count && slots[(size_t) index] != nullptr)
    {
        slots[(size_t) index]->setDefault (defaultValue);
        slots[(size_t) index]->setBoundSteps (record.spec != nullptr ? record.spec->steps : 0);
    }
    // The record is built before the lock is taken, so threads asking for a name wait only for the
    // move.
    std::lock_guard guard (lock);
    records[(size_t) index] = std::move (record);
}

juce::String Registry::displayName (int index) const
{
    std::lock_guard guard (lock);
    return index >= 0 && index < maxSlots ? records[(size_t) index].name : juce::String();
}

juce::String Registry::displayLabel (int index) const
{
    std::lock_guard guard (lock);
    return index >= 0 && index < maxSlots ? records[(size_t) index].label : juce::String();
}

const ParamSpec* Registry::slotSpec (int index) const
{
    std::lock_guard guard (lock);
    return index >= 0 && index < maxSlots ? records[(size_t) index].spec : nullptr;
}

void Registry::logLaneEvent (int index, float value, bool held, juce::uint32 clockValue) noexcept
{
    if (! isDebugLogOn())
        return;
    // fetch_add gives concurrent writers different positions without a lock. Once the ring is
    // full, new events overwrite the oldest.
    const auto position = (std::uint32_t) laneWrite.fetch_add (1, std::memory_order_acq_rel);
    // The fields fill the 64 bits exactly: value in 0 to 31, index in 32 to 42, held in 43, clock
    // in 44 to 63.
    const auto event = (std::uint64_t) std::bit_cast<std::uint32_t> (value) | ((std::uint64_t) (index & 0x7ff) << 32)
                     | ((std::uint64_t) (held ? 1 : 0) << 43) | ((std::uint64_t) (clockValue & 0xfffffu) << 44);
    laneRing[position % (std::uint32_t) laneRingSize].store ((std::int64_t) event, std::memory_order_release);
}

float Registry::laneValue (std::int64_t event) noexcept
{
    // An event is negative when the top clock bit is set; the unsigned cast and the mask leave
    // just the float's bits.
    return std::bit_cast<float> ((std::uint32_t) ((std::uint64_t) event & 0xffffffffu));
}
} // namespace vantor::automation
