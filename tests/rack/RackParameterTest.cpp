// Parameter publication: the real-time setter's answers, the model edits that publish, and the busy
// word after every answer.
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"

#include <cmath>

using namespace vantor;
using namespace vantor::test;

namespace
{
/** A valid normalised value for the parameter that differs from the given one. */
float anotherValidValue (const char* type, int index, float current)
{
    // The candidate is the first grid point above 0: 5 steps give 1 / 4 = 0.25 and 2 steps give 1.
    // Below 2 steps the parameter counts as continuous and gets 0.25, which also avoids dividing
    // by zero at 1 step. If the current value is already the candidate, 0 is returned; the
    // candidate is never 0, so the result always differs.
    const auto& spec = paramSpecs (type)[(size_t) index];
    const float candidate = spec.steps >= 2 ? 1.0f / (float) (spec.steps - 1) : 0.25f;
    return candidate != current ? candidate : 0.0f;
}

// Returns -1 when no parameter has more than two steps, so callers must check before using the
// result as an index.
int firstSteppedParameter (const char* type)
{
    const auto specs = paramSpecs (type);
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].steps > 2)
            return (int) i;
    return -1;
}

// A rack that is ready to play once constructed. Modules are added in list order, so a type's
// position in the list is the module index that setParameterRealtime takes. Failures are reported
// with EXPECT, as ASSERT cannot be used in a constructor.
struct PreparedRack
{
    explicit PreparedRack (std::initializer_list<const char*> types, int channels = 2)
    {
        for (const char* type : types)
            EXPECT_TRUE (rack.addModule (type).wasOk());
        EXPECT_TRUE (rack.prepare (48000.0, channels).wasOk());
    }

    /** Runs one chunk so the engines pick up what was published. */
    void render()
    {
        AudioBlock block (rack.getNumChannels(), 64, 0.1f);
        EXPECT_TRUE (rack.process (block.get(), block.channels(), 64, nullptr, 0));
    }

    // Member order matters: the factory is built before the rack and destroyed after it.
    ScriptedFactory factory;
    RackRuntime rack;
};
} // namespace

TEST (RackParameters, RealtimeSetterAppliesAndTheEngineSeesItNextChunk)
{
    PreparedRack p ({ "gluebox" });
    const auto defaults = defaultParameters ("gluebox");
    // Differs from the default, so a setter that stored nothing would be caught by the engine
    // check below.
    const float value = anotherValidValue ("gluebox", 3, defaults[3]);

    EXPECT_EQ (p.rack.setParameterRealtime (0, 3, value), RackRuntime::applied);
    p.render();
    EXPECT_EQ (p.factory.engine (0).lastValues[3], value);
    // The engine is handed the full parameter list, not just the value that changed.
    EXPECT_EQ (p.factory.engine (0).lastValueCount, defaults.size());

    EXPECT_EQ (p.rack.setParameterRealtime (0, 3, value), RackRuntime::applied) << "unchanged answers 0 too";

    // The real-time setter leaves the model alone. The rack is paused first, then the sync copies
    // the engine-side values back into the model.
    p.rack.quiesce();
    p.rack.syncModelFromEngines();
    EXPECT_EQ (p.rack.moduleRefs()[0].values[3], value) << "published values reach the model on sync";
}

TEST (RackParameters, RealtimeSetterRefusals)
{
    PreparedRack p ({ "gluebox", "sibilex" });
    const auto glueDefaults = defaultParameters ("gluebox");
    const int stepped = firstSteppedParameter ("gluebox");
    ASSERT_GE (stepped, 0);
    // The default of sibilex's parameter 1, kept to show later that the refused change was not
    // stored.
    const float smoothing = defaultParameters ("sibilex")[1];
    // The last case relies on this: its value is in range and snapped, so the latency is the only
    // ground for refusing it.
    ASSERT_TRUE (hasParameterDependentLatency ("sibilex"));

    struct Case
    {
        const char* what;
        int module, parameter;
        float value;
    };
    // The index cases sit just outside the valid range: with two modules, 2 is the first index too
    // many, and size() is the same for parameters. The unsnapped value is half of one step, so 5
    // steps give 0.5 / 4 = 0.125, between the grid points 0 and 0.25.
    const Case cases[] = {
        { "module index below range", -1, 0, 0.5f },
        { "module index above range", 2, 0, 0.5f },
        { "parameter index below range", 0, -1, 0.5f },
        { "parameter index above range", 0, (int) glueDefaults.size(), 0.5f },
        { "NaN", 0, 0, std::numeric_limits<float>::quiet_NaN() },
        { "infinity", 0, 0, std::numeric_limits<float>::infinity() },
        { "out of range", 0, 0, 1.5f },
        { "below range", 0, 0, -0.25f },
        { "unsnapped step", 0, stepped, 0.5f / (float) (paramSpecs ("gluebox")[(size_t) stepped].steps - 1) },
        { "changes the latency", 1, 1, anotherValidValue ("sibilex", 1, smoothing) },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (p.rack.setParameterRealtime (c.module, c.parameter, c.value), RackRuntime::refused) << c.what;
        // The mended fault: a refusal after entering must leave the busy word free, or the rack would
        // stay silent and the next quiesce would wait for good.
        AudioBlock block (2, 64, 0.1f);
        EXPECT_TRUE (p.rack.process (block.get(), 2, 64, nullptr, 0)) << "after " << c.what;
    }

    // One more chunk gives the engines a chance to pick up anything a refusal had stored by
    // mistake.
    p.render();
    EXPECT_EQ (p.factory.engine (0).lastValues[0], glueDefaults[0]) << "nothing refused was stored";
    EXPECT_EQ (p.factory.engine (1).lastValues[1], smoothing);

    {
        // The inner scope destroys the watchdog as soon as quiesce returns, so the ten seconds
        // cover that call alone.
        Watchdog watchdog (std::chrono::seconds (10), "quiesce after refusals");
        p.rack.quiesce();
    }
    // The answer is busyRetry and not refused, so a caller can tell a passing state from a bad
    // request.
    EXPECT_EQ (p.rack.setParameterRealtime (0, 0, 0.5f), RackRuntime::busyRetry) << "a paused rack answers busy";
}

