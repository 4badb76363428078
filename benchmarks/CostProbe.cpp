// Instruction counts for scripts/measure-cost.sh: runs one subject for a fixed number of blocks and calls
// the measured work only through the vantorMeasured* functions, so callgrind can collect around exactly
// those calls (--collect-atstart=no --toggle-collect=vantorMeasured*); a dump after each call gives the
// worst one.
//   vantor_benchmarks --cost <subject> [type] [loud|silence|rest]
// subjects: engine <type> (64-sample chunks, as the rack runs it), rack <type> (one module in the rack,
// 128-sample host blocks; "bypassed": the module's own bypass on, past its crossfade; "rest" measures after a further 8 s of silence, long enough for decayed state to
// settle, so engines the rack skips at rest show it), product <type> [bypassed|rest] (the plug-in's processBlock of a single-module
// product, 128-sample blocks; rest: in silence once the engine has come to rest), open-rack (the same, open rack, no
// modules), frame (an empty core engine), frame-without-oversampling (the same at 1x: the difference is the
// oversamplers' cost), open-rack-8-modules-4x (the plug-in benchmark's eight-module rack at 4x),
// engine-changes <type> <rate> (64-sample chunks through the engine's live setting changes), lancet-spectral24,
// lancet-spectral24-linear and lancet-priming24 <rate> (the equaliser's spectral work), lancet-heavy-changes <rate>
// (one band's changes in a heavy equaliser setting).
#include "CostProbe.h"
#include "LancetSpectralLoads.h"

#include "Core/Lancet/LancetEngine.h"
#include "Core/Lancet/LancetSpectralStage.h"

#include "Shared/EngineFrame.h"
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "products/ProductTable.h"
#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"

#if __has_include(<valgrind/callgrind.h>)
 #include <valgrind/callgrind.h>
 // VANTOR_COST_PROFILE=1 keeps one profile of all calls, for callgrind_annotate.
 #define VANTOR_END_OF_MEASURED_CALL() \
     if (std::getenv ("VANTOR_COST_PROFILE") == nullptr) \
     CALLGRIND_DUMP_STATS
#else
 #define VANTOR_END_OF_MEASURED_CALL()
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" __attribute__ ((noinline)) bool vantorMeasuredEngineCall (vantor::ModuleEngine& engine, float* const* channels, int n,
                                                                   const std::vector<float>& values, bool bypassed = false)
{
    return engine.process (channels, 2, n, values, bypassed);
}

extern "C" __attribute__ ((noinline)) bool vantorMeasuredRackCall (vantor::RackRuntime& rack, float* const* channels, int n)
{
    return rack.process (channels, 2, n, nullptr, 0);
}

extern "C" __attribute__ ((noinline)) void vantorMeasuredProcessorCall (vantor::PluginProcessor& processor, juce::AudioBuffer<float>& buffer,
                                                                      juce::MidiBuffer& midi)
{
    processor.processBlock (buffer, midi);
}

extern "C" __attribute__ ((noinline)) void vantorMeasuredSpectralCall (vantor::eq::SpectralStage& stage, float* const* channels, int n)
{
    stage.process (channels, n, nullptr, 0);
}

/** One pair block as the equaliser's adapter runs it: when no crossfade runs, the idle engine is primed
    for a setting with every band moved and the crossfade starts. */
extern "C" __attribute__ ((noinline)) bool vantorMeasuredPairCall (vantor::eq::EnginePair& pair, const vantor::eq::Config& next,
                                                                 float* const* channels, int n)
{
    if (! pair.isCrossfading())
    {
        const auto& running = pair.active().latent();
        const int hop = std::max (1, running.spectralHop());
        if (pair.idle()->primeForCrossfade (next, -1, (hop / 2 + running.spectralHopCounter()) % hop))
            pair.startCrossfade();
    }
    return pair.process (channels, 2, n, nullptr, 0);
}

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int measuredCalls = 150;

