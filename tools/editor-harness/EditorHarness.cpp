// vantor-editor-harness: the real editor of one product, without a window, for browser tests. It
// builds the processor, plays audio through it at real-time pace on its own thread, opens the editor
// (its page session and the palette's, on the one loopback bridge) with scripted dialogs, and adds a
// control session through which a test queues dialog results, restores host states, sends requests
// straight to the processor and reads the log of what passed between the pages and the editor.
// Everything the run writes (pages, user library, IR library, factory presets) lives in a temporary
// folder removed at exit. It runs until stdin closes, SIGTERM/SIGINT, or the control's "quit".

#include "editor/PluginEditor.h"
#include "editor/ScriptedDialogs.h"
#include "framework/ModuleEngine.h"
#include "framework/ModuleTraits.h"
#include "products/FindProduct.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/processor/requests/HostRequests.h"
#include "rack/processor/requests/StrictJson.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <thread>
#include <unistd.h>

namespace
{
const char* usageText = R"(usage:
  vantor-editor-harness <product> [--project DIR] [--module-meta FILE] [--factory-presets DIR]
                        [--rate R] [--block B] [--keep] [--without-engine TYPE]
<product> is a product name (Hamper for the open rack) or a module type id. DIR is a page folder
laid out as the tree's "project" (default: the tree's) or a bundle's Contents/Resources/project.
Prints one JSON line: {"editor", "palette", "control", "controlToken", "folders", ...}; then serves
until stdin closes, SIGTERM or SIGINT, or the control's {"op":"quit"}. --keep leaves the temporary
folder in place. --without-engine makes the engine factory build nothing for TYPE, as a version
without that engine would (for testing the page's refusals).)";

// Set from the signal handler, the stdin thread and the control's "quit", and polled by StopWatch
// on the message loop. The handler does nothing but this store, because little else is permitted
// inside a signal handler.
std::atomic<bool> stopRequested { false };
extern "C" void requestStop (int) { stopRequested = true; }

juce::var object() { return vantor::newJsonObject(); }
void set (juce::var& target, const juce::Identifier& name, const juce::var& value) { vantor::setJsonProperty (target, name, value); }

// "message" is left out when empty, so a test can take its presence as meaning there is something
// to report.
juce::var reply (bool ok, const juce::String& message = {})
{
    auto result = object();
    set (result, "ok", ok);
    if (message.isNotEmpty())
        set (result, "message", message);
    return result;
}

struct Options
{
    juce::String product;
    // The page folder defaults to a path fixed at build time. An empty moduleMeta or
    // factoryPresets means "not given", and makeFolders then chooses the source.
    juce::File project { juce::String (VANTOR_SOURCE_PROJECT) }, moduleMeta, factoryPresets;
    double rate = 48000.0;
    int block = 256;
    bool keep = false;
    juce::String withoutEngine;
};

// Gives nothing for a missing product, an unknown option or a number out of range. Text that is no
// number reads as 0, so "--rate fast", or "--rate" as the last argument, fails the range check
// below.
std::optional<Options> parse (int argc, char** argv)
{
    if (argc < 2)
        return std::nullopt;
    Options o;
    o.product = argv[1];
    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the option's value and moves i onto it, so the loop's own ++i then steps past it.
        // With no argument left it gives an empty string and leaves i alone.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        // getChildFile returns an absolute path unchanged, so relative and absolute arguments both
        // work.
        auto absolute = [] (const juce::String& path) { return juce::File::getCurrentWorkingDirectory().getChildFile (path); };
        if (arg == "--project") o.project = absolute (next());
        else if (arg == "--module-meta") o.moduleMeta = absolute (next());
        else if (arg == "--factory-presets") o.factoryPresets = absolute (next());
        else if (arg == "--rate") o.rate = next().getDoubleValue();
        else if (arg == "--block") o.block = next().getIntValue();
        else if (arg == "--keep") o.keep = true;
        else if (arg == "--without-engine") o.withoutEngine = next();
        else
            return std::nullopt;
    }
    if (o.rate < 8000.0 || o.block < 16 || o.block > 8192)
        return std::nullopt;
    return o;
}