TEST (RackParameters, NullSlotIsRefused)
{
    ScriptedFactory factory;
    RackRuntime rack;
    std::vector<graph::ModuleRef> modules;
    // prepare accepts a type it has no engine for and leaves its slot empty. Module index 0 is in
    // range and one value is stored, so it is the empty slot that causes the refusal.
    modules.push_back (moduleOf ("unknown-type", { 0.5f }));
    rack.replaceModel (std::move (modules), {}, nullptr, false);
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    EXPECT_EQ (rack.setParameterRealtime (0, 0, 0.25f), RackRuntime::refused);
}

TEST (RackParameters, ModelEditsPublishToThePlayingRack)
{
    PreparedRack p ({ "gluebox" });
    const auto uuid = p.rack.moduleRefs()[0].uuid;
    auto values = defaultParameters ("gluebox");
    values[2] = anotherValidValue ("gluebox", 2, values[2]);

    // The same list is sent twice, first as a check and then for real, so the flag alone accounts
    // for the different outcome.
    ASSERT_TRUE (p.rack.setModuleParameters (uuid, values, true).wasOk());
    p.render();
    EXPECT_EQ (p.factory.engine (0).lastValues[2], defaultParameters ("gluebox")[2]) << "check only publishes nothing";
    EXPECT_EQ (p.rack.moduleRefs()[0].values, defaultParameters ("gluebox")) << "check only keeps the model";

    ASSERT_TRUE (p.rack.setModuleParameters (uuid, values, false).wasOk());
    p.render();
    EXPECT_EQ (p.factory.engine (0).lastValues[2], values[2]);
    EXPECT_EQ (p.rack.moduleRefs()[0].values, values);

    // Parameter 4 still has its default here, so the new value is a real change to a different
    // parameter from the one edited above.
    const float one = anotherValidValue ("gluebox", 4, values[4]);
    ASSERT_TRUE (p.rack.setModuleParameter (uuid, paramSpecs ("gluebox")[4].id, one).wasOk());
    p.render();
    EXPECT_EQ (p.factory.engine (0).lastValues[4], one);
    EXPECT_EQ (p.rack.moduleRefs()[0].values[4], one);
    EXPECT_EQ (p.factory.engine (0).lastValues[2], values[2]) << "one value leaves the others";
}

TEST (RackParameters, LatencyChangingEditsAreRefusedByEveryPublisher)
{
    PreparedRack p ({ "sibilex" });
    const auto uuid = p.rack.moduleRefs()[0].uuid;
    auto values = defaultParameters ("sibilex");
    const float changed = anotherValidValue ("sibilex", 1, values[1]);
    // The text starts with the type id, and both uuid-based setters must return the same wording.
    // The real-time setter answers with a code only.
    const juce::String expected = "sibilex: this change alters the module latency; apply it with a re-prepare";

    EXPECT_EQ (p.rack.setParameterRealtime (0, 1, changed), RackRuntime::refused);
    EXPECT_EQ (p.rack.setModuleParameter (uuid, paramSpecs ("sibilex")[1].id, changed).getErrorMessage(), expected);
    values[1] = changed;
    EXPECT_EQ (p.rack.setModuleParameters (uuid, values, false).getErrorMessage(), expected);
    // A check only also reports the latency conflict, so a caller can learn of it before
    // committing the edit.
    EXPECT_EQ (p.rack.setModuleParameters (uuid, values, true).getErrorMessage(), expected);
    EXPECT_EQ (p.rack.moduleRefs()[0].values, defaultParameters ("sibilex"));

    // Unprepared, nothing plays: the model takes the change and the next prepare builds for it.
    RackRuntime idle;
    // This rack is never prepared, so no engine is built and no factory is needed.
    ASSERT_TRUE (idle.addModule ("sibilex").wasOk());
    EXPECT_TRUE (idle.setModuleParameter (idle.moduleRefs()[0].uuid, paramSpecs ("sibilex")[1].id, changed).wasOk());
}
