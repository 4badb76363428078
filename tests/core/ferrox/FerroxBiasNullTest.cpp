// Same sound with the bias away from its nominal setting: the kit's null reference renders the defaults only,
// where the bias deviation is off. Each row's output on the kit's signals is compared with a render recorded
// from the recorder as it sounded when the reference was taken (references/bias.f32 beside this file).
// Record: VANTOR_RECORD_REFERENCES=1 build/tests/vantor_tests --gtest_filter='FerroxBiasNull*'
// (=missing records only when the file is absent). Show every difference: VANTOR_SHOW_NULLS=1.
#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <utility>
#include <vector>

using namespace vantor::test;

namespace
{
/** Bias settings across the table's rows, on different tapes, speeds, levels and paths. */
struct BiasRow
{
    const char* name;
    std::vector<std::pair<const char*, double>> settings;
};
const BiasRow biasRows[] = {
    { "8 V, 456 at 15 IPS NAB", { { "auto-cal-enable", 0 }, { "bias", 8.0 } } },
    { "3.5 V, 250 at 7.5 IPS, +3 cal", { { "auto-cal-enable", 0 }, { "bias", 3.5 }, { "tape", 0 }, { "ips", 0 }, { "cal", 0 } } },
    { "14.9 V, GP9 at 30 IPS, +9 cal", { { "auto-cal-enable", 0 }, { "bias", 14.9 }, { "tape", 3 }, { "ips", 2 }, { "cal", 3 } } },
    { "12 V, 900 at 7.5 IPS CCIR, sync", { { "auto-cal-enable", 0 }, { "bias", 12.0 }, { "tape", 2 }, { "ips", 0 }, { "emphasis", 1 }, { "path", 2 } } },
};

/** The kit's null-test signals: uniform noise of the amplitude, one seed per channel. */
struct Signal
{
    const char* name;
    int numChannels, frames;
    float amplitude;
    unsigned seed;
};
const Signal nullSignals[] = {
    { "noise at -6 dBFS, stereo", 2, 2048, 0.5f, 11 },
    { "noise at -6 dBFS, mono", 1, 512, 0.5f, 12 },
    { "hot noise at +6 dBFS, stereo", 2, 1024, 2.0f, 13 },
};

constexpr double toleranceDb = -120.0; // RMS of the difference relative to the reference's RMS

/** Beside this file: the tests' tree from the kit's reference folder (tests/kit/references). */
std::filesystem::path referencePath()
{
    return std::filesystem::path (VANTOR_NULL_REFERENCES_DIR).parent_path().parent_path() / "core" / "ferrox" / "references" / "bias.f32";
}

std::vector<float> render (const BiasRow& row, const Signal& s)
{
    EngineRunner runner ("ferrox");
    for (const auto& [id, value] : row.settings)
        runner.set (id, value);
    EXPECT_TRUE (runner.prepare (48000.0, s.numChannels).wasOk());
    Channels input;
    for (int ch = 0; ch < s.numChannels; ++ch)
        input.push_back (signals::noise (s.frames, s.amplitude, s.seed + 100u * (unsigned) ch));
    std::vector<float> out;
    for (const auto& channel : runner.run (input))
        out.insert (out.end(), channel.begin(), channel.end());
    return out;
}

} // namespace

TEST (FerroxBiasNull, BiasAwayFromNominalMatchesTheRecordedReference)
{
    std::vector<std::vector<float>> outputs;
    std::vector<float> all;
    for (const auto& row : biasRows)
        for (const auto& s : nullSignals)
        {
            outputs.push_back (render (row, s));
            all.insert (all.end(), outputs.back().begin(), outputs.back().end());
        }

    if (recordingReference (referencePath()))
    {
        ASSERT_TRUE (writeReferenceFloats (referencePath(), all));
        return;
    }

    const auto reference = readReferenceFloats (referencePath());
    ASSERT_EQ (reference.size(), all.size()) << "record the reference (see the file's first lines)";
    size_t start = 0, index = 0;
    for (const auto& row : biasRows)
        for (const auto& s : nullSignals)
        {
            const auto& output = outputs[index++];
            double referenceEnergy = 0.0, differenceEnergy = 0.0;
            bool sameFiniteness = true;
            for (size_t i = 0; i < output.size(); ++i)
            {
                const float r = reference[start + i];
                sameFiniteness = sameFiniteness && std::isfinite (output[i]) == std::isfinite (r);
                referenceEnergy += (double) r * r;
                const double d = (double) output[i] - (double) r;
                differenceEnergy += d * d;
            }
            start += output.size();
            EXPECT_TRUE (sameFiniteness) << row.name << ", " << s.name;
            EXPECT_GT (referenceEnergy, 0.0) << row.name << ", " << s.name;
            const double relativeDb = differenceEnergy == 0.0 ? -std::numeric_limits<double>::infinity()
                                                               : 10.0 * std::log10 (differenceEnergy / std::max (referenceEnergy, 1.0e-30));
            if (std::getenv ("VANTOR_SHOW_NULLS") != nullptr)
                std::printf ("null ferrox %-34s %-30s %8.1f dB\n", row.name, s.name, relativeDb);
            if (differenceEnergy != 0.0)
            {
                EXPECT_LT (relativeDb, toleranceDb) << row.name << ", " << s.name;
            }
        }
}
