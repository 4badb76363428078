// Serial rendering: chunking, argument refusals, sanitising, dry alignment, bypass crossfade, tempo.
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include <cmath>

using namespace vantor;
using namespace vantor::test;

namespace
{
// A prepared rack of gluebox modules together with its factory. The factory is declared first
// because it must exist before the constructor body calls prepare, and must go after the rack.
// Another prepare builds new engines, so engine (0) stays the first module's engine from this
// first preparation.
struct SerialRack
{
    SerialRack (int numModules, int channels, ScriptedFactory::Configure configure = {}, double rate = 48000.0)
        : factory (std::move (configure))
    {
        // EXPECT is used because ASSERT can't appear in a constructor.
        for (int i = 0; i < numModules; ++i)
            EXPECT_TRUE (rack.addModule ("gluebox").wasOk());
        EXPECT_TRUE (rack.prepare (rate, channels).wasOk());
    }

    ScriptedFactory factory;
    RackRuntime rack;
};
} // namespace

TEST (RackRendering, BlocksAreCutIntoChunksOf64)
{
    struct Case
    {
        int block;
        std::vector<int> chunks;
    };
    // Only the last chunk may be shorter: 200 samples become three chunks of 64 and one of 8. Both
    // modules must see the same cuts.
    const Case cases[] = { { 65, { 64, 1 } }, { 200, { 64, 64, 64, 8 } }, { 64, { 64 } }, { 1, { 1 } }, { 128, { 64, 64 } } };
    for (const auto& c : cases)
    {
        SerialRack r (2, 2);
        AudioBlock block (2, c.block, 0.25f);
        ASSERT_TRUE (r.rack.process (block.get(), 2, c.block, nullptr, 0));
        EXPECT_EQ (r.factory.engine (0).chunkSizesSeen(), c.chunks) << c.block;
        EXPECT_EQ (r.factory.engine (1).chunkSizesSeen(), c.chunks) << c.block;
    }
}

TEST (RackRendering, ArgumentRefusals)
{
    SerialRack r (1, 2);
    AudioBlock block (2, 64, 0.5f);

    // A length of 0 is a valid block and answers true, unlike the negative length further down.
    EXPECT_TRUE (r.rack.process (block.get(), 2, 0, nullptr, 0));
    EXPECT_EQ (r.factory.engine (0).processCalls.load(), 0) << "an empty block touches nothing";
    EXPECT_FALSE (r.rack.process (block.get(), 2, -1, nullptr, 0));
    EXPECT_FALSE (r.rack.process (block.get(), 1, 64, nullptr, 0));
    EXPECT_FALSE (r.rack.process (nullptr, 2, 64, nullptr, 0));
    // One missing channel is enough to refuse the whole block, even though the other pointer is
    // valid.
    float* withNull[2] = { block.data[0].data(), nullptr };
    EXPECT_FALSE (r.rack.process (withNull, 2, 64, nullptr, 0));
    EXPECT_EQ (block.data[0][0], 0.5f);

    EXPECT_TRUE (r.rack.process (block.get(), 2, 64, nullptr, 0)) << "refusals leave the rack usable";
}

TEST (RackRendering, NonFiniteInputBecomesZeroInTheBufferAndTheDrySignal)
{
    SerialRack r (1, 2);
    r.rack.setBypassed (true);
    // With the bypass fully on and no latency, the output is the dry signal itself, so the samples
    // below show what was stored in it.
    ASSERT_TRUE (r.rack.prepare (48000.0, 2).wasOk()); // bypass smoother starts fully on
    AudioBlock block (2, 64, 0.25f);
    block.data[0][10] = std::numeric_limits<float>::quiet_NaN();
    block.data[1][11] = -std::numeric_limits<float>::infinity();

    ASSERT_TRUE (r.rack.process (block.get(), 2, 64, nullptr, 0));
    EXPECT_EQ (block.data[0][10], 0.0f);
    EXPECT_EQ (block.data[1][11], 0.0f);
    EXPECT_EQ (block.data[0][9], 0.25f);
    // The infinite sample counts as 0 in the meter too. Otherwise the peak would be infinite.
    EXPECT_EQ (r.rack.getInputPeak(), 0.25f);
}

