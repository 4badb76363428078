// A module bypassed inside a rack is held once its own crossfade has ended: the rack plays its delayed
// input instead of running it, and coming back it first runs under full bypass until its delays and
// detectors follow the input again, then fades back as if it had never stopped.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleEngine.h"
#include "framework/ModuleTraits.h"
#include "rack/RackRuntime.h"
#include "rack/RackTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vantor::test
{
namespace
{
std::vector<std::string> registeredTypes()
{
    std::vector<std::string> types;
    for (const auto& row : moduleCatalogue)
        if (createDefaultModuleEngine (row.typeId) != nullptr)
            types.emplace_back (row.typeId);
    return types;
}

/** Noise whose level swells and falls (0.6 s period), so detectors and envelopes keep moving. */
Signals swellingNoise (int frames, double rate, unsigned seed)
{
    Signals out (2, Signal ((size_t) frames));
    juce::Random random ((juce::int64) seed);
    for (int i = 0; i < frames; ++i)
    {
        const float level = 0.05f + 0.45f * (float) (0.5 + 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * i / (0.6 * rate)));
        for (auto& channel : out)
            channel[(size_t) i] = level * (random.nextFloat() * 2.0f - 1.0f);
    }
    return out;
}

Signals slice (const Signals& s, int from, int count)
{
    Signals part (s.size());
    for (size_t c = 0; c < s.size(); ++c)
        part[c].assign (s[c].begin() + from, s[c].begin() + from + count);
    return part;
}

/** The rack's 64-sample chunks in a run of 128-sample host blocks. */
std::int64_t chunksIn (int samples)
{
    std::int64_t chunks = 0;
    for (int start = 0; start < samples; start += 128)
        chunks += (std::min (128, samples - start) + 63) / 64;
    return chunks;
}

struct OneModuleRack
{
    explicit OneModuleRack (const std::string& type, double rate)
    {
        EXPECT_TRUE (rack.addModule (type, &uuid).wasOk());
        EXPECT_TRUE (rack.prepare (rate, 2).wasOk());
    }
    RackRuntime rack;
    juce::String uuid;
};

class BypassHold : public ::testing::TestWithParam<std::string>
{
};

TEST_P (BypassHold, HeldWhileBypassedAndBackAsIfNeverStopped)
{
    const auto& type = GetParam();
    const auto* traits = findTraits (type);
    ASSERT_NE (traits, nullptr);
    const bool mayHold = traits->heldBypassSettleSeconds > 0.0 && ! traits->runsWhileBypassed;
    for (const double rate : { 48000.0, 96000.0 })
    {
        const int second = (int) rate;
        const auto input = swellingNoise (3 * second, rate, 5);
        OneModuleRack a (type, rate), never (type, rate);
        const int latency = a.rack.latencySamples();

        runRack (a.rack, slice (input, 0, second / 2), 128);
        const auto neverOut = runRack (never.rack, input, 128);

        // Bypassed: past the module's own crossfade its output is its latency-aligned input, whether
        // the engine runs or is held.
        ASSERT_TRUE (a.rack.setModuleBypass (a.uuid, true).wasOk());
        runRack (a.rack, slice (input, second / 2, second / 4), 128);
        const auto heldBefore = a.rack.heldModuleChunks();
        const int heldFrom = second / 2 + second / 4;
        const auto held = runRack (a.rack, slice (input, heldFrom, second / 4), 128);
        const auto heldChunks = a.rack.heldModuleChunks() - heldBefore;
        EXPECT_EQ (heldChunks, mayHold ? chunksIn (second / 4) : 0) << "every chunk held: " << type << " at " << rate;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < second / 4; ++i)
                ASSERT_EQ (held[(size_t) c][(size_t) i], input[(size_t) c][(size_t) (heldFrom + i - latency)])
                    << type << " at " << rate << ": the latency-aligned input, channel " << c << " sample " << i;
        if (! mayHold)
            continue;

        // Back: under full bypass for the latency and the settling time (in whole chunks), then the
        // module's own 10 ms fade, after which it nulls against the module that was never bypassed.
        ASSERT_TRUE (a.rack.setModuleBypass (a.uuid, false).wasOk());
        const int backFrom = heldFrom + second / 4;
        const auto back = runRack (a.rack, slice (input, backFrom, 3 * second - backFrom), 128);
        const int warmup = latency + (int) std::ceil (traits->heldBypassSettleSeconds * rate);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < warmup; ++i)
                ASSERT_EQ (back[(size_t) c][(size_t) i], input[(size_t) c][(size_t) (backFrom + i - latency)]) << type << " sample " << i;
        const int settled = (warmup + 63) / 64 * 64 + (int) std::lround (0.01 * rate);
        double differenceEnergy = 0.0, energy = 0.0;
        for (int c = 0; c < 2; ++c)
            for (int i = settled; i < (int) back[0].size(); ++i)
            {
                const double reference = neverOut[(size_t) c][(size_t) (backFrom + i)];
                differenceEnergy += (back[(size_t) c][(size_t) i] - reference) * (back[(size_t) c][(size_t) i] - reference);
                energy += reference * reference;
            }
        ASSERT_GT (energy, 0.0);
        EXPECT_LT (10.0 * std::log10 (differenceEnergy / energy + 1.0e-40), -120.0) << type << " at " << rate;
        EXPECT_EQ (a.rack.heldModuleChunks() - heldBefore, heldChunks) << "not held once back";
    }
}

TEST (BypassHoldReturn, BypassedAgainOnTheWayBackStaysOnItsDelay)
{
    // Un-bypassed and bypassed again within the warm-up: the module never left full bypass, so its
    // output stays the latency-aligned input throughout, and it is held again.
    const double rate = 48000.0;
    const auto input = swellingNoise (48000, rate, 9);
    OneModuleRack a ("stackpre", rate);
    const int latency = a.rack.latencySamples();
    runRack (a.rack, slice (input, 0, 4096), 128);
    ASSERT_TRUE (a.rack.setModuleBypass (a.uuid, true).wasOk());
    runRack (a.rack, slice (input, 4096, 4096), 128);
    const auto heldBefore = a.rack.heldModuleChunks();
    ASSERT_GT (heldBefore, 0);
    ASSERT_TRUE (a.rack.setModuleBypass (a.uuid, false).wasOk());
    Signals out (2);
    auto append = [&] (const Signals& part) {
        for (size_t c = 0; c < 2; ++c)
            out[c].insert (out[c].end(), part[c].begin(), part[c].end());
    };
    append (runRack (a.rack, slice (input, 8192, 2048), 128));
    EXPECT_EQ (a.rack.heldModuleChunks(), heldBefore) << "running on the way back";
    ASSERT_TRUE (a.rack.setModuleBypass (a.uuid, true).wasOk());
    append (runRack (a.rack, slice (input, 10240, 8192), 128));
    EXPECT_GT (a.rack.heldModuleChunks(), heldBefore) << "held again";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < (int) out[0].size(); ++i)
            ASSERT_EQ (out[(size_t) c][(size_t) i], input[(size_t) c][(size_t) (8192 + i - latency)]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P (Types, BypassHold, ::testing::ValuesIn (registeredTypes()),
                          [] (const auto& info) { return info.param; });
} // namespace
} // namespace vantor::test