/** The frame with nothing in its core: what oversampling, dry alignment, mix and bypass cost alone. */
struct EmptySettings
{
    bool operator== (const EmptySettings&) const = default;
};

class EmptyCore : public vantor::dsp::EngineFrame<EmptyCore, EmptySettings, vantor::dsp::FrameOptions {}>
{
public:
    static EmptySettings defaultSettings() { return {}; }
    bool settingsInRange (const EmptySettings&) const { return true; }
    void updateCoefficients (const EmptySettings&) {}
    void snapSmoothing() {}
    void resetState() {}
    void prepareState() {}
    void processCore (float&, float&) {}
};

class EmptyEngine final : public vantor::ModuleEngine
{
public:
    explicit EmptyEngine (bool oversampled) : oversampling (oversampled) {}

    juce::Result prepare (double rate, int, int numChannels, std::span<const float>, bool) override
    {
        return core.prepare (rate, numChannels, oversampling) ? juce::Result::ok() : juce::Result::fail ("refused");
    }
    bool process (float* const* channels, int numChannels, int n, std::span<const float>, bool) override
    {
        return core.process (channels, numChannels, n);
    }
    int latencySamples() const override { return core.latencySamples(); }
    vantor::ModuleMeters meters() const override { return core.meters(); }

private:
    EmptyCore core;
    bool oversampling;
};

struct Noise
{
    std::mt19937 random { 7 };
    std::uniform_real_distribution<float> uniform { -0.5f, 0.5f }; // peaks at -6 dBFS

    void fill (float* const* channels, int n, bool silent)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < n; ++i)
                channels[c][i] = silent ? 0.0f : uniform (random);
    }
};

/** Silence long enough for every tail to pass, with the rack's own margin. */
int silenceBeforeMeasuring (double tailSeconds, int latency)
{
    return (int) ((std::max (0.5, tailSeconds + 0.25) * sampleRate) + latency);
}

int runEngine (std::unique_ptr<vantor::ModuleEngine> engine, const std::vector<float>& values, bool silence)
{
    constexpr int chunk = 64;
    if (engine == nullptr || ! engine->prepare (sampleRate, chunk, 2, values, false).wasOk())
        return 2;
    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    Noise noise;
    for (int i = 0; i < (int) (sampleRate / 2) / chunk; ++i)
    {
        noise.fill (channels, chunk, false);
        engine->process (channels, 2, chunk, values, false);
    }
    if (silence)
        for (int i = 0; i < silenceBeforeMeasuring (engine->tailSeconds(), engine->latencySamples()) / chunk; ++i)
        {
            noise.fill (channels, chunk, true);
            engine->process (channels, 2, chunk, values, false);
        }
    for (int i = 0; i < measuredCalls; ++i)
    {
        noise.fill (channels, chunk, silence);
        if (! vantorMeasuredEngineCall (*engine, channels, chunk, values))
            return 3;
        VANTOR_END_OF_MEASURED_CALL();
    }
    std::printf ("frames-per-call %d\n", chunk);
    return 0;
}

/** The equaliser's spectral stage alone with 24 per-bin dynamic bands, in 64-sample chunks for eight
    frames at the given rate (frame 4096 at 48 kHz, scaled with the rate), outside or in Linear Phase. */
