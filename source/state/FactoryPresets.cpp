// Factory presets: where they lie, which of them are offered, and reading one for a load. Every file
// is outside text (the folder can be redirected to anywhere), so each goes through the same screen
// as an imported preset before JUCE's parser sees it.
#include "state/FactoryPresets.h"

#include "state/InputGuard.h"
#include "state/PresetXml.h"
#include "state/UserFolders.h"

#include <algorithm>
#include <optional>

namespace vantor
{
namespace
{
constexpr int maxFactoryPresetIdLength = 64;
const char* const presetPattern = "*.vantorpreset";

/** The UiState presetId when it is a text, else empty. */
juce::String presetIdOf (const juce::XmlElement& preset)
{
    const auto id = presetUiState (preset).getProperty ("presetId", {});
    return id.isString() ? id.toString() : juce::String();
}

// Subfolders are not searched, which is why the second bank is listed by a call of its own. The
// folder listing has no promised order, so sorting by full path keeps the index the same from one
// call to the next.
juce::Array<juce::File> presetFilesIn (const juce::File& folder)
{
    auto files = folder.findChildFiles (juce::File::findFiles, false, presetPattern);
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b) { return a.getFullPathName().compare (b.getFullPathName()) < 0; });
    return files;
}

// Builds one line of the index. "entries" lists type and uuid of each child of Modules and
// "modules" is their count; without a Modules element they are an empty list and 0. Name, category
// and intent are cut to 80, 60 and 240 characters, which bounds what a file can put into the
// reply.
juce::var indexEntry (const juce::XmlElement& preset, const juce::String& id)
{
    const auto ui = presetUiState (preset);
    const auto factory = ui.getProperty ("factory", {});

    juce::Array<juce::var> entries;
    if (const auto* modules = preset.getChildByName ("Modules"))
        for (const auto* child : modules->getChildIterator())
        {
            auto entry = std::make_unique<juce::DynamicObject>();
            entry->setProperty ("type", child->getStringAttribute ("typeId"));
            entry->setProperty ("uuid", child->getStringAttribute ("uuid"));
            // The var takes over the object's reference count, so the unique_ptr must let go of it
            // here.
            entries.add (juce::var (entry.release()));
        }

    const auto macros = ui.getProperty ("macros", {});
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty ("id", id);
    object->setProperty ("folderId", id.startsWith (kilnsetIdPrefix) ? "kilnset" : "factory");
    object->setProperty ("name", ui.getProperty ("name", {}).toString().substring (0, 80));
    object->setProperty ("category", factory.getProperty ("category", {}).toString().substring (0, 60));
    object->setProperty ("intent", factory.getProperty ("intent", {}).toString().substring (0, 240));
    object->setProperty ("modules", entries.size());
    object->setProperty ("entries", entries);
    object->setProperty ("macros", macros.isArray() ? macros.size() : 0);
    return juce::var (object.release());
}
} // namespace

juce::File factoryPresetFolder()
{
    if (auto configured = absolutePathFromEnvironment ("VANTOR_FACTORY_PRESETS"))
        return *configured;
    return resourcesFolder().getChildFile ("factory-presets");
}

// The test for an empty id is needed because containsOnly is true for an empty string. Dots and
// slashes are outside the set, so "../x" fails.
bool isFactoryPresetId (const juce::String& id)
{
    return id.isNotEmpty() && id.length() <= maxFactoryPresetIdLength
        && id.containsOnly ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
}

// Builds the path without checking the id, so an id from a request has to pass isFactoryPresetId
// first. The prefix test is case-sensitive: "KILNSET_A" leads to the subfolder, "kilnset_A" to the
// main folder.
juce::File factoryPresetFile (const juce::File& folder, const juce::String& id)
{
    const auto fileName = id + ".vantorpreset";
    if (id.startsWith (kilnsetIdPrefix))
        return folder.getChildFile (kilnsetFolderName).getChildFile (fileName);
    return folder.getChildFile (fileName);
}

// Both banks are read from disk on each call, the main folder's files first. One unfit file is
// skipped and does not stop the rest.
juce::var factoryPresetIndex (const juce::File& folder)
{
    auto files = presetFilesIn (folder);
    files.addArray (presetFilesIn (folder.getChildFile (kilnsetFolderName)));

    juce::Array<juce::var> presets;
    for (const auto& file : files)
    {
        const auto text = readBoundedPresetText (file);
        if (! text.has_value())
            continue;
        auto parsed = parseOutsideXml (*text);
        if (parsed.root == nullptr || ! parsed.root->hasTagName ("VantorPreset"))
            continue;
        const auto id = presetIdOf (*parsed.root);
        // The id must match the file name, and the path built from it must lead back to this file.
        // A KILNSET_ preset lying in the main folder is thus left out, as a load by its id would
        // look in the subfolder. The name is compared first, so a path is built just from an id
        // that equals a real file name.
        if (id.isEmpty() || id != file.getFileNameWithoutExtension() || factoryPresetFile (folder, id) != file)
            continue;
        presets.add (indexEntry (*parsed.root, id));
    }

    auto reply = std::make_unique<juce::DynamicObject>();
    reply->setProperty ("ok", true);
    reply->setProperty ("presets", presets);
    return juce::var (reply.release());
}

juce::var factoryPresetIndex()
{
    return factoryPresetIndex (factoryPresetFolder());
}

// An id that is malformed or whose file cannot be read is "unknown"; a file that does not parse or
// carries another presetId is "damaged". root is assigned on success alone, so after a failure the
// caller still holds what it had.
juce::Result readFactoryPreset (const juce::File& folder, const juce::String& id, std::unique_ptr<juce::XmlElement>& root)
{
    // The id is checked before it comes near a path.
    if (! isFactoryPresetId (id))
        return juce::Result::fail (unknownFactoryPresetMessage);
    const auto text = readBoundedPresetText (factoryPresetFile (folder, id));
    if (! text.has_value())
        return juce::Result::fail (unknownFactoryPresetMessage);

    auto parsed = parseOutsideXml (*text);
    if (parsed.root == nullptr || presetIdOf (*parsed.root) != id)
        return juce::Result::fail (damagedFactoryPresetMessage);
    root = std::move (parsed.root);
    return juce::Result::ok();
}

juce::Result readFactoryPreset (const juce::String& id, std::unique_ptr<juce::XmlElement>& root)
{
    return readFactoryPreset (factoryPresetFolder(), id, root);
}
} // namespace vantor
