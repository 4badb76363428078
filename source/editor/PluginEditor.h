#pragma once

// The plug-in's editor: one web view showing the editor page from the bundle's resources, talking to
// the processor only through host requests; the file dialogs; in the open rack, the module palette.
#include "editor/Choosers.h"
#include "editor/EditorRules.h"
#include "editor/PaletteStateMachine.h"
#include "editor/web/BrowserView.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor
{
class PluginProcessor;

/** What an editor is built with besides its processor. The plug-in takes the defaults; tests and the
    editor harness swap the dialogs, the processor seams and the project folder. */
struct EditorSetup
{
    std::unique_ptr<editor::DialogSeam> dialogs;                 // none: native dialogs
    std::function<juce::var (const juce::var&)> dispatch;        // none: the processor's dispatcher
    std::function<juce::Result (const juce::File&)> importPresetFile; // none: the processor's import
    std::optional<juce::File> projectFolder;                     // none: the bundle's "project"
    std::function<bool()> isShowing;                             // none: the window is on screen
    /** Every request, reply, event and window action, for the harness's log. */
    std::function<void (const juce::String& kind, const juce::var& detail)> log;
};

/** What the file dialogs' completions need, taken from the processor (under its state lock) and the
    user's folders. */
editor::ChooserServices processorChooserServices (PluginProcessor& processor);

class PluginEditor final : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    class Browser : public web::BrowserView
    {
    public:
        explicit Browser (const web::Options& options) : web::BrowserView (options) {}
        bool pageAboutToLoad (const juce::String& url) override;
    };
    class ModulePalette;

    explicit PluginEditor (PluginProcessor& processor);
    PluginEditor (PluginProcessor& processor, EditorSetup setup);
    ~PluginEditor() override;

    static web::Options baseOptions();
    static web::Options options (PluginEditor& editor, PluginProcessor& processor);

    void routeHostRequest (const juce::Array<juce::var>& arguments, web::NativeFunctionCompletion completion);
    std::optional<web::Resource> serveResource (const juce::String& url) const;

    void restoreSize (const EditorGeometry& geometry);
    void setIndividualView (bool expanded);
    void resized() override;

    void togglePalette (bool toggle);
    /** The palette window, made (hidden, its session open) when it does not exist yet. */
    ModulePalette& ensurePalette();
    void importPreset (web::NativeFunctionCompletion completion) { choosers->importPreset (std::move (completion)); }
    void exportPreset (const juce::var& reply, web::NativeFunctionCompletion completion) { choosers->exportPreset (reply, std::move (completion)); }
    void chooseImpulse (const juce::String& sha256, web::NativeFunctionCompletion completion) { choosers->chooseImpulse (sha256, std::move (completion)); }

    Browser& browser() noexcept { return *mainBrowser; }
    ModulePalette* palette() noexcept { return modulePalette.get(); }
    editor::DialogSeam& dialogSeam() noexcept { return *dialogs; }
    const juce::var& heldBandListen() const noexcept { return heldBandListenRequest; }
    const EditorGeometry& geometryRecord() const noexcept { return geometry; }
    bool isSingleModule() const;
    bool editorIsShowing() const;
    void log (const juce::String& kind, const juce::var& detail) const;

    /** The user area of the display the editor is on, under the mouse, or the main one. */
    std::optional<juce::Rectangle<int>> displayArea() const;

private:
    void timerCallback() override;
    bool isStandalone() const;

    PluginProcessor& processor;
    EditorSetup setup;
    juce::File projectFolder;
    std::unique_ptr<editor::DialogSeam> dialogs;
    std::unique_ptr<editor::Choosers> choosers;
    std::unique_ptr<Browser> mainBrowser;
    std::unique_ptr<ModulePalette> modulePalette;

    juce::var heldBandListenRequest;
    EditorGeometry geometry;
    bool geometryApplied = false;
    int rememberedModuleWidth = editor::moduleInitialWidth, lastModuleWidth = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};

class PluginEditor::ModulePalette final : public juce::Component, private juce::Timer, private editor::PaletteSurface
{
public:
    explicit ModulePalette (PluginEditor& owner);
    ~ModulePalette() override;

    void requestClose() { machine.requestClose(); }
    void hidePalette (bool restore) { machine.hidePalette (restore); }
    void placeBesideEditor() override;
    void handlePageMessage (const juce::var& payload) { machine.handlePageMessage (payload); }
    void toggle (bool toggleRequested) { machine.toggle (toggleRequested); }

    Browser& browser() noexcept { return *view; }
    const editor::PaletteStateMachine& state() const noexcept { return machine; }

    void userTriedToCloseWindow() override { requestClose(); }
    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    void timerCallback() override { machine.tick(); }

    bool isShown() const override { return isVisible(); }
    void showInFront() override;
    void hideWindow() override;
    bool editorShowing() const override { return editor.editorIsShowing(); }
    bool editorViewVisible() const override { return editor.browser().isVisible(); }
    void focusEditorView() override;
    void runPageFunction (const juce::String& name) override;
    void loadPalettePage() override;
    void startTicks() override { startTimer (10); }
    void stopTicks() override { stopTimer(); }
    void emitToEditorPage (const juce::var& payload) override;

    PluginEditor& editor;
    std::unique_ptr<Browser> view;
    editor::PaletteStateMachine machine { *this };
};
} // namespace vantor
