/*
 * Tests which rack graphs of buses, sends and ducking keys are accepted or refused, and how the
 * model types behind them behave. The validation tables start from one valid Fixture, let a lambda
 * change it, then run the validator over the graph and its module bindings and look at the result.
 * Refusals are compared by their full message, so the tables also fix the order in which the rules
 * are checked. The model tests call the helpers directly: source lookup, ID and UUID checks, the
 * default-graph test, copying of module records, enum texts and flag reading.
 */
#include "rack/graph/Graph.h"
#include "GraphTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace vantor::graph;
using vantor::test::makeBus;
using vantor::test::makeSend;

namespace
{
// Bound to main in the fixture. It is written in lower case so that a case can use toUpperCase to
// show that letter case does not matter in a UUID.
const juce::String uuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
const juce::String uuidB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
// Well formed but missing from the fixture's bindings, so it stands for a module that is not in
// the rack. Such a source is legal in a send and gives no bus index.
const juce::String absentUuid = "f47ac10b-58cc-4372-a567-0e02b2c3d479";

/** A small valid rack: buses main, a, b; module A on main, B on a; one send input -> a. */
struct Fixture
{
    // Cases address buses by position: 0 is main, 1 is a, 2 is b. Reordering them in the
    // constructor would change what the indexed cases test.
    Graph graph;
    // Tells the validator on which bus each module sits. A send from a module counts as coming
    // from that bus, so changing a binding can create or remove feedback.
    std::vector<ModuleBinding> bindings;

    Fixture()
    {
        graph.buses = { makeBus ("main"), makeBus ("a"), makeBus ("b") };
        graph.routes = { makeSend ("s1", SourceKind::input, {}, Port::mainInput, "a") };
        // Module B sits on a, not main. Clearing the buses therefore leaves it pointing at a
        // missing bus, and a send from B into a counts as feedback.
        bindings = { { uuidA, "main", false }, { uuidB, "a", false } };
    }

    // The namespace is spelled out because this member hides the free function of the same name;
    // without it the call would look up the member itself.
    juce::Result validate() const { return vantor::graph::validate (graph, bindings); }
};

// Comparisons such as less-than and greater-than are false for NaN, so a range check written as
// "below the minimum or above the maximum" would let it pass. The NaN cases make sure that it is
// refused.
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// One refused graph: spoil changes a fresh fixture and refusal is the exact message expected. When
// spoil breaks two rules at once, refusal names the one that must be checked first.
struct BadCase
{
    const char* name;
    std::function<void (Fixture&)> spoil;
    const char* refusal;
};

// These texts are compared whole with the validator's messages, so rewording one there means
// changing it here too. The messages for the input port, the source bus and the module UUID are
// expected from sends and from ducking keys alike.
const char* const gainText = "Input and output gain must be -24 to +24 dB.";
const char* const mixText = "Invalid rack output mix or pan.";
const char* const countText = "At most 16 buses and 128 sends.";
const char* const moduleBusText = "A module refers to a bus that does not exist.";
const char* const busListText = "Sends need a bus list.";
const char* const mainText = "The first bus must be MAIN.";
const char* const busIdText = "Missing, invalid or duplicate bus ID.";
const char* const busLevelText = "Bus level must be -60 to +6 dB and balance -1 to 1.";
const char* const sendIdText = "Missing, invalid or duplicate send ID.";
const char* const sendLevelText = "Send level must be -60 to +6 dB and balance -1 to 1.";
const char* const destinationText = "A send goes to a bus that does not exist.";
const char* const inputPortText = "The rack input and the external sidechain have one port, main-input.";
const char* const busPortText = "A bus source uses bus-input, pre-level or post-level.";
const char* const sourceBusText = "A source bus does not exist.";
const char* const modulePortText = "A module source uses pre-module or post-module.";
const char* const moduleUuidText = "A module source needs the module's UUID.";
const char* const ownBusText = "A send back into its own bus would be feedback.";
const char* const duckingText = "Ducking: depth 0-24 dB, threshold -60-0 dBFS, attack 0.1-100 ms, release 10-2000 ms.";
const char* const duckOwnLevelText = "A bus cannot duck from its own level points.";
const char* const loopText = "The sends would make a feedback loop.";

// Needs at least one send in the list. The reference must not be kept across addSend, because
// push_back may move the list's storage; the duplicate-ID case copies the send first for that
// reason.
Route& firstSend (Fixture& f) { return f.graph.routes.front(); }

// Takes the send by value, so a copy of a send already in the list can be appended without
// pointing into storage that is about to move.
void addSend (Fixture& f, Route send) { f.graph.routes.push_back (std::move (send)); }

// The bus is an index into the fixture's list, while id names the key source. Depth, threshold,
// attack and release keep their defaults, which must be in range: the ranges are checked before
// the source, so a bad default would hide the source refusals expected below.
void enableDucking (Fixture& f, size_t bus, SourceKind kind, const juce::String& id, Port port)
{
    auto& d = f.graph.buses[bus].ducking;
    d.enabled = true;
    d.source = kind;
    d.sourceId = id;
    d.port = port;
}
} // namespace

