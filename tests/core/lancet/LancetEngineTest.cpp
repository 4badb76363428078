/*
 * Runs the equaliser engine on tones, noise and constant signals and measures what comes out,
 * mostly by level and in places sample by sample. The usual path is to build a Config, prepare an
 * Engine with it, let it settle on some audio, apply a changed Config in place and process again.
 * Filter state, fades and pending transitions live in the engine between calls and advance with
 * the samples processed, so the order and length of the runs are part of each test. The pair tests
 * add a second engine that is primed with the new setting and blended in, compared with two
 * separately running references.
 */
#include "Core/Lancet/LancetEngine.h"

#include "kit/EngineTestKit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

using namespace vantor::eq;
namespace measure = vantor::test::measure;
namespace signals = vantor::test::signals;

namespace
{
// At this rate 48 samples are one millisecond, so the 20 ms fades last 960 samples and the 10 ms
// gain glide 480.
constexpr double rate = 48000.0;

// Returns an enabled band; fields without an argument, such as q and the dynamics, keep the
// defaults of Band and are set by the caller where a test needs them.
Band bandOf (int shape, double hz, double gainDb, int placement = Placement::stereo)
{
    Band b;
    b.enabled = true;
    b.shape = shape;
    b.frequencyHz = hz;
    b.gainDb = gainDb;
    b.placement = placement;
    return b;
}

// A failed preparation is recorded by the expectation but the engine is returned anyway, so later
// checks in that test may fail as a consequence.
std::unique_ptr<Engine> preparedEngine (const Config& c, int channels = 2, double sampleRate = rate)
{
    auto e = std::make_unique<Engine>();
    EXPECT_TRUE (e->prepare (sampleRate, channels, c));
    return e;
}

/** Runs a stereo signal through an engine in 64-sample blocks; left and right out. */
std::pair<std::vector<float>, std::vector<float>> run (Engine& e, std::vector<float> l, std::vector<float> r, int block = 64)
{
    // The vectors came in by value and are processed in place, so the caller's input stays intact
    // for comparison. Engine state carries over from one run to the next. The last block may be
    // shorter: 480 samples go through as seven blocks of 64 and one of 32.
    for (size_t at = 0; at < l.size(); at += (size_t) block)
    {
        const int n = (int) std::min<size_t> ((size_t) block, l.size() - at);
        float* ch[2] = { l.data() + at, r.data() + at };
        EXPECT_TRUE (e.process (ch, 2, n, nullptr, 0));
    }
    return { l, r };
}

// The level a clean sine should measure: amplitude 0.25 has an RMS of about 0.177, or -15.05 dB.
// Subtracting it from a measured level leaves the gain of the engine.
double sineRmsDb (double amplitude) { return 20.0 * std::log10 (amplitude / std::sqrt (2.0)); }
} // namespace

TEST (LancetEngine, TonesAtBandCentresCarryTheBandGains)
{
    // Bands spread over the spectrum, each far enough from the others that its centre shows its own gain.
    Config c;
    // Neighbouring centres are two octaves apart and the bands are narrow with q 4, which keeps
    // the influence of one band at another's centre inside the 0.2 dB tolerance.
    const double centres[] = { 40.0, 160.0, 640.0, 2560.0, 10240.0 };
    const double gains[] = { 6.0, -9.0, 12.0, -4.0, 3.0 };
    for (size_t i = 0; i < 5; ++i)
    {
        c.bands[i * 4] = bandOf (Shape::bell, centres[i], gains[i]);
        c.bands[i * 4].q = 4.0;
    }
    for (const int channels : { 1, 2 })
    {
        auto e = preparedEngine (c, channels);
        EXPECT_EQ (e->latencySamples(), 0);
        for (size_t i = 0; i < 5; ++i)
        {
            const int n = 48000;
            auto x = signals::sine (centres[i], rate, n, 0.25f);
            auto l = x, r = x;
            for (size_t at = 0; at < l.size(); at += 64)
            {
                // Two pointers are handed over in both cases, but the channel count decides how
                // many are used. The left channel is the one measured because it is processed
                // either way.
                float* ch[2] = { l.data() + at, r.data() + at };
                ASSERT_TRUE (e->process (ch, channels, 64, nullptr, 0));
            }
            EXPECT_NEAR (measure::rmsDb (l, 24000) - sineRmsDb (0.25), gains[i], 0.2) << centres[i] << " Hz, " << channels << " channels";
        }
    }
}

