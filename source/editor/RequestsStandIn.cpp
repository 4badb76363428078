/*
 * Answers every request with the same refusal, without reading the request or the processor, and
 * provides the JSON helpers that build such replies.
 */
#include "editor/RequestsStandIn.h"

namespace vantor
{
juce::var newJsonObject() { return juce::var (new juce::DynamicObject()); }

void setJsonProperty (juce::var& object, const juce::Identifier& name, const juce::var& value)
{
    // A value that holds no object is left unchanged. Objects are shared, so other vars holding
    // this one see the new property too.
    if (auto* o = object.getDynamicObject())
        o->setProperty (name, value);
}

juce::String toStrictJson (const juce::var& value) { return juce::JSON::toString (value, true); }

namespace requests
{
juce::var dispatch (PluginProcessor&, const juce::var&)
{
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", false);
    setJsonProperty (reply, "message", "Unsupported host operation.");
    return reply;
}

juce::String dispatchText (PluginProcessor& processor, const juce::String&)
{
    return toStrictJson (dispatch (processor, {}));
}
juce::var nativeRequestOf (PluginProcessor&) { return {}; }
juce::var presetChainOf (PluginProcessor&) { return {}; }
} // namespace requests
} // namespace vantor
