/*
 * Runs audio through SpectralStage, an equaliser stage that works in overlapping frames, and
 * compares the output with the delayed input. The first tests use FlatDesigner, which makes a
 * band's gain equal at all frequencies, so plain level measurements give exact expectations. A
 * stage is prepared, given its bands, and then processes blocks in place; its output lags by one
 * frame plus the extra delay. The last two tests use the stage's own band designs and require
 * identical samples whether the work is done at once or spread over several calls.
 */
#include "Core/Lancet/LancetSpectralStage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

using vantor::eq::Band;
using vantor::eq::SpectralStage;

namespace
{
constexpr double rate = 48000.0;

/** Every band flat at its gain; the fully engaged response adds the extra gain. */
class FlatDesigner final : public vantor::eq::SpectralDesigner
{
public:
    // Ignores the frequencies it is asked for, so a band's frequency and q can only influence
    // detection and never the gain. The two gains add in dB: 0 dB with an extra -6 dB gives a
    // factor of about 0.5.
    void magnitudes (const Band& band, double extraGainDb, double, std::span<const double>,
                     std::span<double> magnitude) const noexcept override
    {
        std::fill (magnitude.begin(), magnitude.end(), std::pow (10.0, (band.gainDb + extraGainDb) / 20.0));
    }
};

// The stages are given its address, so it has to outlive them.
const FlatDesigner flat;

// A failed prepare is reported here but does not stop the test, and the stage is returned all the
// same.
std::unique_ptr<SpectralStage> makeStage (int frame = 2048, int extra = 0, int channels = 2)
{
    auto stage = std::make_unique<SpectralStage>();
    EXPECT_TRUE (stage->prepare (rate, channels, frame, extra));
    stage->setDesigner (&flat);
    return stage;
}

// Leaves threshold and range at the defaults of Band; tests of dynamic behaviour set their own
// afterwards.
Band flatBand (double gainDb, bool dynamic = false)
{
    Band band;
    band.enabled = true;
    band.dynamic = dynamic;
    band.gainDb = gainDb;
    band.frequencyHz = 1000.0;
    band.q = 0.3;
    return band;
}

// Uses slot 0 only and passes the others as default bands that are off. The tests set force for a
// first setup and clear it for a change while audio runs.
void configure (SpectralStage& stage, const Band& band, bool on, bool force, double attackMs = 3.8, double releaseMs = 270.0)
{
    std::array<Band, SpectralStage::bandCount> bands {};
    std::array<bool, SpectralStage::bandCount> flags {};
    bands[0] = band;
    flags[0] = on;
    stage.configureBands (bands, attackMs, releaseMs, flags, force);
}

std::vector<float> sine (size_t length, double hz, double amplitude)
{
    std::vector<float> x (length);
    for (size_t i = 0; i < length; ++i)
        x[i] = (float) (amplitude * std::sin (2.0 * std::numbers::pi * hz * (double) i / rate));
    return x;
}

// Overwrites both buffers in calls of 64 samples, the last one shorter if need be. Left sets the
// length, so right and the key must be at least as long. Callers keep a copy of the input to
// compare with.
void run (SpectralStage& stage, std::vector<float>& left, std::vector<float>& right, const std::vector<float>* key = nullptr)
{
    for (size_t done = 0; done < left.size(); done += 64)
    {
        const int n = (int) std::min<size_t> (64, left.size() - done);
        float* channels[2] = { left.data() + done, right.data() + done };
        const float* keys[1] = { key != nullptr ? key->data() + done : nullptr };
        // Without a key the stage is told of zero key channels, which is how a test makes the key
        // stop.
        stage.process (channels, n, key != nullptr ? keys : nullptr, key != nullptr ? 1 : 0);
    }
}

// Covers from up to but not including to, which must be larger. A sine of amplitude 0.5 gives
// about -9 dB, so tests subtract the level of the input instead of using the peak.
double rmsDb (const std::vector<float>& x, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t i = from; i < to; ++i)
        sum += (double) x[i] * x[i];
    return 10.0 * std::log10 (sum / (double) (to - from));
}
} // namespace

