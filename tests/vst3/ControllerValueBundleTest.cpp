// A built bundle's component and controller made from its exported factory and connected as a DAW
// does it: what the controller answers for a parameter is what a host shows and stores.

#include <juce_audio_processors/juce_audio_processors.h>

// Loads built plug-in bundles through their module entry points and holds what the controller
// reports against what the processor saves. A LoadedModule supplies the factory, a
// Vst3ComponentPair is made from that factory, and the bundle tests set a value on the controller,
// read it back, save a chunk and restore it into a fresh pair. For values that travel through
// audio processing, RunningProcessor activates the pair and feeds it blocks, with
// OneParameterChange carrying the host's value. The module must outlive the pairs made from it,
// and a pair must outlive its RunningProcessor. The last test compares each listed bundle's
// moduleinfo.json with its factory.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include "kit/Vst3ComponentPair.h"
#include "kit/BuiltBundles.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
/** The bundle's module loaded as a Linux host loads it: entry, factory, and exit when done. */
struct LoadedModule
{
    // Each failing step returns early and leaves factory null, so callers must check factory
    // before using it. The constructor reports nothing else about what went wrong.
    explicit LoadedModule (const juce::File& bundle)
    {
        // On Linux the binary sits in a folder named after the architecture and shares the
        // bundle's base name, so Foo.vst3 holds Foo.so.
        const auto binary = bundle.getChildFile ("Contents/x86_64-linux").getChildFile (bundle.getFileNameWithoutExtension() + ".so");
        if (! library.open (binary.getFullPathName()))
            return;
        // ModuleEntry has to succeed before the factory is asked for, and it receives the handle
        // of the loaded shared object.
        if (auto* entry = (bool (*) (void*)) library.getFunction ("ModuleEntry"); entry == nullptr || ! entry (library.getNativeHandle()))
            return;
        // Set only once ModuleEntry has returned true, so the destructor pairs ModuleExit with a
        // successful entry and skips it otherwise.
        entered = true;
        if (auto* get = (Steinberg::IPluginFactory* (*)()) library.getFunction ("GetPluginFactory"))
            factory = get();
    }

    // The factory goes first because its code lives in the module, then ModuleExit runs. The
    // library member is destroyed after this body, so the code stays mapped for both calls.
    ~LoadedModule()
    {
        if (factory != nullptr)
            factory->release();
        if (entered)
            if (auto* exit = (bool (*)()) library.getFunction ("ModuleExit"))
                exit();
    }

    juce::DynamicLibrary library;
    bool entered = false;
    // Holds the reference GetPluginFactory handed over, which the destructor gives back. Null
    // means the module did not load.
    Steinberg::IPluginFactory* factory = nullptr;
};

/** The id JUCE's VST3 wrapper gives a parameter: a 31-bit hash of its string id. */
Steinberg::Vst::ParamID vst3IdFor (const juce::String& id)
{
    // hashCode is signed, so it is made unsigned before the mask clears the top bit: a hash of -1
    // becomes 0x7fffffff. VST3 keeps ids with the top bit set for the host.
    return (Steinberg::Vst::ParamID) ((juce::uint32) id.hashCode() & 0x7fffffffu);
}
// Reads up to the terminating zero. The cast is needed because the SDK and JUCE use different
// 16-bit character types for the same UTF-16 units.
juce::String textOf (const Steinberg::Vst::String128 text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

/** One host value for one parameter, passed into a process call as a DAW passes automation. */
struct OneParameterChange final : Steinberg::Vst::IParameterChanges, Steinberg::Vst::IParamValueQueue
{
    // The host value is kept as a double and passed on unrounded, so any snapping to a step
    // happens in the plug-in.
    OneParameterChange (Steinberg::Vst::ParamID parameter, double hostValue) : id (parameter), value (hostValue) {}

    Steinberg::int32 PLUGIN_API getParameterCount() override { return 1; }
    // The object is both the list and its only queue, so index 0 returns the object itself and any
    // other index returns null.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData (Steinberg::int32 index) override { return index == 0 ? this : nullptr; }
    // The list is input only, so a request to add a queue is refused with null, just as addPoint
    // refuses a further point.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData (const Steinberg::Vst::ParamID&, Steinberg::int32&) override { return nullptr; }

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return 1; }
    Steinberg::tresult PLUGIN_API getPoint (Steinberg::int32 index, Steinberg::int32& offset, Steinberg::Vst::ParamValue& point) override
    {
        if (index != 0)
            return Steinberg::kResultFalse;
        // Offset 0 places the change on the first sample, so it applies to the whole block.
        offset = 0;
        point = value;
        return Steinberg::kResultTrue;
    }
    Steinberg::tresult PLUGIN_API addPoint (Steinberg::int32, Steinberg::Vst::ParamValue, Steinberg::int32&) override { return Steinberg::kResultFalse; }

    // Lives on the caller's stack for one process call.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** object) override
    {
        *object = nullptr;
        // No other interface is offered, and the output pointer is cleared first, as COM-style
        // callers expect on failure.
        return Steinberg::kNoInterface;
    }
    // Constant counts keep a release from ever deleting the object, whose lifetime is its scope in
    // the caller.
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    Steinberg::Vst::ParamID id;
    double value;
};

