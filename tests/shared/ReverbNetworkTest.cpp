/*
 * Plays impulses, noise and sines through a reverb network and measures decay, timing, level and
 * continuity of what comes out. Each network is prepared for a sample rate, then configured, then
 * run sample by sample; its state carries over from one run to the next, which is how changes
 * during playback are tested. Before the first sample, or after a reset, a new geometry applies at
 * once, while later changes of size or pre-delay crossfade. Where two ways of reaching a state
 * must be equivalent, two networks get the same input and their outputs are compared for exact
 * equality.
 */
#include "Shared/ReverbNetwork.h"
#include "kit/EngineTestKit.h"
#include "realtime/RealtimeProbe.h"
#include "shared/ReverbMeasures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

using vantor::shared::ReverbNetwork;
using vantor::shared::ReverbNetworkSettings;
namespace signals = vantor::test::signals;
namespace measure = vantor::test::measure;
namespace reverb = vantor::test::reverb;

namespace
{
// Some expectations are worked out for this rate: the crossfade of 576 samples is 12 ms, and the
// diffuser check counts 48 samples per millisecond.
constexpr double rate = 48000.0;

struct Response
{
    std::vector<float> left, right;
};

/** Runs the input (the same on both sides) through the network. */
Response run (ReverbNetwork& network, const std::vector<float>& input)
{
    Response out { std::vector<float> (input.size()), std::vector<float> (input.size()) };
    for (size_t i = 0; i < input.size(); ++i)
    {
        // The network is not reset here, so consecutive calls on one network continue a single
        // stream.
        double l = 0.0, r = 0.0;
        network.process (input[i], input[i], l, r);
        out.left[i] = (float) l;
        out.right[i] = (float) r;
    }
    return out;
}

Response impulseResponse (const ReverbNetworkSettings& settings, double seconds, double sampleRate = rate)
{
    // A fresh network takes the settings without a crossfade, so the impulse meets the requested
    // geometry from its first sample.
    ReverbNetwork network;
    network.prepare (sampleRate);
    network.configure (settings);
    return run (network, signals::impulse ((int) (seconds * sampleRate)));
}
} // namespace

TEST (ReverbNetwork, DecayTimePerBandFollowsItsSetting)
{
    // RT60 by Schroeder integration in a band well inside each decay band. The one-pole splits blend
    // neighbouring bands and the damping low-pass shortens the top, so the tolerance is 20 %.
    ReverbNetworkSettings defaults;
    ReverbNetworkSettings split;
    split.lowDecay = 3.0;
    split.midDecay = 1.5;
    split.highDecay = 0.6;
    split.lowCrossoverHz = 200.0;
    split.highCrossoverHz = 4000.0;
    // Puts the damping low-pass far above the 10 kHz band, so that the high decay setting and not
    // the damping governs what is measured there.
    split.dampingHz = 24000.0;
    auto doubled = split;
    doubled.lowDecay = 6.0;
    doubled.midDecay = 3.0;

    struct Case { const char* name; ReverbNetworkSettings settings; double bandHz; double expected; };
    // The expected 2.0 and 1.5 of the first two rows are the default lowDecay and midDecay and
    // must follow if those defaults change. The doubled rows leave the high band alone.
    const Case cases[] = {
        { "defaults, low", defaults, 63.0, 2.0 },
        { "defaults, middle", defaults, 2000.0, 1.5 },
        { "split, low", split, 50.0, 3.0 },
        { "split, middle", split, 1000.0, 1.5 },
        { "split, high", split, 10000.0, 0.6 },
        { "doubled, low", doubled, 50.0, 6.0 },
        { "doubled, middle", doubled, 1000.0, 3.0 },
    };
    for (double sampleRate : { 44100.0, 96000.0 })
        for (const auto& c : cases)
        {
            // Twice the decay time puts the cut end some 120 dB down, so it does not bend the
            // energy curve between -5 and -25 dB. The 6 s case renders 13 s, the 0.6 s case 2.2 s.
            const auto response = impulseResponse (c.settings, 2.0 * c.expected + 1.0, sampleRate);
            const double measured = reverb::rt60Seconds (reverb::band (response.left, c.bandHz, sampleRate), sampleRate);
            EXPECT_NEAR (measured, c.expected, 0.2 * c.expected) << c.name << " at " << sampleRate;
        }
}

