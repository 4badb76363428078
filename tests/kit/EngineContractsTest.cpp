// What every registered engine owes the rack, one row per module type whose factory makes an engine (so
// an engine is covered by registering it): the refusals of its adapter, with the module's catalogue name
// in the message and the audio untouched; its key input as the framework reports it; and, driven the way
// the audio thread drives it, neither allocating nor locking. Where a type has cases of its own (values
// its settings refuse, a scenario that reaches its heavier paths), they sit in the tables below by type id.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ParamSpec.h"
#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vantor::test
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = EngineRunner::chunkSize;
const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

/** Every module type the factory builds an engine for, in catalogue order. */
std::vector<std::string> registeredEngineTypes()
{
    std::vector<std::string> types;
    for (const auto& row : moduleCatalogue)
        if (createDefaultModuleEngine (row.typeId) != nullptr)
            types.emplace_back (row.typeId);
    return types;
}

std::string displayNameOf (const std::string& type)
{
    const auto* row = findModule (type);
    return row != nullptr ? std::string (row->displayName) : std::string ("?");
}

//==============================================================================
// Refusals

/** Normalised values set together on the defaults; the engine's settings must refuse the result. */
using BadSetting = std::vector<std::pair<const char*, float>>;

/** Values a type's settings refuse beyond the generic ones (which cover every continuous parameter
    out of range or not finite): mostly stepped parameters past their last position, and values that
    are refused only together. */
