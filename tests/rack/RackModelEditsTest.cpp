/*
 * Checks edits to a rack's model: adding modules, changing bypass, parameters, bus levels and UI
 * state, and replacing the whole model. A typical test builds its own RackRuntime, makes an edit,
 * then reads the outcome back through moduleRefs(), graphCopy() or storedTreeCopy(). Refusals that
 * return a result are compared by their exact text, and a refused edit must leave the model as it
 * was. Where a rack is prepared, a ScriptedFactory is declared ahead of it.
 */
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "Core/Wraith/WraithState.h"
#include "framework/ParamSpec.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
/** A rack holding one module of a type the catalogue does not have, kept as opaque data. */
void loadUnavailableModule (RackRuntime& rack, const char* uuid)
{
    // replaceModel is the way in, because addModule refuses a type the catalogue lacks. Bypass
    // starts as true so that a refused change to false can be told from one that went through.
    std::vector<graph::ModuleRef> modules;
    modules.push_back (moduleOf ("retired-type", {}));
    modules.back().uuid = uuid;
    modules.back().bypass = true;
    rack.replaceModel (std::move (modules), {}, nullptr, false);
}

// A fixed uuid lets a test name the opaque module in an edit without reading the model back first.
constexpr const char* opaqueUuid = "0b3f1c2a-4d5e-4f60-8a7b-9c0d1e2f3a4b";
} // namespace

TEST (RackModelEdits, AddModuleBuildsADefaultEntryAndUnprepares)
{
    // Locals are destroyed in reverse order, so the factory declared first outlives the rack.
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());

    // The rack is already prepared with one module here, so losing that state below can only come
    // from the second add.
    juce::String uuid;
    ASSERT_TRUE (rack.addModule ("snapcomp", &uuid).wasOk());
    EXPECT_FALSE (rack.isPrepared());
    AudioBlock block (2, 64);
    EXPECT_FALSE (rack.process (block.get(), 2, 64, nullptr, 0)) << "the slots are gone until the next prepare";

    const auto modules = rack.moduleRefs();
    ASSERT_EQ (modules.size(), 2u);
    const auto& added = modules[1];
    EXPECT_EQ (added.uuid, uuid);
    EXPECT_EQ (rack.moduleIndex (uuid), 1);
    EXPECT_EQ (rack.moduleIndex (uuid.toUpperCase()), -1) << "uuid lookups are exact";
    // 36 characters are 32 hex digits and 4 dashes. The round trip through juce::Uuid also pins
    // the lower-case dashed spelling, which matters because lookups are exact.
    EXPECT_TRUE (juce::Uuid (uuid).toDashedString() == uuid && uuid.length() == 36);
    EXPECT_EQ (added.typeId, "snapcomp");
    EXPECT_EQ (added.values, defaultParameters ("snapcomp"));
    EXPECT_FALSE (added.bypass);
    EXPECT_EQ (added.bus, "main");
    EXPECT_FALSE (added.externalKey);
    // A plain type gets no payload. The next test covers a type that does.
    EXPECT_EQ (added.payload, nullptr);
}

TEST (RackModelEdits, AddModuleGivesANewIrReverbItsDefaultState)
{
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("wraith").wasOk());
    const auto modules = rack.moduleRefs();
    ASSERT_EQ (modules.size(), 1u);
    // ASSERT ends the test here on null, before the next line dereferences the payload.
    ASSERT_NE (modules[0].payload, nullptr);
    // Passing false makes the order of attributes count as well, so the payload must match the
    // default state exactly.
    EXPECT_TRUE (modules[0].payload->isEquivalentTo (irverb::defaultModuleState().get(), false));
}

TEST (RackModelEdits, AddModuleRefusals)
{
    RackRuntime rack;
    EXPECT_EQ (rack.addModule ("no-such-type").getErrorMessage(), "No integrated native engine for no-such-type");
    EXPECT_EQ (rack.addModule ("Glowlev").getErrorMessage(), "No integrated native engine for Glowlev");
    // i runs from 0 to 63, so 64 adds succeed and the 65th, below the loop, is the first to be
    // refused. The count then stays at 64.
    for (int i = 0; i < 64; ++i)
        ASSERT_TRUE (rack.addModule ("gluebox").wasOk()) << i;
    EXPECT_EQ (rack.addModule ("gluebox").getErrorMessage(), "Development graph capacity 64 exceeded");
    EXPECT_EQ (rack.moduleCount(), 64);
}