/** The pair's audio processor set up, activated and processing, as a DAW runs it, until destroyed. */
struct RunningProcessor
{
    // Follows the order VST3 asks for: set up processing, activate, then start processing. If the
    // component has no audio processor, processor stays null and running stays false, so callers
    // check running before calling block.
    explicit RunningProcessor (Vst3ComponentPair& pairToRun) : pair (pairToRun)
    {
        using namespace Steinberg;
        // A successful query adds a reference, which the destructor releases.
        pair.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);
        if (processor == nullptr)
            return;
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
        // The && means activation is not tried when the setup is refused. running is true only if
        // both succeed.
        running = processor->setupProcessing (setup) == kResultOk && pair.component->setActive (true) == kResultOk;
        processor->setProcessing (true);
        // Channel counts are read once here and reused by each block, so the bus layout must not
        // change while this object lives.
        for (int32 b = 0; b < pair.component->getBusCount (Vst::kAudio, Vst::kInput); ++b)
        {
            Vst::BusInfo info {};
            pair.component->getBusInfo (Vst::kAudio, Vst::kInput, b, info);
            inputChannels.push_back (info.channelCount);
        }
        // Only output bus 0 is looked at, which matches the single output bus that block passes.
        Vst::BusInfo output {};
        pair.component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, output);
        outputChannels = output.channelCount;
    }

    // Undoes the constructor in reverse: stop processing, deactivate, release. The pair is still
    // used here, so it has to be declared before this object in the same scope.
    ~RunningProcessor()
    {
        if (processor == nullptr)
            return;
        processor->setProcessing (false);
        pair.component->setActive (false);
        processor->release();
    }

    /** One block of silence, the transport rolling or stopped, with the host's parameter changes. */
    Steinberg::tresult block (bool playing, Steinberg::Vst::IParameterChanges* changes = nullptr)
    {
        using namespace Steinberg;
        // One flat pointer array serves all buses, and each bus gets a slice of it. With two
        // stereo inputs and a stereo output it holds 6 pointers: the inputs start at 0 and 2, the
        // output at 4.
        std::vector<Vst::AudioBusBuffers> inputs (inputChannels.size());
        std::vector<float*> pointers;
        for (size_t b = 0; b < inputChannels.size(); ++b)
            for (int32 c = 0; c < inputChannels[b]; ++c)
                pointers.push_back (nullptr);
        for (int32 c = 0; c < outputChannels; ++c)
            pointers.push_back (nullptr);
        // Fresh zeroed buffers for inputs and output alike, so nothing carries over from the block
        // before. They are allocated before their addresses are taken below, since a later assign
        // could move them.
        samples.assign (pointers.size(), std::vector<float> ((size_t) blockSize));
        for (size_t i = 0; i < pointers.size(); ++i)
            pointers[i] = samples[i].data();
        // The pointer array has reached its final size by now, so slices taken from it stay valid
        // through the process call.
        size_t next = 0;
        for (size_t b = 0; b < inputChannels.size(); ++b)
        {
            inputs[b].numChannels = inputChannels[b];
            inputs[b].channelBuffers32 = pointers.data() + next;
            next += (size_t) inputChannels[b];
        }
        // After the loop, next equals the total of input channels, which is where the output's
        // pointers begin.
        Vst::AudioBusBuffers output {};
        output.numChannels = outputChannels;
        output.channelBuffers32 = pointers.data() + next;

        Vst::ProcessContext context {};
        context.sampleRate = 48000.0;
        context.tempo = 120.0;
        // The tempo counts only with kTempoValid set. kPlaying is the sole difference between a
        // rolling and a stopped block.
        context.state = Vst::ProcessContext::kTempoValid | (playing ? Vst::ProcessContext::kPlaying : 0);
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = blockSize;
        data.numInputs = (int32) inputs.size();
        data.numOutputs = 1;
        data.inputs = inputs.data();
        data.outputs = &output;
        data.processContext = &context;
        // Null when the caller passes no changes, which VST3 allows.
        data.inputParameterChanges = changes;
        return processor->process (data);
    }

    static constexpr Steinberg::int32 blockSize = 256;
    Vst3ComponentPair& pair;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    bool running = false;
    std::vector<Steinberg::int32> inputChannels;
    Steinberg::int32 outputChannels = 0;
    // A member, so the sample memory lasts until the next block replaces it.
    std::vector<std::vector<float>> samples;
};