TEST (RackRendering, NonFiniteEngineOutputBecomesZero)
{
    // The engine writes NaN whatever its input is. A block of 100 makes a full chunk and one of
    // 36, so the short one is covered as well.
    SerialRack r (1, 1, [] (EngineScript& s, const std::string&, int) {
        s.constantOutput = true;
        s.constantValue = std::numeric_limits<float>::quiet_NaN();
    });
    AudioBlock block (1, 100, 0.5f);
    ASSERT_TRUE (r.rack.process (block.get(), 1, 100, nullptr, 0));
    for (const float x : block.data[0])
        ASSERT_EQ (x, 0.0f);
    EXPECT_EQ (r.rack.getOutputPeak(), 0.0f);
}

TEST (RackRendering, DrySignalIsAlignedToTheRackLatency)
{
    // Two engines of 60 and 40 samples: with the rack bypassed the output is the input 100 samples late.
    SerialRack r (2, 2, [] (EngineScript& s, const std::string&, int index) { s.latency = index % 2 == 0 ? 60 : 40; });
    ASSERT_EQ (r.rack.latencySamples(), 100);

    r.rack.setBypassed (true);
    ASSERT_TRUE (r.rack.prepare (48000.0, 2).wasOk());
    auto input = impulseSignals (2, 1000, 37, 0.75f);
    // Marks the second channel with a different value at a different place, so that swapped
    // channels would show.
    input[1][500] = -0.5f;
    // Blocks of 93 are cut into 64 and 29, so chunk borders keep moving against the 100-sample
    // delay.
    const auto bypassedOut = runRack (r.rack, input, 93);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 1000; ++i)
            ASSERT_EQ (bypassedOut[(size_t) c][(size_t) i], i >= 100 ? input[(size_t) c][(size_t) (i - 100)] : 0.0f)
                << "channel " << c << " sample " << i;

    // The engines' own path lands on the same sample.
    r.rack.setBypassed (false);
    // Preparing again starts the bypass mix at fully off, so the wet signal is heard from the
    // first sample with no fade. The impulse at 37 must come out at 137, and the mark at 500 at
    // 600.
    ASSERT_TRUE (r.rack.prepare (48000.0, 2).wasOk());
    const auto wetOut = runRack (r.rack, input, 93);
    EXPECT_EQ (wetOut[0][137], 0.75f);
    EXPECT_EQ (wetOut[1][600], -0.5f);
}

TEST (RackRendering, DryDelayHoldsForEveryLatencyAndBlockLength)
{
    // The dry ring is written in runs per chunk: latencies around the chunk length and blocks that cut
    // chunks short must all give the input delayed by exactly the latency, on both layouts.
    struct Case
    {
        int latency, blockLength, channels;
    };
    for (const auto c : { Case { 0, 64, 2 }, Case { 1, 1, 2 }, Case { 63, 37, 2 }, Case { 64, 64, 2 }, Case { 65, 93, 1 },
                          Case { 130, 512, 2 }, Case { 7, 5, 1 } })
    {
        SCOPED_TRACE (testing::Message() << "latency " << c.latency << ", blocks of " << c.blockLength << ", " << c.channels << " channels");
        SerialRack r (1, c.channels, [&c] (EngineScript& s, const std::string&, int) { s.latency = c.latency; });
        r.rack.setBypassed (true);
        ASSERT_TRUE (r.rack.prepare (48000.0, c.channels).wasOk());
        ASSERT_EQ (r.rack.latencySamples(), c.latency);
        Signals input ((size_t) c.channels, std::vector<float> (1500));
        // The values step by 7 modulo 101, so neighbouring samples always differ, and the second
        // channel is offset by 3. A delay that is off by one sample, or a swap of channels,
        // changes every value.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 1500; ++i)
                input[(size_t) ch][(size_t) i] = (float) ((i * 7 + ch * 3) % 101) / 101.0f - 0.5f;
        const auto out = runRack (r.rack, input, c.blockLength);
        int wrong = 0;
        // Adds up the mismatches, so a wrong delay gives one failure with a count instead of
        // thousands.
        for (int ch = 0; ch < c.channels; ++ch)
            for (int i = 0; i < 1500; ++i)
                wrong += out[(size_t) ch][(size_t) i] != (i >= c.latency ? input[(size_t) ch][(size_t) (i - c.latency)] : 0.0f);
        EXPECT_EQ (wrong, 0);
    }
}

