/*
 * Drives the equaliser adapter as a host would: prepare with a rate, block size, channel count and
 * a vector of normalised values, then process blocks in place with the values current for each
 * block. The helpers build such vectors from the parameter specs and push a tone through in
 * blocks. The tests follow what happens to a changed vector: taken at once, faded in, or held
 * pending when it would alter the latency. They also check bypass, the external key, the reported
 * tail, and that processing neither allocates nor locks.
 */
#include "Core/Lancet/LancetAdapter.h"

#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vantor;
using namespace vantor::test;

namespace
{
std::vector<float> defaults()
{
    std::vector<float> v;
    for (const auto& spec : eq::buildParameterSpecs())
        v.push_back (spec.defaultNormalised);
    return v;
}

// Turns a value in real units (Hz, dB) into the normalised form the adapter reads. The whole spec
// list is built again for each call, so this belongs in test set-up and not inside a real-time
// section.
void setPlain (std::vector<float>& v, size_t index, double plain) { v[index] = eq::buildParameterSpecs()[index].normalise (plain); }

// Fields not set here, such as shape and placement, keep their defaults. Two vectors made for the
// same band and frequency differ only in gain.
std::vector<float> withBell (int band, double hz, double gainDb)
{
    auto v = defaults();
    v[eq::position ((size_t) band, eq::FilterField::enabled)] = 1.0f;
    setPlain (v, eq::position ((size_t) band, eq::FilterField::frequency), hz);
    setPlain (v, eq::position ((size_t) band, eq::FilterField::gain), gainDb);
    return v;
}

/** Runs blocks of a tone through the adapter; returns the left output. */
std::vector<float> runTone (LancetEngineAdapter& a, const std::vector<float>& values, double hz, int samples, int block = 64,
                            bool bypassed = false)
{
    // Both channels start as the same tone and are overwritten block by block, so the returned
    // left channel holds the output.
    auto l = signals::sine (hz, 48000.0, samples, 0.25f), r = l;
    for (int at = 0; at < samples; at += block)
    {
        float* ch[2] = { l.data() + at, r.data() + at };
        // The last block is cut to what remains: 640 samples make ten full blocks of 64, while 100
        // would make one of 64 and one of 36.
        EXPECT_TRUE (a.process (ch, 2, std::min (block, samples - at), values, bypassed));
    }
    return l;
}
} // namespace

TEST (LancetAdapter, PreparationRefusalsSayInvalidConfiguration)
{
    LancetEngineAdapter a;
    auto v = defaults();
    // A value vector cut short is refused before anything is built from it.
    EXPECT_EQ (a.prepare (48000.0, 64, 2, std::span<const float> (v).first (541), false).getErrorMessage(), "Invalid Lancet EQ configuration");
    EXPECT_EQ (a.prepare (22050.0, 64, 2, v, false).getErrorMessage(), "Invalid Lancet EQ configuration");
    auto mid = v;
    mid[eq::position (0, eq::FilterField::enabled)] = 1.0f;
    mid[eq::position (0, eq::FilterField::placement)] = 0.75f;
    // The same placement is refused on one channel and accepted on two just below, so the channel
    // count is what decides.
    EXPECT_EQ (a.prepare (48000.0, 64, 1, mid, false).getErrorMessage(), "Invalid Lancet EQ configuration");
    // An earlier refusal leaves the adapter usable: a good configuration on the same object still
    // prepares.
    EXPECT_TRUE (a.prepare (48000.0, 64, 2, mid, false).wasOk());
    EXPECT_EQ (a.latencySamples(), 0);
    EXPECT_FALSE (a.engines().hasSecond());
}

TEST (LancetAdapter, ABandChangeIsTakenInPlace)
{
    LancetEngineAdapter a;
    const auto flat = withBell (3, 1000.0, 0.0);
    ASSERT_TRUE (a.prepare (48000.0, 64, 2, flat, false).wasOk());
    const auto before = runTone (a, flat, 1000.0, 9600);
    // The RMS of a sine is its peak over the square root of 2: 0.25 gives -12.04 - 3.01 = -15.05
    // dB. The first 4800 samples are left out so that the start does not count.
    EXPECT_NEAR (measure::rmsDb (before, 4800), 20.0 * std::log10 (0.25 / std::sqrt (2.0)), 0.01);
    const auto boosted = withBell (3, 1000.0, 6.0);
    const auto after = runTone (a, boosted, 1000.0, 9600);
    // Both vectors need the same latency, so the new gain goes into the running engine and nothing
    // waits for another prepare.
    EXPECT_FALSE (a.hasPendingChange());
    EXPECT_NEAR (measure::rmsDb (after, 4800) - measure::rmsDb (before, 4800), 6.0, 0.1);
    // A gain of 6 dB is a factor of 1.995, so the peak is about 0.499 and the rounded factor of 2
    // stays within the tolerance.
    EXPECT_NEAR (a.meters().outputPeak, 0.25f * 2.0f, 0.01f);
    EXPECT_NEAR (a.meters().inputPeak, 0.25f, 0.001f);
}

