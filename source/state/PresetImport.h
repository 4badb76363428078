#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vantor
{
/** The refusals of a preset the user picked to import. */
inline constexpr const char* importSizeMessage = "Choose an Vantor preset file of at most 4 MiB.";
inline constexpr const char* notNativePresetMessage = "This file is not an Vantor native preset; nothing was loaded.";
/** The extensions that send a file to the foreign translator; every other file is read as native XML. */
inline constexpr const char* foreignPresetExtensions = "json;qxrpreset";

/** The extension decides, not the content: a native preset saved as ".json" goes the foreign way. */
bool isForeignPresetFile (const juce::File& file);

/** A preset file read for import, not yet loaded. */
struct ImportedPreset
{
    std::unique_ptr<juce::XmlElement> tree;  // a VantorPreset element
    juce::StringArray missingImpulses;       // user IRs it needs that the library still lacks
};

/** Reads the file the user picked: at most 4 MiB, routed by extension; a native preset is screened
    (no DOCTYPE or ENTITY declaration, bounded nesting), parsed from its text and must have the root
    VantorPreset; its companion IRs beside the file are brought into irFolder first. A foreign preset
    is translated into our own modules. Only the rack state checks are left to the load. On failure nothing was loaded and out is untouched. */
juce::Result readPresetForImport (const juce::File& file, const juce::File& irFolder, ImportedPreset& out);
} // namespace vantor