TEST (RackRendering, BypassCrossfadesLinearlyOver12Milliseconds)
{
    // Engines output silence, so the output is exactly the bypass mix b applied to a dry signal of 1.
    for (const double rate : { 48000.0, 44100.0 })
    {
        SerialRack r (1, 2, [] (EngineScript& s, const std::string&, int) {
            s.constantOutput = true;
            s.constantValue = 0.0f;
        }, rate);
        // The rack plays unbypassed first, so the switch below comes in mid-stream and has to be
        // faded. Set before prepare, it would be in force from the first sample.
        runRack (r.rack, constantSignals (2, 256, 1.0f));

        r.rack.setBypassed (true);
        // The ramp is cut down to whole samples: 576 at 48 kHz, and 529 at 44.1 kHz, where the
        // product is 529.2.
        const int ramp = (int) std::floor (rate * 0.012);
        const auto out = runRack (r.rack, constantSignals (2, ramp + 200, 1.0f), 100);
        // The first sample already moves by one step, so sample 0 is 1/576 and sample 575 is the
        // full 1. The last value is compared exactly because the ramp must end on its target, not
        // near it.
        for (int i = 0; i < ramp; ++i)
            ASSERT_NEAR (out[0][(size_t) i], (i + 1) / (double) ramp, 1.0e-5) << rate << " Hz, sample " << i;
        EXPECT_EQ (out[0][(size_t) ramp - 1], 1.0f);
        EXPECT_EQ (out[1][(size_t) ramp + 150], 1.0f);
        if (rate == 48000.0)
        {
            EXPECT_EQ (ramp, 576);
        }

        r.rack.setBypassed (false);
        const auto back = runRack (r.rack, constantSignals (2, ramp, 1.0f));
        // The way back mirrors this: it leaves 1 with the first sample and reaches exactly 0 with
        // the last one of the ramp.
        EXPECT_NEAR (back[0][0], 1.0 - 1.0 / ramp, 1.0e-5);
        EXPECT_EQ (back[0][(size_t) ramp - 1], 0.0f);
    }
}

TEST (RackRendering, AFullyBypassedChainIsHeldAndComesBackAlignedAfterItsLatency)
{
    // A pass-through at half gain with 100 samples of latency: the wet signal is half the dry one exactly.
    constexpr int latency = 100;
    SerialRack r (1, 2, [] (EngineScript& s, const std::string&, int) {
        s.latency = latency;
        s.outputGain = 0.5f;
    });
    auto& engine = r.factory.engine (0);
    Signals input = constantSignals (2, 48000, 0.0f);
    for (int i = 0; i < 48000; ++i)
        input[0][(size_t) i] = input[1][(size_t) i] = (float) std::sin (0.01 * i) * 0.5f + 0.25f;
    // All the runs are cut from one long input, so the rack hears a continuous signal and dryAt
    // can use positions counted from the very start.
    auto slice = [&] (int from, int count) {
        Signals part (2);
        for (int c = 0; c < 2; ++c)
            part[(size_t) c].assign (input[(size_t) c].begin() + from, input[(size_t) c].begin() + from + count);
        return part;
    };
    auto dryAt = [&] (int i) { return i >= latency ? input[0][(size_t) (i - latency)] : 0.0f; };

    runRack (r.rack, slice (0, 1024));
    r.rack.setBypassed (true);
    const int ramp = (int) std::floor (48000 * 0.012);
    // 1024 samples are more than the 576 of the fade, so the bypass is complete when the calls are
    // counted next.
    runRack (r.rack, slice (1024, 1024));
    const int callsWhenFaded = engine.processCalls.load();
    // The input goes on changing while the chain is held, so an exact match shows that the dry
    // delay is still being fed.
    const auto held = runRack (r.rack, slice (2048, 4096));
    EXPECT_EQ (engine.processCalls.load(), callsWhenFaded) << "nothing of the chain is heard: it is not run";
    for (int i = 0; i < 4096; ++i)
        ASSERT_EQ (held[0][(size_t) i], dryAt (2048 + i)) << "the latency-aligned dry signal, sample " << i;

    r.rack.setBypassed (false);
    const auto back = runRack (r.rack, slice (6144, 4096), 64);
    EXPECT_GT (engine.processCalls.load(), callsWhenFaded);
    // Under full bypass until the chain's delay holds the current input again (whole chunks: 128
    // samples), then the linear fade to the wet signal, which is aligned with the dry one throughout.
    const int fadeStart = 128;
    // The latency of 100 is rounded up to two whole chunks. Fading in earlier would let through
    // what the chain's delay still held from before the bypass.
    for (int i = 0; i < fadeStart; ++i)
        ASSERT_EQ (back[0][(size_t) i], dryAt (6144 + i)) << "sample " << i;
    for (int i = fadeStart; i < 4096; ++i)
    {
        // The mix at sample 128 is 1 - 1/576, and it reaches 0 at sample 703. From there on only
        // the wet signal is left, half the dry one.
        const double b = std::max (0.0, 1.0 - (i - fadeStart + 1) / (double) ramp);
        const double dry = dryAt (6144 + i);
        ASSERT_NEAR (back[0][(size_t) i], b * dry + (1.0 - b) * 0.5 * dry, 1.0e-5) << "sample " << i;
    }
    EXPECT_EQ (back[1][4000], 0.5f * dryAt (6144 + 4000));
}

