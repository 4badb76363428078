// A preset file the user picked: bounded, routed by its extension, screened like every outside text,
// and brought in with the impulse responses that travelled beside it.
#include "state/PresetImport.h"

#include "state/ImpulseLibrary.h"
#include "state/InputGuard.h"
#include "state/PresetXml.h"
#include "state/foreign/QxrPreset.h"

namespace vantor
{
bool isForeignPresetFile (const juce::File& file)
{
    return file.hasFileExtension (foreignPresetExtensions);
}

namespace
{
juce::Result readForeignPreset (const juce::String& text, ImportedPreset& out)
{
    // Parsed behind the nesting screen, so a hostile document is refused rather than crashing the
    // parser; a text that does not parse reaches the translator as nothing and is refused there.
    juce::var document;
    if (parseOutsideJson (text, document).failed())
        document = juce::var();
    return importQxrPreset (document, {}, {}, out.tree);
}

juce::Result readNativePreset (const juce::String& text, const juce::File& file, const juce::File& irFolder, ImportedPreset& out)
{
    // Parsed from the text once it is screened: a declaration could make JUCE's parser expand
    // entities or read outside the file.
    if (containsXmlDeclaration (text))
        return juce::Result::fail (notNativePresetMessage);
    auto parsed = parseOutsideXml (text);
    if (parsed.root == nullptr || ! parsed.root->hasTagName ("VantorPreset"))
        return juce::Result::fail (notNativePresetMessage);

    out.missingImpulses = importCompanionImpulses (*parsed.root, file.getParentDirectory(), irFolder);
    out.tree = std::move (parsed.root);
    return juce::Result::ok();
}
} // namespace

juce::Result readPresetForImport (const juce::File& file, const juce::File& irFolder, ImportedPreset& out)
{
    const auto text = readBoundedPresetText (file);
    if (! text.has_value())
        return juce::Result::fail (importSizeMessage);

    ImportedPreset imported;
    const auto read = isForeignPresetFile (file) ? readForeignPreset (*text, imported)
                                                 : readNativePreset (*text, file, irFolder, imported);
    if (read.wasOk())
        out = std::move (imported);
    return read;
}
} // namespace vantor