// Both inputs carry the same tone, so mid = (L + R) / 2 is the whole tone and side = (L - R) / 2
// is zero. A Side band therefore shows no gain here, even though it is active.
TEST (LancetEngine, PlacementsActOnTheirChannels)
{
    struct Case
    {
        int placement;
        double leftDb, rightDb; // for the same tone on both inputs
    };
    const Case cases[] = {
        { Placement::stereo, 6.0, 6.0 },
        { Placement::left, 6.0, 0.0 },
        { Placement::right, 0.0, 6.0 },
        { Placement::mid, 6.0, 6.0 },   // a centred tone is all mid
        { Placement::side, 0.0, 0.0 },  // and has no side
    };
    for (const auto& c : cases)
    {
        Config config;
        config.bands[0] = bandOf (Shape::bell, 1000.0, 6.0, c.placement);
        auto e = preparedEngine (config);
        const auto x = signals::sine (1000.0, rate, 24000, 0.25f);
        const auto [l, r] = run (*e, x, x);
        EXPECT_NEAR (measure::rmsDb (l, 12000) - sineRmsDb (0.25), c.leftDb, 0.1) << c.placement;
        EXPECT_NEAR (measure::rmsDb (r, 12000) - sineRmsDb (0.25), c.rightDb, 0.1) << c.placement;
    }
}

TEST (LancetEngine, SoloFadesTheListenSignalInOverTwentyMilliseconds)
{
    Config c;
    c.bands[2] = bandOf (Shape::bell, 1000.0, -6.0);
    auto e = preparedEngine (c);
    const auto low = signals::sine (100.0, rate, 9600, 0.25f);
    // The level before any solo is kept as the reference for the end of the test, where the engine
    // must come back to it.
    const double unsoloedDb = measure::rmsDb (run (*e, low, low).first, 4800);

    Config solo = c;
    solo.soloBand = 2;
    // Applying the solo only sets the target. The mix is still 0 right afterwards, because it
    // advances with processed samples: 480 of 960 give 0.5 and the next 480 complete it.
    ASSERT_TRUE (e->applyInPlace (solo, false));
    EXPECT_EQ (e->currentListenMix(), 0.0);
    // 480 samples into the fade the listen signal is half in.
    auto [l, r] = run (*e, signals::sine (100.0, rate, 480, 0.25f), signals::sine (100.0, rate, 480, 0.25f));
    EXPECT_NEAR (e->currentListenMix(), 0.5, 1.0e-9);
    run (*e, signals::sine (100.0, rate, 480, 0.25f), signals::sine (100.0, rate, 480, 0.25f));
    EXPECT_EQ (e->currentListenMix(), 1.0);
    // Soloed, a tone far below the band is mostly gone; one at its centre passes.
    const auto [quiet, q2] = run (*e, signals::sine (100.0, rate, 24000, 0.25f), signals::sine (100.0, rate, 24000, 0.25f));
    EXPECT_LT (measure::rmsDb (quiet, 12000) - sineRmsDb (0.25), -30.0);
    const auto [centre, c2] = run (*e, signals::sine (1000.0, rate, 24000, 0.25f), signals::sine (1000.0, rate, 24000, 0.25f));
    // The band cuts by 6 dB, yet its centre is heard near 0 dB. The listen signal picks out the
    // band's region and does not include its gain.
    EXPECT_NEAR (measure::rmsDb (centre, 12000) - sineRmsDb (0.25), 0.0, 1.0);

    // Un-soloed, the fade runs back out and the engine returns to its fast path.
    ASSERT_TRUE (e->applyInPlace (c, false));
    // This run is longer than the fade, and its output is dropped because it contains the
    // transition. Only the following run is compared with the level from before the solo.
    run (*e, low, low);
    EXPECT_EQ (e->currentListenMix(), 0.0);
    const auto [back, b2] = run (*e, low, low);
    EXPECT_NEAR (measure::rmsDb (back, 4800), unsoloedDb, 0.01);
}