TEST (GraphValidation, FixtureIsValid)
{
    // The baseline for both tables. If the untouched fixture were refused, a failing case would no
    // longer show that its own change was the cause.
    Fixture f;
    EXPECT_TRUE (f.validate().wasOk()) << f.validate().getErrorMessage();
}

// Cases with two faults pin the order. With input gain -25 and mix 2.0 both are out of range, and
// the gain message must win. With the buses cleared, module B still names a and gives the module
// message; once B is moved to main, the remaining send gives the bus list message instead.
TEST (GraphValidation, EachRefusalInItsCheckOrder)
{
    // Numeric cases sit just outside a limit, such as 24.5 against +24, 1.01 against 1, or 91
    // characters against 90. Disabled and muted sends get the same checks as active ones, so a
    // muted send at -70 dB is refused. A ducking unit is range-checked when enabled, then its key
    // source is checked, then the bus's own level points.
    const BadCase cases[] = {
        // 1. rack gains
        { "input gain above +24", [] (Fixture& f) { f.graph.inputGainDb = 24.5f; }, gainText },
        { "output gain NaN", [] (Fixture& f) { f.graph.outputGainDb = notANumber; }, gainText },
        { "gain checked before mix", [] (Fixture& f) { f.graph.inputGainDb = -25.0f; f.graph.outputMix = 2.0f; }, gainText },
        // 2. mix and pan
        { "mix above 1", [] (Fixture& f) { f.graph.outputMix = 1.01f; }, mixText },
        { "pan infinite", [] (Fixture& f) { f.graph.outputPan = -inf; }, mixText },
        { "mix checked before counts", [] (Fixture& f) { f.graph.outputPan = 1.5f; f.graph.buses.resize (17); }, mixText },
        // 3. counts, before any id is looked at
        { "17 buses", [] (Fixture& f) { f.graph.buses.resize (17); }, countText },
        { "129 sends with empty ids", [] (Fixture& f) { f.graph.routes.resize (129); }, countText },
        // 4. no bus list
        { "no buses, module off main", [] (Fixture& f) { f.graph.buses.clear(); f.graph.routes.clear(); }, moduleBusText },
        { "no buses, module check before sends", [] (Fixture& f) { f.graph.buses.clear(); }, moduleBusText },
        { "no buses, one send", [] (Fixture& f) { f.graph.buses.clear(); f.bindings[1].bus = "main"; }, busListText },
        // 5. first bus
        { "first bus Main", [] (Fixture& f) { f.graph.buses[0].id = "Main"; }, mainText },
        { "main second", [] (Fixture& f) { std::swap (f.graph.buses[0], f.graph.buses[1]); }, mainText },
        // 6. buses in order, id before level
        { "duplicate bus id", [] (Fixture& f) { f.graph.buses[2].id = "a"; }, busIdText },
        { "duplicate main", [] (Fixture& f) { f.graph.buses[2].id = "main"; }, busIdText },
        { "empty bus id", [] (Fixture& f) { f.graph.buses[1].id = {}; }, busIdText },
        { "bus id with a space", [] (Fixture& f) { f.graph.buses[1].id = "a b"; }, busIdText },
        { "bus id of 91 characters", [] (Fixture& f) { f.graph.buses[1].id = juce::String::repeatedString ("x", 91); }, busIdText },
        { "bus level +6.5", [] (Fixture& f) { f.graph.buses[1].gainDb = 6.5f; }, busLevelText },
        { "bus level NaN", [] (Fixture& f) { f.graph.buses[0].gainDb = notANumber; }, busLevelText },
        { "bus balance -1.5", [] (Fixture& f) { f.graph.buses[2].balance = -1.5f; }, busLevelText },
        { "earlier bus level before later bus id",
          [] (Fixture& f) { f.graph.buses[1].gainDb = -61.0f; f.graph.buses[2].id = "a"; }, busLevelText },
        { "bus id before its own level",
          [] (Fixture& f) { f.graph.buses[1].id = "a b"; f.graph.buses[1].gainDb = 7.0f; }, busIdText },
        // 7. modules
        { "module on an unknown bus", [] (Fixture& f) { f.bindings[1].bus = "c"; }, moduleBusText },
        { "module bus is case-sensitive", [] (Fixture& f) { f.bindings[0].bus = "MAIN"; }, moduleBusText },
        { "modules checked before sends",
          [] (Fixture& f) { f.bindings[1].bus = "c"; firstSend (f).id = {}; }, moduleBusText },
        // 9.1 send ids
        { "empty send id", [] (Fixture& f) { firstSend (f).id = {}; }, sendIdText },
        { "send id of 91 characters", [] (Fixture& f) { firstSend (f).id = juce::String::repeatedString ("s", 91); }, sendIdText },
        { "duplicate send id of a disabled send",
          [] (Fixture& f) { auto s = firstSend (f); s.enabled = false; addSend (f, s); }, sendIdText },
        // 9.2 send level
        { "send level +7", [] (Fixture& f) { firstSend (f).gainDb = 7.0f; }, sendLevelText },
        { "send balance NaN", [] (Fixture& f) { firstSend (f).balance = notANumber; }, sendLevelText },
        { "level of a muted send", [] (Fixture& f) { firstSend (f).muted = true; firstSend (f).gainDb = -70.0f; }, sendLevelText },
        // 9.3 destination
        { "unknown destination", [] (Fixture& f) { firstSend (f).destination = "c"; }, destinationText },
        { "destination Output", [] (Fixture& f) { firstSend (f).destination = "Output"; }, destinationText },
        { "destination before source",
          [] (Fixture& f) { firstSend (f).destination = {}; firstSend (f).sourceId = "x"; }, destinationText },
        // 9.4 source rules
        { "input with a source id", [] (Fixture& f) { firstSend (f).sourceId = "main"; }, inputPortText },
        { "input at post-level", [] (Fixture& f) { firstSend (f).port = Port::postLevel; }, inputPortText },
        { "external at bus-input",
          [] (Fixture& f) { firstSend (f).source = SourceKind::external; firstSend (f).port = Port::busInput; }, inputPortText },
        { "bus source at pre-module",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::bus, "b", Port::preModule, "a"); }, busPortText },
        { "bus source unknown",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::bus, "c", Port::postLevel, "a"); }, sourceBusText },
        { "bus source names are case-sensitive",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::bus, "B", Port::postLevel, "a"); }, sourceBusText },
        { "module source at bus-input",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, uuidA, Port::busInput, "a"); }, modulePortText },
        { "module source without uuid",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, {}, Port::postModule, "a"); }, moduleUuidText },
        { "module source not a uuid (hex digits only)",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, "abc", Port::postModule, "a"); }, moduleUuidText },
        { "module source with a letter outside hex",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, "g47ac10b-58cc-4372-a567-0e02b2c3d479", Port::postModule, "a"); }, moduleUuidText },
        { "module source with misplaced dashes",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, "f47ac10b58cc-4372-a567-0e02-b2c3d479", Port::postModule, "a"); }, moduleUuidText },
        { "module source in braces",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, "{" + absentUuid + "}", Port::postModule, "a"); }, moduleUuidText },
        { "module source the null uuid",
          [] (Fixture& f) { firstSend (f) = makeSend ("s1", SourceKind::module, "00000000-0000-0000-0000-000000000000", Port::postModule, "a"); }, moduleUuidText },
        { "source of a disabled send",
          [] (Fixture& f) { firstSend (f).enabled = false; firstSend (f).port = Port::preLevel; }, inputPortText },
        // 9.5 own bus
        { "bus a post-level into a",
          [] (Fixture& f) { addSend (f, makeSend ("s2", SourceKind::bus, "a", Port::postLevel, "a")); }, ownBusText },
        { "module on a into a",
          [] (Fixture& f) { addSend (f, makeSend ("s2", SourceKind::module, uuidB, Port::preModule, "a")); }, ownBusText },
        { "sends checked in order",
          [] (Fixture& f) {
              // Adds a second send, from a back into a. Its ID is still unique at this point, so
              // the own-bus rule is what refuses it.
              addSend (f, makeSend ("s2", SourceKind::bus, "a", Port::postLevel, "a"));
              // Repeats the ID s2, which is a fault too, but in a later send. The own-bus message
              // shows that one send goes through its whole set of checks before the next is looked
              // at; a first pass over the IDs alone would report the duplicate.
              addSend (f, makeSend ("s2", SourceKind::input, {}, Port::mainInput, "a"));
          }, ownBusText },
        // 10. ducking
        { "ducking attack 0.05 ms",
          [] (Fixture& f) { enableDucking (f, 0, SourceKind::input, {}, Port::mainInput); f.graph.buses[0].ducking.attackMs = 0.05f; }, duckingText },
        { "ducking release 5000 ms",
          [] (Fixture& f) { enableDucking (f, 0, SourceKind::input, {}, Port::mainInput); f.graph.buses[0].ducking.releaseMs = 5000.0f; }, duckingText },
        { "ducking depth 25 dB",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::input, {}, Port::mainInput); f.graph.buses[1].ducking.depthDb = 25.0f; }, duckingText },
        { "ducking threshold NaN",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::input, {}, Port::mainInput); f.graph.buses[1].ducking.thresholdDb = notANumber; }, duckingText },
        { "ducking ranges before its source",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::bus, "c", Port::postLevel); f.graph.buses[1].ducking.depthDb = -1.0f; }, duckingText },
        { "ducking source bus unknown",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::bus, "c", Port::postLevel); }, sourceBusText },
        { "ducking from the input at pre-level",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::input, {}, Port::preLevel); }, inputPortText },
        { "ducking from a non-uuid module",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::module, "module-1", Port::postModule); }, moduleUuidText },
        { "bus ducked by its own pre-level",
          [] (Fixture& f) { enableDucking (f, 1, SourceKind::bus, "a", Port::preLevel); }, duckOwnLevelText },
        { "bus ducked by its own post-level",
          [] (Fixture& f) { enableDucking (f, 2, SourceKind::bus, "b", Port::postLevel); }, duckOwnLevelText },
        { "sends checked before ducking",
          [] (Fixture& f) { firstSend (f).destination = "c"; enableDucking (f, 1, SourceKind::bus, "a", Port::postLevel); }, destinationText },
        // 11. cycles
        { "a -> b and b -> a",
          [] (Fixture& f) {
              // This edge is harmless alone, since the fixture's own send comes from the rack
              // input and leaves no bus.
              addSend (f, makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "b"));
              // Closes the loop although it taps b at bus-input, before the bus level. The point
              // at which a bus is tapped does not stop its send from counting as an edge.
              addSend (f, makeSend ("ba", SourceKind::bus, "b", Port::busInput, "a"));
          }, loopText },
        { "loop through disabled and muted sends",
          [] (Fixture& f) {
              // Two copies are built first so that their flags can be set before they enter the
              // list.
              auto ab = makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "b");
              ab.enabled = false;
              auto ba = makeSend ("ba", SourceKind::bus, "b", Port::preLevel, "a");
              ba.muted = true;
              // Both edges count although neither send is active. Switching a send of an accepted
              // graph back on therefore cannot close a loop.
              addSend (f, ab);
              addSend (f, ba);
          }, loopText },
        { "loop through a module source",
          [] (Fixture& f) {
              // Module B sits on a, so this is the edge a -> b. The upper-case UUID must still
              // match the lower-case binding: if it did not, the source would count as absent,
              // give no edge, and the graph would be accepted.
              addSend (f, makeSend ("ab", SourceKind::module, uuidB.toUpperCase(), Port::postModule, "b"));
              addSend (f, makeSend ("ba", SourceKind::bus, "b", Port::postLevel, "a"));
          }, loopText },
        { "ducking key from b's post-level on a, with a send a -> b",
          [] (Fixture& f) {
              addSend (f, makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "b"));
              // Index 1 is a, so the key adds the edge b -> a: from the key source to the ducked
              // bus. Together with the send a -> b it is a loop, even though there is no send from
              // b to a.
              enableDucking (f, 1, SourceKind::bus, "b", Port::postLevel);
          }, loopText },
        { "three-bus loop main -> a -> b -> main",
          [] (Fixture& f) {
              // No two of these buses send to each other directly, so comparing pairs of sends
              // would miss this loop. The edges have to be followed from main through a and b back
              // to main.
              addSend (f, makeSend ("ma", SourceKind::bus, "main", Port::postLevel, "a"));
              addSend (f, makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "b"));
              addSend (f, makeSend ("bm", SourceKind::bus, "b", Port::postLevel, "main"));
          }, loopText },
    };

    for (const auto& c : cases)
    {
        // A new fixture per case keeps one change from reaching the next, so the rows can be moved
        // or added freely.
        Fixture f;
        c.spoil (f);
        // Copied after the change and before validation, so the comparison below covers what
        // validation does and not what the case did. It compares the number of sends, not their
        // contents.
        const auto before = f.graph;
        const auto result = f.validate();
        EXPECT_TRUE (result.failed()) << c.name;
        // Checking the text as well as the failure catches a graph that is refused for the wrong
        // reason.
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.refusal)) << c.name;
        EXPECT_EQ (f.graph.routes.size(), before.routes.size()) << c.name;
    }
}

