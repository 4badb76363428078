// Outside JSON made of distinct keys, each input at its reader's byte limit: how long the reader takes
// to answer (accept or refuse). JUCE's parser interns every key it meets, so these are the slowest
// inputs of their size.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/processor/requests/HostRequests.h"
#include "state/ImpulseLibrary.h"
#include "state/PresetImport.h"
#include "state/UserLibrary.h"

#include <benchmark/benchmark.h>

#include <string>

namespace
{
/** A JSON object of distinct keys {"k0000000":0,...} of about the given size in bytes, with an optional
    text before the keys (the rest of a document). */
std::string distinctKeysObject (size_t bytes, const std::string& before = {})
{
    std::string text = "{" + before;
    text.reserve (bytes + 32);
    char key[32];
    for (int i = 0; text.size() + 16 < bytes; ++i)
    {
        std::snprintf (key, sizeof (key), "\"k%07d\":0,", i);
        text += key;
    }
    text += "\"end\":0}";
    return text;
}

juce::File scratchFile (const char* name)
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vantor-hostile-bench").getChildFile (name);
}

std::unique_ptr<vantor::PluginProcessor> openRack()
{
    const auto& open = vantor::productIdentities.back();
    return std::make_unique<vantor::PluginProcessor> (juce::String(), juce::String(), open.panelAspect, vantor::fourCharCode (open.pluginCode));
}

/** The host chunk at its 8 MiB limit whose editor document is made of distinct keys. */
void hostChunkOfDistinctKeys (benchmark::State& state)
{
    auto processor = openRack();
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    auto root = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    const size_t limit = 8388608;
    const size_t rest = saved.getSize() + 64;
    // Each key is written as &quot;k0000000&quot;:0, in the chunk: 23 bytes for 12 bytes of JSON.
    const auto document = distinctKeysObject ((limit - rest) * 12 / 23 - 64);
    auto* editor = root->createNewChildElement ("EditorState");
    editor->setAttribute ("encoding", "json");
    editor->addTextElement (juce::String (document));
    juce::MemoryBlock chunk;
    juce::AudioProcessor::copyXmlToBinary (*root, chunk);
    state.counters["chunkBytes"] = (double) chunk.getSize();
    for (auto _ : state)
        processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    state.SetLabel (processor->getStatusText().toStdString());
}

/** A "document" host request at the 4 MiB editor-document limit. */
void hostRequestOfDistinctKeys (benchmark::State& state)
{
    auto processor = openRack();
    const auto request = juce::String (distinctKeysObject (4194304, "\"op\":\"document\",\"document\":{\"a\":1},"));
    juce::String reply;
    for (auto _ : state)
        reply = vantor::requests::dispatchText (*processor, request);
    state.SetLabel (reply.substring (0, 100).toStdString());
}

/** A foreign preset file at the 4 MiB preset limit. */
void foreignPresetOfDistinctKeys (benchmark::State& state)
{
    const auto file = scratchFile ("keys.qxrpreset");
    file.getParentDirectory().createDirectory();
    const auto text = distinctKeysObject (4194304);
    file.replaceWithData (text.data(), text.size());
    juce::Result result = juce::Result::ok();
    for (auto _ : state)
    {
        vantor::ImportedPreset out;
        result = vantor::readPresetForImport (file, file.getParentDirectory(), out);
    }
    state.SetLabel (result.getErrorMessage().toStdString());
    file.deleteFile();
}

/** The user library at its 16 MiB limit. */
void userLibraryOfDistinctKeys (benchmark::State& state)
{
    const auto file = scratchFile ("User Library.json");
    file.getParentDirectory().createDirectory();
    const auto text = distinctKeysObject (16777216);
    file.replaceWithData (text.data(), text.size());
    juce::Result result = juce::Result::ok();
    for (auto _ : state)
    {
        juce::var out;
        result = vantor::loadUserLibrary (file, out);
    }
    state.SetLabel (result.getErrorMessage().toStdString());
    file.deleteFile();
}

/** A damaged IR index at the reader's 16 MiB bound. */
void irIndexOfDistinctKeys (benchmark::State& state)
{
    const auto folder = scratchFile ("irs");
    folder.createDirectory();
    const auto text = distinctKeysObject (16777216);
    folder.getChildFile ("library.json").replaceWithData (text.data(), text.size());
    int records = 0;
    for (auto _ : state)
        records = vantor::readImpulseLibraryIndex (folder).getDynamicObject()->getProperties().size();
    state.counters["records"] = records;
    folder.deleteRecursively();
}
} // namespace

BENCHMARK (hostChunkOfDistinctKeys)->Name ("hostile/host-chunk-8MiB-distinct-keys")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (hostRequestOfDistinctKeys)->Name ("hostile/request-4MiB-distinct-keys")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (foreignPresetOfDistinctKeys)->Name ("hostile/foreign-preset-4MiB-distinct-keys")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (userLibraryOfDistinctKeys)->Name ("hostile/user-library-16MiB-distinct-keys")->Unit (benchmark::kMillisecond)->Iterations (1);
BENCHMARK (irIndexOfDistinctKeys)->Name ("hostile/ir-index-16MiB-distinct-keys")->Unit (benchmark::kMillisecond)->Iterations (1);
