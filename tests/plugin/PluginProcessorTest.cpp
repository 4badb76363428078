// The processor in-process: identity, host parameters, buses, preparation, the audio path at every
// quality, latency by impulse, the swap crossfade and the paused path.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"
#include "rack/RackTestEngines.h"
#include "framework/ParamSpec.h"
#include "realtime/RealtimeProbe.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace vantor::test
{
namespace
{
// Passes each text with its size, so the table's strings need no terminating null. An empty typeId
// is what marks the open rack further down.
std::unique_ptr<PluginProcessor> makeProcessor (const ProductIdentity& product)
{
    return std::make_unique<PluginProcessor> (juce::String (product.typeId.data(), product.typeId.size()),
                                              juce::String (product.displayName.data(), product.displayName.size()),
                                              product.panelAspect, fourCharCode (product.pluginCode));
}

// Relies on the table order: the open rack must stay the last entry of productIdentities, since
// nearly every test here builds its processor through this.
std::unique_ptr<PluginProcessor> makeOpenRack()
{
    return makeProcessor (productIdentities.back());
}

/** A rack state with one module per type, at a quality. */
std::unique_ptr<juce::XmlElement> rackState (std::initializer_list<const char*> types, const char* quality,
                                            bool fixedLatency = false)
{
    // The state comes from a real rack's own serialisation, so the tests follow the preset format
    // instead of keeping a handwritten copy of it.
    RackRuntime rack;
    for (const auto* type : types)
        EXPECT_TRUE (rack.addModule (type).wasOk()) << type;
    auto xml = rack.toPresetXml();
    // Quality goes in as plain text, not as a checked value, which lets a test remove it or
    // replace it with something the processor must refuse.
    xml->setAttribute ("quality", quality);
    // The attribute is left out altogether when fixed latency is not wanted, so the plain cases
    // also cover a state that does not mention it.
    if (fixedLatency)
        xml->setAttribute ("fixedLatency", "1");
    return xml;
}

// Only hosted parameters carry an ID. For another kind the cast gives null and the result is an
// empty string, so a test comparing IDs fails with a message instead of dereferencing null.
juce::String hostId (juce::AudioProcessorParameter* p)
{
    if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
        return hosted->getParameterID();
    return {};
}

/** Runs a mono or stereo signal through the processor in host blocks of a given size. */
std::vector<float> render (PluginProcessor& processor, const std::vector<float>& input, int blockSize, int channels = 2)
{
    // Every channel gets the same input, but only channel 0 is returned. The block size must be at
    // least 1: with 0, start would never advance and the loop would not end.
    std::vector<float> output (input.size());
    juce::AudioBuffer<float> block (channels, blockSize);
    juce::MidiBuffer midi;
    for (size_t start = 0; start < input.size(); start += (size_t) blockSize)
    {
        // The last block may be short: 100 samples in blocks of 64 run as 64 and then 36.
        const int n = (int) std::min<size_t> ((size_t) blockSize, input.size() - start);
        // The final argument keeps the existing allocation when the block shrinks. The old
        // contents are not kept, which does no harm because each channel is overwritten next.
        block.setSize (channels, n, false, false, true);
        for (int c = 0; c < channels; ++c)
            std::copy (input.begin() + (long) start, input.begin() + (long) start + n, block.getWritePointer (c));
        processor.processBlock (block, midi);
        std::copy (block.getReadPointer (0), block.getReadPointer (0) + n, output.begin() + (long) start);
    }
    return output;
}

// Index of the sample with the largest magnitude, whatever its sign. The strict comparison keeps
// the earliest of equal peaks, and an empty or all-zero signal gives 0.
int firstPeak (const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < (int) x.size(); ++i)
        if (std::abs (x[(size_t) i]) > std::abs (x[(size_t) best]))
            best = i;
    return best;
}
} // namespace

