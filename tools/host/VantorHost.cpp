// vantor-host: loads a built VST3 bundle through JUCE's own VST3 hosting, the way a DAW does, and
// lists it, renders through it, and saves or restores its state. Used by the demo and the bundle tests.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include "state/InputGuard.h"

#include <cmath>
#include <csignal>
#include <iostream>
#include <map>
#include <optional>

namespace
{
// Drives one plug-in from the command line, from argument parsing to a JSON or text report. The
// arguments become an Options value that later steps read but do not change. The plug-in is
// loaded, given its bus layout and play head, then its state, then its parameter values, and is
// prepared before the command is chosen. A render builds or reads an input buffer, feeds it
// through in blocks and measures both sides. Steps that can fail return a juce::Result, which run
// turns into the error object and exit code 1.
const char* usageText = R"(usage:
  vantor-host info   <bundle.vst3> [--rate R] [--block B] [--channels C] [--sidechain C]
  vantor-host render <bundle.vst3> [--in in.wav] [--out out.wav] [--signal demo|sine|impulse|noise|silence]
                     [--seconds S] [--rate R] [--block B] [--channels C] [--sidechain C]
                     [--set id=value]... [--bpm T] [--playing] [--load-state f] [--save-state f]
                     (--load-state takes a file saved here or a plug-in's own state chunk)
                     [--state-blocks N] [--text]
  vantor-host editor <bundle.vst3> [--seconds S] [--quit-file f]
                     (opens the plug-in's editor in a window and runs until S seconds pass or f exists)
Parameters are named by their host ids (e.g. vantor.bypass) and set to a normalised value 0..1.
Output is one JSON object on stdout (--text: a short summary for people); a failure prints {"error": ...} and exits with 1.)";

// One run's settings, with the defaults used when an option is left out. Empty strings and zeros
// mean "not asked for": no outFile writes no WAV, a bpm of 0 reports no tempo, a sidechain of 0
// disables the second input bus, and a stateBlocks of 0 takes no state during the render.
struct Options
{
    juce::String command, bundle, inFile, outFile, signal { "demo" }, loadState, saveState, quitFile;
    double rate = 48000.0, seconds = 2.0, bpm = 0.0;
    int block = 512, channels = 2, sidechain = 0, stateBlocks = 0;
    bool playing = false, text = false;
    std::vector<std::pair<juce::String, float>> sets;
};

// Returns nullopt with error filled in at the first argument it cannot use. The command word is
// stored unchecked; run rejects an unknown one after the plug-in has loaded.
std::optional<Options> parse (int argc, char** argv, juce::String& error)
{
    Options o;
    if (argc < 3)
    {
        error = "missing command or bundle";
        return std::nullopt;
    }
    o.command = argv[1];
    o.bundle = argv[2];
    for (int i = 3; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        // Takes the following argument and moves the loop index past it, so it must be called once
        // per option. At the end of the line it gives an empty string, which reads as 0 for
        // numbers: a trailing --rate becomes 0.0 and fails the range check below.
        auto next = [&]() -> juce::String { return i + 1 < argc ? juce::String (argv[++i]) : juce::String(); };
        if (arg == "--in") o.inFile = next();
        else if (arg == "--out") o.outFile = next();
        else if (arg == "--signal") o.signal = next();
        else if (arg == "--seconds") o.seconds = next().getDoubleValue();
        else if (arg == "--rate") o.rate = next().getDoubleValue();
        else if (arg == "--block") o.block = next().getIntValue();
        else if (arg == "--channels") o.channels = next().getIntValue();
        else if (arg == "--sidechain") o.sidechain = next().getIntValue();
        else if (arg == "--bpm") o.bpm = next().getDoubleValue();
        else if (arg == "--playing") o.playing = true;
        else if (arg == "--text") o.text = true;
        else if (arg == "--load-state") o.loadState = next();
        else if (arg == "--save-state") o.saveState = next();
        else if (arg == "--quit-file") o.quitFile = next();
        else if (arg == "--state-blocks") o.stateBlocks = next().getIntValue();
        else if (arg == "--set")
        {
            const auto pair = next();
            // This also catches a --set with nothing after it, since the empty string holds no
            // equals sign.
            if (! pair.containsChar ('='))
            {
                error = "--set needs id=value";
                return std::nullopt;
            }
            // The split is at the first equals sign, so the id cannot contain one. Pairs keep
            // their command-line order and are applied in it, so the last value given for an id
            // wins.
            o.sets.emplace_back (pair.upToFirstOccurrenceOf ("=", false, false),
                                 pair.fromFirstOccurrenceOf ("=", false, false).getFloatValue());
        }
        else
        {
            error = "unknown option " + arg;
            return std::nullopt;
        }
    }
    // Later code relies on these bounds: render steps and divides by block, the play head and
    // signal generator divide by rate, and applyLayout knows just mono and stereo for the main
    // buses, plus disabled for the sidechain.
    if (o.block < 1 || o.channels < 1 || o.channels > 2 || o.sidechain < 0 || o.sidechain > 2 || o.rate <= 0.0)
    {
        error = "bad rate, block or channel count";
        return std::nullopt;
    }
    return o;
}

// JUCE's VST3 wrapper names each parameter by a 31-bit hash of its string id.
juce::String vst3IdFor (const juce::String& id)
{
    // The mask clears the sign bit, so a negative hash still gives a non-negative decimal string:
    // a hash of -1 becomes 0xffffffff, then 0x7fffffff, and the text "2147483647".
    return juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
}

/** The play head a DAW would give: a tempo when asked for, and the transport flag. */
struct FixedPlayHead final : juce::AudioPlayHead
{
    // Zero means no tempo is reported, rather than a tempo of zero.
    double bpm = 0.0;
    bool playing = false;
    // Start of the block being processed, counted from the start of the render; render sets it
    // before each processBlock call.
    juce::int64 sample = 0;
    double rate = 48000.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        // Without this the tempo field stays unset, which is how a plug-in can tell that the host
        // offers none.
        if (bpm > 0.0)
            info.setBpm (bpm);
        info.setIsPlaying (playing);
        info.setTimeInSamples (sample);
        // Seconds follow from the sample count, so the two positions agree: sample 24000 at 48000
        // Hz is 0.5 s.
        info.setTimeInSeconds ((double) sample / rate);
        return info;
    }
};

// Builds the test signal sample by sample and writes the same value to each channel. "silence" has
// no branch of its own: it, like an unrecognised kind, leaves value at zero.
juce::AudioBuffer<float> makeSignal (const juce::String& kind, int channels, int length, double rate)
{
    juce::AudioBuffer<float> buffer (channels, length);
    buffer.clear();
    // The fixed seed makes the noise the same on each run, so two renders can be compared.
    juce::Random random (1234);
    for (int i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        float value = 0.0f;
        if (kind == "sine")
            value = 0.5f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * t);
        else if (kind == "impulse")
            value = i == 0 ? 1.0f : 0.0f;
        else if (kind == "noise")
            value = 0.25f * (random.nextFloat() * 2.0f - 1.0f);
        else if (kind == "demo")
        {
            // A plucked chord: decaying partials that retrigger twice a second, with some level movement.
            const double phaseInNote = std::fmod (t, 0.5);
            // The phase restarts every half second, so each note begins at 1 and has fallen to
            // exp(-3), about 0.05, when the next one starts.
            const double envelope = std::exp (-6.0 * phaseInNote);
            // The root changes each second, so two plucks sound at 110 Hz and the next two at
            // 146.83 Hz.
            const double root = (std::fmod (t, 2.0) < 1.0) ? 110.0 : 146.83;
            double sum = 0.0;
            // Each partial is weighted by 1/ratio. The weights add up to about 2.90, so after the
            // 0.3 factor the signal stays below about 0.87 even if the partials line up.
            for (double ratio : { 1.0, 1.5, 2.0, 2.52, 3.0 })
                sum += std::sin (2.0 * juce::MathConstants<double>::pi * root * ratio * t) / ratio;
            value = (float) (0.3 * envelope * sum);
        }
        for (int c = 0; c < channels; ++c)
            buffer.setSample (c, i, value);
    }
    return buffer;
}

