// vantor-requests: builds the processor of one product, prepares it, plays audio through it and
// answers host requests read as raw JSON text, one per line, printing each reply as one JSON line.
// Raw text matters: whether a number was written as an integer or a fraction decides some replies.

#include "editor/PluginEditor.h"
#include "products/FindProduct.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/processor/requests/HostRequests.h"
#include "state/InputGuard.h"

#include <iostream>
#include <optional>
#include <string>

namespace
{
const char* usageText = R"(usage:
  vantor-requests <product> [--script requests.jsonl] [--rate R] [--block B] [--channels C]
                  [--blocks N] [--unprepared] [--load-state f] [--save-state f] [--choose f]...
<product> is a product name (Hamper for the open rack) or a module type id.
Requests are read one per line from the script, or from stdin without --script; blank lines are
skipped. Before each request N blocks (default 4) of a quiet deterministic noise are played.
Each reply is printed as one line of JSON on stdout; a start-up failure prints {"error": ...} and
exits with 1. --save-state writes the host chunk after the last request.
A request that opens the preset import dialog ("import-preset") is answered as the editor answers
the page: with the next --choose file imported, or cancelled when none is left.)";

struct Options
{
    juce::String product, script, loadState, saveState;
    juce::StringArray chosen; // the files the preset import dialog picks, in turn
    double rate = 48000.0;
    int block = 512, channels = 2, blocks = 4;
    bool prepare = true;
};

// Returns nothing and fills error when the arguments cannot be used. Options may come in any order
// after the product, and a repeated one overrides the earlier value, except --choose, which
// collects.
std::optional<Options> parse (int argc, char** argv, juce::String& error)
{
    if (argc < 2)
    {
        error = "missing product";
        return std::nullopt;
    }
    Options o;
    o.product = argv[1];
    for (int i = 2; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Advances i past the value it takes, so the loop does not read that value as an option.
        // At the end of the arguments it gives an empty string; a trailing --rate thus becomes 0
        // and is refused below.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--script") o.script = next();
        else if (arg == "--rate") o.rate = next().getDoubleValue();
        else if (arg == "--block") o.block = next().getIntValue();
        else if (arg == "--channels") o.channels = next().getIntValue();
        else if (arg == "--blocks") o.blocks = next().getIntValue();
        else if (arg == "--unprepared") o.prepare = false;
        else if (arg == "--load-state") o.loadState = next();
        else if (arg == "--save-state") o.saveState = next();
        else if (arg == "--choose") o.chosen.add (next());
        else
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // The channel count is limited to mono or stereo. Zero blocks is allowed and means that no
    // audio is played before a request.
    if (o.block < 1 || o.channels < 1 || o.channels > 2 || o.blocks < 0 || o.rate <= 0.0)
    {
        error = "invalid block, channels, blocks or rate";
        return std::nullopt;
    }
    return o;
}

// Prints the error as a JSON line on stdout, where a reader of replies will find it, and returns
// the exit code so that main can write "return fail (...)".
int fail (const juce::String& message)
{
    auto reply = vantor::newJsonObject();
    vantor::setJsonProperty (reply, "error", message);
    std::cout << vantor::toStrictJson (reply) << std::endl;
    return 1;
}

/** A quiet noise, the same on every run, so meters have something to report. */
void play (vantor::PluginProcessor& processor, juce::AudioBuffer<float>& buffer, juce::Random& random, int blocks)
{
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        // The random value in 0..1 is spread to -1..1 and scaled to a tenth: 0.75 becomes 0.5 and
        // then 0.05. The block is refilled on each pass because processBlock leaves its output in
        // the same buffer.
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (c, i, 0.1f * (random.nextFloat() * 2.0f - 1.0f));
        processor.processBlock (buffer, midi);
    }
}
/** The editor opens the import dialog after this reply, and the page hears the dialog's outcome. */
bool opensPresetDialog (const juce::String& requestText, const juce::String& replyText)
{
    juce::var request, reply;
    // Screened like every request: a deep text must not reach JUCE's recursive parser.
    if (vantor::parseOutsideJson (requestText, request).failed() || vantor::parseOutsideJson (replyText, reply).failed())
        return false;
    // Both sides must agree: the request asked for the import and the reply announced a chooser.
    // An import request answered without one keeps its own reply.
    return request["op"] == juce::var ("import-preset") && reply["chooser"] == juce::var (true);
}
} // namespace