// The counterpart of the refusals: graphs at the limits, or close to a refused one, that must
// pass. It guards against a rule becoming too strict.
TEST (GraphValidation, AcceptedGraphs)
{
    struct GoodCase
    {
        const char* name;
        std::function<void (Fixture&)> change;
    };
    // Two rows mark where edges end. A send from an absent module into main passes, because
    // without a binding there is no source bus and so no own-bus feedback. A source kind outside
    // the four passes even at pre-level, a port that the input would be refused for.
    const GoodCase cases[] = {
        { "no buses, no sends, modules on main",
          [] (Fixture& f) { f.graph.buses.clear(); f.graph.routes.clear(); f.bindings[1].bus = "main"; } },
        { "16 buses and 128 sends",
          [] (Fixture& f) {
              // Keeps main, which must come first, and a, which module B needs. Fourteen more
              // buses, bus2 to bus15, then bring the list to exactly 16.
              f.graph.buses.resize (2); // main and a, where module B sits
              for (int i = 2; i < 16; ++i)
                  f.graph.buses.push_back (makeBus ("bus" + juce::String (i)));
              // Removes the fixture's send so that the loop below gives exactly 128, the largest
              // number allowed.
              f.graph.routes.clear();
              // Even numbers go to the output and odd ones to the bus at i % 16, so send 17 goes
              // to index 1, which is a. The rack input is not a bus, so none of these sends adds
              // an edge that could close a loop.
              for (int i = 0; i < 128; ++i)
                  addSend (f, makeSend ("send" + juce::String (i), SourceKind::input, {}, Port::mainInput,
                                        i % 2 == 0 ? juce::String ("output") : f.graph.buses[(size_t) (i % 16)].id));
              // A failing ASSERT returns from this lambda, not from the test, so the validation
              // below still runs.
              ASSERT_EQ (f.graph.buses.size(), 16u);
          } },
        { "ids of 90 characters from the whole alphabet",
          [] (Fixture& f) {
              // The alphabet has 26 + 26 + 10 + 3 = 65 characters, and 25 more bring the ID to the
              // limit of 90.
              const juce::String id = juce::String ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.")
                                    + juce::String::repeatedString ("z", 90 - 65);
              ASSERT_EQ (id.length(), 90);
              // The same text serves as bus ID and send ID. That is accepted, so IDs have to be
              // unique within their own list and not across the two.
              f.graph.buses[2].id = id;
              firstSend (f).id = id;
              firstSend (f).destination = id;
          } },
        { "range ends", [] (Fixture& f) {
              // The limits themselves are allowed. Gains of -24 and +24 dB pass here, while 24.5
              // is refused in the table above.
              f.graph.inputGainDb = -24.0f; f.graph.outputGainDb = 24.0f; f.graph.outputMix = 0.0f; f.graph.outputPan = 1.0f;
              f.graph.buses[1].gainDb = -60.0f; f.graph.buses[2].gainDb = 6.0f; f.graph.buses[2].balance = -1.0f;
              firstSend (f).gainDb = 6.0f; firstSend (f).balance = 1.0f;
          } },
        { "module source named in upper case",
          [] (Fixture& f) { addSend (f, makeSend ("s2", SourceKind::module, uuidA.toUpperCase(), Port::postModule, "b")); } },
        { "well-formed uuid of no module",
          [] (Fixture& f) { addSend (f, makeSend ("s2", SourceKind::module, absentUuid, Port::preModule, "b")); } },
        { "undashed uuid of no module",
          [] (Fixture& f) { addSend (f, makeSend ("s2", SourceKind::module, absentUuid.removeCharacters ("-"), Port::preModule, "b")); } },
        { "absent module source into its would-be bus: no edge, no feedback",
          [] (Fixture& f) { addSend (f, makeSend ("s2", SourceKind::module, absentUuid, Port::preModule, "main")); } },
        { "sends to the output from every kind of point",
          [] (Fixture& f) {
              // The output is a destination by name and not an entry in the bus list. Sends to it
              // have no target bus, so they cannot be part of a loop, whatever their source.
              addSend (f, makeSend ("o1", SourceKind::external, {}, Port::mainInput, "output"));
              addSend (f, makeSend ("o2", SourceKind::bus, "a", Port::busInput, "output"));
              addSend (f, makeSend ("o3", SourceKind::module, uuidB, Port::postModule, "output"));
          } },
        { "chain main -> a -> b and a key from main on b",
          [] (Fixture& f) {
              // Main reaches b twice, once through a and once through the key set below. Two paths
              // that meet are not a loop, so a search that refused a bus merely for being reached
              // again would fail here.
              addSend (f, makeSend ("ma", SourceKind::bus, "main", Port::preLevel, "a"));
              addSend (f, makeSend ("ab", SourceKind::bus, "a", Port::postLevel, "b"));
              enableDucking (f, 2, SourceKind::bus, "main", Port::postLevel);
          } },
        { "disabled ducking with ranges out of bounds",
          [] (Fixture& f) {
              // Enabled is left off, so neither the ranges nor the source are checked. Sends
              // differ: a disabled send is still checked in full.
              auto& d = f.graph.buses[1].ducking;
              d.attackMs = 0.05f; d.releaseMs = 5000.0f; d.depthDb = notANumber;
              d.source = SourceKind::bus; d.sourceId = "nowhere"; d.port = Port::postLevel;
          } },
        { "bus ducked by its own bus-input and by its own module",
          [] (Fixture& f) {
              // A bus may be ducked from its own bus-input, while its own pre-level and post-level
              // are refused. The key must not count as an edge from a to itself, or the loop check
              // would refuse it.
              enableDucking (f, 1, SourceKind::bus, "a", Port::busInput);
              // Module A sits on main, which is index 0, so this key also comes from the ducked
              // bus itself. A send from the same module into main would be refused as feedback.
              enableDucking (f, 0, SourceKind::module, uuidA, Port::postModule);
          } },
        { "a kind outside the four",
          [] (Fixture& f) { firstSend (f).source = static_cast<SourceKind> (7); firstSend (f).port = Port::preLevel; } },
        { "uuid listed twice: the later module's bus counts",
          [] (Fixture& f) {
              // Module A is now listed on main and on b. Counting the later entry gives the edge b
              // -> main, which is fine; counting the first would give main -> main and a refusal.
              f.bindings.push_back ({ uuidA, "b", false });
              addSend (f, makeSend ("s2", SourceKind::module, uuidA, Port::postModule, "main"));
          } },
    };
    for (const auto& c : cases)
    {
        Fixture f;
        c.change (f);
        const auto result = f.validate();
        EXPECT_TRUE (result.wasOk()) << c.name << ": " << result.getErrorMessage();
    }
}

