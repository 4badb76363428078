// libFuzzer entry for the rack preset reader: outside bytes go the way a preset file's bytes go (text
// conversion, screening, JUCE's parser, the reader; JSON through the foreign translator first), and
// whatever the reader accepts must come back from the writer in a form that reads again and writes the same.
#include "state/InputGuard.h"
#include "state/PresetXml.h"
#include "state/foreign/QxrPreset.h"

#include <cstdint>
#include <cstdlib>

namespace
{
/** A broken promise of the reader or writer: a crash libFuzzer records with its input. */
void require (bool condition)
{
    if (! condition)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > 4194304)
        return 0;

    const auto text = juce::String::createStringFromData (data, (int) size);
    std::unique_ptr<juce::XmlElement> root;
    juce::var document;
    if (vantor::parseOutsideJson (text, document).wasOk())
    {
        // A foreign preset: whatever the translator accepts is a rack state for the reader to judge.
        if (vantor::importQxrPreset (document, {}, {}, root).failed())
            return 0;
        require (root != nullptr && root->hasTagName ("VantorPreset"));
    }
    else if (vantor::parsePresetText (text, root).failed())
    {
        return 0;
    }

    // Readers that take any element: nothing to check but that they come back.
    vantor::structureOf (*root);
    vantor::presetUiState (*root);

    vantor::PresetModel model;
    if (vantor::readPresetXml (*root, model).failed())
        return 0;

    auto first = vantor::writePresetXml (model);
    const auto firstText = first->toString();
    if (firstText.getNumBytesAsUTF8() > 4194304)
        return 0; // the writer filled in parameters the input left out; too big to read again

    vantor::PresetModel again;
    require (vantor::readPresetXml (*first, again).wasOk());
    auto second = vantor::writePresetXml (again);
    require (first->isEquivalentTo (second.get(), false));
    require (vantor::sameStructure (*first, *second));

    // Through its text too, as a host chunk or an exported file carries it. (JUCE's text form does not
    // keep every text node exactly, so only acceptance is required here.)
    std::unique_ptr<juce::XmlElement> reparsed;
    require (vantor::parsePresetText (firstText, reparsed).wasOk());
    vantor::PresetModel third;
    require (vantor::readPresetXml (*reparsed, third).wasOk());
    require (third.modules.size() == model.modules.size());
    for (size_t i = 0; i < model.modules.size(); ++i)
        require (third.modules[i].values == model.modules[i].values && third.modules[i].uuid == model.modules[i].uuid);
    return 0;
}