TEST (LancetSpectralStage, WithoutBandsTheFramesRebuildTheInputDelayedByTheLatency)
{
    struct Case
    {
        int frame, extra, channels;
    };
    // The extra delay runs from none to a whole frame, and the last case is mono.
    for (const auto& c : { Case { 2048, 0, 2 }, Case { 4096, 1024, 2 }, Case { 8192, 8192, 2 }, Case { 2048, 0, 1 } })
    {
        auto stage = makeStage (c.frame, c.extra, c.channels);
        // For a frame of 4096 and 1024 extra that is 5120 samples.
        EXPECT_EQ (stage->latencySamples(), c.frame + c.extra);
        std::mt19937 random (1);
        std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
        // Four frames beyond the extra delay leave enough output to compare: with 8192 and 8192,
        // checking starts at sample 24576 of 40960.
        std::vector<float> left ((size_t) (4 * c.frame + c.extra)), right (left.size());
        for (size_t i = 0; i < left.size(); ++i)
        {
            left[i] = uniform (random);
            right[i] = uniform (random);
        }
        auto a = left, b = right;
        run (*stage, a, b);
        const auto delay = (size_t) stage->latencySamples();
        // After the first frame has been fully overlapped, the output is the input exactly.
        for (size_t i = delay + (size_t) c.frame; i < left.size(); ++i)
        {
            // The tolerance only covers rounding in the transforms, far below the noise of up to
            // 0.5.
            ASSERT_NEAR (a[i], left[i - delay], 2.0e-6f) << c.frame << " at " << i;
            if (c.channels > 1)
            {
                ASSERT_NEAR (b[i], right[i - delay], 2.0e-6f) << c.frame << " at " << i;
            }
        }
    }
}

TEST (LancetSpectralStage, RefusesAnExtraDelayBeyondOneFrame)
{
    SpectralStage stage;
    // The allowed extra delay includes both ends, 0 and one frame, so the refused values lie just
    // outside. The third call is refused for its frame size.
    EXPECT_FALSE (stage.prepare (rate, 2, 4096, 4097));
    EXPECT_FALSE (stage.prepare (rate, 2, 4096, -1));
    EXPECT_FALSE (stage.prepare (rate, 2, 3000, 0));
    // The earlier refusals leave the stage able to be prepared.
    EXPECT_TRUE (stage.prepare (rate, 2, 4096, 4096));
    // A hop is a quarter of a frame; other tests take their timing from this.
    EXPECT_EQ (stage.hopSize(), 1024);
}

TEST (LancetSpectralStage, StaticAndDynamicResponses)
{
    struct Case
    {
        const char* name;
        double gainDb;
        bool dynamic;
        double thresholdDb, rangeDb, amplitude, expectedDb;
        bool perBin = false;
    };
    // Amplitude 0.5 is about -6 dB and 0.0003 about -70 dB, so each dynamic case lies far from its
    // threshold and gets either its full range or nothing. Threshold and range have no effect on a
    // static band, and a dynamic band with zero range keeps its own gain.
    for (const auto& c : { Case { "static cut", -9.0, false, -24.0, -6.0, 0.5, -9.0 },
                           Case { "static boost", 4.0, false, -24.0, -6.0, 0.5, 4.0 },
                           Case { "dynamic cut far over", 0.0, true, -40.0, -6.0, 0.5, -6.0 },
                           Case { "dynamic cut under", 0.0, true, -24.0, -6.0, 0.0003, 0.0 },
                           Case { "dynamic boost over", 0.0, true, -40.0, 5.0, 0.5, 5.0 },
                           Case { "zero range is static", -3.0, true, -60.0, 0.0, 0.5, -3.0 },
                           Case { "per-bin cut over", 0.0, true, -40.0, -6.0, 0.5, -6.0, true },
                           Case { "per-bin cut under", 0.0, true, -24.0, -6.0, 0.0003, 0.0, true } })
    {
        auto stage = makeStage();
        auto band = flatBand (c.gainDb, c.dynamic);
        band.thresholdDb = c.thresholdDb;
        band.rangeDb = c.rangeDb;
        band.spectral = c.perBin;
        band.densityPercent = 0.0;
        configure (*stage, band, true, true);
        auto left = sine (48000, 1000.0, c.amplitude), right = left;
        const auto input = left;
        run (*stage, left, right);
        // The last quarter second is measured, when latency and attack are long past. It holds 250
        // whole cycles of the tone, so the delay between input and output does not alter the
        // level.
        EXPECT_NEAR (rmsDb (left, 36000, 48000) - rmsDb (input, 36000, 48000), c.expectedDb, 0.1) << c.name;
        // The meter counts only what a dynamic band takes away, as a positive number: a range of
        // -6 dB shows 6, while the static cut of -9 dB and the boosts show 0.
        const bool reduces = c.dynamic && c.rangeDb < 0.0 && c.expectedDb < 0.0;
        EXPECT_NEAR (stage->frameReductionDb(), reduces ? -c.expectedDb : 0.0, 0.1) << c.name;
    }
}