// Hosts store automation by parameter ID and show parameters in list order, so both are pinned for
// each product. The cursor i walks the list once, and each block below must consume exactly the
// parameters it checks.
TEST (PluginProcessor, HostParametersOfEveryProductInOrder)
{
    for (const auto& product : productIdentities)
    {
        auto processor = makeProcessor (product);
        const auto& params = processor->getParameters();
        const bool open = product.typeId.empty();
        const auto& specs = paramSpecs (product.typeId);
        // Only a single-module product can be keyed in this sense. The open rack has no
        // external-key parameter, yet it still has the second input bus, as the bus count at the
        // end shows.
        const bool keyed = ! open && typeAcceptsSidechain (product.typeId);
        SCOPED_TRACE (std::string (open ? "Hamper" : product.typeId));

        // The open rack has a bypass, 1024 free automation slots and 4 macros, 1029 in all. A
        // single-module product has a bypass, perhaps the sidechain switch, and one parameter per
        // spec.
        const int expected = open ? 1 + 1024 + 4 : 1 + (keyed ? 1 : 0) + (int) specs.size();
        // Must stop the test on a mismatch: the checks below index the list up to the expected
        // count.
        ASSERT_EQ (params.size(), expected);

        int i = 0;
        EXPECT_EQ (hostId (params[i]), "vantor.bypass");
        EXPECT_EQ (params[i++]->getName (64), open ? "Rack Bypass" : "Bypass");
        if (keyed)
        {
            EXPECT_EQ (hostId (params[i]), "effect.external-key");
            EXPECT_EQ (params[i++]->getName (64), "External Sidechain");
        }
        if (open)
        {
            for (int slot = 1; slot <= 1024; ++slot, ++i)
            {
                // Slot numbers are padded to four digits, so slot 7 has the ID vantor.auto.0007
                // and the name Free 0007.
                const auto number = juce::String (slot).paddedLeft ('0', 4);
                ASSERT_EQ (hostId (params[i]), "vantor.auto." + number);
                ASSERT_EQ (params[i]->getName (64), "Free " + number);
            }
            for (int macro = 1; macro <= 4; ++macro, ++i)
            {
                EXPECT_EQ (hostId (params[i]), "vantor.macro." + juce::String (macro));
                EXPECT_EQ (params[i]->getName (64), "MACRO " + juce::String (macro));
            }
        }
        else
            for (const auto& spec : specs)
                EXPECT_EQ (hostId (params[i++]), "effect." + spec.id);
        EXPECT_EQ (processor->getName(), open ? juce::String ("Hamper") : juce::String (product.displayName.data(), product.displayName.size()));
        EXPECT_EQ (processor->getProgramName (0), "Current Rack");
        EXPECT_EQ (processor->getNumPrograms(), 1);
        EXPECT_FALSE (processor->acceptsMidi());
        // Buses: a sidechain input only where a key can be heard.
        EXPECT_EQ (processor->getBusCount (true), open || keyed ? 2 : 1);
    }
}

// The rules the rows pin down: exactly one output, mono or stereo, with a main input of the same
// width. A second input is optional and may be mono, stereo or disabled, independently of the main
// width. A third input, a second output or a surround set is refused.
TEST (PluginProcessor, BusLayoutTable)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        std::vector<Set> inputs, outputs;
        bool accepted;
    };
    const Case cases[] = {
        { { Set::stereo() }, { Set::stereo() }, true },
        { { Set::mono() }, { Set::mono() }, true },
        { { Set::mono() }, { Set::stereo() }, false },
        { { Set::stereo() }, { Set::mono() }, false },
        { { Set::mono(), Set::stereo() }, { Set::mono() }, true },
        { { Set::stereo(), Set::disabled() }, { Set::stereo() }, true },
        { { Set::stereo(), Set::mono() }, { Set::stereo() }, true },
        { { Set::stereo(), Set::create5point1() }, { Set::stereo() }, false },
        { { Set::create5point1() }, { Set::create5point1() }, false },
        { { Set::stereo() }, { Set::stereo(), Set::stereo() }, false },
        { {}, { Set::stereo() }, false },
        { { Set::stereo(), Set::stereo(), Set::stereo() }, { Set::stereo() }, false },
    };
    // One processor serves all rows, because asking whether a layout is supported does not apply
    // it.
    auto processor = makeOpenRack();
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.addArray (c.inputs.data(), (int) c.inputs.size());
        layout.outputBuses.addArray (c.outputs.data(), (int) c.outputs.size());
        EXPECT_EQ (processor->isBusesLayoutSupported (layout), c.accepted)
            << c.inputs.size() << " inputs, " << c.outputs.size() << " outputs";
    }
}