const std::map<std::string, std::vector<BadSetting>>& refusedSettings()
{
    static const std::map<std::string, std::vector<BadSetting>> table {
        { "gluebox",
          { { { "threshold", 1.05f } },      // 22 dB
            { { "attack", 7.0f / 6.0f } },   // index 7
            { { "sidechain-hp", nan } },
            { { "sidechain-hp", -0.07f } } } }, // about 10 Hz
        { "throngel",
          { { { "voice-count", 4.0f / 3.0f } }, // five voices
            { { "detune", 1.2f } },              // 60 cents
            { { "voice.1.pitch", nan } } } },
        { "chorwell",
          { { { "key", 12.0f / 11.0f } },                            // key 12
            { { "key-link", 1.0f }, { "linked-notes", 4096.0f / 4095.0f } }, // a linked scale past its 12 notes
            { { "level", nan } },
            { { "voice.1.timing", 1.1f } } } }, // 132 ms
        { "tonara",
          { { { "key", 12.0f / 11.0f } },            // key 12
            { { "scale", 9.0f / 8.0f } },            // index 9
            { { "note-override", 13.0f / 12.0f } },  // a thirteenth pitch class
            { { "mode", 1.5f } },                    // index 3
            { { "custom-notes", 4096.0f / 4095.0f } } } }, // a mask past 12 bits
        { "glimmer", { { { "resolution", 4.0f / 3.0f } } } }, // index 4
        { "emberly", { { { "style", 4.0f / 3.0f } }, { { "style", -1.0f / 3.0f } } } }, // index 4, index -1
        { "stackpre",
          { { { "input-gain", 19.0f / 18.0f } }, { { "mid-frequency", 7.0f / 6.0f } }, { { "low-frequency", 1.25f } },
            { { "high-pass", -0.25f } }, { { "input", 2.0f } } } }, // one past the last step, and index -1
        { "valveq",
          { { { "low-frequency", 4.0f / 3.0f } }, { { "high-frequency", 7.0f / 6.0f } }, { { "atten-frequency", 1.5f } },
            { { "atten-frequency", -0.5f } } } }, // one past each last choice, and index -1
        { "plexhall", { { { "program", 1.125f } } } },         // index 9
        { "snapcomp",
          { { { "input", 1.1f } }, { { "output", -0.1f } }, { { "attack", nan } }, { { "release", 1.2f } },
            { { "ratio", 5.0f / 4.0f } }, { { "ratio", -1.0f / 4.0f } }, { { "model", 2.0f } }, { { "sidechain-hpf", -0.1f } },
            { { "mix", 1.01f } }, { { "headroom", 1.5f } } } },
        { "glowlev",
          { { { "peak-reduction", 1.01f } }, { { "gain", nan } }, { { "hf-emphasis", -0.1f } }, { { "mix", 1.5f } },
            { { "input-trim", -0.2f } }, { { "output-trim", 1.1f } }, { { "calibration", 1.2f } }, { { "headroom", -0.01f } } } },
        { "steadylev",
          { { { "peak-reduction", -0.01f } }, { { "gain", 1.05f } }, { { "hf-contour", 1.1f } }, { { "input-trim", 1.1f } },
            { { "output-trim", nan } }, { { "mix", -0.5f } } } },
        { "azurelev",
          { { { "threshold", 1.1f } }, { { "ratio", -0.1f } }, { { "output-volume", nan } }, { { "attack", 1.2f } },
            { { "release", -0.5f } }, { { "timing", 1.5f } }, { { "timing", -0.5f } }, { { "parallel", 1.1f } },
            { { "input-trim", -0.1f } }, { { "output-trim", 1.2f } }, { { "sidechain-low-cut", 1.5f } } } },
        { "shuntcomp",
          { { { "detector-link", 1.5f } },   // index 3
            { { "oversampling", 4.0f / 3.0f } }, // index 4
            { { "oversampling", -1.0f / 3.0f } } } },
        { "clawcomp",
          { { { "input", 1.1f } }, { { "attack", -0.1f } }, { { "release", nan } }, { { "output", 1.01f } },
            { { "ratio", 8.0f / 7.0f } }, { { "ratio", -1.0f / 7.0f } }, { { "distortion", 1.5f } }, { { "mix", 1.2f } },
            { { "headroom", 7.0f / 6.0f } }, { { "headroom", -1.0f / 6.0f } } } },
        { "sumline", { { { "console", 1.5f } }, { { "console", -0.5f } }, { { "group", 1.25f } }, { { "group", -0.25f } } } },
        { "deskstrip",
          { { { "revision", 1.5f } }, { { "gate-mode", 1.5f } }, { { "gate-mode", -0.5f } }, { { "routing", 4.0f / 3.0f } },
            { { "routing", -1.0f / 3.0f } } } },
        { "stripwell", { { { "console", 1.5f } }, { { "channel", 8.0f / 7.0f } }, { { "channel", -1.0f / 7.0f } }, { { "group", 1.25f } } } },
    };
    return table;
}

struct NamedValues
{
    std::string name;
    std::vector<float> values;
};

/** Types whose preparation always succeeds and whose blocks refuse only a value list of the wrong length:
    out-of-range values are clamped and non-finite ones replaced by the engine. */
bool refusesOnlyWrongLengths (const std::string& type) { return type == "duosum"; }

/** Vectors of the right length with continuous parameters out of range or not finite, and the type's own cases. */
std::vector<NamedValues> outOfRangeVectors (const std::string& type);

/** Every refused vector of a type: wrong lengths and, unless the type clamps them, the out-of-range vectors. */
std::vector<NamedValues> refusedVectors (const std::string& type)
{
    const auto defaults = defaultParameters (type);
    std::vector<NamedValues> list;
    list.push_back ({ "empty", {} });
    list.push_back ({ "one short", { defaults.begin(), defaults.end() - 1 } });
    auto longer = defaults;
    longer.push_back (0.0f);
    list.push_back ({ "one long", longer });
    if (! refusesOnlyWrongLengths (type))
        for (auto& bad : outOfRangeVectors (type))
            list.push_back (std::move (bad));
    return list;
}