TEST (RackRendering, ABypassedChainWithALongTailKeepsRunning)
{
    // Held, a reverb would come back with the tail it had when the bypass began.
    SerialRack r (1, 2, [] (EngineScript& s, const std::string&, int) { s.tail = 2.0; });
    auto& engine = r.factory.engine (0);
    r.rack.setBypassed (true);
    runRack (r.rack, constantSignals (2, 2048, 0.25f));
    const int calls = engine.processCalls.load();
    runRack (r.rack, constantSignals (2, 2048, 0.25f));
    // 2048 samples are 32 chunks of 64, so the engine must have been called for every one. The
    // fade ended within the first run, which leaves this one entirely under full bypass.
    EXPECT_EQ (engine.processCalls.load(), calls + 32);
}

TEST (RackRendering, AReverbBackFromBypassBringsNoSoundFromBeforeIt)
{
    // No ScriptedFactory here: the test needs the tail of the real plexhall engine.
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("plexhall").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    Signals burst (2, std::vector<float> (48000));
    juce::Random random (7);
    for (auto& channel : burst)
        for (auto& v : channel)
            v = random.nextFloat() - 0.5f;
    runRack (rack, burst);
    rack.setBypassed (true);
    runRack (rack, constantSignals (2, 8 * 48000, 0.0f)); // far longer than the reverb's tail
    rack.setBypassed (false);
    // The input is silent, so whatever comes out was stored in the reverb. One second leaves ample
    // time for the fade back to the wet signal.
    const auto back = runRack (rack, constantSignals (2, 48000, 0.0f));
    float largest = 0.0f;
    for (const auto& channel : back)
        for (float v : channel)
            largest = std::max (largest, std::abs (v));
    EXPECT_LT (largest, 1.0e-4f) << "the burst's tail came back after the bypass";
}