/** The run's own folder: the served pages, the user folders the processor is pointed at, and a place
    for the files a test hands to the dialogs. */
struct Folders
{
    // All are folders except userLibrary, a file path that is set here but not created by
    // makeFolders.
    juce::File root, project, factoryPresets, irLibrary, userLibrary, files;

    juce::var toJson() const
    {
        auto result = object();
        set (result, "root", root.getFullPathName());
        set (result, "project", project.getFullPathName());
        set (result, "factoryPresets", factoryPresets.getFullPathName());
        set (result, "irLibrary", irLibrary.getFullPathName());
        set (result, "userLibrary", userLibrary.getFullPathName());
        set (result, "files", files.getFullPathName());
        return result;
    }
};

// Must run before any processor is made, so that the three environment variables set at the end
// are already in place. They overwrite values inherited from the shell, which keeps a run on its
// own folders.
std::optional<Folders> makeFolders (const Options& options, juce::String& error)
{
    // mkdtemp replaces the six X characters in place, so the pattern has to be a writable string;
    // afterwards it holds the real path, which becomes the root.
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor-editor-harness-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
    {
        error = "cannot make a temporary folder";
        return std::nullopt;
    }
    Folders folders;
    folders.root = juce::File (juce::String (pattern));
    folders.project = folders.root.getChildFile ("project");
    folders.factoryPresets = folders.root.getChildFile ("factory-presets");
    folders.irLibrary = folders.root.getChildFile ("IRs");
    folders.userLibrary = folders.root.getChildFile ("User Library.json");
    folders.files = folders.root.getChildFile ("files");

    // The pages are copied rather than served in place, so the deletions and the metadata copy
    // below change the run's folder and leave the source as it was.
    if (! options.project.isDirectory() || ! options.project.copyDirectoryTo (folders.project))
    {
        error = "cannot copy the pages from " + options.project.getFullPathName();
        return std::nullopt;
    }
    // The tree keeps the factory presets inside "project", a bundle beside it.
    auto factorySource = options.factoryPresets;
    // For a page folder /a/project this picks /a/project/factory-presets if it exists, else
    // /a/factory-presets. An explicit --factory-presets skips the search.
    if (factorySource == juce::File())
        factorySource = options.project.getChildFile ("factory-presets").isDirectory() ? options.project.getChildFile ("factory-presets")
                                                                                        : options.project.getSiblingFile ("factory-presets");
    // These go from the copy only. The preset source chosen above still points into the original
    // tree, so it is there to be copied next.
    folders.project.getChildFile ("factory-presets").deleteRecursively();
    folders.project.getChildFile ("irs").deleteRecursively();
    // A source that does not exist is not an error: the run starts with an empty preset folder.
    if (factorySource.isDirectory())
        factorySource.copyDirectoryTo (folders.factoryPresets);
    else
        folders.factoryPresets.createDirectory();

    // A --module-meta file replaces whatever the pages brought along. Without one, metadata
    // already in the copied pages is kept, and the build's own file is used only when they have
    // none.
    const auto servedMeta = folders.project.getChildFile ("rack/module-meta.json");
    auto meta = options.moduleMeta;
    if (meta == juce::File() && ! servedMeta.existsAsFile())
        meta = juce::File (juce::String (VANTOR_MODULE_METADATA));
    if (meta != juce::File() && ! meta.copyFileTo (servedMeta))
    {
        error = "cannot copy the module metadata from " + meta.getFullPathName();
        return std::nullopt;
    }
    folders.irLibrary.createDirectory();
    folders.files.createDirectory();
    ::setenv ("VANTOR_USER_LIBRARY", folders.userLibrary.getFullPathName().toRawUTF8(), 1);
    ::setenv ("VANTOR_IR_LIBRARY", folders.irLibrary.getFullPathName().toRawUTF8(), 1);
    ::setenv ("VANTOR_FACTORY_PRESETS", folders.factoryPresets.getFullPathName().toRawUTF8(), 1);
    return folders;
}