TEST (ReverbNetwork, FirstOutputLandsAtThePredelay)
{
    struct Case { const char* name; double predelayMs; double early; double diffuse; double maxPredelayMs; double expectedMs; };
    // Each row opens either the early or the diffuse path, so the first sound can be traced to one
    // of them. The last two rows ask for the same 800 ms and differ only in the limit given to
    // prepare.
    const Case cases[] = {
        { "no predelay, early reflections", 0.0, 0.5, 0.0, 500.0, 0.0 },
        { "whole samples, early reflections", 10.0, 0.5, 0.0, 500.0, 10.0 },
        { "fractional, diffuse path", 123.4, 0.0, 0.4, 500.0, 123.4 },
        { "beyond the limit", 800.0, 0.5, 0.0, 500.0, 500.0 },
        { "a longer limit", 800.0, 0.5, 0.0, 1075.0, 800.0 },
    };
    for (const auto& c : cases)
    {
        ReverbNetworkSettings settings;
        settings.predelayMs = c.predelayMs;
        settings.earlyLevel = c.early;
        settings.diffuseLevel = c.diffuse;
        ReverbNetwork network;
        network.prepare (rate, c.maxPredelayMs);
        network.configure (settings);
        const auto response = run (network, signals::impulse ((int) rate));
        // A fractional pre-delay starts to sound on the sample before, by interpolation. The right
        // side's first reflection comes 4.3 ms later.
        const double predelay = c.expectedMs * 0.001 * rate;
        // The threshold is zero, so everything before this index must be exactly silent. 123.4 ms
        // is 5923.2 samples, and the sound starts at 5923.
        EXPECT_EQ (reverb::firstAbove (response.left), (int) std::floor (predelay)) << c.name;
        // 4.3 ms is 206.4 samples: with a 10 ms pre-delay the right side starts at floor (480 +
        // 206.4) = 686. The diffuse path reaches both sides together.
        const double rightFirst = c.early > 0.0 ? predelay + 0.0043 * rate : predelay;
        EXPECT_EQ (reverb::firstAbove (response.right), (int) std::floor (rightFirst)) << c.name;
    }
}

TEST (ReverbNetwork, FreezeIgnoresInputAndHoldsTheTail)
{
    ReverbNetworkSettings settings;
    // Lies between the two bands measured below, so damping in the loop should strip 12 kHz and
    // mostly spare 500 Hz.
    settings.dampingHz = 6000.0;
    const auto noise = signals::noise ((int) rate, 0.5f);

    // Every call charges a new network with the same noise before freezing it, so the tails differ
    // only by the damping flag and the input that follows.
    auto frozenTail = [&] (bool damping, const std::vector<float>& input) {
        ReverbNetwork network;
        network.prepare (rate);
        network.configure (settings);
        run (network, noise);
        auto frozen = settings;
        frozen.freeze = true;
        frozen.freezeDamping = damping;
        network.configure (frozen);
        return run (network, input).left;
    };

    const int length = (int) rate * 4;
    const auto quiet = frozenTail (false, signals::silence (length));
    EXPECT_EQ (quiet, frozenTail (false, signals::noise (length, 1.0f, 9))); // new input never enters

    // The lines circulate without loss; only the fractional reads soften the very top.
    const auto mids = reverb::band (quiet, 500.0, rate);
    // Half a second of samples. The first and last halves of the 4 s tail start 3.5 s apart, in
    // which an unfrozen 1.5 s decay would fall by 140 dB.
    const size_t half = (size_t) rate / 2;
    EXPECT_NEAR (reverb::windowDb (mids, 0, half), reverb::windowDb (mids, quiet.size() - half, quiet.size()), 0.5);

    // Keeping the damping low-pass in the loop lets the top die away much faster.
    const auto damped = frozenTail (true, signals::silence (length));
    // A drop between two windows of one tail, so the overall level of that tail cancels out.
    auto topDrop = [&] (const std::vector<float>& x) {
        const auto top = reverb::band (x, 12000.0, rate);
        return reverb::windowDb (top, 0, half) - reverb::windowDb (top, x.size() - half, x.size());
    };
    EXPECT_GT (topDrop (damped), topDrop (quiet) + 10.0);
    const auto dampedMids = reverb::band (damped, 500.0, rate);
    EXPECT_NEAR (reverb::windowDb (dampedMids, 0, half), reverb::windowDb (dampedMids, damped.size() - half, damped.size()), 3.0);
}

