// Graph rendering, measured on signals: alignment through buses of different latencies, output mix and
// pan against the aligned dry signal, ducking, the external key's layouts, bus levels and bus meters.
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"

#include <cmath>

using namespace vantor;
using namespace vantor::test;

namespace
{
graph::Bus bus (const char* id)
{
    graph::Bus b;
    b.id = id;
    return b;
}

graph::Route send (const char* id, graph::SourceKind kind, const juce::String& sourceId, graph::Port port, const char* destination,
                   float gainDb = 0.0f)
{
    graph::Route r;
    r.id = id;
    r.source = kind;
    r.sourceId = sourceId;
    r.port = port;
    r.destination = destination;
    r.gainDb = gainDb;
    return r;
}

graph::ModuleRef glue (const char* busId = "main", bool externalKey = false)
{
    return moduleOf ("gluebox", defaultParameters ("gluebox"), busId, externalKey);
}

struct GraphRack
{
    GraphRack (std::vector<graph::ModuleRef> modules, graph::Graph g, int channels, ScriptedFactory::Configure configure = {})
        : factory (std::move (configure))
    {
        rack.replaceModel (std::move (modules), std::move (g), nullptr, false);
        const auto result = rack.prepare (48000.0, channels);
        EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    }

    ScriptedFactory factory;
    RackRuntime rack;
};

double db (double gain) { return 20.0 * std::log10 (gain); }

double sumOfMagnitudes (const Signal& x)
{
    double sum = 0.0;
    for (const float v : x)
        sum += std::abs (v);
    return sum;
}
} // namespace

TEST (RackGraphRendering, ImpulseMeetsItselfThroughBusesOfDifferentLatencies)
{
    // A (100 samples) on main, B (20 samples) on "b" fed from the rack input: both paths reach the
    // output on the same sample, so one impulse of twice the height comes out, 100 samples late.
    std::vector<graph::ModuleRef> modules;
    modules.push_back (glue ("main"));
    modules.push_back (glue ("b"));
    graph::Graph g;
    g.buses = { bus ("main"), bus ("b") };
    g.routes = { send ("in-b", graph::SourceKind::input, {}, graph::Port::mainInput, "b") };

    GraphRack r (std::move (modules), g, 2, [] (EngineScript& s, const std::string&, int index) { s.latency = index == 0 ? 100 : 20; });
    ASSERT_EQ (r.rack.latencySamples(), 100);

    const auto out = runRack (r.rack, impulseSignals (2, 600, 50, 0.25f), 77);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 600; ++i)
            ASSERT_FLOAT_EQ (out[(size_t) c][(size_t) i], i == 150 ? 0.5f : 0.0f) << "channel " << c << " sample " << i;

    // Each bus is metered on its own delayed output.
    EXPECT_FLOAT_EQ (r.rack.takeBusPeaks ("main").first, 0.25f);
    EXPECT_FLOAT_EQ (r.rack.takeBusPeaks ("b").second, 0.25f);
    EXPECT_EQ (r.rack.takeBusPeaks ("b").second, 0.0f);
}

TEST (RackGraphRendering, PreModuleSendIsDelayedToMeetTheModulePath)
{
    // A send from before a 30-sample module to the output arrives undelayed at its tap and is held back
    // 30 samples to meet the module's output.
    std::vector<graph::ModuleRef> modules;
    modules.push_back (glue ("main"));
    const auto uuid = modules[0].uuid;
    graph::Graph g;
    g.buses = { bus ("main") };
    g.routes = { send ("tap", graph::SourceKind::module, uuid, graph::Port::preModule, "output", -6.0f) };

    GraphRack r (std::move (modules), g, 1, [] (EngineScript& s, const std::string&, int) { s.latency = 30; });
    const auto out = runRack (r.rack, impulseSignals (1, 300, 10), 64);
    EXPECT_NEAR (out[0][40], 1.0 + std::pow (10.0, -6.0 / 20.0), 1.0e-6);
    EXPECT_EQ (out[0][10], 0.0f);
}

