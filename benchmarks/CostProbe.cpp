// Instruction counts for scripts/measure-cost.sh: runs one subject for a fixed number of blocks and calls
// the measured work only through the vantorMeasured* functions, so callgrind can collect around exactly
// those calls (--collect-atstart=no --toggle-collect=vantorMeasured*); a dump after each call gives the
// worst one.
//   vantor_benchmarks --cost <subject> [type] [loud|silence]
// subjects: engine <type> (64-sample chunks, as the rack runs it), rack <type> (one module in the rack,
// 128-sample host blocks), product <type> [bypassed] (the plug-in's processBlock of a single-module
// product, 128-sample blocks), open-rack (the same, open rack, no modules), frame (an empty core engine),
// frame-without-oversampling (the same at 1x: the difference is the oversamplers' cost),
// open-rack-8-modules-4x (the plug-in benchmark's eight-module rack at 4x).
#include "CostProbe.h"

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

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

extern "C" __attribute__ ((noinline)) bool vantorMeasuredEngineCall (vantor::ModuleEngine& engine, float* const* channels, int n,
                                                                   const std::vector<float>& values)
{
    return engine.process (channels, 2, n, values, false);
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

int runRack (const std::string& type, bool silence)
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
    if (silence)
    {
        auto engine = vantor::createDefaultModuleEngine (type);
        const double tail = engine != nullptr ? engine->tailSeconds() : 0.0;
        for (int i = 0; i < silenceBeforeMeasuring (tail, rack.latencySamples()) / block; ++i)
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

int runProcessor (const std::string& type, bool bypassed, int eightModulesAtQuality = 0)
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
    for (int i = 0; i < measuredCalls; ++i)
    {
        noise.fill (buffer.getArrayOfWritePointers(), block, false);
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
    const bool silence = mode == "silence";
    if (subject == "engine")
        return runEngine (vantor::createDefaultModuleEngine (type), vantor::defaultParameters (type), silence);
    if (subject == "frame")
        return runEngine (std::make_unique<EmptyEngine> (true), {}, silence);
    if (subject == "frame-without-oversampling")
        return runEngine (std::make_unique<EmptyEngine> (false), {}, silence);
    if (subject == "rack")
        return runRack (type, silence);
    if (subject == "open-rack")
        return runProcessor ({}, false);
    if (subject == "open-rack-8-modules-4x")
        return runProcessor ({}, false, 4);
    if (subject == "product")
        return runProcessor (type, mode == "bypassed");
    std::fprintf (stderr, "unknown subject\n");
    return 1;
}