TEST (ReverbNetwork, SizeAndPredelayChangesCrossfadeWithoutAClick)
{
    ReverbNetworkSettings settings;
    settings.earlyLevel = 0.5;
    settings.diffuseLevel = 0.5;
    // At 200 Hz and 0.5 the tone itself moves by at most about 0.013 per sample, so a jump in the
    // output stands out against it.
    const auto tone = signals::sine (200.0, rate, (int) rate, 0.5f);

    // Each sample is compared with the one before it, so from must be at least 1.
    auto largestStep = [] (const std::vector<float>& x, size_t from, size_t to) {
        float step = 0.0f;
        for (size_t i = from; i < to; ++i)
            step = std::max (step, std::abs (x[i] - x[i - 1]));
        return step;
    };

    for (bool jump : { false, true })
    {
        ReverbNetwork network;
        network.prepare (rate);
        network.configure (settings);
        const auto before = run (network, tone).left;

        auto moved = settings;
        moved.size = 2.0;
        moved.predelayMs = 20.0;
        network.configure (moved);
        const int length = network.getCrossfadeLength();
        EXPECT_EQ (length, 576);
        if (jump)
            network.jumpToTarget();
        EXPECT_EQ (network.isCrossfading(), ! jump);

        // The first tone lasted one second, 200 whole cycles, so this one continues it without a
        // break of its own. Twice the crossfade length covers the change and as much again after
        // it.
        const auto after = run (network, signals::sine (200.0, rate, 2 * length, 0.5f)).left;
        // The last 100 samples from before the change are put in front, so that the step across
        // the seam is measured too.
        std::vector<float> joined (before.end() - 100, before.end());
        joined.insert (joined.end(), after.begin(), after.end());
        // Only the second half, by which time the reverb has built up around the tone.
        const float steady = largestStep (before, before.size() / 2, before.size());
        const float change = largestStep (joined, 1, joined.size());
        if (jump)
            EXPECT_GT (change, 10.0f * steady); // what the crossfade avoids
        else
            EXPECT_LT (change, 1.2f * steady);
    }
}

TEST (ReverbNetwork, ChangeDuringACrossfadeFollowsInASecond)
{
    ReverbNetworkSettings settings;
    ReverbNetwork network;
    network.prepare (rate);
    network.configure (settings);
    // The network must have processed something first, or the size change below would apply at
    // once instead of crossfading.
    run (network, signals::noise (1000, 0.5f));

    settings.size = 2.0;
    network.configure (settings);
    const int length = network.getCrossfadeLength();
    run (network, signals::silence (length / 2));
    settings.size = 1.5;
    network.configure (settings); // waits for the running crossfade
    // The current geometry stays the old one, here the default size of 1, until the crossfade away
    // from it has finished.
    EXPECT_EQ (network.currentGeometry().size, 1.0);

    // The remainder is written as a difference so that both parts add up to the full length even
    // if it is odd. On its last sample size 2 becomes current and the waiting change to 1.5 begins
    // straight away.
    run (network, signals::silence (length - length / 2));
    EXPECT_EQ (network.currentGeometry().size, 2.0);
    EXPECT_TRUE (network.isCrossfading());
    run (network, signals::silence (length));
    EXPECT_FALSE (network.isCrossfading());
    EXPECT_EQ (network.currentGeometry().size, 1.5);
}

