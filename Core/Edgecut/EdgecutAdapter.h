#pragma once

#include "framework/ModuleEngine.h"
#include "Core/Edgecut/EdgecutEngine.h"

namespace vantor
{
/** The clipper as a rack module: the rack's normalised values become the engine's settings on every
    chunk, and the "transfer" query answers the static curve the editor draws. */
class EdgecutEngineAdapter final : public ModuleEngine
{
public:
    static constexpr int oversamplingFactor = 4;
    static constexpr int transferPoints = 85;

    juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed) override;
    bool process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed) override;
    int latencySamples() const override { return engine.latencySamples(); }
    bool bypassSettled() const override { return engine.bypassSettled(); }
    ModuleMeters meters() const override;
    juce::var handleRequest (const juce::var& query, std::span<const float> values) override;

    /** The curve's output levels (dB, output gain included) for inputs -36 .. +6 dB in 0.5 dB steps before drive. */
    static std::vector<double> transferCurve (const clip::Settings& settings);
    /** The settings the values stand for, or false when there are not exactly as many as the layout has. */
    static bool settingsOf (std::span<const float> values, bool bypassed, clip::Settings& settings) noexcept;

private:
    clip::Engine engine;
};
} // namespace vantor