std::vector<NamedValues> outOfRangeVectors (const std::string& type)
{
    const auto defaults = defaultParameters (type);
    const auto specs = paramSpecs (type);
    std::vector<NamedValues> list;
    for (size_t i = 0; i < specs.size(); ++i)
        if (specs[i].steps < 2)
            for (const float bad : { nan, inf, -0.5f, 1.5f })
            {
                auto values = defaults;
                values[i] = bad;
                list.push_back ({ specs[i].id.toStdString() + " = " + std::to_string (bad), values });
            }

    if (const auto own = refusedSettings().find (type); own != refusedSettings().end())
        for (const auto& setting : own->second)
        {
            auto values = defaults;
            std::string name;
            for (const auto& [id, value] : setting)
            {
                const int index = paramIndex (type, id);
                EXPECT_GE (index, 0) << type << " has no " << id;
                if (index >= 0)
                    values[(size_t) index] = value;
                name += std::string (id) + " = " + std::to_string (value) + " ";
            }
            list.push_back ({ name, values });
        }
    return list;
}

/** Types that run below 44.1 kHz, with the lowest rate they accept; every other type starts at 44.1 kHz. */
const std::map<std::string, double>& lowestRates()
{
    static const std::map<std::string, double> table {
        { "shuntcomp", 22050.0 },
    };
    return table;
}

double lowestRateOf (const std::string& type)
{
    const auto row = lowestRates().find (type);
    return row != lowestRates().end() ? row->second : 44100.0;
}

/** Facts the copies of this contract held for a type: its latency and that it has no analysis or replies. */
struct Capabilities
{
    std::optional<int> latencyAt48k;
    bool noAnalysis = false;
    bool noReplies = false;
};

const std::map<std::string, Capabilities>& knownCapabilities()
{
    static const std::map<std::string, Capabilities> table {
        { "throngel", { std::nullopt, true, true } },
        { "glimmer", { 0, true, false } },
        { "plexhall", { 0, true, false } },
    };
    return table;
}

class EngineContract : public testing::TestWithParam<std::string>
{
protected:
    const std::string& type() const { return GetParam(); }
    std::string refusal() const
    {
        // The clipper words its refusal in its own sentence; the module's name is still in it.
        static const std::map<std::string, std::string> ownWording { { "edgecut", "Invalid original Edgecut configuration" } };
        const auto found = ownWording.find (type());
        return found != ownWording.end() ? found->second : "Invalid " + displayNameOf (type()) + " configuration";
    }
    /** The refusal of a rate or channel count the module cannot run. */
    std::string formatRefusal() const
    {
        // The IR reverb's engine states its limits; the module's name is still in it.
        static const std::map<std::string, std::string> ownWording { { "wraith", "Wraith supports mono/stereo, 44.1..192 kHz, blocks 1..8192." } };
        const auto found = ownWording.find (type());
        return found != ownWording.end() ? found->second : refusal();
    }
};

std::string typeName (const testing::TestParamInfo<std::string>& info) { return info.param; }
} // namespace

TEST (EngineContracts, RowsAreEveryTypeTheFactoryBuilds)
{
    const auto types = registeredEngineTypes();
    EXPECT_FALSE (types.empty());
    // A type's own cases name a type that has an engine, and only parameters it has.
    for (const auto& [type, settings] : refusedSettings())
    {
        EXPECT_NE (createDefaultModuleEngine (type), nullptr) << type;
        for (const auto& setting : settings)
            for (const auto& [id, value] : setting)
                EXPECT_GE (paramIndex (type, id), 0) << type << " " << id;
    }
    for (const auto& [type, lowest] : lowestRates())
        EXPECT_NE (createDefaultModuleEngine (type), nullptr) << type;
    for (const auto& [type, facts] : knownCapabilities())
        EXPECT_NE (createDefaultModuleEngine (type), nullptr) << type;
}

