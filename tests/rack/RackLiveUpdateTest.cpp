/*
 * Checks that a changed rack state can be moved into a prepared rack without rebuilding it, and
 * that a change which needs a rebuild is refused as a whole. A fixture restores a live and an edit
 * rack from one XML state, so both hold the same modules under the same uuids, and then derives a
 * next rack from that state with a few values or a bypass flag altered. The tests hand all three
 * to updateInPlace and read back the model copies, the list of moved values and the error text.
 * The structure check is also run alone, on the XML of the next state.
 */
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"
#include "rack/RackLiveUpdate.h"
#include "rack/RackRuntime.h"

using namespace vantor;

namespace
{
/** A prepared live rack, its edit rack and a scratch rack, all read from the same state. */
struct Racks
{
    // The first rack exists only to produce the XML. Checks here are EXPECT because ASSERT returns
    // from a void function, which a constructor is not.
    explicit Racks (std::initializer_list<std::string_view> types)
    {
        RackRuntime first;
        for (const auto type : types)
            EXPECT_TRUE (first.addModule (type).wasOk()) << type;
        state = first.toPresetXml();
        EXPECT_TRUE (live.restoreFromXml (*state).wasOk());
        // Only the live rack is prepared; the edit rack stays a plain model.
        EXPECT_TRUE (live.prepare (48000.0, 2).wasOk());
        EXPECT_TRUE (edit.restoreFromXml (*state).wasOk());
        uuids.clear();
        for (const auto& module : edit.moduleRefs())
            uuids.push_back (module.uuid);
    }

    /** The state with these values (module index, parameter id, value) and one module bypassed,
        read into `next`. */
    void setNext (const std::vector<std::tuple<int, const char*, float>>& values, int bypassIndex = -1)
    {
        // Edits start from the saved state each time, never from live or edit, so both still hold
        // the old values when the update runs.
        RackRuntime scratch;
        ASSERT_TRUE (scratch.restoreFromXml (*state).wasOk());
        for (const auto& [module, id, value] : values)
        {
            ASSERT_TRUE (scratch.setModuleParameter (uuids[(size_t) module], id, value).wasOk()) << id;
        }
        if (bypassIndex >= 0)
        {
            ASSERT_TRUE (scratch.setModuleBypass (uuids[(size_t) bypassIndex], true).wasOk());
        }
        // The tree and the next rack come from the same XML, so the structure check and the update
        // judge the same state.
        nextTree = scratch.toPresetXml();
        ASSERT_TRUE (next.restoreFromXml (*nextTree).wasOk());
    }

    RackRuntime live, edit, next;
    std::unique_ptr<juce::XmlElement> state, nextTree;
    std::vector<juce::String> uuids;
};

float valueOf (const RackModel& model, int module, std::string_view type, std::string_view id)
{
    return model.moduleRefs()[(size_t) module].values[(size_t) paramIndex (type, id)];
}
} // namespace

TEST (RackLiveUpdate, ValuesAndBypassFlagsMoveInPlaceAndEachMovedValueIsNamed)
{
    Racks racks ({ "gluebox", "snapcomp" });
    racks.setNext ({ { 0, "mix", 0.5f }, { 1, "ratio", 0.75f } }, 1);
    ASSERT_TRUE (checkSameStructure (racks.edit, *racks.nextTree).wasOk());

    std::vector<MovedValue> moved;
    ASSERT_TRUE (updateInPlace (racks.live, racks.edit, racks.next, false, moved).wasOk());
    // Two values moved and one bypass flag changed, yet the list has two entries: a bypass is
    // carried over without being named.
    ASSERT_EQ (moved.size(), 2u);
    EXPECT_EQ (moved[0].uuid, racks.uuids[0]);
    EXPECT_EQ (moved[0].parameterId, "mix");
    EXPECT_EQ (moved[0].value, 0.5f);
    EXPECT_EQ (moved[1].uuid, racks.uuids[1]);
    EXPECT_EQ (moved[1].parameterId, "ratio");

    EXPECT_TRUE (racks.live.isPrepared()) << "no rebuild";
    const auto played = racks.live.modelCopy();
    EXPECT_EQ (valueOf (played, 0, "gluebox", "mix"), 0.5f);
    EXPECT_EQ (valueOf (played, 1, "snapcomp", "ratio"), 0.75f);
    EXPECT_TRUE (played.moduleRefs()[1].bypass);
    const auto edited = racks.edit.modelCopy();
    EXPECT_EQ (valueOf (edited, 0, "gluebox", "mix"), 0.5f);
    EXPECT_TRUE (edited.moduleRefs()[1].bypass);
}

TEST (RackLiveUpdate, AValueThatMovesALatencyIsRefusedBeforeAnythingChanges)
{
    Racks racks ({ "gluebox", "sibilex" });
    auto slower = defaultParameters ("sibilex");
    slower[(size_t) paramIndex ("sibilex", "smoothing")] = 0.8f;
    ASSERT_FALSE (sameLatency ("sibilex", defaultParameters ("sibilex"), slower)) << "the case needs a latency change";
    // The harmless mix change comes first on purpose. If values were applied one by one, mix would
    // already be 0.5 when smoothing is refused, and the two model checks at the end would fail.
    racks.setNext ({ { 0, "mix", 0.5f }, { 1, "smoothing", 0.8f } });

    std::vector<MovedValue> moved;
    const auto refused = updateInPlace (racks.live, racks.edit, racks.next, false, moved);
    EXPECT_TRUE (refused.getErrorMessage().endsWith ("this change alters the module latency; apply it with a re-prepare"))
        << refused.getErrorMessage();
    EXPECT_TRUE (moved.empty());
    EXPECT_EQ (valueOf (racks.live.modelCopy(), 0, "gluebox", "mix"), defaultParameters ("gluebox")[(size_t) paramIndex ("gluebox", "mix")]);
    EXPECT_EQ (valueOf (racks.edit.modelCopy(), 0, "gluebox", "mix"), defaultParameters ("gluebox")[(size_t) paramIndex ("gluebox", "mix")]);
}

TEST (RackLiveUpdate, AnotherModuleIsAnotherStructure)
{
    Racks racks ({ "gluebox" });
    RackRuntime grown;
    // Starting from the same state keeps the first module identical, so the added one is the only
    // difference.
    ASSERT_TRUE (grown.restoreFromXml (*racks.state).wasOk());
    ASSERT_TRUE (grown.addModule ("snapcomp").wasOk());
    EXPECT_EQ (checkSameStructure (racks.edit, *grown.toPresetXml()).getErrorMessage(), "The structure changed");

    std::vector<MovedValue> moved;
    // The update makes the structure check itself, so a caller that skipped it gets the same
    // message and no moved values.
    EXPECT_EQ (updateInPlace (racks.live, racks.edit, grown, false, moved).getErrorMessage(), "The structure changed");
    EXPECT_TRUE (moved.empty());
}
