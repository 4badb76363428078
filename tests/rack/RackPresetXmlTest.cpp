// The rack's XML form as the rack uses it: the live values are written, a refused preset leaves the
// rack untouched, an accepted one replaces the model and waits for the next prepare.
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"

using namespace vantor;
using namespace vantor::test;

TEST (RackPresetXml, WritesTheLiveValuesAndRestoresThemIntoAnotherRack)
{
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    ASSERT_TRUE (rack.addModule ("snapcomp").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    // Picks a value that is sure to differ from the default, so that the comparison at the end
    // can't pass on an untouched parameter. Both candidates are exact in binary.
    const float changed = defaultParameters ("gluebox")[0] == 0.5f ? 0.25f : 0.5f;
    // This change goes in on the audio side and not through a model edit, so toPresetXml has to
    // fetch it from there before it writes.
    ASSERT_EQ (rack.setParameterRealtime (0, 0, changed), RackRuntime::applied);
    ASSERT_TRUE (rack.setModuleBypass (rack.moduleRefs()[1].uuid, true).wasOk());
    rack.setBypassed (true);

    const auto xml = rack.toPresetXml();
    ASSERT_NE (xml, nullptr);
    AudioBlock block (2, 64);
    EXPECT_FALSE (rack.process (block.get(), 2, 64, nullptr, 0)) << "writing pauses the rack";

    RackRuntime copy;
    // The copy was never prepared. Restoring fills in the model and the bypass states, and engines
    // come only with the prepare at the end.
    const auto restored = copy.restoreFromXml (*xml);
    ASSERT_TRUE (restored.wasOk()) << restored.getErrorMessage();
    const auto a = rack.moduleRefs(), b = copy.moduleRefs();
    ASSERT_EQ (b.size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_EQ (a[i].uuid, b[i].uuid);
        EXPECT_EQ (a[i].typeId, b[i].typeId);
        EXPECT_EQ (a[i].values, b[i].values);
        EXPECT_EQ (a[i].bypass, b[i].bypass);
    }
    EXPECT_EQ (b[0].values[0], changed) << "the value published on the audio side";
    EXPECT_TRUE (b[1].bypass);
    EXPECT_TRUE (copy.isBypassed());
    EXPECT_FALSE (copy.isPrepared());
    EXPECT_TRUE (copy.prepare (48000.0, 2).wasOk());
}

TEST (RackPresetXml, RefusedPresetLeavesTheRackAsItWas)
{
    ScriptedFactory factory;
    RackRuntime rack;
    ASSERT_TRUE (rack.addModule ("gluebox").wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    auto xml = rack.toPresetXml();
    // Writing the XML paused the rack. Without this second prepare, the checks below for a rack
    // that is still playing would fail whatever the restore did.
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());

    // Everything else in the XML stays valid, so this one attribute alone must cause the refusal,
    // before the rack is paused or its model changed.
    xml->setAttribute ("engine", "Other");
    EXPECT_EQ (rack.restoreFromXml (*xml).getErrorMessage(), "Unsupported Vantor schema; original state left untouched");
    EXPECT_TRUE (rack.isPrepared());
    AudioBlock block (2, 64);
    EXPECT_TRUE (rack.process (block.get(), 2, 64, nullptr, 0)) << "still playing";

    // A missing file shares its message with one that is too large, and it leaves the module count
    // alone as well.
    EXPECT_EQ (rack.loadPresetFile (juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("no-such.vantorpreset"))
                   .getErrorMessage(),
               "Preset missing or exceeds 4 MiB");
    EXPECT_EQ (rack.moduleCount(), 1);
}
