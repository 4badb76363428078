// Host-automation bindings and macro positions through the built open-rack bundle: a state saved in
// this process is restored by the bundle in the command-line host, saved there again and restored once
// more, with the slots still bound, named and valued as they were.

#include "plugin/BundleHostKit.h"
#include "products/ProductTable.h"
#include "framework/ParamSpec.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

#include <gtest/gtest.h>

namespace vantor::test
{
TEST (Bundles, AutomationBindingsAndMacrosSurviveTheBundle)
{
    // The empty type id selects the open rack, the bundle that has automation slots and macros.
    const auto bundle = builtBundle ({});
    ASSERT_TRUE (bundle.path.isDirectory());

    const auto& product = productIdentities.back();
    PluginProcessor saver ({}, {}, product.panelAspect, fourCharCode (product.pluginCode));
    // A scratch rack builds the preset and yields the module's uuid. The preset must be loaded
    // before the bindings are made, since they refer to the module by that uuid.
    RackRuntime scratch;
    juce::String uuid;
    ASSERT_TRUE (scratch.addModule ("gluebox", &uuid).wasOk());
    auto preset = scratch.toPresetXml();
    preset->setAttribute ("quality", "1x");
    ASSERT_TRUE (saver.loadPreset (*preset).wasOk());
    ASSERT_TRUE (saver.automation().bindParameter (uuid, "makeup").wasOk());
    ASSERT_TRUE (saver.automation().bindParameter (uuid, "mix").wasOk());
    // Makeup is the parameter at index 1 of this module. Its plain value 6.0 is normalised because
    // slots carry values from 0 to 1.
    const float makeup = paramSpecs ("gluebox")[1].normalise (6.0);
    // Slots are filled in binding order and counted from 0 here, so slot 0 is makeup and appears
    // to the host as vantor.auto.0001. Likewise macro 2 is vantor.macro.3.
    saver.automation().registry().slot (0)->setValue (makeup); // as the host automates it
    saver.automation().macroParameter (2).setValue (0.8f);

    juce::MemoryBlock chunk;
    saver.getStateInformation (chunk);
    // The files are deleted when these objects go out of scope, so they must outlive every host
    // run below.
    juce::TemporaryFile saved, resaved;
    ASSERT_TRUE (saved.getFile().replaceWithData (chunk.getData(), chunk.getSize()));

    // One run both loads the state and saves it again, so the second file holds what the bundle
    // itself wrote.
    const auto rendered = runHost ({ "render", bundle.path.getFullPathName(), "--signal", "sine", "--seconds", "0.1",
                                     "--load-state", saved.getFile().getFullPathName(), "--save-state",
                                     resaved.getFile().getFullPathName() });
    ASSERT_TRUE (rendered.isObject());
    ASSERT_FALSE (rendered.hasProperty ("error")) << rendered["error"].toString();

    // Bound slots carry the end of the module's uuid in their name: one ending in 3f9a gives
    // "Gluebox 3F9A MAKEUP".
    const auto tag = uuid.getLastCharacters (4).toUpperCase();
    // Each file is loaded by a fresh host process, so nothing can carry over from the run that
    // wrote it.
    for (const auto* file : { &saved, &resaved })
    {
        const auto info = runHost ({ "info", bundle.path.getFullPathName(), "--load-state", file->getFile().getFullPathName() });
        ASSERT_TRUE (info.isObject());
        ASSERT_FALSE (info.hasProperty ("error")) << info["error"].toString();
        SCOPED_TRACE (file == &saved ? "saved in process" : "saved by the bundle");

        const auto first = hostedParameter (info, "vantor.auto.0001");
        EXPECT_EQ (first["name"].toString(), "Gluebox " + tag + " MAKEUP");
        EXPECT_NEAR ((double) first["value"], makeup, 1.0e-6);
        const auto second = hostedParameter (info, "vantor.auto.0002");
        EXPECT_EQ (second["name"].toString(), "Gluebox " + tag + " MIX");
        // Mix was bound but never set, so it must still read 1.0. The unbound third slot and the
        // untouched first macro check in the same way that neighbours keep their initial name and
        // value.
        EXPECT_NEAR ((double) second["value"], 1.0, 1.0e-6);
        EXPECT_EQ (hostedParameter (info, "vantor.auto.0003")["name"].toString(), "Free 0003");
        EXPECT_NEAR ((double) hostedParameter (info, "vantor.macro.3")["value"], 0.8, 1.0e-6);
        EXPECT_NEAR ((double) hostedParameter (info, "vantor.macro.1")["value"], 0.5, 1.0e-6);
    }
}
} // namespace vantor::test