TEST (RackGraphRendering, OutputMixAndPanAgainstTheAlignedDrySignal)
{
    struct Case
    {
        float mix, outputGainDb, pan;
        bool wetSilent;
    };
    const Case cases[] = {
        { 0.5f, 0.0f, 0.0f, true }, { 0.0f, 6.0f, 0.0f, true }, { 0.25f, -6.0f, 0.5f, true },
        { 0.5f, 0.0f, -1.0f, false }, { 1.0f, 3.0f, 0.5f, false }, { 0.3f, 6.0f, 0.0f, false },
    };
    for (const auto& c : cases)
    {
        std::vector<graph::ModuleRef> modules;
        modules.push_back (glue());
        graph::Graph g;
        g.outputMix = c.mix;
        g.outputGainDb = c.outputGainDb;
        g.outputPan = c.pan;
        GraphRack r (std::move (modules), g, 2, [&] (EngineScript& s, const std::string&, int) {
            s.latency = 100;
            s.outputGain = c.wetSilent ? 0.0f : 1.0f;
        });

        const double gain = std::pow (10.0, c.outputGainDb / 20.0);
        const double a = 1.0 - std::abs (c.pan);
        const double panLeft = c.pan > 0 ? a : (c.pan < 0 ? std::sqrt (2.0 - a * a) : 1.0);
        const double panRight = c.pan < 0 ? a : (c.pan > 0 ? std::sqrt (2.0 - a * a) : 1.0);
        // The wet path already carries the output gain; the dry part gets it in the mix.
        const double level = c.wetSilent ? (1.0 - c.mix) * gain : gain;

        const auto out = runRack (r.rack, impulseSignals (2, 400, 20), 100);
        EXPECT_NEAR (out[0][120], level * panLeft, 1.0e-5) << c.mix << " " << c.outputGainDb << " " << c.pan;
        EXPECT_NEAR (out[1][120], level * panRight, 1.0e-5) << c.mix << " " << c.outputGainDb << " " << c.pan;
        EXPECT_NEAR (sumOfMagnitudes (out[0]), level * panLeft, 1.0e-5) << "nothing but the aligned impulse";
    }
}

TEST (RackGraphRendering, InputGainScalesTheGraphPathOnly)
{
    std::vector<graph::ModuleRef> modules;
    modules.push_back (glue());
    graph::Graph g;
    g.inputGainDb = -6.0f;
    g.outputMix = 0.5f;
    GraphRack r (std::move (modules), g, 1);
    const auto out = runRack (r.rack, constantSignals (1, 128, 1.0f));
    EXPECT_NEAR (out[0][100], 0.5 * std::pow (10.0, -6.0 / 20.0) + 0.5, 1.0e-6);
}

namespace
{
/** Steady ducking reduction of main for a constant external key at keyDb (threshold -30, depth 4). */
struct DuckingResult
{
    double outputDb, meterDb;
};

DuckingResult duckWithKeyAt (double keyDb)
{
    graph::Graph g;
    g.buses = { bus ("main") };
    auto& d = g.buses[0].ducking;
    d.enabled = true;
    d.source = graph::SourceKind::external;
    d.depthDb = 4.0f;
    d.thresholdDb = -30.0f;
    GraphRack r ({}, g, 2);

    const int n = 48000;
    const auto key = constantSignals (1, n, (float) std::pow (10.0, keyDb / 20.0));
    const auto out = runRack (r.rack, constantSignals (2, n, 0.5f), 480, &key);
    return { db (out[0][(size_t) n - 1] / 0.5), r.rack.busMeter ("main") };
}
} // namespace

TEST (RackGraphRendering, DuckingFollowsThresholdAndDepth)
{
    struct Case
    {
        double keyDb, expectedReduction;
    };
    const Case cases[] = { { -27.0, 2.0 }, { -24.0, 4.0 }, { -12.0, 4.0 }, { -33.0, 0.0 }, { -28.5, 1.0 } };
    for (const auto& c : cases)
    {
        const auto result = duckWithKeyAt (c.keyDb);
        EXPECT_NEAR (result.outputDb, -c.expectedReduction, 1.0e-3) << c.keyDb;
        EXPECT_NEAR (result.meterDb, c.expectedReduction, 1.0e-3) << c.keyDb;
    }
}