TEST (ReverbNetwork, GeometryAppliesAtOnceBeforeProcessingAndOnlyGeometryCrossfades)
{
    ReverbNetworkSettings settings;
    settings.size = 2.0;
    ReverbNetwork network;
    network.prepare (rate);
    network.configure (settings);
    EXPECT_FALSE (network.isCrossfading());
    EXPECT_EQ (network.currentGeometry().size, 2.0);

    // From here on the network has played, so an unexpected geometry change would show as a
    // crossfade.
    run (network, signals::noise (256, 0.5f));
    settings.midDecay = 4.0;
    settings.dampingHz = 3000.0;
    settings.earlyLevel = 0.3;
    network.configure (settings);
    EXPECT_FALSE (network.isCrossfading());

    // A reset returns the network to the state before its first sample, so even a size change
    // applies immediately.
    network.reset();
    settings.size = 0.5;
    network.configure (settings);
    EXPECT_FALSE (network.isCrossfading());
    EXPECT_EQ (network.currentGeometry().size, 0.5);
}

TEST (ReverbNetwork, OutOfRangeRequestsStayInsideTheRings)
{
    ReverbNetworkSettings settings;
    settings.size = 4.0; // the rings hold 3
    settings.earlyLevel = 1.0;
    settings.predelayMs = 800.0;
    settings.modulation = 1.0;
    ReverbNetwork network;
    network.prepare (rate);
    network.configure (settings);
    const auto& geometry = network.targetGeometry();
    // With the size held at 3 instead of 4, the delay comes out at about three quarters of the
    // 270.8 ms it would otherwise be.
    EXPECT_NEAR (geometry.lineDelays[7] / rate * 1000.0, 203.2, 0.1); // instead of 270.8 ms
    // The diffusers stop at a scale of 2, earlier than the lines: 2 * 12.7 ms * 48 is 1219.2, cut
    // to 1219 samples.
    EXPECT_EQ (geometry.diffuserDelays[2], (int64_t) (2.0 * 12.7 * 48.0));
    // prepare was given no pre-delay limit, so the default of 500 ms holds and 800 ms becomes
    // 24000 samples.
    EXPECT_DOUBLE_EQ (geometry.predelay, 0.5 * rate);

    const auto response = impulseResponse (settings, 2.0);
    for (float v : response.left)
        ASSERT_TRUE (std::isfinite (v));
    // Finite values alone would also be met by silence, so the response has to be audible as well.
    EXPECT_GT (measure::peak (response.left), 0.01f);
}

TEST (ReverbNetwork, DiffuserCountIsClampedToOneToFour)
{
    auto withCount = [] (int count) {
        ReverbNetworkSettings settings;
        settings.diffuseLevel = 0.5;
        settings.diffuserCount = count;
        return impulseResponse (settings, 0.3).left;
    };
    EXPECT_EQ (withCount (0), withCount (1));
    EXPECT_EQ (withCount (7), withCount (4));
    // Shows that the count changes the output at all; without this the two equalities above would
    // also hold if it were ignored.
    EXPECT_NE (withCount (2), withCount (4));
}

TEST (ReverbNetwork, LineLowCutShortensOnlyTheLows)
{
    ReverbNetworkSettings open;
    open.lowDecay = 4.0;
    auto cut = open;
    cut.lineLowCutHz = 300.0;
    // Nine seconds is twice the 4 s low decay plus one, so the end of the recording does not
    // disturb the fit.
    const auto a = impulseResponse (open, 9.0).left;
    const auto b = impulseResponse (cut, 9.0).left;
    EXPECT_LT (reverb::rt60Seconds (reverb::band (b, 63.0, rate), rate), 0.5 * reverb::rt60Seconds (reverb::band (a, 63.0, rate), rate));
    EXPECT_NEAR (reverb::rt60Seconds (reverb::band (b, 3000.0, rate), rate), reverb::rt60Seconds (reverb::band (a, 3000.0, rate), rate), 0.1);
}

