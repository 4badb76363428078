// The built VST3 bundles, loaded the way a DAW loads them: through JUCE's VST3 hosting in the
// command-line host, one process per run.

#include "plugin/BundleHostKit.h"
#include "products/ProductTable.h"
#include "framework/ParamSpec.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

namespace vantor::test
{
TEST (Bundles, EveryProductLoadsWithItsParametersAndBuses)
{
    const auto bundles = builtBundles();
    // Expects one bundle per product, the open rack included, so a product that was not built
    // fails here instead of being passed over.
    ASSERT_EQ (bundles.size(), productIdentities.size());
    for (const auto& bundle : bundles)
    {
        SCOPED_TRACE (bundle.name.toStdString());
        ASSERT_TRUE (bundleModuleFile (bundle.path, bundle.name).existsAsFile());
        const auto info = runHost ({ "info", bundle.path.getFullPathName() });
        ASSERT_TRUE (info.isObject()) << "the host could not load the bundle";
        ASSERT_FALSE (info.hasProperty ("error")) << info["error"].toString();
        EXPECT_EQ (info["name"].toString(), bundle.name);
        // Hosts file plug-ins by these words; a stray wrapper keyword once ended up among them.
        for (const auto& product : productIdentities)
        {
            if (toView (bundle.typeId) == product.typeId)
            {
                EXPECT_EQ (toView (info["category"].toString()), product.vst3Category);
            }
        }

        const bool open = bundle.typeId.isEmpty();
        // The open rack has an empty type id, so it is ruled out before the module lookup is asked
        // about sidechain support.
        const bool keyed = ! open && typeAcceptsSidechain (toView (bundle.typeId));
        // Ids and names run in parallel and are built in the order in which the bundle must list
        // its parameters, with bypass first.
        juce::StringArray ids { "vantor.bypass" };
        juce::StringArray names { open ? "Rack Bypass" : "Bypass" };
        if (keyed)
        {
            // The key switch sits between bypass and the module's own parameters, and exists only
            // for modules that accept a sidechain.
            ids.add ("effect.external-key");
            names.add ("External Sidechain");
        }
        if (open)
        {
            // Slot numbers are padded to four digits, so slot 7 is vantor.auto.0007. With bypass
            // and the four macros the open rack lists 1 + 1024 + 4 = 1029 parameters.
            for (int slot = 1; slot <= 1024; ++slot)
            {
                ids.add ("vantor.auto." + juce::String (slot).paddedLeft ('0', 4));
                names.add ("Free " + juce::String (slot).paddedLeft ('0', 4));
            }
            for (int macro = 1; macro <= 4; ++macro)
            {
                ids.add ("vantor.macro." + juce::String (macro));
                names.add ("MACRO " + juce::String (macro));
            }
        }
        else
            for (const auto& spec : paramSpecs (toView (bundle.typeId)))
            {
                ids.add ("effect." + spec.id);
                // An empty name keeps the two lists the same length and tells the loop below to
                // compare only the id.
                names.add ({});
            }

        const auto* params = info["parameters"].getArray();
        ASSERT_NE (params, nullptr);
        // The equal count has to hold before the loop, which indexes the host's list by the
        // expected one.
        ASSERT_EQ (params->size(), ids.size());
        for (int i = 0; i < ids.size(); ++i)
        {
            // Comparing position by position checks the order as well as the ids. The host reports
            // hashed ids, so the expected string is hashed the same way.
            ASSERT_EQ ((*params)[i]["vst3Id"].toString(), vst3IdFor (ids[i])) << ids[i];
            if (names[i].isNotEmpty())
            {
                ASSERT_EQ ((*params)[i]["name"].toString(), names[i]);
            }
        }

        const auto* inputs = info["inputs"].getArray();
        ASSERT_NE (inputs, nullptr);
        // The open rack and keyed modules have a second input for the sidechain, which must start
        // disabled.
        EXPECT_EQ (inputs->size(), open || keyed ? 2 : 1);
        EXPECT_EQ ((*inputs)[0]["name"].toString(), "Input");
        if (inputs->size() > 1)
        {
            EXPECT_EQ ((*inputs)[1]["name"].toString(), "Sidechain");
            EXPECT_FALSE ((bool) (*inputs)[1]["enabled"]);
        }
        EXPECT_EQ ((*info["outputs"].getArray())[0]["name"].toString(), "Output");
    }
}

TEST (Bundles, HostedRenderMeetsTheReportedLatencyAndStateRoundTrips)
{
    const auto bundles = builtBundles();
    const auto open = std::find_if (bundles.begin(), bundles.end(), [] (const Bundle& b) { return b.typeId.isEmpty(); });
    ASSERT_NE (open, bundles.end());

    // A project saved by the processor in-process, with one module at 2x: the host restores it in the
    // bundle, renders an impulse and saves again.
    juce::MemoryBlock chunk;
    {
        // The processor lives only in this block; just the saved chunk goes on to the host, as
        // with a project file.
        const auto& product = productIdentities.back();
        PluginProcessor saver ({}, {}, product.panelAspect, fourCharCode (product.pluginCode));
        RackRuntime scratch;
        ASSERT_TRUE (scratch.addModule ("gluebox").wasOk());
        auto preset = scratch.toPresetXml();
        // Oversampling is what gives the rack a latency to measure, so the checks below depend on
        // this setting.
        preset->setAttribute ("quality", "2x");
        ASSERT_TRUE (saver.loadPreset (*preset).wasOk()) << saver.getStatusText();
        saver.getStateInformation (chunk);
    }
    juce::TemporaryFile stateIn, stateOut;
    ASSERT_TRUE (stateIn.getFile().replaceWithData (chunk.getData(), chunk.getSize()));

    const auto rendered = runHost ({ "render", open->path.getFullPathName(), "--signal", "impulse", "--seconds", "0.1",
                                     "--load-state", stateIn.getFile().getFullPathName(), "--save-state",
                                     stateOut.getFile().getFullPathName() });
    ASSERT_TRUE (rendered.isObject());
    ASSERT_FALSE (rendered.hasProperty ("error")) << rendered["error"].toString();
    const int latency = rendered["latencySamples"];
    EXPECT_GT (latency, 0) << "2x oversampling has latency";
    // Compares the reported latency with the audio itself: the first output sample above half must
    // come exactly that many samples in.
    EXPECT_EQ ((int) rendered["firstOutputAboveHalf"], latency);
    EXPECT_TRUE ((bool) rendered["finite"]);

    // A new process loads the state the bundle saved. An equal latency shows that the module and
    // its oversampling survived the second save as well.
    const auto reloaded = runHost ({ "info", open->path.getFullPathName(), "--load-state", stateOut.getFile().getFullPathName() });
    ASSERT_TRUE (reloaded.isObject());
    EXPECT_EQ ((int) reloaded["latencySamples"], latency) << "the saved state brings the same rack back";
}
// Modules with adapters of their own play in the open rack's bundle: a sine comes out, finite and
// not silent, with the module's own latency inside what the bundle reports (the rack adds its own).
TEST (Bundles, ModulesWithAdaptersOfTheirOwnPlayInTheOpenRack)
{
    const auto bundles = builtBundles();
    const auto open = std::find_if (bundles.begin(), bundles.end(), [] (const Bundle& b) { return b.typeId.isEmpty(); });
    ASSERT_NE (open, bundles.end());
    struct Row
    {
        const char* type;
        // The smallest latency the bundle may report with this module loaded; a lower bound,
        // because the rack adds to it.
        int latency;
    };
    for (const auto& row : { Row { "edgecut", 61 }, Row { "duosum", 33 } })
    {
        juce::MemoryBlock chunk;
        {
            const auto& product = productIdentities.back();
            PluginProcessor saver ({}, {}, product.panelAspect, fourCharCode (product.pluginCode));
            RackRuntime scratch;
            ASSERT_TRUE (scratch.addModule (row.type).wasOk()) << row.type;
            // Unlike the latency test above, no quality is set, so the preset keeps what the
            // scratch rack wrote.
            ASSERT_TRUE (saver.loadPreset (*scratch.toPresetXml()).wasOk()) << saver.getStatusText();
            saver.getStateInformation (chunk);
        }
        // Created anew for each row, so one module's state cannot reach the next run.
        juce::TemporaryFile state;
        ASSERT_TRUE (state.getFile().replaceWithData (chunk.getData(), chunk.getSize()));
        const auto rendered = runHost ({ "render", open->path.getFullPathName(), "--signal", "sine", "--seconds", "0.5",
                                         "--load-state", state.getFile().getFullPathName() });
        ASSERT_TRUE (rendered.isObject()) << row.type;
        ASSERT_FALSE (rendered.hasProperty ("error")) << row.type << ": " << rendered["error"].toString();
        EXPECT_GE ((int) rendered["latencySamples"], row.latency) << row.type;
        EXPECT_TRUE ((bool) rendered["finite"]) << row.type;
        const auto* outputs = rendered["output"].getArray();
        ASSERT_NE (outputs, nullptr) << row.type;
        // A missing or empty channel list has to fail here, since the loop below would pass
        // without checking anything.
        ASSERT_FALSE (outputs->isEmpty()) << row.type;
        // Each channel is held to the level on its own, so one silent side fails even if the other
        // plays.
        for (const auto& channel : *outputs)
            EXPECT_GT ((double) channel["rmsDb"], -40.0) << row.type << ": the module plays";
    }
}
} // namespace vantor::test