int runLancetSpectral (double rate, bool linearPhase)
{
    constexpr int chunk = 64;
    const int factor = rate > 100000.0 ? 4 : rate > 50000.0 ? 2 : 1;
    auto stage = std::make_unique<vantor::eq::SpectralStage>();
    // In Linear Phase the stage adds the plan's linear block of delay, over which its frames spread.
    if (! stage->prepare (rate, 2, 4096 * factor, linearPhase ? 1024 * factor : 0))
        return 2;
    const auto config = vantor::eq::loads::spectralBands();
    std::array<bool, vantor::eq::kBandCount> flags {};
    flags.fill (true);
    stage->configureBands (config.bands, config.dynamicsAttackMs, config.dynamicsReleaseMs, flags, true);
    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    Noise noise;
    for (int i = 0; i < 4096 * factor * 2 / chunk; ++i)
    {
        noise.fill (channels, chunk, false);
        stage->process (channels, chunk, nullptr, 0);
    }
    // Eight frames: every phase of the hop and the frames themselves.
    for (int i = 0; i < 4096 * factor * 2 / chunk; ++i)
    {
        noise.fill (channels, chunk, false);
        vantorMeasuredSpectralCall (*stage, channels, chunk);
        VANTOR_END_OF_MEASURED_CALL();
    }
    std::printf ("frames-per-call %d\n", chunk);
    return 0;
}

/** A pair of equaliser engines with 24 spectral bands that crossfades to a new setting (every band
    moved) each time the last crossfade has ended: the worst chunk is the one that primes. */
int runLancetPriming (double rate)
{
    constexpr int chunk = 64;
    auto config = vantor::eq::loads::spectralBands();
    config.resolution = 1;
    auto pair = std::make_unique<vantor::eq::EnginePair>();
    pair->reset (rate);
    auto second = std::make_unique<vantor::eq::Engine>();
    if (! pair->engineA.prepare (rate, 2, config) || ! second->prepare (rate, 2, config))
        return 2;
    pair->resetSecond (std::move (second));
    pair->reset (rate);
    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    Noise noise;
    for (int i = 0; i < (int) (rate / 4) / chunk; ++i)
    {
        noise.fill (channels, chunk, false);
        pair->process (channels, 2, chunk, nullptr, 0);
    }
    // Alternating settings, so that each prime meets an engine last set two settings ago.
    const vantor::eq::Config moved[3] { vantor::eq::loads::spectralBandsAt (1.5), vantor::eq::loads::spectralBandsAt (-1.5),
                                        vantor::eq::loads::spectralBandsAt (0.5) };
    int next = 0;
    const int calls = (int) (rate / 4) / chunk;
    for (int i = 0; i < calls; ++i)
    {
        noise.fill (channels, chunk, false);
        if (! pair->isCrossfading())
            next = (next + 1) % 3;
        if (! vantorMeasuredPairCall (*pair, moved[next], channels, chunk))
            return 3;
        VANTOR_END_OF_MEASURED_CALL();
    }
    std::printf ("frames-per-call %d\n", chunk);
    return 0;
}

/** One engine at the given rate in 64-sample chunks through its live setting changes: each stepped
    parameter that keeps the latency moves to its next step in turn (at most 16 of them, spread over
    the list), then the module bypass goes on and off; 24 chunks after each change. */
int runEngineChanges (const std::string& type, double rate)
{
    constexpr int chunk = 64, chunksPerChange = 24;
    auto engine = vantor::createDefaultModuleEngine (type);
    auto values = vantor::defaultParameters (type);
    if (engine == nullptr || ! engine->prepare (rate, chunk, 2, values, false).wasOk())
        return 2;
    const auto specs = vantor::paramSpecs (type);
    std::vector<int> stepped;
    for (int i = 0; i < (int) specs.size(); ++i)
    {
        const auto& spec = specs[(size_t) i];
        if (spec.steps < 2)
            continue;
        auto moved = values;
        const int at = (int) std::lround (values[(size_t) i] * (spec.steps - 1));
        moved[(size_t) i] = (float) ((at + 1) % spec.steps) / (float) (spec.steps - 1);
        if (vantor::sameLatency (type, values, moved) && vantor::isValidParameterSet (type, moved, 2))
            stepped.push_back (i);
    }
    std::vector<int> chosen;
    const size_t count = std::min<size_t> (16, stepped.size());
    for (size_t k = 0; k < count; ++k)
        chosen.push_back (stepped[k * stepped.size() / count]);

    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    Noise noise;
    for (int i = 0; i < (int) (rate / 4) / chunk; ++i)
    {
        noise.fill (channels, chunk, false);
        engine->process (channels, 2, chunk, values, false);
    }
    auto measured = [&] (bool bypassed) {
        for (int i = 0; i < chunksPerChange; ++i)
        {
            noise.fill (channels, chunk, false);
            if (! vantorMeasuredEngineCall (*engine, channels, chunk, values, bypassed))
                return false;
            VANTOR_END_OF_MEASURED_CALL();
        }
        return true;
    };
    for (const int i : chosen)
    {
        const auto& spec = specs[(size_t) i];
        const int at = (int) std::lround (values[(size_t) i] * (spec.steps - 1));
        auto moved = values;
        moved[(size_t) i] = (float) ((at + 1) % spec.steps) / (float) (spec.steps - 1);
        if (vantor::isValidParameterSet (type, moved, 2))
            values = moved;
        if (! measured (false))
            return 3;
    }
    if (! measured (true) || ! measured (false))
        return 3;
    std::printf ("frames-per-call %d\n", chunk);
    return 0;
}

