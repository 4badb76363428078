/*
 * Checks the equaliser's per-sample band processing and the planning of its latency. A BandBank
 * holds the designed filters, their states and the dynamics of one configuration, and a BandStage
 * runs a bank and crossfades to a second one when the configuration changes. Several tests copy a
 * bank and run one copy in blocks and the other sample by sample, or replay a block by hand, and
 * demand identical output. Others compare with a formula, such as the gain curve or a textbook
 * filter. The latency tests need no audio: they compare plans made from a configuration and a
 * rate.
 */
#include "Core/Lancet/LancetBandBank.h"
#include "Core/Lancet/LancetLatencyPlan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

using namespace vantor::eq;

namespace
{
constexpr double rate = 48000.0;

// Everything not set here keeps the defaults of Band, so tests change single fields on the result.
Band bellAt (double hz, double gainDb)
{
    Band b;
    b.enabled = true;
    b.frequencyHz = hz;
    b.gainDb = gainDb;
    return b;
}

/** Runs a stereo sine through a stage for `seconds`; returns the output of the last `tail` samples (left). */
std::vector<float> runSine (BandStage& stage, double hz, double amplitude, int samples, int offset = 0)
{
    // A caller that goes on with the same tone passes the number of samples already run as the
    // offset. Otherwise the phase would jump and the click would disturb the filters and
    // detectors.
    std::vector<float> left ((size_t) samples), right ((size_t) samples);
    for (int n = 0; n < samples; ++n)
        left[(size_t) n] = right[(size_t) n] = (float) (amplitude * std::sin (2.0 * M_PI * hz * (n + offset) / rate));
    float* ch[2] = { left.data(), right.data() };
    EXPECT_TRUE (stage.process (ch, 2, samples, nullptr, 0));
    return left;
}

// The start must lie before the end of the signal, since the sum is divided by the number of
// samples left.
double rmsDb (const std::vector<float>& x, size_t from)
{
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (x.size() - from));
}

// A linear congruential generator on wrapping unsigned arithmetic, so a seed gives the same noise
// on each run. The upper 24 bits are scaled to at least -1 and below 1.
std::vector<double> noiseOf (size_t n, unsigned seed)
{
    std::vector<double> x (n);
    unsigned state = seed * 2654435761u + 1u;
    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = ((double) (state >> 8) / (double) (1u << 24)) * 2.0 - 1.0;
    }
    return x;
}

std::unique_ptr<BandStage> preparedStage (const Config& c, int channels = 2)
{
    auto stage = std::make_unique<BandStage>();
    stage->prepare (rate, channels);
    // The second argument makes the stage take the configuration at once. With false it starts a
    // crossfade, as the tests of changes do.
    EXPECT_TRUE (stage->reconfigure (c, true));
    return stage;
}
} // namespace

TEST (LancetBandDynamics, SteadyStateGainFollowsTheCurve)
{
    struct Case
    {
        const char* what;
        double overDb; // detector level above the threshold
        bool rackCurve;
        double expectedDb;
    };
    // The plain curve has a knee 10 dB wide: 2 dB over cuts (2 + 5)^2 / 20 = 2.45 dB, and 10 dB
    // over would cut more than the range of 6 allows. The rack curve is 6 * tanh ((over + 2.85) /
    // 12), which already cuts 1.40 dB at the threshold and 5.74 dB at 20 dB over.
    const Case cases[] = {
        { "10 dB over settles at the range", 10.0, false, -6.0 },
        { "2 dB over sits in the knee", 2.0, false, -(2.0 + 5.0) * (2.0 + 5.0) / 20.0 },
        { "6 dB under does nothing", -6.0, false, 0.0 },
        { "rack curve at the threshold", 0.0, true, -6.0 * std::tanh (2.85 / 12.0) },
        { "rack curve 20 dB over", 20.0, true, -6.0 * std::tanh (22.85 / 12.0) },
    };
    for (const auto& c : cases)
    {
        Config config;
        auto& band = config.bands[3];
        band = bellAt (1000.0, 0.0001); // a bell at (almost) 0 dB: the dynamics carry the gain
        band.dynamic = true;
        band.thresholdDb = -24.0;
        band.rangeDb = -6.0;
        band.rackCurve = c.rackCurve;
        auto stage = preparedStage (config);
        // The detector reads a sine by its peak level, so 10 dB over a threshold of -24 dB needs a
        // peak of -14 dB, an amplitude of 0.2.
        const double amplitude = std::pow (10.0, (-24.0 + c.overDb) / 20.0);
        // Two seconds let the gain settle before it is read.
        const auto out = runSine (*stage, 1000.0, amplitude, (int) (2.0 * rate));
        const double gain = stage->active().dynamics[3].smoothedGainDb;
        EXPECT_NEAR (gain, c.expectedDb, 0.25) << c.what;
        // The measured tone follows the dynamic gain.
        EXPECT_NEAR (rmsDb (out, out.size() - 4800) - 20.0 * std::log10 (amplitude / std::sqrt (2.0)), c.expectedDb, 0.35) << c.what;
        // Reduction is reported as a positive number, and a gain above 0 dB counts as no
        // reduction.
        EXPECT_NEAR (stage->active().largestReductionDb(), -std::min (0.0, gain), 1.0e-12) << c.what;
    }
}