TEST (RackModelEdits, ModuleBypass)
{
    ScriptedFactory factory;
    RackRuntime rack;
    juce::String uuid;
    ASSERT_TRUE (rack.addModule ("gluebox", &uuid).wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());

    EXPECT_EQ (rack.setModuleBypass ("4f0e9a4e-0000-4000-8000-000000000000", true).getErrorMessage(), "Module UUID not found");
    ASSERT_TRUE (rack.setModuleBypass (uuid, true).wasOk());
    EXPECT_TRUE (rack.moduleRefs()[0].bypass);
    // The edit reaches the model at once, but lastBypass only means something after a chunk has
    // been processed.
    runRack (rack, constantSignals (2, 64, 0.1f));
    EXPECT_TRUE (factory.engine (0).lastBypass) << "the engine gets the flag with its next chunk";

    RackRuntime opaque;
    loadUnavailableModule (opaque, opaqueUuid);
    EXPECT_EQ (opaque.setModuleBypass (opaqueUuid, false).getErrorMessage(),
               "Unavailable module bypass is opaque; preserved without DSP edits");
    EXPECT_TRUE (opaque.moduleRefs()[0].bypass) << "the flag stays as it was";
}

TEST (RackModelEdits, ParameterVectorRefusals)
{
    // No factory and no prepare: these refusals need only the model, not engines.
    RackRuntime rack;
    juce::String uuid;
    ASSERT_TRUE (rack.addModule ("gluebox", &uuid).wasOk());
    auto values = defaultParameters ("gluebox");

    EXPECT_EQ (rack.setModuleParameters ("missing", values, false).getErrorMessage(), "Module UUID not found");
    // One value short of the type's parameter count, so the list fails on length before its
    // contents matter.
    auto shorter = values;
    shorter.pop_back();
    EXPECT_EQ (rack.setModuleParameters (uuid, shorter, false).getErrorMessage(),
               "Module is unavailable or the parameter list does not match its type");

    // The list has the right length, but 2.0 is above the normalised range. The expected text is
    // taken from validateParameters, so the edit must pass that message on unchanged.
    auto invalid = values;
    invalid[1] = 2.0f;
    EXPECT_EQ (rack.setModuleParameters (uuid, invalid, false).getErrorMessage(),
               validateParameters ("gluebox", invalid, 0).getErrorMessage());
    EXPECT_EQ (rack.moduleRefs()[0].values, values) << "a refused edit changes nothing";

    RackRuntime opaque;
    // The empty list is as long as the one stored with this module, yet it is refused, because the
    // type itself is unavailable.
    loadUnavailableModule (opaque, opaqueUuid);
    EXPECT_EQ (opaque.setModuleParameters (opaqueUuid, {}, false).getErrorMessage(),
               "Module is unavailable or the parameter list does not match its type");
}

TEST (RackModelEdits, SingleParameterRefusals)
{
    RackRuntime rack;
    juce::String uuid;
    ASSERT_TRUE (rack.addModule ("gluebox", &uuid).wasOk());
    const auto& specs = paramSpecs ("gluebox");
    // The loop does not stop at a match, so the last parameter with more than two steps wins. If
    // none exists, -1 remains and the ASSERT stops the test before it is used as an index.
    int stepped = -1;
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].steps > 2)
            stepped = (int) i;
    ASSERT_GE (stepped, 0);

    const juce::String refusal = "Unknown, out-of-range or unsnapped parameter";
    EXPECT_EQ (rack.setModuleParameter ("missing", specs[0].id, 0.5f).getErrorMessage(), "Module UUID not found");
    EXPECT_EQ (rack.setModuleParameter (uuid, "no-such-parameter", 0.5f).getErrorMessage(), refusal);
    EXPECT_EQ (rack.setModuleParameter (uuid, specs[0].id, 1.01f).getErrorMessage(), refusal);
    // NaN makes every ordered comparison false, so a check written only as "below 0 or above 1"
    // would let it through.
    EXPECT_EQ (rack.setModuleParameter (uuid, specs[0].id, std::numeric_limits<float>::quiet_NaN()).getErrorMessage(), refusal);
    // Half of one step lies between two grid points. With 5 steps the grid is 0, 0.25, 0.5 and so
    // on, and 0.5 / 4 gives 0.125.
    EXPECT_EQ (rack.setModuleParameter (uuid, specs[(size_t) stepped].id, 0.5f / (float) (specs[(size_t) stepped].steps - 1)).getErrorMessage(),
               refusal);
    EXPECT_EQ (rack.moduleRefs()[0].values, defaultParameters ("gluebox"));

    RackRuntime opaque;
    loadUnavailableModule (opaque, opaqueUuid);
    EXPECT_EQ (opaque.setModuleParameter (opaqueUuid, "anything", 0.5f).getErrorMessage(),
               "Module is unavailable; preserved data is not editable as DSP");
}