TEST_P (EngineContract, PreparationRefusalsNameTheModuleAndKeepThePreviousPreparation)
{
    const auto defaults = defaultParameters (type());
    const double lowest = lowestRateOf (type());
    for (const double goodRate : { lowest, 44100.0, 192000.0 })
        EXPECT_TRUE (createDefaultModuleEngine (type())->prepare (goodRate, block, 2, defaults, false).wasOk()) << goodRate;
    for (const int goodChannels : { 1, 2 })
        EXPECT_TRUE (createDefaultModuleEngine (type())->prepare (rate, block, goodChannels, defaults, false).wasOk()) << goodChannels;

    auto engine = createDefaultModuleEngine (type());
    ASSERT_TRUE (engine->prepare (rate, block, 2, defaults, false).wasOk());
    const int latency = engine->latencySamples();

    struct Case
    {
        const char* name;
        double sampleRate;
        int channels;
    };
    // Below its lowest rate a type refuses, and a type that starts at 44.1 kHz refuses 22.05 kHz as well.
    const double belowLowest = lowest == 44100.0 ? 44099.0 : lowest - 1.0;
    const Case formats[] = { { "just below the lowest rate", belowLowest, 2 }, { "half the lowest rate", lowest / 2.0, 2 },
                             { "just above 192 kHz", 192001.0, 2 }, { "200 kHz", 200000.0, 2 },
                             { "not a rate", std::numeric_limits<double>::quiet_NaN(), 2 },
                             { "no channels", rate, 0 }, { "three channels", rate, 3 } };
    if (refusesOnlyWrongLengths (type()))
    {
        // Its preparation succeeds whatever it is handed; the values are checked block by block.
        for (const auto& c : formats)
            EXPECT_TRUE (createDefaultModuleEngine (type())->prepare (c.sampleRate, block, c.channels, defaults, false).wasOk()) << c.name;
        for (const auto& odd : refusedVectors (type()))
            EXPECT_TRUE (createDefaultModuleEngine (type())->prepare (rate, block, 2, odd.values, false).wasOk()) << odd.name;
        for (const auto& odd : outOfRangeVectors (type()))
            EXPECT_TRUE (createDefaultModuleEngine (type())->prepare (rate, block, 2, odd.values, false).wasOk()) << odd.name;
        return;
    }
    for (const auto& c : formats)
        EXPECT_EQ (engine->prepare (c.sampleRate, block, c.channels, defaults, false).getErrorMessage().toStdString(), formatRefusal())
            << c.name;

    for (const auto& bad : refusedVectors (type()))
    {
        EXPECT_EQ (engine->prepare (rate, block, 2, bad.values, false).getErrorMessage().toStdString(), refusal()) << bad.name;
        // A fresh engine refuses it as well: the refusal does not lean on an earlier preparation.
        EXPECT_EQ (createDefaultModuleEngine (type())->prepare (rate, block, 2, bad.values, false).getErrorMessage().toStdString(), refusal())
            << bad.name << " (fresh)";
    }

    // The refusals changed nothing: the engine still runs its previous preparation.
    EXPECT_EQ (engine->latencySamples(), latency);
    auto left = signals::noise (block, 0.5f, 5), right = left;
    float* pointers[2] = { left.data(), right.data() };
    EXPECT_TRUE (engine->process (pointers, 2, block, defaults, false));
}

