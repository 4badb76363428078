// The shipped factory presets: every bundle carries them, every one loads into its product with no
// refusal, and every preset whose modules all have engines is heard.
#include "framework/ModuleEngine.h"
#include "plugin/BundleHostKit.h"
#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"
#include "state/FactoryPresets.h"
#include "state/LibraryFixtures.h"
#include "state/UserFolders.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vantor::test
{
namespace
{
juce::File sourceFactoryPresets()
{
    return juce::File (VANTOR_FIXTURES_DIR).getParentDirectory().getParentDirectory().getParentDirectory()
        .getChildFile ("project/factory-presets");
}

/** Relative paths of every preset file of a factory folder (both banks), sorted. */
juce::StringArray presetFilesOf (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, true, "*.vantorpreset"))
        names.add (file.getRelativePathFrom (folder));
    names.sort (false);
    return names;
}

const ProductIdentity& productFor (const juce::String& typeId)
{
    for (const auto& product : productIdentities)
        if (juce::String (product.typeId.data(), product.typeId.size()) == typeId)
            return product;
    return productIdentities.back(); // the open rack
}

std::unique_ptr<PluginProcessor> makeProcessor (const ProductIdentity& product)
{
    return std::make_unique<PluginProcessor> (juce::String (product.typeId.data(), product.typeId.size()),
                                              juce::String (product.displayName.data(), product.displayName.size()),
                                              product.panelAspect, fourCharCode (product.pluginCode));
}

/** What the processor's factory-preset load does: read the file for the id, then the editor-side load. */
juce::Result loadFactoryPresetInto (PluginProcessor& processor, const juce::String& id)
{
    return processor.loadFactoryPreset (id);
}

/** One second of phrases of a 220 Hz tone with gaps, at -12 dBFS; the RMS of what comes out. */
double renderRms (PluginProcessor& processor)
{
    constexpr double rate = 48000.0;
    constexpr int block = 256;
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    double sum = 0.0;
    long count = 0;
    for (int start = 0; start < (int) rate; start += block)
    {
        for (int i = 0; i < block; ++i)
        {
            const int n = start + i;
            const bool sounding = (n / 12000) % 2 == 0;
            const auto x = sounding ? 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * n / rate) : 0.0f;
            buffer.setSample (0, i, x);
            buffer.setSample (1, i, x);
        }
        processor.processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
            {
                const auto y = buffer.getSample (c, i);
                if (! std::isfinite (y))
                    return -1.0;
                sum += (double) y * y;
                ++count;
            }
    }
    return std::sqrt (sum / (double) count);
}
} // namespace

TEST (FactoryPresetBank, EveryBundleCarriesTheBankInItsResources)
{
    const auto shipped = presetFilesOf (sourceFactoryPresets());
    ASSERT_FALSE (shipped.isEmpty());
    const auto bundles = builtBundles();
    ASSERT_EQ (bundles.size(), productIdentities.size());
    for (const auto& bundle : bundles)
    {
        const auto folder = resourcesFolderFor (bundle.path).getChildFile ("factory-presets");
        EXPECT_EQ (presetFilesOf (folder).joinIntoString (" "), shipped.joinIntoString (" ")) << bundle.name;
        for (const auto& name : shipped)
            EXPECT_TRUE (folder.getChildFile (name).hasIdenticalContentTo (sourceFactoryPresets().getChildFile (name)))
                << bundle.name << " " << name << " is stale: rebuild the bundle";
    }
}

