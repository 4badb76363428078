/*
 * Checks how a rack of buses, sends, ducking and external keys is compiled into a bus order, gains
 * and delay records. A Rack gathers the graph, module bindings and latencies, and compile turns
 * them into the CompiledGraph that the tests inspect. Where signals have to line up, a
 * MiniRenderer pushes an impulse through the compiled lists and rings. Correct delays then show as
 * a single non-zero sample at the graph latency, whose height counts the unity-gain paths that met
 * there. The renderer works on the compiled graph by reference, so it is built after compile.
 */
#include "rack/graph/CompiledGraph.h"
#include "realtime/RealtimeProbe.h"
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vantor::graph;
using vantor::test::makeBus;
using vantor::test::makeSend;

namespace
{
// The refusal tests compare the whole message, so both texts have to match those of compile to the
// letter.
const char* const memoryText = "The sends need more delay memory than the prepared budget allows.";
const char* const guardText = "Aggregate graph latency exceeds the development guard.";
// The largest chunk the graph is compiled for. The renderer's buffers have this length, and a ring
// has this many samples on top of its delay.
constexpr int block = 64;
constexpr int guard = 262144;

juce::String uuidOf (int k)
{
    return juce::String::formatted ("00000000-0000-4000-8000-%012d", k + 1);
}

/** A rack under test: module k has uuid uuidOf (k). */
struct Rack
{
    Graph graph;
    std::vector<ModuleBinding> bindings;
    std::vector<int> latencies;
    int channels = 2;
    double sampleRate = 48000.0;
    CompiledGraph compiled;

    int addModule (const juce::String& bus, int latency, bool externalKey = false)
    {
        // Bindings and latencies grow together, so one index names the same module in both.
        // Pushing to only one of them would shift the latencies of all later modules.
        bindings.push_back ({ uuidOf ((int) bindings.size()), bus, externalKey });
        latencies.push_back (latency);
        return (int) bindings.size() - 1;
    }

    juce::Result compile (int latencyGuard = guard)
    {
        // The result goes into the same compiled object on each call, so an earlier compile is
        // overwritten.
        return vantor::graph::compile (graph, bindings, latencies, channels, block, latencyGuard, compiled, sampleRate);
    }

    void compileOk()
    {
        // ASSERT_TRUE leaves only this helper when it fails; the calling test still goes on with
        // its own checks.
        const auto result = compile();
        ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    // The at call throws for an index that compile made no record for, instead of reading past the
    // end.
    const RouteRecord& record (int index) const { return compiled.records.at ((size_t) index); }
    /** Records: 0 the input, 1..N the bus outputs, then sends, ducking keys, module keys. */
    const RouteRecord& busOutput (int bus) const { return record (1 + bus); }
    // The index counts the sends that got a record, not the routes in the graph: a dropped route
    // takes no place. With two buses, send 0 is record 3.
    const RouteRecord& send (int index) const { return record (1 + (int) compiled.buses.size() + index); }
};

/** A module stand-in that only delays its input by its latency. */
struct DelayModule
{
    int latency = 0;
    std::vector<std::vector<float>> rings;
    int position = 0;

    // The ring has one sample more than the latency. After a write, the next place holds the
    // sample written latency steps earlier. A latency of 0 gives a ring of one, which reads back
    // what was just written.
    DelayModule (int l, int channels) : latency (l), rings ((size_t) channels, std::vector<float> ((size_t) l + 1, 0.0f)) {}

    void process (std::vector<std::vector<float>>& x, int n)
    {
        for (int i = 0; i < n; ++i)
        {
            for (size_t c = 0; c < rings.size(); ++c)
            {
                // The write has to come before the read, or a module without latency would return
                // the previous sample.
                rings[c][(size_t) position] = x[c][(size_t) i];
                x[c][(size_t) i] = rings[c][(size_t) ((position + 1) % (latency + 1))];
            }
            // All channels share the position, so it moves on only after the last channel of this
            // sample.
            position = (position + 1) % (latency + 1);
        }
    }
};

/** Renders a compiled graph the way the rack does, with delay-only modules and no ducking gain:
    enough to measure where signals meet. Records what each keyed module's input and key carried. */
struct MiniRenderer
{
    // Held by reference and not const, because writing and reading records changes their rings.
    // The graph has to outlive the renderer and must not be compiled again while it is in use.
    CompiledGraph& g;
    int channels;
    std::vector<DelayModule> modules;
    std::vector<std::vector<std::vector<float>>> busBuffers;
    std::vector<std::vector<float>> moduleInputTrace; // per module: channel-0 input over time
    std::vector<std::vector<float>> moduleKeyTrace;   // per module: key channel-0 over time

    MiniRenderer (CompiledGraph& compiled, int numChannels, const std::vector<int>& latencies)
        : g (compiled), channels (numChannels)
    {
        // Modules are made in the order of the latencies, so the module indices in the compiled
        // lists fit this vector directly.
        for (const int l : latencies)
            modules.emplace_back (l, numChannels);
        busBuffers.assign (g.buses.size(), std::vector<std::vector<float>> ((size_t) numChannels, std::vector<float> (block)));
        moduleInputTrace.resize (latencies.size());
        moduleKeyTrace.resize (latencies.size());
    }

    static std::vector<const float*> in (const std::vector<std::vector<float>>& x)
    {
        std::vector<const float*> p;
        for (const auto& c : x)
            p.push_back (c.data());
        return p;
    }
    static std::vector<float*> outp (std::vector<std::vector<float>>& x)
    {
        // The pointers go into the caller's vectors and hold only as long as those are not
        // resized.
        std::vector<float*> p;
        for (auto& c : x)
            p.push_back (c.data());
        return p;
    }
    void writeAll (const std::vector<int>& list, const std::vector<std::vector<float>>& x, int n)
    {
        const auto p = in (x);
        // The list holds indices into g.records. Every record in it gets the same samples, each
        // into its own ring.
        for (const int r : list)
            writeRecord (g.records[(size_t) r], p.data(), n);
    }

