#pragma once

#include "Core/Wraith/WraithEngine.h"
#include "Core/Wraith/WraithParameters.h"
#include "Core/Wraith/WraithState.h"
#include "framework/ModuleEngine.h"
#include "framework/TempoDivisions.h"

#include <array>
#include <span>
#include <vector>

namespace vantor::irverb
{
/** Exactly fifteen values, each finite within 0..1. */
bool isValidParameterList (std::span<const float> values) noexcept;

/** The engine's runtime values for the module's normalised values, its bypass flag and a tempo. */
RuntimeParameters toRuntime (std::span<const float> values, bool bypassed, double bpm) noexcept;

/** The synced predelay the engine has to cap at 500 ms, as the rack's tempo notice. */
std::vector<TempoTiming> parameterNotices (std::span<const float> values, double bpm);
} // namespace vantor::irverb

namespace vantor
{
/** The IR reverb as a rack module: parses its payload once, loads the named IR at every prepare and
    hands changed controls to the engine between blocks. */
class WraithEngineAdapter final : public ModuleEngine
{
public:
    static std::unique_ptr<ModuleEngine> create (const juce::XmlElement* moduleState, const juce::File& impulseFolderOverride = {});

    juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels, std::span<const float> values, bool bypassed) override;
    bool process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed) override;
    int latencySamples() const override { return engine.latencySamples(); }
    ModuleMeters meters() const override { return meterBlock; }
    double tailSeconds() const override { return engine.tailSeconds(); }
    bool atRest() const override { return engine.atRest(); }
    void setTempo (double bpm, bool resync) override;
    juce::var handleRequest (const juce::var& query, std::span<const float> values) override;

    const irverb::Engine& irEngine() const noexcept { return engine; }

private:
    WraithEngineAdapter() = default;
    double hostBpm() const noexcept { return hostTempo > 0.0 ? hostTempo : 140.0; }

    double hostTempo = 0.0;
    bool tempoChanged = false;
    irverb::WraithPayload payload;
    juce::Result payloadResult = juce::Result::ok();
    juce::File irFolder;
    irverb::Engine engine;
    std::array<float, (size_t) irverb::Param::count> handedValues {};
    bool handedBypass = false;
    int preparedChannels = 0;
    ModuleMeters meterBlock {};
};
} // namespace vantor
