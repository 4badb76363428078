// The editor without a display: its request routing, its sizes, its geometry record and its bridge
// session, with the real processor behind it.
#include "editor/BridgeKit.h"

#include "editor/PluginEditor.h"
#include "editor/ScriptedDialogs.h"
#include "rack/processor/requests/RequestFixtures.h"
#include "rack/processor/requests/StrictJson.h"

#include <gtest/gtest.h>

namespace vantor
{
namespace
{
// Member order matters here. The message loop is declared first, so it exists before the processor
// and editor and outlives both. The editor is declared last and so destroyed first, while the
// processor it refers to, and the dispatched list and reply its dispatch function uses, are still
// there.
struct EditorRig
{
    // An empty typeId gives the open rack and a module's id the single-module editor. With
    // injectDispatch, requests are recorded and answered with reply instead of reaching the
    // processor.
    explicit EditorRig (std::string_view typeId, bool injectDispatch = false) : processor (test::makeRequestProduct (typeId))
    {
        EditorSetup setup;
        auto scripted = std::make_unique<editor::ScriptedDialogs>();
        // Taken before the move, which leaves scripted null. The setup passes ownership on, so
        // this pointer must not be used once the editor is reset.
        dialogs = scripted.get();
        setup.dialogs = std::move (scripted);
        setup.isShowing = [] { return true; };
        if (injectDispatch)
            setup.dispatch = [this] (const juce::var& request) {
                // Reply is read at the time of each call, so a test can change it between
                // requests.
                dispatched.add (toStrictJson (request));
                return reply;
            };
        editor = std::make_unique<PluginEditor> (*processor, std::move (setup));
    }

    // Passes the same request as many times as arguments says, so 2 produces a call with the wrong
    // number of arguments. The callback writes to a local variable, so this helper is only for
    // requests answered before routeHostRequest returns.
    juce::var call (const char* requestJson, int arguments = 1)
    {
        juce::Array<juce::var> args;
        for (int i = 0; i < arguments; ++i)
            args.add (juce::JSON::parse (requestJson));
        juce::var answered;
        editor->routeHostRequest (args, [&answered] (juce::var value) { answered = value; });
        return answered;
    }