TEST (GraphValidation, LaterModuleWinsForARepeatedUuid)
{
    // With the later module on "a", a send from that uuid into "a" is feedback.
    Fixture f;
    // The repeat is in upper case, so it has to replace the lower-case entry for the same module
    // rather than stand beside it.
    f.bindings.push_back ({ uuidA.toUpperCase(), "a", false });
    f.graph.routes.push_back (makeSend ("s2", SourceKind::module, uuidA, Port::postModule, "a"));
    // If the entry on main counted, the send would be a legal main -> a and the message would be
    // empty.
    EXPECT_EQ (f.validate().getErrorMessage(), juce::String (ownBusText));
}

// Calls the source check directly, since validate gives back no bus index. An accepted source
// without a bus and a refused source both report -1, so callers have to look at the result to tell
// them apart.
TEST (GraphValidation, CheckSourceReportsTheSourceBus)
{
    Fixture f;
    // Maps a module's UUID to its bus ID. The bus number then comes from the position in the
    // graph, so module B on a must give 1.
    const ModuleBusMap modules { { uuidA, "main" }, { uuidB, "a" } };
    struct Case { SourceKind kind; juce::String id; Port port; int bus; };
    const Case cases[] = {
        { SourceKind::input, {}, Port::mainInput, -1 },
        { SourceKind::external, {}, Port::mainInput, -1 },
        { SourceKind::bus, "b", Port::preLevel, 2 },
        { SourceKind::module, uuidB.toUpperCase(), Port::preModule, 1 },
        { SourceKind::module, absentUuid, Port::postModule, -1 },
        { static_cast<SourceKind> (9), "anything", static_cast<Port> (40), -1 },
    };
    for (const auto& c : cases)
    {
        // Starts at a value no case expects, so a call that left the index untouched would show
        // up.
        int bus = 99;
        EXPECT_TRUE (checkSource (modules, f.graph, c.kind, c.id, c.port, bus).wasOk()) << c.id;
        EXPECT_EQ (bus, c.bus) << c.id;
    }
    int bus = 99;
    EXPECT_TRUE (checkSource (modules, f.graph, SourceKind::bus, "zzz", Port::postLevel, bus).failed());
    // The index is reset on refusal too, so the 99 from before the call does not survive as a bus
    // number.
    EXPECT_EQ (bus, -1);
}

