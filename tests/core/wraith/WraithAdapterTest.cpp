/*
 * Drives the Wraith reverb adapter along the path a host takes: an XML state names an impulse
 * response and its digest, prepare loads and verifies it, and process turns fifteen normalised
 * values and a tempo into the engine's runtime record. The mapping functions are checked on their
 * own with tables of values. The adapter is then run against real files in scratch folders,
 * including what a refused prepare or block must leave untouched. Blocks are accepted only after a
 * successful prepare, and each prepare needs the IR file to be readable again.
 */
#include "Core/Wraith/WraithAdapter.h"

#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"
#include "state/LibraryFixtures.h"

#include <juce_cryptography/juce_cryptography.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vantor;
using namespace vantor::irverb;
using namespace vantor::test;

namespace
{
constexpr double rate = 48000.0;
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();

using Values = std::vector<float>;

// The values stand in the order of parameterSpecs, and defaultsWith indexes this list by Param, so
// the enum and the specs must keep the same order.
Values defaults()
{
    Values v;
    for (const auto& spec : parameterSpecs())
        v.push_back (spec.defaultNormalised);
    return v;
}

Values defaultsWith (std::initializer_list<std::pair<Param, float>> changes)
{
    auto v = defaults();
    for (const auto& [id, value] : changes)
        v[(size_t) id] = value;
    return v;
}

/** The division index as a normalised predelayDivision value. */
float division (int index)
{
    // Eighteen divisions, 0 to 17, are spread evenly over 0 to 1: the 1/16 note is index 4 and so
    // 4 / 17, about 0.235.
    return (float) index / 17.0f;
}

void expectRuntime (const RuntimeParameters& actual, const RuntimeParameters& expected, const std::string& name)
{
    // The tolerance grows with the expected value: 1.0e-4 for values up to 1, but 2 Hz at 20000
    // Hz, where float rounding is coarser. A NaN fails, because a comparison with it is false.
    const auto near = [] (float a, float b) { return std::abs (a - b) <= 1.0e-4f * std::max (1.0f, std::abs (b)); };
    EXPECT_PRED2 (near, actual.mix, expected.mix) << name;
    EXPECT_PRED2 (near, actual.reverseBalance, expected.reverseBalance) << name;
    EXPECT_PRED2 (near, actual.predelayMs, expected.predelayMs) << name;
    EXPECT_PRED2 (near, actual.toneHz, expected.toneHz) << name;
    EXPECT_PRED2 (near, actual.width, expected.width) << name;
    EXPECT_PRED2 (near, actual.wraith, expected.wraith) << name;
    EXPECT_EQ (actual.wraithPitch, expected.wraithPitch) << name;
    EXPECT_PRED2 (near, actual.wraithTime, expected.wraithTime) << name;
    EXPECT_PRED2 (near, actual.wraithDrift, expected.wraithDrift) << name;
    EXPECT_PRED2 (near, actual.wraithTone, expected.wraithTone) << name;
    EXPECT_PRED2 (near, actual.wraithVerb, expected.wraithVerb) << name;
    EXPECT_PRED2 (near, actual.duck, expected.duck) << name;
    EXPECT_PRED2 (near, actual.wraithWidth, expected.wraithWidth) << name;
    EXPECT_EQ (actual.bypassed, expected.bypassed) << name;
}

/** A default module state with some WraithIR attributes replaced. */
std::unique_ptr<juce::XmlElement> stateWith (std::initializer_list<std::pair<const char*, juce::String>> changes)
{
    auto state = defaultModuleState();
    // ir points into the tree that state owns, so the edits travel with the returned pointer. It
    // is not checked for null: defaultModuleState has to contain a WraithIR child.
    auto* ir = state->getChildByName ("WraithIR");
    for (const auto& [name, value] : changes)
        ir->setAttribute (name, value);
    return state;
}

/** An IR library of its own (the process environment points at it while the object lives) holding one
    short IR under its digest. */
struct UserLibrary
{
    // scratch must stay declared above environment: members are initialised in declaration order,
    // and the initialiser of environment reads scratch.folder. Destruction runs the other way
    // round, so the environment override ends before the folder object goes.
    ScratchFolder scratch;
    ScopedEnvironment environment { "VANTOR_IR_LIBRARY", scratch.folder.getFullPathName() };
    juce::String digest;

    UserLibrary()
    {
        // The file gets its final name only after its bytes are hashed, because the name is the
        // digest. file() builds its path from digest and is meaningful only once that is set.
        const auto made = shortIr (scratch.folder.getChildFile ("made.wav"));
        juce::FileInputStream in (made);
        digest = juce::SHA256 (in).toHexString();
        made.moveFileTo (file());
    }

