/*
 * Generates deterministic test signals, measures levels, spectra and pitch in what comes back, and
 * drives a single engine through whole signals in blocks. An EngineRunner holds one normalised
 * value list that its setters edit and that both preparation and every processed block receive, so
 * settings that need a new preparation go in before prepare. The prepare call also records the
 * channel count that later runs hand to the engine. Each run works on a copy of its input and
 * leaves meters and gain reduction behind for the test to read. The reference helpers at the end
 * store raw floats on disk.
 */
#include "kit/EngineTestKit.h"

#include "Shared/Fft.h"
#include "Shared/PitchTracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace vantor::test
{
namespace signals
{
std::vector<float> sine (double frequencyHz, double sampleRate, int numSamples, float amplitude, double phase)
{
    std::vector<float> x ((size_t) numSamples);
    for (int n = 0; n < numSamples; ++n)
        x[(size_t) n] = amplitude * (float) std::sin (2.0 * M_PI * frequencyHz * n / sampleRate + phase);
    return x;
}

std::vector<float> noise (int numSamples, float amplitude, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard but the distribution's mapping is not,
    // so a seed repeats exactly with one standard library and may differ with another.
    std::mt19937 generator (seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<float> x ((size_t) numSamples);
    for (auto& v : x)
        v = amplitude * uniform (generator);
    return x;
}

std::vector<float> impulse (int numSamples, int position, float amplitude)
{
    std::vector<float> x ((size_t) numSamples, 0.0f);
    if (position >= 0 && position < numSamples)
        x[(size_t) position] = amplitude;
    return x;
}

std::vector<float> silence (int numSamples) { return std::vector<float> ((size_t) numSamples, 0.0f); }

std::vector<float> sawtooth (double frequencyHz, double sampleRate, int numSamples, float amplitude)
{
    std::vector<float> x ((size_t) numSamples);
    double phase = 0.0;
    for (auto& v : x)
    {
        v = amplitude * (float) (2.0 * phase - 1.0);
        phase += frequencyHz / sampleRate;
        // Keeps the phase in [0, 1) even for a step above one cycle. At a quarter of the sample
        // rate the phases are 0, 0.25, 0.5, 0.75, giving -1, -0.5, 0, 0.5 times the amplitude. The
        // jump is not band-limited, so the signal contains aliases.
        phase -= std::floor (phase);
    }
    return x;
}

std::vector<float> concat (std::initializer_list<std::vector<float>> parts)
{
    std::vector<float> out;
    for (const auto& p : parts)
        out.insert (out.end(), p.begin(), p.end());
    return out;
}

Channels onChannels (const std::vector<float>& signal, int numChannels) { return Channels ((size_t) numChannels, signal); }
} // namespace signals

namespace measure
{
float peak (const std::vector<float>& x, size_t from)
{
    float p = 0.0f;
    for (size_t i = from; i < x.size(); ++i)
        p = std::max (p, std::abs (x[i]));
    return p;
}

double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    // A start past the end divides by 1 instead of 0; the empty sum then meets the 1e-24 floor and
    // reads -240 dB. A full-scale sine reads about -3 dB here, against 0 dB in spectrumDb.
    const auto count = x.size() > from ? x.size() - from : 1;
    return 10.0 * std::log10 (std::max (sum / (double) count, 1.0e-24));
}

std::vector<double> spectrumDb (const std::vector<float>& x, size_t from, int order)
{
    const size_t size = (size_t) 1 << order;
    if (x.size() < from + size)
        throw std::invalid_argument ("signal shorter than the analysis window");
    Fft fft;
    fft.setOrder (order);
    std::vector<std::complex<double>> data (size);
    double windowSum = 0.0;
    for (size_t i = 0; i < size; ++i)
    {
        // Periodic Hann window: its sum is half the size. A real sine puts half its amplitude at
        // the positive frequency, hence the factor 2 over windowSum below. A constant has no
        // mirrored half, so bin 0 reads 6 dB high.
        const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) size);
        windowSum += w;
        data[i] = { x[from + i] * w, 0.0 };
    }
    fft.perform (data.data(), false);
    std::vector<double> db (size / 2 + 1);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = toDb (2.0 * std::abs (data[k]) / windowSum); // a full-scale sine reads 0 dB
    return db;
}