/** An open-rack chunk: one harmoniser module, its key, key link and mix bound to slots 1 to 3. */
std::vector<char> openRackWithBoundHarmoniser()
{
    // The bindings and the module element must carry this same uuid, since that is how a slot
    // names the module it drives.
    const juce::String module = "b88d163b-1ed5-44c4-a484-a3e4f1a94c04";
    juce::String bindings;
    // Counts up in the order of the list below, giving key slot 1, key-link slot 2 and mix slot 3.
    // The slot cases in the playing test rely on that order.
    int slot = 1;
    for (const char* parameter : { "key", "key-link", "mix" })
        bindings << "<Binding slot=\"" << slot++ << "\" uuid=\"" << module << "\" typeId=\"chorwell\" parameter=\""
                 << parameter << "\" parameterSchema=\"1\" value=\"0.0\"/>";
    const auto text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <VantorPluginState schemaVersion=\"1\" engine=\"Vantor\">"
                      "<VantorPreset schemaVersion=\"2\" engine=\"Vantor\" bypass=\"0\" quality=\"1x\"><Modules><Module uuid=\""
                      + module + "\" typeId=\"chorwell\" bypass=\"0\" parameterSchema=\"1\" quality=\"1x\"><Parameters>"
                      "<Parameter id=\"key\" value=\"0.0\"/></Parameters></Module></Modules></VantorPreset>"
                      "<Automation schemaVersion=\"1\" capacity=\"1024\" macro1=\"0.5\" macro2=\"0.5\" macro3=\"0.5\" macro4=\"0.5\">"
                      + bindings + "</Automation></VantorPluginState>";
    juce::MemoryOutputStream chunk;
    chunk.write ("VC2!", 4);
    // writeInt is little-endian, and the length covers the UTF-8 text without the zero byte
    // written after it. Mark and length make an 8-byte header.
    chunk.writeInt ((int) text.getNumBytesAsUTF8());
    chunk.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    chunk.writeByte (0);
    const auto* bytes = static_cast<const char*> (chunk.getData());
    // The pointer pair selects the vector's range constructor, which copies the bytes before the
    // stream that owns them goes away.
    return { bytes, bytes + chunk.getDataSize() };
}
} // namespace

TEST (BundleController, AValueBetweenStepsReadsBackAsTheStepAtOnceAndAfterARestore)
{
    LoadedModule module (builtBundlePath ("chorwell"));
    ASSERT_NE (module.factory, nullptr) << "the bundle did not load";
    struct Case
    {
        const char* parameter;
        double hostValue, reported;
    };
    // A control with n values has n - 1 intervals. For the key, 0.452 * 11 = 4.97 rounds to 5 and
    // reads back as 5/11, while 0.04 * 11 = 0.44 rounds to 0. For the scale, 0.8 * 2 = 1.6 rounds
    // to 2, which is 1.0. The key's expectation is divided in float and then widened, because the
    // comparison below is exact.
    const Case cases[] = {
        { "effect.key", 0.452, (double) (5.0f / 11.0f) },      // twelve steps
        { "effect.key", 0.04, 0.0 },
        { "effect.scale", 0.8, 1.0 },                          // three steps
        { "effect.key-link", 0.7, 1.0 },                       // a toggle
        { "vantor.bypass", 0.3, 0.0 },
        { "effect.mix", 0.3, 0.3 },                            // continuous: the host's value as it is
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.parameter) + " = " + juce::String (c.hostValue));
        std::vector<char> chunk;
        // Lies outside the normalised range 0 to 1, so it cannot pass for a real reading.
        double reported = -1.0;
        {
            Vst3ComponentPair pair (*module.factory);
            ASSERT_TRUE (pair.ok());
            const auto id = vst3IdFor (c.parameter);
            ASSERT_EQ (pair.controller->setParamNormalized (id, c.hostValue), Steinberg::kResultOk);
            reported = pair.controller->getParamNormalized (id);
            // An exact comparison of doubles: a continuous 0.3 has to come back as the same
            // double, not as one that went through float.
            EXPECT_EQ (reported, c.reported);
            chunk = pair.saved();
        }
        // What the controller reported is what the processor saved.
        Vst3ComponentPair reopened (*module.factory);
        ASSERT_TRUE (reopened.ok());
        ASSERT_EQ (reopened.restore (chunk.data(), chunk.size()), Steinberg::kResultTrue);
        // Compared as floats, within a few units in the last place, because the value has been
        // through the saved chunk.
        EXPECT_FLOAT_EQ ((float) reopened.controller->getParamNormalized (vst3IdFor (c.parameter)), (float) reported);
    }
}