    /** One chunk: input and a two-channel key in, output back in place of the input. */
    void chunk (std::vector<std::vector<float>>& io, const std::vector<std::vector<float>>& key, int n)
    {
        // A copy is needed because io is cleared further down and filled with the output.
        std::vector<std::vector<float>> gained = io;
        for (auto& c : gained)
            for (auto& s : c)
                s *= g.inputGain;
        writeAll (g.inputTaps, gained, n);
        // The key comes in with two channels, but a send of the external signal has as many as the
        // rack. Key records, in contrast, take both channels even in a mono rack.
        std::vector<std::vector<float>> rackKey (key.begin(), key.begin() + channels);
        writeAll (g.externalTaps, rackKey, n);
        writeAll (g.keyRecords, key, n);

        // The compiled order puts a source bus before the buses it feeds. In another order a bus
        // would read a record before this chunk had been written to it.
        for (const int b : g.order)
        {
            auto& bus = g.buses[(size_t) b];
            auto& x = busBuffers[(size_t) b];
            // readRecord adds to its destination, which is how several incoming sends are summed.
            // Without clearing, the previous chunk would be mixed in again.
            for (auto& c : x)
                std::fill (c.begin(), c.end(), 0.0f);
            auto xp = outp (x);
            for (const int r : bus.incoming)
                readRecord (g.records[(size_t) r], xp.data(), n);
            writeAll (bus.busInputTaps, x, n);
            for (const int k : bus.modules)
            {
                writeAll (g.preModuleTaps[(size_t) k], x, n);
                // The trace is taken before the module runs, at the same point as the pre-module
                // taps, so it can be compared with the key trace sample by sample.
                moduleInputTrace[(size_t) k].insert (moduleInputTrace[(size_t) k].end(), x[0].begin(), x[0].begin() + n);
                // A negative index means that this module has no key record.
                if (const int kr = g.moduleKeyRecord[(size_t) k]; kr >= 0)
                {
                    std::vector<std::vector<float>> k2 (2, std::vector<float> (block));
                    auto kp = outp (k2);
                    readRecord (g.records[(size_t) kr], kp.data(), n);
                    moduleKeyTrace[(size_t) k].insert (moduleKeyTrace[(size_t) k].end(), k2[0].begin(), k2[0].begin() + n);
                }
                modules[(size_t) k].process (x, n);
                // The module has worked in place, so x now holds its output and these taps see the
                // signal after its latency.
                writeAll (g.postModuleTaps[(size_t) k], x, n);
            }
            if (bus.duckingRecord >= 0)
            {
                auto& r = g.records[(size_t) bus.duckingRecord];
                std::vector<std::vector<float>> k2 (2, std::vector<float> (block));
                auto kp = outp (k2);
                // The samples read here go unused, since no ducking gain is applied, but the
                // record still gets one read for its write.
                readRecord (r, kp.data(), n);
            }
            writeAll (bus.preLevelTaps, x, n);
            for (int i = 0; i < n; ++i)
            {
                x[0][(size_t) i] *= bus.levelLeft;
                // A mono rack has no second channel buffer, so the right level may only be applied
                // in stereo.
                if (channels == 2)
                    x[1][(size_t) i] *= bus.levelRight;
            }
            writeAll (bus.postLevelTaps, x, n);
        }

        for (auto& c : io)
            std::fill (c.begin(), c.end(), 0.0f);
        // Bus outputs and sends to the output are all added here, so the buffer has to be empty
        // before the loop.
        auto op = outp (io);
        for (const int r : g.outputRecords)
            readRecord (g.records[(size_t) r], op.data(), n);
        for (auto& c : io)
            for (auto& s : c)
                s *= g.outputGain;
    }