TEST (LancetBandDynamics, AutoThresholdInSilenceStaysAtItsStart)
{
    Config config;
    auto& band = config.bands[0];
    band = bellAt (1000.0, 3.0);
    band.dynamic = true;
    band.autoThreshold = true;
    auto stage = preparedStage (config);
    // One second of pure silence must not pull the automatic level down or let the dynamics act on
    // it.
    runSine (*stage, 1000.0, 0.0, 48000);
    const auto& d = stage->active().dynamics[0];
    EXPECT_EQ (d.autoLevelDb, -60.0);
    EXPECT_FALSE (d.autoLevelValid);
    EXPECT_EQ (d.smoothedGainDb, 0.0);
    // A tone at -20 dBFS locks the auto level on; over its 2-second average the threshold settles 6 dB
    // above the tone: nothing left to cut.
    runSine (*stage, 1000.0, 0.1, 8 * 48000);
    // Eight seconds are four times the averaging time, so the level has come from its start at -60
    // dB to the tone's -20 dB.
    EXPECT_NEAR (stage->active().dynamics[0].autoLevelDb, -20.0, 0.3);
    EXPECT_TRUE (stage->active().dynamics[0].autoLevelValid);
    // With the threshold at -14 dB the tone lies 6 dB below it, outside the knee, which begins 5
    // dB below.
    EXPECT_NEAR (stage->active().dynamics[0].smoothedGainDb, 0.0, 0.05);
}

TEST (LancetBandDynamics, BandTimesComeFromTheTablesAndTheModuleTimes)
{
    // A module attack of 3.8 ms is used as it is and gives 0.0038 s. At 3.81 ms the band's own
    // setting picks the time instead: 100 gives 0.04097 s. The release behaves the same way at 270
    // and 271 ms.
    EXPECT_NEAR (bandAttackSeconds (50.0, 3.8), 0.0038, 1.0e-12);
    EXPECT_NEAR (bandReleaseSeconds (50.0, 270.0), 0.270, 1.0e-12);
    EXPECT_NEAR (bandAttackSeconds (100.0, 3.81), 0.04097, 1.0e-9);
    EXPECT_NEAR (bandReleaseSeconds (0.0, 271.0), 0.109, 1.0e-9);
    // Between table entries the time is interpolated in the logarithm, so the midpoint of 0.154
    // and 0.271 s is their geometric mean, 0.204 s, and not 0.2125 s.
    EXPECT_NEAR (bandReleaseSeconds (37.5, 271.0), std::sqrt (0.154 * 0.271), 1.0e-9); // halfway in log
    EXPECT_NEAR (bandAttackSeconds (-10.0, 3.81), 0.00165, 1.0e-9);
}

TEST (LancetBandBank, AuditionBandReplacesTheProgrammeWithItsSideChainSignal)
{
    Config config;
    auto& band = config.bands[1];
    band = bellAt (1000.0, 6.0);
    band.dynamic = true;
    band.auditioned = true;
    auto stage = preparedStage (config);
    const auto inBand = runSine (*stage, 1000.0, 0.5, 9600);
    // The level equals the input's although the bell is set to +6 dB, so what comes out is the
    // detector's signal and not the equalised programme.
    EXPECT_NEAR (rmsDb (inBand, 4800), 20.0 * std::log10 (0.5 / std::sqrt (2.0)), 0.2); // the detector passes its centre at unity
    // 60 Hz lies four octaves below the band, so the detector's filter must take away at least 20
    // dB.
    const auto outOfBand = runSine (*stage, 60.0, 0.5, 19200);
    EXPECT_LT (rmsDb (outOfBand, 9600), 20.0 * std::log10 (0.5 / std::sqrt (2.0)) - 20.0);
}

