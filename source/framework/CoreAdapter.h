#pragma once

#include "framework/ModuleEngine.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"
#include "framework/TempoDivisions.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace vantor
{
/** Runs a core engine as a ModuleEngine: maps the rack's normalised vector to the engine's settings on
    every call and forwards latency, meters, key, tempo, low latency, tail and queries to engines that
    have them. What an engine offers decides what is forwarded, so each engine states its capabilities
    once, in its own class. */
template <typename Engine, typename Settings>
class CoreAdapter final : public ModuleEngine
{
public:
    using Mapper = Settings (*) (std::span<const float>, bool);

    template <typename... EngineArgs>
    CoreAdapter (Mapper mapperToUse, size_t expectedCount, const char* displayNameLiteral, EngineArgs&&... engineArgs)
        : engine (std::forward<EngineArgs> (engineArgs)...),
          mapper (mapperToUse),
          expectedParameterCount (expectedCount),
          displayName (displayNameLiteral)
    {
    }

    juce::Result prepare (double sampleRate, int, int numChannels, std::span<const float> values, bool bypassed) override
    {
        const juce::ScopedNoDenormals noDenormals;
        if (values.size() != expectedParameterCount || ! engine.prepare (sampleRate, numChannels, true))
            return refusal();
        // An engine whose preparation has a further step before the module's settings arrive.
        if constexpr (requires { engine.prepareBeforeSettings(); })
            if (! engine.prepareBeforeSettings())
                return refusal();
        lastAccepted.valid = false;
        if (! engine.applySettings (mapper (values, bypassed), true))
            return refusal();
        return juce::Result::ok();
    }

    bool process (float* const* channels, int numChannels, int numSamples, std::span<const float> values, bool bypassed) override
    {
        // Denormal flushing lives here once, for every engine the adapter runs.
        const juce::ScopedNoDenormals noDenormals;
        if (values.size() != expectedParameterCount)
            return false;
        // Most blocks bring the values of the last one: their mapping and range checks are skipped where
        // applying the same record again would change nothing.
        if constexpr (requires { Engine::repeatedApplyChangesNothing; })
        {
            if constexpr (Engine::repeatedApplyChangesNothing)
            {
                if (! lastAccepted.matches (values, bypassed))
                {
                    if (! engine.applySettings (mapper (values, bypassed), false))
                        return false;
                    lastAccepted.store (values, bypassed);
                }
                return engine.process (channels, numChannels, numSamples);
            }
        }
        if (! engine.applySettings (mapper (values, bypassed), false))
            return false;
        return engine.process (channels, numChannels, numSamples);
    }

    int latencySamples() const override { return engine.latencySamples(); }

    ModuleMeters meters() const override { return engine.meters(); }

    double tailSeconds() const override
    {
        if constexpr (requires { engine.tailSeconds(); })
            return engine.tailSeconds();
        else
            return defaultTailSeconds();
    }

    bool atRest() const override
    {
        if constexpr (requires { engine.atRest(); })
            return engine.atRest();
        else
            return true;
    }

    bool restsBesideDecay() const override
    {
        if constexpr (requires { engine.restsBesideDecay(); })
            return engine.restsBesideDecay();
        else
            return false;
    }

    void advanceThroughSilence (int numSamples) override
    {
        if constexpr (requires { engine.advanceThroughSilence (numSamples); })
            engine.advanceThroughSilence (numSamples);
    }

    void advanceModulation (int numSamples) override
    {
        if constexpr (requires { engine.advanceModulation (numSamples); })
            engine.advanceModulation (numSamples);
    }

    bool bypassSettled() const override
    {
        if constexpr (requires { engine.bypassSettled(); })
            return engine.bypassSettled();
        else
            return false;
    }

    void setSidechain (const float* const* keyChannels, int numChannels, bool) override
    {
        if constexpr (hasKeyInput)
            engine.setKeyInput (keyChannels, numChannels);
    }

    bool acceptsSidechain() const override { return hasKeyInput; }

    void setTempo (double bpm, bool resync) override
    {
        if constexpr (requires { engine.setTempo (bpm, resync); })
            engine.setTempo (sanitiseBpm (bpm), resync);
    }

    void setLowLatency (bool lowLatency) override
    {
        if constexpr (requires { engine.setLowLatency (lowLatency); })
            engine.setLowLatency (lowLatency);
    }

    juce::var analysis (bool restart) override
    {
        if constexpr (requires { engine.analysis (restart); })
            return engine.analysis (restart);
        else
            return {};
    }

    juce::var handleRequest (const juce::var& query, std::span<const float>) override
    {
        if constexpr (requires { engine.handleRequest (query); })
            return engine.handleRequest (query);
        else
            return {};
    }

    Engine& getEngine() noexcept { return engine; }

private:
    static constexpr bool hasKeyInput = requires (Engine& e) { e.setKeyInput (nullptr, 0); };

    juce::Result refusal() const { return juce::Result::fail (juce::String ("Invalid ") + displayName + " configuration"); }

    /** The values of the last record the engine accepted on a block, compared by their bits. */
    struct AcceptedValues
    {
        std::vector<float> values;
        bool bypassed = false;
        bool valid = false;

        bool matches (std::span<const float> v, bool b) const noexcept
        {
            return valid && b == bypassed && v.size() == values.size() && std::memcmp (v.data(), values.data(), v.size() * sizeof (float)) == 0;
        }
        void store (std::span<const float> v, bool b) noexcept
        {
            valid = v.size() == values.size(); // sized on the message thread: no allocation here
            if (valid)
                std::copy (v.begin(), v.end(), values.begin());
            bypassed = b;
        }
    };

    Engine engine;
    Mapper mapper;
    size_t expectedParameterCount;
    const char* displayName;
    AcceptedValues lastAccepted { std::vector<float> (expectedParameterCount) };
};

/** A type's factory body: its core engine in an adapter sized to the type's layout and named after its
    catalogue row (a literal, so the adapter may keep the pointer). Out of memory answers none rather
    than throwing across the factory. */
template <typename Engine, typename Settings, typename... EngineArgs>
std::unique_ptr<ModuleEngine> makeCoreAdapter (const ModuleTraits& traits, Settings (*mapper) (std::span<const float>, bool),
                                               EngineArgs&&... engineArgs)
{
    return std::unique_ptr<ModuleEngine> (new (std::nothrow) CoreAdapter<Engine, Settings> (
        mapper, traits.layout().size(), traits.info.displayName.data(), std::forward<EngineArgs> (engineArgs)...));
}
} // namespace vantor