// Used for the processor under test and for the scratch one in stateWithRack, so both have the
// same identity and bus layout. Gives null with the error filled in when the layout is refused.
// The names are passed with their length because a string view need not end in a zero.
std::unique_ptr<vantor::PluginProcessor> makeProcessor (const vantor::ProductIdentity& product, juce::String& error)
{
    auto processor = std::make_unique<vantor::PluginProcessor> (juce::String (product.typeId.data(), product.typeId.size()),
                                                                juce::String (product.displayName.data(), product.displayName.size()),
                                                                product.panelAspect, vantor::fourCharCode (product.pluginCode));
    // Main bus in stereo; the sidechain stays off as a host leaves it when nothing is connected.
    auto layout = processor->getBusesLayout();
    layout.inputBuses.getReference (0) = layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    // A product without a second input bus skips this, as the index would be out of range.
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    if (! processor->setBusesLayout (layout))
    {
        error = "the processor refused the stereo layout";
        return nullptr;
    }
    return processor;
}

//==============================================================================
/** The audio a host would play: blocks at the pace of the sample rate, a noise whose level swells and
    falls so meters move and dynamics modules act. */
class AudioPace
{
public:
    // The processor must be prepared before this is built and must outlive it. processBlock works
    // in place, so the buffer needs room for the larger channel total: 4 in and 2 out needs 4
    // channels, and it is never under 2.
    AudioPace (vantor::PluginProcessor& processorToUse, double rateToUse, int blockToUse)
        : processor (processorToUse), rate (rateToUse), block (blockToUse),
          buffer (std::max (2, std::max (processorToUse.getTotalNumInputChannels(), processorToUse.getTotalNumOutputChannels())), blockToUse)
    {
        // Started in the body rather than the initialiser list, so every member the thread reads,
        // including the running flag, is initialised first.
        thread = std::thread ([this] { run(); });
    }
    ~AudioPace()
    {
        // Once the join returns no further processBlock call can happen. The wait is about the
        // rest of the current block, since the loop tests the flag once per block.
        running = false;
        thread.join();
    }

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        // The time one block lasts: 256 samples at 48000 Hz is about 5.33 ms.
        const auto period = std::chrono::duration_cast<clock::duration> (std::chrono::duration<double> (block / rate));
        auto due = clock::now();
        // The fixed seed makes the noise sequence the same in each run.
        juce::Random random (7);
        juce::MidiBuffer midi;
        double phase = 0.0;
        while (running)
        {
            // Each deadline is counted from the previous one, not from the time of waking, so late
            // wake-ups do not add up and the average pace stays at the sample rate.
            due += period;
            std::this_thread::sleep_until (due);
            if (clock::now() - due > std::chrono::seconds (1))
                due = clock::now(); // a stalled machine: resume the pace instead of racing to catch up
            for (int i = 0; i < block; ++i)
            {
                // The sine maps to 0..1, so the level moves between 0.05 and 0.60. At phase 0 it
                // is 0.05 + 0.55 * 0.5 = 0.325. It never reaches silence.
                const auto level = 0.05f + 0.55f * (float) (0.5 + 0.5 * std::sin (phase));
                // The phase advances per sample by 0.7 turns per second whatever the rate or block
                // size, so one swell lasts about 1.4 seconds.
                phase += juce::MathConstants<double>::twoPi * 0.7 / rate;
                // Channels share the level but draw their own random values, so left and right
                // differ. The whole buffer is refilled for each block because processBlock leaves
                // its output in it.
                for (int c = 0; c < buffer.getNumChannels(); ++c)
                    buffer.setSample (c, i, level * (random.nextFloat() * 2.0f - 1.0f));
            }
            processor.processBlock (buffer, midi);
        }
    }

    vantor::PluginProcessor& processor;
    const double rate;
    const int block;
    juce::AudioBuffer<float> buffer;
    // Written by the thread that destroys this object and read by the audio thread, hence atomic.
    std::atomic<bool> running { true };
    std::thread thread;
};