// Gives an array with one object per channel, in channel order, measured over the given range.
// Levels are in dB relative to 1.0, so a peak of 0.5 reads about -6.02.
juce::var levelsOf (const juce::AudioBuffer<float>& buffer, int channels, int start, int length)
{
    juce::Array<juce::var> list;
    for (int c = 0; c < channels; ++c)
    {
        // The object is reference counted; the var made from it below takes over its lifetime, so
        // it is not deleted here.
        auto* entry = new juce::DynamicObject();
        const float peak = buffer.getMagnitude (c, start, length);
        const float rms = buffer.getRMSLevel (c, start, length);
        // Digital silence has no finite level in dB, so -999 stands in and the report keeps an
        // ordinary number.
        entry->setProperty ("peakDb", peak > 0.0f ? 20.0 * std::log10 (peak) : -999.0);
        entry->setProperty ("rmsDb", rms > 0.0f ? 20.0 * std::log10 (rms) : -999.0);
        list.add (juce::var (entry));
    }
    return list;
}

// Returns the earliest sample index in any of the channels whose magnitude is strictly above the
// threshold, or -1 when there is none. With the impulse signal, which peaks at sample 0, the index
// shows how late the output arrives.
int firstIndexAbove (const juce::AudioBuffer<float>& buffer, int channels, float threshold)
{
    int best = -1;
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (std::abs (buffer.getSample (c, i)) > threshold)
            {
                if (best < 0 || i < best)
                    best = i;
                // Leaves the sample loop alone; the next channel is still searched, as it may
                // cross the threshold earlier.
                break;
            }
    return best;
}

