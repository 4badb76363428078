// The page's browsers: factory presets and single factory modules, the user library, the IR library,
// and the requests that lead to a file dialog (preset import, IR import or locate, export).
#include "rack/processor/requests/HostRequests.h"

#include "framework/ModuleQueries.h"
#include "rack/RackDocument.h"
#include "rack/RackModel.h"
#include "state/FactoryPresets.h"
#include "state/ImpulseLibrary.h"
#include "state/PresetXml.h"
#include "state/UserLibrary.h"

namespace vantor::requests
{
namespace
{
// Sets "ok" before anything else, so the members a caller adds afterwards follow it in the JSON
// text.
juce::var okReply()
{
    auto reply = newJsonObject();
    setJsonProperty (reply, "ok", true);
    return reply;
}

// Caps the name before the extension is joined on, so a long name cannot cut the extension off: a
// 120-character name gives 90 characters plus the 13 of ".vantorpreset", 103 in all.
constexpr int maxExportNameLength = 90;
} // namespace

juce::var chooserReply()
{
    auto reply = okReply();
    setJsonProperty (reply, "chooser", true);
    return reply;
}

// Answers one module out of a factory preset by loading the whole preset into a throwaway model
// and searching it by uuid. The edit rack is neither read nor changed on the way.
juce::var factoryModuleRequest (ProcessorFace& face, const juce::var& request)
{
    const auto id = request.getProperty ("id", {}).toString();
    if (! isFactoryPresetId (id))
        return errorReply (face, unknownFactoryPresetMessage);
    // The id has passed isFactoryPresetId by now; keep that order, because the id goes into
    // building a file path here.
    const auto file = factoryPresetFile (factoryPresetFolder(), id);
    // The size limit is checked before any parsing. A missing file and an oversized one give the
    // page the same text.
    if (! file.existsAsFile() || file.getSize() > maxPresetFileBytes)
        return errorReply (face, factoryPresetUnavailableText);

    RackModel scratch;
    if (auto loaded = scratch.loadPresetFile (file); loaded.failed())
        return errorReply (face, loaded.getErrorMessage());

    const auto uuid = request.getProperty ("uuid", {}).toString();
    // Both conditions must hold: a module with the right uuid whose type has no integrated engine
    // falls through to the unknown-module error.
    for (const auto& module : scratch.moduleRefs())
        if (module.uuid == uuid && hasIntegratedEngine (toView (module.typeId)))
        {
            auto reply = okReply();
            setJsonProperty (reply, "module", moduleToJson (module, false));
            return reply;
        }
    return errorReply (face, unknownFactoryModuleText);
}

// The index goes out as it is, without okReply around it, so the shape of this answer is decided
// by factoryPresetIndex.
juce::var factoryPresetsReply (ProcessorFace&, const juce::var&)
{
    return factoryPresetIndex();
}

juce::var userLibraryReply (ProcessorFace& face, const juce::var&)
{
    juce::var library;
    if (auto loaded = loadUserLibrary (userLibraryFile(), library); loaded.failed())
        return errorReply (face, loaded.getErrorMessage());
    auto reply = okReply();
    setJsonProperty (reply, "library", library);
    return reply;
}

juce::var userLibrarySaveRequest (ProcessorFace& face, const juce::var& request)
{
    // A request without "library" hands a void value on; saveUserLibrary's result decides whether
    // that is an error.
    if (auto saved = saveUserLibrary (request.getProperty ("library", {}), userLibraryFile()); saved.failed())
        return errorReply (face, saved.getErrorMessage());
    return okReply();
}

juce::var importPresetRequest (ProcessorFace&, const juce::var&)
{
    return chooserReply();
}

juce::var loadFactoryPresetRequest (ProcessorFace& face, const juce::var& request)
{
    if (auto loaded = face.loadFactoryPreset (request.getProperty ("id", {}).toString()); loaded.failed())
        return errorReply (face, loaded.getErrorMessage());
    // Built after the load has returned, so the state, the active request and the preset chain
    // describe the rack as the load left it.
    auto reply = stateReply (face, true);
    setJsonProperty (reply, "activeRequest", face.nativeRequest());
    setJsonProperty (reply, "presetChain", currentPresetChain (face));
    return reply;
}

juce::var impulseLibraryReply (ProcessorFace&, const juce::var&)
{
    // Fetched once, so the listed entries and the reported path belong to the same folder.
    const auto folder = irLibraryFolder();
    juce::Array<juce::var> entries;
    for (const auto& entry : listImpulseLibrary (folder))
        entries.add (irEntryToJson (entry));
    auto reply = okReply();
    setJsonProperty (reply, "irs", entries);
    setJsonProperty (reply, "folder", folder.getFullPathName());
    return reply;
}

juce::var impulseImportRequest (ProcessorFace&, const juce::var&)
{
    return chooserReply();
}

// Checks the digest before the page is told to expect a dialog. The reply itself does not carry
// the digest back.
juce::var impulseLocateRequest (ProcessorFace& face, const juce::var& request)
{
    const auto sha256 = request.getProperty ("sha256", {});
    if (! sha256.isString() || ! isSha256Hex (sha256.toString()))
        return errorReply (face, locateNeedsDigestText);
    return chooserReply();
}

juce::String exportFileName (const juce::var& request)
{
    // getProperty on something that is not an object yields the default, so a missing "uiState"
    // needs no check of its own: the name comes out void and "Vantor" is used.
    const auto name = request.getProperty ("uiState", {}).getProperty ("name", {});
    const auto stem = name.isString() ? name.toString().substring (0, maxExportNameLength) : juce::String ("Vantor");
    return juce::File::createLegalFileName (stem + ".vantorpreset");
}

// Runs the page's document through a scratch rack and writes the XML from that rack, not from the
// converted tree. A document the rack cannot restore therefore fails here, before the page
// receives any text.
juce::var exportRequest (ProcessorFace& face, const juce::var& request)
{
    const auto document = request.getProperty ("request", {});
    std::unique_ptr<juce::XmlElement> tree;
    if (auto converted = nativeRequestToPresetXml (document, tree); converted.failed())
        return errorReply (face, converted.getErrorMessage());
    RackModel scratch;
    if (auto restored = scratch.restoreFromXml (*tree); restored.failed())
        return errorReply (face, restored.getErrorMessage());

    auto reply = okReply();
    setJsonProperty (reply, "xml", scratch.toPresetXml()->toString());
    // Takes the inner document, not the outer request, because "uiState" is looked up at the top
    // level of what is passed.
    setJsonProperty (reply, "name", exportFileName (document));
    return reply;
}
} // namespace vantor::requests