TEST (ReverbNetwork, ShimmerAddsTheOctaveOnlyWhenItShifts)
{
    // 480 Hz: the two grains, half a grain apart, read the tone in phase.
    auto octaveDb = [] (double amount, double ratio) {
        ReverbNetworkSettings settings;
        // Modulated delays would smear the tone and its octave over neighbouring frequencies.
        settings.modulation = 0.0;
        settings.shimmerAmount = amount;
        settings.shimmerRatio = ratio;
        ReverbNetwork network;
        network.prepare (rate);
        network.configure (settings);
        const auto out = run (network, signals::sine (480.0, rate, (int) rate * 2, 0.5f)).left;
        return measure::toneDb (out, 960.0, rate, (size_t) rate);
    };
    const double without = octaveDb (0.0, 2.0);
    // Twice 480 Hz is the 960 Hz being measured. The next line keeps the same amount at a ratio of
    // 1, so the octave has to come from the shift and not merely from feeding more signal back.
    EXPECT_GT (octaveDb (0.5, 2.0), without + 60.0);
    EXPECT_LT (octaveDb (0.5, 1.0), without + 6.0);
}

TEST (ReverbNetwork, StereoOutputsAreDecorrelated)
{
    const auto response = impulseResponse (ReverbNetworkSettings {}, 2.0);
    // The first 50 ms, 2400 samples, are left out so that the tail is judged rather than the first
    // arrivals.
    EXPECT_LT (std::abs (reverb::correlation (response.left, response.right, (size_t) (0.05 * rate))), 0.2);
    // A silent right side would give a correlation of 0 and pass the check above, so its level
    // must be within 3 dB below the left or higher.
    EXPECT_GT (reverb::windowDb (response.right, 0, response.right.size()), reverb::windowDb (response.left, 0, response.left.size()) - 3.0);
}

TEST (ReverbNetwork, ProcessingAllocatesNothing)
{
    ReverbNetworkSettings settings;
    settings.earlyLevel = 0.5;
    settings.shimmerAmount = 0.3;
    ReverbNetwork network;
    network.prepare (rate);
    network.configure (settings);
    double l = 0.0, r = 0.0;
    // prepare stays outside, while configure and reset are inside and so must not allocate either.
    // The crossfade begun at sample 1000 lasts 576 samples and is over well before the reset at
    // 3000, so both run in full.
    EXPECT_REALTIME_SAFE ({
        for (int i = 0; i < 4096; ++i)
        {
            if (i == 1000)
            {
                settings.size = 2.0;
                network.configure (settings);
            }
            if (i == 3000)
                network.reset();
            network.process (0.25, -0.25, l, r);
        }
    });
}

TEST (ReverbNetworkHelpers, HadamardIsOrthonormalAndTheSineIsClose)
{
    std::array<double, 8> v { 1.0, -2.0, 0.5, 3.0, 0.0, 0.25, -1.0, 4.0 };
    auto once = v;
    vantor::shared::hadamard8 (once);
    // The first output is the plain sum over the root of 8, here 5.75 / 2.828 = 2.033.
    EXPECT_NEAR (once[0], (1.0 - 2.0 + 0.5 + 3.0 + 0.0 + 0.25 - 1.0 + 4.0) / std::sqrt (8.0), 1e-12);
    auto twice = once;
    // The transform is its own inverse, so a second pass has to bring back the input.
    vantor::shared::hadamard8 (twice);
    for (size_t i = 0; i < v.size(); ++i)
        EXPECT_NEAR (twice[i], v[i], 1e-12);

    double worst = 0.0;
    // Covers one turn, from 0 up to but not including 1, with the argument counted in turns and
    // not in radians.
    for (int i = 0; i < 100000; ++i)
    {
        const double x = i / 100000.0;
        worst = std::max (worst, std::abs (vantor::shared::sinOfTurns (x) - std::sin (2.0 * std::numbers::pi * x)));
    }
    EXPECT_LT (worst, 1e-7);
}

