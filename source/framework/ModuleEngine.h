#pragma once

#include "framework/MeterFields.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <span>
#include <string_view>

namespace vantor
{
/** The rack's only view of one module's signal processing.

    prepare, setLowLatency, analysis, handleRequest and the destructor run on the message thread;
    process, setSidechain, meters and the per-block setTempo on the audio thread, where an engine
    neither allocates nor locks. Parameter spans hold the module's normalised values in the order of
    its type's ParamSpec list and are valid only for the duration of the call. */
class ModuleEngine
{
public:
    virtual ~ModuleEngine() = default;

    virtual juce::Result prepare (double sampleRate, int maxBlockSize, int numChannels,
                                  std::span<const float> normalisedParameters, bool bypassed) = 0;

    /** In place; false refuses the chunk and leaves the buffers untouched. */
    virtual bool process (float* const* channels, int numChannels, int numSamples,
                          std::span<const float> normalisedParameters, bool bypassed) = 0;

    virtual int latencySamples() const { return 0; }
    virtual ModuleMeters meters() const = 0;
    virtual double tailSeconds() const { return 0.25; }

    /** For a type that skips silence: false while state the silent output no longer shows could still
        change how the next sound comes out (a detector still decaying); the rack skips only at rest. */
    virtual bool atRest() const { return true; }

    /** For a type that skips silence: its output is exact silence and nothing but a decay that
        advanceThroughSilence can apply in one go still moves (a slow release). The rack may then skip
        it long before that decay settles, advancing it through each skipped chunk, so that the next
        sound comes out as if it had run. */
    virtual bool restsBesideDecay() const { return false; }
    virtual void advanceThroughSilence (int numSamples) {}

    /** For a type that skips silence and carries free-running modulation (drifts, shifter windows): the
        rack calls this for every chunk it skips, so that the modulation stands where running the
        silence would have left it. */
    virtual void advanceModulation (int numSamples) {}

    /** Bypassed with its own bypass crossfade ended: its output is its input delayed by latencySamples,
        non-finite samples 0 and the rest clamped to +-64, for as long as the bypass stays. The rack may
        then hold it (not run it) and play that delay itself. */
    virtual bool bypassSettled() const { return false; }

    /** The key buffers are valid only until the matching call with no buffers after process. */
    virtual void setSidechain (const float* const* keyChannels, int numChannels, bool active) {}
    virtual bool acceptsSidechain() const { return false; }

    virtual void setTempo (double bpm, bool resync) {}
    virtual void setLowLatency (bool lowLatency) {}

    virtual juce::var analysis (bool restart) { return {}; }
    virtual juce::var handleRequest (const juce::var& query, std::span<const float> normalisedParameters) { return {}; }
};

/** Tail of a module that reports none of its own. */
constexpr double defaultTailSeconds() noexcept { return 0.25; }

/** True for exactly the 27 module types run by a core engine. */
bool isCoreModule (std::string_view typeId);

/** A new engine for a module type, or none when the type has no engine (exact, case-sensitive id).
    payload is the module's optional resource element; only the IR reverb reads it. */
std::unique_ptr<ModuleEngine> createModuleEngine (std::string_view typeId, const juce::XmlElement* payload = nullptr);

/** A new engine as a new module of the type gets it: with the type's default payload, if it has one. */
std::unique_ptr<ModuleEngine> createDefaultModuleEngine (std::string_view typeId);

/** The payload a new module of the type starts with, or none. */
std::unique_ptr<juce::XmlElement> defaultModulePayload (std::string_view typeId);

using EngineFactory = std::function<std::unique_ptr<ModuleEngine> (std::string_view typeId, const juce::XmlElement* payload)>;

/** For tests: while alive, createModuleEngine answers with this factory instead of the registered
    engines; the factory that was in place before comes back when it ends. Install and remove on the
    thread that creates engines (the message thread), never while another thread creates one. */
class ScopedEngineFactory
{
public:
    explicit ScopedEngineFactory (EngineFactory factoryToUse);
    ~ScopedEngineFactory();

    ScopedEngineFactory (const ScopedEngineFactory&) = delete;
    ScopedEngineFactory& operator= (const ScopedEngineFactory&) = delete;

private:
    EngineFactory factory;
    ScopedEngineFactory* previous;

    friend std::unique_ptr<ModuleEngine> createModuleEngine (std::string_view, const juce::XmlElement*);
};
} // namespace vantor
