// Writes the five factory impulse responses. Each is the nine-program algorithmic reverb ("plexhall")
// at settings that suit the IR's name, run wet only: a unit impulse into the left input gives the left
// channel (LL), one into the right input the right channel (RR). Both channels share one peak
// normalisation to -3 dBFS and a half-cosine fade over the last fifth, then go out as 16-bit stereo
// WAV at 48 kHz. Nothing random is involved, so a rerun writes the same bytes; the digests printed at
// the end belong in the factory table.
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_cryptography/juce_cryptography.h>

#include <cmath>
#include <iostream>
#include <vector>

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int chunk = 64;

struct Setting
{
    const char* id;
    double plain;
};

struct Recipe
{
    const char* fileName;
    double seconds;
    std::vector<Setting> settings;
};

// program: 1 Vocal Plate, 2 Large Hall B, 3 Chamber, 5 Small Hall A, 6 Room A.
const std::vector<Recipe> recipes {
    // A medium hall, slightly dark: the module's everyday default.
    { "wraith-courier.wav", 2.2, { { "program", 5 }, { "decay", 2.0 }, { "bass", 2.4 }, { "treble-decay", 5000 },
                                   { "size", 30 }, { "diffusion", 36 }, { "modulation", 20 }, { "wet-high-cut", 12000 } } },
    // A warm chamber: short, dense, the top rolled off.
    { "ember-chamber.wav", 1.6, { { "program", 3 }, { "decay", 1.3 }, { "bass", 1.6 }, { "treble-decay", 3500 },
                                  { "size", 20 }, { "diffusion", 40 }, { "modulation", 10 }, { "wet-high-cut", 7000 } } },
    // A large bright hall with a long, open top.
    { "silver-hall.wav", 3.2, { { "program", 2 }, { "decay", 2.8 }, { "bass", 2.6 }, { "treble-decay", 9000 },
                                { "size", 50 }, { "diffusion", 45 }, { "modulation", 25 }, { "wet-high-cut", 18000 } } },
    // A small hard room: quick decay, early reflections in front, no modulation.
    { "stone-room.wav", 0.9, { { "program", 6 }, { "decay", 0.7 }, { "bass", 0.8 }, { "treble-decay", 8000 },
                               { "size", 10 }, { "diffusion", 20 }, { "modulation", 0 }, { "wet-low-cut", 80 } } },
    // A vocal plate: instant dense onset, bright, lean low end.
    { "adlib-plate.wav", 2.0, { { "program", 1 }, { "decay", 1.8 }, { "bass", 1.6 }, { "treble-decay", 7000 },
                                { "size", 25 }, { "diffusion", 50 }, { "modulation", 15 }, { "wet-low-cut", 120 } } },
};

std::vector<float> valuesFor (const Recipe& recipe)
{
    auto values = vantor::defaultParameters ("plexhall");
    const auto specs = vantor::paramSpecs ("plexhall");
    auto set = [&] (const char* id, double plain) {
        const int index = vantor::paramIndex ("plexhall", id);
        if (index < 0)
            throw std::runtime_error (std::string ("unknown parameter ") + id);
        const auto& spec = specs[(size_t) index];
        float v = juce::jlimit (0.0f, 1.0f, spec.normalise (plain));
        if (spec.steps >= 2)
            v = std::round (v * (float) (spec.steps - 1)) / (float) (spec.steps - 1);
        values[(size_t) index] = v;
    };
    set ("mix", 100.0);
    for (const auto& s : recipe.settings)
        set (s.id, s.plain);
    return values;
}