TEST_P (EngineContract, RefusedBlocksLeaveTheAudioExactlyAsItWas)
{
    const auto defaults = defaultParameters (type());
    const auto input = signals::noise (block, 0.5f, 5);
    for (const int channels : { 2, 1 })
    {
        auto engine = createDefaultModuleEngine (type());
        ASSERT_TRUE (engine->prepare (rate, block, channels, defaults, false).wasOk());
        for (const auto& bad : refusedVectors (type()))
            for (const bool bypassed : { false, true })
            {
                // A mono engine is handed a second channel too, which it must not touch either.
                auto left = input, right = input;
                float* pointers[2] = { left.data(), right.data() };
                EXPECT_FALSE (engine->process (pointers, channels, block, bad.values, bypassed))
                    << bad.name << ", " << channels << " channel(s)" << (bypassed ? ", bypassed" : "");
                EXPECT_EQ (left, input) << bad.name << ", " << channels << " channel(s)";
                EXPECT_EQ (right, input) << bad.name << ", " << channels << " channel(s)";
            }
        auto left = input, right = input;
        float* pointers[2] = { left.data(), right.data() };
        EXPECT_TRUE (engine->process (pointers, channels, block, defaults, false)) << "the engine still runs after refusals";

        if (refusesOnlyWrongLengths (type()))
            for (const auto& odd : outOfRangeVectors (type()))
            {
                auto oddLeft = input, oddRight = input;
                float* oddPointers[2] = { oddLeft.data(), oddRight.data() };
                EXPECT_TRUE (engine->process (oddPointers, channels, block, odd.values, false)) << odd.name << " is played, clamped";
                for (const float v : oddLeft)
                    ASSERT_TRUE (std::isfinite (v)) << odd.name;
            }
    }
}

// A subnormal costs every later operation that touches it, in the rack and in the host: none may leave
// a playing engine, whether it hears nothing but subnormals or subnormals after a loud passage.
TEST_P (EngineContract, NoSubnormalLeavesAPlayingEngine)
{
    constexpr int length = 48000;
    auto tiny = signals::noise (length, 1.0f, 11);
    for (auto& v : tiny)
        v *= 1.0e-39f; // every sample below the smallest normal float
    ASSERT_EQ (std::fpclassify (tiny[1]), FP_SUBNORMAL);
    const auto afterNoise = signals::concat ({ signals::noise (4096, 0.5f, 12), tiny });
    for (const std::vector<float>* input : std::array<const std::vector<float>*, 2> { &tiny, &afterNoise })
    {
        EngineRunner runner (type());
        ASSERT_TRUE (runner.prepare (rate, 2).wasOk());
        const auto out = runner.run (Channels { *input, *input });
        int subnormal = 0;
        for (const auto& channel : out)
            for (const float v : channel)
                subnormal += std::fpclassify (v) == FP_SUBNORMAL ? 1 : 0;
        EXPECT_EQ (subnormal, 0) << (input == &tiny ? "subnormal input" : "subnormals after noise");
    }
}

TEST_P (EngineContract, KeyInputIsWhatTheFrameworkSays)
{
    auto engine = createDefaultModuleEngine (type());
    EXPECT_EQ (engine->acceptsSidechain(), typeAcceptsSidechain (type()));
    ASSERT_TRUE (engine->prepare (rate, block, 2, defaultParameters (type()), false).wasOk());
    EXPECT_EQ (engine->acceptsSidechain(), typeAcceptsSidechain (type())) << "after preparation";
}

TEST_P (EngineContract, KnownCapabilities)
{
    const auto found = knownCapabilities().find (type());
    if (found == knownCapabilities().end())
        return;
    const auto& facts = found->second;
    auto engine = createDefaultModuleEngine (type());
    const auto values = defaultParameters (type());
    ASSERT_TRUE (engine->prepare (rate, block, 2, values, false).wasOk());
    if (facts.latencyAt48k)
    {
        EXPECT_EQ (engine->latencySamples(), *facts.latencyAt48k);
    }
    if (facts.noAnalysis)
    {
        EXPECT_TRUE (engine->analysis (false).isVoid());
    }
    if (facts.noReplies)
    {
        auto* query = new juce::DynamicObject();
        query->setProperty ("op", "module-analysis");
        EXPECT_TRUE (engine->handleRequest (juce::var (query), values).isVoid());
    }
}

//==============================================================================
// Real time