TEST (LancetEngine, ListenRequestWinsOverTheSoloBand)
{
    Config c;
    c.bands[0] = bandOf (Shape::lowShelf, 200.0, 6.0);
    c.bands[1] = bandOf (Shape::highShelf, 8000.0, 6.0);
    c.soloBand = 0;
    auto e = preparedEngine (c);
    // The configuration asks for band 0 and the request for band 1, so the measured filtering
    // tells which one won.
    e->requestListenBand (1);
    // 2400 samples of silence are 50 ms, enough for the listen fade to finish before the tones
    // that are measured.
    run (*e, signals::silence (2400), signals::silence (2400));
    // Band 1 (a high shelf) is heard through a low cut: a low tone is gone, a high one passes.
    const auto [low, l2] = run (*e, signals::sine (100.0, rate, 24000, 0.25f), signals::sine (100.0, rate, 24000, 0.25f));
    const auto [high, h2] = run (*e, signals::sine (12000.0, rate, 24000, 0.25f), signals::sine (12000.0, rate, 24000, 0.25f));
    EXPECT_LT (measure::rmsDb (low, 12000), measure::rmsDb (high, 12000) - 40.0);
}

// The bell and the lowered output level both alter the signal, so a bypass that left either of
// them in the path would miss the input by far more than the tolerance. Natural phase adds the
// case with latency, where the dry signal must be delayed to line up.
TEST (LancetEngine, BypassFadesToTheAlignedInput)
{
    for (const int phaseMode : { PhaseMode::zeroLatency, PhaseMode::naturalPhase })
    {
        Config c;
        c.phaseMode = phaseMode;
        c.bands[0] = bandOf (Shape::bell, 1000.0, 9.0);
        c.outputLevelDb = -6.0;
        auto e = preparedEngine (c);
        const int latency = e->latencySamples();
        EXPECT_EQ (latency, phaseMode == PhaseMode::naturalPhase ? 64 : 0);
        const auto x = signals::noise (9600, 0.25f, 7);
        run (*e, x, x);

        Config bypassed = c;
        bypassed.bypassed = true;
        ASSERT_TRUE (e->applyInPlace (bypassed, false));
        const auto input = signals::noise (19200, 0.25f, 8);
        const auto [l, r] = run (*e, input, input);
        // After the 20 ms fade (and the 10 ms gain glide) the output is the input, delayed by the latency.
        double worst = 0.0;
        // Comparison starts 200 ms after the switch, well past the fade and the glide. Starting
        // there also keeps n - latency from going below zero.
        for (size_t n = 9600; n < input.size(); ++n)
            worst = std::max (worst, (double) std::fabs (l[n] - input[n - (size_t) latency]));
        EXPECT_LT (worst, 1.0e-5) << phaseMode;
        if (latency > 0)
        {
            EXPECT_EQ (e->currentBypassMix(), 1.0);
        }
    }
}

