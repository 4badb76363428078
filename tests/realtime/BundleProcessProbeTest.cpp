// The built bundles hosted in this process through JUCE's VST3 hosting, their process call driven
// directly: nothing in it allocates (the executable exports its allocator, so the bundle's calls are
// counted too), and a block longer than the host prepared for is processed without harm.

#include "realtime/RealtimeProbe.h"
#include "kit/BuiltBundles.h"

#include <juce_audio_processors/juce_audio_processors.h>

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>
#undef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY

#include <gtest/gtest.h>

#include <cmath>

namespace vantor::test
{
namespace
{
using namespace Steinberg;

constexpr double rate = 48000.0;
constexpr int prepared = 256;

struct ComponentOf final : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    Vst::IComponent* component = nullptr;
};

/** A bundle loaded and prepared the way a DAW does it, and the audio processor behind its component. */
struct HostedBundle
{
    HostedBundle (const juce::String& typeId, int sidechainChannels)
    {
        formats.addFormat (new juce::VST3PluginFormat());
        juce::OwnedArray<juce::PluginDescription> types;
        formats.getFormat (0)->findAllTypesForFile (types, builtBundlePath (typeId).getFullPathName());
        if (types.isEmpty())
            return;
        juce::String error;
        plugin = formats.createPluginInstance (*types[0], rate, prepared, error);
        if (plugin == nullptr)
            return;
        auto layout = plugin->getBusesLayout();
        if (layout.inputBuses.size() > 1)
            layout.inputBuses.getReference (1) = sidechainChannels == 0 ? juce::AudioChannelSet::disabled()
                                                                        : juce::AudioChannelSet::canonicalChannelSet (sidechainChannels);
        if (! plugin->setBusesLayout (layout))
            return;
        plugin->prepareToPlay (rate, prepared);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        ComponentOf visitor;
        plugin->getExtensions (visitor);
        if (visitor.component != nullptr)
            visitor.component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor);
    }

    ~HostedBundle()
    {
        if (processor != nullptr)
            processor->release();
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    /** One process call on a block of `samples`, every bus given the channels its layout has. */
    tresult process (int samples)
    {
        const auto layout = plugin->getBusesLayout();
        const int inputBuses = layout.inputBuses.size();
        channels.resize ((size_t) (layout.getMainInputChannels() * 2 + 4));
        std::vector<Vst::AudioBusBuffers> inputs ((size_t) inputBuses), outputs (1);
        std::vector<float*> pointers;
        pointers.reserve (16);
        auto bus = [&] (Vst::AudioBusBuffers& target, int count) {
            target.numChannels = count;
            target.silenceFlags = 0;
            target.channelBuffers32 = pointers.data() + pointers.size();
            for (int c = 0; c < count; ++c)
            {
                auto& storage = channels[pointers.size()];
                storage.assign ((size_t) samples, 0.25f * (float) std::sin ((double) pointers.size()));
                pointers.push_back (storage.data());
            }
        };
        for (int b = 0; b < inputBuses; ++b)
            bus (inputs[(size_t) b], layout.inputBuses[b].size());
        bus (outputs[0], layout.getMainOutputChannels());

        Vst::ProcessContext context {};
        context.sampleRate = rate;
        context.tempo = 120.0;
        context.state = Vst::ProcessContext::kTempoValid | Vst::ProcessContext::kPlaying;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = samples;
        data.numInputs = inputBuses;
        data.numOutputs = 1;
        data.inputs = inputs.data();
        data.outputs = outputs.data();
        data.processContext = &context;

        // Only the call itself is counted: the buffers above were made before it.
        RealtimeGuard guard;
        const auto result = processor->process (data);
        guard.disarm();
        counts = guard.counts();

        outputFinite = true;
        for (int c = 0; c < outputs[0].numChannels; ++c)
            for (int i = 0; i < samples; ++i)
                outputFinite = outputFinite && std::isfinite (outputs[0].channelBuffers32[c][i]);
        return result;
    }

    juce::AudioPluginFormatManager formats;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Vst::IAudioProcessor* processor = nullptr;
    std::vector<std::vector<float>> channels;
    RealtimeCounts counts;
    bool outputFinite = false;
};

struct Case
{
    const char* typeId; // empty: the open rack
    int sidechainChannels;
};
// A product without a key input, one with its key input on and off, and the open rack.
const Case cases[] = { { "chorwell", 0 }, { "gluebox", 2 }, { "gluebox", 0 }, { "", 0 } };

struct BundleRealtime : ::testing::TestWithParam<Case>
{
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_P (BundleRealtime, TheProcessCallNeitherAllocatesNorFrees)
{
    {
        const auto& c = GetParam();
        HostedBundle hosted (c.typeId, c.sidechainChannels);
        ASSERT_NE (hosted.processor, nullptr) << "the bundle did not load";
        for (int block = 0; block < 8; ++block)
        {
            ASSERT_EQ (hosted.process (prepared), kResultTrue);
            if (block < 2)
                continue; // the first blocks may take what a DAW's first blocks take
            EXPECT_EQ (hosted.counts.allocations, 0) << describe (hosted.counts);
            EXPECT_EQ (hosted.counts.deallocations, 0) << describe (hosted.counts);
        }
        EXPECT_TRUE (hosted.outputFinite);
    }
}

TEST_P (BundleRealtime, ABlockLongerThanPreparedIsProcessedWithoutHarm)
{
    {
        const auto& c = GetParam();
        HostedBundle hosted (c.typeId, c.sidechainChannels);
        ASSERT_NE (hosted.processor, nullptr) << "the bundle did not load";
        ASSERT_EQ (hosted.process (prepared), kResultTrue);
        ASSERT_EQ (hosted.process (4 * prepared), kResultTrue);
        EXPECT_TRUE (hosted.outputFinite);
        EXPECT_EQ (hosted.counts.allocations, 0) << describe (hosted.counts);
        ASSERT_EQ (hosted.process (prepared), kResultTrue);
        EXPECT_TRUE (hosted.outputFinite);
    }
}
INSTANTIATE_TEST_SUITE_P (Bundles, BundleRealtime, ::testing::ValuesIn (cases), [] (const auto& info) {
    return std::string (*info.param.typeId == 0 ? "rack" : info.param.typeId) + "_sidechain"
         + std::to_string (info.param.sidechainChannels);
});
} // namespace vantor::test

namespace vantor::test
{
// A DAW loads many of the family's bundles into one process. Each carries its own copy of the rack
// and of JUCE; none may reach into another's.
TEST (BundlesSideBySide, DifferentProductsLoadedInOneProcessEachRenderTheirOwn)
{
    juce::ScopedJuceInitialiser_GUI juce;
    HostedBundle first ("chorwell", 0);
    ASSERT_NE (first.processor, nullptr) << "the first bundle did not load";
    HostedBundle second ("gluebox", 0);
    ASSERT_NE (second.processor, nullptr) << "the second bundle did not load";
    HostedBundle rack ("", 0);
    ASSERT_NE (rack.processor, nullptr) << "the open rack did not load beside them";
    for (int block = 0; block < 8; ++block)
        for (auto* hosted : { &first, &second, &rack })
        {
            ASSERT_EQ (hosted->process (prepared), kResultTrue);
            EXPECT_TRUE (hosted->outputFinite);
        }
    EXPECT_EQ (first.plugin->getName(), "Chorwell");
    EXPECT_EQ (second.plugin->getName(), "Gluebox");
    EXPECT_EQ (rack.plugin->getName(), "Hamper");
}
} // namespace vantor::test