/** The output channel `side` of the reverb for a unit impulse into input `side`. */
std::vector<float> render (const Recipe& recipe, int side)
{
    auto engine = vantor::createModuleEngine ("plexhall");
    const auto values = valuesFor (recipe);
    if (engine == nullptr || engine->prepare (sampleRate, chunk, 2, values, false).failed())
        throw std::runtime_error ("cannot prepare the reverb");

    std::vector<float> left (chunk), right (chunk);
    float* channels[] = { left.data(), right.data() };
    // Settle every control ramp on silence first, so the impulse meets the settings themselves.
    for (int i = 0; i < (int) sampleRate / chunk; ++i)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        engine->process (channels, 2, chunk, values, false);
    }

    const int frames = (int) std::lround (recipe.seconds * sampleRate);
    std::vector<float> out;
    out.reserve ((size_t) frames + chunk);
    for (int done = 0; done < frames; done += chunk)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        if (done == 0)
            channels[side][0] = 1.0f;
        engine->process (channels, 2, chunk, values, false);
        out.insert (out.end(), channels[side], channels[side] + chunk);
    }
    out.resize ((size_t) frames);
    return out;
}

/** Time for the backward-integrated energy to fall 60 dB (extrapolated from the -5..-25 dB slope). */
double decaySeconds (const std::vector<float>& x)
{
    std::vector<double> tail (x.size() + 1, 0.0);
    for (size_t i = x.size(); i-- > 0;)
        tail[i] = tail[i + 1] + (double) x[i] * x[i];
    auto at = [&] (double db) {
        for (size_t i = 0; i < x.size(); ++i)
            if (10.0 * std::log10 (tail[i] / tail[0] + 1e-30) <= db)
                return (double) i / sampleRate;
        return (double) x.size() / sampleRate;
    };
    return (at (-25.0) - at (-5.0)) * 3.0;
}

juce::Result write (const Recipe& recipe, const juce::File& folder, juce::String& digest)
{
    juce::AudioBuffer<float> ir (2, (int) std::lround (recipe.seconds * sampleRate));
    for (int side = 0; side < 2; ++side)
    {
        const auto channel = render (recipe, side);
        ir.copyFrom (side, 0, channel.data(), (int) channel.size());
    }

    const float peak = std::max (ir.getMagnitude (0, 0, ir.getNumSamples()), ir.getMagnitude (1, 0, ir.getNumSamples()));
    if (! (peak > 0.0f))
        return juce::Result::fail (juce::String (recipe.fileName) + ": the reverb gave silence");
    ir.applyGain (0.7079458f / peak);
    const int fade = ir.getNumSamples() / 5;
    const int fadeStart = ir.getNumSamples() - fade;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < fade; ++i)
            ir.getWritePointer (c)[fadeStart + i] *= (float) (0.5 + 0.5 * std::cos (juce::MathConstants<double>::pi * (i + 1) / fade));

    const auto file = folder.getChildFile (recipe.fileName);
    file.deleteFile();
    {
        std::unique_ptr<juce::OutputStream> stream = std::make_unique<juce::FileOutputStream> (file);
        if (! static_cast<juce::FileOutputStream*> (stream.get())->openedOk())
            return juce::Result::fail ("cannot write " + file.getFullPathName());
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 16, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("no WAV writer");
        stream.release();
        if (! writer->writeFromAudioSampleBuffer (ir, 0, ir.getNumSamples()))
            return juce::Result::fail ("cannot write " + file.getFullPathName());
    }

    juce::SHA256 hash (file);
    digest = hash.toHexString();
    std::cout << recipe.fileName << "  " << digest << "  decay " << decaySeconds (std::vector<float> (ir.getReadPointer (0), ir.getReadPointer (0) + ir.getNumSamples()))
              << " s\n";
    return juce::Result::ok();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vantor-make-irs <output folder>\n";
        return 2;
    }
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    if (! folder.createDirectory())
    {
        std::cerr << "cannot create " << folder.getFullPathName() << "\n";
        return 1;
    }
    try
    {
        for (const auto& recipe : recipes)
        {
            juce::String digest;
            const auto result = write (recipe, folder, digest);
            if (result.failed())
            {
                std::cerr << result.getErrorMessage() << "\n";
                return 1;
            }
        }
    }
    catch (const std::exception& e)
    {
        std::cerr << e.what() << "\n";
        return 1;
    }
    return 0;
}