// The measured compensation is the negative of what the bands add for a centred signal. The stereo
// results follow the left output: a Left band counts in full and a Right band not at all, Mid
// counts and Side is empty. With one channel the placement has no influence.
TEST (LancetEngine, AutoGainMeasuresTheCentredResponse)
{
    // A high shelf at 10 Hz lifts everything the measurement sees by its gain.
    struct Case
    {
        int placement;
        double expectedDb;
    };
    const Case cases[] = {
        { Placement::stereo, -6.0 }, { Placement::left, -6.0 }, { Placement::right, 0.0 },
        { Placement::mid, -6.0 }, { Placement::side, 0.0 },
    };
    for (const auto& c : cases)
    {
        Config config;
        // With its corner at 10 Hz, the shelf raises the audible range evenly, so the expected
        // answer is simply the shelf gain with its sign turned.
        config.bands[4] = bandOf (Shape::highShelf, 10.0, 6.0, c.placement);
        EXPECT_NEAR (measureAutoGainDb (config, rate, 2), c.expectedDb, 0.05) << c.placement;
        EXPECT_NEAR (measureAutoGainDb (config, rate, 1), -6.0, 0.05) << "a mono engine hears every band as Stereo";
    }
    EXPECT_EQ (measureAutoGainDb (Config {}, rate, 2), 0.0);

    // The same shelf inside a running engine: +6 dB from the band and -6 dB from auto gain leave
    // the tone at its input level.
    Config boosted;
    boosted.bands[0] = bandOf (Shape::highShelf, 10.0, 6.0);
    boosted.autoGain = true;
    auto e = preparedEngine (boosted);
    const auto x = signals::sine (1000.0, rate, 24000, 0.25f);
    const auto [l, r] = run (*e, x, x);
    EXPECT_NEAR (measure::rmsDb (l, 12000) - sineRmsDb (0.25), 0.0, 0.1);
}

TEST (LancetEngine, OutputPanInvertAndMidSide)
{
    struct Case
    {
        double pan;
        bool midSide;
        bool invert;
        double leftGain, rightGain; // for a left-only input: what reaches each side
    };
    const Case cases[] = {
        { 50.0, false, false, 0.5, 0.0 },
        { -50.0, false, false, 1.0, 0.0 },
        { 0.0, false, true, -1.0, 0.0 },
        { 50.0, true, false, 0.75, -0.25 }, // mid (L/2) x 0.5 plus side (L/2) x 1
    };
    for (const auto& c : cases)
    {
        Config config;
        config.outputPanPercent = c.pan;
        config.midSidePan = c.midSide;
        config.invert = c.invert;
        auto e = preparedEngine (config);
        std::vector<float> l (256, 0.5f), r (256, 0.0f);
        float* ch[2] = { l.data(), r.data() };
        // The last of 256 samples comes before a 480-sample glide could finish, so this also
        // relies on a freshly prepared engine starting at its target gains.
        ASSERT_TRUE (e->process (ch, 2, 256, nullptr, 0));
        EXPECT_NEAR (l[255], 0.5 * c.leftGain, 1.0e-6) << c.pan;
        EXPECT_NEAR (r[255], 0.5 * c.rightGain, 1.0e-6) << c.pan;
    }
}

// Silence must give exactly zero, so the character stage may add neither offset nor noise. Subtle
// and Warm both report 3 samples of latency, which is what allows a switch between them in place;
// Clean has a different latency and needs a new preparation.
TEST (LancetEngine, CharacterIsSilentOnSilenceAndSwitchesInPlace)
{
    for (const int character : { Character::subtle, Character::warm })
    {
        Config c;
        c.character = character;
        auto e = preparedEngine (c);
        EXPECT_EQ (e->latencySamples(), 3);
        const auto [l, r] = run (*e, signals::silence (4800), signals::silence (4800));
        EXPECT_EQ (measure::peak (l), 0.0f) << character;
        const auto [tone, t2] = run (*e, signals::sine (1000.0, rate, 24000, 0.5f), signals::sine (1000.0, rate, 24000, 0.5f));
        EXPECT_NEAR (measure::toneDb (tone, 1000.0, rate, 8192), measure::toneDb (signals::sine (1000.0, rate, 24000, 0.5f), 1000.0, rate, 8192), 1.0);
    }
    Config subtle;
    subtle.character = Character::subtle;
    auto e = preparedEngine (subtle);
    Config warm = subtle;
    warm.character = Character::warm;
    EXPECT_TRUE (e->applyInPlace (warm, false)) << "same plan: switched in place";
    Config clean = subtle;
    clean.character = Character::clean;
    EXPECT_FALSE (e->applyInPlace (clean, false)) << "Clean has no character delay: a plan change";
}