// Prints the error object on stdout, where the normal report would go, so a calling script parses
// one stream in both cases. It returns the exit code so that callers can write "return fail
// (...)".
int fail (const juce::String& message)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("error", message);
    std::cout << juce::JSON::toString (juce::var (object), true) << std::endl;
    return 1;
}

// Starts from the plug-in's current layout and changes the first input, the first output and the
// second input, so further buses keep their arrangement. False means that the plug-in lacks a
// needed bus or did not accept the layout.
bool applyLayout (juce::AudioPluginInstance& plugin, const Options& o)
{
    auto layout = plugin.getBusesLayout();
    const auto set = o.channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    // Both main buses are required, so a plug-in without an audio input, as many instruments are,
    // is turned away here.
    if (layout.inputBuses.isEmpty() || layout.outputBuses.isEmpty())
        return false;
    layout.inputBuses.getReference (0) = set;
    layout.outputBuses.getReference (0) = set;
    // The second input bus is taken as the sidechain. It is set explicitly even for 0 channels,
    // because a plug-in may have it enabled by default and render would then expect a different
    // channel order.
    if (layout.inputBuses.size() > 1)
        layout.inputBuses.getReference (1) = o.sidechain == 0 ? juce::AudioChannelSet::disabled()
                                           : o.sidechain == 1 ? juce::AudioChannelSet::mono()
                                                              : juce::AudioChannelSet::stereo();
    else if (o.sidechain > 0)
        return false;
    return plugin.setBusesLayout (layout);
}

// Collects the info command's report. It runs after prepareToPlay and the message loop in run, so
// latency, values and bus states reflect the options, the loaded state and the --set values.
juce::var describe (juce::AudioPluginInstance& plugin)
{
    auto* info = new juce::DynamicObject();
    info->setProperty ("name", plugin.getName());
    info->setProperty ("category", plugin.getPluginDescription().category);
    info->setProperty ("latencySamples", plugin.getLatencySamples());
    info->setProperty ("tailSeconds", plugin.getTailLengthSeconds());
    info->setProperty ("acceptsMidi", plugin.acceptsMidi());
    info->setProperty ("producesMidi", plugin.producesMidi());
    info->setProperty ("programName", plugin.getProgramName (0));

    auto busList = [&] (bool isInput) {
        juce::Array<juce::var> list;
        for (int b = 0; b < plugin.getBusCount (isInput); ++b)
        {
            auto* bus = plugin.getBus (isInput, b);
            auto* entry = new juce::DynamicObject();
            entry->setProperty ("name", bus->getName());
            entry->setProperty ("channels", bus->getNumberOfChannels());
            entry->setProperty ("enabled", bus->isEnabled());
            entry->setProperty ("defaultLayout", bus->getDefaultLayout().getDescription());
            list.add (juce::var (entry));
        }
        return list;
    };
    info->setProperty ("inputs", busList (true));
    info->setProperty ("outputs", busList (false));

    juce::Array<juce::var> params;
    for (auto* p : plugin.getParameters())
    {
        auto* entry = new juce::DynamicObject();
        // The id exists on hosted parameters alone; one of another type is still listed, with an
        // empty id.
        const auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        entry->setProperty ("vst3Id", hosted != nullptr ? hosted->getParameterID() : juce::String());
        entry->setProperty ("name", p->getName (128));
        // Default and value are on the normalised 0..1 scale, the same one that --set takes.
        entry->setProperty ("default", p->getDefaultValue());
        entry->setProperty ("value", p->getValue());
        entry->setProperty ("steps", p->getNumSteps());
        params.add (juce::var (entry));
    }
    info->setProperty ("parameters", params);
    return juce::var (info);
}