namespace
{
/** A valid vector with every value moved away from its default, so the engine has coefficients to redo.
    Values that move a module's latency stay: the rack brings those in only through a new preparation. */
std::vector<float> movedParameters (const std::string& type)
{
    const auto defaults = defaultParameters (type);
    auto values = defaults;
    const auto specs = paramSpecs (type);
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto& spec = specs[i];
        auto candidate = values;
        candidate[i] = spec.steps >= 2 ? (float) ((spec.stepIndex (values[i]) + 1) % spec.steps) / (float) (spec.steps - 1)
                                       : (values[i] > 0.5f ? values[i] - 0.3f : values[i] + 0.3f);
        if (sameLatency (type, defaults, candidate))
            values = candidate;
    }
    return values;
}

enum class Signal
{
    noise,
    sawtooth // voiced, so pitch trackers lock and voices are placed
};

/** A run that reaches a type's heavier paths: start settings (plain values or step indices), then
    normalised values moved from them to switch between. */
struct RealtimeScenario
{
    const char* name;
    double sampleRate;
    Signal signal;
    double frequencyHz;
    std::vector<std::pair<const char*, double>> start;
    std::vector<std::pair<const char*, float>> moved;
};

const std::map<std::string, std::vector<RealtimeScenario>>& realtimeScenarios()
{
    static const std::map<std::string, std::vector<RealtimeScenario>> table {
        { "throngel",
          { { "voiced, voice count moved", 96000.0, Signal::sawtooth, 150.0,
              { { "humanization", 100.0 }, { "voice.2.formant", -7.0 }, { "voice.4.pitch", 12.0 } },
              { { "voice-count", 1.0f / 3.0f }, { "timing", 0.9f } } } } },
        { "chorwell",
          { { "voiced, key moved so the interval table is rebuilt", 44100.0, Signal::sawtooth, 180.0,
              { { "voice", 3 }, { "voice.4.direction", 1 }, { "voice.3.formant", 5.0 } },
              { { "key", 4.0f / 11.0f }, { "key-link", 1.0f }, { "linked-notes", 0x0a4 / 4095.0f } } } } },
        { "glimmer",
          { { "synced, reverse, freeze and shimmer switched", 48000.0, Signal::noise, 0.0, { { "mix", 100.0 }, { "ducker", 0.0 }, { "sync", 1 } },
              { { "reverse", 1.0f }, { "freeze", 1.0f }, { "shimmer", 1.0f }, { "resolution", 1.0f }, { "transients", 0.2f } } } } },
        { "emberly",
          { { "HOT driven hard, switching to IRON with the compensation off", 44100.0, Signal::noise, 0.0,
              { { "style", 1 }, { "drive", 24.0 }, { "mix", 100.0 }, { "asymmetry", 60.0 }, { "bias", 100.0 } },
              { { "style", 1.0f }, { "level-compensation", 0.0f }, { "low-cut", 1.0f } } } } },
        { "stackpre",
          { { "MIC driven into the clips, every band moving while the choices switch sets", 44100.0, Signal::sawtooth, 110.0,
              { { "input", 1 }, { "input-gain", 14 }, { "high-gain", 12.0 }, { "mid-gain", -15.0 }, { "low-gain", 14.0 }, { "high-pass", 2 } },
              { { "mid-frequency", 0.0f }, { "low-frequency", 0.25f }, { "low-gain", 0.0f }, { "high-pass", 1.0f }, { "phase", 1.0f } } } } },
        { "valveq",
          { { "every section up, frequencies switched so all twelve sections are designed again", 44100.0, Signal::noise, 0.0,
              { { "low-boost", 10.0 }, { "low-atten", 7.0 }, { "high-boost", 9.0 }, { "high-atten", 6.0 }, { "headroom", 12.0 } },
              { { "low-frequency", 0.0f }, { "high-frequency", 0.0f }, { "atten-frequency", 1.0f }, { "bandwidth", 0.0f } } } } },
        { "plexhall",
          { { "synced, program and wet filter moved", 48000.0, Signal::noise, 0.0, { { "mix", 100.0 }, { "sync", 1 } },
              { { "program", 1.0f }, { "wet-low-cut", 0.5f } } } } },
    };
    return table;
}