// Gain and band changes arrive together, and the filtered signal lags by the latency. Raising the
// level at once would lift samples still made with the old setting, so the rise is held back,
// while a fall may begin immediately.
TEST (LancetEngine, RaisedLevelWaitsForTheLatencyAndALoweredOneDoesNot)
{
    for (const double level : { 6.0, -6.0 })
    {
        Config c;
        c.phaseMode = PhaseMode::naturalPhase;
        c.bands[0] = bandOf (Shape::bell, 5000.0, 3.0);
        auto e = preparedEngine (c);
        const int latency = e->latencySamples();
        // A constant signal makes the output equal the level gain, because a bell at 5 kHz leaves
        // 0 Hz alone. Changing its gain from 3 to 4 dB therefore does not disturb the readings.
        std::vector<float> warm (4800, 0.25f);
        run (*e, warm, warm);
        Config next = c;
        next.outputLevelDb = level;
        next.bands[0].gainDb = 4.0;
        ASSERT_TRUE (e->applyInPlace (next, false));
        std::vector<float> dc (4800, 0.25f);
        const auto [l, r] = run (*e, dc, dc);
        if (level > 0.0)
        {
            // With a latency of 64, index 63 is the last sample that must still show the old
            // level; 100 samples past the latency the rise has to be visible. At the end +6 dB
            // gives about 0.499 and -6 dB about 0.125.
            EXPECT_NEAR (l[(size_t) latency - 1], 0.25f, 1.0e-4) << "the rise waits for the latency";
            EXPECT_GT (l[(size_t) latency + 100], 0.26f);
        }
        else
        {
            EXPECT_LT (l[10], 0.2499f) << "a fall starts at once";
        }
        EXPECT_NEAR (l.back(), 0.25 * std::pow (10.0, level / 20.0), 1.0e-3);
    }
}

// Builds variants on top of each other to find where the decision flips. Two changed bands alone,
// or one changed band with a new level, are handled in place; two changed bands together with a
// new level need the second engine.
TEST (LancetEnginePair, NeedsCrossfadeByWhatChanged)
{
    Config base;
    base.character = Character::subtle; // a character without a linear FIR: the pair has a second engine
    base.bands[0] = bandOf (Shape::bell, 100.0, 3.0);
    base.bands[1] = bandOf (Shape::bell, 1000.0, 3.0);
    EnginePair pair;
    // Only the first engine is prepared: the decision is made from the two configurations and the
    // pair's state, and no audio is processed here.
    ASSERT_TRUE (pair.engineA.prepare (rate, 2, base));
    auto oneBand = base;
    oneBand.bands[0].gainDb = 4.0;
    auto twoBands = oneBand;
    twoBands.bands[1].gainDb = 4.0;
    auto twoBandsAndLevel = twoBands;
    twoBandsAndLevel.outputLevelDb = 1.0;
    auto oneBandAndLevel = oneBand;
    oneBandAndLevel.outputLevelDb = 1.0;
    auto bothOff = base;
    bothOff.bands[5].enabled = false;
    bothOff.bands[5].gainDb = 9.0; // a disabled band changing changes nothing
    EXPECT_FALSE (Engine::needsCrossfade (pair, base, oneBand));
    EXPECT_FALSE (Engine::needsCrossfade (pair, base, twoBands));
    EXPECT_TRUE (Engine::needsCrossfade (pair, base, twoBandsAndLevel));
    EXPECT_FALSE (Engine::needsCrossfade (pair, base, oneBandAndLevel));
    EXPECT_FALSE (Engine::needsCrossfade (pair, base, bothOff));
    // The band records stay as they were, but the scale alters what both enabled bands do, so a
    // plain comparison of records would not reveal this change.
    auto gainScale = base;
    gainScale.gainScalePercent = 50.0;
    gainScale.autoGain = true;
    EXPECT_TRUE (Engine::needsCrossfade (pair, base, gainScale)) << "gain scale changes every enabled band";
}