TEST (RackRendering, ABypassedRackKeepsRunningAModuleThePageReadsLive)
{
    // The equaliser's analyser (spectra, learning) follows the input while the rack is bypassed.
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    // One such module is enough to keep the whole chain going: the gluebox in front of it must get
    // its 32 chunks as well.
    ASSERT_TRUE (rack.addModule ("lancet").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    rack.setBypassed (true);
    runRack (rack, constantSignals (2, 2048, 0.25f));
    const int calls = factory.engine (0).processCalls.load();
    runRack (rack, constantSignals (2, 2048, 0.25f));
    EXPECT_EQ (factory.engine (0).processCalls.load(), calls + 32);
    EXPECT_EQ (factory.engine (1).processCalls.load(), calls + 32);
}

TEST (RackRendering, RefusedChunkRefusesTheBlockAndLeavesTheRackUsable)
{
    SerialRack r (2, 2, [] (EngineScript& s, const std::string&, int index) {
        // Chunks count from 0, so the second module refuses samples 64 to 127.
        if (index == 1)
            s.refuseChunk = 1;
        s.outputGain = 0.5f;
    });
    AudioBlock block (2, 200, 1.0f);
    EXPECT_FALSE (r.rack.process (block.get(), 2, 200, nullptr, 0));
    // The first chunk went through both halvings, 1 to 0.5 to 0.25, while the second got only the
    // first. Rendering stops there, so the first module sees two of the four chunks.
    EXPECT_EQ (block.data[0][10], 0.25f) << "the chunk before the refusal was rendered";
    EXPECT_EQ (block.data[0][64], 0.5f) << "the refused chunk holds what the first module left";
    EXPECT_EQ (r.factory.engine (0).processCalls.load(), 2);

    {
        // The watchdog limits the wait to 10 seconds. A refused block must not leave the rack
        // counted as still in use, or quiesce would have nothing to end its wait.
        Watchdog watchdog (std::chrono::seconds (10), "quiesce after a refused chunk");
        r.rack.quiesce();
    }
    ASSERT_TRUE (r.rack.prepare (48000.0, 2).wasOk());
    AudioBlock next (2, 64, 1.0f);
    EXPECT_TRUE (r.rack.process (next.get(), 2, 64, nullptr, 0));
}

TEST (RackRendering, TempoIsResyncedOnlyOnTheFirstBlockAfterPreparation)
{
    SerialRack r (1, 2);
    auto& e = r.factory.engine (0);
    ASSERT_EQ (e.resyncCalls, 1) << "creation";
    r.rack.setTempo (123.0);
    // Three blocks add three tempo calls to the one from creation, which makes 4. Each block of
    // 100 spans two chunks, so the tempo is sent per block, not per chunk. Only the first of them
    // resyncs.
    runRack (r.rack, constantSignals (2, 300, 0.0f), 100);
    EXPECT_EQ (e.tempoCalls, 4);
    EXPECT_EQ (e.resyncCalls, 2);
    EXPECT_DOUBLE_EQ (e.lastTempo, 123.0);

    ASSERT_TRUE (r.rack.prepare (48000.0, 2).wasOk());
    // Preparing again created a new engine. The reference e still means the old one, so the counts
    // are read from the newest: one call from creation and two from the blocks.
    auto& again = r.factory.last();
    runRack (r.rack, constantSignals (2, 200, 0.0f), 100);
    EXPECT_EQ (again.resyncCalls, 2);
    EXPECT_EQ (again.tempoCalls, 3);
}

TEST (RackRendering, RackPeaksAndBusZeroMeters)
{
    SerialRack r (1, 2, [] (EngineScript& s, const std::string&, int) { s.outputGain = 0.5f; });
    auto input = constantSignals (2, 128, 0.2f);
    // The peak is negative and lies in the second chunk, so the meter has to use magnitudes and
    // keep the largest over the whole block.
    input[1][70] = -0.9f;
    runRack (r.rack, input, 128);
    EXPECT_FLOAT_EQ (r.rack.getInputPeak(), 0.9f);
    EXPECT_FLOAT_EQ (r.rack.getOutputPeak(), 0.45f);

    // Bus peaks are kept per channel: 0.2 and 0.9, both halved by the engine. The rack's own
    // output peak is the larger of the two.
    const auto [left, right] = r.rack.takeBusPeaks ("main");
    EXPECT_FLOAT_EQ (left, 0.1f);
    EXPECT_FLOAT_EQ (right, 0.45f);
    const auto again = r.rack.takeBusPeaks ("main");
    EXPECT_EQ (again.first, 0.0f) << "a take restarts from 0";
    // An unknown bus id answers with zeros instead of failing.
    EXPECT_EQ (r.rack.takeBusPeaks ("other"), std::make_pair (0.0f, 0.0f));
}
