#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

namespace vantor
{
/** The refusals of a foreign rack preset, as the user sees them. */
inline constexpr const char* qxrNotAPresetMessage = "Expected a QXR Rack version 7 preset state.";
inline constexpr const char* qxrIncompleteMessage = "Incomplete QXR Rack preset state.";
inline constexpr const char* qxrHostedPluginsMessage =
    "This preset contains externally hosted plug-ins. Export it in QXR's internal modules mode.";
inline constexpr const char* qxrSendGroupMessage = "Unsupported QXR send group.";
inline constexpr const char* qxrDuplicateModuleMessage = "Duplicate module in the preset order.";
inline constexpr const char* qxrUnrecognizedModuleMessage = "Unrecognized QXR module: "; // followed by the key

/** The bus each foreign send group becomes: index 0 is the main bus, 1 to 4 the groups. */
inline constexpr std::array<const char*, 5> qxrBusIds { "main", "send-a", "send-b", "parallel", "send-d" };

/** The longest bus name the page is given. */
inline constexpr int maxQxrBusNameLength = 32;

/** Appends {"id": the table's id at busIndex, "name": the first 32 characters of name} to the page's
    bus list. The name is foreign text: it stays a string value and is never read as markup. */
void addQxrUiBus (const std::array<const char*, 5>& busIds, juce::Array<juce::var>& buses, int busIndex,
                  const juce::String& name);

/** Translates a parsed foreign rack preset (a void value when the file did not parse) into a
    VantorPreset tree built from our own modules: send groups become buses fed from the main bus, the
    output section the rack's own controls. An empty presetName takes the document's name. Only the
    structure is checked here; the values are judged when the tree is loaded, by the full preset
    validation. On failure result is untouched. */
juce::Result importQxrPreset (const juce::var& document, const juce::String& presetName, const juce::String& presetId,
                              std::unique_ptr<juce::XmlElement>& result);
} // namespace vantor