    juce::File file() const { return scratch.folder.getChildFile (digest + ".wav"); }

    std::unique_ptr<juce::XmlElement> state (std::initializer_list<std::pair<const char*, juce::String>> changes = {}) const
    {
        // The library's own identity goes in first and the caller's changes after it, so a caller
        // can replace even sha256 while the asset stays a user one.
        auto s = stateWith ({ { "assetId", userAssetId }, { "sha256", digest } });
        for (const auto& [name, value] : changes)
            s->getChildByName ("WraithIR")->setAttribute (name, value);
        return s;
    }
};

std::unique_ptr<WraithEngineAdapter> adapterFor (const juce::XmlElement* state, const juce::File& factoryFolder = {})
{
    auto engine = WraithEngineAdapter::create (state, factoryFolder);
    // Ownership passes from the base pointer to the derived one. The cast is unchecked, so create
    // must keep returning a WraithEngineAdapter.
    return std::unique_ptr<WraithEngineAdapter> (static_cast<WraithEngineAdapter*> (engine.release()));
}

/** One stereo block of a decaying tone, processed; returns the output. */
std::array<std::vector<float>, 2> runBlock (ModuleEngine& engine, const Values& values, int frames = 256, bool expectOk = true)
{
    // Processing works in place: the input is written into block and the same memory is returned
    // as the output. The left input peaks at 0.5, which the meter checks rely on.
    std::array<std::vector<float>, 2> block { std::vector<float> ((size_t) frames), std::vector<float> ((size_t) frames) };
    for (int n = 0; n < frames; ++n)
    {
        block[0][(size_t) n] = 0.5f * std::sin (0.05f * (float) n);
        block[1][(size_t) n] = 0.25f * std::cos (0.03f * (float) n);
    }
    float* channels[] = { block[0].data(), block[1].data() };
    EXPECT_EQ (engine.process (channels, 2, frames, values, false), expectOk);
    return block;
}
} // namespace

TEST (WraithAdapter, ToRuntimeMapsEveryFieldInItsOwnUnits)
{
    // These records are filled by position, so they follow the field order of RuntimeParameters.
    // Fifteen values become fourteen fields: sync and division are folded into the predelay, and
    // bypassed comes from a separate argument.
    const RuntimeParameters lows = { 0.0f, 0.0f, 0.0f, 200.0f, 0.0f, 0.0f, -12, 0.0f, 0.0f, 1000.0f, 0.0f, 0.0f, 0.0f, true };
    const RuntimeParameters highs = { 1.0f, 1.0f, 500.0f, 20000.0f, 2.0f, 1.0f, 12, 200.0f, 50.0f, 16000.0f, 1.0f, 1.0f, 1.0f, false };
    // Distinct values everywhere, so a field read from its neighbour (duck and wraithWidth swap places
    // between the parameter list and the record) shows.
    const Values distinct { 0.11f, 0.22f, 0.33f, 0.5f, 0.75f, 0.0f, 1.0f, 0.44f, 0.5f, 0.6f, 0.4f, 0.5f, 0.66f, 0.77f, 0.88f };
    // Worked from the list above: 0.33 of 500 ms is 165 ms, and 0.5 on the tone controls lands on
    // the geometric mean, 2000 Hz between 200 and 20000 and 4000 Hz between 1000 and 16000. Sync
    // is 0, so the division of 1.0 must have no effect.
    const RuntimeParameters middle = { 0.11f, 0.22f, 165.0f, 2000.0f, 1.5f, 0.44f, 0, 120.0f, 20.0f, 4000.0f, 0.66f, 0.88f, 0.77f, false };

    struct Case
    {
        const char* name;
        Values values;
        bool bypassed;
        RuntimeParameters expected;
    };
    const Case cases[] = {
        { "all zero, bypassed", Values (15, 0.0f), true, lows },
        // Sync on at 120 BPM, 16 beats: 8000 ms wanted, the cap applies.
        { "all one", Values (15, 1.0f), false, highs },
        { "distinct values", distinct, false, middle },
        // The normalised defaults are the engine's own starting values.
        { "defaults", defaults(), false, RuntimeParameters {} },
    };
    for (const auto& c : cases)
        expectRuntime (toRuntime (c.values, c.bypassed, 120.0), c.expected, c.name);
}