//==============================================================================
/** Scripted dialogs that log each launch and its answer; an answer given while a dialog waits goes to
    it, otherwise to the next dialog launched. */
class LoggedDialogs final : public vantor::editor::DialogSeam
{
public:
    using Log = std::function<void (const juce::String&, const juce::var&)>;
    explicit LoggedDialogs (Log logToUse) : log (std::move (logToUse)) {}

    std::unique_ptr<vantor::editor::OpenDialog> launch (const vantor::editor::DialogRequest& request,
                                                        std::function<void (std::optional<juce::File>)> done) override
    {
        // The request is logged before the launch, so its entry comes ahead of the answer's even
        // if an answer is delivered during the launch itself.
        auto detail = object();
        set (detail, "title", request.title);
        set (detail, "save", request.save);
        set (detail, "filter", request.filter);
        log ("dialog", detail);
        return scripted.launch (request, [this, done = std::move (done)] (std::optional<juce::File> file) {
            // Logged before done runs, so whatever the editor logs in reaction follows the answer.
            // A cancelled dialog is logged as a null detail.
            log ("dialog-answer", file.has_value() ? juce::var (file->getFullPathName()) : juce::var());
            done (std::move (file));
        });
    }

    void answer (std::optional<juce::File> file)
    {
        // The oldest launch that is still alive and still holds its callback gets the answer. With
        // none waiting, the answer is queued, which lets a test supply it before the page opens
        // the dialog.
        for (size_t i = 0; i < scripted.launches.size(); ++i)
            if (*scripted.launches[i].alive && scripted.launches[i].done)
                return scripted.answerLaunch (i, std::move (file));
        scripted.queueAnswer (std::move (file));
    }

private:
    Log log;
    vantor::editor::ScriptedDialogs scripted;
};

//==============================================================================
class Harness
{
public:
    // The order matters: the processor is prepared first, the editor is then built on it, and the
    // audio starts last. The callbacks capture this and may log while the editor is being built,
    // which works because all members are initialised before the body runs.
    Harness (const vantor::ProductIdentity& productToUse, std::unique_ptr<vantor::PluginProcessor> processorToUse, Folders foldersToUse, const Options& options)
        : product (productToUse), processor (std::move (processorToUse)), folders (std::move (foldersToUse))
    {
        // prepareToPlay does not itself set what getSampleRate and getBlockSize return, so the
        // rate and block size are stored first, as a host wrapper does.
        processor->setRateAndBufferSizeDetails (options.rate, options.block);
        processor->prepareToPlay (options.rate, options.block);

        vantor::EditorSetup setup;
        auto scripted = std::make_unique<LoggedDialogs> ([this] (const juce::String& kind, const juce::var& detail) { log (kind, detail); });
        // Ownership moves into the setup and on to the editor. This plain pointer is kept so that
        // the control's "dialog" op can reach the same object.
        dialogs = scripted.get();
        setup.dialogs = std::move (scripted);
        setup.projectFolder = folders.project;
        setup.isShowing = [] { return true; }; // the test's browser shows the pages
        setup.log = [this] (const juce::String& kind, const juce::var& detail) { log (kind, detail); };
        setup.dispatch = [this] (const juce::var& request) { return dispatchFromPage (request); };
        editor = std::make_unique<vantor::PluginEditor> (*processor, std::move (setup));
        // A single-module product opens no palette here, so its announcement can carry a null
        // "palette".
        if (! editor->isSingleModule())
            editor->ensurePalette();

        // The answer is completed before the call returns. A call without exactly one argument
        // becomes an empty request, which has no op and is answered "Unknown control op."
        auto controlOptions = vantor::web::Options().withNativeFunction ("control", [this] (const juce::Array<juce::var>& arguments, vantor::web::NativeFunctionCompletion completion) {
            completion (control (arguments.size() == 1 ? arguments[0] : juce::var()));
        });
        controlSession = std::make_unique<vantor::web::ViewSession> (controlOptions);
        audio = std::make_unique<AudioPace> (*processor, options.rate, options.block);
    }