TEST (LancetSpectralStage, AttackAndReleaseFollowTheTablesAndTheModuleTimes)
{
    EXPECT_NEAR (SpectralStage::attackMs (50.0, 3.8), 3.8, 1.0e-12);
    // The percentage picks a time from a table whose middle entry is 3.81 ms, and the module's
    // time scales it. Passing 3.81 makes that scale 1, so the bare entry appears.
    EXPECT_NEAR (SpectralStage::attackMs (0.0, 3.81), 1.65, 1.0e-12);
    EXPECT_NEAR (SpectralStage::attackMs (100.0, 3.8), 40.97 / 3.81 * 3.8, 1.0e-12);
    EXPECT_NEAR (SpectralStage::releaseMs (50.0, 270.0), 270.0 * 271.0 / 271.0, 1.0e-12);
    // 752 / 271 * 270 is 749.225: the last entry is scaled by the module time over the middle
    // entry.
    EXPECT_NEAR (SpectralStage::releaseMs (100.0, 270.0), 749.225, 1.0e-3) << "the formula, not 752 ms";
    // 12.5 % lies midway between two entries. The times are interpolated in their logarithms,
    // giving about 129.6 ms where a straight line would give 131.5.
    EXPECT_NEAR (SpectralStage::releaseMs (12.5, 271.0), std::exp ((std::log (109.0) + std::log (154.0)) / 2.0), 1.0e-9);
    EXPECT_NEAR (SpectralStage::releaseMs (-20.0, 271.0), 109.0, 1.0e-12) << "percent clamps";

    auto stage = makeStage (4096);
    auto band = flatBand (0.0, true);
    band.attackPercent = 50.0;
    band.releasePercent = 100.0;
    configure (*stage, band, true, true, 10.0, 500.0);
    // The coefficients apply once a hop, here 1024 samples, and 48 samples make a millisecond. An
    // attack of 10 ms gives about 0.88.
    EXPECT_NEAR (stage->attackCoefficient (0), 1.0 - std::exp (-1024.0 / (10.0 * 48.0)), 1.0e-12);
    // The release time becomes about 1387 ms after scaling, so one hop covers only about 1.5 % of
    // the way.
    EXPECT_NEAR (stage->releaseCoefficient (0), 1.0 - std::exp (-1024.0 / (752.0 / 271.0 * 500.0 * 48.0)), 1.0e-12);
}

TEST (LancetSpectralStage, ABandThatStopsFadesOutWithoutAClick)
{
    auto stage = makeStage();
    configure (*stage, flatBand (-12.0), true, true);
    auto left = sine (96000, 200.0, 0.5), right = left;
    const auto input = left;
    for (size_t done = 0; done < left.size(); done += 64)
    {
        // 24000 is a multiple of 64, so a call starts exactly there. With another block size the
        // condition might never be met and the band would not stop.
        if (done == 24000)
            configure (*stage, flatBand (-12.0), false, false);
        float* channels[2] = { left.data() + done, right.data() + done };
        stage->process (channels, 64, nullptr, 0);
    }
    // Once faded out, the band's record returns to 0; a running one reports 1, as the priming test
    // shows.
    EXPECT_EQ (stage->recordState (0), 0) << "settled and idle";
    // Largest step between neighbouring output samples stays that of the sine at its full level.
    double largestStep = 0.0;
    for (size_t i = 1; i < left.size(); ++i)
        largestStep = std::max (largestStep, (double) std::abs (left[i] - left[i - 1]));
    // The steepest step of the undamped sine, about 0.013 a sample. A click would exceed it, and
    // the 5 % of headroom covers the slope the fade adds.
    const double sineStep = 0.5 * 2.0 * std::numbers::pi * 200.0 / rate;
    EXPECT_LT (largestStep, sineStep * 1.05);
    // Ends where the band is switched off, so this window sees only the full cut; the next one
    // starts long after the fade.
    EXPECT_NEAR (rmsDb (left, 12000, 24000) - rmsDb (input, 12000, 24000), -12.0, 0.1);
    EXPECT_NEAR (rmsDb (left, 80000, 96000) - rmsDb (input, 80000, 96000), 0.0, 0.05);
}