TEST (GraphModel, UuidTextForm)
{
    EXPECT_TRUE (isUuidText (absentUuid));
    EXPECT_TRUE (isUuidText (absentUuid.toUpperCase()));
    // The 32 digits without dashes are accepted as well, so a valid UUID text can have two
    // lengths.
    EXPECT_TRUE (isUuidText (absentUuid.removeCharacters ("-")));
    // Several of these have the right 36 characters and fail for another reason: spaces in place
    // of dashes, a letter outside hex, or a dash at the front with one digit fewer. Checking the
    // length alone would accept them.
    for (const char* bad : { "", "abc", "0", "f47ac10b-58cc-4372-a567-0e02b2c3d47", "f47ac10b-58cc-4372-a567-0e02b2c3d4790",
                             "f47ac10b 58cc 4372 a567 0e02b2c3d479", "f47ac10b-58cc-4372-a567-0e02b2c3d47x",
                             "00000000000000000000000000000000", "-f47ac10b-58cc-4372-a567-0e02b2c3d47" })
        EXPECT_FALSE (isUuidText (bad)) << bad;
    // JUCE's own text constructor takes these as UUIDs; the explicit check does not.
    EXPECT_FALSE (juce::Uuid ("abc").isNull());
}

TEST (GraphModel, IdAlphabetAndLength)
{
    EXPECT_TRUE (isValidId ("a"));
    // Covers the three signs allowed beside letters and digits: dash, underscore and dot.
    EXPECT_TRUE (isValidId ("A-z_0.9"));
    EXPECT_TRUE (isValidId (juce::String::repeatedString ("q", 90)));
    // The last entry ends in an accented letter given as two UTF-8 bytes, so letters outside ASCII
    // are refused. The CharPointer_UTF8 wrapper is needed because JUCE's plain char constructor
    // expects ASCII text.
    for (const juce::String& bad : { juce::String(), juce::String::repeatedString ("q", 91), juce::String ("a b"),
                                    juce::String ("a/b"), juce::String (juce::CharPointer_UTF8 ("bus\xc3\xa9")) })
        EXPECT_FALSE (isValidId (bad)) << bad;
}