/** The equaliser in a heavy setting (16 bands on, four of them dynamic, a low and a high cut) at the
    given rate in 64-sample chunks while one bell band changes alone: every shape in turn at 12 and at
    48 dB/oct, slope moves, brickwall and flat tilt on and off, frequency, Q and gain moves; 24 chunks
    after each change. Prints each change's first call, so a run's dumps can be read change by change. */
int runLancetHeavyChanges (double rate)
{
    constexpr int chunk = 64, chunksPerChange = 24;
    const std::string type = "lancet";
    auto values = vantor::defaultParameters (type);
    const auto specs = vantor::paramSpecs (type);
    auto set = [&] (int band, const std::string& field, double plain) {
        const int i = vantor::paramIndex (type, "band." + std::to_string (band) + "." + field);
        const auto& spec = specs[(size_t) i];
        values[(size_t) i] = spec.steps >= 2 && spec.choices.size() > 0 ? (float) (plain / (spec.steps - 1)) : spec.normalise (plain);
    };
    for (int n = 1; n <= 16; ++n)
    {
        set (n, "enabled", 1);
        set (n, "gain", n % 7 - 3);
        set (n, "frequency", n * 700 + 40);
    }
    for (const int n : { 3, 7, 11, 15 })
    {
        set (n, "dynamic", 1);
        set (n, "threshold", -30.0 - n);
    }
    set (2, "shape", 3);
    set (2, "slope", 48);
    set (9, "shape", 4);
    set (9, "slope", 36);
    auto engine = vantor::createDefaultModuleEngine (type);
    if (engine == nullptr || ! engine->prepare (rate, chunk, 2, values, false).wasOk())
        return 2;

    std::vector<float> left (chunk), right (chunk);
    float* channels[2] = { left.data(), right.data() };
    Noise noise;
    for (int i = 0; i < (int) (rate / 4) / chunk; ++i)
    {
        noise.fill (channels, chunk, false);
        engine->process (channels, 2, chunk, values, false);
    }
    int calls = 0;
    auto measured = [&] (const std::string& name) {
        std::printf ("change %s %d %d\n", name.c_str(), calls, chunksPerChange);
        for (int i = 0; i < chunksPerChange; ++i, ++calls)
        {
            noise.fill (channels, chunk, false);
            if (! vantorMeasuredEngineCall (*engine, channels, chunk, values))
                return false;
            VANTOR_END_OF_MEASURED_CALL();
        }
        return true;
    };
    constexpr int band = 5;
    static const char* const shapes[] = { "bell", "low-shelf", "high-shelf", "low-cut", "high-cut", "notch", "band-pass", "tilt-shelf", "all-pass" };
    auto everyShape = [&] (const std::string& at) {
        for (int shape = 1; shape <= 9; ++shape)
        {
            set (band, "shape", shape % 9);
            if (! measured (std::string (shapes[shape % 9]) + at))
                return false;
        }
        return true;
    };
    struct Move
    {
        const char* field;
        double plain;
        const char* name;
    };
    static const Move moves[] = {
        { "slope", 30, "slope-30" },     { "slope", 96, "slope-96" },         { "slope", 48, "slope-48" },
        { "frequency", 5000, "frequency" }, { "q", 4, "q" },                  { "gain", 6, "gain" },
        { "brickwall", 1, "brickwall-on" }, { "brickwall", 0, "brickwall-off" }, { "flatTilt", 1, "flat-tilt-on" },
        { "flatTilt", 0, "flat-tilt-off" },
    };
    if (! everyShape ("-12"))
        return 3;
    for (const auto& m : moves)
    {
        set (band, m.field, m.plain);
        if (! measured (m.name))
            return 3;
    }
    if (! everyShape ("-48"))
        return 3;
    for (const int shape : { 3, 4 })
    {
        set (band, "shape", shape);
        for (const auto& m : { moves[6], moves[7] })
        {
            set (band, m.field, m.plain);
            if (! measured (std::string (shapes[shape]) + "-" + m.name))
                return 3;
        }
    }
    std::printf ("frames-per-call %d\n", chunk);
    return 0;
}

