// The message thread asks the equaliser to listen to bands and for spectra while the audio thread runs it.
// Run once more under ThreadSanitizer (the adapter, its queries and the analyser instrumented with this file).
#include "Core/Lancet/LancetAdapter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

TEST (LancetAdapterConcurrency, ListenRequestsAndSpectraWhileTheAudioThreadRuns)
{
    using namespace vantor;
    std::vector<float> values;
    for (const auto& spec : eq::buildParameterSpecs())
        values.push_back (spec.defaultNormalised);
    // These six bands sit at normalised frequencies from 0.2 to 0.7 with raised gain, so the audio
    // thread has real filters to run while requests arrive.
    for (size_t b = 0; b < 6; ++b)
    {
        values[eq::position (b, eq::FilterField::enabled)] = 1.0f;
        values[eq::position (b, eq::FilterField::frequency)] = 0.2f + 0.1f * (float) b;
        values[eq::position (b, eq::FilterField::gain)] = 0.7f;
    }
    LancetEngineAdapter adapter;
    // A fatal check is fine here because no thread runs yet. Once the thread exists, returning
    // before join would destroy a joinable std::thread and end the process, so the loop below uses
    // EXPECT.
    ASSERT_TRUE (adapter.prepare (48000.0, 64, 2, values, false).wasOk());

    std::atomic<bool> done { false };
    std::atomic<int> refused { 0 };
    std::thread audio ([&] {
        std::vector<float> left (64), right (64);
        // 6000 blocks of 64 frames are 384000 samples, 8 seconds of sound at 48 kHz, processed as
        // fast as the thread can go.
        for (int b = 0; b < 6000; ++b)
        {
            for (int j = 0; j < 64; ++j)
                left[(size_t) j] = right[(size_t) j] = (float) std::sin (0.05 * (b * 64 + j));
            float* channels[2] = { left.data(), right.data() };
            if (! adapter.process (channels, 2, 64, values, false))
                refused.fetch_add (1);
        }
        done.store (true);
    });

    int requests = 0;
    while (! done.load())
    {
        // The juce::var made from this reference-counted object keeps it alive and frees it.
        auto* listen = new juce::DynamicObject();
        listen->setProperty ("op", "band-listen");
        // The band cycles through 0 to 6, one value past the six bands enabled above.
        listen->setProperty ("band", requests % 7);
        EXPECT_TRUE (adapter.handleRequest (juce::var (listen), values).isObject());
        if (requests % 8 == 0)
        {
            auto* spectrum = new juce::DynamicObject();
            spectrum->setProperty ("op", "spectrum");
            (void) adapter.handleRequest (juce::var (spectrum), values);
        }
        ++requests;
        std::this_thread::yield();
    }
    audio.join();
    EXPECT_EQ (refused.load(), 0);
    EXPECT_GT (requests, 0);
}
