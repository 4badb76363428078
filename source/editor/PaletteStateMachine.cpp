/*
 * Turns toggles, page messages and timer ticks into actions on the surface. The page is loaded
 * once, on the first toggle, and stays ready from its first "ready" message on. A close normally
 * waits for the page's "closed" answer, and hidePalette is where every close ends and the editor
 * page is told.
 */
#include "editor/PaletteStateMachine.h"

namespace vantor::editor
{
namespace
{
bool isAction (const juce::var& action, const char* name) { return action.isString() && action.toString() == name; }
} // namespace

void PaletteStateMachine::toggle (bool toggleRequested)
{
    // A toggle during the closing animation falls through and opens the palette again.
    if (surface.isShown() && toggleRequested && ! closing)
        return requestClose();

    closing = false;
    surface.placeBesideEditor();
    surface.showInFront();
    if (ready)
        surface.runPageFunction ("QWPaletteOpen");
    else if (! requested)
    {
        requested = true;
        surface.loadPalettePage();
    }
    surface.startTicks();
}

void PaletteStateMachine::requestClose()
{
    if (! surface.isShown())
        return;
    closing = true;
    if (! ready)
        return hidePalette (false);
    surface.runPageFunction ("QWPaletteClose"); // the page answers "closed" once its animation ends
}

void PaletteStateMachine::hidePalette (bool restore)
{
    surface.stopTicks();
    surface.hideWindow();
    closing = false;
    if (restore && surface.editorShowing())
        surface.focusEditorView();
    auto payload = juce::var (new juce::DynamicObject());
    payload.getDynamicObject()->setProperty ("action", "closed");
    payload.getDynamicObject()->setProperty ("restore", restore);
    surface.emitToEditorPage (payload);
}

void PaletteStateMachine::handlePageMessage (const juce::var& payload)
{
    const auto action = payload["action"];
    if (isAction (action, "ready"))
    {
        ready = true;
        return;
    }
    // A late "closed" for a hidden palette would otherwise send the editor page a second closing
    // notice.
    if (! surface.isShown())
        return;
    if (isAction (action, "closed"))
        hidePalette ((bool) payload["restore"]);
    else if ((isAction (action, "add") || isAction (action, "menu")) && payload["value"].isString())
        surface.emitToEditorPage (payload);
}

void PaletteStateMachine::tick()
{
    // Once the editor is out of sight, the palette goes at once, without animation or focus
    // change.
    if (surface.editorShowing() && surface.editorViewVisible())
        surface.placeBesideEditor();
    else
        hidePalette (false);
}
} // namespace vantor::editor
