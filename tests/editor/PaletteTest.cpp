// The palette's state machine over a recording surface.
#include "editor/PaletteStateMachine.h"

#include <gtest/gtest.h>

namespace vantor
{
namespace
{
using namespace editor;

// Stands in for the window. The state machine reads the flags and its calls are logged in order,
// so a test can check the sequence as well as the result. Tests set editorOn and viewOn themselves
// to imitate an editor that goes away.
struct RecordingSurface final : PaletteSurface
{
    bool shown = false, editorOn = true, viewOn = true, ticking = false;
    juce::StringArray actions;

    bool isShown() const override { return shown; }
    void showInFront() override { shown = true; actions.add ("show"); }
    void hideWindow() override { shown = false; actions.add ("hide"); }
    bool editorShowing() const override { return editorOn; }
    bool editorViewVisible() const override { return viewOn; }
    void focusEditorView() override { actions.add ("focus"); }
    void placeBesideEditor() override { actions.add ("place"); }
    void runPageFunction (const juce::String& name) override { actions.add ("script " + name); }
    void loadPalettePage() override { actions.add ("load"); }
    // Ticks are kept as a flag and left out of the log, so the expected action strings do not
    // mention them.
    void startTicks() override { ticking = true; }
    void stopTicks() override { ticking = false; }
    // JUCE's one-line output puts a space after each colon, which is why the expected strings have
    // spaces that the incoming messages lack.
    void emitToEditorPage (const juce::var& payload) override { actions.add ("emit " + juce::JSON::toString (payload, true)); }

    // Empties the log as well, so each expectation covers just the actions since the previous
    // take.
    juce::String take()
    {
        auto joined = actions.joinIntoString (" | ");
        actions.clear();
        return joined;
    }
};

juce::var message (const char* json) { return juce::JSON::parse (json); }

TEST (PaletteStateMachine, FirstToggleLoadsThePageOnceAndReadyOpensLater)
{
    RecordingSurface surface;
    PaletteStateMachine palette (surface);
    palette.toggle (true);
    EXPECT_EQ (surface.take(), "place | show | load");
    EXPECT_TRUE (surface.ticking);
    EXPECT_TRUE (palette.pageRequested());

    // Ready only sets the state: no script appears for it in the next take. The open script runs
    // at the following toggle.
    palette.handlePageMessage (message (R"({"action":"ready"})"));
    EXPECT_TRUE (palette.pageReady());
    palette.toggle (false);
    EXPECT_EQ (surface.take(), "place | show | script QWPaletteOpen") << "toggle false on a shown palette re-docks and reopens";

    palette.toggle (true);
    EXPECT_EQ (surface.take(), "script QWPaletteClose");
    EXPECT_TRUE (palette.isClosing());
    EXPECT_TRUE (surface.shown) << "the page's closed message hides it";
    palette.toggle (true);
    EXPECT_EQ (surface.take(), "place | show | script QWPaletteOpen") << "a toggle while closing reopens";
    EXPECT_FALSE (palette.isClosing());

    // With a ready page, closing takes two steps: the script asks the page to close, and its
    // closed message hides the window. Since restore is true, focus returns to the editor after
    // the hide and before the page is told.
    palette.requestClose();
    palette.handlePageMessage (message (R"({"action":"closed","restore":true})"));
    EXPECT_EQ (surface.take(), R"(script QWPaletteClose | hide | focus | emit {"action": "closed", "restore": true})");
    EXPECT_FALSE (surface.ticking);

    palette.toggle (true);
    EXPECT_EQ (surface.take(), "place | show | script QWPaletteOpen") << "the page stays loaded";
}

TEST (PaletteStateMachine, DismissBeforeReadyHidesAtOnce)
{
    RecordingSurface surface;
    PaletteStateMachine palette (surface);
    palette.requestClose();
    EXPECT_EQ (surface.take(), "") << "a hidden palette ignores a close";
    palette.toggle (true);
    surface.take();
    // The page has not reported ready, so it could not answer a close script. The window is hidden
    // directly and the machine itself emits the closed payload, with restore false.
    palette.requestClose();
    EXPECT_EQ (surface.take(), R"(hide | emit {"action": "closed", "restore": false})");
    palette.toggle (true);
    // No open script either, since the page is still not ready.
    EXPECT_EQ (surface.take(), "place | show") << "requested once, not loaded again";
}

TEST (PaletteStateMachine, PageMessagesTable)
{
    struct Case
    {
        const char* payload;
        bool shown;
        const char* actions;
    };
    // Add and menu are passed on whole, extra fields included, but only with a string value and
    // while the palette is shown. A closed message for a hidden palette does nothing, so the
    // editor is not told twice. Unknown actions and payloads that are not objects are dropped.
    const Case cases[] {
        { R"({"action":"add","value":"lancet"})", true, R"(emit {"action": "add", "value": "lancet"})" },
        { R"({"action":"menu","value":"x","extra":1})", true, R"(emit {"action": "menu", "value": "x", "extra": 1})" },
        { R"({"action":"add","value":"lancet"})", false, "" },
        { R"({"action":"add","value":3})", true, "" },
        { R"({"action":"add"})", true, "" },
        { R"({"action":"open"})", true, "" },
        { R"({"action":"closed","restore":false})", false, "" },
        { R"({"action":"closed","restore":false})", true, R"(hide | emit {"action": "closed", "restore": false})" },
        { R"([1,2])", true, "" },
    };
    for (const auto& c : cases)
    {
        RecordingSurface surface;
        PaletteStateMachine palette (surface);
        // Set directly instead of through toggle, so the log starts empty and the page was neither
        // loaded nor ready; add messages do not depend on either.
        surface.shown = c.shown;
        palette.handlePageMessage (message (c.payload));
        EXPECT_EQ (surface.take(), c.actions) << c.payload << (c.shown ? " shown" : " hidden");
    }
    RecordingSurface surface;
    PaletteStateMachine palette (surface);
    palette.handlePageMessage (message (R"({"action":"ready"})"));
    EXPECT_TRUE (palette.pageReady()) << "ready counts while hidden too";
}

TEST (PaletteStateMachine, TicksFollowTheEditorAndHideWhenItGoes)
{
    RecordingSurface surface;
    PaletteStateMachine palette (surface);
    palette.toggle (true);
    surface.take();
    // Each tick places the palette again, which is how it follows an editor that moves or resizes.
    palette.tick();
    EXPECT_EQ (surface.take(), "place");
    surface.editorOn = false; // the host window was minimised
    palette.tick();
    EXPECT_EQ (surface.take(), R"(hide | emit {"action": "closed", "restore": false})");
    EXPECT_FALSE (surface.ticking);
    surface.editorOn = true;
    // The window counts as showing again and only the view inside it is hidden; that alone is
    // enough to close the palette. The toggle still opens it, as the check is made on the tick.
    surface.viewOn = false;
    palette.toggle (true);
    surface.take();
    palette.tick();
    EXPECT_EQ (surface.take(), R"(hide | emit {"action": "closed", "restore": false})");
}
} // namespace
} // namespace vantor