// A graph counts as default when its settings are neutral and the modules are plainly on main. The
// bindings are passed in because a module on another bus, or one with an external key, is enough
// to make the answer false.
TEST (GraphModel, DefaultGraphRules)
{
    const std::vector<ModuleBinding> onMain { { uuidA, "main", false }, { uuidB, "main", false } };
    // An empty bus list counts as default; main need not be listed.
    EXPECT_TRUE (Graph().isDefault (onMain));

    struct Case { const char* name; std::function<void (Graph&, std::vector<ModuleBinding>&)> change; bool isDefault; };
    // Level, balance, mute and bypass on an unused bus leave the graph default, as x at -20 dB
    // shows. Solo or enabled ducking on the same bus does not, so those two have to be looked for
    // on buses beyond main.
    const Case cases[] = {
        { "main listed neutral, other buses with any level", [] (Graph& g, auto&) {
              g.buses = { makeBus ("main"), makeBus ("x") };
              g.buses[1].gainDb = -20.0f; g.buses[1].mute = true; g.buses[1].bypass = true; g.buses[1].balance = 0.5f;
          }, true },
        { "input gain", [] (Graph& g, auto&) { g.inputGainDb = 0.1f; }, false },
        { "output gain", [] (Graph& g, auto&) { g.outputGainDb = -0.1f; }, false },
        { "mix", [] (Graph& g, auto&) { g.outputMix = 0.99f; }, false },
        { "pan", [] (Graph& g, auto&) { g.outputPan = 0.01f; }, false },
        { "one send, even disabled", [] (Graph& g, auto&) {
              g.buses = { makeBus ("main") };
              g.routes = { makeSend ("s", SourceKind::input, {}, Port::mainInput, "output") };
              // Being disabled does not help: the presence of a send is what counts.
              g.routes[0].enabled = false;
          }, false },
        { "module on another bus", [] (Graph&, auto& b) { b[1].bus = "x"; }, false },
        { "module with external key", [] (Graph&, auto& b) { b[0].externalKey = true; }, false },
        { "solo on an unused bus", [] (Graph& g, auto&) { g.buses = { makeBus ("main"), makeBus ("x") }; g.buses[1].solo = true; }, false },
        { "ducking on an unused bus", [] (Graph& g, auto&) { g.buses = { makeBus ("main"), makeBus ("x") }; g.buses[1].ducking.enabled = true; }, false },
        { "main level", [] (Graph& g, auto&) { g.buses = { makeBus ("main") }; g.buses[0].gainDb = -1.0f; }, false },
        { "main balance", [] (Graph& g, auto&) { g.buses = { makeBus ("main") }; g.buses[0].balance = 0.2f; }, false },
        { "main muted", [] (Graph& g, auto&) { g.buses = { makeBus ("main") }; g.buses[0].mute = true; }, false },
        { "main bypassed", [] (Graph& g, auto&) { g.buses = { makeBus ("main") }; g.buses[0].bypass = true; }, false },
    };
    for (const auto& c : cases)
    {
        Graph g;
        // Copied for each row because some rows edit the bindings, and onMain has to stay as it is
        // for the next one.
        auto bindings = onMain;
        c.change (g, bindings);
        EXPECT_EQ (g.isDefault (bindings), c.isDefault) << c.name;
    }
}