TEST (LancetBandStage, BankCrossfadeIsExactAndCarriesUnchangedBands)
{
    Config before;
    before.bands[0] = bellAt (100.0, 6.0);
    before.bands[7] = bellAt (3000.0, 4.0);
    Config after = before;
    after.bands[7].gainDb = -8.0;

    auto stage = preparedStage (before);
    // The reference runs the old configuration throughout. Its output is the outgoing side of the
    // fade, and its states are those the stage had when the change came.
    auto reference = preparedStage (before); // never changes
    runSine (*stage, 3000.0, 0.5, 4800);
    runSine (*reference, 3000.0, 0.5, 4800);
    ASSERT_TRUE (stage->reconfigure (after, false));
    EXPECT_TRUE (stage->isCrossfading());
    Config third = after;
    third.bands[7].gainDb = 1.0;
    // A refusal leaves the running fade alone; the caller has to offer the configuration again
    // later.
    EXPECT_FALSE (stage->reconfigure (third, false)) << "no second change while the banks crossfade";

    // The incoming bank on its own: the unchanged band 0 carries its state, band 7 starts from rest.
    BandBank incoming;
    incoming.build (after, rate, 2);
    // Both stages have run the same 4800 samples, so the reference's state for band 0 is the state
    // the stage should have handed over. Band 7 has a new design and keeps the zero state from
    // build.
    incoming.filterStates[0] = reference->active().filterStates[0];

    const int length = stage->crossfadeSamples();
    // 960 samples are 20 ms at 48 kHz.
    ASSERT_EQ (length, 960);
    std::vector<float> l (1200), r (1200);
    // The sine goes on from sample 4800, where both stages stopped.
    for (int n = 0; n < 1200; ++n)
        l[(size_t) n] = r[(size_t) n] = (float) (0.5 * std::sin (2.0 * M_PI * 3000.0 * (n + 4800) / rate));
    auto ol = l, orr = r, rl = l, rr = r;
    float* ch[2] = { ol.data(), orr.data() };
    float* ref[2] = { rl.data(), rr.data() };
    ASSERT_TRUE (stage->process (ch, 2, 1200, nullptr, 0));
    ASSERT_TRUE (reference->process (ref, 2, 1200, nullptr, 0));
    double worst = 0.0;
    for (int n = 0; n < 1200; ++n)
    {
        double nl = l[(size_t) n], nr = r[(size_t) n];
        incoming.processSample (nl, nr, {});
        // The weight of the new bank is 1/960 on the first sample, reaches 1 at sample 959 and
        // stays there, so the last 240 samples come from the new bank alone.
        const double k = std::min (1.0, (n + 1.0) / length);
        const double expected = rl[(size_t) n] + (nl - rl[(size_t) n]) * k;
        worst = std::max (worst, std::fabs (ol[(size_t) n] - expected));
    }
    // The stage's output went through float, hence a small tolerance.
    EXPECT_LT (worst, 2.0e-6);
    EXPECT_FALSE (stage->isCrossfading());
    EXPECT_NEAR (stage->active().config.bands[7].gainDb, -8.0, 0.0);
    EXPECT_TRUE (stage->reconfigure (after, false)) << "the same configuration changes nothing";
    EXPECT_FALSE (stage->isCrossfading());
}

TEST (LancetBandStage, UnchangedDynamicBandKeepsItsGainAcrossAChange)
{
    Config before;
    auto& dyn = before.bands[2];
    dyn = bellAt (1000.0, 0.0001);
    dyn.dynamic = true;
    before.dynamicsAttackMs = 500.0; // slow, so a band that starts again is seen starting
    before.bands[9] = bellAt (12000.0, 2.0);
    for (const bool sameTimes : { true, false })
    {
        auto stage = preparedStage (before);
        // Four seconds are eight times the 500 ms attack, so the gain has settled before the
        // change.
        const auto settledOutput = runSine (*stage, 1000.0, 0.5, 4 * 48000);
        const double settled = stage->active().dynamics[2].smoothedGainDb;
        ASSERT_LT (settled, -5.0);
        Config after = before;
        after.bands[9].gainDb = 3.0;
        // The release time belongs to all dynamic bands, so changing it alters band 2 although its
        // own settings are the same.
        if (! sameTimes)
            after.dynamicsReleaseMs = 300.0;
        ASSERT_TRUE (stage->reconfigure (after, false));
        // 970 samples are just more than the 960 of the crossfade, so the values read next come
        // from the new bank. The offset continues the tone's phase.
        runSine (*stage, 1000.0, 0.5, 970, 4 * 48000);
        const double carried = stage->active().dynamics[2].smoothedGainDb;
        if (sameTimes)
        {
            EXPECT_NEAR (carried, settled, 0.1);
            // And the band goes on sounding at that gain: the carried design, not its static one, runs
            // (a settled gain is not redesigned, so a stale design would be heard until it moves).
            const auto carriedOutput = runSine (*stage, 1000.0, 0.5, 9600, 4 * 48000 + 970);
            EXPECT_NEAR (rmsDb (carriedOutput, 0), rmsDb (settledOutput, settledOutput.size() - 9600), 0.2);
        }
        else
        {
            // About 20 ms of a 500 ms attack moves a restarted band only a little way down from 0
            // dB, so it is still clearly above the settled gain.
            EXPECT_GT (carried, settled + 1.0) << "new times: the band's dynamics start again";
        }
    }
}

