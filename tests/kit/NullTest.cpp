// Same sound, engine by engine: each registered engine's output on a few fixed signals is compared with
// a reference recorded from the engine as it sounded when the reference was taken (tests/kit/references,
// one file of raw little-endian floats per type). Speed work must keep the difference below the
// tolerance in the table; a type without a reference is listed so that one gets recorded.
// Record or refresh: VANTOR_RECORD_REFERENCES=1 build/tests/vantor_tests --gtest_filter='*NullTest*'
// (=missing records only the types that have none yet).
// Show every difference: VANTOR_SHOW_NULLS=1 with the same filter.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ModuleTraits.h"
#include "kit/EngineTestKit.h"
#include "rack/RackRuntime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace vantor::test
{
namespace
{
/** The signals every engine hears, in the order their outputs sit in the reference file. */
struct NullCase
{
    const char* name;
    int numChannels;
    int frames;
    float amplitude; // of uniform noise
    unsigned seed;
};

constexpr NullCase nullCases[] = {
    { "noise at -6 dBFS, stereo", 2, 2048, 0.5f, 11 },
    { "noise at -6 dBFS, mono", 1, 512, 0.5f, 12 },
    { "hot noise at +6 dBFS, stereo", 2, 1024, 2.0f, 13 },
};

/** Largest difference allowed, as the RMS of (output - reference) relative to the reference's RMS, in dB.
    Types not listed must null to this default. */
constexpr double defaultToleranceDb = -120.0;
// Types listed here no longer null exactly: their saturators use dsp::tanhFloat, whose float result can
// differ from the library's by one unit; a bias subtracted after the saturator magnifies that unit.
const std::map<std::string, double> toleranceDbByType {
    { "glowlev", -120.0 },
    { "snapcomp", -120.0 },
};

std::string referencePath (const std::string& type) { return std::string (VANTOR_NULL_REFERENCES_DIR) + "/" + type + ".f32"; }

std::vector<float> outputsOf (const std::string& type)
{
    std::vector<float> all;
    for (const auto& c : nullCases)
    {
        EngineRunner runner (type);
        if (runner.prepare (48000.0, c.numChannels).failed())
            return {};
        Channels input;
        for (int ch = 0; ch < c.numChannels; ++ch)
            input.push_back (signals::noise (c.frames, c.amplitude, c.seed + 100u * (unsigned) ch));
        for (const auto& channel : runner.run (input))
            all.insert (all.end(), channel.begin(), channel.end());
    }
    return all;
}

std::vector<float> readReference (const std::string& type) { return readReferenceFloats (referencePath (type)); }

std::vector<std::string> registeredEngineTypes()
{
    std::vector<std::string> types;
    for (const auto& row : moduleCatalogue)
        if (createDefaultModuleEngine (row.typeId) != nullptr)
            types.emplace_back (row.typeId);
    return types;
}

class NullTest : public ::testing::TestWithParam<std::string>
{
};

TEST_P (NullTest, OutputMatchesTheRecordedReference)
{
    const auto& type = GetParam();
    const auto output = outputsOf (type);
    ASSERT_FALSE (output.empty()) << type << " did not prepare";

    if (recordingReference (referencePath (type)))
    {
        ASSERT_TRUE (writeReferenceFloats (referencePath (type), output));
        return;
    }

    const auto reference = readReference (type);
    if (reference.empty())
        GTEST_SKIP() << type << " has no recorded reference yet: record one (see the file's first lines)";
    ASSERT_EQ (reference.size(), output.size());

    const auto found = toleranceDbByType.find (type);
    const double toleranceDb = found != toleranceDbByType.end() ? found->second : defaultToleranceDb;

    size_t start = 0;
    for (const auto& c : nullCases)
    {
        const size_t length = (size_t) c.numChannels * (size_t) c.frames;
        double referenceEnergy = 0.0, differenceEnergy = 0.0;
        bool sameFiniteness = true;
        for (size_t i = start; i < start + length; ++i)
        {
            sameFiniteness = sameFiniteness && std::isfinite (output[i]) == std::isfinite (reference[i]);
            referenceEnergy += (double) reference[i] * reference[i];
            const double d = (double) output[i] - (double) reference[i];
            differenceEnergy += d * d;
        }
        start += length;
        EXPECT_TRUE (sameFiniteness) << type << ", " << c.name;
        const double relativeDb = differenceEnergy == 0.0 ? -std::numeric_limits<double>::infinity()
                                                           : 10.0 * std::log10 (differenceEnergy / std::max (referenceEnergy, 1.0e-30));
        if (std::getenv ("VANTOR_SHOW_NULLS") != nullptr)
            std::printf ("null %-10s %-30s %8.1f dB\n", type.c_str(), c.name, relativeDb);
        if (differenceEnergy == 0.0)
            continue;
        EXPECT_LT (relativeDb, toleranceDb) << type << ", " << c.name;
    }
}

INSTANTIATE_TEST_SUITE_P (EveryRegisteredEngine, NullTest, ::testing::ValuesIn (registeredEngineTypes()),
                          [] (const auto& row) { return row.param; });

TEST (NullReferences, EveryReferenceBelongsToARegisteredEngine)
{
    const auto types = registeredEngineTypes();
    for (const auto& entry : std::filesystem::directory_iterator (VANTOR_NULL_REFERENCES_DIR))
        EXPECT_NE (std::find (types.begin(), types.end(), entry.path().stem().string()), types.end()) << entry.path();
    for (const auto& [type, tolerance] : toleranceDbByType)
        EXPECT_NE (std::find (types.begin(), types.end(), type), types.end()) << type;
}
} // namespace
} // namespace vantor::test