int runRack (const std::string& type, bool silence, double restSeconds, bool moduleBypassed = false)
{
    constexpr int block = 128;
    vantor::RackRuntime rack;
    if (! type.empty() && rack.addModule (type).failed())
        return 2;
    if (rack.prepare (sampleRate, 2).failed())
        return 2;
    std::vector<float> left (block), right (block);
    float* channels[2] = { left.data(), right.data() };
    Noise noise;
    for (int i = 0; i < (int) (sampleRate / 2) / block; ++i)
    {
        noise.fill (channels, block, false);
        rack.process (channels, 2, block, nullptr, 0);
    }
    if (moduleBypassed)
    {
        // The module's own bypass, past its crossfade.
        if (rack.moduleRefs().empty() || rack.setModuleBypass (rack.moduleRefs()[0].uuid, true).failed())
            return 2;
        for (int i = 0; i < (int) (sampleRate / 4) / block; ++i)
        {
            noise.fill (channels, block, false);
            rack.process (channels, 2, block, nullptr, 0);
        }
    }
    if (silence)
    {
        // The prepared rack's tail: a fresh engine knows its settings' tail only once prepared.
        auto engine = vantor::createDefaultModuleEngine (type);
        const double tail = std::max (engine != nullptr ? engine->tailSeconds() : 0.0, rack.getTailSeconds());
        const int silentSamples = silenceBeforeMeasuring (tail, rack.latencySamples()) + (int) (restSeconds * sampleRate);
        for (int i = 0; i < silentSamples / block; ++i)
        {
            noise.fill (channels, block, true);
            rack.process (channels, 2, block, nullptr, 0);
        }
    }
    for (int i = 0; i < measuredCalls; ++i)
    {
        noise.fill (channels, block, silence);
        if (! vantorMeasuredRackCall (rack, channels, block))
            return 3;
        VANTOR_END_OF_MEASURED_CALL();
    }
    std::printf ("frames-per-call %d\n", block);
    return 0;
}