TEST (LancetBandStage, RefusesBadLayoutsAndSanitisesInput)
{
    Config c;
    c.bands[0] = bellAt (1000.0, 6.0);
    auto stage = preparedStage (c);
    std::vector<float> l (16, std::numeric_limits<float>::quiet_NaN()), r (16, 0.0f);
    // Channels are processed in place, so two pointers to one buffer would filter the same samples
    // twice. The stage refuses them.
    float* same[2] = { l.data(), l.data() };
    EXPECT_FALSE (stage->process (same, 2, 16, nullptr, 0));
    float* one[1] = { l.data() };
    // The stage was prepared for two channels and does not accept one.
    EXPECT_FALSE (stage->process (one, 1, 16, nullptr, 0));
    float* ch[2] = { l.data(), r.data() };
    EXPECT_FALSE (stage->process (ch, 2, -1, nullptr, 0));
    // Zero samples are a valid, empty call, while the negative count above is refused.
    EXPECT_TRUE (stage->process (ch, 2, 0, nullptr, 0));
    EXPECT_TRUE (stage->process (ch, 2, 16, nullptr, 0));
    // The NaNs were replaced by zeros before reaching the filters. Otherwise they would stay in
    // the filter states and spoil all later output.
    for (const float x : l)
        EXPECT_EQ (x, 0.0f);

    Config monoMid = c;
    monoMid.bands[0].placement = Placement::mid;
    auto mono = preparedStage (Config {}, 1);
    // Mid needs a left and a right channel, so a stage prepared for one refuses the configuration
    // even when it is to be taken at once.
    EXPECT_FALSE (mono->reconfigure (monoMid, true));
}

TEST (LancetLatencyPlan, LatencyPerModeResolutionAndRate)
{
    auto withBand = [] (int phaseMode, int resolution, bool dynamicBell, bool spectralSwitch, int character = 0) {
        Config c;
        c.phaseMode = phaseMode;
        c.resolution = resolution;
        c.character = character;
        c.bands[0] = bellAt (1000.0, 3.0);
        c.bands[0].dynamic = dynamicBell;
        c.bands[0].spectral = spectralSwitch;
        return c;
    };
    struct Case
    {
        const char* what;
        Config config;
        double rate;
        // A resolution of -1 marks a plan in which no linear or spectral part uses it. Zeros mean
        // that the part is not in the plan.
        int total, fir, stft, natural, block, resolution;
    };
    // Linear phase costs half the filter plus one block: medium is 8192 / 2 + 1024 = 5120 samples.
    // A dynamic bell uses a transform half that long, 4096 + 1024, and so keeps the total. Natural
    // with a spectral band adds 64 + 4096. At 96 kHz blocks and filters double, but the longest
    // filter stays at 262144 for 192 kHz, where only the block grows: 131072 + 4096 = 135168.
    // Character adds 3.
    const Case cases[] = {
        { "zero latency", withBand (0, 1, false, false), 48000.0, 0, 0, 0, 0, 0, -1 },
        { "zero latency with character", withBand (0, 1, false, false, 1), 48000.0, 3, 0, 0, 0, 0, -1 },
        { "natural", withBand (1, 1, false, false), 48000.0, 64, 0, 0, 64, 0, -1 },
        { "natural at 96 kHz", withBand (1, 1, false, false), 96000.0, 128, 0, 0, 128, 0, -1 },
        { "linear low", withBand (2, 0, false, false), 48000.0, 3072, 4096, 0, 0, 1024, 0 },
        { "linear medium", withBand (2, 1, false, false), 48000.0, 5120, 8192, 0, 0, 1024, 1 },
        { "linear high", withBand (2, 2, false, false), 48000.0, 9216, 16384, 0, 0, 1024, 2 },
        { "linear very high", withBand (2, 3, false, false), 48000.0, 17408, 32768, 0, 0, 1024, 3 },
        { "linear maximum", withBand (2, 4, false, false), 48000.0, 66560, 131072, 0, 0, 1024, 4 },
        { "linear maximum 96 kHz", withBand (2, 4, false, false), 96000.0, 131072 + 2048, 262144, 0, 0, 2048, 4 },
        { "linear maximum 192 kHz", withBand (2, 4, false, false), 192000.0, 135168, 262144, 0, 0, 4096, 4 },
        { "linear maximum 192 kHz character", withBand (2, 4, false, false, 2), 192000.0, 135171, 262144, 0, 0, 4096, 4 },
        { "linear medium with a dynamic bell", withBand (2, 1, true, false), 48000.0, 5120, 0, 4096, 0, 1024, 1 },
        { "linear low dynamic", withBand (2, 0, true, false), 48000.0, 3072, 0, 2048, 0, 1024, 0 },
        { "linear high dynamic", withBand (2, 2, true, false), 48000.0, 9216, 0, 8192, 0, 1024, 2 },
        { "natural with a spectral band", withBand (1, 1, true, true), 48000.0, 64 + 4096, 0, 4096, 64, 0, 1 },
        { "zero latency spectral at very high stays per sample", withBand (0, 3, true, true), 48000.0, 0, 0, 0, 0, 0, -1 },
        { "linear very high dynamic: FIR", withBand (2, 3, true, false), 48000.0, 17408, 32768, 0, 0, 1024, 3 },
    };
    for (const auto& c : cases)
    {
        // The total alone would not tell a linear filter from a transform of equal delay, so each
        // part of the plan is compared.
        const auto plan = planLatency (c.config, c.rate);
        EXPECT_EQ (plan.totalLatency, c.total) << c.what;
        EXPECT_EQ (plan.firLength, c.fir) << c.what;
        EXPECT_EQ (plan.stftSize, c.stft) << c.what;
        EXPECT_EQ (plan.naturalDelay, c.natural) << c.what;
        EXPECT_EQ (plan.linearBlock, c.block) << c.what;
        EXPECT_EQ (plan.resolution, c.resolution) << c.what;
    }
    // The limits belong to the lower class: 50000 still counts as 1 and 100000 as 2.
    EXPECT_EQ (latencyRateFactor (50000.0), 1);
    EXPECT_EQ (latencyRateFactor (50001.0), 2);
    EXPECT_EQ (latencyRateFactor (100000.0), 2);
    EXPECT_EQ (latencyRateFactor (100001.0), 4);
}