TEST (ReverbNetwork, ClearedAheadThenResetPlaysAsAFullReset)
{
    // An owner clears its idle network a slice per block; the reset that follows must leave exactly
    // the state a full reset leaves, whatever the network played before.
    ReverbNetworkSettings s;
    s.predelayMs = 40.0;
    s.modulation = 0.6;
    s.earlyLevel = 0.4;
    s.shimmerAmount = 0.3;
    ReverbNetwork clearedAhead, fullyReset;
    for (auto* network : { &clearedAhead, &fullyReset })
    {
        network->prepare (rate);
        network->configure (s);
        run (*network, signals::noise (30000, 0.5f, 3));
    }
    // Starts at 1 to count the final call too, the one that returns true and ends the loop.
    int slices = 1;
    while (! clearedAhead.clearAhead (ReverbNetwork::clearSliceSamples))
        ++slices;
    EXPECT_GT (slices, 4) << "cleared a slice at a time";
    EXPECT_TRUE (clearedAhead.clearAhead (ReverbNetwork::clearSliceSamples)) << "stays clear";
    clearedAhead.resetClearedAhead();
    fullyReset.reset();

    // Changed after the reset, so both networks read their rings at other positions than before,
    // where samples left over from the first noise could surface.
    s.size = 1.7;
    s.predelayMs = 12.0;
    const auto input = signals::noise (20000, 0.5f, 4);
    for (auto* network : { &clearedAhead, &fullyReset })
        network->configure (s);
    const auto a = run (clearedAhead, input);
    const auto b = run (fullyReset, input);
    // Exact equality, because a remainder too quiet to hear would still mean the two resets
    // differ.
    ASSERT_EQ (a.left, b.left);
    ASSERT_EQ (a.right, b.right);
}

TEST (ReverbNetwork, SkippedSilencePlaysOnAsSilenceThatRan)
{
    // An owner at rest skips its silent blocks with advanceThroughSilence; what follows (here a pre-delay
    // crossfade, then a size crossfade) must play exactly as if the network had run them.
    ReverbNetworkSettings s;
    s.predelayMs = 30.0;
    s.modulation = 0.5;
    s.earlyLevel = 0.4;
    s.diffuserCount = 3;
    // Short decays, so that the network comes to rest after few blocks.
    s.lowDecay = 0.5;
    s.midDecay = 0.4;
    s.highDecay = 0.3;
    constexpr size_t block = 128;
    ReverbNetwork skipping, running;
    for (auto* network : { &skipping, &running })
    {
        network->prepare (rate);
        network->configure (s);
        const auto burst = signals::noise ((int) block * 40, 0.5f, 5);
        for (size_t at = 0; at < burst.size(); at += block)
        {
            run (*network, std::vector<float> (burst.begin() + (std::ptrdiff_t) at, burst.begin() + (std::ptrdiff_t) (at + block)));
            // The owner's part of the bargain: after each block it reports either sound, as here,
            // or silence, as in the loop below, and atRest is asked between blocks.
            network->noteSoundingBlock();
        }
        // The bound of 20000 blocks, about 53 s, turns a network that never comes to rest into a
        // failed assertion instead of an endless loop.
        for (int blocks = 0; blocks < 20000 && ! network->atRest(); ++blocks)
        {
            run (*network, std::vector<float> (block));
            network->settleSilentBlock();
        }
        ASSERT_TRUE (network->atRest());
    }
    // 3001 samples of silence, in blocks as an owner skips or runs them.
    for (size_t left = 3001; left > 0; left -= std::min (left, block))
    {
        const size_t n = std::min (left, block);
        skipping.advanceThroughSilence ((int) n);
        const auto ran = run (running, std::vector<float> (n));
        running.settleSilentBlock();
        // At rest means exactly zero output, not merely quiet; otherwise skipping these blocks
        // would drop sound.
        ASSERT_EQ (measure::peak (ran.left), 0.0f);
    }

    const auto input = signals::noise (12000, 0.5f, 6);
    // The 12000 samples that follow outlast the crossfade, so it is finished before the size
    // change starts the next one. With modulation on, the outputs match only if skipping also
    // moved the modulation along.
    s.predelayMs = 55.0;
    for (auto* network : { &skipping, &running })
        network->configure (s);
    auto a = run (skipping, input);
    auto b = run (running, input);
    ASSERT_EQ (a.left, b.left);
    ASSERT_EQ (a.right, b.right);

    s.size = 1.6;
    for (auto* network : { &skipping, &running })
        network->configure (s);
    a = run (skipping, input);
    b = run (running, input);
    ASSERT_EQ (a.left, b.left);
    ASSERT_EQ (a.right, b.right);
}
