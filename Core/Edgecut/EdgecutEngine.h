#pragma once

#include "Core/Edgecut/EdgecutParameters.h"

#include <juce_dsp/juce_dsp.h>

#include <limits>
#include <memory>
#include <vector>

namespace vantor::clip
{
using Settings = edgecut::Settings;

/** The static curve: slope 1 up to 1 - 0.8 shape of the ceiling, then a quadratic knee that meets the
    ceiling with slope 0 at 1 + 0.8 shape of it. */
double staticKnee (double value, double ceilingGain, double shape) noexcept;

/** The clip with its slope-smoothed edges, in ceiling units: |y| / C with the local slope q (ceiling
    units per oversampled sample); returns the clipped magnitude in ceiling units (0..1). */
double smoothedClip (double magnitude, double slope, double spread) noexcept;

/** Static clipper: drive into a ceiling with a variable knee at a fixed internal oversampling. The clip
    averages its curve over each sample's local slope, which keeps the clip's aliasing down; the dry path
    is delayed by the oversampler's latency, so the bypass fade is aligned. */
class Engine
{
public:
    Engine() = default;

    static bool settingsInRange (const Settings& settings) noexcept;

    bool prepare (double sampleRate, int maxBlockSize, int numChannels, int oversamplingFactor);
    bool applySettings (const Settings& settings, bool snap) noexcept;
    bool process (float* const* channels, int numChannels, int numSamples) noexcept;

    int latencySamples() const noexcept { return latency; }
    float inputPeak() const noexcept { return lastInputPeak; }
    float outputPeak() const noexcept { return lastOutputPeak; }
    bool isPrepared() const noexcept { return prepared; }
    const Settings& settings() const noexcept { return current; }
    /** The bypass fade has ended on the dry signal. */
    bool bypassSettled() const noexcept { return prepared && ! bypassRamp.isSmoothing() && bypassRamp.getCurrentValue() >= 1.0f; }

private:
    void processSubBlock (float* const* channels, int numSamples) noexcept;
    void clipOversampled (juce::dsp::AudioBlock<float>& block) noexcept;

    double history[2][2] {}; // per channel: x[n-1], x[n-2] at the oversampled rate
    Settings current;
    double rate = 48000.0;
    int maxBlock = 0;
    int numChannelsPrepared = 0;
    int factor = 4;
    int latency = 0;
    int dryWriteIndex = 0;
    bool prepared = false;
    float lastInputPeak = 0.0f;
    float lastOutputPeak = 0.0f;

    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    std::vector<float> dryLine[2];
    std::vector<float> alignedDry[2];

    using Ramp = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    Ramp driveDbRamp, ceilingDbRamp, shapeRamp, outputDbRamp, bypassRamp;

    /** The gain of a ramp's last dB value, worked out again only when the value moves. */
    struct GainOfDb
    {
        float db = std::numeric_limits<float>::quiet_NaN();
        double gain = 0.0;
        double of (float newDb) noexcept;
    };
    GainOfDb driveGain, ceilingGain, outputGain;
};
} // namespace vantor::clip