// Accepts either form of id: the plug-in's own string, matched through its hash, or the number
// that info prints as vst3Id. Returns null when neither matches.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    const auto wanted = vst3IdFor (id);
    for (auto* p : plugin.getParameters())
        if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (hosted->getParameterID() == wanted || hosted->getParameterID() == id)
                return p;
    return nullptr;
}

/** The bundle's first plug-in, created at the options' rate and block size, in their bus layout. */
juce::Result loadPlugin (juce::AudioPluginFormatManager& formats, const Options& o,
                         std::unique_ptr<juce::AudioPluginInstance>& plugin)
{
    juce::OwnedArray<juce::PluginDescription> types;
    // A relative path is resolved against the working directory, while an absolute one is used as
    // it stands.
    juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (o.bundle));
    if (! bundle.exists())
        return juce::Result::fail ("no such bundle: " + bundle.getFullPathName());
#if JUCE_WINDOWS
    // JUCE's Windows hosting opens a bundle by its module, so a bundle folder is taken to its DLL.
    if (bundle.isDirectory())
        bundle = bundle.getChildFile ("Contents/x86_64-win/" + bundle.getFileNameWithoutExtension() + ".vst3");
#endif
    // Index 0 is the VST3 format, which run must have added to the manager before calling this.
    formats.getFormat (0)->findAllTypesForFile (types, bundle.getFullPathName());
    if (types.isEmpty())
        return juce::Result::fail ("no VST3 plug-in in " + bundle.getFullPathName());

    juce::String error;
    plugin = formats.createPluginInstance (*types[0], o.rate, o.block, error);
    if (plugin == nullptr)
        return juce::Result::fail ("could not load: " + error);

    // The layout is settled before run calls prepareToPlay, so the plug-in prepares for the
    // channel counts it will be given.
    if (! applyLayout (*plugin, o))
        return juce::Result::fail ("the plug-in refused the bus layout");
    return juce::Result::ok();
}

/** A file in JUCE's binary XML form, parsed behind the plug-in's own screen: a file nested tens of
    thousands of levels deep would overflow the stack of JUCE's recursive parser. Null when the file is
    not in that form or the screen refuses it. */
std::unique_ptr<juce::XmlElement> screenedXmlFromBinary (const juce::MemoryBlock& data)
{
    constexpr juce::uint32 binaryXmlMagic = 0x21324356;
    // The form has an 8-byte header, four bytes of marker and four of text length, both
    // little-endian. A block of 8 bytes or fewer has no text, and the size test comes first so
    // that the marker is not read from too short a block.
    if (data.getSize() <= 8 || juce::ByteOrder::littleEndianInt (data.getData()) != binaryXmlMagic)
        return {};
    // The length is widened from unsigned to 64 bits, so a large declared value stays positive in
    // the comparison below.
    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data.getData(), 4));
    // The declared length is capped at the bytes present: a 108-byte file that claims 500 bytes of
    // text is read for 100.
    const auto length = juce::jmin ((juce::int64) data.getSize() - 8, declared);
    if (length <= 0)
        return {};
    return vantor::parseOutsideXml (juce::String::fromUTF8 (static_cast<const char*> (data.getData()) + 8, (int) length)).root;
}

