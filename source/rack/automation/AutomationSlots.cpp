#include "rack/automation/AutomationSlots.h"

#include "framework/Rounding.h"

#include <bit>
#include <cmath>

namespace vantor::automation
{
namespace
{
thread_local ChangeSource changeSource = ChangeSource::host;
}

ChangeSource currentChangeSource() noexcept
{
    return changeSource;
}

restoreChangeSource::restoreChangeSource (ChangeSource source) noexcept : previous (changeSource)
{
    changeSource = source;
}

restoreChangeSource::~restoreChangeSource()
{
    changeSource = previous;
}

float quantise (float value, int steps) noexcept
{
    if (! std::isfinite (value))
        value = 0.0f;
    value = juce::jlimit (0.0f, 1.0f, value);
    if (steps >= 2)
        value = (float) roundHalfAway ((double) (steps - 1) * value) / (float) (steps - 1);
    return value;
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

float Slot::getValue() const
{
    return valueOf (valueWord());
}

void Slot::setValue (float newValue)
{
    const float v = quantise (newValue, steps);
    // One word for value and stamp: a reader never pairs a new value with an old stamp.
    auto old = word.load (std::memory_order_relaxed);
    std::uint64_t next;
    do
        next = ((std::uint64_t) (stampOf (old) + 1u) << 32) | std::bit_cast<std::uint32_t> (v);
    while (! word.compare_exchange_weak (old, next, std::memory_order_acq_rel, std::memory_order_relaxed));
    registry.noteChange();
}

juce::String Slot::getName (int maximumLength) const
{
    if (maximumLength < 1)
        return {};
    return registry.displayName (index).substring (0, maximumLength);
}

int Slot::getNumSteps() const
{
    return steps >= 2 ? steps : juce::AudioProcessor::getDefaultNumParameterSteps();
}

juce::String Slot::getText (float value, int maximumLength) const
{
    return juce::String (quantise (value, steps), 3).substring (0, juce::jmax (0, maximumLength));
}

float Slot::getValueForText (const juce::String& text) const
{
    return juce::jlimit (0.0f, 1.0f, text.getFloatValue());
}

//==============================================================================
void Registry::clear (int slotCountToUse, bool isSingleModule)
{
    singleModule = isSingleModule;
    count = juce::jlimit (0, maxSlots, slotCountToUse);
    changes.store (0);
    for (int i = 0; i < maxSlots; ++i)
    {
        liveTargets[(size_t) i].store (0);
        bound[(size_t) i] = false;
        setDisplayName (i, "Free " + juce::String (i + 1).paddedLeft ('0', 4));
    }
}

std::unique_ptr<Slot> Registry::makeSlot (int index, const ParamSpec* spec)
{
    juce::String id = spec != nullptr ? "effect." + spec->id : "vantor.auto." + juce::String (index + 1).paddedLeft ('0', 4);
    auto made = std::make_unique<Slot> (*this, index, id, spec != nullptr ? spec->steps : 0);
    specs[(size_t) index] = spec;
    if (spec != nullptr)
        setDisplayName (index, spec->name);
    slots[(size_t) index] = made.get();
    return made;
}

void Registry::setLiveTarget (int index, int moduleIndex, int parameterIndex, int stepCount) noexcept
{
    const auto word = liveTargetFlag | ((std::int64_t) (moduleIndex & 0xffff) << 32)
                    | ((std::int64_t) (parameterIndex & 0xffff) << 16) | (std::int64_t) (stepCount & 0xffff);
    liveTargets[(size_t) index].store (word, std::memory_order_release);
}

juce::String Registry::displayName (int index) const
{
    std::lock_guard lock (namesLock);
    return index >= 0 && index < maxSlots ? names[(size_t) index] : juce::String();
}

void Registry::setDisplayName (int index, const juce::String& name)
{
    std::lock_guard lock (namesLock);
    if (index >= 0 && index < maxSlots)
        names[(size_t) index] = name;
}

int Registry::boundSlotCount() const noexcept
{
    int n = 0;
    for (int i = 0; i < count; ++i)
        n += bound[(size_t) i] ? 1 : 0;
    return n;
}
} // namespace vantor::automation
