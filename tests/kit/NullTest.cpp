// Same sound, engine by engine: each registered engine's output on a few fixed signals is compared with
// a reference recorded from the engine as it sounded when the reference was taken (tests/kit/references,
// one file of raw little-endian floats per type). Speed work must keep the difference below the
// tolerance in the table; a type without a reference is listed so that one gets recorded.
// Record or refresh: VANTOR_RECORD_REFERENCES=1 build/tests/vantor_tests --gtest_filter='*NullTest*'
// Show every difference: VANTOR_SHOW_NULLS=1 with the same filter.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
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
const std::map<std::string, double> toleranceDbByType {};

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

std::vector<float> readReference (const std::string& type)
{
    std::ifstream file (referencePath (type), std::ios::binary);
    if (! file)
        return {};
    file.seekg (0, std::ios::end);
    std::vector<float> data ((size_t) file.tellg() / sizeof (float));
    file.seekg (0);
    file.read (reinterpret_cast<char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
    return data;
}

std::vector<std::string> registeredEngineTypes()
{
    std::vector<std::string> types;
    for (const auto& row : moduleCatalogue)
        if (createModuleEngine (row.typeId) != nullptr)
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

    if (std::getenv ("VANTOR_RECORD_REFERENCES") != nullptr)
    {
        std::ofstream file (referencePath (type), std::ios::binary);
        file.write (reinterpret_cast<const char*> (output.data()), (std::streamsize) (output.size() * sizeof (float)));
        ASSERT_TRUE (file.good());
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
