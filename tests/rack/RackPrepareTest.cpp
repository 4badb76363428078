/*
 * Checks what RackRuntime::prepare accepts, what it refuses and with which message, and what state
 * the rack is left in. Most tests put a ScriptedFactory in place first, so that prepare builds
 * scripted engines that record what they were given. They then fill the model through addModule or
 * replaceModel, call prepare, and look at its result, the recorded engines or a processed block.
 * Model edits build no engine, so the refusals tested here come from prepare itself, and a refused
 * rack has to keep answering false to process.
 */
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "framework/ModuleCatalogue.h"
#include "framework/ParamSpec.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// The literal is split because a hex escape takes every hex digit after it: \x93 would otherwise
// swallow the 192 of "192kHz". The three escaped bytes are one UTF-8 dash, which is why the text
// goes through CharPointer_UTF8.
const juce::String rateRefusal = juce::CharPointer_UTF8 ("Supported preparation: mono/stereo 44.1\xe2\x80\x93" "192kHz");

/** A rack of the given type ids with default values, its modules added through the model edit. */
void addModules (RackRuntime& rack, std::initializer_list<const char*> types)
{
    // A failed ASSERT_TRUE returns from this helper only, which is also why it has to return void.
    // The calling test is marked as failed but still runs on with the shorter model.
    for (const char* type : types)
        ASSERT_TRUE (rack.addModule (type).wasOk()) << type;
}
} // namespace

TEST (RackPrepare, NewRackRefusesAudioUntilPrepared)
{
    // Declared before the rack, so it is destroyed after it and outlives the engines the rack
    // holds.
    ScriptedFactory factory;
    RackRuntime rack;
    addModules (rack, { "gluebox" });
    AudioBlock block (2, 64, 0.5f);
    EXPECT_FALSE (rack.process (block.get(), 2, 64, nullptr, 0));
    // The indices and the value are valid here, so the answer is "try again" rather than refused:
    // only the missing preparation stands in the way.
    EXPECT_EQ (rack.setParameterRealtime (0, 0, 0.5f), RackRuntime::busyRetry);
    EXPECT_FALSE (rack.isPrepared());

    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    EXPECT_TRUE (rack.isPrepared());
    EXPECT_TRUE (rack.process (block.get(), 2, 64, nullptr, 0));
}

TEST (RackPrepare, RateAndChannelTable)
{
    ScriptedFactory factory;
    struct Case
    {
        double rate;
        int channels;
        bool accepted;
    };
    // Both ends of the range are accepted, and the values 0.1 Hz outside them are not. NaN needs
    // its own row because every ordered comparison with it is false, so a plain "too low or too
    // high" test would let it through.
    const Case cases[] = {
        { 44100.0, 2, true }, { 192000.0, 1, true }, { 96000.0, 2, true },
        { 44099.9, 2, false }, { 192000.1, 2, false }, { 0.0, 2, false },
        { std::numeric_limits<double>::quiet_NaN(), 2, false }, { std::numeric_limits<double>::infinity(), 2, false },
        { 48000.0, 0, false }, { 48000.0, 3, false }, { 48000.0, -1, false },
    };
    for (const auto& c : cases)
    {
        RackRuntime rack;
        addModules (rack, { "gluebox" });
        // The factory is shared by all the cases and its list grows with each accepted one, so the
        // count is taken afresh just before prepare.
        const auto enginesBefore = factory.created().size();
        const auto result = rack.prepare (c.rate, c.channels);
        EXPECT_EQ (result.wasOk(), c.accepted) << c.rate << " Hz, " << c.channels << " channels";
        if (! c.accepted)
        {
            EXPECT_EQ (result.getErrorMessage(), rateRefusal);
            EXPECT_EQ (factory.created().size(), enginesBefore) << "no engine is built for a refused rate";
        }
    }
}

