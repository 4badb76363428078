#pragma once

#include "framework/ModuleCatalogue.h"
#include "framework/ForeignMapping.h"
#include "framework/ModuleDisplays.h"
#include "framework/ModuleEngine.h"
#include "framework/MeterFields.h"
#include "framework/ParamSpec.h"
#include "framework/TempoDivisions.h"

#include <array>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vantor
{
/** The kind of work a module does, as people look for it: the module browser groups by it and finds a
    module by the words people use for its kind ("compressor" finds every dynamics module). */
enum class ModuleKind
{
    dynamics,
    equaliser,
    saturation,
    console,
    tape,
    delay,
    reverb,
    pitch,
    modulation,
    utility,
    count
};

struct ModuleKindText
{
    std::string_view name;
    std::string_view words;
};

inline constexpr std::array<ModuleKindText, (size_t) ModuleKind::count> moduleKindTexts { {
    { "Dynamics", "compressor compression limiter leveller leveler gate expander de-esser dynamics" },
    { "EQ", "equaliser equalizer eq filter tone air" },
    { "Saturation", "saturation distortion drive clipper preamp colour color harmonics" },
    { "Console", "console channel strip bus summing" },
    { "Tape", "tape recorder machine saturation hiss" },
    { "Delay", "delay echo tape echo spring" },
    { "Reverb", "reverb room hall plate convolution impulse ir space shimmer" },
    { "Pitch", "pitch correction tuning harmoniser harmonizer shifter voices" },
    { "Modulation", "chorus vibrato doubler double tracking ensemble modulation width" },
    { "Utility", "utility mix parallel" },
} };

/** What the rack needs to know of one module type, declared once in the type's own folder. The module
    registry collects every record; the framework and the rack read types only through these records,
    so a new module is its folder plus one registry line. A rule a type does not have keeps its default. */
struct ModuleTraits
{
    using Layout = const ParamSpecList& (*) ();
    using Factory = std::unique_ptr<ModuleEngine> (*) (const ModuleTraits& traits, const juce::XmlElement* payload);
    using LatencyComparison = bool (*) (std::span<const float> a, std::span<const float> b);
    using Migration = juce::Result (*) (int storedSchema, std::vector<float>& values, const juce::XmlElement* storedModule);
    using TempoTimingsOf = std::vector<TempoTiming> (*) (std::span<const float> values, double bpm);
    using ConfigurationTest = bool (*) (std::span<const float> values, int numChannels);
    using MonoBusRule = int (*) (std::span<float> values, std::span<const float> previous, bool hasPrevious);
    using DefaultPayload = std::unique_ptr<juce::XmlElement> (*) ();

    /** A value vector that is valid field by field may still be a configuration the module cannot run. */
    struct ConfigurationCheck
    {
        ConfigurationTest accepts = nullptr;
        const char* refusal = nullptr; // one sentence for the user
    };

    /** How instances sharing a link scope group this module and which three values they exchange. */
    struct LinkRole
    {
        const char* enable = nullptr;      // the switch (on from 0.5) that puts the module in a group; none: never linked
        const char* groupChoice = nullptr; // chooses numbered group 1..4; none: the shared key group
        std::array<const char*, 3> exchanged {};
        const char* keyTranslation = nullptr; // the module reads the shared key through this parameter's key set
    };

    /** A wet mix that a preset change keeps while its lock parameter is on. */
    /** How a type whose state carries more than parameter values (an impulse response, say) shows that
        content in the rack document as its "resource" object, and takes it back. */
    struct ResourceFields
    {
        /** The resource object of a module's payload (a Module element), or void when it holds none. */
        juce::var (*fromState) (const juce::XmlElement* moduleState) = nullptr;
        /** Adds what the resource value describes to the Module element being built. */
        juce::Result (*write) (juce::XmlElement& module, const juce::var& resource) = nullptr;
    };

    struct LockedMix
    {
        const char* mix = nullptr;
        const char* lock = nullptr;
    };

    ModuleInfo info;
    ModuleKind kind = ModuleKind::utility; // how the module browser groups it and which words find it
    Layout layout = nullptr;
    Factory factory = nullptr; // none until the type's engine is built: the rack then plays silence
    bool coreEngine = false;   // runs a core engine through CoreAdapter (else an adapter of its own)
    bool keyInput = false;     // reads a sidechain key; must equal what its engine's acceptsSidechain() says

    std::span<const std::string_view> latencyParameters {}; // a change of any of them moves the latency
    LatencyComparison sameLatency = nullptr;                // where ids are not enough; replaces the id check

    Migration migrate = nullptr; // from any schema 1 .. info.parameterSchema - 1
    TempoTimingsOf tempoTimings = nullptr;
    ConfigurationCheck configuration {};

    MeterTable meterFields {};                     // the type's own meter fields, in the order its reply shows them
    DisplaySet displays = displaysOfAPlainModule; // what the page draws for a module of the type

    LinkRole link {};

    /** Silent in gives exactly silent out once the tail and the latency have passed, and the engine is
        then at rest whenever its gain-reduction meter reads 0 and ModuleEngine::atRest holds (engines
        settle decayed state to exactly 0, Shared/Rest.h): the rack skips it through such silence
        and resumes on the first sample that is not exactly 0. Never for engines that make sound from
        silence (noise, hum, hiss) or carry free-running modulation (LFOs, drift, wow). */
    bool skipsSilence = false;

    /** Runs on while its rack is bypassed, because the page reads it live: the equaliser's analyser
        (spectra and learning) and the pitch analyses. Every other module is held once the rack's bypass
        crossfade has ended, since nothing of it is heard. */
    bool runsWhileBypassed = false;

    /** A module bypassed on its own is held (not run) once its crossfade has ended when this is above 0:
        how long, after its latency, it must run under full bypass on the way back before its state
        follows the input as if it had never stopped (the fade back starts then). 0 for types whose
        memory is long (slow releases, tails), whose noise or modulation runs freely, or that run while
        bypassed. */
    double heldBypassSettleSeconds = 0.0;

    bool loudnessMeter = false;                 // the rack measures the module's output loudness
    bool automationSkipsLatencyChanges = false; // host automation drops a value that would move the latency
    std::span<const std::string_view> notAutomatable {}; // parameters no automation slot may bind
    std::string_view defaultQuality {};         // the product's rack quality when a preset names none
    std::string_view resourceReloadOp {};       // module query that rebuilds the engine from its resource payload
    LockedMix lockedMix {};
    ResourceFields resourceFields {}; // none: the type's modules carry no resource
    MonoBusRule monoBusRule = nullptr; // switches off what a mono bus cannot play; returns how many values changed
    DefaultPayload defaultPayload = nullptr; // the payload a new module of the type starts with; none: no payload
    ForeignPresetRole foreignPreset {};      // none: the foreign rack's modules never become this type
};

/** Every registered module type, in catalogue order. Defined by the module registry. */
std::span<const ModuleTraits* const> registeredModules() noexcept;

/** The record whose type id equals typeId byte for byte, or nullptr. */
const ModuleTraits* findTraits (std::string_view typeId) noexcept;

/** Index of a parameter id in a layout, or -1 (first match; no allocation). */
int indexInLayout (const ParamSpecList& layout, std::string_view parameterId) noexcept;
} // namespace vantor