TEST (WraithAdapter, SteppedChoicesRoundHalvesAwayFromZero)
{
    struct Case
    {
        float pitch;
        int semitones;
    };
    // The five choices sit at quarters, so the index is the value times 4, rounded. 0.125 gives
    // 0.5 and must go up to index 1 (-7), and 0.625 gives 2.5 and must go to index 3 (7); rounding
    // halves to even would yield -12 and 0 instead.
    const Case pitches[] = {
        { 0.0f, -12 }, { 0.124f, -12 }, { 0.125f, -7 }, { 0.25f, -7 }, { 0.375f, 0 },
        { 0.5f, 0 }, { 0.625f, 7 }, { 0.75f, 7 }, { 0.874f, 7 }, { 0.875f, 12 }, { 1.0f, 12 },
    };
    for (const auto& c : pitches)
        EXPECT_EQ (toRuntime (defaultsWith ({ { Param::wraithPitch, c.pitch } }), false, 120.0).wraithPitch, c.semitones) << c.pitch;

    // The division index shows through the time the synced predelay asks for at 140 BPM: the runtime
    // predelay below the cap, the notice's wanted time above it. The index moves at the half-way points.
    struct Division
    {
        float value;
        int index;
    };
    const Division divisions[] = {
        { 0.0f, 0 }, { 0.49f / 17.0f, 0 }, { 0.51f / 17.0f, 1 }, { division (4), 4 }, { 6.49f / 17.0f, 6 },
        { 6.51f / 17.0f, 7 }, { 16.4f / 17.0f, 16 }, { 16.6f / 17.0f, 17 }, { 1.0f, 17 },
    };
    for (const auto& d : divisions)
    {
        const auto values = defaultsWith ({ { Param::predelaySync, 1.0f }, { Param::predelayDivision, d.value } });
        const auto notices = parameterNotices (values, 140.0);
        // At 140 BPM a beat is 428.57 ms. Index 4, a quarter of a beat, wants 107.14 ms and is
        // read from the runtime; index 17, sixteen beats, wants 6857 ms, far above the 500 ms cap,
        // so only the notice still carries it.
        const double wanted = notices.empty() ? (double) toRuntime (values, false, 140.0).predelayMs : notices[0].wantedMs;
        EXPECT_NEAR (wanted, 60000.0 / 140.0 * tempoDivisionBeats[(size_t) d.index], 1.0e-3) << d.value;
    }
}

TEST (WraithAdapter, SyncedPredelayIsCappedWithATempoNotice)
{
    struct Case
    {
        const char* name;
        float sync;
        float divisionValue;
        float predelay;
        double bpm;
        double runtimeMs;
        double noticeWantedMs; // 0: no notice
    };
    // Tempos from 20 to 999 count, both ends included; values outside, and NaN, are read as 140. A
    // wanted time equal to the cap is no overrun: four beats at 480 BPM are exactly 500 ms and
    // raise no notice, while sixteen beats at 999 BPM want 961 ms and do.
    const Case cases[] = {
        { "sync off reads the plain predelay", 0.0f, 1.0f, 0.25f, 120.0, 125.0, 0.0 },
        { "sync exactly at one half is still off", 0.5f, 1.0f, 0.25f, 120.0, 125.0, 0.0 },
        { "1/16 at 120 BPM", 1.0f, division (4), 0.25f, 120.0, 125.0, 0.0 },
        { "one bar at 120 BPM", 1.0f, division (15), 0.0f, 120.0, 500.0, 2000.0 },
        { "one bar at 480 BPM lands on the cap", 1.0f, division (15), 0.0f, 480.0, 500.0, 0.0 },
        { "16 beats at 999 BPM", 1.0f, 1.0f, 0.0f, 999.0, 500.0, 16.0 * 60000.0 / 999.0 },
        { "8 beats at 999 BPM fits", 1.0f, division (16), 0.0f, 999.0, 8.0 * 60000.0 / 999.0, 0.0 },
        { "1000 BPM counts as 140", 1.0f, division (7), 0.0f, 1000.0, 30000.0 / 140.0, 0.0 },
        { "19 BPM counts as 140", 1.0f, division (7), 0.0f, 19.0, 30000.0 / 140.0, 0.0 },
        { "20 BPM is a tempo", 1.0f, division (7), 0.0f, 20.0, 500.0, 1500.0 },
        { "no tempo counts as 140", 1.0f, division (7), 0.0f, std::numeric_limits<double>::quiet_NaN(), 30000.0 / 140.0, 0.0 },
    };
    for (const auto& c : cases)
    {
        const auto values = defaultsWith ({ { Param::predelaySync, c.sync }, { Param::predelayDivision, c.divisionValue }, { Param::predelayMs, c.predelay } });
        EXPECT_NEAR (toRuntime (values, false, c.bpm).predelayMs, c.runtimeMs, 1.0e-3) << c.name;
        const auto notices = parameterNotices (values, c.bpm);
        if (c.noticeWantedMs == 0.0)
        {
            EXPECT_TRUE (notices.empty()) << c.name;
            // The checks below read notices[0], which does not exist here.
            continue;
        }
        ASSERT_EQ (notices.size(), 1u) << c.name;
        EXPECT_EQ (notices[0].parameter, "predelayDivision") << c.name;
        EXPECT_NEAR (notices[0].wantedMs, c.noticeWantedMs, 1.0e-9) << c.name;
        EXPECT_EQ (notices[0].appliedMs, 500.0) << c.name;
    }

    // Complete, this list would bring a notice, since sixteen beats at 120 BPM want 8000 ms. With
    // one value missing it must bring none.
    auto fourteen = defaultsWith ({ { Param::predelaySync, 1.0f }, { Param::predelayDivision, 1.0f } });
    fourteen.pop_back();
    EXPECT_TRUE (parameterNotices (fourteen, 120.0).empty()) << "not the module's list";
}