// The rack state is applied once and the same processor then goes through every row. An accepted
// row after a refused one thus proves that the rack survives the refusal, and the 44099 Hz row
// proves that a refusal also silences a path that was already playing.
TEST (PluginProcessor, PreparationRefusalsAreSilentAndRecover)
{
    // Declared before the processor, so it is destroyed after it. The other tests with a scripted
    // factory keep the same order.
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) { s.constantOutput = true; s.constantValue = 0.5f; });
    auto processor = makeOpenRack();
    ASSERT_TRUE (processor->applyRackState (*rackState ({ "gluebox" }, "1x")).wasOk());
    EXPECT_EQ (processor->getStatusText(), "State accepted; host preparation pending.");

    struct Case
    {
        double rate;
        int block;
        bool accepted;
    };
    // 44100 and 192000 Hz are the accepted ends of the range, with 44099 Hz just outside. The NaN
    // row matters because every ordered comparison with NaN is false, so a check that only looks
    // for too low or too high would let it pass.
    const Case cases[] = { { 32000.0, 256, false }, { 384000.0, 256, false }, { std::nan (""), 256, false },
                           { 48000.0, 0, false },   { 44100.0, 256, true },   { 192000.0, 256, true },
                           { 44099.0, 256, false }, { 48000.0, 1, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz, block " + juce::String (c.block));
        processor->prepareToPlay (c.rate, c.block);
        // The row with block size 0 still has to be rendered, and render would loop for ever on a
        // block size of 0, so at least 1 is passed.
        const auto out = render (*processor, std::vector<float> (512, 0.25f), juce::jmax (1, c.block));
        if (c.accepted)
        {
            EXPECT_TRUE (processor->audioPath().isAudioReady());
            EXPECT_TRUE (processor->getStatusText().startsWith ("Native serial audio ready: 1 module(s), rack quality 1x."))
                << processor->getStatusText();
            // The input is 0.25, so 0.5 can only come from the scripted engine and not from a dry
            // signal passed through.
            EXPECT_FLOAT_EQ (out.back(), 0.5f);
        }
        else
        {
            // A refusal must leave nothing of an earlier accepted row behind: the status, the
            // reported latency, the output and the ready flag are all checked.
            EXPECT_EQ (processor->getStatusText(), PluginProcessor::preparationRefusal());
            EXPECT_EQ (processor->getLatencySamples(), 0);
            EXPECT_EQ (measure::peak (out), 0.0f);
            EXPECT_FALSE (processor->audioPath().isAudioReady());
        }
    }
}

// The host lines tracks up by the reported latency, so it must equal the delay actually heard. The
// impulse is at sample 0, which makes the index of the output peak the delay itself.
TEST (PluginProcessor, ImpulseArrivesAtTheReportedLatency)
{
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) { s.latency = 37; });
    struct Case
    {
        double rate;
        const char* quality;
        bool fixedLatency;
        int expectedFactor;
    };
    // The factor is the requested one, lowered until the engine rate is at most 192 kHz. At 48
    // kHz, 4x gives 192 kHz and stands; at 96 kHz, 4x would give 384 kHz and drops to 2x; at 192
    // kHz only 1x is left.
    const Case cases[] = { { 48000.0, "1x", false, 1 }, { 48000.0, "2x", false, 2 }, { 48000.0, "4x", false, 4 },
                           { 44100.0, "1x", true, 1 },  { 48000.0, "2x", true, 2 },  { 96000.0, "4x", false, 2 },
                           { 96000.0, "1x", true, 1 },  { 192000.0, "4x", false, 1 } };
    int fixedAt1x = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.rate) + " Hz " + c.quality + (c.fixedLatency ? " fixed" : ""));
        auto processor = makeOpenRack();
        // Preparation comes before the state here, the reverse of the refusal test, so the latency
        // has to be brought up to date by applyRackState itself.
        processor->prepareToPlay (c.rate, 128);
        ASSERT_TRUE (processor->applyRackState (*rackState ({ "gluebox" }, c.quality, c.fixedLatency)).wasOk());
        EXPECT_EQ (processor->audioPath().effectiveQualityFactor(), c.expectedFactor);
        const int latency = processor->getLatencySamples();
        // A lower bound only. At 1x the engine's 37 samples count in full; at 2x they last 37 / 2
        // = 18.5 host samples, so at least 19. The exact figure is checked against the impulse
        // below.
        EXPECT_GE (latency, c.expectedFactor == 1 && ! c.fixedLatency ? 37 : 19);
        const auto out = render (*processor, signals::impulse (4096, 0), 128);
        EXPECT_EQ (firstPeak (out), latency);
        // A silent output would put firstPeak at 0, and a smeared one could peak in the right
        // place by chance, so the peak must also be a strong one.
        EXPECT_GT (std::abs (out[(size_t) latency]), 0.5f);
        // Only the 44.1 kHz row sets this. If that row is removed or changed, the value stays 0
        // and the check after the loop fails.
        if (c.fixedLatency && c.expectedFactor == 1 && c.rate == 44100.0)
            fixedAt1x = latency;
    }
    // At 44.1 kHz, fixed latency at 1x waits for the slowest of 1x, 2x and 4x: more than 37 samples.
    EXPECT_GT (fixedAt1x, 37);
}

