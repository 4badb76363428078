/*
 * Connects the editor's web page to the processor. A page request enters through the native
 * function, goes to the dispatcher, and its reply either returns to the page directly or opens a
 * file chooser that takes over the completion. The open rack restores its size from the host state
 * and writes user resizes back there, while a single module keeps its widths in this object. The
 * palette is a second browser, made on first use, whose page reaches the editor page only through
 * its state machine. Browser callbacks hold weak references to the editor.
 */
#include "editor/PluginEditor.h"

#include "rack/processor/requests/HostRequests.h"
#include "rack/processor/PluginProcessor.h"
#include "state/ImpulseLibrary.h"
#include "state/UserFolders.h"

namespace vantor
{
namespace
{
constexpr const char* protocolId = "quillon.vantor.native-host/1";

// Only a real boolean counts: a missing property, the number 1 or the text "true" all give false.
bool isTrue (const juce::var& value) { return value.isBool() && (bool) value; }
} // namespace

// The lambdas keep a reference to the processor, so the services must not be called after it is
// gone.
editor::ChooserServices processorChooserServices (PluginProcessor& processor)
{
    editor::ChooserServices services;
    services.importPresetFile = [&processor] (const juce::File& file) {
        auto result = juce::Result::ok();
        processor.importPresetFile (result, file);
        return result;
    };
    services.nativeRequest = [&processor] {
        // The guard lasts until the request has been built, so the state cannot change halfway
        // through reading it.
        std::lock_guard guard (processor.stateMutex());
        return requests::ProcessorFace (processor).nativeRequest();
    };
    services.presetChain = [&processor] {
        std::lock_guard guard (processor.stateMutex());
        requests::ProcessorFace face (processor);
        return requests::currentPresetChain (face);
    };
    services.documentsFolder = [] { return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory); };
    services.homeFolder = [] { return juce::File::getSpecialLocation (juce::File::userHomeDirectory); };
    services.irFolder = [] { return irLibraryFolder(); };
    return services;
}

bool PluginEditor::Browser::pageAboutToLoad (const juce::String& url)
{
    return editor::allowsNavigation (url, getResourceProviderRoot());
}

web::Options PluginEditor::baseOptions()
{
    // The editor view and the palette both start from these options and so share one WebView2 data
    // folder.
    return web::Options()
        .withBackend (juce::WebBrowserComponent::Options::Backend::webview2)
        .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                     .withUserDataFolder (familyUserFolder().getChildFile ("WebView2")))
        .withNativeIntegrationEnabled();
}

web::Options PluginEditor::options (PluginEditor& editor, PluginProcessor& processor)
{
    // Each callback checks this reference first, because the browser may still deliver a call when
    // the editor no longer exists.
    juce::WeakReference<PluginEditor> weak (&editor);
    return baseOptions()
        .withInitialisationData ("vantorSideBrowser", processor.isOpenRack())
        .withEventListener ("vantorPaletteToggle", [weak] (const juce::var& payload) {
            if (auto* self = weak.get())
            {
                self->log ("event", payload);
                self->togglePalette ((bool) payload["toggle"]);
            }
        })
        .withEventListener ("vantorPaletteDismiss", [weak] (const juce::var& payload) {
            if (auto* self = weak.get())
            {
                self->log ("event", payload);
                if (self->modulePalette != nullptr)
                    self->modulePalette->requestClose();
            }
        })
        .withInitialisationData ("vantorHost", protocolId)
        .withNativeFunction ("vantorHost", [weak] (const juce::Array<juce::var>& arguments, web::NativeFunctionCompletion completion) {
            if (auto* self = weak.get())
                self->routeHostRequest (arguments, std::move (completion));
        })
        .withResourceProvider ([weak] (const juce::String& url) -> std::optional<web::Resource> {
            if (auto* self = weak.get())
                return self->serveResource (url);
            return std::nullopt;
        });
}

PluginEditor::PluginEditor (PluginProcessor& processorToUse) : PluginEditor (processorToUse, EditorSetup {}) {}