TEST (GraphModel, BusIndexIsExactAndFirst)
{
    Graph g;
    // The validator refuses a repeated bus ID, but the lookup can still be asked about such a
    // list. It then gives the first match, index 1 and not 2.
    g.buses = { makeBus ("main"), makeBus ("a"), makeBus ("a") };
    EXPECT_EQ (g.busIndex ("main"), 0);
    EXPECT_EQ (g.busIndex ("a"), 1);
    EXPECT_EQ (g.busIndex ("A"), -1);
    // The output is a valid destination but no bus, so code that looks up a destination has to
    // handle that name apart from this lookup.
    EXPECT_EQ (g.busIndex ("output"), -1);
}

// The payload is held through an owning pointer, so copies have to clone the XML element and moves
// have to hand it over. Sharing it between copies would let an edit to one module change another.
TEST (GraphModel, ModuleRefCopiesPayloadDeeplyAndMovesIt)
{
    ModuleRef first;
    ModuleRef second;
    EXPECT_TRUE (isUuidText (first.uuid));
    // A new record gets its UUID in the dashed form. The length is checked separately because
    // isUuidText also takes the form of 32 digits.
    EXPECT_EQ (first.uuid.length(), 36);
    EXPECT_NE (first.uuid, second.uuid);
    EXPECT_EQ (first.bus, "main");
    EXPECT_FALSE (first.externalKey);

    first.typeId = "gluebox";
    first.values = { 0.25f, 0.5f };
    first.payload = std::make_unique<juce::XmlElement> ("Module");
    first.payload->setAttribute ("type", "gluebox");

    ModuleRef copy (first);
    ASSERT_NE (copy.payload, nullptr);
    // Different addresses with equal content prove a clone. The false passed below makes the order
    // of the attributes count in the comparison.
    EXPECT_NE (copy.payload.get(), first.payload.get());
    EXPECT_TRUE (copy.payload->isEquivalentTo (first.payload.get(), false));
    // Copying does not draw a new UUID, so the copy refers to the same module as its source.
    EXPECT_EQ (copy.uuid, first.uuid);
    EXPECT_EQ (copy.values, first.values);

    second = first;
    ASSERT_NE (second.payload, nullptr);
    EXPECT_NE (second.payload.get(), first.payload.get());
    // Edits the source after the assignment. The assigned record must still read gluebox, which
    // would fail if the two shared one element.
    first.payload->setAttribute ("type", "changed");
    EXPECT_EQ (second.payload->getStringAttribute ("type"), "gluebox");

    second = second; // self-assignment keeps the payload
    ASSERT_NE (second.payload, nullptr);

    // Remembered before the move, since first no longer owns the element afterwards. The same
    // address in moved shows that the element was handed over and not cloned.
    auto* raw = first.payload.get();
    ModuleRef moved (std::move (first));
    EXPECT_EQ (moved.payload.get(), raw);

    // Both records carry the same UUID and still give two bindings, so repeats are not merged at
    // this stage. Which of them counts is decided later, during validation.
    const auto bindings = bindingsOf (std::vector<ModuleRef> { moved, copy });
    ASSERT_EQ (bindings.size(), 2u);
    EXPECT_EQ (bindings[0].uuid, moved.uuid);
    EXPECT_EQ (bindings[1].bus, "main");
}