// Accepts two kinds of file and hands the plug-in one form. Data that does not parse as the host's
// wrapper is treated as a raw chunk and wrapped, so a damaged wrapper file takes that path too.
juce::Result restoreState (juce::AudioPluginInstance& plugin, const juce::String& path)
{
    juce::MemoryBlock state;
    if (! juce::File (path).loadFileAsData (state))
        return juce::Result::fail ("cannot read state file " + path);
    // A file this host saved carries the host's wrapping; a plug-in's own chunk is wrapped here.
    const auto saved = screenedXmlFromBinary (state);
    if (saved == nullptr || ! saved->hasTagName ("VST3PluginState"))
    {
        juce::XmlElement wrapped ("VST3PluginState");
        // The chunk goes in as base64 because XML text cannot carry arbitrary bytes.
        wrapped.createNewChildElement ("IComponent")->addTextElement (state.toBase64Encoding());
        // The raw bytes are already encoded in the element by now, so the block can be emptied and
        // reused for the wrapped form.
        state.reset();
        juce::AudioProcessor::copyXmlToBinary (wrapped, state);
    }
    plugin.setStateInformation (state.getData(), (int) state.getSize());
    return juce::Result::ok();
}

// Stops at the first unknown id; pairs before it have already been applied, but run then ends with
// an error.
juce::Result setParameters (juce::AudioPluginInstance& plugin, const Options& o)
{
    for (const auto& [id, value] : o.sets)
    {
        auto* parameter = findParameter (plugin, id);
        if (parameter == nullptr)
            return juce::Result::fail ("no parameter " + id);
        parameter->setValueNotifyingHost (value);
    }
    return juce::Result::ok();
}

/** The input file, or the generated signal when there is none. */
juce::Result readInput (const Options& o, juce::AudioBuffer<float>& input)
{
    if (o.inFile.isEmpty())
    {
        // The length is rounded to whole samples and is at least 1, so --seconds 0 still gives a
        // buffer that can be processed: 0.5 s at 48000 Hz gives 24000 samples.
        input = makeSignal (o.signal, o.channels, juce::jmax (1, (int) std::lround (o.seconds * o.rate)), o.rate);
        return juce::Result::ok();
    }
    juce::AudioFormatManager readers;
    readers.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (readers.createReaderFor (juce::File (o.inFile)));
    if (reader == nullptr)
        return juce::Result::fail ("cannot read " + o.inFile);
    // The file's own length decides the render's length, and --seconds plays no part.
    input.setSize (o.channels, (int) reader->lengthInSamples);
    // The last two flags choose the reader's left and right channels; a mono render takes the left
    // one alone.
    reader->read (&input, 0, (int) reader->lengthInSamples, 0, true, o.channels > 1);
    return juce::Result::ok();
}