    ~Harness()
    {
        // The audio thread is joined first so nothing is processing during teardown. The extra
        // views go before the editor that serves them, and the editor before the processor it
        // refers to; resources are released once both users are gone.
        audio.reset();
        extraViews.clear();
        controlSession.reset();
        editor.reset();
        processor->releaseResources();
    }

    juce::var announcement() const
    {
        auto line = object();
        set (line, "product", processor->isOpenRack() ? juce::String (vantor::openRackName.data(), vantor::openRackName.size()) : processor->getName());
        set (line, "editor", editor->browser().lastURL());
        set (line, "palette", editor->palette() != nullptr ? juce::var (editor->palette()->browser().getResourceProviderRoot() + "rack/carbon-browser.html") : juce::var());
        set (line, "control", controlSession->resourceRoot());
        set (line, "controlToken", controlSession->token());
        set (line, "folders", folders.toJson());
        set (line, "pid", (int) ::getpid());
        return line;
    }

private:
    void log (const juce::String& kind, const juce::var& detail)
    {
        auto entry = object();
        // The sequence number is the entry's index in the list, which is what lets the "log" op
        // use "since" as a start position. Entries are never removed, so the numbers stay valid.
        set (entry, "seq", (juce::int64) entries.size());
        set (entry, "kind", kind);
        // A deep copy, so later changes to the caller's object do not alter what was logged.
        set (entry, "detail", detail.clone());
        entries.push_back (entry);
    }

    /** What the editor's requests reach: the processor's dispatcher, after a restore armed for this op. */
    juce::var dispatchFromPage (const juce::var& request)
    {
        // With a restore armed for "apply", the next "apply" from a page finds the state already
        // replaced, as if the host had restored between the page's decision and its request. Other
        // ops pass through and leave it armed, and so does the control's "host" op, which does not
        // come this way.
        if (armedRestore.has_value() && request["op"].toString() == armedRestore->first)
        {
            // Taken out and disarmed before restoring, so it happens once, even if the restore
            // leads to another request with the same op.
            const auto state = std::move (armedRestore->second);
            armedRestore.reset();
            restore (state);
        }
        return vantor::requests::dispatch (*processor, request);
    }

    void restore (const juce::MemoryBlock& state)
    {
        processor->setStateInformation (state.getData(), (int) state.getSize());
        auto detail = object();
        set (detail, "action", "restore");
        // Read after the state is set, so the log shows the revision that the restore led to.
        set (detail, "stateRevision", (juce::int64) processor->hostState().stateRevisionValue());
        log ("host", detail);
    }

    /** A host state holding the rack (the page's request form), made on a scratch processor. */
    std::optional<juce::MemoryBlock> stateWithRack (const juce::var& rack, juce::String& error)
    {
        // Applying the rack to the live processor would change the very state under test, so a
        // throwaway one produces the bytes.
        auto scratch = makeProcessor (product, error);
        if (scratch == nullptr)
            return std::nullopt;
        auto apply = object();
        set (apply, "op", "apply");
        set (apply, "request", rack);
        const auto applied = vantor::requests::dispatch (*scratch, apply);
        // The dispatcher's own message is passed on, so a test sees why its rack was refused.
        if (! (bool) applied["ok"])
        {
            error = applied["message"].toString();
            return std::nullopt;
        }
        juce::MemoryBlock state;
        scratch->getStateInformation (state);
        return state;
    }