TEST (FactoryPresetBank, EveryShippedPresetLoadsAndTheBuiltOnesAreHeard)
{
    const auto folder = resourcesFolderFor (builtBundle ({}).path).getChildFile ("factory-presets");
    const ScopedEnvironment environment ("VANTOR_FACTORY_PRESETS", folder.getFullPathName());

    // Every shipped file is offered: none is silently unfit for the index.
    const auto index = factoryPresetIndex();
    const auto* presets = index.getProperty ("presets", {}).getArray();
    ASSERT_NE (presets, nullptr);
    EXPECT_EQ (presets->size(), presetFilesOf (folder).size());

    int kilnset = 0, chains = 0, heard = 0;
    std::map<juce::String, int> perProduct;
    // A browser lists the bank by name: two presets of one name cannot be told apart there.
    std::map<juce::String, juce::String> idOfName;
    for (const auto& entry : *presets)
    {
        const auto id = entry["id"].toString();
        SCOPED_TRACE (id.toStdString());
        const auto* entries = entry["entries"].getArray();
        ASSERT_NE (entries, nullptr);
        ASSERT_FALSE (entries->isEmpty());
        EXPECT_TRUE (entry["name"].toString().isNotEmpty());
        EXPECT_TRUE (entry["intent"].toString().isNotEmpty());
        const auto [named, fresh] = idOfName.emplace (entry["name"].toString().toLowerCase(), id);
        EXPECT_TRUE (fresh) << "the name \"" << entry["name"].toString() << "\" is also " << named->second;

        bool allBuilt = true;
        for (const auto& module : *entries)
            allBuilt = allBuilt && createModuleEngine (toView (module["type"].toString())) != nullptr;

        // A preset of one module goes to that module's product, anything else to the open rack.
        const auto& product = entries->size() == 1 ? productFor ((*entries)[0]["type"].toString()) : productIdentities.back();
        if (entries->size() == 1 && ! product.typeId.empty())
            ++perProduct[juce::String (product.typeId.data(), product.typeId.size())];
        if (entry["folderId"].toString() == "kilnset")
            ++kilnset;
        else if (entries->size() > 1)
            ++chains;

        // A rack with a module whose engine is not built yet cannot be prepared (the preparation
        // refuses it), so those presets are loaded as a host loads state before preparing: accepted
        // and kept whole.
        auto processor = makeProcessor (product);
        if (allBuilt)
            processor->prepareToPlay (48000.0, 256);
        const auto loaded = loadFactoryPresetInto (*processor, id);
        ASSERT_TRUE (loaded.wasOk()) << loaded.getErrorMessage();
        EXPECT_EQ (processor->editRackForTesting().moduleRefs().size(), (size_t) entries->size());

        if (allBuilt)
        {
            ASSERT_TRUE (processor->audioPath().isAudioReady()) << processor->getStatusText();
            const auto rms = renderRms (*processor);
            EXPECT_GT (rms, 0.01) << "silent or non-finite";
            ++heard;
        }
        else
        {
            EXPECT_EQ (processor->getStatusText(), "State accepted; host preparation pending.");
        }
    }

    // Every single-effect product has presets of its own; both banks and the open-rack chains are there.
    for (const auto& product : productIdentities)
    {
        if (product.typeId.empty())
            continue;
        EXPECT_GE (perProduct[juce::String (product.typeId.data(), product.typeId.size())], 3) << product.typeId;
    }
    EXPECT_GE (chains, 8);
    EXPECT_GT (kilnset, 0);
    EXPECT_GT (heard, 0);
}

TEST (FactoryPresetBank, RefusalsOfTheReadLeaveTheStatusAloneAndTheRackChecksReport)
{
    ScratchFolder temp;
    temp.write ("WRONG_ROOT.vantorpreset",
                "<Other><UiState encoding=\"json\">{&quot;presetId&quot;: &quot;WRONG_ROOT&quot;}</UiState></Other>");
    temp.write ("NAMED_ONE.vantorpreset",
                "<VantorPreset schemaVersion=\"1\" engine=\"Vantor\"><UiState encoding=\"json\">{&quot;presetId&quot;: "
                "&quot;OTHER&quot;}</UiState><Modules/></VantorPreset>");
    const ScopedEnvironment environment ("VANTOR_FACTORY_PRESETS", temp.folder.getFullPathName());

    auto processor = makeProcessor (productIdentities.back());
    const auto before = processor->getStatusText();
    EXPECT_EQ (loadFactoryPresetInto (*processor, "MISSING").getErrorMessage(), unknownFactoryPresetMessage);
    EXPECT_EQ (loadFactoryPresetInto (*processor, "NAMED_ONE").getErrorMessage(), damagedFactoryPresetMessage);
    EXPECT_EQ (processor->getStatusText(), before);

    const auto refused = loadFactoryPresetInto (*processor, "WRONG_ROOT");
    EXPECT_EQ (refused.getErrorMessage(), "Unsupported Vantor schema; original state left untouched");
    EXPECT_EQ (processor->getStatusText(), refused.getErrorMessage());
}
} // namespace vantor::test