PluginEditor::PluginEditor (PluginProcessor& processorToUse, EditorSetup setupToUse)
    : AudioProcessorEditor (processorToUse), processor (processorToUse), setup (std::move (setupToUse))
{
    projectFolder = setup.projectFolder.value_or (resourcesFolder().getChildFile ("project"));
    dialogs = setup.dialogs != nullptr ? std::move (setup.dialogs) : editor::nativeDialogs (this);

    auto services = processorChooserServices (processor);
    // A supplied import replaces just this one service; the others still come from the processor.
    if (setup.importPresetFile)
        services.importPresetFile = setup.importPresetFile;
    choosers = std::make_unique<editor::Choosers> (*dialogs, std::move (services));

    // Construction: resizable, the web view as the whole area, then the size law of the product.
    setResizable (true, true);
    // The view must exist before the first sizing, since resized() skips a null view and would
    // leave it without bounds.
    mainBrowser = std::make_unique<Browser> (options (*this, processor));
    addAndMakeVisible (*mainBrowser);

    if (isSingleModule())
        setIndividualView (false);
    else
    {
        if (auto* rackConstrainer = getConstrainer())
            rackConstrainer->setFixedAspectRatio (editor::rackAspect);
        geometry = processor.hostState().editorGeometry();
        restoreSize (geometry);
    }
    mainBrowser->goToURL (mainBrowser->getResourceProviderRoot() + (isSingleModule() ? "rack/index.html?individual=1" : "rack/index.html"));
    // A test that hosts the bundle finds the page's session here; nothing is written unless it asks.
    if (auto published = absolutePathFromEnvironment ("VANTOR_EDITOR_ROOT_FILE"))
        published->replaceWithText (mainBrowser->getResourceProviderRoot() + "\n");
    // Repeats every 100 ms until the editor is showing, then timerCallback() stops it.
    startTimer (100); // hands the web view the keyboard focus once the host shows the window
}

PluginEditor::~PluginEditor()
{
    stopTimer();
    // The palette goes first because its ticks and messages use the main browser, which is
    // released last.
    modulePalette.reset();
    processor.automation().endActiveGesture();
    if (heldBandListenRequest.isObject())
    {
        // The module stops listening: the page that asked for it is gone.
        const auto held = heldBandListenRequest;
        // The held request already carries band 0, so sending it as it stands ends the listening.
        heldBandListenRequest = juce::var();
        setup.dispatch ? (void) setup.dispatch (held) : (void) requests::dispatch (processor, held);
    }
    // The choosers were built on a reference to the dialogs, so they have to go before them.
    choosers.reset();
    dialogs.reset();
    mainBrowser.reset();
}

bool PluginEditor::isSingleModule() const { return ! processor.isOpenRack(); }

bool PluginEditor::isStandalone() const
{
    return processor.wrapperType == juce::AudioProcessor::wrapperType_Standalone;
}

// The replacement affects the palette's decisions only; the focus timer and the display lookup ask
// the component itself.
bool PluginEditor::editorIsShowing() const { return setup.isShowing ? setup.isShowing() : isShowing(); }

void PluginEditor::log (const juce::String& kind, const juce::var& detail) const
{
    if (setup.log)
        setup.log (kind, detail);
}

void PluginEditor::timerCallback()
{
    if (! isShowing())
        return;
    // Stopping before the focus call makes this happen once, so a later hide and show does not
    // take the keyboard again.
    stopTimer();
    if (mainBrowser->isVisible())
        mainBrowser->grabKeyboardFocus();
}

