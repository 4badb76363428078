/*
 * Draws the processor's name and status text on a plain background, and repaints on a timer
 * because nothing here is told when the status changes.
 */
#include "rack/processor/PlaceholderEditor.h"

#include "rack/processor/PluginProcessor.h"

namespace vantor
{
PlaceholderEditor::PlaceholderEditor (PluginProcessor& shown) : AudioProcessorEditor (shown), owner (shown)
{
    setSize (640, 160);
    startTimerHz (2);
}

void PlaceholderEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1c1f24));
    g.setColour (juce::Colours::white);
    g.setFont (20.0f);
    g.drawText (owner.getName(), getLocalBounds().reduced (16).removeFromTop (28), juce::Justification::centredLeft);
    g.setFont (14.0f);
    g.setColour (juce::Colours::lightgrey);
    // The title fills the top 28 pixels, so trimming 40 leaves a 12-pixel gap above the status.
    g.drawFittedText (owner.getStatusText(), getLocalBounds().reduced (16).withTrimmedTop (40), juce::Justification::topLeft, 4);
}
} // namespace vantor