TEST (RackPrepare, EngineGetsTempoLowLatencyAndPreparationInThatOrder)
{
    ScriptedFactory factory;
    RackRuntime rack;
    addModules (rack, { "gluebox" });
    // No engine exists yet, so the rack has to keep tempo, low latency and bypass and hand them
    // over when prepare creates the engine.
    rack.setTempo (97.0);
    rack.setLowLatency (true);
    ASSERT_TRUE (rack.setModuleBypass (rack.moduleRefs()[0].uuid, true).wasOk());
    ASSERT_TRUE (rack.prepare (88200.0, 1).wasOk());

    const auto& e = factory.engine (0);
    // Creation accounts for exactly one tempo call, and that one asks for a resync.
    EXPECT_EQ (e.tempoCalls, 1);
    EXPECT_EQ (e.resyncCalls, 1);
    EXPECT_DOUBLE_EQ (e.lastTempo, 97.0);
    EXPECT_EQ (e.lowLatencyCalls, 1);
    EXPECT_TRUE (e.lowLatencySeen);
    EXPECT_DOUBLE_EQ (e.preparedRate, 88200.0);
    // Prepare is told no block length. Engines are prepared for 64 samples, the longest chunk the
    // rack hands them.
    EXPECT_EQ (e.preparedBlockSize, 64);
    EXPECT_EQ (e.preparedChannels, 1);
    EXPECT_TRUE (e.preparedBypass);
    EXPECT_EQ (e.preparedValues, defaultParameters ("gluebox"));
}

TEST (RackPrepare, ParameterCapacityRefusals)
{
    ScriptedFactory factory;
    // 0 is below the accepted range and 641 is one more than the 640 it ends at. The list goes in
    // through replaceModel because addModule would fill in the type's own defaults.
    for (const size_t count : { (size_t) 0, (size_t) 641, (size_t) 2000 })
    {
        RackRuntime rack;
        std::vector<graph::ModuleRef> modules;
        modules.push_back (moduleOf ("gluebox", std::vector<float> (count, 0.0f)));
        rack.replaceModel (std::move (modules), {}, nullptr, false);
        const auto result = rack.prepare (48000.0, 2);
        EXPECT_EQ (result.getErrorMessage(), "Invalid prepared parameter capacity") << count;
    }
}

TEST (RackPrepare, LargestParameterListPrepares)
{
    // No type has 640 parameters; the equaliser's list is the largest and must pass the capacity check.
    ScriptedFactory factory;
    RackRuntime rack;
    addModules (rack, { "lancet" });
    // Guards the test itself: with a much shorter list, a successful prepare would say little
    // about the capacity limit.
    ASSERT_GT (defaultParameters ("lancet").size(), 500u);
    EXPECT_TRUE (rack.prepare (48000.0, 2).wasOk());
}

TEST (RackPrepare, MissingFactoryIsRefusedAndKeepsTheRackPaused)
{
    // The third argument names the types for which this factory has no engine. The type comes
    // second in the rack, so the refusal must also hold after the first module was found to have
    // one.
    ScriptedFactory factory ({}, {}, { "snapcomp" });
    RackRuntime rack;
    addModules (rack, { "gluebox", "snapcomp" });
    const auto result = rack.prepare (48000.0, 2);
    EXPECT_EQ (result.getErrorMessage(), "Registry has no matching engine factory");
    EXPECT_FALSE (rack.isPrepared());
    AudioBlock block (2, 64);
    EXPECT_FALSE (rack.process (block.get(), 2, 64, nullptr, 0));
    EXPECT_EQ (rack.moduleCount(), 2) << "the model stays as it was";
}

TEST (RackPrepare, RegisteredFactoryWithoutEngineIsRefused)
{
    // Without the test seam the factory answers none for a type whose engine does not exist yet.
    std::string withoutEngine;
    // Once a type is found, the empty() test short-circuits and no further engines are created
    // just to be thrown away.
    for (const auto& row : moduleCatalogue)
        if (withoutEngine.empty() && createModuleEngine (row.typeId) == nullptr)
            withoutEngine = row.typeId;
    if (withoutEngine.empty())
        GTEST_SKIP() << "every type has an engine now";
    RackRuntime rack;
    addModules (rack, { withoutEngine.c_str() });
    EXPECT_EQ (rack.prepare (48000.0, 2).getErrorMessage(), "Registry has no matching engine factory");
}

TEST (RackPrepare, ValidationAndEngineRefusalsPassUnchanged)
{
    {
        ScriptedFactory factory;
        RackRuntime rack;
        auto values = defaultParameters ("gluebox");
        // 1.5 lies outside the normalised range of 0 to 1. The expected text is taken from
        // validateParameters itself, so this checks that prepare hands it on unchanged, not how it
        // is worded.
        values[0] = 1.5f;
        std::vector<graph::ModuleRef> modules;
        modules.push_back (moduleOf ("gluebox", values));
        rack.replaceModel (std::move (modules), {}, nullptr, false);
        const auto expected = validateParameters ("gluebox", values, 2).getErrorMessage();
        ASSERT_TRUE (expected.isNotEmpty());
        EXPECT_EQ (rack.prepare (48000.0, 2).getErrorMessage(), expected);
    }
    {
        // Only the second engine refuses, so its message has to come through after the first one
        // was prepared successfully.
        ScriptedFactory factory ([] (EngineScript& s, const std::string&, int index) {
            if (index == 1)
                s.prepareRefusal = "Invalid Glowlev configuration";
        });
        RackRuntime rack;
        addModules (rack, { "gluebox", "glowlev" });
        EXPECT_EQ (rack.prepare (48000.0, 2).getErrorMessage(), "Invalid Glowlev configuration");
    }
}