//==============================================================================
void PluginEditor::routeHostRequest (const juce::Array<juce::var>& arguments, web::NativeFunctionCompletion completion)
{
    // Anything but exactly one argument becomes an empty request with an empty op, which still
    // goes to the dispatcher and gets its reply.
    const auto request = arguments.size() == 1 ? arguments[0] : juce::var();
    const auto op = request["op"].isString() ? request["op"].toString() : juce::String();
    log ("request", request);
    // Copies the completion, because a chooser may call this long after routeHostRequest has
    // returned.
    auto answer = [this, completion] (const juce::var& reply) {
        log ("reply", reply);
        completion (reply);
    };

    // Handled here because it only changes the window's size. The open rack, or an "expanded" that
    // is not a boolean, gets ok = false and no resize.
    if (op == "individual-view")
    {
        const bool accepted = isSingleModule() && request["expanded"].isBool();
        if (accepted)
            setIndividualView ((bool) request["expanded"]);
        auto reply = newJsonObject();
        setJsonProperty (reply, "ok", accepted);
        return answer (reply);
    }

    const auto reply = setup.dispatch ? setup.dispatch (request) : requests::dispatch (processor, request);
    const bool ok = isTrue (reply["ok"]);

    // Only an accepted request changes what is held, so a refused one leaves the earlier listening
    // to be ended by the destructor.
    if (op == "module-query" && request["query"]["op"] == juce::var ("band-listen") && ok)
    {
        const int band = (int) request["query"]["band"];
        if (band < 1)
        {
            // A stop clears the record only for the same module: while A is held, a band 0 from B
            // leaves A in place.
            if (heldBandListenRequest.isObject() && heldBandListenRequest["uuid"] == request["uuid"])
                heldBandListenRequest = juce::var();
        }
        else
        {
            // The deep copy keeps the caller's request unchanged. Listening to band 3 is thus held
            // as the same request with band 0, ready to be sent when the editor closes.
            heldBandListenRequest = request.clone();
            // This var refers to the same object as the held request, so setting the band here
            // changes the held one.
            auto query = heldBandListenRequest["query"];
            setJsonProperty (query, "band", 0);
        }
    }

    // Each chooser branch returns, so the page gets its answer from the chooser and not a second
    // one from the last line. A failed export has nothing to save and is answered directly.
    if (op == "export" && ok)
        return exportPreset (reply, answer);
    if (op == "import-preset" && isTrue (reply["chooser"]))
        return importPreset (answer);
    // Locating passes on the hash of the wanted file; a plain import passes an empty string.
    if ((op == "wraith-ir-import" || op == "wraith-ir-locate") && isTrue (reply["chooser"]))
        return chooseImpulse (op == "wraith-ir-locate" ? request["sha256"].toString() : juce::String(), answer);
    answer (reply);
}

std::optional<web::Resource> PluginEditor::serveResource (const juce::String& url) const
{
    return editor::serveProjectResource (url, projectFolder);
}

//==============================================================================
std::optional<juce::Rectangle<int>> PluginEditor::displayArea() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (isShowing())
        display = displays.getDisplayForRect (getScreenBounds());
    // An editor that is not on screen yet, as during construction, has no useful screen position,
    // so the mouse chooses the display.
    if (display == nullptr && ! displays.displays.isEmpty())
        display = displays.getDisplayForPoint (juce::Desktop::getMousePosition());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return std::nullopt;
    return display->userArea;
}

void PluginEditor::restoreSize (const EditorGeometry& stored)
{
    if (isSingleModule())
        return;
    // While this is false, resized() does not record sizes, so steps between the new limits and
    // the final size cannot overwrite the stored geometry.
    geometryApplied = false;
    // Without any display (a headless harness) the law runs on a common desktop's area.
    const auto area = displayArea().value_or (juce::Rectangle<int> (0, 0, 1920, 1080));
    const auto onScreen = isShowing() ? std::optional<juce::Rectangle<int>> (getScreenBounds()) : std::nullopt;
    const auto layout = editor::layOutOpenRack (area, isStandalone(), stored, onScreen);
    setResizeLimits (layout.limits.minWidth, layout.limits.minHeight, layout.limits.maxWidth, layout.limits.maxHeight);
    setSize (layout.width, layout.height);
    // The constructor passes this very member as stored, so stored must not be read after this
    // assignment.
    geometry = layout.geometry;
    processor.hostState().setEditorGeometry (geometry);
    geometryApplied = true;
}

void PluginEditor::setIndividualView (bool expanded)
{
    // A width that differs from lastModuleWidth counts as a user resize: set to 1024 and dragged
    // to 1300, the next call remembers 1300. On the first call both are 0, so the initial 1024
    // stays.
    const auto layout = editor::layOutModule (expanded, getWidth(), lastModuleWidth, rememberedModuleWidth, displayArea(), isStandalone());
    rememberedModuleWidth = layout.rememberedWidth;
    lastModuleWidth = layout.width;
    // The ratio changes with the view, from 1.55 expanded to about 6.38 collapsed, so it is
    // replaced before the new limits and size apply.
    if (auto* moduleConstrainer = getConstrainer())
        moduleConstrainer->setFixedAspectRatio (layout.aspect);
    setResizeLimits (layout.limits.minWidth, layout.limits.minHeight, layout.limits.maxWidth, layout.limits.maxHeight);
    setSize (layout.width, layout.height);
}