double toneDb (const std::vector<float>& x, double frequencyHz, double sampleRate, size_t from)
{
    // Picks the longest window that fits, from 65536 samples down to 256: 10000 samples give order
    // 13, or 8192. If even 256 do not fit, spectrumDb throws.
    int order = 16;
    while (order > 8 && x.size() < from + ((size_t) 1 << order))
        --order;
    const auto db = spectrumDb (x, from, order);
    const double bin = frequencyHz * (double) ((size_t) 1 << order) / sampleRate;
    // The Hann main lobe spreads a tone over neighbouring bins: take the strongest of them.
    const auto centre = (size_t) std::llround (bin);
    // Stays at -400 when the frequency lies more than two bins above the last one, since the loop
    // then has nothing to visit. A tone midway between two bins reads about 1.4 dB low.
    double best = -400.0;
    for (size_t k = centre > 2 ? centre - 2 : 0; k <= std::min (centre + 2, db.size() - 1); ++k)
        best = std::max (best, db[k]);
    return best;
}

int peakIndex (const std::vector<float>& x)
{
    const auto it = std::max_element (x.begin(), x.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
    return (int) std::distance (x.begin(), it);
}

// Needs dry to reach at least out.size() - lag samples. With a lag of 3, the first three samples
// pass unchanged and wet[3] is out[3] - dry[0].
std::vector<float> withoutDelayedDry (const std::vector<float>& out, const std::vector<float>& dry, int lag)
{
    std::vector<float> wet (out.size(), 0.0f);
    for (size_t n = 0; n < out.size(); ++n)
        wet[n] = out[n] - (n >= (size_t) lag ? dry[n - (size_t) lag] : 0.0f);
    return wet;
}

std::vector<double> voicedPitches (const std::vector<float>& x, double sampleRate, size_t from, size_t to)
{
    shared::PitchTracker tracker;
    tracker.prepare (sampleRate);
    std::vector<double> estimates;
    for (size_t n = from; n < std::min (to, x.size()); ++n)
        if (tracker.push (x[n]) && tracker.voiced())
            estimates.push_back (tracker.frequencyHz());
    return estimates;
}

// Takes a copy because nth_element reorders it. An even count yields the upper middle value, not a
// mean: 1, 2, 3, 4 gives 3.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
    return values[values.size() / 2];
}
} // namespace measure

// The engine and values are built from the member type, not from the moved-from argument, so type
// has to be declared before them in the class.
EngineRunner::EngineRunner (std::string typeId)
    : type (std::move (typeId)),
      engine (createDefaultModuleEngine (type)),
      values (defaultParameters (type))
{
}

EngineRunner& EngineRunner::set (const char* parameterId, double plainOrIndex)
{
    const int index = paramIndex (type, parameterId);
    if (index < 0)
        throw std::invalid_argument (std::string ("no parameter ") + parameterId + " in " + type);
    const auto& spec = paramSpecs (type)[(size_t) index];
    // A parameter with named choices takes an index: 1 of four choices becomes 1/3. Everything
    // else, stepped or not, goes through the spec's own normalisation. The index is not
    // range-checked, so 4 of four becomes 4/3.
    values[(size_t) index] = spec.steps >= 2 && spec.choices.size() > 0
                                 ? (float) (plainOrIndex / (spec.steps - 1))
                                 : spec.normalise (plainOrIndex);
    return *this;
}

EngineRunner& EngineRunner::set (ParameterSettings settings)
{
    for (const auto& [id, value] : settings)
        set (id, value);
    return *this;
}

float EngineRunner::meter (std::string_view key) const
{
    const auto* traits = findTraits (type);
    return traits != nullptr ? ownMeter (lastMeters, traits->meterFields, key) : 0.0f;
}

juce::Result EngineRunner::prepare (double sampleRate, int numChannels)
{
    channels = numChannels;
    // Tempo and latency mode are set ahead of the engine's prepare, so every preparation starts
    // from the same host state.
    engine->setTempo (120.0, true);
    engine->setLowLatency (false);
    return engine->prepare (sampleRate, chunkSize, numChannels, values, bypassed);
}

Channels EngineRunner::run (const Channels& input) { return runChunks (input, nullptr); }

Channels EngineRunner::runWithKey (const Channels& input, const Channels& key) { return runChunks (input, &key); }