TEST (LancetLatencyPlan, ValueVectorsCompareByTheirPlans)
{
    std::vector<float> base;
    for (const auto& spec : buildParameterSpecs())
        base.push_back (spec.defaultNormalised);
    auto gains = base;
    gains[position (0, FilterField::gain)] = 0.9f;
    gains[position (5, FilterField::gain)] = 0.1f;
    // Gains move no latency, so two vectors with different gains can share a running engine.
    EXPECT_TRUE (sameLatencyPlan (base, gains));
    auto natural = base;
    natural[position (PhaseSetting::phaseMode)] = 0.5f;
    EXPECT_FALSE (sameLatencyPlan (base, natural));
    auto zeroResolution = base;
    zeroResolution[position (PhaseSetting::phaseResolution)] = 0.75f;
    EXPECT_TRUE (sameLatencyPlan (base, zeroResolution)) << "resolution only counts with a linear or spectral part";
    auto linear = base, linearOther = base;
    linear[position (PhaseSetting::phaseMode)] = linearOther[position (PhaseSetting::phaseMode)] = 1.0f;
    linearOther[position (PhaseSetting::phaseResolution)] = 0.5f;
    // With linear phase the resolution sets the filter length, so here the same setting that did
    // not matter above changes the plan.
    EXPECT_FALSE (sameLatencyPlan (linear, linearOther));
    auto character = base;
    character[position (OutputSetting::character)] = 0.5f;
    EXPECT_FALSE (sameLatencyPlan (base, character));
    // Vectors of the wrong length never count as having the same plan, although their complete
    // versions do.
    EXPECT_FALSE (sameLatencyPlan (std::span<const float> (base).first (541), std::span<const float> (gains).first (541)));
}

TEST (LancetBandBank, BlocksGiveExactlyWhatSampleBySampleGives)
{
    // Dynamic bands redesign mid-block; each placement, with and without a key, and an audition band.
    struct Case
    {
        int placement;
        bool keyed;
        bool auditioned;
    };
    const Case cases[] = {
        { Placement::stereo, false, false }, { Placement::left, false, false }, { Placement::right, true, false },
        { Placement::mid, false, true }, { Placement::side, true, false }, { Placement::stereo, true, true },
    };
    for (const auto& c : cases)
    {
        Config config;
        config.bands[0] = bellAt (300.0, 4.0);
        config.bands[0].placement = c.placement;
        config.bands[0].dynamic = true;
        config.bands[0].thresholdDb = -40.0;
        config.bands[0].externalSidechain = c.keyed;
        config.bands[0].auditioned = c.auditioned;
        config.bands[1] = bellAt (2000.0, -5.0);
        config.bands[1].dynamic = true;
        config.bands[1].rangeDb = 8.0;
        config.bands[1].thresholdDb = -30.0;
        config.bands[2] = bellAt (6000.0, 3.0);
        // The third band uses the other kind of placement, so each case has to switch between
        // processing left and right directly and going through mid or side.
        config.bands[2].placement = c.placement == Placement::stereo ? Placement::side : Placement::stereo;
        auto blockBank = std::make_unique<BandBank>();
        blockBank->build (config, rate, 2);
        // The copy takes over designs, states and dynamics, so both banks start from the same
        // point.
        auto sampleBank = std::make_unique<BandBank>();
        *sampleBank = *blockBank;

        const auto x = noiseOf (4096, 11), key = noiseOf (4096, 12);
        std::vector<double> lr (2 * 4096);
        std::vector<KeyFrame> frames (4096);
        for (size_t n = 0; n < 4096; ++n)
        {
            // A swelling signal, so the dynamic gains keep moving.
            const double swell = 0.05 + 0.9 * std::fabs (std::sin (M_PI * (double) n / 1024.0));
            lr[2 * n] = swell * x[n];
            // The right channel walks the same noise in steps of 7. As 7 and 4096 share no factor,
            // each sample is used once in a new order, and mid and side both carry signal.
            lr[2 * n + 1] = 0.7 * swell * x[(n * 7) % 4096];
            // Left and right keys are opposite, so their sum is zero and their difference is full:
            // a detector that mixed up mid and side would be noticed.
            frames[n] = { 0.5 * key[n], -0.5 * key[n], true };
        }
        auto expected = lr;
        for (size_t n = 0; n < 4096; ++n)
            sampleBank->processSample (expected[2 * n], expected[2 * n + 1], c.keyed ? frames[n] : KeyFrame {});
        // A null key pointer has to mean the same as the default KeyFrame given to the other bank.
        for (size_t at = 0; at < 4096; at += 64)
            blockBank->processBlock (lr.data() + 2 * at, 64, c.keyed ? frames.data() + at : nullptr);
        double worst = 0.0;
        for (size_t i = 0; i < lr.size(); ++i)
            worst = std::max (worst, std::fabs (lr[i] - expected[i]));
        // Exact equality is asked for: the block path may reorder work but not change the
        // arithmetic or the sample on which a band is redesigned.
        EXPECT_EQ (worst, 0.0) << "placement " << c.placement << (c.keyed ? " keyed" : "") << (c.auditioned ? " auditioned" : "");
        // If the gain had stayed at zero, no redesign would have happened inside a block and the
        // equality would show little.
        EXPECT_NE (blockBank->dynamics[0].appliedGainDb, 0.0) << "the dynamics moved";
    }
}