// Every product with its own engine at its defaults, at every quality, rate and in several host block sizes:
// an impulse's loudest sample lands where the reported latency says (the open rack with one module).
TEST (PluginProcessor, EveryProductAtEveryQualityMeetsItsReportedLatency)
{
    for (const auto& product : productIdentities)
    {
        // The open rack has no type of its own, so it is given a gluebox. The others accept only a
        // state with their own single module.
        const std::string type = product.typeId.empty() ? std::string ("gluebox") : std::string (product.typeId);
        for (const char* quality : { "1x", "2x", "4x" })
            for (const auto& [hostRate, blockSize] : { std::pair { 48000.0, 64 }, { 48000.0, 128 }, { 48000.0, 512 }, { 44100.0, 128 } })
            {
                SCOPED_TRACE (std::string (product.displayName.empty() ? "Hamper" : product.displayName) + " " + quality + " at "
                              + std::to_string ((int) hostRate) + " Hz, block " + std::to_string (blockSize));
                // A new processor for each combination keeps one rack's tail or a crossfade out of
                // the next measurement.
                auto processor = makeProcessor (product);
                processor->prepareToPlay (hostRate, blockSize);
                ASSERT_TRUE (processor->applyRackState (*rackState ({ type.c_str() }, quality)).wasOk()) << processor->getStatusText();
                const int latency = processor->getLatencySamples();
                const auto out = render (*processor, signals::impulse (8192, 0, 0.5f), blockSize);
                EXPECT_EQ (firstPeak (out), latency);
            }
    }
}

TEST (PluginProcessor, QualityDefaultsAndRefusal)
{
    ScriptedFactory factory;
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 64);
    // Built with a quality and then stripped of it, so the state is complete but for that
    // attribute. A missing quality is taken as 2x.
    auto state = rackState ({ "gluebox" }, "2x");
    state->removeAttribute ("quality");
    ASSERT_TRUE (processor->applyRackState (*state).wasOk());
    EXPECT_EQ (processor->audioPath().requestedQualityFactor(), 2);

    // An unknown quality is an error, unlike a missing one. The message must reach both the caller
    // and the status text, and the factor in force must stay as it was.
    state->setAttribute ("quality", "3x");
    EXPECT_EQ (processor->applyRackState (*state).getErrorMessage(), "Rack quality is 1x, 2x or 4x.");
    EXPECT_EQ (processor->getStatusText(), "Rack quality is 1x, 2x or 4x.");
    EXPECT_EQ (processor->audioPath().requestedQualityFactor(), 2) << "the refused state changed nothing";

    // At 96 kHz, 4x would need 384 kHz. The state is still accepted, runs at 2x, and the status
    // names both the quality in use and the one requested.
    processor->prepareToPlay (96000.0, 64);
    state->setAttribute ("quality", "4x");
    ASSERT_TRUE (processor->applyRackState (*state).wasOk());
    EXPECT_TRUE (processor->getStatusText().contains ("rack quality 2x (4x requested; the engines run up to 192 kHz)"))
        << processor->getStatusText();
}

