#pragma once

// The three file dialogs the page can ask for (preset import, preset export, IR import or locate) and
// the file work that follows each. The dialogs sit behind a seam: native dialogs in the plug-in, a
// scripted queue in tests and in the editor harness.
#include "editor/web/WebViewOptions.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <optional>

namespace vantor::editor
{
struct DialogRequest
{
    juce::String title;
    juce::File start;
    juce::String filter;
    bool save = false;
};

/** An open dialog; destroying it closes it, and its callback never runs afterwards. */
class OpenDialog
{
public:
    virtual ~OpenDialog() = default;
};

class DialogSeam
{
public:
    virtual ~DialogSeam() = default;
    /** Opens a dialog; done runs on the message thread with the chosen file, or none when cancelled. */
    virtual std::unique_ptr<OpenDialog> launch (const DialogRequest& request,
                                                std::function<void (std::optional<juce::File>)> done) = 0;
};

/** Native dialogs (JUCE's FileChooser, launched asynchronously) with parent as their owner. */
std::unique_ptr<DialogSeam> nativeDialogs (juce::Component* parent);

/** What the completions need from the processor and the user's folders. */
struct ChooserServices
{
    std::function<juce::Result (const juce::File&)> importPresetFile;
    std::function<juce::var()> nativeRequest; // the edit rack as the page's request form
    std::function<juce::var()> presetChain;   // the edit rack's UiState, or null
    std::function<juce::File()> documentsFolder, homeFolder, irFolder;
};

/** {"ok", "message", "cancelled"}: import and IR dialogs. */
juce::var chooserResult (bool ok, const juce::String& message, bool cancelled);
/** {"ok", "saved", "message", "cancelled"}: export. */
juce::var saveResult (bool ok, const juce::String& message, bool cancelled);

/** The page's answer once the user picked a preset file: the import's outcome and, after a success,
    the rack the page reloads from. */
juce::var presetImportResult (const ChooserServices& services, const juce::File& file);

/** Creates target exclusively (never over an existing file, owner read and write only), writes the
    text's UTF-8 bytes and commits them to disk; false on any failure, a partial file staying behind. */
bool writeNewFileExclusively (const juce::File& target, const juce::String& text);

/** Copies the user IRs a preset names from irFolder next to an exported preset; returns how many are
    there afterwards (copied, or already present with the right content). */
int exportCompanionImpulses (const juce::XmlElement& preset, const juce::File& targetFolder, const juce::File& irFolder);

class Choosers
{
public:
    Choosers (DialogSeam& dialogs, ChooserServices services);
    ~Choosers();

    void importPreset (web::NativeFunctionCompletion completion);
    void exportPreset (const juce::var& exportReply, web::NativeFunctionCompletion completion);
    /** expectedSha256 empty: IR import; else the digest of the IR being located. */
    void chooseImpulse (const juce::String& expectedSha256, web::NativeFunctionCompletion completion);

    bool isOpen (int kind) const;
    enum Kind { presetImport, impulse, presetExport };

private:
    struct Slot
    {
        std::unique_ptr<OpenDialog> dialog;
        bool finished = false;
    };

    bool refuseWhenOpen (Slot& slot, const juce::String& message, bool saveForm, web::NativeFunctionCompletion& completion);
    void open (Kind kind, const DialogRequest& request, std::function<void (Choosers&, std::optional<juce::File>)> finish);

    void finishPresetImport (std::optional<juce::File> file, const web::NativeFunctionCompletion& completion);
    void finishPresetExport (std::optional<juce::File> file, const juce::String& text, const web::NativeFunctionCompletion& completion);
    void finishImpulseImport (std::optional<juce::File> file, const juce::String& expectedSha256, const web::NativeFunctionCompletion& completion);
    /** Posted by each completion: deletes the finished dialog while its owner still exists. */
    void release (Kind kind, const OpenDialog* finishedDialog);

    DialogSeam& dialogs;
    ChooserServices services;
    Slot slots[3];

    JUCE_DECLARE_WEAK_REFERENCEABLE (Choosers)
};
} // namespace vantor::editor