int runProcessor (const std::string& type, bool bypassed, int eightModulesAtQuality = 0, bool rest = false)
{
    constexpr int block = 128;
    const vantor::ProductIdentity* product = nullptr;
    for (const auto& p : vantor::productIdentities)
        if (p.typeId == type)
            product = &p;
    if (product == nullptr)
        return 2;
    vantor::PluginProcessor processor (juce::String (product->typeId.data(), product->typeId.size()),
                                       juce::String (product->displayName.data(), product->displayName.size()),
                                       product->panelAspect, vantor::fourCharCode (product->pluginCode));
    processor.setPlayConfigDetails (2, 2, sampleRate, block);
    processor.prepareToPlay (sampleRate, block);
    if (bypassed)
        processor.getBypassParameter()->setValue (1.0f);
    if (eightModulesAtQuality > 0)
    {
        // The registered engines in catalogue order, repeated up to eight, as the plug-in benchmark loads them.
        std::vector<std::string> types;
        for (const auto& row : vantor::moduleCatalogue)
            if (vantor::createDefaultModuleEngine (row.typeId) != nullptr)
                types.emplace_back (row.typeId);
        vantor::RackRuntime scratch;
        for (size_t i = 0; ! types.empty() && i < 8; ++i)
            (void) scratch.addModule (types[i % types.size()]);
        auto preset = scratch.toPresetXml();
        preset->setAttribute ("quality", juce::String (eightModulesAtQuality) + "x");
        if (processor.loadPreset (*preset).failed())
            return 2;
    }
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    Noise noise;
    for (int i = 0; i < (int) (sampleRate / 2) / block; ++i)
    {
        noise.fill (buffer.getArrayOfWritePointers(), block, false);
        processor.processBlock (buffer, midi);
    }
    if (rest)
    {
        // Silence past the tail and latency, and 8 s more for decayed state to settle.
        auto engine = vantor::createDefaultModuleEngine (type);
        const double tail = std::max (engine != nullptr ? engine->tailSeconds() : 0.0, processor.getTailLengthSeconds());
        const int silentSamples = silenceBeforeMeasuring (tail, processor.getLatencySamples()) + (int) (8.0 * sampleRate);
        for (int i = 0; i < silentSamples / block; ++i)
        {
            noise.fill (buffer.getArrayOfWritePointers(), block, true);
            processor.processBlock (buffer, midi);
        }
    }
    for (int i = 0; i < measuredCalls; ++i)
    {
        noise.fill (buffer.getArrayOfWritePointers(), block, rest);
        vantorMeasuredProcessorCall (processor, buffer, midi);
        VANTOR_END_OF_MEASURED_CALL();
    }
    std::printf ("frames-per-call %d\n", block);
    return 0;
}
} // namespace

int vantorCostProbe (int argc, char** argv)
{
    const std::string subject = argc > 2 ? argv[2] : "";
    const std::string type = argc > 3 ? argv[3] : "";
    const std::string mode = argc > 4 ? argv[4] : "loud";
    const bool rest = mode == "rest";
    const bool silence = mode == "silence" || rest;
    if (subject == "engine")
        return runEngine (vantor::createDefaultModuleEngine (type), vantor::defaultParameters (type), silence);
    if (subject == "frame")
        return runEngine (std::make_unique<EmptyEngine> (true), {}, silence);
    if (subject == "frame-without-oversampling")
        return runEngine (std::make_unique<EmptyEngine> (false), {}, silence);
    if (subject == "lancet-spectral24" || subject == "lancet-spectral24-linear")
        return runLancetSpectral (type.empty() ? sampleRate : std::atof (type.c_str()), subject == "lancet-spectral24-linear");
    if (subject == "lancet-priming24")
        return runLancetPriming (type.empty() ? sampleRate : std::atof (type.c_str()));
    if (subject == "lancet-heavy-changes")
        return runLancetHeavyChanges (type.empty() ? sampleRate : std::atof (type.c_str()));
    if (subject == "rack")
        return runRack (type, silence, rest ? 8.0 : 0.0, mode == "bypassed");
    if (subject == "open-rack")
        return runProcessor ({}, false);
    if (subject == "open-rack-8-modules-4x")
        return runProcessor ({}, false, 4);
    if (subject == "product")
        return runProcessor (type, mode == "bypassed", 0, rest);
    if (subject == "engine-changes")
        return runEngineChanges (type, mode == "loud" ? sampleRate : std::atof (mode.c_str()));
    std::fprintf (stderr, "unknown subject\n");
    return 1;
}