// Checks that each kind and port survives the trip to text and back. A new enum value needs a row
// here, or its text goes untested.
TEST (GraphModel, KindAndPortTexts)
{
    const std::pair<SourceKind, const char*> kinds[] = {
        { SourceKind::input, "input" }, { SourceKind::module, "module" }, { SourceKind::bus, "bus" }, { SourceKind::external, "external" } };
    for (const auto& [kind, text] : kinds)
    {
        EXPECT_EQ (toText (kind), text);
        EXPECT_EQ (sourceKindFromText (text), kind);
    }
    const std::pair<Port, const char*> ports[] = {
        { Port::mainInput, "main-input" }, { Port::busInput, "bus-input" }, { Port::preModule, "pre-module" },
        { Port::postModule, "post-module" }, { Port::preLevel, "pre-level" }, { Port::postLevel, "post-level" } };
    for (const auto& [port, text] : ports)
    {
        EXPECT_EQ (toText (port), text);
        EXPECT_EQ (portFromText (text), port);
    }
    // Reading is exact: a capital letter, or an underscore in place of the dash, gives no value
    // instead of a near match.
    EXPECT_FALSE (sourceKindFromText ("Input").has_value());
    EXPECT_FALSE (portFromText ("post_level").has_value());
    // A value without a name gives an empty text.
    EXPECT_TRUE (toText (static_cast<SourceKind> (4)).isEmpty());
}

// The return value says whether the attribute could be read, and the flag carries what was read. A
// missing attribute is not an error: it succeeds and means false.
TEST (GraphModel, ReadBoolAttribute)
{
    juce::XmlElement e ("Bus");
    e.setAttribute ("one", "1");
    e.setAttribute ("zero", "0");
    e.setAttribute ("word", "true");
    e.setAttribute ("empty", "");
    // Starts as true so that the missing attribute has to overwrite it. Starting from false would
    // hide a call that left it alone.
    bool flag = true;
    EXPECT_TRUE (vantor::readBoolAttribute (e, "absent", flag));
    EXPECT_FALSE (flag);
    EXPECT_TRUE (vantor::readBoolAttribute (e, "one", flag));
    EXPECT_TRUE (flag);
    EXPECT_TRUE (vantor::readBoolAttribute (e, "zero", flag));
    EXPECT_FALSE (flag);
    // The spelled-out word is refused rather than taken as false. The flag is not checked after a
    // refusal, so callers should go by the return value.
    EXPECT_FALSE (vantor::readBoolAttribute (e, "word", flag));
    EXPECT_FALSE (vantor::readBoolAttribute (e, "empty", flag));
}
