/*
 * Runs the page's file dialogs and the file work behind them, with one slot per kind of dialog. A
 * request is refused while its slot holds an unfinished dialog; otherwise it goes through open(),
 * whose callback marks the slot finished, does the file work, answers through the completion and
 * posts release() to delete the dialog. The callbacks hold a weak reference, so a late one does
 * nothing once the Choosers object is gone. The slots have no lock and rely on the message thread.
 */
#include "editor/Choosers.h"
#include "editor/os/Files.h"

#include "framework/RegularFileRead.h"

#include "state/HostState.h"
#include "state/ImpulseLibrary.h"
#include "state/InputGuard.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <climits>

namespace vantor::editor
{
namespace
{
juce::var object() { return juce::var (new juce::DynamicObject()); }
// The target must come from object(): for a var that holds no DynamicObject the pointer is null,
// and it is dereferenced unchecked.
void set (juce::var& target, const char* name, const juce::var& value) { target.getDynamicObject()->setProperty (name, value); }

class NativeDialog final : public OpenDialog
{
public:
    NativeDialog (const DialogRequest& request, juce::Component* parent, std::function<void (std::optional<juce::File>)> done)
        : chooser (request.title, request.start, request.filter, true, false, parent)
    {
        auto flags = juce::FileBrowserComponent::canSelectFiles
                   | (request.save ? juce::FileBrowserComponent::saveMode : juce::FileBrowserComponent::openMode);
        chooser.launchAsync (flags, [done = std::move (done)] (const juce::FileChooser& finished) {
            // JUCE reports a cancelled dialog as a default-constructed File, which becomes nullopt
            // here so that callers need not know that convention.
            const auto result = finished.getResult();
            done (result == juce::File() ? std::nullopt : std::optional<juce::File> (result));
        });
    }

private:
    // A member rather than a local, because launchAsync returns at once and the chooser must live
    // until its callback; destroying it dismisses the dialog.
    juce::FileChooser chooser;
};

class NativeDialogs final : public DialogSeam
{
public:
    explicit NativeDialogs (juce::Component* parentToUse) : parent (parentToUse) {}
    std::unique_ptr<OpenDialog> launch (const DialogRequest& request, std::function<void (std::optional<juce::File>)> done) override
    {
        return std::make_unique<NativeDialog> (request, parent, std::move (done));
    }

private:
    // Not owned; it is passed to each dialog launched, so it has to outlive those launches.
    juce::Component* parent;
};
} // namespace

std::unique_ptr<DialogSeam> nativeDialogs (juce::Component* parent) { return std::make_unique<NativeDialogs> (parent); }

juce::var chooserResult (bool ok, const juce::String& message, bool cancelled)
{
    auto result = object();
    set (result, "ok", ok);
    set (result, "message", message);
    set (result, "cancelled", cancelled);
    return result;
}

juce::var saveResult (bool ok, const juce::String& message, bool cancelled)
{
    auto result = object();
    set (result, "ok", ok);
    // Mirrors "ok", so the two can't disagree.
    set (result, "saved", ok);
    set (result, "message", message);
    set (result, "cancelled", cancelled);
    return result;
}

bool writeNewFileExclusively (const juce::File& target, const juce::String& text)
{
    return os::writeNewFileExclusively (target, text.toRawUTF8(), text.getNumBytesAsUTF8());
}

// Works in two passes: collect the distinct user IR digests from the preset's modules, then put a
// file for each into the target folder. A preset without a Modules element yields 0, and an IR
// that can't be read or written is left out of the count without stopping the rest.
int exportCompanionImpulses (const juce::XmlElement& preset, const juce::File& targetFolder, const juce::File& irFolder)
{
    juce::StringArray digests;
    // A digest goes on only if it passes isSha256Hex, because it becomes a file name in both
    // folders.
    if (const auto* modules = childWithTag (preset, "Modules"))
        for (const auto* module : modules->getChildIterator())
            for (const auto* ir : module->getChildIterator())
                if (ir->getTagName() == "WraithIR" && ir->getStringAttribute ("assetId") == "QWX_IR_USER"
                    && isSha256Hex (ir->getStringAttribute ("sha256")))
                    digests.addIfNotAlreadyThere (ir->getStringAttribute ("sha256"));

    int count = 0;
    for (const auto& digest : digests)
    {
        // The library is searched under the lowercase digest, while the exported file keeps the
        // spelling the preset uses.
        const auto source = irFolder.getChildFile (digest.toLowerCase() + ".wav");
        const auto target = targetFolder.getChildFile (digest + ".wav");
        // Only regular files are read: a FIFO on either side would block the export.
        if (target.exists())
        {
            // A file already there is never overwritten, whatever it holds; its bytes are hashed
            // to decide whether it counts.
            const auto read = readRegularFile (target, maxImpulseFileBytes);
            if (read.wasRead() && juce::SHA256 (read.bytes.getData(), read.bytes.getSize()).toHexString().toLowerCase() == digest)
                ++count;
            continue;
        }
        if (const auto read = readRegularFile (source, maxImpulseFileBytes);
            read.wasRead() && target.replaceWithData (read.bytes.getData(), read.bytes.getSize()))
            ++count;
    }
    return count;
}

//==============================================================================
Choosers::Choosers (DialogSeam& dialogsToUse, ChooserServices servicesToUse)
    : dialogs (dialogsToUse), services (std::move (servicesToUse)) {}

Choosers::~Choosers() = default;

// The kind indexes the slot array unchecked, so it must be one of the Kind values. A finished
// dialog that still awaits release() counts as closed.
bool Choosers::isOpen (int kind) const
{
    const auto& slot = slots[kind];
    return slot.dialog != nullptr && ! slot.finished;
}

// Returns true after it has answered the page itself, so the caller must then return without using
// the completion again. The saveForm flag picks the answer shape that the export expects.
bool Choosers::refuseWhenOpen (Slot& slot, const juce::String& message, bool saveForm, web::NativeFunctionCompletion& completion)
{
    if (slot.dialog == nullptr || slot.finished)
        return false;
    completion (saveForm ? saveResult (false, message, false) : chooserResult (false, message, false));
    return true;
}

// Callers go through refuseWhenOpen first, since the reset below would otherwise close a dialog
// the user is still looking at.
void Choosers::open (Kind kind, const DialogRequest& request, std::function<void (Choosers&, std::optional<juce::File>)> finish)
{
    auto& slot = slots[kind];
    slot.finished = false;
    slot.dialog.reset(); // a finished dialog of this kind is replaced
    juce::WeakReference<Choosers> weak (this);
    // The callback needs to know its own dialog, but that pointer exists only after launch()
    // returns. This shared cell is captured empty and filled on the last line.
    auto dialog = std::shared_ptr<const OpenDialog*> (new const OpenDialog* (nullptr));
    slot.dialog = dialogs.launch (request, [weak, kind, dialog, finish = std::move (finish)] (std::optional<juce::File> file) {
        auto* self = weak.get();
        if (self == nullptr)
            return; // the editor has gone: no file work, no answer
        // Set before the file work, so that isOpen() is already false when the page gets its
        // answer.
        self->slots[kind].finished = true;
        const auto* finishedDialog = *dialog;
        finish (*self, std::move (file));
        // Deletion waits for a later message because this code runs inside the dialog's own
        // callback, and destroying the dialog here would pull the running callback from under
        // itself.
        juce::MessageManager::callAsync ([weak, kind, finishedDialog] {
            if (auto* owner = weak.get())
                owner->release (kind, finishedDialog);
        });
    });
    *dialog = slot.dialog.get();
}

void Choosers::release (Kind kind, const OpenDialog* finishedDialog)
{
    auto& slot = slots[kind];
    // Another dialog may have taken the slot between the post and this call. The pointer and the
    // flag must both match, or the newer dialog would be closed.
    if (slot.finished && slot.dialog.get() == finishedDialog)
    {
        slot.dialog.reset();
        slot.finished = false;
    }
}

void Choosers::importPreset (web::NativeFunctionCompletion completion)
{
    if (refuseWhenOpen (slots[presetImport], "A preset dialog is already open.", false, completion))
        return;
    open (presetImport, { "Import an Vantor native preset", services.documentsFolder(), "*.vantorpreset;*.qxrpreset;*.json", false },
          [completion] (Choosers& self, std::optional<juce::File> file) { self.finishPresetImport (std::move (file), completion); });
}

void Choosers::exportPreset (const juce::var& exportReply, web::NativeFunctionCompletion completion)
{
    if (refuseWhenOpen (slots[presetExport], "A preset save dialog is already open.", true, completion))
        return;
    // The text is taken before the dialog opens, so rack edits made while the user picks a name
    // don't reach the file. A reply without "xml" reads as empty and is refused without a dialog.
    const auto text = exportReply["xml"].toString();
    if (text.isEmpty())
        return completion (saveResult (false, "The native serializer returned no preset.", false));
    open (presetExport,
          { "Export Vantor native preset", services.documentsFolder().getChildFile (exportReply["name"].toString()), "*.vantorpreset", true },
          [completion, text] (Choosers& self, std::optional<juce::File> file) { self.finishPresetExport (std::move (file), text, completion); });
}

// The digest changes the title here and is then carried to the import, which receives it along
// with the file.
void Choosers::chooseImpulse (const juce::String& expectedSha256, web::NativeFunctionCompletion completion)
{
    if (refuseWhenOpen (slots[impulse], "An IR dialog is already open.", false, completion))
        return;
    open (impulse,
          { expectedSha256.isEmpty() ? "Import an IR for Wraith" : "Locate the missing Wraith IR", services.homeFolder(), "*.wav", false },
          [completion, expectedSha256] (Choosers& self, std::optional<juce::File> file) {
              self.finishImpulseImport (std::move (file), expectedSha256, completion);
          });
}

juce::var presetImportResult (const ChooserServices& services, const juce::File& file)
{
    const auto imported = services.importPresetFile (file);
    if (imported.failed())
        return chooserResult (false, imported.getErrorMessage(), false);
    auto result = chooserResult (true, "Preset imported.", false);
    // Read after the import has succeeded, so the page receives the state that follows it and not
    // the one before.
    set (result, "activeRequest", services.nativeRequest());
    set (result, "presetChain", services.presetChain());
    set (result, "name", file.getFileNameWithoutExtension());
    return result;
}

void Choosers::finishPresetImport (std::optional<juce::File> file, const web::NativeFunctionCompletion& completion)
{
    if (! file.has_value())
        return completion (chooserResult (false, "Cancelled.", true));
    completion (presetImportResult (services, *file));
}

void Choosers::finishPresetExport (std::optional<juce::File> file, const juce::String& text, const web::NativeFunctionCompletion& completion)
{
    if (! file.has_value())
        return completion (saveResult (false, "Export cancelled.", true));
    // Replaces whatever follows the last dot: "Lead" and "Lead.xml" both become
    // "Lead.vantorpreset". The existence check has to use this final name, not the one picked.
    const auto target = file->withFileExtension (".vantorpreset");
    if (target.exists())
    {
        auto result = saveResult (false, "Choose a new filename; this preset already exists.", false);
        set (result, "name", target.getFileName());
        return completion (result);
    }
    // Creation is exclusive, so a file that appears after the check above still isn't overwritten;
    // the export then reports failure.
    const bool written = writeNewFileExclusively (target, text);
    // The IRs follow only once the preset is on disk. Their count is dropped, so a missing IR
    // doesn't turn a written preset into a failed export.
    if (written)
        if (auto parsed = parseOutsideXml (text); parsed.root != nullptr)
            exportCompanionImpulses (*parsed.root, target.getParentDirectory(), services.irFolder());
    auto result = saveResult (written, written ? "Native preset exported." : "Could not create a new preset file.", false);
    set (result, "name", target.getFileName());
    completion (result);
}

void Choosers::finishImpulseImport (std::optional<juce::File> file, const juce::String& expectedSha256,
                                    const web::NativeFunctionCompletion& completion)
{
    if (! file.has_value())
        return completion (chooserResult (false, "Cancelled.", true));
    IrEntry entry;
    const auto imported = importImpulseToLibrary (*file, entry, expectedSha256, services.irFolder());
    auto result = chooserResult (imported.wasOk(), imported.wasOk() ? "IR imported into the library." : imported.getErrorMessage(), false);
    // The entry is sent only after a successful import; on failure the page gets just the message.
    if (imported.wasOk())
        set (result, "ir", irEntryToJson (entry));
    completion (result);
}
} // namespace vantor::editor