// Both ways of being foreign are refused with the same message: another type, and the right type
// twice. The last call shows that the refusals do not block a proper state.
TEST (PluginProcessor, SingleModuleProductRefusesAForeignState)
{
    auto processor = makeProcessor (productIdentities.front()); // chorwell
    EXPECT_EQ (processor->applyRackState (*rackState ({ "gluebox" }, "1x")).getErrorMessage(),
               "This effect requires its own single-module state.");
    EXPECT_EQ (processor->applyRackState (*rackState ({ "chorwell", "chorwell" }, "1x")).getErrorMessage(),
               "This effect requires its own single-module state.");
    EXPECT_TRUE (processor->applyRackState (*rackState ({ "chorwell" }, "1x")).wasOk());
}

TEST (PluginProcessor, SwapCrossfadesAcrossBlockEdges)
{
    // The script captures this by reference, so a change made before a load affects the engines
    // built by that load, while the rack already playing keeps its old constant.
    float nextValue = 0.25f;
    ScriptedFactory factory ([&] (EngineScript& s, const std::string&, int) {
        s.constantOutput = true;
        s.constantValue = nextValue;
        s.latency = 10;
    });
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 100);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    render (*processor, std::vector<float> (1000, 0.0f), 100);

    nextValue = 1.0f;
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    const int fade = 1440; // round (0.03 x 48000)
    EXPECT_EQ (processor->audioPath().crossfadeLengthSamples(), fade);
    // The remaining count includes a hold of 10 samples, the new rack's latency, before the fade:
    // 1440 + 10 = 1450. During the hold the old rack is heard alone.
    EXPECT_EQ (processor->audioPath().crossfadeRemainingSamples(), fade + 10);
    EXPECT_TRUE (processor->audioPath().hasOutgoingRack());

    // With blocks of 100, the hold ends at sample 10 and the fade at sample 1450, both inside a
    // block. A fade that only changed state at block edges would fail the comparisons below.
    const auto out = render (*processor, std::vector<float> (2000, 0.0f), 100);
    for (int i = 0; i < 10; ++i)
        ASSERT_FLOAT_EQ (out[(size_t) i], 0.25f) << "old rack alone at " << i;
    for (int j = 0; j < fade; ++j)
    {
        // The weight runs from 1/1440 on the first fade sample to exactly 1 on the last. Halfway,
        // at j = 719, it is 0.5 and the output is 0.75 x 0.5 + 0.25 = 0.625.
        const float w = (float) (j + 1) / (float) fade;
        ASSERT_NEAR (out[(size_t) (10 + j)], (1.0f - 0.25f) * w + 0.25f, 1.0e-6f) << "fade sample " << j;
    }
    for (size_t i = 10 + fade; i < out.size(); ++i)
        ASSERT_FLOAT_EQ (out[i], 1.0f);

    EXPECT_EQ (processor->audioPath().crossfadeRemainingSamples(), 0);
    // Called only once the fade count has reached 0, when the old rack no longer contributes to
    // the output.
    processor->retireOutgoingRack();
    EXPECT_FALSE (processor->audioPath().hasOutgoingRack());
}

TEST (PluginProcessor, HostRestoreAndChangedLatencySwapAtOnce)
{
    int nextLatency = 10;
    ScriptedFactory factory ([&] (EngineScript& s, const std::string&, int) { s.latency = nextLatency; });
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 256);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());

    // The module, quality and latency are the same as before, so the entry point is the only
    // difference: loadPreset may crossfade, applyRackState must not.
    ASSERT_TRUE (processor->applyRackState (*rackState ({ "gluebox" }, "1x")).wasOk());
    EXPECT_FALSE (processor->audioPath().hasOutgoingRack()) << "a host restore never crossfades";

    // Racks delayed by 10 and 20 samples would be mixed out of step during a fade, so a changed
    // latency swaps directly and the new figure is reported at once.
    nextLatency = 20; // transport stopped, latency changes: no crossfade either
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    EXPECT_FALSE (processor->audioPath().hasOutgoingRack());
    EXPECT_EQ (processor->getLatencySamples(), 20);
}