TEST (RackPrepare, EngineLatencyGuard)
{
    struct Case
    {
        int first, second;
        bool accepted;
    };
    // The limit applies to the sum and includes 262144: 200000 + 62144 just passes, one sample
    // more does not. A negative latency is refused although its sum is far below the limit, and
    // with the same message.
    const Case cases[] = {
        { 200000, 62144, true }, { 200000, 62145, false }, { 262144, 0, true }, { 262145, 0, false },
        { -1, 0, false }, { 0, -5, false },
    };
    for (const auto& c : cases)
    {
        ScriptedFactory factory ([&] (EngineScript& s, const std::string&, int index) {
            s.latency = index == 0 ? c.first : c.second;
        });
        RackRuntime rack;
        addModules (rack, { "gluebox", "gluebox" });
        const auto result = rack.prepare (48000.0, 1);
        EXPECT_EQ (result.wasOk(), c.accepted) << c.first << " + " << c.second;
        if (c.accepted)
        {
            EXPECT_EQ (rack.latencySamples(), c.first + c.second);
        }
        else
        {
            EXPECT_EQ (result.getErrorMessage(), "Aggregate engine latency exceeds development guard");
        }
    }
}

TEST (RackPrepare, GraphRefusalIsPassedOnAndALaterPrepareSucceeds)
{
    ScriptedFactory factory;
    RackRuntime rack;
    std::vector<graph::ModuleRef> modules;
    modules.push_back (moduleOf ("gluebox", defaultParameters ("gluebox")));
    graph::Graph g;
    g.buses.push_back ({});
    // Bus ids are case-sensitive: "Main" is refused here, and changing it to "main" below is all
    // it takes for prepare to succeed.
    g.buses.back().id = "Main";
    g.outputMix = 0.5f; // not the default graph, so it is validated
    rack.replaceModel (std::move (modules), g, nullptr, false);
    EXPECT_EQ (rack.prepare (48000.0, 2).getErrorMessage(), "The first bus must be MAIN.");
    EXPECT_FALSE (rack.isPrepared());
    AudioBlock block (2, 64);
    EXPECT_FALSE (rack.process (block.get(), 2, 64, nullptr, 0));

    // The local list was moved into the rack, so the modules are copied back out of it. That works
    // because a refused prepare leaves the model in place.
    auto fixed = rack.moduleRefs();
    g.buses.back().id = "main";
    rack.replaceModel (std::move (fixed), g, nullptr, false);
    EXPECT_TRUE (rack.prepare (48000.0, 2).wasOk());
}

TEST (RackPrepare, ModuleWithoutIntegratedEnginePassesAudioUnchanged)
{
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int) { s.outputGain = 0.5f; });
    RackRuntime rack;
    std::vector<graph::ModuleRef> modules;
    // An empty value list is refused for a catalogue type, but this type has no engine to check it
    // against. The module is skipped, so only one engine is created.
    modules.push_back (moduleOf ("not-in-the-catalogue", {}));
    modules.push_back (moduleOf ("gluebox", defaultParameters ("gluebox")));
    rack.replaceModel (std::move (modules), {}, nullptr, false);
    ASSERT_TRUE (rack.prepare (48000.0, 1).wasOk());
    EXPECT_EQ (factory.created().size(), 1u);

    const auto out = runRack (rack, constantSignals (1, 128, 0.8f));
    EXPECT_FLOAT_EQ (out[0][100], 0.4f) << "the unknown module passes, the scripted one halves";
}

TEST (RackPrepare, TailIsTheSumOfTheEngines)
{
    // The tails are 0.5 and 1.5 seconds, which add up to 2.0. Taking the longest instead of the
    // sum would give 1.5.
    ScriptedFactory factory ([] (EngineScript& s, const std::string&, int index) { s.tail = 0.5 + index; });
    RackRuntime rack;
    addModules (rack, { "gluebox", "gluebox" });
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    EXPECT_DOUBLE_EQ (rack.getTailSeconds(), 2.0);
}