TEST (LancetSpectralStage, AKeyedBandFallsBackToTheProgrammeWhenTheKeyStops)
{
    // The stage is mono, so the second buffer given to run only fills its place.
    auto stage = makeStage (2048, 0, 1);
    auto band = flatBand (0.0, true);
    band.externalSidechain = true;
    band.thresholdDb = -30.0;
    band.rangeDb = -10.0;
    configure (*stage, band, true, true);

    // The programme is at -60 dB, 30 dB below the threshold, and the key at about -6 dB. Only the
    // key can therefore trigger the cut.
    auto quiet = sine (48000, 1000.0, 0.001), unused = quiet;
    const auto loudKey = sine (48000, 1000.0, 0.5);
    const auto input = quiet;
    run (*stage, quiet, unused, &loudKey);
    EXPECT_NEAR (rmsDb (quiet, 30000, 48000) - rmsDb (input, 30000, 48000), -10.0, 0.1) << "the loud key ducks the quiet programme";

    auto after = sine (96000, 1000.0, 0.001), unused2 = after;
    // Runs on with the same stage, so the cut of 10 dB is still in force at the start and has to
    // release before the measured window.
    run (*stage, after, unused2);
    EXPECT_NEAR (rmsDb (after, 80000, 96000) - rmsDb (input, 30000, 48000), 0.0, 0.1) << "no key: the quiet programme detects itself";
}

TEST (LancetSpectralStage, PrimingSetsTheHopPhase)
{
    auto stage = makeStage (4096);
    configure (*stage, flatBand (-6.0, true), true, true);
    stage->primeAt (1024 / 2 + 700);
    // The phase wraps at the hop size: 512 + 700 is 1212, which leaves 188.
    EXPECT_EQ (stage->hopPosition(), 1212 % 1024);
    EXPECT_EQ (stage->recordState (0), 1);
}