// The blend is checked sample by sample against two engines that never crossfade. This works only
// if their histories match those in the pair: the old reference gets the same warm-up as the
// active engine, and the new one gets the same priming as the idle engine and no warm-up.
TEST (LancetEnginePair, CrossfadeBlendsFromTheLatencyOnAndHandsOver)
{
    Config before;
    before.character = Character::subtle;
    before.bands[0] = bandOf (Shape::bell, 1000.0, 6.0);
    before.bands[1] = bandOf (Shape::bell, 3000.0, 6.0);
    Config after = before;
    after.bands[0].gainDb = -6.0;
    after.bands[1].gainDb = -6.0;
    after.outputLevelDb = -3.0;

    EnginePair pair;
    pair.reset (rate);
    ASSERT_TRUE (pair.engineA.prepare (rate, 2, before));
    auto second = std::make_unique<Engine>();
    ASSERT_TRUE (second->prepare (rate, 2, before));
    // The pair takes ownership of the second engine, so it is reached through idle() from here on.
    pair.resetSecond (std::move (second));
    pair.reset (rate);

    // Two references: the old setting running on, and the new one primed at the switch.
    Engine oldRef, newRef;
    ASSERT_TRUE (oldRef.prepare (rate, 2, before));
    ASSERT_TRUE (newRef.prepare (rate, 2, before));

    const auto warmUp = signals::noise (4800, 0.25f, 3);
    run (pair.engineA, warmUp, warmUp);
    run (oldRef, warmUp, warmUp);

    ASSERT_TRUE (Engine::needsCrossfade (pair, pair.active().configuration(), after));
    // The idle engine must hold the new setting before the fade starts, as startCrossfade takes no
    // configuration of its own. The new reference is primed with identical arguments, so both
    // begin in the same state.
    ASSERT_TRUE (pair.idle()->primeForCrossfade (after, -1, 0));
    ASSERT_TRUE (newRef.primeForCrossfade (after, -1, 0));
    pair.startCrossfade();

    const auto x = signals::noise (2560, 0.25f, 4);
    auto l = x, r = x;
    for (size_t at = 0; at < l.size(); at += 64)
    {
        float* ch[2] = { l.data() + at, r.data() + at };
        ASSERT_TRUE (pair.process (ch, 2, 64, nullptr, 0));
    }
    const auto [ol, orr] = run (oldRef, x, x);
    const auto [nl, nrr] = run (newRef, x, x);
    // The start is the 3-sample latency of the character, and the length is 20 ms at 48 kHz.
    const int start = 3, length = 960;
    double worst = 0.0;
    for (int n = 0; n < (int) x.size(); ++n)
    {
        // The weight is 0 up to sample 2, 1/960 at sample 3 and reaches 1 at sample 962. From
        // sample 963 on, only the new engine is expected. The 2560 samples processed leave room
        // for the handover to complete, which the checks after the loop need.
        const double k = n < start ? 0.0 : std::min (1.0, (n - start + 1.0) / length);
        const double expected = n < start + length ? nl[(size_t) n] * k + ol[(size_t) n] * (1.0 - k) : nl[(size_t) n];
        worst = std::max (worst, std::fabs (l[(size_t) n] - expected));
    }
    EXPECT_LT (worst, 1.0e-6);
    EXPECT_FALSE (pair.isCrossfading());
    EXPECT_NEAR (pair.active().configuration().outputLevelDb, -3.0, 0.0);
}