TEST (RackGraphRendering, DuckingKeyFromAnotherBusIsComputedFirst)
{
    // "b" (fed by a send from the input) ducks "main": a loud input ducks main by the full depth.
    graph::Graph g;
    g.buses = { bus ("main"), bus ("b") };
    g.buses[1].mute = true; // its level stage is silent, its pre-level key still carries signal
    auto& d = g.buses[0].ducking;
    d.enabled = true;
    d.source = graph::SourceKind::bus;
    d.sourceId = "b";
    d.port = graph::Port::preLevel;
    d.depthDb = 6.0f;
    g.routes = { send ("key", graph::SourceKind::input, {}, graph::Port::mainInput, "b") };
    GraphRack r ({}, g, 1);
    const auto out = runRack (r.rack, constantSignals (1, 24000, 0.5f), 500);
    EXPECT_NEAR (db (out[0].back() / 0.5), -6.0, 1.0e-3);
    EXPECT_NEAR (r.rack.busMeter ("main"), 6.0, 1.0e-3);
    EXPECT_EQ (r.rack.busMeter ("b"), 0.0f);
    EXPECT_EQ (r.rack.busMeter ("nowhere"), 0.0f);
}

TEST (RackGraphRendering, MonoRackDownMixesTheExternalKeyForSendsOnly)
{
    // Sends from the external source get (key 0 + key 1) / 2 on a mono rack; a module's own key and a
    // ducking key from the external source get both channels.
    std::vector<graph::ModuleRef> modules;
    modules.push_back (glue ("main", true));
    graph::Graph g;
    g.buses = { bus ("main") };
    g.routes = { send ("key-out", graph::SourceKind::external, {}, graph::Port::mainInput, "output") };
    GraphRack r (std::move (modules), g, 1, [] (EngineScript& s, const std::string&, int) { s.outputGain = 0.0f; });

    Signals key { Signal (256, 0.4f), Signal (256, 0.2f) };
    const auto out = runRack (r.rack, constantSignals (1, 256, 0.0f), 128, &key);
    EXPECT_FLOAT_EQ (out[0][200], 0.3f);

    const auto& e = r.factory.engine (0);
    EXPECT_EQ (e.lastKeyChannels, 2);
    EXPECT_TRUE (e.lastKeyActive);
    EXPECT_FLOAT_EQ (e.firstKeySample[0], 0.4f);
    EXPECT_FLOAT_EQ (e.firstKeySample[1], 0.2f);
    EXPECT_EQ (e.sidechainCalls, e.sidechainClears) << "every key is withdrawn after its chunk";

    // A one-channel key is the same on both key channels and on every rack channel.
    Signals monoKey { Signal (256, 0.8f) };
    const auto monoOut = runRack (r.rack, constantSignals (1, 256, 0.0f), 128, &monoKey);
    EXPECT_FLOAT_EQ (monoOut[0][200], 0.8f);
    EXPECT_FLOAT_EQ (e.firstKeySample[1], 0.8f);
}

TEST (RackGraphRendering, StereoRackKeepsTheKeyChannelsApart)
{
    std::vector<graph::ModuleRef> modules;
    modules.push_back (glue());
    graph::Graph g;
    g.buses = { bus ("main") };
    g.routes = { send ("key-out", graph::SourceKind::external, {}, graph::Port::mainInput, "output") };
    GraphRack r (std::move (modules), g, 2, [] (EngineScript& s, const std::string&, int) { s.outputGain = 0.0f; });

    Signals key { Signal (128, 0.4f), Signal (128, -0.2f) };
    key[0][70] = std::numeric_limits<float>::quiet_NaN();
    const auto out = runRack (r.rack, constantSignals (2, 128, 0.0f), 128, &key);
    EXPECT_FLOAT_EQ (out[0][100], 0.4f);
    EXPECT_FLOAT_EQ (out[1][100], -0.2f);
    EXPECT_EQ (out[0][70], 0.0f) << "a non-finite key sample counts as 0";

    const auto silent = runRack (r.rack, constantSignals (2, 128, 0.0f), 128, nullptr);
    EXPECT_EQ (silent[0][100], 0.0f) << "no key, no signal";
}