// The input is 1.0 throughout, so silence shows that a paused path clears the block and does not
// leave the dry signal in it. The case is tried both before the first preparation and after a rack
// has played.
TEST (PluginProcessor, PausedBlocksAreSilentWithoutAPublishedPair)
{
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) { s.constantOutput = true; s.constantValue = 0.5f; });
    auto processor = makeOpenRack();
    // Not prepared yet: paused from construction.
    EXPECT_EQ (measure::peak (render (*processor, std::vector<float> (256, 1.0f), 64)), 0.0f);

    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    EXPECT_FLOAT_EQ (render (*processor, std::vector<float> (4096, 1.0f), 64).back(), 0.5f);

    processor->audioPath().pause();
    EXPECT_EQ (measure::peak (render (*processor, std::vector<float> (256, 1.0f), 64)), 0.0f);
    // The meter must drop as well; otherwise it would keep showing the 0.5 of the last block
    // played.
    EXPECT_EQ (processor->audioPath().meters().outputPeak.load(), 0.0f);
}

TEST (PluginProcessor, ARefusedBlockLeavesTheNextWellFormedBlockRendered)
{
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) { s.constantOutput = true; s.constantValue = 0.5f; });
    struct Case
    {
        const char* name;
        bool readyFirst;     // prepared and playing when the refused block comes
        int refusedChannels; // the stereo open rack without a key takes two
    };
    const Case cases[] = {
        { "mono block on a stereo rack", true, 1 },
        { "three channels on a stereo rack", true, 3 },
        { "a block before preparation", false, 2 },
    };
    // Each case has its own processor, since a failing one may be left unusable.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto processor = makeOpenRack();
        ASSERT_TRUE (processor->applyRackState (*rackState ({ "gluebox" }, "1x")).wasOk());
        if (c.readyFirst)
        {
            processor->prepareToPlay (48000.0, 64);
            ASSERT_FLOAT_EQ (render (*processor, std::vector<float> (256, 1.0f), 64).back(), 0.5f);
        }

        // Filled with 1.0 so that the silence checked afterwards must have been written by
        // processBlock.
        juce::AudioBuffer<float> refused (c.refusedChannels, 64);
        juce::MidiBuffer midi;
        for (int ch = 0; ch < c.refusedChannels; ++ch)
            juce::FloatVectorOperations::fill (refused.getWritePointer (ch), 1.0f, 64);
        processor->processBlock (refused, midi);
        EXPECT_EQ (refused.getMagnitude (0, 64), 0.0f) << "a refused block is silenced";

        // What follows runs on a thread of its own: a refusal that leaves the audio path marked busy
        // makes the next pause wait for ever, and that must fail here, not at the test's timeout.
        auto next = std::make_shared<juce::AudioBuffer<float>> (2, 64);
        juce::FloatVectorOperations::fill (next->getWritePointer (0), 1.0f, 64);
        juce::FloatVectorOperations::fill (next->getWritePointer (1), 1.0f, 64);
        // Buffer and promise are shared with the thread, which may still be running when this
        // iteration ends, so neither can live on the stack alone.
        auto finished = std::make_shared<std::promise<void>>();
        auto waiting = finished->get_future();
        // Detached because joining a stuck thread would block the test for ever. The processor is
        // captured as a raw pointer, so it must not be destroyed while the thread may still use
        // it.
        std::thread ([p = processor.get(), prepareNow = ! c.readyFirst, next, finished] {
            if (prepareNow)
                p->prepareToPlay (48000.0, 64);
            juce::MidiBuffer nextMidi;
            p->processBlock (*next, nextMidi);
            finished->set_value();
        }).detach();
        const bool returned = waiting.wait_for (std::chrono::seconds (20)) == std::future_status::ready;
        EXPECT_TRUE (returned) << "the processor still waits for its audio path";
        // The buffer is read only if the thread has returned, since until then it may still be
        // writing. A range from 0.5 to 0.5 means that every sample in the channel is 0.5.
        const bool rendered = returned && next->findMinMax (0, 0, 64) == juce::Range<float> (0.5f, 0.5f)
                           && next->findMinMax (1, 0, 64) == juce::Range<float> (0.5f, 0.5f);
        EXPECT_TRUE (! returned || rendered) << "the next block ranges over " << next->findMinMax (0, 0, 64).getStart() << " .. "
                                             << next->findMinMax (0, 0, 64).getEnd();
        if (! rendered)
            (void) processor.release(); // destroying it would pause, and wait for ever, too
    }
}