// A refused call must leave the running configuration untouched. The refusals cover a plan change,
// an invalid value, a change during a transition, an unsupported rate or channel count, and
// processing before preparation.
TEST (LancetEngine, RefusalsKeepTheRunningConfiguration)
{
    Config c;
    c.bands[0] = bandOf (Shape::bell, 1000.0, 6.0);
    auto e = preparedEngine (c);
    Config linear = c;
    linear.phaseMode = PhaseMode::linearPhase;
    EXPECT_FALSE (e->applyInPlace (linear, false)) << "a plan change needs a new preparation";
    EXPECT_FALSE (e->primeForCrossfade (linear, -1, 0));
    Config invalid = c;
    invalid.bands[0].q = 0.0;
    EXPECT_FALSE (e->applyInPlace (invalid, true));
    Config first = c, second = c;
    first.bands[0].gainDb = 3.0;
    second.bands[0].gainDb = 0.5;
    // No audio is processed between this change and the next, so the transition cannot advance and
    // the second change is bound to meet it. The gain read afterwards has to be the 3.0 of the
    // first.
    ASSERT_TRUE (e->applyInPlace (first, false));
    EXPECT_TRUE (e->isTransitionPending());
    EXPECT_FALSE (e->applyInPlace (second, false)) << "busy while the banks crossfade";
    EXPECT_EQ (e->configuration().bands[0].gainDb, 3.0);
    EXPECT_FALSE (e->prepare (22050.0, 2, c));
    EXPECT_FALSE (e->prepare (rate, 3, c));
    Engine unprepared;
    std::vector<float> l (8), r (8);
    float* ch[2] = { l.data(), r.data() };
    EXPECT_FALSE (unprepared.process (ch, 2, 8, nullptr, 0));
}

namespace
{
/** The bands whose records differ between two configurations. */
BandSet bandsDiffering (const Config& a, const Config& b)
{
    // One bit per band index. The 1 is made a BandSet before it is shifted, so the shift happens
    // in the type of the set.
    BandSet set = 0;
    for (size_t i = 0; i < bandCount; ++i)
        if (! sameBand (a.bands[i], b.bands[i]))
            set |= BandSet (1) << i;
    return set;
}
} // namespace