TEST (RackGraphRendering, KeyFollowingTheHostIsWithheldWithoutAHostKey)
{
    for (const bool follows : { true, false })
    {
        std::vector<graph::ModuleRef> modules;
        modules.push_back (glue ("main", true));
        graph::Graph g;
        g.buses = { bus ("main") };
        GraphRack r (std::move (modules), g, 2);
        r.rack.setKeyFollowsHost (follows);

        runRack (r.rack, constantSignals (2, 128, 0.1f), 128, nullptr);
        const auto& e = r.factory.engine (0);
        if (follows)
        {
            EXPECT_EQ (e.sidechainCalls, 0);
            EXPECT_EQ (e.sidechainClears, 0);
        }
        else
        {
            EXPECT_EQ (e.sidechainCalls, 2);
            EXPECT_FALSE (e.lastKeyActive) << "silent key buffers, key absent";
            EXPECT_EQ (e.firstKeySample[0], 0.0f);
        }

        Signals key { Signal (128, 0.5f) };
        runRack (r.rack, constantSignals (2, 128, 0.1f), 128, &key);
        EXPECT_TRUE (e.lastKeyActive);
        EXPECT_FLOAT_EQ (e.firstKeySample[0], 0.5f);
    }
}

TEST (RackGraphRendering, BusGainMovesTheLevelInTwelveMilliseconds)
{
    graph::Graph g;
    g.buses = { bus ("main"), bus ("b") };
    g.buses[0].mute = true;
    g.routes = { send ("in-b", graph::SourceKind::input, {}, graph::Port::mainInput, "b") };
    GraphRack r ({}, g, 2);

    const int ramp = 576;
    auto out = runRack (r.rack, constantSignals (2, 256, 1.0f));
    EXPECT_FLOAT_EQ (out[0][255], 1.0f);

    r.rack.setBusGain (1, 7.0f); // clamped to +6 dB
    out = runRack (r.rack, constantSignals (2, 1024, 1.0f), 100);
    const double top = std::pow (10.0, 6.0 / 20.0);
    EXPECT_NEAR (out[0][0], 1.0 + (top - 1.0) / ramp, 1.0e-5);
    EXPECT_NEAR (out[0][(size_t) ramp / 2 - 1], 1.0 + (top - 1.0) / 2.0, 1.0e-4);
    EXPECT_NEAR (out[1][(size_t) ramp - 1], top, 1.0e-5);
    EXPECT_NEAR (out[1][1000], top, 1.0e-5);

    r.rack.setBusGain (1, -80.0f);
    out = runRack (r.rack, constantSignals (2, 1024, 1.0f));
    EXPECT_EQ (out[0][1000], 0.0f);

    r.rack.setBusGain (16, 0.0f);
    r.rack.setBusGain (-1, 0.0f);
    out = runRack (r.rack, constantSignals (2, 1024, 1.0f));
    EXPECT_EQ (out[0][1000], 0.0f) << "an index outside 0..15 does nothing";

    EXPECT_FLOAT_EQ (r.rack.graphCopy().buses[1].gainDb, 0.0f) << "the model is not touched";
}

TEST (RackGraphRendering, SerialAndGraphRacksAgreeOnASimpleChain)
{
    // The same two modules once on the serial path and once through a graph that only adds an input
    // gain of 0 dB and a mix of 1 with a stereo pan of 0 (but is not default because of a send muted).
    auto configure = [] (EngineScript& s, const std::string&, int index) { s.latency = 5 + 7 * (index % 2); s.outputGain = 0.7f; };
    std::vector<graph::ModuleRef> modules;
    modules.push_back (glue());
    modules.push_back (glue());
    GraphRack serial (modules, {}, 2, configure);

    graph::Graph g;
    g.buses = { bus ("main"), bus ("spare") };
    g.routes = { send ("off", graph::SourceKind::input, {}, graph::Port::mainInput, "spare") };
    g.routes[0].muted = true;
    GraphRack graphRack (modules, g, 2, configure);

    auto input = impulseSignals (2, 300, 3);
    input[1][40] = 0.5f;
    const auto a = runRack (serial.rack, input, 50);
    const auto b = runRack (graphRack.rack, input, 50);
    EXPECT_EQ (serial.rack.latencySamples(), graphRack.rack.latencySamples());
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 300; ++i)
            ASSERT_NEAR (a[(size_t) c][(size_t) i], b[(size_t) c][(size_t) i], 1.0e-7) << c << " " << i;
}
