#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor
{
class PluginProcessor;

/** Until the web editor exists: a plain window that shows the product and its status line. */
class PlaceholderEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit PlaceholderEditor (PluginProcessor& shown);
    void paint (juce::Graphics& g) override;

private:
    void timerCallback() override { repaint(); }
    PluginProcessor& owner;
};
} // namespace vantor