    juce::ScopedJuceInitialiser_GUI messageLoop;
    std::unique_ptr<PluginProcessor> processor;
    editor::ScriptedDialogs* dialogs = nullptr;
    juce::StringArray dispatched;
    juce::var reply = juce::JSON::parse (R"({"ok":true})");
    std::unique_ptr<PluginEditor> editor;
};

TEST (PluginEditor, SingleModuleOpensAsTheStripAndAnswersIndividualView)
{
    EditorRig rig ("azurelev");
    EXPECT_EQ (rig.editor->getWidth(), 1024);
    EXPECT_EQ (rig.editor->getHeight(), 161);
    EXPECT_TRUE (rig.editor->browser().lastURL().endsWith ("/rack/index.html?individual=1"));

    struct Case
    {
        const char* request;
        int arguments;
        // Compared as a prefix, so a row may leave off the end of the reply, as the invalid
        // request row does.
        const char* reply;
        int height;
    };
    // The rows share one editor and build on each other: the first expands it, the refused ones
    // must leave the height at 661, and the last collapses it to 161. Expanded has to be a real
    // boolean; "yes", 1 and a missing value are refused. The row with two arguments carries a
    // valid request and fails on the count alone.
    const Case cases[] {
        { R"({"op":"individual-view","expanded":true})", 1, R"({"ok":true})", 661 },
        { R"({"op":"individual-view","expanded":"yes"})", 1, R"({"ok":false})", 661 },
        { R"({"op":"individual-view","expanded":1})", 1, R"({"ok":false})", 661 },
        { R"({"op":"individual-view"})", 1, R"({"ok":false})", 661 },
        { R"({"op":"individual-view","expanded":false})", 2, R"({"ok":false,"message":"Invalid host request.")", 661 },
        { R"({"op":"individual-view","expanded":false})", 1, R"({"ok":true})", 161 },
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (toStrictJson (rig.call (c.request, c.arguments)).startsWith (c.reply)) << c.request;
        EXPECT_EQ (rig.editor->getHeight(), c.height) << c.request;
        EXPECT_EQ (rig.editor->getWidth(), 1024) << c.request;
    }
}

TEST (PluginEditor, OpenRackRefusesIndividualViewAndPassesEverythingElseOn)
{
    EditorRig rig ("");
    EXPECT_EQ (toStrictJson (rig.call (R"({"op":"individual-view","expanded":true})")), R"({"ok":false})");
    // Answered by the real processor, as this rig has no injected dispatch.
    const auto state = rig.call (R"({"op":"state"})");
    EXPECT_TRUE ((bool) state["ok"]);
    EXPECT_TRUE (state.hasProperty ("activeRequest"));
    // The wrong operation name also goes through, and the refusal comes back with the dispatcher's
    // message, unlike the bare refusal of individual-view above.
    EXPECT_EQ (rig.call (R"({"op":"Apply"})")["message"].toString(), "Unsupported host operation.");
    EXPECT_TRUE (rig.editor->browser().lastURL().endsWith ("/rack/index.html"));
}

TEST (PluginEditor, OpenRackSizeIsStoredAndFollowsResizes)
{
    EditorRig rig ("");
    EXPECT_EQ (rig.editor->getWidth(), 1085) << "no display here: the law runs on a 1920 x 1080 area";
    EXPECT_EQ (rig.editor->getHeight(), 773);
    // The record is already filled after opening, before any resize.
    auto stored = rig.processor->hostState().editorGeometry();
    EXPECT_EQ (stored.zoom, 75);
    EXPECT_EQ (stored.width, 1085);

    // A resize updates the record at once, zoom included: 1200 / 1440 is 83.3 %, stored as 83.
    rig.editor->setSize (1200, 855);
    stored = rig.processor->hostState().editorGeometry();
    EXPECT_EQ (stored.width, 1200);
    EXPECT_EQ (stored.height, 855);
    EXPECT_EQ (stored.zoom, 83);

    // A second editor opens at the stored size.
    rig.editor.reset();
    EditorSetup setup;
    setup.dialogs = std::make_unique<editor::ScriptedDialogs>();
    // Declared after rig and therefore destroyed before the processor it refers to.
    PluginEditor again (*rig.processor, std::move (setup));
    EXPECT_EQ (again.getWidth(), 1200);
    EXPECT_EQ (again.getHeight(), 855);
}

TEST (PluginEditor, HoldsTheLastBandListenAndReplaysItWithBandZeroOnClose)
{
    EditorRig rig ("", true);
    rig.call (R"({"op":"module-query","uuid":"m1","query":{"op":"band-listen","band":3}})");
    // What is held is not the request as sent but its stop form: same module, with band 3 replaced
    // by 0, ready to be dispatched on close.
    EXPECT_EQ (toStrictJson (rig.editor->heldBandListen()), R"({"op":"module-query","uuid":"m1","query":{"op":"band-listen","band":0}})");
    rig.call (R"({"op":"module-query","uuid":"m2","query":{"op":"band-listen","band":0}})");
    EXPECT_TRUE (rig.editor->heldBandListen().isObject()) << "another module's stop leaves it held";
    // The held request may be dropped only when the stop succeeded; otherwise the module could go
    // on listening to the band with nothing left to end it.
    rig.reply = juce::JSON::parse (R"({"ok":false})");
    rig.call (R"({"op":"module-query","uuid":"m1","query":{"op":"band-listen","band":0}})");
    EXPECT_TRUE (rig.editor->heldBandListen().isObject()) << "a refused stop leaves it held";
    rig.reply = juce::JSON::parse (R"({"ok":true})");

    // Clears the earlier requests, so that the list shows only what closing the editor sends.
    rig.dispatched.clear();
    rig.editor.reset();
    EXPECT_EQ (rig.dispatched, juce::StringArray (R"({"op":"module-query","uuid":"m1","query":{"op":"band-listen","band":0}})"));
}

TEST (PluginEditor, ChooserRepliesOpenTheirDialogsAndThePageGetsTheirResult)
{
    EditorRig rig ("", true);
    struct Case
    {
        const char* request;
        const char* reply;
        const char* title; // nullptr: answered at once
    };
    // The dispatcher's reply decides whether a dialog opens. Export needs a successful reply,
    // whose xml is what gets saved; the imports need chooser to be true. In the other rows the
    // reply goes to the page unchanged.
    const Case cases[] {
        { R"({"op":"export"})", R"({"ok":true,"name":"n","xml":"<VantorPreset/>"})", "Export Vantor native preset" },
        { R"({"op":"export"})", R"({"ok":false,"message":"no"})", nullptr },
        { R"({"op":"import-preset"})", R"({"ok":true,"chooser":true})", "Import an Vantor native preset" },
        { R"({"op":"import-preset"})", R"({"ok":true,"chooser":false})", nullptr },
        { R"({"op":"wraith-ir-import"})", R"({"ok":true,"chooser":true})", "Import an IR for Wraith" },
    };
    // Counts the dialogs over all rows, since they share one rig and its list of launches keeps
    // growing.
    size_t launches = 0;
    for (const auto& c : cases)
    {
        rig.reply = juce::JSON::parse (c.reply);
        juce::var answered;
        // Routed directly and not through call, because the answer may come only after the dialog
        // closes. The variable answered lives until the end of the row, by which time the dialog
        // has been answered.
        rig.editor->routeHostRequest ({ juce::JSON::parse (c.request) }, [&answered] (juce::var v) { answered = v; });
        if (c.title == nullptr)
        {
            EXPECT_EQ (toStrictJson (answered), c.reply) << c.request;
            continue;
        }
        // ASSERT, because the next line reads the last launch and needs one to exist.
        ASSERT_EQ (rig.dialogs->launches.size(), ++launches) << c.request;
        EXPECT_EQ (rig.dialogs->launches.back().request.title, c.title);
        EXPECT_TRUE (answered.isVoid()) << "the page waits for the dialog";
        // An empty result stands for a cancelled dialog; the page then still gets an answer,
        // marked cancelled, and is not left waiting.
        rig.dialogs->answerLaunch (launches - 1, std::nullopt);
        EXPECT_TRUE ((bool) answered["cancelled"]) << c.request;
        // Lets queued messages run before the next row asks for another dialog.
        testing::pumpFor (std::chrono::milliseconds (10));
    }

    rig.reply = juce::JSON::parse (R"({"ok":true,"chooser":true})");
    // This dialog is never answered, so the rig goes down with it pending; the callback captures
    // nothing that could be gone by then.
    rig.editor->routeHostRequest ({ juce::JSON::parse (R"({"op":"wraith-ir-locate","sha256":"abc"})") }, [] (juce::var) {});
    EXPECT_EQ (rig.dialogs->launches.back().request.title, "Locate the missing Wraith IR");
}

TEST (PluginEditor, APageRequestOverTheBridgeReachesTheDispatcherOnTheMessageThread)
{
    EditorRig rig ("");
    const auto root = rig.editor->browser().getResourceProviderRoot();
    const auto token = rig.editor->browser().getSession().token().toStdString();
    const int port = web::bridgePort();
    // The exchange blocks until the reply arrives, while the request is handled on the message
    // thread, which is this one. The loop therefore has to keep running meanwhile, or neither side
    // would get any further.
    const auto reply = testing::whilePumping ([&] {
        return testing::httpExchange (port, testing::jsonPost (port, token, "call", R"({"name":"vantorHost","args":[{"op":"state"}]})"));
    });
    EXPECT_EQ (reply.status, 200);
    // rfind limited to position 0 is a prefix test: it gives 0 only if the body starts with this
    // text.
    EXPECT_EQ (reply.body.rfind (R"({"ok":true,)", 0), 0u) << reply.body;

    // The init reply tells the page which values, functions and events it can use. The names are a
    // contract with the page's scripts, so renaming one here means changing it there as well.
    const auto init = testing::whilePumping ([&] { return testing::httpExchange (port, testing::jsonPost (port, token, "init", "{}")); });
    EXPECT_NE (init.body.find (R"("vantorSideBrowser":true)"), std::string::npos);
    EXPECT_NE (init.body.find (R"("vantorHost":"quillon.vantor.native-host/1")"), std::string::npos);
    EXPECT_NE (init.body.find (R"("events":["vantorPaletteToggle","vantorPaletteDismiss"])"), std::string::npos);
}

TEST (PluginEditor, PaletteRelaysBetweenThePagesThroughTheBridge)
{
    EditorRig rig ("");
    rig.editor->togglePalette (true);
    auto* palette = rig.editor->palette();
    ASSERT_NE (palette, nullptr);
    EXPECT_TRUE (palette->isVisible());
    EXPECT_TRUE (palette->browser().lastURL().endsWith ("/rack/carbon-browser.html"));
    // Each page has its own session, so a request or event stream is tied to one of them by its
    // token.
    EXPECT_NE (palette->browser().getSession().token(), rig.editor->browser().getSession().token());

    const int port = web::bridgePort();
    const auto editorToken = rig.editor->browser().getSession().token().toStdString();
    const auto paletteToken = palette->browser().getSession().token().toStdString();
    // The stream listens on the editor's session and is opened before anything is posted. Waiting
    // for the opening line makes sure it is subscribed, so the first relayed event is not missed.
    const auto stream = testing::connectLoopback (port);
    testing::sendText (stream, testing::get (port, "/" + editorToken + "/_bridge/events"));
    testing::whilePumping ([&] { return testing::readUntil (stream, ": open"); });

    // Posts under the palette's token, as its page would, and returns the status; 204 means
    // accepted with no body.
    auto post = [&] (const std::string& body) {
        return testing::whilePumping ([&] { return testing::httpExchange (port, testing::jsonPost (port, paletteToken, "event", body)); }).status;
    };
    EXPECT_EQ (post (R"({"name":"vantorPaletteMessage","payload":{"action":"add","value":"lancet"}})"), 204);
    // Without ready, the toggle below would hide the palette at once and isClosing would not be
    // true.
    EXPECT_EQ (post (R"({"name":"vantorPaletteMessage","payload":{"action":"ready"}})"), 204);
    rig.editor->togglePalette (true);
    EXPECT_TRUE (palette->state().isClosing());
    // The page's closed message is what finally hides the window.
    EXPECT_EQ (post (R"({"name":"vantorPaletteMessage","payload":{"action":"closed","restore":false}})"), 204);
    EXPECT_FALSE (palette->isVisible());

    // Closed is the last event sent, so reading up to it also collects the add event before it.
    // Both must arrive on the editor's stream though they were posted to the palette's session.
    // The ready message is not looked for here.
    const auto text = testing::readUntil (stream, R"("action":"closed")");
    EXPECT_NE (text.find (R"({"event":"vantorPaletteAction","payload":{"action":"add","value":"lancet"}})"), std::string::npos);
    EXPECT_NE (text.find (R"({"event":"vantorPaletteAction","payload":{"action":"closed","restore":false}})"), std::string::npos);
    testing::closeConnection (stream);
}
} // namespace
} // namespace vantor
