/*
 * Exercises RackModel on its own and against RackRuntime: independent copies, refused edits and
 * the preset XML both can read and write. Most checks serialise a model with toPresetXml() and
 * compare the text, so a stray change to anything the preset holds shows up. The model tests start
 * from one small two-module model, while the last test needs a prepared rack with scripted
 * engines.
 */
#include "rack/RackTestEngines.h"
#include "rack/RackTestSupport.h"

#include "framework/ParamSpec.h"
#include "rack/RackModel.h"
#include "rack/RackRuntime.h"

using namespace vantor;
using namespace vantor::test;

namespace
{
// Wraps JSON as the text of a UiState element. Writing it through XmlElement escapes characters
// such as quotes, and the callers' parseXML turns them back.
juce::String ui (const char* json)
{
    juce::XmlElement element ("UiState");
    element.addTextElement (json);
    return element.toString();
}

// Puts gluebox at index 0 and snapcomp at index 1, and hands out the uuids created by the adds.
// EXPECT is used because ASSERT cannot return from a function that has a result.
RackModel twoModules (juce::String& first, juce::String& second)
{
    RackModel model;
    EXPECT_TRUE (model.addModule ("gluebox", &first).wasOk());
    EXPECT_TRUE (model.addModule ("snapcomp", &second).wasOk());
    const auto uiState = juce::parseXML (ui (R"({"name": "m"})"));
    model.setUiState (uiState.get());
    return model;
}
} // namespace

TEST (RackModel, ACopyIsDeepAndEditsLeaveTheOriginal)
{
    juce::String a, b;
    const auto original = twoModules (a, b);
    const auto before = original.toPresetXml()->toString();

    auto copy = original;
    // Despite its name, drive holds the index of the threshold parameter. The check below keeps a
    // -1 from turning into a huge size_t index.
    const int drive = paramIndex ("gluebox", "threshold");
    ASSERT_GE (drive, 0);
    ASSERT_TRUE (copy.setModuleParameter (a, "threshold", 0.25f).wasOk());
    // Together the edits touch a value, a flag and the stored tree, so sharing any of them with
    // the original would alter its XML.
    ASSERT_TRUE (copy.setModuleBypass (b, true).wasOk());
    const auto other = juce::parseXML (ui (R"({"name": "copy"})"));
    copy.setUiState (other.get());

    EXPECT_EQ (original.toPresetXml()->toString(), before) << "the stored tree and the modules are the copy's own";
    EXPECT_EQ (copy.moduleRefs()[0].values[(size_t) drive], 0.25f);
    EXPECT_TRUE (copy.moduleRefs()[1].bypass);
    EXPECT_EQ (copy.uiStateJson(), R"({"name": "copy"})");
    EXPECT_EQ (original.uiStateJson(), R"({"name": "m"})");
}

TEST (RackModel, RefusedEditsChangeNothing)
{
    juce::String a, b;
    auto model = twoModules (a, b);
    const auto before = model.toPresetXml()->toString();

    EXPECT_TRUE (model.setModuleParameter ("no-such-uuid", "threshold", 0.5f).failed());
    EXPECT_TRUE (model.setModuleParameter (a, "no-such-parameter", 0.5f).failed());
    EXPECT_TRUE (model.setModuleParameter (a, "threshold", 7.0f).failed());
    EXPECT_TRUE (model.setModuleParameters (a, std::vector<float> (3, 0.0f), false).failed());
    EXPECT_TRUE (model.setModuleBypass ("no-such-uuid", true).failed());
    EXPECT_FALSE (model.setBusLevelDb ("no-such-bus", 0.0f));
    EXPECT_TRUE (model.addModule ("no-such-type").failed());
    // The restore must reject the schema version before it replaces anything, or the comparison at
    // the end would differ.
    juce::XmlElement broken ("VantorPreset");
    broken.setAttribute ("schemaVersion", 99);
    EXPECT_TRUE (model.restoreFromXml (broken).failed());

    // Unlike the calls above this one succeeds, yet it must not change the model either, since
    // true asks for a check only.
    auto valuesChecked = model.moduleRefs()[0].values;
    ASSERT_TRUE (model.setModuleParameters (a, valuesChecked, true).wasOk());
    EXPECT_EQ (model.toPresetXml()->toString(), before);
}

TEST (RackModel, WritesTheSamePresetAsTheRackItIsReadInto)
{
    juce::String a, b;
    auto model = twoModules (a, b);
    // A changed value and the rack bypass give the round trip something other than defaults to
    // carry.
    ASSERT_TRUE (model.setModuleParameter (b, "mix", 0.5f).wasOk());
    model.setBypassed (true);
    const auto written = model.toPresetXml();

    RackRuntime rack;
    ASSERT_TRUE (rack.restoreFromXml (*written).wasOk());
    EXPECT_EQ (rack.toPresetXml()->toString(), written->toString());

    RackModel reread;
    ASSERT_TRUE (reread.restoreFromXml (*written).wasOk());
    EXPECT_EQ (reread.toPresetXml()->toString(), written->toString());
    EXPECT_TRUE (reread.isBypassed());
    EXPECT_EQ (rack.modelCopy().toPresetXml()->toString(), written->toString());
}

TEST (RackModel, ModelCopyOfAPreparedRackCarriesTheValuesItPlays)
{
    ScriptedFactory factory;
    RackRuntime rack;
    juce::String uuid;
    ASSERT_TRUE (rack.addModule ("gluebox", &uuid).wasOk());
    ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
    const int index = paramIndex ("gluebox", "threshold");
    ASSERT_GE (index, 0);
    // The setter publishes to the playing rack without writing the model, so modelCopy() must
    // collect 0.75 from there.
    ASSERT_EQ (rack.setParameterRealtime (0, index, 0.75f), RackRuntime::applied);

    EXPECT_EQ (rack.modelCopy().moduleRefs()[0].values[(size_t) index], 0.75f) << "the live value, not the stale model";
    EXPECT_TRUE (rack.isPrepared()) << "a copy does not pause the rack";
}