TEST (LancetAdapter, ALatencyChangeStaysPendingUntilTheNextPreparation)
{
    LancetEngineAdapter a;
    auto v = withBell (0, 1000.0, 6.0);
    ASSERT_TRUE (a.prepare (48000.0, 64, 2, v, false).wasOk());
    auto natural = v;
    // This phase mode needs 64 samples of latency where the running plan has none, so the change
    // cannot be taken while audio runs.
    natural[eq::position (eq::PhaseSetting::phaseMode)] = 0.5f;
    runTone (a, natural, 1000.0, 640);
    EXPECT_TRUE (a.hasPendingChange());
    EXPECT_EQ (a.latencySamples(), 0) << "the running plan stays";
    // Offering the same values again must neither apply the change nor clear the pending mark.
    runTone (a, natural, 1000.0, 640);
    EXPECT_TRUE (a.hasPendingChange());
    // The next preparation takes the set.
    ASSERT_TRUE (a.prepare (48000.0, 64, 2, natural, false).wasOk());
    EXPECT_EQ (a.latencySamples(), 64);
    EXPECT_FALSE (a.hasPendingChange());
    // The tail is the latency divided by 44100 plus a quarter of a second, although the engine
    // runs at 48000: 64 / 44100 + 0.25 = 0.25145 s.
    EXPECT_NEAR (a.tailSeconds(), 64.0 / 44100.0 + 0.25, 1.0e-12);
}

TEST (LancetAdapter, ChangesDuringACrossfadeAreNotRecorded)
{
    LancetEngineAdapter a;
    auto base = withBell (0, 500.0, 3.0);
    base[eq::position (1, eq::FilterField::enabled)] = 1.0f;
    base[eq::position (eq::OutputSetting::character)] = 0.5f; // Subtle: a second engine for crossfades
    ASSERT_TRUE (a.prepare (48000.0, 64, 2, base, false).wasOk());
    ASSERT_TRUE (a.engines().hasSecond());
    // The character stage alone accounts for these 3 samples; the phase mode is still at its
    // default.
    EXPECT_EQ (a.latencySamples(), 3);

    auto crossfaded = base; // two bands and the level: a crossfade
    setPlain (crossfaded, eq::position (0, eq::FilterField::gain), -3.0);
    setPlain (crossfaded, eq::position (1, eq::FilterField::gain), 2.0);
    setPlain (crossfaded, eq::position (eq::OutputSetting::outputLevel), -2.0);
    // One block of 64 is shorter than the fade, so the crossfade is still under way when the next
    // values arrive.
    runTone (a, crossfaded, 1000.0, 64);
    ASSERT_TRUE (a.engines().isCrossfading());

    auto passing = crossfaded, last = crossfaded;
    // The -9 dB level is offered only while the engines fade. It must neither cut the fade short
    // nor be left waiting afterwards.
    setPlain (passing, eq::position (eq::OutputSetting::outputLevel), -9.0);
    setPlain (last, eq::position (eq::OutputSetting::outputLevel), -4.0);
    runTone (a, passing, 1000.0, 320);
    EXPECT_TRUE (a.engines().isCrossfading());
    // These 1280 samples outlast the rest of the fade. The adapter then compares the values it is
    // given with the engine that now runs and moves to -4 dB.
    runTone (a, last, 1000.0, 1280);
    EXPECT_FALSE (a.engines().isCrossfading());
    // The level has been through a normalised float and back, hence a small tolerance instead of
    // equality.
    EXPECT_NEAR (a.engines().active().configuration().outputLevelDb, -4.0, 1.0e-4);
    EXPECT_FALSE (a.hasPendingChange());
}

TEST (LancetAdapter, BypassOfAZeroLatencyEngineFadesToTheInput)
{
    LancetEngineAdapter a;
    const auto v = withBell (0, 1000.0, 9.0);
    ASSERT_TRUE (a.prepare (48000.0, 64, 2, v, false).wasOk());
    runTone (a, v, 1000.0, 4800);
    // The filter has already settled on a 9 dB boost, so bypass has to fade from a clearly
    // different signal. The comparison starts at sample 9600, 200 ms into the bypass, once the
    // fade is over.
    const auto out = runTone (a, v, 1000.0, 19200, 64, true);
    const auto in = signals::sine (1000.0, 48000.0, 19200, 0.25f);
    double worst = 0.0;
    for (size_t n = 9600; n < in.size(); ++n)
        worst = std::max (worst, (double) std::fabs (out[n] - in[n]));
    EXPECT_LT (worst, 1.0e-5);
}

