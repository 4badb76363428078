// Message-thread cost of the equaliser's analyser and fit requests, in milliseconds per request.
// Run: build/benchmarks/vantor_benchmarks --benchmark_filter=lancet/
#include "Core/Lancet/LancetAnalyser.h"
#include "Core/Lancet/LancetParameters.h"
#include "Core/Lancet/LancetRequests.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace
{
using vantor::eq::Analyser;
using vantor::eq::Tap;

// Three benchmarks time LancetRequests::handle on JSON queries, with the analyser already filled
// with noise so that each request has signal to work on. Each one prepares an Analyser and the
// LancetRequests built on it at the same rate, then passes a flat vector of normalised parameter
// values with each request. That vector holds the defaults in spec order, and position (band,
// field) gives the index to change. Filling, learning and building the queries stay outside the
// timed loops.
std::vector<float> defaultValues()
{
    std::vector<float> values;
    for (const auto& spec : vantor::eq::buildParameterSpecs())
        values.push_back (spec.defaultNormalised);
    return values;
}

/** Six bells spread over the band, as a page with a working curve has them. */
void enableSixBells (std::vector<float>& values)
{
    using vantor::eq::FilterField;
    using vantor::eq::position;
    for (size_t b = 0; b < 6; ++b)
    {
        values[position (b, FilterField::enabled)] = 1.0f;
        // Normalised positions from 0.2 for the first bell to 0.2 + 0.12 * 5 = 0.8 for the sixth.
        values[position (b, FilterField::frequency)] = 0.2f + 0.12f * (float) b;
        values[position (b, FilterField::gain)] = b % 2 == 0 ? 0.6f : 0.4f;
    }
}

// Pushes the same stereo noise into each tap. The fixed seed repeats the signal from run to run,
// and highCut is the coefficient of a one-pole low-pass: 1.0 leaves the noise white, smaller
// values darken it.
void fillTaps (Analyser& analyser, int frames, unsigned seed, double highCut)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> left ((size_t) frames), right ((size_t) frames);
    float lowL = 0.0f, lowR = 0.0f;
    for (size_t j = 0; j < left.size(); ++j)
    {
        // With highCut 0.3, a state of 0.1 and a new sample of 0.5 the output is 0.1 + 0.3 * 0.4 =
        // 0.22.
        lowL += (float) highCut * (uniform (random) - lowL);
        lowR += (float) highCut * (uniform (random) - lowR);
        left[j] = lowL;
        right[j] = lowR;
    }
    const float* channels[] = { left.data(), right.data() };
    for (int t = 0; t < vantor::eq::tapCount; ++t)
        analyser.push ((Tap) t, channels, 2, frames);
}

/** "spectrum" at the highest resolution at 192 kHz: three 65536-point transforms per request. Arg 0: the
    page's curves current (an idle display); 1: the values change every request, so the curves rebuild;
    2: learning on as well. */
void spectrumAt192k (benchmark::State& state)
{
    const auto mode = state.range (0);
    Analyser analyser;
    analyser.prepare (192000.0);
    vantor::eq::LancetRequests requests (analyser);
    requests.prepare (192000.0);
    fillTaps (analyser, analyser.getCapacity(), 3, 1.0);
    auto values = defaultValues();
    enableSixBells (values);

    const auto first = requests.handle (juce::JSON::parse ("{\"op\": \"spectrum\"}"), values);
    juce::DynamicObject::Ptr query = new juce::DynamicObject();
    query->setProperty ("op", "spectrum");
    query->setProperty ("resolution", 3);
    query->setProperty ("learn", mode == 2);
    // The var shares the object that query points to, so a property set inside the loop shows up
    // in q without building a new query.
    const juce::var q (query.get());
    float wobble = 0.0f;
    for (auto _ : state)
    {
        if (mode >= 1)
        {
            // Gain alternates between 0.61 and 0.6, so two successive requests in modes 1 and 2
            // never carry equal values.
            wobble = wobble > 0.0f ? 0.0f : 0.01f;
            values[vantor::eq::position (0, vantor::eq::FilterField::gain)] = 0.6f + wobble;
        }
        // Read before handle sees this pass's values: in mode 0 it names curves that still hold,
        // in the other modes the ones from before the gain moved.
        query->setProperty ("responseRevision", requests.revision());
        benchmark::DoNotOptimize (requests.handle (q, values));
    }
}

// Leaves the requests object ready for "match". The capture has to sit between the two learning
// requests, because the second one learns from darker noise with another seed and the two spectra
// must differ for a fit to have work.
void withLearnedSpectra (Analyser& analyser, vantor::eq::LancetRequests& requests, const std::vector<float>& values)
{
    const auto learn = juce::JSON::parse ("{\"op\": \"spectrum\", \"learn\": true}");
    fillTaps (analyser, analyser.getCapacity(), 5, 1.0);
    requests.handle (learn, values);
    requests.handle (juce::JSON::parse ("{\"op\": \"match-capture\"}"), values);
    fillTaps (analyser, analyser.getCapacity(), 6, 0.3);
    requests.handle (learn, values);
}

/** "match" into 24 free bands on a rough target (one learned spectrum each, no smoothing), 48 kHz. */
void matchTwentyFourBands (benchmark::State& state)
{
    Analyser analyser;
    analyser.prepare (48000.0);
    vantor::eq::LancetRequests requests (analyser);
    requests.prepare (48000.0);
    const auto values = defaultValues();
    withLearnedSpectra (analyser, requests, values);
    const auto query = juce::JSON::parse ("{\"op\": \"match\", \"maxBands\": 24, \"smoothing\": 0, \"amount\": 200}");
    int bands = 0;
    for (auto _ : state)
    {
        const auto reply = requests.handle (query, values);
        // Overwritten on each pass, so the counter shows the band count of the last reply.
        bands = (int) reply["bands"];
    }
    state.counters["bands"] = bands;
}

/** "sketch" of a rippled curve (121 points, several ripple widths) into 24 free bands. */
void sketchTwentyFourBands (benchmark::State& state)
{
    Analyser analyser;
    analyser.prepare (48000.0);
    vantor::eq::LancetRequests requests (analyser);
    requests.prepare (48000.0);
    const auto values = defaultValues();
    juce::Array<juce::var> points;
    for (const double hz : vantor::eq::matchGrid())
    {
        // Octaves above 20 Hz, so the ripples are even on a log axis. At 20 Hz itself the curve is
        // 0 + 3 * sin (1) + 1.5, about 4.02, and it can never pass 10.5 either way.
        const double octave = std::log2 (hz / 20.0);
        points.add (juce::Array<juce::var> { hz, 6.0 * std::sin (1.7 * octave) + 3.0 * std::sin (5.3 * octave + 1.0)
                                                     + 1.5 * std::cos (11.0 * octave) });
    }
    juce::DynamicObject::Ptr query = new juce::DynamicObject();
    query->setProperty ("op", "sketch");
    query->setProperty ("maxBands", 24);
    query->setProperty ("points", points);
    const juce::var q (query.get());
    int bands = 0;
    for (auto _ : state)
        bands = (int) requests.handle (q, values)["bands"];
    state.counters["bands"] = bands;
}
} // namespace

BENCHMARK (spectrumAt192k)->Name ("lancet/spectrum-192k-resolution-3")->Arg (0)->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond);
BENCHMARK (matchTwentyFourBands)->Name ("lancet/match-24-free-bands")->Unit (benchmark::kMillisecond);
BENCHMARK (sketchTwentyFourBands)->Name ("lancet/sketch-24-free-bands")->Unit (benchmark::kMillisecond);