/** Runs 200 blocks on the audio thread's calls: values switching between the two vectors, bypass
    stretches, two tempos, a stereo and a mono key on some blocks, and every read-out. */
RealtimeReport runLikeTheAudioThread (ModuleEngine& engine, const std::vector<float>& start, const std::vector<float>& moved,
                                      std::vector<float>& left, std::vector<float>& right, int& refusedBlocks)
{
    refusedBlocks = 0;
    const auto keyLeft = signals::noise (block, 0.9f, 5), keyRight = signals::noise (block, 0.7f, 6);
    const float* key[2] = { keyLeft.data(), keyRight.data() };
    const int blocks = (int) left.size() / block;
    return countRealtimeViolations ([&] {
        for (int b = 0; b < blocks; ++b)
        {
            engine.setTempo (b % 7 < 3 ? 100.0 : 133.0, false);
            if (b % 6 == 0 || b % 6 == 3)
                engine.setSidechain (key, b % 6 == 0 ? 2 : 1, true);
            float* channels[2] = { left.data() + block * b, right.data() + block * b };
            if (! engine.process (channels, 2, block, b % 20 < 10 ? start : moved, b % 40 >= 30))
                ++refusedBlocks;
            engine.setSidechain (nullptr, 0, false);
            (void) engine.meters();
            (void) engine.latencySamples();
            (void) engine.tailSeconds();
        }
    });
}

std::vector<float> signalOf (Signal signal, double frequencyHz, double sampleRate, int length, unsigned seed)
{
    return signal == Signal::sawtooth ? signals::sawtooth (frequencyHz, sampleRate, length, 0.3f) : signals::noise (length, 0.5f, seed);
}
} // namespace

TEST_P (EngineContract, ProcessesWithoutAllocatingOrLocking)
{
    constexpr int length = 200 * block;
    for (const double sampleRate : { 44100.0, 48000.0, 96000.0 })
        for (const auto signal : { Signal::noise, Signal::sawtooth })
        {
            auto engine = createDefaultModuleEngine (type());
            const auto defaults = defaultParameters (type());
            ASSERT_TRUE (engine->prepare (sampleRate, block, 2, defaults, false).wasOk()) << sampleRate;
            auto left = signalOf (signal, 160.0, sampleRate, length, 3), right = signalOf (signal, 160.0, sampleRate, length, 4);
            int refused = 0;
            const auto report = runLikeTheAudioThread (*engine, defaults, movedParameters (type()), left, right, refused);
            EXPECT_TRUE (report.clean()) << sampleRate << (signal == Signal::noise ? " noise: " : " sawtooth: ") << report.description;
            EXPECT_EQ (refused, 0) << sampleRate;
        }

    const auto own = realtimeScenarios().find (type());
    if (own == realtimeScenarios().end())
        return;
    for (const auto& scenario : own->second)
    {
        EngineRunner runner (type());
        for (const auto& [id, value] : scenario.start)
            runner.set (id, value);
        ASSERT_TRUE (runner.prepare (scenario.sampleRate, 2).wasOk()) << scenario.name;
        const auto start = runner.parameters();
        auto moved = start;
        for (const auto& [id, value] : scenario.moved)
            moved[(size_t) paramIndex (type(), id)] = value;
        auto left = signalOf (scenario.signal, scenario.frequencyHz, 48000.0, length, 3);
        auto right = scenario.signal == Signal::sawtooth ? left : signalOf (scenario.signal, 0.0, 48000.0, length, 4);
        int refused = 0;
        const auto report = runLikeTheAudioThread (runner.get(), start, moved, left, right, refused);
        EXPECT_TRUE (report.clean()) << scenario.name << ": " << report.description;
        EXPECT_EQ (refused, 0) << scenario.name;
    }
}

INSTANTIATE_TEST_SUITE_P (Registered, EngineContract, testing::ValuesIn (registeredEngineTypes()), typeName);
} // namespace vantor::test