TEST (RackModelEdits, BusLevelChangesOnlyTheModel)
{
    RackRuntime rack;
    graph::Graph g;
    g.buses.resize (2);
    g.buses[0].id = "main";
    g.buses[1].id = "verb";
    rack.replaceModel ({}, g, nullptr, false);

    // 6.5 is refused while 6.0 is accepted below, so the upper limit lies between them. The bus id
    // must match exactly, including case.
    EXPECT_FALSE (rack.setBusLevelDb ("verb", 6.5f));
    EXPECT_FALSE (rack.setBusLevelDb ("verb", -60.5f));
    EXPECT_FALSE (rack.setBusLevelDb ("verb", std::numeric_limits<float>::quiet_NaN()));
    EXPECT_FALSE (rack.setBusLevelDb ("VERB", 0.0f));
    EXPECT_FALSE (rack.setBusLevelDb ("nowhere", 0.0f));
    EXPECT_EQ (rack.graphCopy().buses[1].gainDb, 0.0f);

    EXPECT_TRUE (rack.setBusLevelDb ("verb", -12.0f));
    EXPECT_TRUE (rack.setBusLevelDb ("main", 6.0f));
    EXPECT_EQ (rack.graphCopy().buses[1].gainDb, -12.0f);
    EXPECT_EQ (rack.graphCopy().buses[0].gainDb, 6.0f);
}

TEST (RackModelEdits, UiState)
{
    RackRuntime rack;
    // With no stored tree, an attribute falls back to the caller's default, a flag reads false and
    // the JSON is empty.
    EXPECT_EQ (rack.uiStateAttribute ("theme", "dark"), "dark");
    EXPECT_FALSE (rack.uiStateFlag ("fixedLatency"));
    EXPECT_EQ (rack.uiStateJson(), "");

    auto stored = std::make_unique<juce::XmlElement> ("VantorPreset");
    stored->setAttribute ("theme", "light");
    stored->setAttribute ("fixedLatency", "1");
    // The JSON is split over two text nodes and a second UiState follows, so the read below must
    // join "{\"a\":" and "1}" and ignore the later element.
    stored->createNewChildElement ("UiState")->addTextElement ("{\"a\":");
    stored->getChildByName ("UiState")->addTextElement ("1}");
    stored->createNewChildElement ("UiState")->addTextElement ("{\"second\":true}");
    // Ownership of the tree passes to the rack here, so stored must not be used afterwards.
    rack.replaceModel ({}, {}, std::move (stored), false);

    EXPECT_EQ (rack.uiStateAttribute ("theme", "dark"), "light");
    EXPECT_TRUE (rack.uiStateFlag ("fixedLatency"));
    EXPECT_EQ (rack.uiStateJson(), "{\"a\":1}") << "the first UiState's text children, joined";

    // The caller keeps this element, and it is used again for the fresh rack below.
    juce::XmlElement ui ("UiState");
    ui.addTextElement ("{\"b\":2}");
    rack.setUiState (&ui);
    EXPECT_EQ (rack.uiStateJson(), "{\"b\":2}");
    // Attributes are not child elements, so a count of 1 means that the new UiState alone is left
    // of the three.
    EXPECT_EQ (rack.storedTreeCopy()->getNumChildElements(), 1) << "every earlier UiState is replaced";
    EXPECT_EQ (rack.uiStateAttribute ("theme", ""), "light") << "other content of the stored tree survives";

    // Null clears the UI state, so the JSON reads as empty again.
    rack.setUiState (nullptr);
    EXPECT_EQ (rack.uiStateJson(), "");

    // A rack that never had a stored tree must create one, with the preset root tag, to hold the
    // UI state.
    RackRuntime fresh;
    fresh.setUiState (&ui);
    ASSERT_NE (fresh.storedTreeCopy(), nullptr);
    EXPECT_TRUE (fresh.storedTreeCopy()->hasTagName ("VantorPreset"));
    EXPECT_EQ (fresh.uiStateJson(), "{\"b\":2}");
}

TEST (RackModelEdits, ReplaceModelPausesAndSetsBypass)
{
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());

    // A different type from the one already loaded, so the final check shows that the old module
    // was replaced and not kept.
    std::vector<graph::ModuleRef> modules;
    modules.push_back (moduleOf ("snapcomp", defaultParameters ("snapcomp")));
    // The last argument sets the bypass of the whole rack, which is separate from each module's
    // own flag. The rack must be prepared again after this call.
    rack.replaceModel (std::move (modules), {}, nullptr, true);
    EXPECT_FALSE (rack.isPrepared());
    EXPECT_TRUE (rack.isBypassed());
    ASSERT_EQ (rack.moduleCount(), 1);
    EXPECT_EQ (rack.moduleRefs()[0].typeId, "snapcomp");
}