TEST (PluginProcessor, ABlockDuringACrossfadingSwapRendersThePublishedPair)
{
    float nextValue = 0.25f;
    ScriptedFactory factory ([&] (EngineScript& s, const std::string&, int) { s.constantOutput = true; s.constantValue = nextValue; });
    auto processor = makeOpenRack();
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    render (*processor, std::vector<float> (256, 0.0f), 64);

    // The bypass parameter is written while the swap holds the audio path paused: a host block
    // arriving then (here from the listener, on the same thread) must hear the old rack, not silence.
    struct BlockDuringSwap final : juce::AudioProcessorParameter::Listener
    {
        PluginProcessor& owner;
        // The start value is neither silence nor either rack's constant, so a listener that was
        // never called cannot pass for a correct result.
        float heard = -1.0f;
        explicit BlockDuringSwap (PluginProcessor& p) : owner (p) {}
        void parameterValueChanged (int, float) override
        {
            // Runs a host block from inside loadPreset, on the calling thread. If processBlock
            // waited for the swap to finish, this would deadlock.
            heard = render (owner, std::vector<float> (64, 0.0f), 64).back();
        }
        void parameterGestureChanged (int, bool) override {}
    } listener (*processor);
    // Added after the first load, so the block is rendered during the second swap, when there is
    // an old rack to hear.
    processor->getBypassParameter()->addListener (&listener);
    nextValue = 1.0f;
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    // Must come before the end of the scope: the listener is declared after the processor and
    // destroyed first, which would leave the parameter with a dangling pointer.
    processor->getBypassParameter()->removeListener (&listener);
    // Of the other possible values, 1.0 would mean the new rack was already heard, 0 that the path
    // fell silent, and -1 that no block ran.
    EXPECT_FLOAT_EQ (listener.heard, 0.25f);
}

TEST (PluginProcessor, TempoFromThePlayHeadIsSanitised)
{
    ScriptedFactory factory;
    struct Head final : juce::AudioPlayHead
    {
        double bpm = 120.0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            return info;
        }
    } head;
    auto processor = makeOpenRack();
    processor->setPlayHead (&head);
    processor->prepareToPlay (48000.0, 64);
    ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox" }, "1x")).wasOk());
    // Tempi from 20 to 999 pass unchanged; 19.9 and 1000 become 140. As 19.9 comes right after
    // 120, the test also shows that the fallback is a fixed tempo and not the last good one.
    for (const auto& [given, heard] : std::vector<std::pair<double, double>> { { 120.0, 120.0 }, { 19.9, 140.0 }, { 20.0, 20.0 },
                                                                              { 999.0, 999.0 }, { 1000.0, 140.0 } })
    {
        head.bpm = given;
        render (*processor, std::vector<float> (64, 0.0f), 64);
        EXPECT_DOUBLE_EQ (factory.last().lastTempo, heard) << given;
    }
}