TEST (LancetBandBank, StaticStereoCascadesMatchATextbookCascadeAtAnyBlockLength)
{
    // Runs of static stereo bands go through the chain two sections at a time; a Left band and a dynamic
    // band break the runs, and the runs hold odd and even section counts (a bell of 30 dB/oct has five).
    Config config;
    const double hz[] = { 40.0, 90.0, 200.0, 450.0, 1000.0, 2200.0, 5000.0, 11000.0 };
    for (size_t b = 0; b < 8; ++b)
        config.bands[b] = bellAt (hz[b], b % 2 == 0 ? 6.0 : -4.0);
    config.bands[1].slopeDbPerOct = 30.0;
    config.bands[3].placement = Placement::left;
    config.bands[6].dynamic = true;
    config.bands[6].thresholdDb = -60.0;
    BandBank bank;
    bank.build (config, rate, 2);
    // Confirms the odd section count on which this test depends, since pairs of sections would
    // otherwise always come out even.
    ASSERT_EQ (bank.runSectionCount[1], 5);

    const auto x = noiseOf (3000, 5);
    std::vector<double> lr (2 * x.size());
    for (size_t n = 0; n < x.size(); ++n)
    {
        lr[2 * n] = x[n];
        lr[2 * n + 1] = -0.5 * x[(n * 3) % x.size()];
    }
    auto expected = lr;
    // The textbook direct form I, band by band, with the dynamic band's design taken as the bank ran it.
    BandBank dynamicOnly;
    // The dynamic band sits alone at the same index in its own bank, so its detector and redesigns
    // run as in the full bank once it gets the same input.
    Config onlyDynamic;
    onlyDynamic.bands[6] = config.bands[6];
    dynamicOnly.build (onlyDynamic, rate, 2);
    std::vector<double> dynamicPart;

    // Lengths of 1 and 3, odd ones, and one above 64 make the runs start and stop at awkward
    // places; states must carry over each boundary.
    const int lengths[] = { 1, 2, 3, 37, 64, 256, 5 };
    size_t at = 0;
    for (int i = 0; at < x.size(); ++i)
    {
        const int length = (int) std::min<size_t> ((size_t) lengths[i % 7], x.size() - at);
        bank.processBlock (lr.data() + 2 * at, length, nullptr);
        at += (size_t) length;
    }

    std::array<std::array<double, 4>, maxSections> z {};
    // Runs one channel of one band over the whole signal, section after section. Finishing one
    // section before starting the next gives the same result as going sample by sample, because
    // static sections depend only on their input.
    auto runBand = [&] (size_t band, int lane) {
        z = {};
        const auto& f = bank.staticFilters[band];
        for (int s = 0; s < f.sectionCount; ++s)
        {
            const auto& c = f.sections[(size_t) s];
            auto& h = z[(size_t) s];
            for (size_t n = 0; n < x.size(); ++n)
            {
                double& v = expected[2 * n + (size_t) lane];
                // The four histories are the last two inputs and the last two outputs. They must
                // be shifted before v is overwritten, as the next section reads this section's
                // output from the same place.
                const double y = c.b0 * v + c.b1 * h[0] + c.b2 * h[1] - c.a1 * h[2] - c.a2 * h[3];
                h = { v, h[0], y, h[2] };
                v = y;
            }
        }
    };
    for (size_t band = 0; band < 8; ++band)
    {
        // Bands run in order, so the expected signal at this point is just what band 6 receives in
        // the full bank.
        if (band == 6)
        {
            // The dynamic band on its own bank, fed with what reached it.
            for (size_t n = 0; n < x.size(); n += 64)
                dynamicOnly.processBlock (expected.data() + 2 * n, (int) std::min<size_t> (64, x.size() - n), nullptr);
            continue;
        }
        runBand (band, 0);
        // Band 3 is placed left and must leave the right channel untouched.
        if (band != 3)
            runBand (band, 1);
    }
    double worst = 0.0, peak = 0.0;
    for (size_t i = 0; i < lr.size(); ++i)
    {
        worst = std::max (worst, std::fabs (lr[i] - expected[i]));
        peak = std::max (peak, std::fabs (expected[i]));
    }
    // Taking two sections at a time may round differently from the textbook form, so the limit is
    // relative to the peak and near double precision.
    EXPECT_LT (worst, 1.0e-12 * peak);
    EXPECT_EQ (bank.nonFiniteCount, 0);
}