TEST (BundleController, AReopenedSessionGivesTheHarmoniserKeyBackHoweverTheHostReappliesItsValues)
{
    // A DAW reopening a session restores the chunk, and may then set every parameter again from the
    // values (or the value texts) it stored when saving.
    using namespace Steinberg;
    LoadedModule module (builtBundlePath ("chorwell"));
    ASSERT_NE (module.factory, nullptr) << "the bundle did not load";
    const auto key = vst3IdFor ("effect.key");
    std::vector<char> chunk;
    // Both lists are filled in the controller's parameter order, so one index finds the same
    // parameter in each.
    std::vector<std::pair<Vst::ParamID, double>> values;
    std::vector<std::pair<Vst::ParamID, juce::String>> texts;
    {
        Vst3ComponentPair pair (*module.factory);
        ASSERT_TRUE (pair.ok());
        pair.controller->setParamNormalized (key, 0.452);
        for (int32 i = 0; i < pair.controller->getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (pair.controller->getParameterInfo (i, info), kResultOk);
            // Read after the key was set, so what is stored is the step the controller reports and
            // not the 0.452 it was sent.
            const auto value = pair.controller->getParamNormalized (info.id);
            Vst::String128 text {};
            // Turns the value just read into text, so that text and value describe the same state.
            pair.controller->getParamStringByValue (info.id, value, text);
            values.push_back ({ info.id, value });
            texts.push_back ({ info.id, textOf (text) });
        }
        chunk = pair.saved();
    }
    // The three ways a host may treat a restored session: leave it alone, set the stored numbers
    // again, or turn the stored texts back into numbers and set those.
    enum class Reapply { nothing, values, texts };
    for (const auto reapply : { Reapply::nothing, Reapply::values, Reapply::texts })
    {
        SCOPED_TRACE ((int) reapply);
        Vst3ComponentPair reopened (*module.factory);
        ASSERT_TRUE (reopened.ok());
        ASSERT_EQ (reopened.restore (chunk.data(), chunk.size()), kResultTrue);
        // With Reapply::nothing the condition fails at once, so that pass checks the restored
        // chunk alone.
        for (size_t i = 0; i < values.size() && reapply != Reapply::nothing; ++i)
        {
            auto value = values[i].second;
            if (reapply == Reapply::texts)
            {
                Vst::String128 text {};
                // The limit is in bytes, not characters: a String128 is 128 units of 2 bytes, so
                // 256 including the terminator.
                texts[i].second.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (text), sizeof (text));
                // Overwrites value with the number parsed from the text, so the call below sets
                // that instead of the stored double.
                ASSERT_EQ (reopened.controller->getParamValueByString (values[i].first, text, value), kResultOk) << texts[i].second;
            }
            reopened.controller->setParamNormalized (values[i].first, value);
        }
        // Checked after the whole list has been reapplied, so setting some other parameter later
        // in the list must not disturb the key either.
        EXPECT_EQ (reopened.controller->getParamNormalized (key), (double) (5.0f / 11.0f));
        const auto saved = reopened.saved();
        // Skips the 8 bytes of mark and length to reach the XML. The number is 5.0f / 11.0f
        // written out as a double, so the saved text must hold the step itself and not 0.452.
        EXPECT_TRUE (juce::String::fromUTF8 (saved.data() + 8, (int) saved.size() - 8).contains ("id=\"key\" value=\"0.4545454680919647\""));
    }
}
TEST (BundleController, OpenRackSlotsOnSteppedControlsReportTheStepAlsoWhilePlaying)
{
    // While the transport rolls the host's value reaches the rack on the audio thread, in the next
    // process call; what the controller reports must still be the step the rack will use and save.
    LoadedModule module (builtBundlePath (""));
    ASSERT_NE (module.factory, nullptr) << "the bundle did not load";
    const auto rack = openRackWithBoundHarmoniser();
    struct Case
    {
        const char* slot;
        double hostValue, reported;
    };
    // The slots must take on the steps of the parameter they are bound to: slot 1 rounds 0.452 to
    // 5/11 as the key does, slot 2 snaps 0.7 to 1 and slot 3 leaves 0.3 alone.
    const Case cases[] = {
        { "vantor.auto.0001", 0.452, (double) (5.0f / 11.0f) }, // the key's twelve steps
        { "vantor.auto.0001", 0.04, 0.0 },
        { "vantor.auto.0002", 0.7, 1.0 },                       // the key link, a toggle
        { "vantor.auto.0003", 0.3, 0.3 },                       // the mix: the host's value as it is
    };
    // Runs each case with the transport rolling and again stopped, so that both ways a value can
    // reach the rack must report the same step.
    for (const bool playing : { true, false })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (c.slot) + " = " + juce::String (c.hostValue) + (playing ? ", playing" : ", stopped"));
            const auto id = vst3IdFor (c.slot);
            std::vector<char> chunk;
            double reported = -1.0;
            {
                Vst3ComponentPair pair (*module.factory);
                ASSERT_TRUE (pair.ok());
                // The rack is restored before processing starts, so the slots are already bound
                // when the first block runs.
                ASSERT_EQ (pair.restore (rack.data(), rack.size()), Steinberg::kResultTrue);
                // Declared after the pair, so it is stopped and released before the pair is
                // destroyed at the end of this scope.
                RunningProcessor processor (pair);
                ASSERT_TRUE (processor.running);
                // A block without changes goes first, so the processor has seen the transport
                // state before the controller is given the value.
                ASSERT_EQ (processor.block (playing), Steinberg::kResultOk);

                // A DAW tells the controller first, then passes the same value into the next block.
                ASSERT_EQ (pair.controller->setParamNormalized (id, c.hostValue), Steinberg::kResultOk);
                // Read before the next block, so the step has to be reported without waiting for
                // the audio side.
                reported = pair.controller->getParamNormalized (id);
                EXPECT_EQ (reported, c.reported);
                // Carries the raw host value, not the reported step, so the processor has to
                // arrive at the same step by itself.
                OneParameterChange change (id, c.hostValue);
                ASSERT_EQ (processor.block (playing, &change), Steinberg::kResultOk);
                EXPECT_EQ (pair.controller->getParamNormalized (id), reported) << "the block changed what the host reads";
                // Saved while the processor is still active, as a host may do in the middle of a
                // session.
                chunk = pair.saved();
            }
            // What the controller reported is what the rack saved.
            Vst3ComponentPair reopened (*module.factory);
            ASSERT_TRUE (reopened.ok());
            ASSERT_EQ (reopened.restore (chunk.data(), chunk.size()), Steinberg::kResultTrue);
            EXPECT_FLOAT_EQ ((float) reopened.controller->getParamNormalized (id), (float) reported);
        }
}
} // namespace vantor::test

