#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <mutex>

namespace vantor::macros
{
inline constexpr int macroCount = 4;

/** One of the open rack's four macros: a host parameter whose writes bump a change counter, so the
    audio thread applies each new position once. */
class Parameter final : public juce::AudioProcessorParameterWithID
{
public:
    explicit Parameter (int index);

    float getValue() const override { return value.load (std::memory_order_relaxed); }
    void setValue (float newValue) override;
    float getDefaultValue() const override { return 0.5f; }
    juce::String getName (int maximumLength) const override;
    juce::String getLabel() const override { return "%"; }
    juce::String getText (float value, int maximumLength) const override;
    float getValueForText (const juce::String& text) const override;

    std::uint32_t changeCounter() const noexcept { return changes.load (std::memory_order_acquire); }
    juce::String macroName() const;
    void setMacroName (const juce::String& newName);

private:
    int index;
    std::atomic<float> value { 0.5f };
    std::atomic<std::uint32_t> changes { 0 };
    mutable std::mutex lock;
    juce::String userName; // the name the user gave the macro, guarded by lock
};
} // namespace vantor::macros