    /** Channel-0 response to an impulse on the input (and on the key, when asked), over length samples. */
    std::vector<float> impulse (int length, bool keyImpulse = false)
    {
        std::vector<float> response;
        for (int start = 0; start < length; start += block)
        {
            // The last chunk may be shorter: a length of 300 gives four chunks of 64 and one of
            // 44.
            const int n = std::min (block, length - start);
            std::vector<std::vector<float>> io ((size_t) channels, std::vector<float> (block, 0.0f));
            std::vector<std::vector<float>> key (2, std::vector<float> (block, 0.0f));
            // Only the very first sample of the run carries the impulse. Rings and module delays
            // are not reset between calls, so a second call would start with whatever the first
            // left in them.
            if (start == 0)
            {
                for (auto& c : io)
                    c[0] = 1.0f;
                if (keyImpulse)
                    key[0][0] = key[1][0] = 1.0f;
            }
            chunk (io, key, n);
            response.insert (response.end(), io[0].begin(), io[0].begin() + n);
        }
        return response;
    }
};

std::vector<int> nonZeroAt (const std::vector<float>& x)
{
    std::vector<int> at;
    // The small threshold passes over rounding residue, so the list holds just the places where a
    // path arrived.
    for (size_t i = 0; i < x.size(); ++i)
        if (std::abs (x[i]) > 1e-9f)
            at.push_back ((int) i);
    return at;
}
} // namespace

TEST (GraphCompile, DefaultGraphIsSerialWithSummedLatency)
{
    Rack rack;
    for (int l : { 10, 0, 250, 7, 33 })
        rack.addModule ("main", l);
    // The idle bus has no module and nothing feeds it, so the signal still runs through main alone
    // and the graph counts as serial.
    rack.graph.buses = { makeBus ("main"), makeBus ("idle") };
    rack.graph.buses[1].mute = true;
    rack.compileOk();
    EXPECT_TRUE (rack.compiled.serial);
    // In a serial graph the latencies simply add up: 10 + 0 + 250 + 7 + 33 = 300.
    EXPECT_EQ (rack.compiled.latency, 300);
    EXPECT_TRUE (rack.compiled.records.empty());
    EXPECT_TRUE (rack.compiled.buses.empty());
    EXPECT_EQ (rack.compiled.delayMemorySamples(), 0);
}

TEST (GraphCompile, LatencyAlignsBusOutputs)
{
    // A (100) on main, B (20) on b, input -> b.
    Rack rack;
    rack.addModule ("main", 100);
    rack.addModule ("b", 20);
    rack.graph.buses = { makeBus ("main"), makeBus ("b") };
    // Main gets the input without a send, through record 0. Bus b hears nothing unless a route
    // feeds it.
    rack.graph.routes = { makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b") };
    rack.compileOk();
    const auto& g = rack.compiled;

    EXPECT_FALSE (g.serial);
    EXPECT_EQ (g.latency, 100);
    ASSERT_EQ (g.records.size(), 4u);
    EXPECT_EQ (rack.record (0).delay, 0);
    EXPECT_EQ (rack.busOutput (0).delay, 0);
    // The path through b is ready after 20 samples and main after 100, so b's output waits 100 -
    // 20 = 80.
    EXPECT_EQ (rack.busOutput (1).delay, 80);
    EXPECT_EQ (rack.send (0).delay, 0);
    EXPECT_EQ (g.order, (std::vector<int> { 0, 1 }));
    EXPECT_EQ (g.buses[0].modules, (std::vector<int> { 0 }));
    EXPECT_EQ (g.buses[1].modules, (std::vector<int> { 1 }));
    EXPECT_EQ (g.buses[0].incoming, (std::vector<int> { 0 }));
    EXPECT_EQ (g.buses[1].incoming, (std::vector<int> { 3 }));
    // These lists hold record numbers: 0 is the input to main, 1 and 2 the outputs of main and b,
    // 3 the send. The input is written to both 0 and 3.
    EXPECT_EQ (g.inputTaps, (std::vector<int> { 0, 3 }));
    EXPECT_EQ (g.outputRecords, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (g.buses[0].postLevelTaps, (std::vector<int> { 1 }));
    EXPECT_EQ (g.buses[1].postLevelTaps, (std::vector<int> { 2 }));
    EXPECT_TRUE (rack.busOutput (1).busOutput);
    EXPECT_FALSE (rack.send (0).busOutput);
    for (const auto& r : g.records)
    {
        // A ring holds a full chunk on top of its delay, so 64 samples can be written before they
        // are read. The output of b needs 64 + 80 = 144.
        EXPECT_EQ (r.length, block + r.delay);
        EXPECT_EQ (r.channels, 2);
        EXPECT_EQ (r.lines[0].size(), (size_t) r.length);
        EXPECT_EQ (r.lines[1].size(), (size_t) r.length);
    }
    // Two channels times four rings of 64 plus the one delay of 80 makes 672 samples.
    EXPECT_EQ (g.delayMemorySamples(), 2 * (4 * block + 80));

    MiniRenderer renderer (rack.compiled, 2, rack.latencies);
    const auto response = renderer.impulse (300);
    // A path that was off by even one sample would show up as a second index in this list.
    EXPECT_EQ (nonZeroAt (response), (std::vector<int> { 100 }));
    EXPECT_FLOAT_EQ (response[100], 2.0f); // both paths meet at the rack latency
}

TEST (GraphCompile, PreModuleTapIsUndelayedAndMeetsMainAtTheOutput)
{
    Rack rack;
    rack.addModule ("main", 30);
    rack.graph.buses = { makeBus ("main"), makeBus ("b") };
    // The tap sits before main's module, so its signal is at time 0 although the bus as a whole
    // takes 30 samples.
    rack.graph.routes = { makeSend ("pre", SourceKind::module, uuidOf (0), Port::preModule, "b") };
    rack.compileOk();
    const auto& g = rack.compiled;
    EXPECT_EQ (g.latency, 30);
    EXPECT_EQ (rack.send (0).delay, 0);       // b receives the signal undelayed
    EXPECT_EQ (rack.busOutput (0).delay, 0);
    EXPECT_EQ (rack.busOutput (1).delay, 30); // b waits for main at the output
    EXPECT_EQ (rack.send (0).module, 0);
    EXPECT_EQ (rack.send (0).sourceBus, 0);
    // Record 3 is the send, after the input record and two bus outputs. It is listed only before
    // the module, so it is written once in a chunk.
    EXPECT_EQ (g.preModuleTaps[0], (std::vector<int> { 3 }));
    EXPECT_TRUE (g.postModuleTaps[0].empty());
    EXPECT_EQ (g.order, (std::vector<int> { 0, 1 }));

    MiniRenderer renderer (rack.compiled, 2, rack.latencies);
    const auto response = renderer.impulse (200);
    EXPECT_EQ (nonZeroAt (response), (std::vector<int> { 30 }));
    EXPECT_FLOAT_EQ (response[30], 2.0f);
}

TEST (GraphCompile, DuckingKeyOrdersItsSourceFirstAndReportsLateness)
{
    // main ducked by b's post-level; b fed from the input and holding a 50-sample module.
    Rack rack;
    rack.addModule ("b", 50);
    rack.graph.buses = { makeBus ("main"), makeBus ("b") };
    auto& d = rack.graph.buses[0].ducking;
    d.enabled = true;
    d.source = SourceKind::bus;
    d.sourceId = "b";
    d.port = Port::postLevel;
    d.depthDb = 6.0f;
    d.thresholdDb = -20.0f;
    d.attackMs = 5.0f;
    d.releaseMs = 200.0f;
    rack.graph.routes = { makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b") };
    rack.compileOk();
    const auto& g = rack.compiled;

    // No audio runs from b to main, so the ducking key alone forces b to the front.
    EXPECT_EQ (g.order, (std::vector<int> { 1, 0 }));
    ASSERT_EQ (g.records.size(), 5u);
    const auto& key = rack.record (4);
    EXPECT_EQ (key.destination, toDuckingKey);
    EXPECT_EQ (key.duckedBus, 0);
    EXPECT_EQ (key.sourceBus, 1);
    // The key leaves b 50 samples late while main is ducked at 0. A delay cannot make it earlier,
    // so it stays at 0 and the gap is reported as lateness.
    EXPECT_EQ (key.delay, 0);
    EXPECT_EQ (key.channels, 2);
    EXPECT_EQ (g.duckingLateness, 50);
    EXPECT_EQ (g.latency, 50);
    // Main is ready at once and has to wait for b. The late key does not change this delay: both
    // outputs meet at 50.
    EXPECT_EQ (rack.busOutput (0).delay, 50);
    EXPECT_EQ (rack.busOutput (1).delay, 0);
    EXPECT_EQ (g.buses[0].duckingRecord, 4);
    EXPECT_EQ (g.buses[1].duckingRecord, -1);
    EXPECT_FLOAT_EQ (g.buses[0].depthDb, 6.0f);
    EXPECT_FLOAT_EQ (g.buses[0].thresholdDb, -20.0f);
    // At 48000 Hz an attack of 5 ms is 240 samples and a release of 200 ms is 9600. The
    // coefficient is 1 - exp (-1 / samples).
    EXPECT_NEAR (g.buses[0].attackCoeff, 1.0 - std::exp (-1.0 / 240.0), 1e-12);
    EXPECT_NEAR (g.buses[0].releaseCoeff, 1.0 - std::exp (-1.0 / 9600.0), 1e-12);
    // After its level stage, b writes its own output, record 2, and the key, record 4.
    EXPECT_EQ (g.buses[1].postLevelTaps, (std::vector<int> { 2, 4 }));
    // A ducking key is neither a bus input nor an output.
    EXPECT_EQ (g.outputRecords, (std::vector<int> { 1, 2 }));
    EXPECT_EQ (g.buses[0].incoming, (std::vector<int> { 0 }));
    EXPECT_FALSE (g.externalKeyUsed);
}

TEST (GraphCompile, EarlyDuckingKeyIsDelayedToTheDuckingPoint)
{
    // b (module 40) ducked by the rack input: the key waits 40 samples for b's ducking point.
    Rack rack;
    rack.addModule ("b", 40);
    rack.graph.buses = { makeBus ("main"), makeBus ("b") };
    // Only the enable flag is set. That record 4 appears among the input taps below shows that the
    // default key source is the rack input.
    rack.graph.buses[1].ducking.enabled = true;
    rack.graph.routes = { makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b") };
    rack.compileOk();
    const auto& key = rack.record (4);
    EXPECT_EQ (key.destination, toDuckingKey);
    // The input is there at 0, but b is ducked after its 40-sample module. Here the key is early
    // and can be delayed, so no lateness remains.
    EXPECT_EQ (key.delay, 40);
    EXPECT_EQ (rack.compiled.duckingLateness, 0);
    EXPECT_EQ (rack.compiled.inputTaps, (std::vector<int> { 0, 3, 4 }));
}

TEST (GraphCompile, ChainedBusesMeetAtTheOutput)
{
    // main (10) -> a (5) -> b (7), plus input -> b and b's module input -> output.
    Rack rack;
    rack.addModule ("main", 10);
    rack.addModule ("a", 5);
    rack.addModule ("b", 7);
    rack.graph.buses = { makeBus ("main"), makeBus ("a"), makeBus ("b") };
    rack.graph.routes = {
        makeSend ("main-a", SourceKind::bus, "main", Port::postLevel, "a"),
        makeSend ("a-b", SourceKind::bus, "a", Port::postLevel, "b"),
        makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b"),
        makeSend ("b-pre", SourceKind::module, uuidOf (2).toUpperCase(), Port::preModule, "output"),
    };
    rack.compileOk();
    const auto& g = rack.compiled;
    EXPECT_EQ (g.order, (std::vector<int> { 0, 1, 2 }));
    // Main leaves at 10, a takes that in and leaves at 15, and b leaves at 15 + 7 = 22, the
    // longest path.
    EXPECT_EQ (g.latency, 22);
    // The output of main waits 22 - 10 = 12 and that of a 22 - 15 = 7. Bus b sets the latency
    // itself and waits for nothing.
    EXPECT_EQ (rack.busOutput (0).delay, 12);
    EXPECT_EQ (rack.busOutput (1).delay, 7);
    EXPECT_EQ (rack.busOutput (2).delay, 0);
    // These two sends set the arrival time of their target bus, so they need no delay of their
    // own.
    EXPECT_EQ (rack.send (0).delay, 0);
    EXPECT_EQ (rack.send (1).delay, 0);
    EXPECT_EQ (rack.send (2).delay, 15); // arrival of b is 15
    EXPECT_EQ (rack.send (3).delay, 7);  // b's module input is at 15

    MiniRenderer renderer (rack.compiled, 2, rack.latencies);
    const auto response = renderer.impulse (200);
    EXPECT_EQ (nonZeroAt (response), (std::vector<int> { 22 }));
    // main, a, b (two paths into b) and b's module input (the same two): six arrivals, all at 22
    EXPECT_FLOAT_EQ (response[22], 6.0f);
}

TEST (GraphCompile, PostModuleSendsLeaveAfterTheModuleLatency)
{
    // main holds A (30) then B (20); b holds C (5). Every send is taken after a latent module, so its
    // tap already carries that module's delay: an impulse must meet the main path in one sample.
    struct Case
    {
        const char* name;
        int sourceModule;
        const char* destination;
        int latency;
    };
    // In the first case the tap is at 30 and waits 20 for main. In the second b is ready at 30 + 5
    // = 35 and waits 15. In the third b ends at 50 + 5 = 55, so b sets the latency and main waits
    // 5. In the last the send waits 45 after b's 5 samples.
    const Case cases[] = {
        { "after the first module, to the output", 0, "output", 50 },
        { "after the first module, to a latent bus", 0, "b", 50 },
        { "after the second module, to a latent bus", 1, "b", 55 },
        { "after the latent bus's own module, to the output", 2, "output", 50 },
    };
    for (const auto& c : cases)
    {
        Rack rack;
        rack.addModule ("main", 30);
        rack.addModule ("main", 20);
        rack.addModule ("b", 5);
        rack.graph.buses = { makeBus ("main"), makeBus ("b") };
        rack.graph.routes = { makeSend ("post", SourceKind::module, uuidOf (c.sourceModule), Port::postModule, c.destination) };
        // Without this route nothing would feed b, and the tap after its module would carry
        // silence.
        if (c.sourceModule == 2)
            rack.graph.routes.push_back (makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b"));
        const auto result = rack.compile();
        ASSERT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        EXPECT_EQ (rack.compiled.latency, c.latency) << c.name;

        MiniRenderer renderer (rack.compiled, 2, rack.latencies);
        const auto response = renderer.impulse (300);
        EXPECT_EQ (nonZeroAt (response), (std::vector<int> { c.latency })) << c.name;
        // main's output and the send's path (via b's output when it feeds b) meet; with b fed from the
        // input as well, b's own output is a third path.
        const float paths = c.sourceModule == 2 ? 3.0f : 2.0f;
        EXPECT_FLOAT_EQ (response[(size_t) c.latency], paths) << c.name;
    }
}

TEST (GraphCompile, BusOrderFollowsDependenciesAndTheStackRule)
{
    struct Case
    {
        const char* name;
        std::vector<Route> routes;
        std::vector<int> order;
    };
    // A bus that has just become ready goes before those that were ready earlier. With a -> main,
    // both a and b are ready at the start; a runs, releases main, and main is taken next, giving
    // 1, 0, 2. A queue would give 1, 2, 0.
    const Case cases[] = {
        { "no edges", {}, { 0, 1, 2 } },
        { "b -> a -> main",
          { makeSend ("ba", SourceKind::bus, "b", Port::postLevel, "a"), makeSend ("am", SourceKind::bus, "a", Port::postLevel, "main") },
          { 2, 1, 0 } },
        { "a -> main, b free: a's successors come before b",
          { makeSend ("am", SourceKind::bus, "a", Port::preLevel, "main") }, { 1, 0, 2 } },
        { "main -> b and a -> b", { makeSend ("mb", SourceKind::bus, "main", Port::busInput, "b"), makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "b") },
          { 0, 1, 2 } },
    };
    for (const auto& c : cases)
    {
        Rack rack;
        rack.graph.buses = { makeBus ("main"), makeBus ("a"), makeBus ("b") };
        rack.graph.routes = c.routes;
        // The input gain keeps the graph from counting as serial. A serial graph has an empty
        // order, so the case without edges would have nothing to compare.
        rack.graph.inputGainDb = 1.0f;
        const auto result = rack.compile();
        ASSERT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
        EXPECT_EQ (rack.compiled.order, c.order) << c.name;
    }
}

TEST (GraphCompile, SoloMuteAndBusGains)
{
    Rack rack;
    rack.addModule ("a", 0);
    rack.graph.buses = { makeBus ("main"), makeBus ("a"), makeBus ("b"), makeBus ("c") };
    rack.graph.buses[1].solo = true;
    rack.graph.buses[1].gainDb = -6.0f;
    rack.graph.buses[1].balance = 0.5f;
    rack.graph.buses[2].mute = true;
    rack.graph.buses[2].balance = -0.5f;
    rack.graph.buses[3].bypass = true;
    rack.graph.buses[0].gainDb = -60.0f;
    rack.graph.routes = {
        makeSend ("in-a", SourceKind::input, {}, Port::mainInput, "a"),
        makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b"),
        makeSend ("b-pre", SourceKind::bus, "b", Port::preLevel, "output"),
        makeSend ("b-post", SourceKind::bus, "b", Port::postLevel, "c"),
    };
    rack.graph.routes[2].gainDb = -12.0f;
    rack.compileOk();
    const auto& g = rack.compiled;

    // Solo: only the soloed bus's own output record passes; sends keep their own gains.
    EXPECT_EQ (rack.busOutput (0).gainLeft, 0.0f);
    // The output record of a keeps gain 1. Its -6 dB and balance belong to the level stage, and
    // putting them here as well would apply them twice.
    EXPECT_EQ (rack.busOutput (1).gainLeft, 1.0f);
    EXPECT_EQ (rack.busOutput (1).gainRight, 1.0f);
    EXPECT_EQ (rack.busOutput (2).gainRight, 0.0f);
    EXPECT_EQ (rack.busOutput (3).gainLeft, 0.0f);
    EXPECT_FLOAT_EQ (rack.send (2).gainLeft, std::pow (10.0f, -12.0f / 20.0f));
    EXPECT_FLOAT_EQ (rack.send (2).gainRight, std::pow (10.0f, -12.0f / 20.0f));

    const float minus6 = std::pow (10.0f, -6.0f / 20.0f);
    // A balance of 0.5 to the right lowers the left to 1 - 0.5 and leaves the right at 1. The
    // level then multiplies this by the -6 dB gain.
    EXPECT_FLOAT_EQ (g.buses[1].balanceLeft, 0.5f);
    EXPECT_FLOAT_EQ (g.buses[1].balanceRight, 1.0f);
    EXPECT_FLOAT_EQ (g.buses[1].levelLeft, 0.5f * minus6);
    EXPECT_FLOAT_EQ (g.buses[1].levelRight, minus6);
    EXPECT_EQ (g.buses[0].levelLeft, 0.0f); // -60 dB is silence
    EXPECT_EQ (g.buses[0].balanceLeft, 1.0f);
    for (int b : { 2, 3 }) // muted, bypassed
    {
        // Mute and bypass win over the bus's own balance: b has -0.5 set and still gets 0 on both
        // sides.
        EXPECT_EQ (g.buses[(size_t) b].balanceLeft, 0.0f);
        EXPECT_EQ (g.buses[(size_t) b].balanceRight, 0.0f);
        EXPECT_EQ (g.buses[(size_t) b].levelLeft, 0.0f);
        EXPECT_EQ (g.buses[(size_t) b].levelRight, 0.0f);
    }
    // The muted bus still feeds its pre-level tap; its post-level send carries what its level stage gives.
    EXPECT_EQ (g.buses[2].preLevelTaps, (std::vector<int> { 7 }));
    EXPECT_EQ (g.buses[2].postLevelTaps, (std::vector<int> { 3, 8 }));

    MiniRenderer renderer (rack.compiled, 2, rack.latencies);
    const auto response = renderer.impulse (64);
    // Only b's pre-level send reaches the output besides the soloed a (left at 0.5 x -6 dB).
    EXPECT_FLOAT_EQ (response[0], 0.5f * minus6 + std::pow (10.0f, -12.0f / 20.0f));
}

TEST (GraphCompile, SendGainsAndBalance)
{
    struct Case
    {
        const char* name;
        float gainDb, balance;
        bool enabled, muted;
        int channels;
        float left, right;
    };
    const float m6 = std::pow (10.0f, -6.0f / 20.0f);
    // A disabled, muted or -60 dB send still gets its record, with gain 0, so the record numbers
    // do not depend on these switches. In the last case a balance of 1 would silence the left of a
    // stereo send, but mono leaves it at the plain -6 dB.
    const Case cases[] = {
        { "unity", 0.0f, 0.0f, true, false, 2, 1.0f, 1.0f },
        { "-6 dB, right", -6.0f, 0.25f, true, false, 2, 0.75f * m6, m6 },
        { "-6 dB, left", -6.0f, -0.75f, true, false, 2, m6, 0.25f * m6 },
        { "disabled", 0.0f, 0.0f, false, false, 2, 0.0f, 0.0f },
        { "muted", 3.0f, 0.5f, true, true, 2, 0.0f, 0.0f },
        { "-60 dB", -60.0f, 0.0f, true, false, 2, 0.0f, 0.0f },
        { "mono ignores balance", -6.0f, 1.0f, true, false, 1, m6, m6 },
    };
    for (const auto& c : cases)
    {
        Rack rack;
        rack.channels = c.channels;
        rack.graph.buses = { makeBus ("main") };
        rack.graph.routes = { makeSend ("s", SourceKind::input, {}, Port::mainInput, "output") };
        rack.graph.routes[0].gainDb = c.gainDb;
        rack.graph.routes[0].balance = c.balance;
        rack.graph.routes[0].enabled = c.enabled;
        rack.graph.routes[0].muted = c.muted;
        ASSERT_TRUE (rack.compile().wasOk()) << c.name;
        EXPECT_FLOAT_EQ (rack.send (0).gainLeft, c.left) << c.name;
        EXPECT_FLOAT_EQ (rack.send (0).gainRight, c.right) << c.name;
        EXPECT_EQ (rack.send (0).channels, c.channels) << c.name;
    }
}

TEST (GraphCompile, OutputGainsPanAndOutputStage)
{
    struct Case
    {
        const char* name;
        int channels;
        float mix, pan, outputDb;
        float panLeft, panRight;
        bool outputStage;
    };
    // Pan keeps the sum of the squared gains at 2. For 0.5 to the right the left is 0.5 and the
    // right sqrt (2 - 0.25) = sqrt (1.75); hard left gives sqrt (2) and 0. The output stage is
    // needed for a mix below 1 or a pan in stereo, while an output gain alone does without it.
    const Case cases[] = {
        { "stereo pan right half", 2, 1.0f, 0.5f, 0.0f, 0.5f, std::sqrt (1.75f), true },
        { "stereo pan hard left", 2, 1.0f, -1.0f, 0.0f, std::sqrt (2.0f), 0.0f, true },
        { "stereo centre, gain only", 2, 1.0f, 0.0f, -6.0f, 1.0f, 1.0f, false },
        { "stereo mix", 2, 0.25f, 0.0f, 0.0f, 1.0f, 1.0f, true },
        { "mono pan has no effect", 1, 1.0f, 0.5f, 0.0f, 1.0f, 1.0f, false },
        { "mono mix", 1, 0.5f, -0.5f, 0.0f, 1.0f, 1.0f, true },
    };
    for (const auto& c : cases)
    {
        Rack rack;
        rack.channels = c.channels;
        rack.graph.outputMix = c.mix;
        rack.graph.outputPan = c.pan;
        rack.graph.outputGainDb = c.outputDb;
        // A gain on the input rules out the serial form in each case, so the pan, mix and gain
        // fields are filled in even where the output settings are neutral.
        rack.graph.inputGainDb = 6.0f;
        ASSERT_TRUE (rack.compile().wasOk()) << c.name;
        const auto& g = rack.compiled;
        EXPECT_FALSE (g.serial) << c.name;
        EXPECT_FLOAT_EQ (g.panLeft, c.panLeft) << c.name;
        EXPECT_FLOAT_EQ (g.panRight, c.panRight) << c.name;
        EXPECT_NEAR (g.panLeft * g.panLeft + g.panRight * g.panRight, 2.0f, 1e-5f) << c.name;
        EXPECT_EQ (g.outputStage, c.outputStage) << c.name;
        EXPECT_FLOAT_EQ (g.mix, c.mix) << c.name;
        EXPECT_FLOAT_EQ (g.inputGain, std::pow (10.0f, 6.0f / 20.0f)) << c.name;
        EXPECT_FLOAT_EQ (g.outputGain, std::pow (10.0f, c.outputDb / 20.0f)) << c.name;
    }
}

TEST (GraphCompile, NoBusListRunsOnAnImplicitMain)
{
    Rack rack;
    rack.channels = 1;
    rack.addModule ("main", 12);
    rack.addModule ("main", 8);
    // This gain is what makes compile build buses and records here: two modules on main with
    // neutral settings would be serial.
    rack.graph.inputGainDb = -3.0f;
    rack.compileOk();
    const auto& g = rack.compiled;
    EXPECT_FALSE (g.serial);
    EXPECT_EQ (g.latency, 20);
    ASSERT_EQ (g.buses.size(), 1u);
    // One record brings the input to main, the other takes main to the output.
    ASSERT_EQ (g.records.size(), 2u);
    EXPECT_EQ (g.buses[0].modules, (std::vector<int> { 0, 1 }));
    EXPECT_EQ (g.buses[0].levelLeft, 1.0f);
    EXPECT_EQ (g.buses[0].duckingRecord, -1);
    EXPECT_EQ (rack.record (0).channels, 1);
    // The second line stays empty in mono, so no memory is spent on a channel that does not exist.
    EXPECT_TRUE (rack.record (0).lines[1].empty());
    EXPECT_EQ (rack.busOutput (0).delay, 0);
    EXPECT_EQ (g.order, (std::vector<int> { 0 }));
}

TEST (GraphCompile, ExternalKeysMeetTheirModules)
{
    // main (10) -> a, where a holds a 40-sample module and then a keyed one.
    for (const int channels : { 1, 2 })
    {
        Rack rack;
        rack.channels = channels;
        rack.addModule ("main", 10);
        rack.addModule ("a", 40);
        const int keyed = rack.addModule ("a", 3, true);
        rack.graph.buses = { makeBus ("main"), makeBus ("a") };
        rack.graph.buses[0].ducking.enabled = true;
        rack.graph.buses[0].ducking.source = SourceKind::external;
        rack.graph.routes = {
            makeSend ("main-a", SourceKind::bus, "main", Port::postLevel, "a"),
            makeSend ("key-out", SourceKind::external, {}, Port::mainInput, "output"),
        };
        rack.compileOk();
        const auto& g = rack.compiled;
        // The longest path runs through both buses: 10 + 40 + 3 = 53.
        EXPECT_EQ (g.latency, 53);
        ASSERT_EQ (g.records.size(), 7u);

        const auto& duckKey = rack.record (5);
        EXPECT_EQ (duckKey.destination, toDuckingKey);
        // Keys have two channels even when the rack is mono, unlike the send of the same external
        // signal further down.
        EXPECT_EQ (duckKey.channels, 2);
        // Main is ducked after its module, so the key, which is there at 0, waits for its 10
        // samples.
        EXPECT_EQ (duckKey.delay, 10);

        const auto& moduleKey = rack.record (6);
        EXPECT_EQ (g.moduleKeyRecord, (std::vector<int> { -1, -1, 6 }));
        EXPECT_EQ (moduleKey.destination, toModuleKey);
        EXPECT_EQ (moduleKey.module, keyed);
        // The external key has no source bus, so this field holds the bus of the keyed module.
        EXPECT_EQ (moduleKey.sourceBus, 1);
        EXPECT_EQ (moduleKey.channels, 2);
        EXPECT_EQ (moduleKey.delay, 50); // arrival of a (10) + the keyed module's offset (40)

        EXPECT_EQ (rack.send (1).channels, channels);
        EXPECT_EQ (rack.send (1).delay, 53);
        // The send of the external signal and the keys are kept in separate lists because they are
        // written with different channel counts.
        EXPECT_EQ (g.externalTaps, (std::vector<int> { 4 }));
        EXPECT_EQ (g.keyRecords, (std::vector<int> { 5, 6 }));
        EXPECT_EQ (g.outputRecords, (std::vector<int> { 1, 2, 4 }));
        EXPECT_TRUE (g.inputTaps == (std::vector<int> { 0 }));
        EXPECT_TRUE (g.externalKeyUsed);

        // An impulse on input and key at once reaches the keyed module's input and its key together.
        MiniRenderer renderer (rack.compiled, channels, rack.latencies);
        // The response itself is not used; the run fills the two traces compared below.
        renderer.impulse (200, true);
        EXPECT_EQ (nonZeroAt (renderer.moduleInputTrace[(size_t) keyed]), (std::vector<int> { 50 }));
        EXPECT_EQ (nonZeroAt (renderer.moduleKeyTrace[(size_t) keyed]), (std::vector<int> { 50 }));
    }
}

TEST (GraphCompile, SendsFromAbsentModulesAreDroppedWithoutAnOrderEdge)
{
    const juce::String absent = "f47ac10b-58cc-4372-a567-0e02b2c3d479";
    Rack rack;
    rack.addModule ("b", 25);
    rack.graph.buses = { makeBus ("main"), makeBus ("a"), makeBus ("b") };
    rack.graph.routes = {
        makeSend ("ghost-main", SourceKind::module, absent, Port::postModule, "main"),
        makeSend ("ghost-b", SourceKind::module, absent.toUpperCase(), Port::preModule, "b"),
        makeSend ("ghost-out", SourceKind::module, absent.removeCharacters ("-"), Port::postModule, "output"),
        makeSend ("real", SourceKind::module, uuidOf (0), Port::postModule, "a"),
    };
    rack.graph.buses[1].ducking.enabled = true;
    rack.graph.buses[1].ducking.source = SourceKind::module;
    rack.graph.buses[1].ducking.sourceId = absent;
    rack.graph.buses[1].ducking.port = Port::postModule;
    rack.compileOk();
    const auto& g = rack.compiled;

    ASSERT_EQ (g.records.size(), 5u); // input, three bus outputs, the one real send
    // Send 0 is the fourth route, since the three dropped ones before it took no record.
    EXPECT_EQ (rack.send (0).module, 0);
    EXPECT_EQ (rack.send (0).destination, 1);
    // A key from a missing module switches the ducking off: the bus gets neither a key record nor
    // a depth.
    EXPECT_EQ (g.buses[1].duckingRecord, -1);
    EXPECT_EQ (g.buses[1].depthDb, 0.0f);
    EXPECT_EQ (g.order, (std::vector<int> { 0, 2, 1 })); // only the real send b -> a orders anything
    EXPECT_EQ (g.latency, 25);
}

TEST (GraphCompile, KindOutsideTheFourMakesNoRecord)
{
    Rack rack;
    rack.graph.buses = { makeBus ("main"), makeBus ("a") };
    // Validation lets this value pass, so compile itself has to skip the route. What remains is
    // the input record and the two bus outputs.
    rack.graph.routes = { makeSend ("odd", static_cast<SourceKind> (7), {}, Port::preModule, "a") };
    ASSERT_TRUE (validate (rack.graph, rack.bindings).wasOk());
    rack.compileOk();
    EXPECT_EQ (rack.compiled.records.size(), 3u);
}

TEST (GraphCompile, RepeatedUuidTapsTheLaterModule)
{
    Rack rack;
    rack.addModule ("main", 5);
    rack.addModule ("b", 9);
    // Both modules now have the same uuid, one on main and one on b.
    rack.bindings[1].uuid = rack.bindings[0].uuid.toUpperCase();
    rack.graph.buses = { makeBus ("main"), makeBus ("a"), makeBus ("b") };
    rack.graph.routes = { makeSend ("s", SourceKind::module, rack.bindings[0].uuid, Port::postModule, "a") };
    rack.compileOk();
    EXPECT_EQ (rack.send (0).module, 1);
    EXPECT_EQ (rack.send (0).sourceBus, 2);
    EXPECT_EQ (rack.compiled.postModuleTaps[1], (std::vector<int> { 4 }));
    // The source turns out to be b, so b has to run before a. A tap on the first module would have
    // given 0, 1, 2.
    EXPECT_EQ (rack.compiled.order, (std::vector<int> { 0, 2, 1 }));
}

TEST (GraphCompile, ValidationRefusalsPassThrough)
{
    Rack rack;
    rack.graph.buses = { makeBus ("main"), makeBus ("a") };
    rack.graph.routes = { makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "a") };
    // compile hands on the message of the validation unchanged. A bus that feeds itself has its
    // own text, apart from that for a loop over several buses.
    EXPECT_EQ (rack.compile().getErrorMessage(), juce::String ("A send back into its own bus would be feedback."));
    rack.graph.routes = { makeSend ("ab", SourceKind::bus, "main", Port::postLevel, "a"),
                          makeSend ("ba", SourceKind::bus, "a", Port::postLevel, "main") };
    EXPECT_EQ (rack.compile().getErrorMessage(), juce::String ("The sends would make a feedback loop."));
}

TEST (GraphCompile, LatencyGuardOneSampleInsideAndOutside)
{
    for (const int extra : { 0, 1 })
    {
        Rack rack;
        rack.channels = 1;
        rack.addModule ("main", 200000);
        // The two modules lie in series: 200000 + 62144 = 262144 is exactly the guard and still
        // allowed, one sample more is refused.
        rack.addModule ("b", 62144 + extra);
        rack.graph.buses = { makeBus ("main"), makeBus ("b") };
        rack.graph.routes = { makeSend ("main-b", SourceKind::bus, "main", Port::postLevel, "b") };
        const auto result = rack.compile();
        if (extra == 0)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (rack.compiled.latency, guard);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (guardText));
        }
    }
    // The guard is the caller's.
    Rack small;
    small.addModule ("main", 101);
    // The mix rules out the serial form, so the guard is checked on a graph that is compiled with
    // records.
    small.graph.outputMix = 0.5f;
    EXPECT_TRUE (small.compile (101).wasOk());
    EXPECT_EQ (small.compile (100).getErrorMessage(), juce::String (guardText));
}

TEST (GraphCompile, DelayMemoryBudgetOneSampleInsideAndOutside)
{
    // Mono: A (262144) on main, B (E) on b, input -> b, fifteen input -> output sends.
    // Rings: 3 x 64 + (64 + 262144 - E) + 15 x (64 + 262144) = 4195520 - E samples.
    for (const int e : { 1216, 1215 })
    {
        Rack rack;
        rack.channels = 1;
        rack.addModule ("main", 262144);
        rack.addModule ("b", e);
        rack.graph.buses = { makeBus ("main"), makeBus ("b") };
        rack.graph.routes = { makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b") };
        for (int i = 0; i < 15; ++i)
            rack.graph.routes.push_back (makeSend ("out" + juce::String (i), SourceKind::input, {}, Port::mainInput, "output"));
        const auto result = rack.compile();
        if (e == 1216)
        {
            ASSERT_TRUE (result.wasOk()) << result.getErrorMessage();
            EXPECT_EQ (rack.compiled.delayMemorySamples(), delayMemoryBudget);
            EXPECT_EQ (rack.compiled.latency, 262144);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (memoryText));
        }
    }

    // Stereo: eight records delayed by the full guard already exceed the budget; seven do not.
    for (const int sends : { 7, 8 })
    {
        Rack rack;
        rack.addModule ("main", 262144);
        rack.graph.buses = { makeBus ("main") };
        for (int i = 0; i < sends; ++i)
            rack.graph.routes.push_back (makeSend ("out" + juce::String (i), SourceKind::input, {}, Port::mainInput, "output"));
        const auto result = rack.compile();
        EXPECT_EQ (result.wasOk(), sends == 7) << sends;
        if (sends == 8)
        {
            EXPECT_EQ (result.getErrorMessage(), juce::String (memoryText));
        }
    }
}

TEST (GraphCompile, RecompileStartsFromTheInitialValues)
{
    Rack rack;
    rack.addModule ("main", 30);
    rack.graph.buses = { makeBus ("main"), makeBus ("b") };
    rack.graph.buses[1].ducking.enabled = true;
    rack.graph.outputMix = 0.5f;
    rack.graph.routes = { makeSend ("ext", SourceKind::external, {}, Port::mainInput, "b") };
    rack.compileOk();
    // Without these two checks the empty lists after the second compile could simply mean that
    // nothing was ever there.
    ASSERT_FALSE (rack.compiled.records.empty());
    ASSERT_TRUE (rack.compiled.externalKeyUsed);

    // Only the graph goes back to its defaults. The module and its latency stay, which is why the
    // latency is still 30 below.
    rack.graph = Graph {};
    rack.compileOk();
    const auto& g = rack.compiled;
    EXPECT_TRUE (g.serial);
    EXPECT_EQ (g.latency, 30);
    EXPECT_TRUE (g.records.empty());
    EXPECT_TRUE (g.buses.empty());
    EXPECT_TRUE (g.order.empty());
    EXPECT_TRUE (g.inputTaps.empty());
    EXPECT_TRUE (g.externalTaps.empty());
    EXPECT_TRUE (g.moduleKeyRecord.empty());
    EXPECT_FALSE (g.externalKeyUsed);
    EXPECT_FALSE (g.outputStage);
    EXPECT_EQ (g.mix, 1.0f);
    EXPECT_EQ (g.duckingLateness, 0);
}

TEST (GraphCompile, SharedGainLaws)
{
    // At -60 dB and below the gain is exactly 0, not the 0.001 the formula would give. Just above,
    // at -59.9 dB, the formula holds and gives about 0.00101.
    EXPECT_EQ (gainFromDb (-60.0f), 0.0f);
    EXPECT_EQ (gainFromDb (-80.0f), 0.0f);
    EXPECT_FLOAT_EQ (gainFromDb (-59.9f), std::pow (10.0f, -59.9f / 20.0f));
    EXPECT_FLOAT_EQ (gainFromDb (6.0f), std::pow (10.0f, 0.3f));
    EXPECT_EQ (balanceGains (0.0f), (std::array<float, 2> { 1.0f, 1.0f }));
    // Balance only lowers the side it turns away from and never raises the other: 0.25 to the
    // right gives 1 - 0.25 = 0.75 on the left.
    EXPECT_EQ (balanceGains (0.25f), (std::array<float, 2> { 0.75f, 1.0f }));
    EXPECT_EQ (balanceGains (-1.0f), (std::array<float, 2> { 1.0f, 0.0f }));
}

TEST (GraphCompile, RingsDelayExactlyAndNeverGrowAfterCompile)
{
    Rack rack;
    rack.addModule ("main", 100);
    rack.addModule ("b", 20, true);
    rack.graph.buses = { makeBus ("main"), makeBus ("b") };
    rack.graph.buses[0].ducking.enabled = true;
    rack.graph.buses[0].ducking.source = SourceKind::bus;
    rack.graph.buses[0].ducking.sourceId = "b";
    rack.graph.buses[0].ducking.port = Port::preLevel;
    rack.graph.routes = { makeSend ("in-b", SourceKind::input, {}, Port::mainInput, "b"),
                          makeSend ("ext", SourceKind::external, {}, Port::mainInput, "output") };
    rack.compileOk();
    auto& g = rack.compiled;

    // A ring that was allocated again would show up as a changed data pointer or capacity even if
    // its size were the same.
    struct Snapshot { const float* data[2]; size_t size[2]; size_t capacity[2]; };
    std::vector<Snapshot> before;
    for (const auto& r : g.records)
        before.push_back ({ { r.lines[0].data(), r.lines[1].data() }, { r.lines[0].size(), r.lines[1].size() },
                            { r.lines[0].capacity(), r.lines[1].capacity() } });
    const auto memory = g.delayMemorySamples();
    const auto recordCount = g.records.size();

    // Every record carries an impulse through its ring; chunk sizes vary up to the block size.
    std::vector<std::vector<int>> arrivals (g.records.size());
    float in0[block] {}, in1[block] {}, out0[block], out1[block];
    const float* source[2] { in0, in1 };
    float* destination[2] { out0, out1 };
    // The eight sizes add up to 357, so 40 rounds run 1785 samples, many times the longest delay
    // of 100. The uneven sizes make chunks cross the end of the rings at different places.
    const int sizes[] { 64, 1, 37, 64, 13, 64, 64, 50 };
    int time = 0;
    for (int round = 0; round < 40; ++round)
    {
        const int n = sizes[round % 8];
        // Every chunk has at least one sample, so time is 0 in the first round only and the
        // impulse is taken back right after it.
        in0[0] = in1[0] = time == 0 ? 1.0f : 0.0f;
        for (size_t r = 0; r < g.records.size(); ++r)
        {
            // readRecord adds, so without clearing, an earlier arrival would be counted again for
            // the next record.
            std::fill (std::begin (out0), std::end (out0), 0.0f);
            std::fill (std::begin (out1), std::end (out1), 0.0f);
            // Only the ring calls are inside the probe; the push_back below may allocate.
            EXPECT_REALTIME_SAFE ({
                writeRecord (g.records[r], source, n);
                readRecord (g.records[r], destination, n);
            });
            for (int i = 0; i < n; ++i)
                if (out0[i] != 0.0f)
                    arrivals[r].push_back (time + i);
        }
        time += n;
    }
    for (size_t r = 0; r < g.records.size(); ++r)
    {
        const auto& rec = g.records[r];
        // A record with gain 0 would show no arrival at all, so there is nothing to compare.
        if (rec.gainLeft != 0.0f)
        {
            // Exactly one arrival at the record's own delay is expected. A ring that repeated a
            // sample would add a second time to the list.
            EXPECT_EQ (arrivals[r], (std::vector<int> { rec.delay })) << "record " << r;
        }
        for (int j = 0; j < 2; ++j)
        {
            EXPECT_EQ (rec.lines[(size_t) j].data(), before[r].data[j]);
            EXPECT_EQ (rec.lines[(size_t) j].size(), before[r].size[j]);
            EXPECT_EQ (rec.lines[(size_t) j].capacity(), before[r].capacity[j]);
        }
    }
    EXPECT_EQ (g.records.size(), recordCount);
    EXPECT_EQ (g.delayMemorySamples(), memory);
    // Every ring was sized by compile: one ring of 64 + delay per used channel.
    std::int64_t expected = 0;
    for (const auto& r : g.records)
        expected += (std::int64_t) r.channels * (block + r.delay);
    EXPECT_EQ (memory, expected);
}
