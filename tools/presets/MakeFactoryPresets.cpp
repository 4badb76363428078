// Writes the factory preset bank as .vantorpreset files: every recipe is turned into normalised values
// in layout order by the parameters' own mapping, written by the rack's preset writer and read back
// with every check a load makes, so a recipe that names an unknown parameter, a value out of range
// or a routing the graph rules refuse stops the run instead of shipping.
#include "tools/presets/FactoryBank.h"

#include "framework/ParamSpec.h"
#include "state/FactoryPresets.h"
#include "state/PresetXml.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <iostream>

namespace vantor::presets
{
namespace
{
/** The same uuid for the same preset and slot on every run, so regenerating changes nothing. */
juce::String stableUuid (const juce::String& presetId, size_t slot)
{
    // The slot is the module's position in the recipe, so the second module of preset "A" hashes
    // the text "A/1". Moving a module to another place in its recipe, or renaming the preset id,
    // therefore changes the uuid.
    const auto text = presetId + "/" + juce::String ((int) slot);
    juce::SHA256 hash (text.toRawUTF8(), text.getNumBytesAsUTF8());
    auto bytes = hash.getRawData();
    // The hash is 32 bytes long and a uuid takes the first 16 of them. The two bytes patched below
    // lie inside that part.
    auto* raw = static_cast<juce::uint8*> (bytes.getData());
    raw[6] = (juce::uint8) ((raw[6] & 0x0f) | 0x40); // version 4 form
    raw[8] = (juce::uint8) ((raw[8] & 0x3f) | 0x80); // RFC 4122 variant
    return juce::Uuid (raw).toDashedString();
}

// Turns one setting into the 0..1 value a module stores. The result is written to value only on
// success, so on failure the caller's default stays in place.
juce::Result normalisedValue (const ParamSpec& spec, const Setting& setting, float& value)
{
    double plain = setting.plain;
    if (setting.choice != nullptr)
    {
        const int index = spec.choices.indexOf (setting.choice);
        if (index < 0)
            return juce::Result::fail (spec.id + " has no choice \"" + setting.choice + "\"");
        // Choices count upwards from the range's lower end: with min 0 the third choice has index
        // 2 and becomes plain 2, which then passes through the same range check and mapping as a
        // number.
        plain = spec.min + index;
    }
    // The bounds are sorted first because a spec may run downwards, with min above max.
    if (plain < std::min (spec.min, spec.max) || plain > std::max (spec.min, spec.max))
        return juce::Result::fail (spec.id + " = " + juce::String (plain) + " is outside its range");
    // The range was checked in plain units, so this clamp only takes up rounding error in the
    // mapping.
    value = juce::jlimit (0.0f, 1.0f, spec.normalise (plain));
    // Snaps to the nearest step: with 5 steps, 0.6 * 4 = 2.4 rounds to 2 and gives 0.5. Fewer than
    // two steps skip this, as one step would divide by zero.
    if (spec.steps >= 2)
        value = std::round (value * (float) (spec.steps - 1)) / (float) (spec.steps - 1);
    return juce::Result::ok();
}

// Starts from the type's defaults and overlays the recipe's settings. If a recipe names a
// parameter twice, the later setting wins.
juce::Result buildModule (const juce::String& presetId, size_t slot, const ModuleRecipe& recipe, graph::ModuleRef& module)
{
    module.uuid = stableUuid (presetId, slot);
    module.typeId = recipe.typeId;
    module.bus = recipe.bus;
    module.values = defaultParameters (recipe.typeId);
    if (module.values.empty())
        return juce::Result::fail (juce::String ("unknown module type ") + recipe.typeId);
    // Specs and values share one layout order, so a single index from paramIndex addresses both.
    const auto specs = paramSpecs (recipe.typeId);
    for (const auto& setting : recipe.settings)
    {
        const int index = paramIndex (recipe.typeId, setting.id);
        if (index < 0)
            return juce::Result::fail (juce::String (recipe.typeId) + " has no parameter " + setting.id);
        if (auto mapped = normalisedValue (specs[(size_t) index], setting, module.values[(size_t) index]); mapped.failed())
            return mapped;
    }
    return juce::Result::ok();
}

std::unique_ptr<juce::XmlElement> uiStateTree (const PresetRecipe& recipe)
{
    auto factory = std::make_unique<juce::DynamicObject>();
    factory->setProperty ("category", recipe.category);
    factory->setProperty ("intent", recipe.intent);
    auto document = std::make_unique<juce::DynamicObject>();
    document->setProperty ("name", recipe.name);
    document->setProperty ("presetId", recipe.id);
    // The var takes over the released object and keeps it alive by reference count; the same goes
    // for the document below.
    document->setProperty ("factory", juce::var (factory.release()));

    auto root = std::make_unique<juce::XmlElement> ("VantorPreset");
    auto* uiState = root->createNewChildElement ("UiState");
    uiState->setAttribute ("encoding", "json");
    uiState->addTextElement (juce::JSON::toString (juce::var (document.release()), true, 15));
    return root;
}

juce::Result writePreset (const PresetRecipe& recipe, const juce::File& folder)
{
    // Checked first, because the id later decides the path of the file.
    if (! isFactoryPresetId (recipe.id))
        return juce::Result::fail ("malformed preset id");

    std::vector<graph::ModuleRef> modules (recipe.modules.size());
    std::vector<juce::String> uuids;
    for (size_t i = 0; i < recipe.modules.size(); ++i)
    {
        if (auto built = buildModule (recipe.id, i, recipe.modules[i], modules[i]); built.failed())
            return built;
        uuids.push_back (modules[i].uuid);
    }
    graph::Graph graph;
    // Calling an empty std::function would throw, so a recipe without routing keeps the graph as
    // constructed.
    if (recipe.graph)
        recipe.graph (graph, uuids);

    const auto stored = uiStateTree (recipe);
    const auto xml = writePresetXml (modules, graph, false, stored.get());

    // The model read back is thrown away; only the result of reading counts, and it is known
    // before the disk is touched.
    PresetModel check;
    if (auto read = readPresetXml (*xml, check); read.failed())
        return read;

    const auto file = factoryPresetFile (folder, recipe.id);
    if (auto created = file.getParentDirectory().createDirectory(); created.failed())
        return created;
    juce::XmlElement::TextFormat format;
    format.newLineChars = "\n";
    // Plain UTF-8 without a byte order mark and with "\n" endings on every platform, so
    // regenerated files compare equal byte for byte.
    if (! file.replaceWithText (xml->toString (format), false, false, "\n"))
        return juce::Result::fail ("could not write " + file.getFullPathName());
    return juce::Result::ok();
}
} // namespace
} // namespace vantor::presets

// Exits with 2 on wrong usage and 1 at the first recipe that fails. Files written before that
// recipe stay on disk.
int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vantor-make-presets <factory preset folder>\n";
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    int written = 0;
    for (const auto& recipe : vantor::presets::factoryBank())
    {
        if (auto result = vantor::presets::writePreset (recipe, folder); result.failed())
        {
            std::cerr << recipe.id << ": " << result.getErrorMessage() << "\n";
            return 1;
        }
        ++written;
    }
    std::cout << written << " presets written to " << folder.getFullPathName() << "\n";
    return 0;
}