    juce::var control (const juce::var& request)
    {
        const auto op = request["op"].toString();
        if (op == "log")
        {
            // A missing or negative "since" starts at 0, and one past the end gives an empty list.
            // With 5 entries, since 3 returns numbers 3 and 4 and "next" 5, which the caller
            // passes as its following "since".
            const auto since = std::max<juce::int64> (0, (juce::int64) request["since"]);
            juce::Array<juce::var> list;
            for (auto i = (size_t) since; i < entries.size(); ++i)
                list.add (entries[i]);
            auto result = reply (true);
            set (result, "entries", list);
            set (result, "next", (juce::int64) entries.size());
            return result;
        }
        // Goes straight to the dispatcher: it neither triggers an armed restore nor adds a log
        // entry here.
        if (op == "host")
            return vantor::requests::dispatch (*processor, request["request"]);
        if (op == "dialog")
        {
            // Cancelling needs a real boolean true; "cancel": false falls through to the file
            // test. Relative paths are refused because juce::File expects an absolute one.
            if (request["cancel"].isBool() && (bool) request["cancel"])
                dialogs->answer (std::nullopt);
            else if (request["file"].isString() && juce::File::isAbsolutePath (request["file"].toString()))
                dialogs->answer (juce::File (request["file"].toString()));
            else
                return reply (false, "A dialog answer is an absolute \"file\" or \"cancel\": true.");
            return reply (true);
        }
        if (op == "save-state")
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            auto result = reply (true);
            // JUCE's own text form, with the byte count in front of the data, not standard base64.
            // "restore" reads it back with the matching decoder.
            set (result, "state", state.toBase64Encoding());
            return result;
        }
        if (op == "restore")
        {
            juce::MemoryBlock state;
            juce::String error;
            // "state" wins when both it and "rack" are present. Either way the bytes are complete
            // before anything is touched, so a failure leaves the live processor and any armed
            // restore as they were.
            if (request["state"].isString())
            {
                if (! state.fromBase64Encoding (request["state"].toString()))
                    return reply (false, "The state is not base64.");
            }
            else if (auto made = stateWithRack (request["rack"], error))
                state = std::move (*made);
            else
                return reply (false, error);
            // "beforeNext" names the page op to wait for. Arming again replaces the earlier
            // restore, and the "host" log entry appears when the restore happens, not when it is
            // armed.
            if (request["beforeNext"].isString())
                armedRestore.emplace (request["beforeNext"].toString(), std::move (state));
            else
                restore (state);
            return reply (true);
        }
        if (op == "open-view")
        {
            // A page session with other initialisation items, served and answered by the same editor.
            auto options = vantor::PluginEditor::baseOptions();
            // Items are added on top of the editor's base options; without an object in "items"
            // the view gets the base options alone.
            if (auto* items = request["items"].getDynamicObject())
                for (const auto& item : items->getProperties())
                    options = options.withInitialisationData (item.name.toString(), item.value);
            // The handlers can outlast the editor, and this pointer turns null when it is deleted;
            // they then drop the request or serve no resource.
            juce::Component::SafePointer<vantor::PluginEditor> safe (editor.get());
            options = options
                          .withNativeFunction ("vantorHost", [safe] (const juce::Array<juce::var>& arguments, vantor::web::NativeFunctionCompletion completion) {
                              if (safe != nullptr)
                                  safe->routeHostRequest (arguments, std::move (completion));
                          })
                          .withResourceProvider ([safe] (const juce::String& url) -> std::optional<vantor::web::Resource> {
                              return safe != nullptr ? safe->serveResource (url) : std::nullopt;
                          });
            // Kept until the harness is destroyed, so every view opened stays reachable for the
            // whole run.
            extraViews.push_back (std::make_unique<vantor::web::ViewSession> (options));
            auto result = reply (true);
            set (result, "url", extraViews.back()->resourceRoot() + "rack/index.html");
            return result;
        }
        if (op == "windows")
        {
            auto result = reply (true);
            set (result, "editorWidth", editor->getWidth());
            set (result, "editorHeight", editor->getHeight());
            set (result, "paletteVisible", editor->palette() != nullptr && editor->palette()->isVisible());
            return result;
        }
        if (op == "quit")
        {
            // Just sets the flag. The loop ends at a later StopWatch tick, so this reply can be
            // returned first.
            stopRequested = true;
            return reply (true);
        }
        return reply (false, "Unknown control op.");
    }

    // A reference, so the product record must outlive the harness; stateWithRack uses it for each
    // scratch processor.
    const vantor::ProductIdentity& product;
    std::unique_ptr<vantor::PluginProcessor> processor;
    Folders folders;
    LoggedDialogs* dialogs = nullptr;
    std::unique_ptr<vantor::PluginEditor> editor;
    std::unique_ptr<vantor::web::ViewSession> controlSession;
    std::vector<std::unique_ptr<vantor::web::ViewSession>> extraViews;
    std::unique_ptr<AudioPace> audio;
    std::vector<juce::var> entries;
    // The awaited op and the state to restore; empty when nothing is armed.
    std::optional<std::pair<juce::String, juce::MemoryBlock>> armedRestore;
};

