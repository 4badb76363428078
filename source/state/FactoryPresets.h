#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vantor
{
/** The refusals of a factory preset load; they go back to the request, not into the status text. */
inline constexpr const char* unknownFactoryPresetMessage = "Unknown factory preset.";
inline constexpr const char* damagedFactoryPresetMessage = "The factory preset file is damaged; nothing was loaded.";

/** The second bank lives in this subfolder of the factory preset folder; its ids carry the prefix. */
inline constexpr const char* kilnsetFolderName = "Kilnset";
inline constexpr const char* kilnsetIdPrefix = "KILNSET_";

/** VANTOR_FACTORY_PRESETS when it is an absolute path, else "factory-presets" in the resources folder. */
juce::File factoryPresetFolder();

/** 1 to 64 characters of A-Z, a-z, 0-9, '_' and '-': nothing that could climb out of the folder. */
bool isFactoryPresetId (const juce::String& id);

/** "<id>.vantorpreset" in the folder, or in its "Kilnset" subfolder for a "KILNSET_" id. */
juce::File factoryPresetFile (const juce::File& folder, const juce::String& id);

/** The reply of the "factory-presets" request for a folder: {"ok": true, "presets": [...]}, one entry
    per file that is fit to be offered (bounded, screened, parsable, its UiState presetId naming the
    very file); unfit files are left out without a word. */
juce::var factoryPresetIndex (const juce::File& folder);
juce::var factoryPresetIndex();

/** The file of a factory preset read, screened and parsed like any outside preset, and checked to be
    the preset the id names. The root is handed back unread: loading it checks the rack state. */
juce::Result readFactoryPreset (const juce::File& folder, const juce::String& id, std::unique_ptr<juce::XmlElement>& root);
juce::Result readFactoryPreset (const juce::String& id, std::unique_ptr<juce::XmlElement>& root);
} // namespace vantor