int main (int argc, char** argv)
{
    juce::String error;
    const auto options = parse (argc, argv, error);
    if (! options)
    {
        std::cerr << usageText << std::endl;
        return fail (error);
    }
    const auto* product = vantor::findProduct (options->product);
    if (product == nullptr)
        return fail ("unknown product " + options->product);

    // The product's texts are passed with their lengths, so they need not end in a null character.
    vantor::PluginProcessor processor (juce::String (product->typeId.data(), product->typeId.size()),
                                       juce::String (product->displayName.data(), product->displayName.size()),
                                       product->panelAspect, vantor::fourCharCode (product->pluginCode));

    // Main bus only: the sidechain stays as the host leaves it when nothing is connected.
    auto layout = processor.getBusesLayout();
    // Input and output get the same width, so one buffer serves for both: 1 channel gives mono, 2
    // give stereo.
    layout.inputBuses.getReference (0) = layout.outputBuses.getReference (0) = juce::AudioChannelSet::canonicalChannelSet (options->channels);
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = juce::AudioChannelSet::disabled();
    if (! processor.setBusesLayout (layout))
        return fail ("the processor refused the bus layout");

    // The state is loaded before the processor is prepared, and so before any audio or request
    // reaches it.
    if (options->loadState.isNotEmpty())
    {
        juce::MemoryBlock chunk;
        if (! juce::File (options->loadState).loadFileAsData (chunk))
            return fail ("cannot read " + options->loadState);
        // setStateInformation returns nothing, so a refused chunk is recognised by a state
        // revision that did not move.
        const auto before = processor.hostState().stateRevisionValue();
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        if (processor.hostState().stateRevisionValue() == before)
            return fail ("state refused: " + processor.getStatusText());
    }

    // Sized after the layout is set; the disabled sidechain adds no channels.
    juce::AudioBuffer<float> buffer (processor.getTotalNumInputChannels(), options->block);
    // One generator with a fixed seed serves the whole run. Each request hears the next stretch of
    // noise, and the same script hears the same noise again.
    juce::Random random (7);
    if (options->prepare)
    {
        // The base class must know the rate and block size before prepareToPlay, which does not
        // store them itself.
        processor.setRateAndBufferSizeDetails (options->rate, options->block);
        processor.prepareToPlay (options->rate, options->block);
    }

    std::unique_ptr<juce::InputStream> file;
    if (options->script.isNotEmpty())
    {
        file = juce::File (options->script).createInputStream();
        if (file == nullptr)
            return fail ("cannot read " + options->script);
    }

    // Fetches the next request from the script or stdin and returns false only at the end of the
    // input. A blank line still returns true and is skipped by the loop.
    auto nextLine = [&] (juce::String& line) -> bool {
        if (file != nullptr)
        {
            // Asked before reading, because readNextLine gives an empty string both for a blank
            // line and at the end of the stream.
            if (file->isExhausted())
                return false;
            line = file->readNextLine();
            return true;
        }
        std::string text;
        if (! std::getline (std::cin, text))
            return false;
        line = juce::String::fromUTF8 (text.data(), (int) text.size());
        return true;
    };

    const auto services = vantor::processorChooserServices (processor);
    // A working copy, since the options are const and the list is used up as dialogs open.
    auto chosen = options->chosen;

    juce::String line;
    while (nextLine (line))
    {
        // Skipped before any audio is played, so blank lines in a script do not shift the noise or
        // the meters for later requests.
        if (line.trim().isEmpty())
            continue;
        // An unprepared processor is never given audio; its requests are answered without any
        // playback.
        if (options->prepare)
            play (processor, buffer, random, options->blocks);
        auto reply = vantor::requests::dispatchText (processor, line);
        // The first reply only says that a dialog opens. It is replaced by the dialog's outcome,
        // so each request still prints exactly one line.
        if (opensPresetDialog (line, reply))
        {
            const auto answer = chosen.isEmpty() ? vantor::editor::chooserResult (false, "Cancelled.", true)
                                                 : vantor::editor::presetImportResult (services, juce::File (chosen[0]));
            // Removing from an empty list does nothing, so the cancelled case needs no branch of
            // its own.
            chosen.remove (0);
            reply = vantor::toStrictJson (answer);
        }
        // std::endl flushes each reply, so a program driving this over a pipe can read the answer
        // before it sends the next request.
        std::cout << reply << std::endl;
    }

    // Runs once the input has ended, so the chunk holds the effect of every request. A failed
    // write exits with 1 even though the replies are already printed.
    if (options->saveState.isNotEmpty())
    {
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        if (! juce::File (options->saveState).replaceWithData (chunk.getData(), chunk.getSize()))
            return fail ("cannot write " + options->saveState);
    }
    return 0;
}
