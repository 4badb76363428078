// An audio thread that never stops while the message thread swaps racks (with and without a
// crossfade), restores and saves the host state and moves parameters: the hand-over through the audio
// gate and the published pair must stay free of data races and deadlocks, and the audio finite.

#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace vantor::test
{
namespace
{
std::unique_ptr<juce::XmlElement> gluePreset (int modules, const char* quality, float makeup)
{
    RackRuntime scratch;
    for (int i = 0; i < modules; ++i)
        EXPECT_TRUE (scratch.addModule ("gluebox").wasOk());
    auto preset = scratch.toPresetXml();
    preset->setAttribute ("quality", quality);
    auto* first = preset->getChildByName ("Modules")->getChildByName ("Module");
    for (auto* parameter : first->getChildByName ("Parameters")->getChildWithTagNameIterator ("Parameter"))
        if (parameter->getStringAttribute ("id") == "makeup")
            parameter->setAttribute ("value", (double) makeup);
    return preset;
}
} // namespace

TEST (ProcessorConcurrency, AudioKeepsRunningThroughSwapsRestoresAndSaves)
{
    const auto& open = productIdentities.back();
    PluginProcessor processor ({}, {}, open.panelAspect, fourCharCode (open.pluginCode));
    processor.prepareToPlay (48000.0, 512);
    ASSERT_TRUE (processor.loadPreset (*gluePreset (2, "1x", 0.25f)).wasOk()) << processor.getStatusText();
    int slot = -1;
    ASSERT_TRUE (processor.automation().bindParameter (processor.editRackForTesting().moduleRefs().front().uuid, "mix", &slot).wasOk());
    auto* hostSlot = processor.automation().registry().slot (slot);

    std::atomic<bool> stop { false }, finite { true };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        juce::Random random (7);
        double phase = 0.0;
        while (! stop.load())
        {
            const int n = 1 + random.nextInt (512);
            buffer.setSize (2, n, false, false, true);
            for (int i = 0; i < n; ++i, phase += 0.05)
                for (int c = 0; c < 2; ++c)
                    buffer.setSample (c, i, 0.5f * (float) std::sin (phase));
            // Host automation arrives on the audio thread under VST3.
            hostSlot->setValue (random.nextFloat());
            processor.processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    if (! std::isfinite (buffer.getSample (c, i)))
                        finite = false;
            blocks.fetch_add (1);
        }
    });

    const char* qualities[] = { "1x", "2x", "4x" };
    for (int round = 0; round < 24; ++round)
    {
        // Editor-side loads crossfade when the latency stays; a changed quality swaps at once.
        ASSERT_TRUE (processor.loadPreset (*gluePreset (2, qualities[(round / 4) % 3], (float) (round % 5) / 5.0f)).wasOk())
            << processor.getStatusText();
        juce::MemoryBlock chunk;
        processor.getStateInformation (chunk);
        if (round % 3 == 0)
            processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        processor.getBypassParameter()->setValueNotifyingHost (round % 7 == 0 ? 1.0f : 0.0f);
        processor.retireOutgoingRack();
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    const int before = blocks.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    while (blocks.load() < before + 10 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_GE (blocks.load(), before + 10) << "the audio thread kept running after the last swap";
    EXPECT_TRUE (finite.load());
    EXPECT_TRUE (processor.audioPath().isAudioReady());
}
} // namespace vantor::test