/** Ends the message loop once a stop is asked for. */
class StopWatch final : private juce::Timer
{
public:
    // Polling every 50 ms bridges the flag to the message loop, since a signal handler cannot call
    // into JUCE. The callback runs on the message thread, and a flag raised before the loop starts
    // is caught at the first tick.
    StopWatch() { startTimer (50); }

private:
    void timerCallback() override
    {
        if (stopRequested)
            juce::MessageManager::getInstance()->stopDispatchLoop();
    }
};

// Errors go to stdout as one JSON line, so a test waiting for the announcement gets a line it can
// parse either way. The result serves as the exit status.
int fail (const juce::String& message)
{
    auto line = object();
    set (line, "error", message);
    std::cout << vantor::toStrictJson (line) << std::endl;
    return 1;
}
} // namespace

int main (int argc, char** argv)
{
    // Writing to a connection the other end has closed then returns an error instead of killing
    // the process, which would skip the removal of the temporary folder.
    std::signal (SIGPIPE, SIG_IGN);
    std::signal (SIGTERM, requestStop);
    std::signal (SIGINT, requestStop);
    // The test's browser shows the pages: never start the editor's own web view child.
    ::setenv ("VANTOR_WEBVIEW", "off", 1);

    const auto options = parse (argc, argv);
    if (! options)
    {
        // The usage goes to stderr, keeping stdout to the single JSON line.
        std::cerr << usageText << std::endl;
        return fail ("invalid arguments");
    }
    const auto* product = vantor::findProduct (options->product);
    if (product == nullptr)
        return fail ("unknown product " + options->product);

    juce::String error;
    auto folders = makeFolders (*options, error);
    if (! folders)
        return fail (error);
    const auto root = folders->root;

    // Every other type gets its registered engine, payload and all.
    std::optional<vantor::ScopedEngineFactory> leaveOut;
    // Declared outside the block below, so the replacement factory stays in force for as long as
    // any processor exists, scratch ones included.
    if (options->withoutEngine.isNotEmpty())
        leaveOut.emplace ([left = options->withoutEngine.toStdString()] (std::string_view typeId, const juce::XmlElement* payload)
                              -> std::unique_ptr<vantor::ModuleEngine> {
            const auto* traits = vantor::findTraits (typeId);
            if (typeId == left || traits == nullptr || traits->factory == nullptr)
                return nullptr;
            return traits->factory (*traits, payload);
        });

    int status = 0;
    {
        // The block ends before the folder is removed: the harness and its processor are destroyed
        // while JUCE is still running, then JUCE shuts down, and then the files go.
        juce::ScopedJuceInitialiser_GUI messageLoop;
        auto processor = makeProcessor (*product, error);
        if (processor == nullptr)
            status = fail (error);
        else
        {
            Harness harness (*product, std::move (processor), *folders, *options);
            // std::endl flushes, so a test reading through a pipe gets the line at once. By now
            // the sessions exist and the addresses in it can be used.
            std::cout << vantor::toStrictJson (harness.announcement()) << std::endl;

            // A test that dies leaves no harness behind: its end of stdin closes.
            std::thread ([] {
                // Input is discarded; read returns 0 at the end of stdin or -1 on an error, and
                // either ends the loop. The thread is detached because it may still be blocked in
                // read when the stop came from a signal or "quit".
                char byte;
                while (::read (STDIN_FILENO, &byte, 1) > 0) {}
                stopRequested = true;
            }).detach();
            StopWatch watch;
            juce::MessageManager::getInstance()->runDispatchLoop();
        }
    }
    // Also reached when the processor could not be made, so that failure cleans up too.
    if (! options->keep)
        root.deleteRecursively();
    return status;
}