TEST (LancetBandBank, ABandThatRunsAwayDropsOnlyItsOwnOutput)
{
    // Band 2 of three stereo bands is made unstable (a pole pair at radius 2): it overflows within about a
    // thousand samples; bands 1 and 3 keep running on what reaches them. Static, band 2 runs in a cascade
    // with the others; dynamic (its gain never moves), beside its detector.
    for (const bool dynamic : { false, true })
    {
        Config config;
        config.bands[0] = bellAt (100.0, 6.0);
        config.bands[1] = bellAt (1000.0, 6.0);
        config.bands[1].dynamic = dynamic;
        // The noise peaks near 0.5, about -6 dB, so a threshold of 0 dB keeps the dynamic gain at
        // rest and the altered coefficients are not redesigned.
        config.bands[1].thresholdDb = 0.0;
        config.bands[2] = bellAt (5000.0, -6.0);
        BandBank bank;
        bank.build (config, rate, 2);
        auto& unstable = bank.runSections[1][0];
        for (int lane = 0; lane < 2; ++lane)
        {
            unstable.b0[lane] = 1.0;
            unstable.b1[lane] = unstable.b2[lane] = unstable.a1[lane] = 0.0;
            // With only this feedback each output is its input plus 4 times the output two samples
            // earlier. It grows about twofold per sample and passes the largest double, near
            // 2^1024, after about a thousand samples.
            unstable.a2[lane] = -4.0;
        }
        const auto x = noiseOf (4096, 9);
        std::vector<double> lr (2 * x.size());
        for (size_t n = 0; n < x.size(); ++n)
            lr[2 * n] = lr[2 * n + 1] = 0.5 * x[n];
        // Keeps the bank as it was before each block, together with that block's input, so the
        // block in which the band fails can be replayed.
        auto before = std::make_unique<BandBank>();
        std::vector<double> input (2 * 64);
        int firstRunaway = -1;
        for (size_t at = 0; at < x.size() && firstRunaway < 0; at += 64)
        {
            *before = bank;
            std::copy (lr.begin() + (long) (2 * at), lr.begin() + (long) (2 * at + 128), input.begin());
            bank.processBlock (lr.data() + 2 * at, 64, nullptr);
            if (bank.nonFiniteCount > 0)
                firstRunaway = (int) at;
        }
        ASSERT_GE (firstRunaway, 0) << "the band never ran away";
        // Both channels overflow in that block, yet it counts as one event for the band.
        EXPECT_EQ (bank.nonFiniteCount, 1);
        EXPECT_EQ (bank.dynamics[1].appliedGainDb, 0.0) << "the dynamic band never redesigned";
        // What that block should give: band 1 as always, band 2 silent, band 3 on that silence.
        auto& silent = before->runSections[1][0];
        // The section is cleared and its b0 set to zero, so the output is zero whatever comes in.
        // Replaying the block then shows what band 3 should make of silence.
        silent = {};
        silent.b0[0] = silent.b0[1] = 0.0;
        before->processBlock (input.data(), 64, nullptr);
        for (int i = 0; i < 128; ++i)
            ASSERT_EQ (lr[(size_t) (2 * firstRunaway + i)], input[(size_t) i]) << i << (dynamic ? " dynamic" : " static");
        // The failed state must be dropped, or the band would go on producing values that are not
        // finite in the next block.
        EXPECT_EQ (bank.filterStates[1][0].y1[0], 0.0) << "the band starts again from rest";
        EXPECT_NE (bank.filterStates[2][0].y1[0], 0.0) << "band 3 keeps its state";
    }
}

