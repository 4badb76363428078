#pragma once

// Drives any registered engine the way the rack does (factory, prepare, 64-sample chunks, meters) and
// measures what comes out. Every engine's tests build on this.

#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "framework/ModuleTraits.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::test
{
using Channels = std::vector<std::vector<float>>;

namespace signals
{
std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples, float amplitude = 1.0f, double phase = 0.0);
std::vector<float> noise (int numSamples, float amplitude = 1.0f, unsigned seed = 1);
std::vector<float> impulse (int numSamples, int position = 0, float amplitude = 1.0f);
std::vector<float> silence (int numSamples);
/** A naive (aliasing) sawtooth from -amplitude upwards: rich in harmonics, like a voice, and easy for the
    pitch tracker. */
std::vector<float> sawtooth (double frequencyHz, double sampleRate, int numSamples, float amplitude = 1.0f);
/** The parts one after another. */
std::vector<float> concat (std::initializer_list<std::vector<float>> parts);
/** The same signal on every channel. */
Channels onChannels (const std::vector<float>& signal, int numChannels);
} // namespace signals

namespace measure
{
float peak (const std::vector<float>& x, size_t from = 0);
double rmsDb (const std::vector<float>& x, size_t from = 0);
inline double toDb (double gain) { return 20.0 * std::log10 (std::max (gain, 1.0e-12)); }
/** Level in dB (relative to a full-scale sine) of one frequency, by a Hann-windowed FFT of a power-of-two
    stretch starting at from. */
double toneDb (const std::vector<float>& x, double frequencyHz, double sampleRate, size_t from = 0);
/** Magnitude spectrum in dB of a Hann-windowed power-of-two stretch (bins 0 .. N/2). */
std::vector<double> spectrumDb (const std::vector<float>& x, size_t from, int order);
/** Index of the largest absolute sample. */
int peakIndex (const std::vector<float>& x);
/** What an engine added to its dry signal: out[n] minus dry[n - lag] (minus nothing before lag). */
std::vector<float> withoutDelayedDry (const std::vector<float>& out, const std::vector<float>& dry, int lag);
/** Every voiced frequency (Hz) a freshly prepared pitch tracker reports while it hears x[from, to). */
std::vector<double> voicedPitches (const std::vector<float>& x, double sampleRate, size_t from, size_t to = SIZE_MAX);
/** The middle value (the upper of the two middle ones of an even count); 0 when there are none. */
double median (std::vector<double> values);
} // namespace measure

/** Parameters by id, each a plain value (a choice or step index for stepped parameters), set in order. */
using ParameterSettings = std::initializer_list<std::pair<const char*, double>>;

/** One engine of a module type, created through the factory and run in chunks like the rack runs it. */
class EngineRunner
{
public:
    static constexpr int chunkSize = 64;

    explicit EngineRunner (std::string typeId);

    bool exists() const { return engine != nullptr; }
    ModuleEngine& get() { return *engine; }

    /** Parameters: the type's defaults until changed. */
    std::vector<float>& parameters() { return values; }
    /** Sets a parameter from its plain value (a choice or step index for stepped parameters). */
    EngineRunner& set (const char* parameterId, double plainOrIndex);
    EngineRunner& set (ParameterSettings settings);

    juce::Result prepare (double sampleRate, int numChannels);

    /** Runs the input through in 64-sample chunks; every chunk must be accepted. Keeps the meters. */
    Channels run (const Channels& input);
    /** As run, with a key signal handed to the engine before each chunk and cleared after it. */
    Channels runWithKey (const Channels& input, const Channels& key);

    /** The engine's reply to a request {"op": op} with the current parameters. */
    juce::var request (const char* op);

    /** Latency measured by an impulse: where the output's largest sample lands. */
    int measureLatency (int length = 4096);

    /** The type's own meter field of that key in the last chunk's meters (0 when the type has none). */
    float meter (std::string_view key) const;

    bool bypassed = false;
    ModuleMeters lastMeters {};
    float maxGainReductionDb = 0.0f;
    std::vector<float> gainReductionPerChunk;
    int refusedChunks = 0;

private:
    Channels runChunks (const Channels& input, const Channels* key);

    std::string type;
    std::unique_ptr<ModuleEngine> engine;
    std::vector<float> values;
    int channels = 2;
};
/** Fails the test unless the mono runner's output is (within 1e-6) the mean of both sides of what the stereo
    runner makes of the input on both channels, and unless the mono engine, handed a second channel pointer
    with a block, leaves that channel alone. Both runners fresh, with the same settings. */
void expectMonoIsTheMeanOfStereo (EngineRunner& stereo, EngineRunner& mono, const std::vector<float>& input);

/** x delayed by lag samples (zeros before), scaled by gain. */
std::vector<float> delayed (const std::vector<float>& x, int lag, float gain = 1.0f);

/** The largest absolute sample difference of two signals of one length. */
float largestDifference (const std::vector<float>& a, const std::vector<float>& b);

/** A recorded reference render: raw 32-bit floats; empty when the file is missing. */
std::vector<float> readReferenceFloats (const std::filesystem::path& path);
/** Writes a reference render (creating its folder); false when the file could not be written. */
bool writeReferenceFloats (const std::filesystem::path& path, const std::vector<float>& data);
/** Whether a null test records its reference instead of comparing: VANTOR_RECORD_REFERENCES set records
    every reference, "missing" only those whose file is absent. */
bool recordingReference (const std::filesystem::path& path);

/** A runner of the type with the settings, prepared; a failed preparation fails the test. */
EngineRunner preparedRunner (const std::string& typeId, ParameterSettings settings, double sampleRate = 48000.0, int numChannels = 2);
} // namespace vantor::test
