// Listing the IR library: every file is read, validated and hashed, so the time grows with the
// library's bytes. 50 stereo impulse responses of 4 s at 48 kHz (24-bit) is a large user library.
#include "state/ImpulseLibrary.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Builds the library on disk when constructed and removes it when destroyed. Each file holds
// 192000 frames of two 3-byte samples, about 1.15 MB, so one listing covers some 58 MB.
struct FiftyLongImpulses
{
    juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getChildFile ("vantor-ir-benchmark-" + juce::Uuid().toDashedString());

    FiftyLongImpulses()
    {
        const auto sources = folder.getChildFile ("sources");
        sources.createDirectory();
        constexpr double rate = 48000.0;
        constexpr int length = 4 * 48000;
        juce::AudioBuffer<float> buffer (2, length);
        for (int i = 0; i < 50; ++i)
        {
            // The seed differs per file, so the noise does too, yet it repeats from run to run.
            // The decay takes the peak from 0.5 to about 0.0008.
            juce::Random random (i + 1);
            for (int c = 0; c < 2; ++c)
                for (int n = 0; n < length; ++n)
                    buffer.setSample (c, n, 0.5f * std::exp (-(float) n / 30000.0f) * (random.nextFloat() * 2.0f - 1.0f));
            const auto file = sources.getChildFile ("Space " + juce::String (i) + ".wav");
            {
                // This scope must close before the import: the writer's destructor completes the
                // WAV header and closes the file.
                auto out = std::make_unique<juce::FileOutputStream> (file);
                juce::WavAudioFormat wav;
                std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (out.get(), rate, 2, 24, {}, 0));
                // The writer now owns the stream, and a second owner would delete it twice.
                out.release();
                writer->writeFromAudioSampleBuffer (buffer, 0, length);
            }
            vantor::IrEntry entry;
            vantor::importImpulseToLibrary (file, entry, {}, folder.getChildFile ("library"));
        }
    }
    ~FiftyLongImpulses() { folder.deleteRecursively(); }
};

void irLibraryListing (benchmark::State& state)
{
    // Static, so the files are built once, ahead of the timed loop, and stay until program exit.
    static const FiftyLongImpulses library;
    size_t listed = 0;
    for (auto _ : state)
    {
        const auto entries = vantor::listImpulseLibrary (library.folder.getChildFile ("library"));
        listed = entries.size();
        benchmark::DoNotOptimize (listed);
    }
    state.counters["impulses"] = (double) listed;
}
BENCHMARK (irLibraryListing)->Unit (benchmark::kMillisecond)->Iterations (5);
} // namespace