TEST (WraithAdapter, ParameterListsMustBeFifteenFiniteValuesInRange)
{
    auto withValue = [] (float v) { return defaultsWith ({ { Param::width, v } }); };
    // Resizing cuts the list or pads it with 0.5, a legal value, so only the count can make these
    // lists invalid.
    auto sized = [] (size_t n) { auto v = defaults(); v.resize (n, 0.5f); return v; };
    struct Case
    {
        const char* name;
        Values values;
        bool valid;
    };
    const Case cases[] = {
        { "defaults", defaults(), true }, { "zero", withValue (0.0f), true }, { "one", withValue (1.0f), true },
        { "NaN", withValue (notANumber), false }, { "infinity", withValue (std::numeric_limits<float>::infinity()), false },
        { "below zero", withValue (-0.001f), false }, { "above one", withValue (1.001f), false },
        { "fourteen", sized (14), false }, { "sixteen", sized (16), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (isValidParameterList (c.values), c.valid) << c.name;
}

TEST (WraithAdapter, TempoOutsideItsRangeIsStoredAs140AndMarksTheChange)
{
    UserLibrary library;
    // 1/64 note: the synced predelay follows the stored tempo without reaching the cap.
    const auto values = defaultsWith ({ { Param::predelaySync, 1.0f }, { Param::predelayDivision, 0.0f } });
    // A 1/64 note is a sixteenth of a beat: 31.25 ms at 120 BPM and 187.5 ms even at 20 BPM, so
    // the 500 ms cap does not hide the tempo.
    auto synced = [] (double bpm) { return (float) (60000.0 / bpm / 16.0); };

    struct Case
    {
        double tempo;
        double stored;
    };
    const Case cases[] = { { 1000.0, 140.0 }, { 19.0, 140.0 }, { std::numeric_limits<double>::quiet_NaN(), 140.0 },
                           { 20.0, 20.0 }, { 999.0, 999.0 }, { 140.0, 140.0 } };
    for (const auto& c : cases)
    {
        const auto state = library.state();
        auto adapter = adapterFor (state.get());
        // Starting from 120 BPM gives each stored tempo in the table, 140 included, a predelay
        // that differs from the one prepared here.
        adapter->setTempo (120.0, false);
        ASSERT_TRUE (adapter->prepare (rate, 256, 2, values, false).wasOk());
        EXPECT_FLOAT_EQ (adapter->irEngine().runtimeParameters().predelayMs, synced (120.0));
        // The controls are unchanged: only the tempo-changed mark makes the block hand new values.
        adapter->setTempo (c.tempo, false);
        runBlock (*adapter, values);
        EXPECT_FLOAT_EQ (adapter->irEngine().runtimeParameters().predelayMs, synced (c.stored)) << c.tempo;
    }

    // The rise follows the stored tempo at the next prepare: 1000 BPM is kept as 140 and a following
    // 140 leaves it there.
    const auto state = library.state ({ { "riseSync", "1" }, { "riseBeats", "1" } });
    auto adapter = adapterFor (state.get());
    ASSERT_TRUE (adapter->prepare (rate, 256, 2, values, false).wasOk());
    // One beat of rise at 140 BPM is 20571.4 samples, rounded to 20571; at 120 BPM it is 24000.
    const int at140 = (int) std::llrint (60.0 / 140.0 * rate);
    EXPECT_EQ (adapter->irEngine().overview().reverseFrames, at140) << "no host tempo yet: 140";
    adapter->setTempo (120.0, false);
    ASSERT_TRUE (adapter->prepare (rate, 256, 2, values, false).wasOk());
    EXPECT_EQ (adapter->irEngine().overview().reverseFrames, (int) (0.5 * rate));
    adapter->setTempo (1000.0, false);
    runBlock (*adapter, values);
    ASSERT_TRUE (adapter->prepare (rate, 256, 2, values, false).wasOk());
    EXPECT_EQ (adapter->irEngine().overview().reverseFrames, at140) << "1000 BPM is stored as 140";
    adapter->setTempo (140.0, false);
    runBlock (*adapter, values);
    EXPECT_FLOAT_EQ (adapter->irEngine().runtimeParameters().predelayMs, synced (140.0));
    ASSERT_TRUE (adapter->prepare (rate, 256, 2, values, false).wasOk());
    EXPECT_EQ (adapter->irEngine().overview().reverseFrames, at140);
}

TEST (WraithAdapter, DisplayAnswersZerosBeforePrepareAndTheOverviewAfter)
{
    // No override: the factory IRs beside the test executable, as beside a bundle's code.
    const auto state = stateWith ({ { "anticipate", "1" } });
    auto adapter = adapterFor (state.get());
    const juce::var display = juce::JSON::parse (R"({"op":"display"})");

    // Joining the names pins both the set of properties and their order, so an added key fails as
    // well.
    auto namesOf = [] (const juce::var& reply) {
        juce::StringArray names;
        if (auto* object = reply.getDynamicObject())
            for (const auto& p : object->getProperties())
                names.add (p.name.toString());
        return names.joinIntoString (",");
    };
    // The adapter exists but has no IR prepared yet. The reply must already have its full shape,
    // with 128 zeros for each curve rather than empty arrays.
    const auto before = adapter->handleRequest (display, defaults());
    EXPECT_EQ (namesOf (before), "forward,reverse,forwardFrames,reverseFrames,latency");
    for (const char* key : { "forward", "reverse" })
    {
        ASSERT_EQ (before[key].size(), 128) << key;
        for (const auto& v : *before[key].getArray())
            EXPECT_EQ ((double) v, 0.0) << key;
    }
    EXPECT_EQ ((int) before["forwardFrames"], 0);
    EXPECT_EQ ((int) before["reverseFrames"], 0);
    EXPECT_EQ ((int) before["latency"], 0);
    EXPECT_TRUE (adapter->handleRequest (juce::JSON::parse (R"({"op":"trace"})"), defaults()).isVoid());
    EXPECT_TRUE (adapter->handleRequest ({}, defaults()).isVoid());
    EXPECT_EQ (adapter->latencySamples(), 0);
    EXPECT_EQ (adapter->tailSeconds(), 0.0);

    ASSERT_TRUE (adapter->prepare (rate, 256, 2, defaults(), false).wasOk());
    const auto& view = adapter->irEngine().overview();
    EXPECT_EQ (view.assetId, factoryImpulses[0].assetId);
    // The empty parameter list shows that the answer is drawn from the prepared engine and not
    // from the values passed in.
    const auto after = adapter->handleRequest (display, {});
    EXPECT_EQ (namesOf (after), "forward,reverse,forwardFrames,reverseFrames,latency");
    // Equality point by point would also hold between two curves of zeros; the sums prove there is
    // something in them.
    double forwardSum = 0.0, reverseSum = 0.0;
    for (int i = 0; i < 128; ++i)
    {
        EXPECT_FLOAT_EQ ((float) (double) after["forward"][i], view.forward[(size_t) i]) << i;
        EXPECT_FLOAT_EQ ((float) (double) after["reverse"][i], view.reverse[(size_t) i]) << i;
        forwardSum += (double) after["forward"][i];
        reverseSum += (double) after["reverse"][i];
    }
    EXPECT_GT (forwardSum, 0.0);
    EXPECT_GT (reverseSum, 0.0);
    EXPECT_EQ ((int) after["forwardFrames"], view.forwardFrames);
    // The rise in this state is 0.5 s, 24000 frames at 48 kHz; the latency checked below is one
    // less, 23999.
    EXPECT_EQ ((int) after["reverseFrames"], (int) (0.5 * rate));
    // PRE-VERB: the dry and forward paths wait for the rise.
    EXPECT_EQ ((int) after["latency"], (int) (0.5 * rate) - 1);
    EXPECT_EQ (adapter->latencySamples(), (int) (0.5 * rate) - 1);
    EXPECT_GT (adapter->tailSeconds(), 0.0);
}

TEST (WraithAdapter, ProcessRefusalsTouchNeitherAudioNorMeters)
{
    UserLibrary library;
    const auto state = library.state();
    auto adapter = adapterFor (state.get());
    ASSERT_TRUE (adapter->prepare (rate, 256, 2, defaults(), false).wasOk());
    // An accepted block comes first, so that the meters hold non-zero readings a refusal could
    // disturb. Its input peak is 0.5, unlike the 0.75 of the buffers below, so a refused block
    // that still reached the meters would show.
    runBlock (*adapter, defaults());
    const auto metered = adapter->meters();
    ASSERT_GT (metered.inputPeak, 0.4f);
    ASSERT_GT (metered.outputPeak, 0.0f);

    std::vector<float> left (64, 0.75f), right (64, -0.75f);
    float* both[] = { left.data(), right.data() };
    float* mono[] = { left.data() };
    float* withNull[] = { left.data(), nullptr };
    auto fourteen = defaults();
    fourteen.pop_back();
    struct Case
    {
        const char* name;
        float* const* channels;
        int numChannels;
        int numSamples;
        Values values;
    };
    // Each case breaks one condition and leaves the other arguments valid. The same two buffers
    // are passed from case to case, so their content is compared after each one.
    const Case cases[] = {
        { "a NaN parameter", both, 2, 64, defaultsWith ({ { Param::mix, notANumber } }) },
        { "an infinite parameter", both, 2, 64, defaultsWith ({ { Param::duck, std::numeric_limits<float>::infinity() } }) },
        { "a parameter above one", both, 2, 64, defaultsWith ({ { Param::wraithVerb, 1.5f } }) },
        { "fourteen parameters", both, 2, 64, fourteen },
        { "one channel on a stereo preparation", mono, 1, 64, defaults() },
        { "a negative sample count", both, 2, -1, defaults() },
        { "no channel array", nullptr, 2, 64, defaults() },
        { "a null channel", withNull, 2, 64, defaults() },
    };
    for (const auto& c : cases)
    {
        EXPECT_FALSE (adapter->process (c.channels, c.numChannels, c.numSamples, c.values, false)) << c.name;
        EXPECT_EQ (left, std::vector<float> (64, 0.75f)) << c.name;
        EXPECT_EQ (right, std::vector<float> (64, -0.75f)) << c.name;
        EXPECT_EQ (adapter->meters().inputPeak, metered.inputPeak) << c.name;
        EXPECT_EQ (adapter->meters().outputPeak, metered.outputPeak) << c.name;
    }
    EXPECT_FLOAT_EQ (adapter->irEngine().runtimeParameters().mix, 0.3f) << "a refused list reaches no runtime";
    // The buffers refused so far go through once the arguments are valid, which shows that no
    // refusal left the adapter stuck.
    EXPECT_TRUE (adapter->process (both, 2, 64, defaults(), false));
    EXPECT_FLOAT_EQ (adapter->meters().inputPeak, 0.75f);

    // Changing controls, bypass and tempo between blocks hands new values without allocating or locking.
    std::vector<float> noiseLeft (512), noiseRight (512);
    for (size_t i = 0; i < noiseLeft.size(); ++i)
        noiseLeft[i] = noiseRight[i] = 0.3f * std::sin (0.1f * (float) i);
    // The lists are built ahead because filling a vector allocates, which the probe around the
    // loop below does not permit. They step through the five pitch choices and switch sync on for
    // odd b, where a tempo change can matter.
    std::array<Values, 8> settings;
    for (size_t b = 0; b < settings.size(); ++b)
        settings[b] = defaultsWith ({ { Param::mix, (float) b / 8.0f }, { Param::wraith, 0.5f }, { Param::wraithPitch, (float) (b % 5) / 4.0f },
                                      { Param::predelaySync, (float) (b % 2) }, { Param::duck, 0.5f } });
    EXPECT_REALTIME_SAFE ({
        for (size_t b = 0; b < 32; ++b)
        {
            // Tempo, settings and bypass repeat every 3, 8 and 7 blocks, so no combination of the
            // three comes twice within the 32 blocks.
            adapter->setTempo (b % 3 == 0 ? 90.0 : 150.0, false);
            float* channels[] = { noiseLeft.data(), noiseRight.data() };
            adapter->process (channels, 2, 512, settings[b % settings.size()], b % 7 == 0);
        }
    });
}

TEST (WraithAdapter, PrepareRefusalTexts)
{
    UserLibrary library;
    ScratchFolder factory;
    juce::File (VANTOR_FACTORY_IRS_DIR).copyDirectoryTo (factory.folder);
    const juce::String absentDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const juce::String locate = "Wraith user IR 01234567 is missing from the IR library: use LOCATE MISSING IR (no substitute was loaded).";

    // A file under another IR's digest: the bytes do not prove the name.
    const auto impostor = shortIr (library.scratch.folder.getChildFile (absentDigest.replaceCharacter ('0', 'f') + ".wav"), 3);
    ScratchFolder emptyFactory;
    ScratchFolder swappedFactory;
    juce::File (VANTOR_FACTORY_IRS_DIR).copyDirectoryTo (swappedFactory.folder);
    // Keeps the factory file's name but replaces its content, the factory counterpart of the user
    // IR with another's bytes. The folder is a copy, so the real factory files stay as they are.
    shortIr (swappedFactory.folder.getChildFile (factoryImpulses[0].fileName), 5);

    struct Case
    {
        const char* name;
        std::unique_ptr<juce::XmlElement> state;
        juce::File factoryFolder;
        double sampleRate;
        Values values;
        juce::String message; // empty: any refusal
    };
    Case cases[] = {
        { "user IR absent from the library", library.state ({ { "sha256", absentDigest } }), {}, rate, defaults(), locate },
        { "user IR whose bytes are another's", library.state ({ { "sha256", absentDigest.replaceCharacter ('0', 'f') } }), {}, rate, defaults(),
          "Wraith user IR f1234567: Wraith IR SHA256 does not match its saved identity." },
        { "factory IR absent from its folder", defaultModuleState(), emptyFactory.folder, rate, defaults(),
          "QWX_IR_WRAITH_COURIER_01: Wraith IR is missing or exceeds the 32 MiB import bound." },
        { "factory IR replaced by another file", defaultModuleState(), swappedFactory.folder, rate, defaults(),
          "QWX_IR_WRAITH_COURIER_01: Wraith IR SHA256 does not match its saved identity." },
        { "payload out of bounds", stateWith ({ { "space", "3" } }), factory.folder, rate, defaults(),
          "Wraith prepared timing is outside prototype bounds (tempo 0 selects the 120 BPM fallback)." },
        { "payload without a WraithIR", std::make_unique<juce::XmlElement> ("Module"), factory.folder, rate, defaults(),
          "Wraith requires one schema 1 WraithIR with causal reversed-ir mode." },
        { "no payload at all", nullptr, factory.folder, rate, defaults(), "Wraith needs an explicit Module/WraithIR resource payload." },
        { "a NaN parameter", defaultModuleState(), factory.folder, rate, defaultsWith ({ { Param::toneHz, notANumber } }), {} },
        { "sixteen parameters", defaultModuleState(), factory.folder, rate, Values (16, 0.5f), {} },
        { "22.05 kHz", defaultModuleState(), factory.folder, 22050.0, defaults(), "Wraith supports mono/stereo, 44.1..192 kHz, blocks 1..8192." },
    };
    ASSERT_TRUE (impostor.existsAsFile());
    for (auto& c : cases)
    {
        // The state pointer is null in the case with no payload: creating the adapter still
        // succeeds and the refusal comes from prepare.
        auto adapter = adapterFor (c.state.get(), c.factoryFolder);
        // Twice: the rack prepares again after every change, and the refusal stays the same.
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            const auto result = adapter->prepare (c.sampleRate, 256, 2, c.values, false);
            ASSERT_TRUE (result.failed()) << c.name;
            // The two parameter-list cases leave the message open and check only that prepare
            // fails.
            if (c.message.isNotEmpty())
            {
                EXPECT_EQ (result.getErrorMessage(), c.message) << c.name;
            }
        }
        // With no earlier success to fall back on, a failed prepare leaves the adapter unprepared:
        // no latency, no tail, and a block of 64 samples is refused.
        EXPECT_FALSE (adapter->irEngine().isPrepared()) << c.name;
        EXPECT_EQ (adapter->latencySamples(), 0) << c.name;
        EXPECT_EQ (adapter->tailSeconds(), 0.0) << c.name;
        runBlock (*adapter, defaults(), 64, false);
    }

    // Located: once the file is in the library under its digest, the same state prepares.
    const auto located = library.state();
    auto adapter = adapterFor (located.get());
    EXPECT_TRUE (adapter->prepare (rate, 256, 2, defaults(), false).wasOk());
    EXPECT_EQ (adapter->irEngine().overview().sha256, library.digest);
    EXPECT_EQ (adapter->irEngine().overview().assetId, userAssetId);
}

TEST (WraithAdapter, ARefusedPrepareKeepsThePreviousIrAndSettings)
{
    UserLibrary library;
    const auto state = library.state ({ { "riseSeconds", "0.25" }, { "space", "0.5" }, { "transform", "varispeed" } });
    // mix 0.8 differs from its default 0.3, and the rise of 0.25 s from the 0.5 s of the default
    // state, so a failed prepare that fell back to defaults would be noticed.
    const auto values = defaultsWith ({ { Param::mix, 0.8f }, { Param::wraith, 0.4f } });
    auto adapter = adapterFor (state.get());
    ASSERT_TRUE (adapter->prepare (rate, 256, 2, values, false).wasOk());
    const auto& engine = adapter->irEngine();
    // This is a copy, while engine stays a reference: the checks below hold the live engine
    // against the snapshot. A reference here would compare the overview with itself.
    const auto before = engine.overview();
    const auto transform = engine.transform();
    const auto runtime = engine.runtimeParameters();
    const int latency = adapter->latencySamples();
    const double tail = adapter->tailSeconds();

    // Read once while the file is intact, as both file cases write it back from this copy.
    const auto originalBytes = [&] { juce::MemoryBlock b; library.file().loadFileAsData (b); return b; }();
    struct Case
    {
        const char* name;
        std::function<void()> before; // changes the world before the prepare
        double sampleRate;
        Values values;
        std::function<void()> after; // puts it back
    };
    // The first two cases spoil the IR on disk under its unchanged name, the other two the
    // arguments. Each calls prepare again on the adapter that is already running, which must go on
    // with the IR it loaded before.
    const Case cases[] = {
        { "the library file now holds other bytes", [&] { shortIr (library.file(), 9); }, rate, values,
          [&] { library.file().replaceWithData (originalBytes.getData(), originalBytes.getSize()); } },
        { "the library file is gone", [&] { library.file().deleteFile(); }, rate, values,
          [&] { library.file().replaceWithData (originalBytes.getData(), originalBytes.getSize()); } },
        { "an unsupported rate", [] {}, 22050.0, values, [] {} },
        { "a parameter list with NaN", [] {}, rate, defaultsWith ({ { Param::mix, notANumber } }), [] {} },
    };
    for (const auto& c : cases)
    {
        c.before();
        EXPECT_TRUE (adapter->prepare (c.sampleRate, 256, 2, c.values, false).failed()) << c.name;
        // The file is restored before the checks, so each case starts from an intact library and
        // the checks see only what the adapter itself has kept.
        c.after();
        EXPECT_TRUE (engine.isPrepared()) << c.name;
        EXPECT_EQ (engine.overview().sha256, before.sha256) << c.name;
        EXPECT_EQ (engine.overview().irFrames, before.irFrames) << c.name;
        EXPECT_EQ (engine.overview().forwardFrames, before.forwardFrames) << c.name;
        EXPECT_EQ (engine.overview().reverseFrames, before.reverseFrames) << c.name;
        EXPECT_EQ (engine.overview().runRate, rate) << c.name;
        // The whole curve is compared, which would expose an IR of the same length but with other
        // content.
        EXPECT_EQ (engine.overview().forward, before.forward) << c.name;
        EXPECT_EQ (engine.transform().riseSeconds, transform.riseSeconds) << c.name;
        EXPECT_EQ (engine.transform().space, transform.space) << c.name;
        EXPECT_EQ (engine.transform().stretch, transform.stretch) << c.name;
        EXPECT_FLOAT_EQ (engine.runtimeParameters().mix, runtime.mix) << c.name;
        EXPECT_FLOAT_EQ (engine.runtimeParameters().wraith, runtime.wraith) << c.name;
        EXPECT_EQ (adapter->latencySamples(), latency) << c.name;
        EXPECT_EQ (adapter->tailSeconds(), tail) << c.name;
        // Still running as before: blocks at the old channel count are processed.
        runBlock (*adapter, values);
        EXPECT_GT (adapter->meters().outputPeak, 0.0f) << c.name;
    }
}