TEST (LancetSpectralStage, AFrameSpreadOverTheExtraDelayGivesTheSamplesOfAFrameTakenAtOnce)
{
    // With an extra delay a frame's output is first read that much later, so its work spreads over that
    // time. Its samples must be exactly those of a stage without the delay (whose frames run at once),
    // delayed: whatever the call sizes, with a key, an auditioned band and changes of the bands between
    // calls. The equaliser's own band designs, 24 dynamic bands detecting per bin.
    constexpr int frame = 4096, extra = 1024, length = 12 * frame;
    std::array<Band, SpectralStage::bandCount> bands {};
    std::array<bool, SpectralStage::bandCount> flags {};
    for (int b = 0; b < SpectralStage::bandCount; ++b)
    {
        auto& band = bands[(size_t) b];
        band.enabled = true;
        // Spaces the bands by 0.4 octaves, from 30 Hz to about 17.6 kHz, below half the sample
        // rate.
        band.frequencyHz = 30.0 * std::pow (2.0, b * 0.4);
        band.gainDb = (b % 3) - 1.0;
        band.q = 2.0;
        band.dynamic = true;
        band.spectral = true;
        band.thresholdDb = -30.0;
        // The differing divisors here and below mix boost, cut, density, automatic threshold and
        // keying, so the bands do not all share one combination.
        band.rangeDb = b % 5 == 0 ? 4.0 : -6.0;
        band.densityPercent = b % 2 == 0 ? 0.0 : 40.0;
        band.autoThreshold = b % 7 == 0;
        band.externalSidechain = b % 6 == 0;
        flags[(size_t) b] = true;
    }
    std::mt19937 random (3);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    std::vector<float> left ((size_t) length), right (left.size()), key (left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        // Swells between silence and full level about every 18850 samples, so the dynamic bands
        // have both attacks and releases to follow.
        const float swell = (float) (0.5 + 0.5 * std::sin ((double) i / 3000.0));
        left[i] = uniform (random) * swell;
        right[i] = uniform (random) * swell;
        // The key is still passed after the halfway point but holds silence.
        key[i] = i < left.size() / 2 ? uniform (random) : 0.0f;
    }

    // Changes at fixed samples: half the bands move, one is auditioned, then one stops and the key ends.
    auto changesAt = [&] (int sample, std::array<Band, SpectralStage::bandCount>& b, std::array<bool, SpectralStage::bandCount>& f) {
        // Edits the caller's own copies and returns true when the stage must be configured again.
        if (sample == 3 * frame + 100)
            for (int k = 0; k < SpectralStage::bandCount; k += 2)
                b[(size_t) k].gainDb += 2.0;
        if (sample == 5 * frame + 700)
            b[9].auditioned = true;
        if (sample == 7 * frame + 1)
        {
            b[9].auditioned = false;
            f[4] = false;
        }
        return sample == 3 * frame + 100 || sample == 5 * frame + 700 || sample == 7 * frame + 1;
    };
    auto render = [&] (int extraDelay, int call, double& reduction) {
        // No designer is set here, so the stage uses its own band designs. Each render starts from
        // a new stage and fresh copies of the bands.
        SpectralStage stage;
        EXPECT_TRUE (stage.prepare (rate, 2, frame, extraDelay));
        auto b = bands;
        auto f = flags;
        stage.configureBands (b, 3.8, 270.0, f, true);
        std::vector<float> l = left, r = right;
        reduction = 0.0;
        for (int done = 0; done < length;)
        {
            // The call is cut short so that it ends exactly at the next change. With calls of
            // 4096, the one starting at 12288 takes 100 samples to reach 12388. The bands thus
            // change at the same sample for all call sizes.
            int n = std::min (call, length - done);
            for (const int at : { 3 * frame + 100, 5 * frame + 700, 7 * frame + 1 })
                if (at > done && at < done + n)
                    n = at - done;
            float* channels[2] = { l.data() + done, r.data() + done };
            const float* keys[1] = { key.data() + done };
            stage.process (channels, n, keys, 1);
            done += n;
            // The meter is read after each call and the largest value kept, because it has moved
            // on by the end.
            reduction = std::max (reduction, stage.frameReductionDb());
            if (changesAt (done, b, f))
                stage.configureBands (b, 3.8, 270.0, f, false);
        }
        return std::array<std::vector<float>, 2> { l, r };
    };

    double atOnceReduction = 0.0;
    const auto atOnce = render (0, 64, atOnceReduction);
    // Were the bands idle, equal samples would say little about the spread work.
    EXPECT_GT (atOnceReduction, 1.0) << "the bands work";
    // Covers single samples, a size that does not divide the hop, and calls of four hops.
    for (const int call : { 64, 1, 333, 4096 })
    {
        double reduction = 0.0;
        const auto spread = render (extra, call, reduction);
        // Compared bit for bit, with each sample set against the one computed at once 1024 samples
        // earlier.
        for (int c = 0; c < 2; ++c)
            for (int i = extra; i < length; ++i)
                ASSERT_EQ (spread[(size_t) c][(size_t) i], atOnce[(size_t) c][(size_t) (i - extra)])
                    << "calls of " << call << ", channel " << c << ", sample " << i;
        // Read once a call, the meter sees every frame's reduction while calls are shorter than a hop.
        if (call <= frame / 4)
        {
            EXPECT_EQ (reduction, atOnceReduction) << "calls of " << call;
        }
    }
}

