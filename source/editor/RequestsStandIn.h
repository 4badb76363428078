#pragma once

// Temporary: the face of the host-request dispatcher that is being written on another branch. Deleted
// the moment that dispatcher is merged; nothing here is meant to last.
#include <juce_core/juce_core.h>

namespace vantor
{
class PluginProcessor;

juce::var newJsonObject();
void setJsonProperty (juce::var& object, const juce::Identifier& name, const juce::var& value);
juce::String toStrictJson (const juce::var& value);

namespace requests
{
juce::var dispatch (PluginProcessor& processor, const juce::var& request);
juce::String dispatchText (PluginProcessor& processor, const juce::String& requestText);
juce::var nativeRequestOf (PluginProcessor& processor);
juce::var presetChainOf (PluginProcessor& processor);
} // namespace requests
} // namespace vantor