TEST (LancetAdapter, KeyedBandsHearTheKeyWhetherOrNotTheAnalyserDoes)
{
    LancetEngineAdapter a;
    // A gain of almost 0 dB leaves the band nearly flat, so the reduction read from the meters
    // comes from its dynamics.
    auto v = withBell (2, 1000.0, 0.0001);
    v[eq::position (2, eq::DynamicField::dynamic)] = 1.0f;
    v[eq::position (2, eq::DetectorField::sidechain)] = 1.0f;
    ASSERT_TRUE (a.prepare (48000.0, 64, 2, v, false).wasOk());
    const auto key = signals::sine (1000.0, 48000.0, 64, 0.9f);
    const float* keys[1] = { key.data() };
    float peakReduction = 0.0f;
    for (int b = 0; b < 300; ++b)
    {
        std::vector<float> l (64, 0.0f), r (64, 0.0f);
        float* ch[2] = { l.data(), r.data() };
        // The key is attached before each block and detached after it, so the adapter does not
        // hold the pointer between blocks. The last argument is false: the band still hears the
        // key, but the analyser's external tap gets nothing.
        a.setSidechain (keys, 1, false);
        ASSERT_TRUE (a.process (ch, 2, 64, v, false));
        a.setSidechain (nullptr, 0, false);
        // The largest reduction over 300 blocks (19200 samples, 0.4 s) is kept, because the gain
        // needs time to reach its range.
        peakReduction = std::max (peakReduction, a.meters().gainReductionDb);
    }
    EXPECT_NEAR (peakReduction, 6.0f, 0.3f) << "a loud key drives the band to its range on a silent programme";
    EXPECT_FALSE (a.spectrumAnalyser().hasAudio (eq::Tap::external));
    // Silent programme still counts as frames on the pre tap; only the key was kept from the
    // analyser.
    EXPECT_TRUE (a.spectrumAnalyser().framesWritten (eq::Tap::pre) > 0);
}

TEST (LancetAdapter, TailOfALinearPhaseMaximumConfiguration)
{
    LancetEngineAdapter a;
    auto v = defaults();
    v[eq::position (eq::PhaseSetting::phaseMode)] = 1.0f;
    v[eq::position (eq::PhaseSetting::phaseResolution)] = 1.0f;
    ASSERT_TRUE (a.prepare (96000.0, 64, 2, v, false).wasOk());
    // At 96 kHz this is half of a 262144-tap filter plus a block of 2048: 131072 + 2048 = 133120
    // samples.
    EXPECT_EQ (a.latencySamples(), 133120);
    EXPECT_NEAR (a.tailSeconds(), 133120.0 / 44100.0 + 0.25, 1.0e-12);
    EXPECT_NEAR (a.tailSeconds(), 3.2686, 1.0e-4);
}

TEST (LancetAdapter, ProcessesWithoutAllocatingOrLockingAt48And192Kilohertz)
{
    for (const double rate : { 48000.0, 192000.0 })
    {
        // Every band dynamic on a moving programme, bands changing, solo and listening switched.
        auto start = defaults();
        for (size_t b = 0; b < eq::bandCount; ++b)
        {
            start[eq::position (b, eq::FilterField::enabled)] = 1.0f;
            // Normalised shapes of 0, 0.125 and 0.25 repeat over the bands, so neighbouring bands
            // run different filter designs.
            start[eq::position (b, eq::FilterField::shape)] = (float) (b % 3) / 8.0f; // bells and shelves
            setPlain (start, eq::position (b, eq::FilterField::frequency), 40.0 * std::pow (1.3, (double) b));
            setPlain (start, eq::position (b, eq::FilterField::gain), (b % 2 ? 4.0 : -4.0));
            start[eq::position (b, eq::DynamicField::dynamic)] = 1.0f;
            setPlain (start, eq::position (b, eq::DynamicField::threshold), -40.0);
        }
        auto moved = start;
        // Every third band has the first of the three shapes, so only those bands change gain
        // between the two sets.
        for (size_t b = 0; b < eq::bandCount; b += 3)
            setPlain (moved, eq::position (b, eq::FilterField::gain), 7.0);
        moved[eq::position (eq::OutputSetting::solo)] = 5.0f / 24.0f;
        moved[eq::position (eq::OutputSetting::autoGain)] = 1.0f;
        moved[eq::position (eq::OutputSetting::outputPan)] = 0.7f;

        LancetEngineAdapter a;
        ASSERT_TRUE (a.prepare (rate, 64, 2, start, false).wasOk());
        // Signals and keys are made before the guarded section, since building them allocates.
        auto l = signals::noise (64 * 400, 0.5f, 3), r = signals::noise (64 * 400, 0.5f, 4);
        const auto key = signals::noise (64, 0.8f, 9);
        const float* keys[1] = { key.data() };
        // Refusals are counted and checked afterwards, because a failing expectation builds its
        // message on the heap and would itself break the real-time check.
        int refused = 0;
        EXPECT_REALTIME_SAFE ({
            for (int b = 0; b < 400; ++b)
            {
                float* ch[2] = { l.data() + 64 * b, r.data() + 64 * b };
                a.setSidechain (keys, 1, b % 2 == 0);
                // The values switch every 25 blocks: 0 to 24 use the first set, 25 to 49 the
                // second. Bypass covers the last ten blocks of each hundred, so at block 100 the
                // bypass ends and the values change together.
                if (! a.process (ch, 2, 64, (b / 25) % 2 ? moved : start, b % 100 >= 90))
                    ++refused;
                a.setSidechain (nullptr, 0, false);
                (void) a.meters();
                (void) a.latencySamples();
            }
        });
        EXPECT_EQ (refused, 0) << rate;
    }
}