TEST (LancetSpectralStage, APrimedStageBuildingItsTablesInSlicesSoundsAsOneBuiltAtOnce)
{
    // A second engine primed on the audio thread builds the forced configuration's tables over the calls
    // before its first frame. Its samples must be those of a stage that built them at once: whatever the
    // call sizes and the hop phase (the first frame one sample to a hop away), with every band moved
    // while it last ran (the tables' bin ranges see its former responses and gains), and with a change
    // of the bands arriving before the slices are done. The equaliser's own designs, 24 bands.
    constexpr int frame = 4096, hop = frame / 4, length = 4 * frame;
    std::array<Band, SpectralStage::bandCount> before {}, after {};
    std::array<bool, SpectralStage::bandCount> flags {};
    for (int b = 0; b < SpectralStage::bandCount; ++b)
    {
        auto& band = before[(size_t) b];
        band.enabled = true;
        band.frequencyHz = 30.0 * std::pow (2.0, b * 0.4);
        band.q = 2.0;
        band.dynamic = true;
        band.spectral = b % 4 != 3;
        band.thresholdDb = -30.0;
        band.rangeDb = b % 5 == 0 ? 4.0 : -6.0;
        band.freeSidechainFilter = b % 6 == 1;
        flags[(size_t) b] = b != 20;
        // Copied before the gain is set, so both sets share everything but gain and q. The gains
        // before are whole numbers and those after end in .5, so no band keeps its gain.
        after[(size_t) b] = band;
        band.gainDb = (b % 3) - 1.0;
        after[(size_t) b].gainDb = 1.5 - (b % 4);
        after[(size_t) b].q = 1.0 + 0.1 * b;
    }
    std::mt19937 random (5);
    std::uniform_real_distribution<float> uniform (-0.5f, 0.5f);
    // The first half gives the stage a past, and the second is the part that is compared.
    std::vector<float> left ((size_t) (2 * length)), right (left.size());
    for (size_t i = 0; i < left.size(); ++i)
    {
        left[i] = uniform (random);
        right[i] = 0.6f * left[i] + 0.4f * uniform (random);
    }
    auto render = [&] (bool sliced, int phase, int call, int changeAt) {
        SpectralStage stage;
        EXPECT_TRUE (stage.prepare (rate, 2, frame, 0));
        stage.configureBands (before, 3.8, 270.0, flags, true);
        std::vector<float> l (left.begin(), left.begin() + length), r (right.begin(), right.begin() + length);
        run (stage, l, r); // responses and gains of its own before it is primed
        // Has to come before the forced configuration it applies to. After that the order is
        // configure, reset, prime.
        stage.sliceNextForcedBuilds (sliced);
        stage.configureBands (after, 3.8, 270.0, flags, true);
        stage.reset();
        stage.primeAt (phase);
        // The buffers were overwritten by the first run, so they are filled again with the
        // untouched second half.
        l.assign (left.begin() + length, left.end());
        r.assign (right.begin() + length, right.end());
        for (int done = 0; done < length;)
        {
            // Ends a call at the change, so with calls of 64 the fourth takes 8 samples to reach
            // 200. A changeAt of -1 is never ahead of done, which means no change.
            int n = std::min (call, length - done);
            if (changeAt > done && changeAt < done + n)
                n = changeAt - done;
            float* channels[2] = { l.data() + done, r.data() + done };
            stage.process (channels, n, nullptr, 0);
            done += n;
            if (done == changeAt)
            {
                // Works on a copy, since after is shared by all renders and has to stay the same
                // for the next one.
                auto moved = after;
                moved[3].gainDb += 3.0;
                stage.configureBands (moved, 3.8, 270.0, flags, false);
            }
        }
        return std::array<std::vector<float>, 2> { l, r };
    };
    // Phase 1023 leaves one sample before the first frame, so the change at 200 comes after it.
    // From phases 512, 5 and 0 the first frame is 512 to 1024 samples away and the change falls
    // before it.
    for (const int phase : { hop - 1, hop / 2, 5, 0 })
        for (const int call : { 64, 1, 333 })
            for (const int changeAt : { -1, 200 })
            {
                const auto atOnce = render (false, phase, call, changeAt);
                const auto inSlices = render (true, phase, call, changeAt);
                // Guards against two silent outputs that would compare equal. The input noise is
                // at about -11 dB.
                EXPECT_GT (rmsDb (atOnce[0], frame, length), -20.0);
                for (int c = 0; c < 2; ++c)
                    ASSERT_EQ (inSlices[(size_t) c], atOnce[(size_t) c])
                        << "phase " << phase << ", calls of " << call << ", change at " << changeAt << ", channel " << c;
            }
}