namespace vantor::test
{
namespace
{
/** Loud, a long exact silence, loud again, through a rack holding one module of the type: the rack that
    skips the module through the silence must sound like the one that never skips it. */
/** Settings (normalised) under which a type comes to rest within the silence below, so the skip is
    exercised; a type not listed runs at its defaults and may never come to rest in that time. */
const std::map<std::string, std::vector<std::pair<const char*, float>>> settingsThatRestSoon {
    { "gluebox", {} },   // the defaults: skipped about 0.4 s into the silence, its release advanced through it
    { "snapcomp", {} },  // the defaults: at rest after about 4 s
    { "azurelev", {} },  // the defaults: at rest after about 4 s
    { "clawcomp", { { "input", 0.1f } } }, // little drive: at the defaults the hold (0.39 s release) takes about 6.5 s
    // Peak reduction 0 leaves the cell dark, so only the signal path has to settle: at the defaults the
    // cell's slowest stage (5 s, the solid-state memory 35 s) needs about 1.5 (10) minutes.
    { "glowlev", { { "peak-reduction", 0.0f } } },
    { "steadylev", { { "peak-reduction", 0.0f } } },
    { "wraith", {} },    // the defaults: the layer is off; at rest once the impulse has passed
    { "lofter", {} },    // the defaults: the band envelopes' release brings rest after about 3 s
    { "sibilex", {} },   // the defaults: at rest after about 0.5 s
    { "deskstrip", {} }, // the defaults (dynamics off): at rest within the tail
    { "valveq", {} },    // the defaults: the transformer's 10 Hz flux settles in about 1.5 s
    { "edgecut", {} },   // nothing to settle: at rest once its filters have flushed
    { "emberly", {} },   // the defaults: the bias envelope (0.12 s release) settles in about 6 s
    { "stackpre", {} },  // the defaults: at rest after about 1 s
    { "brimlock", { { "release", 0.0f } } }, // at the default release the auto-release's slow stage needs about 8 s
    { "duosum", {} },    // the defaults: the models settle about 2 s into the silence
    { "twinnet", {} },   // the defaults: the ring empties and the cuts settle within a second; drifts advanced
    { "wobbler", {} },   // the defaults: at rest once its 12 ms ring has emptied; the LFO advanced
    { "headrow", {} },   // the defaults: the echoes fall below the rest level within the tail; motion advanced
    { "bandecho", {} },
    { "stripwell", {} }, // the defaults (noise off): the coupling filters settle within the tail; the noise source advanced
    { "sumline", {} },
    { "ferrox", {} },    // the defaults (noise off): the model's filters settle within the tail and a second; the noise sources advanced
    { "plexhall", {} },  // the defaults: the decay settles below the rest level within the tail; modulation advanced
    { "glimmer", {} },   // the same, with the reverse grains' recording advanced too
    { "shuntcomp", {} }, // the defaults, in a longer silence: its 0.09 Hz subsonic high-pass needs about 61 s
    { "throngel", {} },  // the defaults: at rest once the voices hold only silence; drifts and clocks advanced
    { "chorwell", {} },  // the defaults: at rest once the voices hold only silence; clocks advanced
    { "tonara", {} },    // the defaults: at rest once its input ring holds only silence, about 0.7 s in; glides and clocks advanced
    // The defaults (feedback and howl on): at rest once the howl's envelope has settled, within the tail;
    // the modulation, the grains, the howl's noise and band-pass and the line modulation advanced.
    { "nether", {} },
};

/** Seconds of silence for types whose slowest state or tail outlasts the usual 7 s. */
const std::map<std::string, int> silenceSecondsByType { { "wraith", 16 }, { "shuntcomp", 70 }, { "headrow", 16 }, { "bandecho", 16 }, { "plexhall", 16 }, { "glimmer", 16 }, { "nether", 60 } };

using Setting = std::vector<std::pair<const char*, float>>;

std::vector<std::vector<float>> loudSilenceLoud (const std::string& type, bool skipping, std::int64_t& skipped, const Setting* setting = nullptr)
{
    constexpr int block = 128, loudFrames = 12000;
    const auto longer = silenceSecondsByType.find (type);
    const int silentFrames = 48000 * (longer != silenceSecondsByType.end() ? longer->second : 7);
    RackRuntime rack;
    rack.setSilenceSkipping (skipping);
    juce::String uuid;
    EXPECT_TRUE (rack.addModule (type, &uuid).wasOk());
    if (const auto found = settingsThatRestSoon.find (type); setting != nullptr || found != settingsThatRestSoon.end())
    {
        for (const auto& [id, value] : setting != nullptr ? *setting : found->second)
            EXPECT_TRUE (rack.setModuleParameter (uuid, id, value).wasOk()) << id;
    }
    EXPECT_TRUE (rack.prepare (48000.0, 2).wasOk());
    std::vector<std::vector<float>> signal;
    for (unsigned c = 0; c < 2; ++c)
    {
        auto first = signals::noise (loudFrames, 0.5f, 21 + c), second = signals::noise (loudFrames, 0.5f, 31 + c);
        signal.push_back (signals::concat ({ first, signals::silence (silentFrames), second }));
    }
    for (size_t start = 0; start < signal[0].size(); start += block)
    {
        float* channels[2] = { signal[0].data() + start, signal[1].data() + start };
        EXPECT_TRUE (rack.process (channels, 2, (int) std::min<size_t> (block, signal[0].size() - start), nullptr, 0));
    }
    skipped = rack.skippedModuleChunks();
    return signal;
}

class SilenceSkipTest : public ::testing::TestWithParam<std::string>
{
};

/** How far below the never-skipping rack's output the skipping rack's differs, in dB (-inf: not at all). */
double skipNullDb (const std::string& type, std::int64_t& skipped, const Setting* setting = nullptr)
{
    std::int64_t neverSkipped = 0;
    const auto reference = loudSilenceLoud (type, false, neverSkipped, setting);
    const auto output = loudSilenceLoud (type, true, skipped, setting);
    EXPECT_EQ (neverSkipped, 0);

    double referenceEnergy = 0.0, differenceEnergy = 0.0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i < reference[c].size(); ++i)
        {
            referenceEnergy += (double) reference[c][i] * reference[c][i];
            const double d = (double) output[c][i] - (double) reference[c][i];
            differenceEnergy += d * d;
        }
    const double relativeDb = differenceEnergy == 0.0 ? -std::numeric_limits<double>::infinity()
                                                       : 10.0 * std::log10 (differenceEnergy / referenceEnergy);
    if (std::getenv ("VANTOR_SHOW_NULLS") != nullptr)
        std::printf ("skip %-10s %8.1f dB, %lld chunks skipped\n", type.c_str(), relativeDb, (long long) skipped);
    return relativeDb;
}

TEST_P (SilenceSkipTest, ResumingAfterASkippedSilenceSoundsLikeNeverSkipping)
{
    const auto& type = GetParam();
    std::int64_t skipped = 0;
    const double relativeDb = skipNullDb (type, skipped);
    const auto found = toleranceDbByType.find (type);
    const double toleranceDb = found != toleranceDbByType.end() ? found->second : defaultToleranceDb;
    EXPECT_LT (relativeDb, toleranceDb) << type;
    if (settingsThatRestSoon.contains (type))
    {
        EXPECT_GT (skipped, 0) << type << " never came to rest, so the skip was not exercised";
    }
}

TEST (SilenceSkip, NetherResumesAsIfNeverSkippedInItsOtherModels)
{
    // The voice model (its grain shifters, and the marked voices that keep formants) and a preset with
    // a preset with a long reverb and no echo or howl: each must null exactly.
    const std::vector<std::pair<const char*, Setting>> settings {
        { "fiend, shifted", { { "demon-mode", 1.0f } } },
        { "fiend, formants kept", { { "demon-mode", 1.0f }, { "preserve-formants", 1.0f } } },
        { "iron needles", { { "preset", 3.0f / 35.0f } } },
    };
    for (const auto& [name, setting] : settings)
    {
        std::int64_t skipped = 0;
        EXPECT_EQ (skipNullDb ("nether", skipped, &setting), -std::numeric_limits<double>::infinity()) << name;
        EXPECT_GT (skipped, 0) << name << " never came to rest";
    }
}

/** Nether loud in a setting with the howl (or the reverb and the feedback too) off, a silence it comes to
    rest in while what is off decays on unheard, then a setting with them on, loud again: the output,
    skipping or not. */
struct UnheardDecay
{
    const char* name;
    const char* id;
    float before, after;
    int silentFrames;
};

std::vector<float> netherAfterUnheardDecay (const UnheardDecay& run, bool skipping, std::int64_t& skipped)
{
    constexpr int block = 128, loudFrames = 12000;
    RackRuntime rack;
    rack.setSilenceSkipping (skipping);
    juce::String uuid;
    EXPECT_TRUE (rack.addModule ("nether", &uuid).wasOk());
    EXPECT_TRUE (rack.setModuleParameter (uuid, run.id, run.before).wasOk());
    EXPECT_TRUE (rack.prepare (48000.0, 2).wasOk());
    auto left = signals::concat ({ signals::noise (loudFrames, 0.5f, 41), signals::silence (run.silentFrames), signals::noise (loudFrames * 4, 0.5f, 43) });
    auto right = signals::concat ({ signals::noise (loudFrames, 0.5f, 42), signals::silence (run.silentFrames), signals::noise (loudFrames * 4, 0.5f, 44) });
    for (size_t start = 0; start < left.size(); start += block)
    {
        if (start / block == (size_t) (loudFrames + run.silentFrames) / block)
            EXPECT_TRUE (rack.setModuleParameter (uuid, run.id, run.after).wasOk());
        float* channels[2] = { left.data() + start, right.data() + start };
        EXPECT_TRUE (rack.process (channels, 2, (int) std::min<size_t> (block, left.size() - start), nullptr, 0));
    }
    skipped = rack.skippedModuleChunks();
    left.insert (left.end(), right.begin(), right.end());
    return left;
}

TEST (SilenceSkip, NetherDecaysUnheardOnThroughTheSkip)
{
    const UnheardDecay runs[] {
        // Reverb only: the howl's envelope is still decaying when the howl comes on.
        { "howl off", "preset", 3.0f / 35.0f, 0.0f, 48000 * 12 },
        // Nothing but the shifter: the network (still run at its shortest decay) is still decaying,
        // 2 s in, when the reverb comes on; 12 s in it has settled during the skip.
        { "reverb off, still decaying", "umbrax", 0.0f, 0.5f, 48000 * 2 },
        { "reverb off, settled", "umbrax", 0.0f, 0.5f, 48000 * 12 },
        // The feedback off too: 1.8 s in, the 666 ms echo reads what the line held before the skip
        // overwrote it (the loud quarter second 1.34 s before).
        { "feedback off, line overwritten", "umbrax", 0.0f, 0.5f, 48000 * 18 / 10 },
    };
    for (const auto& run : runs)
    {
        std::int64_t skipped = 0, neverSkipped = 0;
        const auto reference = netherAfterUnheardDecay (run, false, neverSkipped);
        const auto output = netherAfterUnheardDecay (run, true, skipped);
        EXPECT_EQ (neverSkipped, 0);
        EXPECT_GT (skipped, 0) << run.name << " never came to rest";
        ASSERT_EQ (output.size(), reference.size());
        size_t differing = 0;
        for (size_t i = 0; i < reference.size(); ++i)
            differing += output[i] != reference[i];
        EXPECT_EQ (differing, 0u) << run.name;
    }
}

std::vector<std::string> typesThatSkipSilence()
{
    std::vector<std::string> types;
    for (const auto* traits : registeredModules())
        if (traits->skipsSilence && traits->factory != nullptr)
            types.emplace_back (traits->info.typeId);
    return types;
}

INSTANTIATE_TEST_SUITE_P (EveryTypeThatSkipsSilence, SilenceSkipTest, ::testing::ValuesIn (typesThatSkipSilence()),
                          [] (const auto& row) { return row.param; });

TEST (SilenceRest, EnginesAtTheirDefaultsRestWithinTheirTailAndASecond)
{
    // The bus compressor's automatic release keeps a slow state that needs some 15 s to settle: the rack
    // skips it while that decays, advanced through the skipped chunks. The doubler's drifts never stop:
    // they are advanced through the skipped chunks too, as are the ensemble's and the harmoniser's voice
    // clocks and pitch trackers, the pitch corrector's glides and clocks, the chorus's LFO, the tape's
    // motion, the console's and the tape recorder's noise sources and the reverbs' line modulation.
    for (const std::string type : { "gluebox", "twinnet", "throngel", "chorwell", "tonara", "wobbler", "headrow", "bandecho", "stripwell",
                                    "sumline", "ferrox", "plexhall", "glimmer", "nether" })
    {
        constexpr int block = 64;
        RackRuntime rack;
        ASSERT_TRUE (rack.addModule (type).wasOk());
        ASSERT_TRUE (rack.prepare (48000.0, 2).wasOk());
        auto engine = createDefaultModuleEngine (type);
        ASSERT_NE (engine, nullptr);
        auto left = signals::noise (24000, 0.5f, 5), right = signals::noise (24000, 0.5f, 6);
        for (size_t start = 0; start < left.size(); start += block)
        {
            float* channels[2] = { left.data() + start, right.data() + start };
            ASSERT_TRUE (rack.process (channels, 2, block, nullptr, 0));
        }
        // The tail as the prepared rack reports it (a fresh engine knows its settings' tail only once prepared).
        const double tail = std::max (engine->tailSeconds(), rack.getTailSeconds());
        const int restBy = (int) ((tail + 1.0) * 48000.0) + rack.latencySamples();
        std::vector<float> silence ((size_t) block, 0.0f), silenceRight ((size_t) block, 0.0f);
        int firstSkip = -1;
        for (int done = 0; done <= restBy && firstSkip < 0; done += block)
        {
            std::fill (silence.begin(), silence.end(), 0.0f); // the rack renders in place
            std::fill (silenceRight.begin(), silenceRight.end(), 0.0f);
            float* channels[2] = { silence.data(), silenceRight.data() };
            ASSERT_TRUE (rack.process (channels, 2, block, nullptr, 0));
            if (rack.skippedModuleChunks() > 0)
                firstSkip = done;
        }
        ASSERT_GE (firstSkip, 0) << type << " never skipped";
        EXPECT_LE (firstSkip, restBy) << type;
        if (std::getenv ("VANTOR_SHOW_NULLS") != nullptr)
            std::printf ("%s skipped from %.2f s into the silence (tail %.2f s)\n", type.c_str(), firstSkip / 48000.0, tail);
    }
}
} // namespace
} // namespace vantor::test