namespace vantor::test
{
// moduleinfo.json in each bundle's resources tells a host what the factory would: the same classes with
// the same ids, categories, names, sub-categories, vendor, version and SDK version.
TEST (ModuleInfo, EveryBundleDescribesWhatItsFactoryReports)
{
    juce::StringArray lines;
    // Each line stands for one bundle, with tab-separated fields. Dropping empty strings keeps a
    // final newline from counting as a bundle.
    lines.addLines (juce::File (VANTOR_BUNDLES_TSV).loadFileAsString());
    lines.removeEmptyStrings();
    // An exact count, so a short or empty list fails here instead of passing with fewer bundles
    // checked. It has to change whenever a bundle is added or removed.
    ASSERT_EQ (lines.size(), 23);
    for (const auto& line : lines)
    {
        juce::StringArray fields;
        // The empty last argument means no quote characters, so a quotation mark in a field is
        // plain text.
        fields.addTokens (line, "\t", "");
        ASSERT_EQ (fields.size(), 4) << line;
        // Of the four fields the test uses two: field 1 is the expected name and field 3 the path
        // of the bundle.
        const juce::File bundle (fields[3]);
        SCOPED_TRACE (bundle.getFileName().toStdString());

        juce::var info;
        const auto parsed = juce::JSON::parse (bundle.getChildFile ("Contents/Resources/moduleinfo.json").loadFileAsString(), info);
        ASSERT_TRUE (parsed.wasOk()) << parsed.getErrorMessage();
        ASSERT_TRUE (info.isObject());
        EXPECT_EQ (info["Name"].toString(), fields[1]);
        EXPECT_EQ (info["Compatibility"].size(), 0);
        ASSERT_TRUE (info["Classes"].isArray());

        // Loaded anew on each pass and unloaded at its end, so one bundle's module is gone before
        // the next is opened.
        LoadedModule module (bundle);
        ASSERT_NE (module.factory, nullptr);
        Steinberg::PFactoryInfo factoryInfo;
        ASSERT_EQ (module.factory->getFactoryInfo (&factoryInfo), Steinberg::kResultOk);
        EXPECT_EQ (info["Factory Info"]["Vendor"].toString(), juce::String (factoryInfo.vendor));
        EXPECT_EQ (info["Factory Info"]["URL"].toString(), juce::String (factoryInfo.url));
        EXPECT_EQ (info["Factory Info"]["E-Mail"].toString(), juce::String (factoryInfo.email));
        // Flags is a bit set in the factory but a named boolean in the JSON, so the one bit is
        // tested before comparing.
        EXPECT_EQ ((bool) info["Factory Info"]["Flags"]["Unicode"], (factoryInfo.flags & Steinberg::PFactoryInfo::kUnicode) != 0);

        // The first factory interface reports only id, cardinality, category and name.
        // Sub-categories, vendor, versions and class flags need IPluginFactory2, and the query
        // adds a reference that is released after the loop.
        Steinberg::IPluginFactory2* factory2 = nullptr;
        ASSERT_EQ (module.factory->queryInterface (Steinberg::IPluginFactory2::iid, (void**) &factory2), Steinberg::kResultOk);
        const auto count = module.factory->countClasses();
        // Has to match before the loop, which uses the same index for the JSON array and the
        // factory. The order of the classes in the file therefore matters too.
        ASSERT_EQ (info["Classes"].size(), count);
        for (Steinberg::int32 i = 0; i < count; ++i)
        {
            Steinberg::PClassInfo2 reported;
            ASSERT_EQ (factory2->getClassInfo2 (i, &reported), Steinberg::kResultOk);
            const auto& written = info["Classes"][i];
            // An id prints as 32 hexadecimal digits, and the extra char holds the terminator.
            char cid[33] {};
            Steinberg::FUID::fromTUID (reported.cid).toString (cid);
            EXPECT_EQ (written["CID"].toString(), juce::String (cid)) << i;
            EXPECT_EQ (written["Category"].toString(), juce::String (reported.category)) << i;
            EXPECT_EQ (written["Name"].toString(), juce::String (reported.name)) << i;
            juce::StringArray subCategories;
            // The file keeps sub-categories as an array while the factory gives one string joined
            // by bars, so "Fx" and "Reverb" must equal "Fx|Reverb". Their order counts.
            for (const auto& sub : *written["Sub Categories"].getArray())
                subCategories.add (sub.toString());
            EXPECT_EQ (subCategories.joinIntoString ("|"), juce::String (reported.subCategories)) << i;
            EXPECT_EQ (written["Vendor"].toString(), juce::String (reported.vendor)) << i;
            EXPECT_EQ (written["Version"].toString(), juce::String (reported.version)) << i;
            EXPECT_EQ (written["SDKVersion"].toString(), juce::String (reported.sdkVersion)) << i;
            // Both sides are cast to int because the JSON value is a var and the factory's fields
            // have SDK integer types.
            EXPECT_EQ ((int) written["Class Flags"], (int) reported.classFlags) << i;
            EXPECT_EQ ((int) written["Cardinality"], (int) reported.cardinality) << i;
        }
        factory2->release();
    }
}
} // namespace vantor::test