void PluginEditor::resized()
{
    if (mainBrowser != nullptr)
        mainBrowser->setBounds (getLocalBounds());
    if (isSingleModule() || ! geometryApplied)
        return;
    if (getWidth() == geometry.width && getHeight() == geometry.height)
        return;
    // Zoom follows the width: 1440 / 14.4 gives 100, and 1008 gives the minimum of 70. The
    // revision is carried over unchanged.
    geometry = { editor::zoomForWidth (getWidth()), getWidth(), getHeight(), geometry.revision };
    processor.hostState().setEditorGeometry (geometry);
}

void PluginEditor::togglePalette (bool toggle)
{
    if (! editorIsShowing() || isSingleModule())
        return;
    log ("window", juce::String ("palette toggle ") + (toggle ? "true" : "false"));
    ensurePalette().toggle (toggle);
}

PluginEditor::ModulePalette& PluginEditor::ensurePalette()
{
    if (modulePalette == nullptr)
        modulePalette = std::make_unique<ModulePalette> (*this);
    return *modulePalette;
}

//==============================================================================
PluginEditor::ModulePalette::ModulePalette (PluginEditor& owner) : editor (owner)
{
    setName ("Hamper Module Browser");
    setOpaque (true);
    juce::WeakReference<PluginEditor> weak (&owner);
    auto paletteOptions = baseOptions()
                              .withKeepPageLoadedWhenBrowserIsHidden()
                              .withResourceProvider ([weak] (const juce::String& url) -> std::optional<web::Resource> {
                                  if (auto* self = weak.get())
                                      return self->serveResource (url);
                                  return std::nullopt;
                              })
                              .withEventListener ("vantorPaletteMessage", [weak] (const juce::var& payload) {
                                  // The pointer is still null while the palette's constructor
                                  // runs, so a message arriving that early is dropped.
                                  if (auto* self = weak.get(); self != nullptr && self->modulePalette != nullptr)
                                  {
                                      self->log ("palette-event", payload);
                                      self->modulePalette->handlePageMessage (payload);
                                  }
                              });
    view = std::make_unique<Browser> (paletteOptions);
    addAndMakeVisible (*view);
    // Hidden before it becomes a desktop window, so nothing appears until the first toggle.
    setVisible (false);
    if (web::BrowserView::canShowNativeBrowser())
        addToDesktop (juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowHasDropShadow);
}

PluginEditor::ModulePalette::~ModulePalette() { stopTimer(); }

// The component is declared opaque, so this has to cover its whole area.
void PluginEditor::ModulePalette::paint (juce::Graphics& g) { g.fillAll (juce::Colour (0xff151618)); }

void PluginEditor::ModulePalette::resized() { view->setBounds (getLocalBounds()); }

void PluginEditor::ModulePalette::placeBesideEditor()
{
    const auto editorBounds = editor.getScreenBounds();
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (editorBounds);
    if (display == nullptr)
        return;
    const auto bounds = editor::paletteBounds (editorBounds, display->userArea);
    // Runs on every 10 ms tick, so the bounds are set only when the editor has moved or changed
    // size.
    if (bounds != getBounds())
        setBounds (bounds);
}

void PluginEditor::ModulePalette::showInFront()
{
    // Visibility is also what isShown() reports, so from here on the state machine accepts the
    // page's messages.
    setVisible (true);
    toFront (true);
    editor.log ("window", "palette shown");
}

void PluginEditor::ModulePalette::hideWindow()
{
    setVisible (false);
    editor.log ("window", "palette hidden");
}

void PluginEditor::ModulePalette::focusEditorView()
{
    if (editor.browser().isShowing())
        editor.browser().grabKeyboardFocus();
}

void PluginEditor::ModulePalette::runPageFunction (const juce::String& name)
{
    view->evaluatePageFunction (name);
    editor.log ("window", "palette script " + name);
}

void PluginEditor::ModulePalette::loadPalettePage()
{
    view->goToURL (view->getResourceProviderRoot() + "rack/carbon-browser.html");
    editor.log ("window", "palette page " + view->lastURL());
}

void PluginEditor::ModulePalette::emitToEditorPage (const juce::var& payload)
{
    // The event is sent only while the main view is visible; the log entry is written either way.
    editor.browser().emitEventIfBrowserIsVisible ("vantorPaletteAction", payload);
    editor.log ("palette-action", payload);
}
} // namespace vantor
