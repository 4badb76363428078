#pragma once

#include "framework/ModuleEngine.h"
#include "Core/Duosum/DuosumEngine.h"

namespace vantor
{
/** The two-bus module as a rack module: its nine parameters become engine controls 2..10, the rack's
    bypass flag control 0, and the other controls stay at their fixed values (0 dB gains, no
    oversampling), so the latency is the mid/side stage's alone. */
class DuosumEngineAdapter final : public ModuleEngine
{
public:
    static constexpr int stereoLatency = twobus::Engine::midSideDelay;

    juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed) override;
    bool process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed) override;
    int latencySamples() const override { return preparedChannels == 2 ? stereoLatency : 0; }
    ModuleMeters meters() const override;
    bool atRest() const override { return engine.atRest(); }

    /** The engine's control block for the rack's values, or false unless there are exactly nine. */
    static bool controlsOf (std::span<const float> values, bool bypassed, twobus::ControlBlock& controls) noexcept;

    const twobus::Engine& engineForTests() const noexcept { return engine; }

private:
    twobus::Engine engine;
    int preparedChannels = 0;
};
} // namespace vantor