TEST (PluginProcessor, AudioPathIsRealtimeSafeAcrossRatesBlocksQualitiesAndSwaps)
{
    float nextValue = 0.25f;
    ScriptedFactory factory ([&] (EngineScript& s, const std::string&, int) {
        s.latency = 5;
        s.constantValue = nextValue;
    }, { "gluebox" });
    for (const double rate : { 44100.0, 96000.0, 192000.0 })
        for (const int channels : { 1, 2 })
            for (const char* quality : { "1x", "2x", "4x" })
            {
                SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (channels) + " ch, " + quality);
                auto processor = makeOpenRack();
                const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
                // Starts from the current layout and changes only the main buses, so the sidechain
                // bus stays as it is. Input and output change together because mixed widths are
                // refused.
                auto layout = processor->getBusesLayout();
                layout.inputBuses.getReference (0) = set;
                layout.outputBuses.getReference (0) = set;
                ASSERT_TRUE (processor->setBusesLayout (layout));
                const int prepared = 512;
                processor->prepareToPlay (rate, prepared);
                ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox", "snapcomp" }, quality)).wasOk());

                juce::AudioBuffer<float> buffer (channels, prepared);
                juce::MidiBuffer midi;
                auto runBlocks = [&] {
                    // One sample, the sizes just around 64, and the full prepared size, so that
                    // blocks do not line up with a power of two.
                    for (const int n : { 1, 63, 64, 65, prepared })
                    {
                        // The buffer was allocated at the full size, so shrinking it and growing
                        // back reuses that memory. This runs inside the probe, where an allocation
                        // by the test itself would count against the audio path.
                        buffer.setSize (channels, n, false, false, true);
                        for (int c = 0; c < channels; ++c)
                            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), 0.1f, n);
                        processor->processBlock (buffer, midi);
                    }
                };
                runBlocks(); // warm up outside the probe
                EXPECT_REALTIME_SAFE (runBlocks());
                // A swap with unchanged latency crossfades: the blocks run through the hold ...
                ASSERT_TRUE (processor->loadPreset (*rackState ({ "gluebox", "snapcomp" }, quality)).wasOk());
                // A count above the fade length means the hold is still running. The scripted
                // latency of 5 makes sure there is a hold to measure.
                ASSERT_GT (processor->audioPath().crossfadeRemainingSamples(), processor->audioPath().crossfadeLengthSamples());
                EXPECT_REALTIME_SAFE (runBlocks());
                // ... and on through the fade.
                while (processor->audioPath().crossfadeRemainingSamples() > processor->audioPath().crossfadeLengthSamples())
                    runBlocks();
                EXPECT_REALTIME_SAFE (runBlocks());
                EXPECT_REALTIME_SAFE (processor->processBlockBypassed (buffer, midi));
            }
}
} // namespace vantor::test

namespace vantor::test
{
// The lock is taken from the rack already loaded, not from the incoming preset: a preset that
// switches the lock off must change neither the mix nor the lock.
TEST (PluginProcessor, ALockedReverbMixSurvivesAPresetLoad)
{
    auto processor = makeOpenRack();
    auto first = rackState ({ "gluebox", "glimmer" }, "1x");
    // Finds the module by its position among all children of Modules, so it gives the right module
    // only while no other element stands before it.
    auto setValue = [] (juce::XmlElement& preset, int module, const juce::String& id, float value) {
        auto* element = preset.getChildByName ("Modules")->getChildElement (module);
        for (auto* parameter : element->getChildByName ("Parameters")->getChildWithTagNameIterator ("Parameter"))
            if (parameter->getStringAttribute ("id") == id)
                parameter->setAttribute ("value", (double) value);
    };
    setValue (*first, 1, "mix", 0.3f);
    setValue (*first, 1, "wet-lock", 1.0f);
    ASSERT_TRUE (processor->loadPreset (*first).wasOk()) << processor->getStatusText();

    // The next preset has the same modules with another mix and the lock off, and a child of its
    // own before them that the reader carries along.
    auto next = std::make_unique<juce::XmlElement> (*first);
    setValue (*next, 1, "mix", 0.9f);
    setValue (*next, 1, "wet-lock", 0.0f);
    // Inserted only after both values are set: with Note at 0, index 1 would be the gluebox and no
    // longer the glimmer. It also means that a lock matched by raw child position would pick the
    // wrong module. The parent element takes ownership of the new one.
    next->getChildByName ("Modules")->insertChildElement (new juce::XmlElement ("Note"), 0);
    ASSERT_TRUE (processor->loadPreset (*next).wasOk()) << processor->getStatusText();

    const auto modules = processor->editRackForTesting().moduleRefs();
    // Stops the test here on a wrong count, since the lines below index both modules.
    ASSERT_EQ (modules.size(), 2u);
    EXPECT_FLOAT_EQ (modules[1].values[(size_t) paramIndex ("glimmer", "mix")], 0.3f);
    EXPECT_FLOAT_EQ (modules[1].values[(size_t) paramIndex ("glimmer", "wet-lock")], 1.0f);
    EXPECT_NE (modules[0].values[(size_t) paramIndex ("gluebox", "mix")], 0.3f) << "the other module is left alone";
}
} // namespace vantor::test