// Processes in place, in pieces no longer than the chunkSize announced in prepare; the last may be
// shorter. The input needs as many channels as were prepared, all of equal length, and a key must
// be at least as long as the input.
Channels EngineRunner::runChunks (const Channels& input, const Channels* key)
{
    Channels output = input;
    const size_t length = output.empty() ? 0 : output[0].size();
    // Gain reduction is per run, whereas refusedChunks is not reset here and adds up over
    // successive runs.
    maxGainReductionDb = 0.0f;
    gainReductionPerChunk.clear();
    for (size_t start = 0; start < length; start += chunkSize)
    {
        const int count = (int) std::min<size_t> (chunkSize, length - start);
        float* pointers[2] = { output[0].data() + start, output.size() > 1 ? output[1].data() + start : nullptr };
        if (key != nullptr)
        {
            const float* keyPointers[2] = { (*key)[0].data() + start, key->size() > 1 ? (*key)[1].data() + start : nullptr };
            engine->setSidechain (keyPointers, (int) key->size(), true);
        }
        if (! engine->process (pointers, channels, count, values, bypassed))
            ++refusedChunks;
        // The key pointers reach into the caller's buffers, so they are withdrawn after each block
        // rather than left with the engine.
        if (key != nullptr)
            engine->setSidechain (nullptr, 0, false);
        lastMeters = engine->meters();
        maxGainReductionDb = std::max (maxGainReductionDb, lastMeters.gainReductionDb);
        gainReductionPerChunk.push_back (lastMeters.gainReductionDb);
    }
    return output;
}

juce::var EngineRunner::request (const char* op)
{
    // The var takes shared ownership of the reference-counted object, so nothing deletes it here.
    auto* query = new juce::DynamicObject();
    query->setProperty ("op", op);
    return engine->handleRequest (juce::var (query), values);
}

// The impulse sits at sample 0, so the index of the largest output sample is the delay itself. The
// length must exceed the expected latency, and the result holds only if the direct sound is the
// loudest.
int EngineRunner::measureLatency (int length)
{
    const auto out = run (signals::onChannels (signals::impulse (length, 0, 0.5f), channels));
    return measure::peakIndex (out[0]);
}

void expectMonoIsTheMeanOfStereo (EngineRunner& stereo, EngineRunner& mono, const std::vector<float>& input)
{
    const auto both = stereo.run (signals::onChannels (input, 2));
    const auto one = mono.run ({ input });
    for (size_t i = 0; i < input.size(); ++i)
        ASSERT_NEAR (one[0][i], 0.5f * (both[0][i] + both[1][i]), 1e-6f) << i;

    // One more mono block is given a second channel pointer, which must come back untouched. The
    // input must hold at least 64 samples for it.
    auto right = std::vector<float> (64, 0.3f);
    auto left = input;
    float* pointers[2] = { left.data(), right.data() };
    ASSERT_TRUE (mono.get().process (pointers, 1, 64, mono.parameters(), false));
    EXPECT_EQ (right, std::vector<float> (64, 0.3f));
}

EngineRunner preparedRunner (const std::string& typeId, ParameterSettings settings, double sampleRate, int numChannels)
{
    EngineRunner runner (typeId);
    runner.set (settings);
    // An ASSERT would need a void function, so a failed preparation is reported and the runner is
    // still returned.
    EXPECT_TRUE (runner.prepare (sampleRate, numChannels).wasOk()) << typeId;
    return runner;
}
std::vector<float> delayed (const std::vector<float>& x, int lag, float gain)
{
    std::vector<float> out (x.size(), 0.0f);
    for (size_t n = (size_t) lag; n < x.size(); ++n)
        out[n] = x[n - (size_t) lag] * gain;
    return out;
}

// Compares over the length of a, so b must be at least as long.
float largestDifference (const std::vector<float>& a, const std::vector<float>& b)
{
    float worst = 0.0f;
    for (size_t n = 0; n < a.size(); ++n)
        worst = std::max (worst, std::abs (a[n] - b[n]));
    return worst;
}

// A file that cannot be opened and an empty one both give an empty vector. Trailing bytes short of
// a whole float are dropped, and values are in the machine's own byte order.
std::vector<float> readReferenceFloats (const std::filesystem::path& path)
{
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return {};
    file.seekg (0, std::ios::end);
    std::vector<float> data ((size_t) file.tellg() / sizeof (float));
    file.seekg (0);
    file.read (reinterpret_cast<char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
    return data;
}

bool writeReferenceFloats (const std::filesystem::path& path, const std::vector<float>& data)
{
    std::filesystem::create_directories (path.parent_path());
    std::ofstream file (path, std::ios::binary);
    file.write (reinterpret_cast<const char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
    return file.good();
}

bool recordingReference (const std::filesystem::path& path)
{
    const char* record = std::getenv ("VANTOR_RECORD_REFERENCES");
    // Unset records nothing, "missing" records only references that read back empty, and any other
    // value records them all again.
    return record != nullptr && (std::string (record) != "missing" || readReferenceFloats (path).empty());
}
} // namespace vantor::test