TEST (LancetBandBank, ADetectorThatRunsAwayRestartsAtItsTickInBlocksAsSampleBySample)
{
    // The detector of a dynamic band (its own band filter, then a free side-chain pair) is made unstable:
    // it overflows, the next tick restarts it from rest, and it overflows again. Blocks must restart it at
    // the same samples as sample by sample.
    for (const bool freeFilter : { false, true })
    {
        Config config;
        config.bands[0] = bellAt (500.0, 0.0);
        config.bands[0].dynamic = true;
        config.bands[0].thresholdDb = -50.0;
        config.bands[0].freeSidechainFilter = freeFilter;
        // Auditioning puts the detector's signal on the output, so a restart on the wrong sample
        // shows directly in the comparison.
        config.bands[0].auditioned = true;
        config.bands[1] = bellAt (3000.0, 4.0);
        auto blockBank = std::make_unique<BandBank>();
        blockBank->build (config, rate, 2);
        // The sections are altered before the copy is made, so both banks carry the same unstable
        // detector.
        auto& unstable = blockBank->dynamics[0].detectorSections[0];
        for (int lane = 0; lane < 2; ++lane)
        {
            unstable.b0[lane] = 1.0;
            unstable.b1[lane] = unstable.b2[lane] = unstable.a1[lane] = 0.0;
            unstable.a2[lane] = -4.0;
        }
        auto sampleBank = std::make_unique<BandBank>();
        *sampleBank = *blockBank;

        const auto x = noiseOf (6000, 21);
        std::vector<double> lr (2 * x.size());
        for (size_t n = 0; n < x.size(); ++n)
        {
            lr[2 * n] = 0.3 * x[n];
            lr[2 * n + 1] = -0.2 * x[(n * 5) % x.size()];
        }
        auto expected = lr;
        for (size_t n = 0; n < x.size(); ++n)
            sampleBank->processSample (expected[2 * n], expected[2 * n + 1], {});
        // Lengths that do not fit a regular tick make restarts fall inside blocks as well as at
        // their edges.
        const int lengths[] = { 64, 17, 256, 3, 100 };
        for (size_t at = 0, i = 0; at < x.size(); ++i)
        {
            const int length = (int) std::min<size_t> ((size_t) lengths[i % 5], x.size() - at);
            blockBank->processBlock (lr.data() + 2 * at, length, nullptr);
            at += (size_t) length;
        }
        // A single overflow would not show that the detector runs again after its restart.
        EXPECT_GE (sampleBank->nonFiniteCount, 2) << "the detector ran away more than once";
        EXPECT_EQ (blockBank->nonFiniteCount, sampleBank->nonFiniteCount);
        // NaN does not equal itself, so a pair in which both outputs are NaN is counted as equal
        // explicitly.
        size_t differing = 0;
        for (size_t i = 0; i < lr.size(); ++i)
            differing += lr[i] == expected[i] || (std::isnan (lr[i]) && std::isnan (expected[i])) ? 0 : 1;
        EXPECT_EQ (differing, 0u) << (freeFilter ? "free side-chain filter" : "band filter");
    }
}

TEST (LancetBandBank, ADynamicBandThatComesToRestAndWakesGivesInBlocksWhatSampleBySampleGives)
{
    // A dynamic bell at 0 dB has no sections at rest and one while it acts: bursts of noise with silences
    // long enough for its gain to come back to rest make it change between the two, in blocks of odd
    // lengths as sample by sample.
    Config config;
    // The short release lets the gain return to rest within a silence: 12000 samples are 250 ms,
    // over twelve times 20 ms.
    config.dynamicsReleaseMs = 20.0;
    config.bands[0] = bellAt (800.0, 0.0);
    config.bands[0].dynamic = true;
    config.bands[0].thresholdDb = -40.0;
    config.bands[1] = bellAt (4000.0, 3.0);
    auto blockBank = std::make_unique<BandBank>();
    blockBank->build (config, rate, 2);
    auto sampleBank = std::make_unique<BandBank>();
    *sampleBank = *blockBank;
    // A bell at 0 dB with resting dynamics changes nothing, so it starts with no section to run.
    ASSERT_EQ (blockBank->runSectionCount[0], 0);

    const size_t length = 48000;
    const auto x = noiseOf (length, 31);
    std::vector<double> lr (2 * length);
    for (size_t n = 0; n < length; ++n)
    {
        // Of each 16000 samples the first 4000 carry noise and the rest are silent, which gives
        // three bursts in 48000 samples.
        const double gate = (n % 16000) < 4000 ? 0.5 : 0.0;
        lr[2 * n] = gate * x[n];
        lr[2 * n + 1] = -gate * x[(n * 11) % length];
    }
    auto expected = lr;
    int restsSeen = 0, wakesSeen = 0;
    for (size_t n = 0; n < length; ++n)
    {
        // The count is read before and after each sample: 1 to 0 is a band coming to rest, 0 to 1
        // a band waking.
        const int sectionsBefore = sampleBank->runSectionCount[0];
        sampleBank->processSample (expected[2 * n], expected[2 * n + 1], {});
        restsSeen += sectionsBefore == 1 && sampleBank->runSectionCount[0] == 0 ? 1 : 0;
        wakesSeen += sectionsBefore == 0 && sampleBank->runSectionCount[0] == 1 ? 1 : 0;
    }
    const int lengths[] = { 64, 29, 256, 1, 111 };
    for (size_t at = 0, i = 0; at < length; ++i)
    {
        const int count = (int) std::min<size_t> ((size_t) lengths[i % 5], length - at);
        blockBank->processBlock (lr.data() + 2 * at, count, nullptr);
        at += (size_t) count;
    }
    EXPECT_GE (restsSeen, 1);
    // Waking twice requires a rest in between, so a state left over from the first burst would be
    // heard in the second.
    EXPECT_GE (wakesSeen, 2);
    double worst = 0.0;
    for (size_t i = 0; i < lr.size(); ++i)
        worst = std::max (worst, std::fabs (lr[i] - expected[i]));
    // A change taken at a block edge instead of at its own sample would already make the outputs
    // differ.
    EXPECT_EQ (worst, 0.0);
}
