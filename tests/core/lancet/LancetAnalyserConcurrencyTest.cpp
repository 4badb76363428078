// The message thread measures the rings while the audio thread appends to them. Run once more under
// ThreadSanitizer (the analyser's sources instrumented with this file).
#include "Core/Lancet/LancetAnalyser.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

using vantor::eq::Analyser;
using vantor::eq::Tap;

TEST (LancetAnalyserConcurrency, MeasuresWhileTheAudioThreadAppends)
{
    // The audio thread writes one continuous full-scale 1 kHz sine, wrapping the ring many times; every
    // measurement the reader takes meanwhile sees that sine (or silence in front of it), never garbage.
    constexpr double rate = 48000.0;
    constexpr int blocks = 40000;
    Analyser analyser;
    analyser.prepare (rate);
    std::atomic<bool> done { false };

    std::thread audio ([&] {
        std::vector<float> left (64), right (64);
        const float* channels[] = { left.data(), right.data() };
        int64_t n = 0;
        for (int b = 0; b < blocks; ++b)
        {
            for (int j = 0; j < 64; ++j, ++n)
            {
                left[(size_t) j] = (float) std::sin (2.0 * std::numbers::pi * 1000.0 * (double) n / rate);
                right[(size_t) j] = 0.5f * left[(size_t) j];
            }
            analyser.push (Tap::pre, channels, 2, 64);
            analyser.push (Tap::external, b % 100 == 99 ? nullptr : channels, 2, 64);
        }
        done.store (true);
    });

    const std::vector<double> grid { 1000.0, 5000.0 };
    std::vector<double> out (2);
    Analyser::DisplayOptions options;
    options.tiltDbPerOctave = 0.0;
    int64_t lastWritten = 0;
    int measurements = 0;
    int settled = 0, onTheSine = 0;
    while (! done.load())
    {
        const auto written = analyser.framesWritten (Tap::pre);
        EXPECT_GE (written, lastWritten);
        lastWritten = written;
        analyser.measure (Tap::pre, 1, grid, out);
        // No frame exceeds full scale, so no reading can pass +6 dB, even one torn by the writer lapping it.
        EXPECT_LT (out[0], 6.1);
        EXPECT_TRUE (std::isfinite (out[1]));
        if (written >= 4096 * 2)
        {
            ++settled;
            onTheSine += std::abs (out[0]) < 0.5 && out[1] < out[0] - 20.0 ? 1 : 0;
        }
        analyser.display (Tap::external, options, grid, out, 0.05);
        EXPECT_TRUE (std::isfinite (out[0]));
        ++measurements;
    }
    // A measurement lapped by the writer may read a seam; most are not lapped.
    EXPECT_GE (2 * onTheSine, settled);
    audio.join();
    EXPECT_GT (measurements, 0);
    EXPECT_EQ (analyser.framesWritten (Tap::pre), (int64_t) blocks * 64);
}