// An engine told which bands a change can touch (those that changed, and some that did not) nulls bit
// for bit against one that compares every band, through changes that design bands again, carry running
// ones, leave the standby bank with older designs (a band switched off, then others moved), move the
// dynamics times, the gain scale and the audition, and a change refused while the banks crossfade.
TEST (LancetEngine, ChangesNamingTheirBandsNullAgainstFullComparisons)
{
    // The starting point mixes static and dynamic bands, several shapes and placements, and a
    // steep cut, so that the later changes reach different kinds of state inside the engine.
    Config c;
    c.bands[0] = bandOf (Shape::bell, 120.0, 6.0);
    c.bands[2] = bandOf (Shape::lowCut, 40.0, 0.0);
    c.bands[2].slopeDbPerOct = 36.0;
    c.bands[5] = bandOf (Shape::highShelf, 6000.0, -4.0, Placement::mid);
    c.bands[7] = bandOf (Shape::bell, 1500.0, 0.0);
    c.bands[7].dynamic = true;
    c.bands[7].thresholdDb = -40.0;
    c.bands[7].rangeDb = -9.0;
    c.bands[9] = bandOf (Shape::notch, 800.0, 0.0, Placement::side);
    c.bands[12] = bandOf (Shape::lowShelf, 200.0, 3.0, Placement::left);
    c.bands[12].dynamic = true;
    c.bands[12].thresholdDb = -50.0;
    c.bands[12].rangeDb = 4.0;

    // The changes accumulate, so their order is part of the test. Band 5 is switched off, bands 9
    // and 3 move meanwhile, and only then does band 5 return, when an older design of it may still
    // be around.
    std::vector<std::function<void (Config&)>> changes {
        [] (Config& x) { x.bands[0].gainDb = -3.0; },
        [] (Config& x) { x.bands[5].enabled = false; },
        [] (Config& x) { x.bands[9].frequencyHz = 1200.0; },
        [] (Config& x) { x.bands[3] = bandOf (Shape::bell, 3000.0, 5.0); },
        [] (Config& x) { x.bands[5].enabled = true; },
        [] (Config& x) { x.bands[7].thresholdDb = -30.0; x.bands[0].q = 3.0; },
        [] (Config& x) { x.dynamicsAttackMs = 20.0; },
        [] (Config& x) { x.gainScalePercent = 140.0; },
        [] (Config& x) { x.bands[12].auditioned = true; },
        [] (Config& x) { x.bands[12].auditioned = false; x.bands[20].placement = Placement::right; },
        [] (Config& x) { x.bands[2].slopeDbPerOct = 12.0; x.outputLevelDb = -2.0; },
        [] (Config& x) { x.bands[7].enabled = false; x.bands[3].enabled = false; },
        [] (Config& x) { x.bands[12].placement = Placement::stereo; },
    };

    // One engine gets the band hints, one compares everything, and the third is never changed. The
    // third shows at the end that the changes had an effect.
    auto hinted = preparedEngine (c), full = preparedEngine (c), unchanged = preparedEngine (c);
    const auto noise = signals::noise (48000, 0.5f, 9);
    std::vector<float> hintedOut, fullOut, unchangedOut;
    size_t at = 0;
    auto runBlocks = [&] (int blocks) {
        for (int k = 0; k < blocks; ++k, at += 64)
        {
            std::vector<float> x (noise.begin() + (long) (at % 40000), noise.begin() + (long) (at % 40000) + 64);
            for (auto* e : { hinted.get(), full.get(), unchanged.get() })
            {
                auto l = x, r = x;
                // The right channel is the left block reversed. With equal channels the side
                // signal would be zero, and the Side band could go wrong unnoticed.
                std::reverse (r.begin(), r.end());
                float* ch[2] = { l.data(), r.data() };
                ASSERT_TRUE (e->process (ch, 2, 64, nullptr, 0));
                auto& out = e == hinted.get() ? hintedOut : e == full.get() ? fullOut : unchangedOut;
                out.insert (out.end(), l.begin(), l.end());
                out.insert (out.end(), r.begin(), r.end());
            }
        }
    };
    // The engines run for 2560 samples before the first change, so that it meets filters and
    // detectors already in motion.
    runBlocks (40);
    Config now = c;
    for (size_t k = 0; k < changes.size(); ++k)
    {
        Config next = now;
        changes[k] (next);
        // Bands that did not change may be named too.
        const BandSet named = bandsDiffering (now, next) | (BandSet (0x1111) << (k % 4));
        ASSERT_TRUE (hinted->applyInPlace (next, false, named)) << "change " << k;
        ASSERT_TRUE (full->applyInPlace (next, false)) << "change " << k;
        // Three blocks keep the engines inside the transition, where both must refuse the extra
        // change and carry on as if it had not been made. The 20 blocks after it finish the
        // transition, which the next round needs to be accepted.
        runBlocks (3);
        Config during = next;
        during.bands[0].gainDb += 1.0;
        EXPECT_FALSE (hinted->applyInPlace (during, false, BandSet (1))) << "refused while the banks crossfade";
        EXPECT_FALSE (full->applyInPlace (during, false));
        runBlocks (20);
        now = next;
    }
    // The sizes must agree first, because the comparison below reads as many bytes from one buffer
    // as the other holds. It works on bytes, so even the sign of a zero has to match.
    ASSERT_EQ (hintedOut.size(), fullOut.size());
    EXPECT_EQ (std::memcmp (hintedOut.data(), fullOut.data(), hintedOut.size() * sizeof (float)), 0);
    // Two engines that both ignored the changes would also match exactly. An average difference
    // from the unchanged engine above 0.001 rules that out.
    double moved = 0.0;
    for (size_t i = 0; i < fullOut.size(); ++i)
        moved += std::fabs (fullOut[i] - unchangedOut[i]);
    EXPECT_GT (moved / (double) fullOut.size(), 1.0e-3) << "the changes are heard";
}
