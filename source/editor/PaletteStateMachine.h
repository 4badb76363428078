#pragma once

// The module palette's behaviour without its window: what a toggle, a close, a page message and a
// timer tick do, over a surface that the real window (or a test's recorder) provides.
#include <juce_core/juce_core.h>

namespace vantor::editor
{
class PaletteSurface
{
public:
    virtual ~PaletteSurface() = default;
    virtual bool isShown() const = 0;
    virtual void showInFront() = 0;
    virtual void hideWindow() = 0;
    virtual bool editorShowing() const = 0;
    virtual bool editorViewVisible() const = 0;
    virtual void focusEditorView() = 0;
    virtual void placeBesideEditor() = 0;
    virtual void runPageFunction (const juce::String& name) = 0; // the palette page's open or close script
    virtual void loadPalettePage() = 0;
    virtual void startTicks() = 0; // every 10 ms while shown
    virtual void stopTicks() = 0;
    virtual void emitToEditorPage (const juce::var& payload) = 0; // "vantorPaletteAction"
};

class PaletteStateMachine
{
public:
    explicit PaletteStateMachine (PaletteSurface& surfaceToUse) : surface (surfaceToUse) {}

    /** A toggle from the editor page, once the editor has checked it is showing the open rack. */
    void toggle (bool toggleRequested);
    void requestClose();
    void hidePalette (bool restore);
    void handlePageMessage (const juce::var& payload);
    void tick();

    bool pageReady() const noexcept { return ready; }
    bool pageRequested() const noexcept { return requested; }
    bool isClosing() const noexcept { return closing; }

private:
    PaletteSurface& surface;
    bool ready = false, requested = false, closing = false;
};
} // namespace vantor::editor