/** Plays the input through the plug-in block by block, as a DAW would, and returns what came out. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                 const Options& o, FixedPlayHead& playHead)
{
    const int length = input.getNumSamples();
    // processBlock works in place, so one buffer must hold the larger side: a stereo main input
    // with a stereo sidechain and a stereo output needs max(4, 2) = 4 channels.
    const int bufferChannels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> output (o.channels, length);
    juce::AudioBuffer<float> block (bufferChannels, o.block);
    juce::MidiBuffer midi;

    for (int start = 0; start < length; start += o.block)
    {
        const int n = juce::jmin (o.block, length - start);
        // The last block may be short: 1000 samples at a block size of 512 run as 512 and then
        // 488. The final flag lets the buffer keep its memory when it shrinks.
        block.setSize (bufferChannels, n, false, false, true);
        // The buffer still holds the previous block's output, so channels that receive no input
        // below must be zeroed.
        block.clear();
        for (int c = 0; c < o.channels; ++c)
            block.copyFrom (c, 0, input, c, start, n);
        // The key input hears the same signal, so keyed modules react to it when the sidechain is on.
        for (int c = 0; c < o.sidechain; ++c)
            block.copyFrom (o.channels + c, 0, input, juce::jmin (c, o.channels - 1), start, n);
        // Set before processBlock, because the plug-in asks for the position while it processes.
        playHead.sample = start;
        plugin.processBlock (block, midi);
        for (int c = 0; c < o.channels; ++c)
            output.copyFrom (c, start, block, c, 0, n);
        // True on the last block of each group of stateBlocks: with 4, after blocks 3, 7 and 11,
        // counting from 0.
        if (o.stateBlocks > 0 && (start / o.block) % o.stateBlocks == o.stateBlocks - 1)
        {
            // A host saving the project mid-playback.
            juce::MemoryBlock state;
            // The data is dropped; the call itself is what the render exercises.
            plugin.getStateInformation (state);
        }
    }
    return output;
}

/** The render's report: the plug-in's latency and tail, and the levels in and out. */
juce::DynamicObject::Ptr summarise (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& input,
                                    const juce::AudioBuffer<float>& output, const Options& o)
{
    const int length = input.getNumSamples();
    juce::DynamicObject::Ptr result (new juce::DynamicObject());
    result->setProperty ("name", plugin.getName());
    result->setProperty ("latencySamples", plugin.getLatencySamples());
    result->setProperty ("tailSeconds", plugin.getTailLengthSeconds());
    result->setProperty ("samples", length);
    result->setProperty ("input", levelsOf (input, o.channels, 0, length));
    result->setProperty ("output", levelsOf (output, o.channels, 0, length));
    result->setProperty ("firstOutputAboveHalf", firstIndexAbove (output, o.channels, 0.5f));
    // The lambda is called on the spot and gives false at the first NaN or infinity in the output.
    result->setProperty ("finite", [&] {
        for (int c = 0; c < o.channels; ++c)
            for (int i = 0; i < length; ++i)
                if (! std::isfinite (output.getSample (c, i)))
                    return false;
        return true;
    }());
    return result;
}

// Adds the size to the report as well as writing the file, so it has to run before the report is
// printed.
juce::Result saveState (juce::AudioPluginInstance& plugin, const juce::String& path, juce::DynamicObject& result)
{
    juce::MemoryBlock state;
    plugin.getStateInformation (state);
    if (! juce::File (path).replaceWithData (state.getData(), state.getSize()))
        return juce::Result::fail ("cannot write state file " + path);
    result.setProperty ("stateBytes", (int) state.getSize());
    return juce::Result::ok();
}

juce::Result writeOutput (const juce::AudioBuffer<float>& output, const Options& o)
{
    juce::File target (o.outFile);
    // A FileOutputStream opens an existing file at its end, so an older file must go first or the
    // new WAV would be appended to it.
    target.deleteFile();
    juce::WavAudioFormat wav;
    // The writer completes the WAV when it is destroyed at the end of this function.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (target), o.rate, (unsigned) o.channels, 24, {}, 0));
    if (writer == nullptr || ! writer->writeFromAudioSampleBuffer (output, 0, output.getNumSamples()))
        return juce::Result::fail ("cannot write " + o.outFile);
    return juce::Result::ok();
}

/** --text: the report as a few lines for people. */
void printText (const juce::String& name, const juce::DynamicObject& result, const Options& o)
{
    std::cout << name << ": " << (int) result.getProperty ("samples") << " samples at " << o.rate << " Hz, latency "
              << (int) result.getProperty ("latencySamples") << " samples, tail "
              << (double) result.getProperty ("tailSeconds") << " s\n";
    // Reads the arrays that levelsOf built. Channels are numbered from 1 for people, and a silent
    // one shows as -999.0.
    auto printLevels = [] (const char* label, const juce::var& levels) {
        for (int c = 0; c < levels.size(); ++c)
            std::cout << "  " << label << " channel " << c + 1 << ": peak "
                      << juce::String ((double) levels[c]["peakDb"], 1) << " dBFS, RMS "
                      << juce::String ((double) levels[c]["rmsDb"], 1) << " dBFS\n";
    };
    printLevels ("in ", result.getProperty ("input"));
    printLevels ("out", result.getProperty ("output"));
    if (o.outFile.isNotEmpty())
        std::cout << "  wrote " << o.outFile << "\n";
    std::cout << std::flush;
}

/** The plug-in's editor in a desktop window, as a DAW shows it, until the time is up or the quit file
    appears; then closed before the plug-in is released. */
int showEditor (juce::AudioPluginInstance& plugin, const Options& o)
{
    // The caller owns the editor, and it must be destroyed while the plug-in still exists.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
    if (editor == nullptr)
        return fail ("the plug-in has no editor");
    editor->setVisible (true);
    editor->addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable);
    const auto end = juce::Time::getMillisecondCounterHiRes() + o.seconds * 1000.0;
    // Messages run in slices of 50 ms, so the window stays responsive and the time limit and quit
    // file are checked between slices.
    while (juce::Time::getMillisecondCounterHiRes() < end && (o.quitFile.isEmpty() || ! juce::File (o.quitFile).exists()))
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    auto result = std::make_unique<juce::DynamicObject>();
    // The size is read while the editor still exists, and includes any resizing done while it was
    // open.
    result->setProperty ("editorWidth", editor->getWidth());
    result->setProperty ("editorHeight", editor->getHeight());
    editor.reset();
    // Gives messages posted during the editor's closing time to be handled before the plug-in's
    // resources are released.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    plugin.releaseResources();
    std::cout << juce::JSON::toString (juce::var (result.release()), true) << std::endl;
    return 0;
}

// Carries out the command and returns the process exit code. The order of the steps up to
// prepareToPlay matters, and the three commands share it.
int run (const Options& o)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    // Declared after the format manager, so the plug-in is destroyed before the manager.
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    if (const auto loaded = loadPlugin (formats, o, plugin); loaded.failed())
        return fail (loaded.getErrorMessage());

    FixedPlayHead playHead;
    playHead.bpm = o.bpm;
    playHead.playing = o.playing;
    playHead.rate = o.rate;
    // The plug-in receives a pointer, so render can move the position by writing to this same
    // object.
    plugin->setPlayHead (&playHead);
    plugin->setRateAndBufferSizeDetails (o.rate, o.block);

    if (o.loadState.isNotEmpty())
        if (const auto restored = restoreState (*plugin, o.loadState); restored.failed())
            return fail (restored.getErrorMessage());
    // Runs after the state is restored, so a --set value overrides the one in the loaded state.
    if (const auto set = setParameters (*plugin, o); set.failed())
        return fail (set.getErrorMessage());

    plugin->prepareToPlay (o.rate, o.block);
    // Latency and parameter changes reach a VST3 host as asynchronous restart requests: let them land.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (150);

    if (o.command == "info")
    {
        auto result = describe (*plugin);
        plugin->releaseResources();
        std::cout << juce::JSON::toString (result, true) << std::endl;
        return 0;
    }
    if (o.command == "editor")
        return showEditor (*plugin, o);
    if (o.command != "render")
        return fail ("unknown command " + o.command);

    juce::AudioBuffer<float> input;
    if (const auto read = readInput (o, input); read.failed())
        return fail (read.getErrorMessage());
    const auto output = render (*plugin, input, o, playHead);

    const auto result = summarise (*plugin, input, output, o);
    // Saved after the render, so the file holds the state the plug-in has once the audio has
    // passed through it.
    if (o.saveState.isNotEmpty())
        if (const auto saved = saveState (*plugin, o.saveState, *result); saved.failed())
            return fail (saved.getErrorMessage());
    plugin->releaseResources();

    if (o.outFile.isNotEmpty())
        if (const auto written = writeOutput (output, o); written.failed())
            return fail (written.getErrorMessage());
    // The text form applies to render reports; info, editor and failures print JSON either way.
    if (o.text)
    {
        printText (plugin->getName(), *result, o);
        return 0;
    }
    std::cout << juce::JSON::toString (juce::var (result.get()), true) << std::endl;
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
#if defined(SIGPIPE)
    // A plug-in's web-view child that dies would otherwise take the host down at JUCE's next pipe write
    // (Windows raises no such signal).
    std::signal (SIGPIPE, SIG_IGN);
#endif
    // Sets up JUCE's message manager, which hosting and the dispatch loops in run need, and must
    // outlive the plug-in, so it stays in scope for the rest of main.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::String error;
    const auto options = parse (argc, argv, error);
    if (! options)
    {
        // The usage text goes to stderr, so stdout still carries just the one JSON object.
        std::cerr << usageText << std::endl;
        return fail (error);
    }
    return run (*options);
}
