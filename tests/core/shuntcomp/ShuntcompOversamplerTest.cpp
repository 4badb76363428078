/*
 * Checks the half-band filter sets and the oversampler that uses them, from single taps up to
 * whole passes up and down. The first tests redo the design and read each stage's frequency
 * response; the next send impulses and constants through one channel to pin latency, padding and
 * gain. The last two hold the two-channel form against two single channels, and groups of samples
 * against single calls, bit for bit. Upsampling and downsampling both carry history, so the tests
 * make one call of each per input sample, in that order.
 */
#include "Core/Shuntcomp/ShuntcompHalfbandDesign.h"
#include "Core/Shuntcomp/ShuntcompOversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>
#include <vector>

using namespace vantor::shuntcomp;

namespace
{
/** The largest pass-band deviation (dB) up to edge and the stop band's largest level (dB) from 0.5 - edge,
    read from the response of the stage's float taps on a fine grid. */
struct Response
{
    // Measured from 0 dB in either direction, so a dip and a peak of the same size count alike.
    double passDeviationDb = 0.0;
    // Starts at the lowest level the scan can give: a response of exactly 0 becomes 20 log10
    // (1e-20) = -400 dB.
    double stopLevelDb = -400.0;
};

// One loop scans both bands, because the stop band mirrors the pass band about a quarter of the
// rate. With edge 0.2286, f climbs from 0 to 0.2286 in 4000 steps while 0.5 - f falls from 0.5 to
// 0.2714.
template <int N>
Response responseOf (const HalfbandStage<N>& stage, double edge)
{
    // Widening to double keeps the float rounding, so the limits are tested against the taps the
    // stage holds and not against the double design.
    std::vector<double> taps (stage.taps.begin(), stage.taps.end());
    Response r;
    for (int i = 0; i <= 4000; ++i)
    {
        const double f = edge * i / 4000.0;
        r.passDeviationDb = std::max (r.passDeviationDb, std::abs (20.0 * std::log10 (halfbandResponse (taps.data(), N, f))));
        // The added 1e-20 keeps the logarithm finite at an exact null and is far too small to move
        // a level near -59 dB.
        r.stopLevelDb = std::max (r.stopLevelDb, 20.0 * std::log10 (std::abs (halfbandResponse (taps.data(), N, 0.5 - f)) + 1e-20));
    }
    return r;
}

/** An impulse at position through upsample and downsample. */
std::vector<float> impulseThrough (ChannelOversampler& o, int length, int position = 0)
{
    std::vector<float> out;
    // Sized for the highest factor, so one buffer serves whichever factor o was configured with.
    float buffer[ChannelOversampler::maxFactor];
    for (int n = 0; n < length; ++n)
    {
        // Silence before and after the impulse is run through as well: the delay is counted in
        // calls, so the index of an output sample is its time.
        o.upsample (n == position ? 1.0f : 0.0f, buffer);
        out.push_back (o.downsample (buffer));
    }
    return out;
}

// Compares magnitudes, so a negative peak counts too. The strict comparison keeps the first of
// equal peaks, and an empty or silent signal gives 0.
int peakIndex (const std::vector<float>& x)
{
    int best = 0;
    for (int n = 0; n < (int) x.size(); ++n)
        if (std::abs (x[(size_t) n]) > std::abs (x[(size_t) best]))
            best = n;
    return best;
}

// In the order of halfbandTargets, since the tests walk both with one index. These are bare
// pointers because the sets differ in length; the length comes from the target's sideTaps, so a
// set out of place would be read with another set's length.
const std::array<const double*, 4> committedSets { halfband60Design.data(), halfband40Design.data(), halfband26Design.data(),
                                                   halfband20Design.data() };
} // namespace

// Ties the stored tables to the design code: a change to one without the other fails here, and the
// message names the tool to run.
TEST (ShuntcompOversampler, CommittedSetsAreWhatTheDesignToolMakes)
{
#if defined(_WIN32)
    // The committed sets were designed with glibc's maths; Windows' C library differs in the last bits
    // of its transcendental functions, which the design's solve grows to about 1e-8 of a tap.
    constexpr double relative = 1e-7;
#else
    // Room for last-bit differences only: a tap of 0.3 may be off by about 3e-13.
    constexpr double relative = 1e-12;
#endif
    for (size_t s = 0; s < halfbandTargets.size(); ++s)
    {
        const auto& target = halfbandTargets[s];
        const auto designed = designHalfband (target);
        // The tolerance follows each tap's own size, so small taps are held as tightly as large
        // ones; the 1e-17 keeps it above zero for a tap at or near 0.
        for (int j = 0; j < target.sideTaps; ++j)
            ASSERT_NEAR (committedSets[s][j], designed[(size_t) j], relative * std::abs (designed[(size_t) j]) + 1e-17)
                << target.sideTaps << " taps, tap " << j << ": run vantor_design_halfbands again";
    }
}

// The first tap and the centre's neighbour must equal the target's values exactly, so no rounding
// of the solve may reach them. Signs are tested on the right half alone, because the exact
// symmetry check carries them over to the left.
TEST (ShuntcompOversampler, DesignedSetsKeepTheirStatedValuesSymmetryAndAlternatingSigns)
{
    for (size_t s = 0; s < halfbandTargets.size(); ++s)
    {
        const auto& t = halfbandTargets[s];
        const double* taps = committedSets[s];
        EXPECT_EQ (taps[0], t.firstTap) << t.sideTaps;
        // With 60 taps this is index 29, the last of the left half; its mirror image is index 30.
        EXPECT_EQ (taps[t.sideTaps / 2 - 1], t.centreNeighbour) << t.sideTaps;
        double sum = 0.0;
        for (int j = 0; j < t.sideTaps; ++j)
        {
            sum += taps[j];
            EXPECT_EQ (taps[j], taps[t.sideTaps - 1 - j]) << t.sideTaps << " tap " << j;
        }
        // Up to 60 additions gather rounding, hence a tolerance here where single taps are
        // compared exactly.
        EXPECT_NEAR (sum, t.designSum, 1e-13) << t.sideTaps;
        // From the centre outwards: +, -, +, ...
        for (int k = 0; k < t.sideTaps / 2; ++k)
            EXPECT_EQ (taps[t.sideTaps / 2 + k] > 0.0, k % 2 == 0) << t.sideTaps << " tap " << k << " from the centre";
    }
}

TEST (ShuntcompOversampler, EveryStageIsFlatInItsPassBandAndQuietInItsStopBand)
{
    struct Case
    {
        const char* name;
        Response response;
        // Both limits are upper bounds: a stop band at -60 dB passes a limit of -58.8.
        double passLimitDb;
        double stopLimitDb;
    };
    // The two given sets (the 8x pair, stored as float taps) sit on the targets themselves: their float
    // rounding leaves a hundredth of a dB either way, so they are held to that.
    const Case cases[] = {
        { "A (60)", responseOf (HalfbandStage<60>::fromDesign (halfband60Design), 0.2286), 0.01, -58.8 },
        { "B (40)", responseOf (HalfbandStage<40>::fromDesign (halfband40Design), 0.2224), 0.01, -58.8 },
        { "C (26)", responseOf (HalfbandStage<26>::fromDesign (halfband26Design), 0.2041), 0.01, -58.8 },
        { "D (20)", responseOf (HalfbandStage<20>::fromDesign (halfband20Design), 0.1932), 0.01, -58.8 },
        { "E (10)", responseOf (HalfbandStage<10>::fromTaps (halfband10Taps), 0.1300), 0.0101, -58.75 },
        { "F (8)", responseOf (HalfbandStage<8>::fromTaps (halfband8Taps), 0.1177), 0.0101, -58.75 },
    };
    for (const auto& c : cases)
    {
        EXPECT_LE (c.response.passDeviationDb, c.passLimitDb) << c.name;
        EXPECT_LE (c.response.stopLevelDb, c.stopLimitDb) << c.name;
        // Printed on a pass too, which shows how much margin a set has left.
        std::cout << c.name << ": pass band within " << c.response.passDeviationDb << " dB, stop band " << c.response.stopLevelDb << " dB\n";
    }
}

// The pad makes up what a lowered factor lacks. At 192 kHz a request of 3 runs at index 1, whose
// own latency is 49, and a pad of 13 brings it to the requested 62; at 96 kHz index 2 gives 60 and
// needs 2.
TEST (ShuntcompOversampler, FactorPadAndLatencyFollowTheRateCeiling)
{
    struct Case { double rate; int requested; int effective; int pad; int latency; };
    for (const auto& c : { Case { 48000.0, 3, 3, 0, 62 }, { 96000.0, 3, 2, 2, 62 }, { 192000.0, 3, 1, 13, 62 },
                           { 192000.0, 2, 1, 11, 60 }, { 192000.0, 1, 1, 0, 49 }, { 96000.0, 2, 2, 0, 60 },
                           { 44100.0, 3, 3, 0, 62 }, { 22050.0, 3, 3, 0, 62 }, { 48000.0, 0, 0, 0, 0 },
                           { 192000.0, 0, 0, 0, 0 }, { 48000.0, 7, 3, 0, 62 }, { 48000.0, -2, 0, 0, 0 } })
    {
        const int effective = effectiveFactorIndex (c.rate, c.requested);
        EXPECT_EQ (effective, c.effective) << c.rate << " " << c.requested;
        ChannelOversampler o;
        // The request goes in as it came, even 7 or -2, so configure has to bring it into range
        // itself before working out the pad.
        o.configure (c.requested, effective);
        EXPECT_EQ (o.factorIndex(), c.effective) << c.rate << " " << c.requested;
        EXPECT_EQ (o.pad(), c.pad) << c.rate << " " << c.requested;
        EXPECT_EQ (o.latencySamples(), c.latency) << c.rate << " " << c.requested;
        // At 48, 96 and 192 kHz the top request ends at 8, 4 and 2 times the rate, 384 kHz in each
        // case.
        EXPECT_LE ((double) o.factorValue() * c.rate, oversampledRateCeiling) << c.rate << " " << c.requested;
    }
    // Indices outside 0 to 3 take the nearest end's latency.
    EXPECT_EQ (latencyForFactor (-1), 0);
    EXPECT_EQ (latencyForFactor (4), 62);
}

// A sum of 1 means unit gain for a constant signal. The peak stays below 1 once filters are in the
// path, since they take away the top of the band and spread the impulse over its neighbours.
TEST (ShuntcompOversampler, AnImpulseComesOutAtTheLatencyWithUnitSum)
{
    struct Case { int requested; int effective; int peakAt; double peak; };
    for (const auto& c : { Case { 0, 0, 0, 1.0 }, { 1, 1, 49, 0.980 }, { 2, 2, 60, 0.980 }, { 3, 3, 62, 0.980 },
                           // Lower factors padded to the requested latency, as at 96 and 192 kHz.
                           Case { 3, 2, 62, 0.980 }, { 3, 1, 62, 0.980 }, { 2, 1, 60, 0.980 } })
    {
        ChannelOversampler o;
        o.configure (c.requested, c.effective);
        const auto out = impulseThrough (o, 256);
        EXPECT_EQ (peakIndex (out), c.peakAt) << c.requested << "/" << c.effective;
        EXPECT_NEAR (out[(size_t) c.peakAt], c.peak, 0.002) << c.requested << "/" << c.effective;
        double sum = 0.0;
        for (float v : out)
            sum += v;
        EXPECT_NEAR (sum, 1.0, 1e-5) << c.requested << "/" << c.effective;
        if (c.effective == 0)
        {
            // Without oversampling or pad the path has no memory, so the samples after the impulse
            // must be exactly 0 and not merely small.
            for (size_t n = 1; n < out.size(); ++n)
                ASSERT_EQ (out[n], 0.0f) << n;
        }
    }
}

TEST (ShuntcompOversampler, ThePadLineKeepsItsDelayAcrossItsWrap)
{
    // Impulses long after the pad ring (16 slots) has wrapped many times still come out exactly the padded
    // latency later, and a reset in between changes nothing but the history.
    ChannelOversampler o;
    // Index 1 under a request of 3 is the case with the longest pad in the table of rates above.
    o.configure (3, 1); // pad 13
    // Each run goes on 200 samples past the impulse, enough to hold the peak 62 later and the tail
    // behind it: an impulse at 37 has to peak at 99.
    for (const int position : { 37, 200, 1001 })
    {
        const auto out = impulseThrough (o, position + 200, position);
        EXPECT_EQ (peakIndex (out), position + 62) << position;
        o.reset();
        // Reset may clear history but not configuration, or the next pass would come out with
        // another delay.
        EXPECT_EQ (o.pad(), 13);
        EXPECT_EQ (o.factorIndex(), 1);
    }
}

// A constant shows an uneven gain between the phases of the upsampler, which would turn a steady
// input into a ripple at the input rate.
TEST (ShuntcompOversampler, DirectCurrentPassesAtUnitGainAtEveryFactor)
{
    for (int index = 0; index < 4; ++index)
    {
        ChannelOversampler o;
        o.configure (index, index);
        float buffer[ChannelOversampler::maxFactor];
        float last = 0.0f;
        for (int n = 0; n < 400; ++n)
        {
            o.upsample (1.0f, buffer);
            // By then the histories hold nothing but ones; earlier samples still carry the step
            // from silence.
            if (n > 200)
            {
                for (int k = 0; k < o.factorValue(); ++k)
                    EXPECT_NEAR (buffer[k], 1.0f, 2e-6f) << "factor index " << index << " up, phase " << k;
            }
            last = o.downsample (buffer);
        }
        EXPECT_NEAR (last, 1.0f, 2e-6f) << "factor index " << index;
    }
}

TEST (ShuntcompOversampler, BothChannelsAtOnceGiveTwoChannelOversamplersBitForBit)
{
    // Every factor, a pad (a lowered factor keeping the requested latency), resets on the way, and a core
    // between up and down that treats the channels differently.
    struct Case
    {
        int requested, effective;
    };
    for (const auto& c : { Case { 0, 0 }, Case { 1, 1 }, Case { 2, 2 }, Case { 3, 3 }, Case { 3, 1 }, Case { 2, 0 } })
    {
        SCOPED_TRACE (testing::Message() << c.requested << " as " << c.effective);
        ChannelOversampler left, right;
        StereoOversampler both;
        for (auto* o : { &left, &right })
            o->configure (c.requested, c.effective);
        both.configure (c.requested, c.effective);
        // Counted and checked once after the run, so a difference gives one failure per case and
        // not thousands.
        int mismatches = 0;
        for (int n = 0; n < 2000; ++n)
        {
            // All three are reset at the same sample in mid-signal, when their histories are full,
            // so anything one form keeps and the other clears shows up.
            if (n == 777)
            {
                left.reset();
                right.reset();
                both.reset();
            }
            // The channels get unlike signals, so samples swapped or mixed between them cannot
            // pass unseen.
            const std::array<float, 2> x { std::sin (0.01f * (float) n) * 0.8f, n % 3 == 0 ? 0.5f : -0.25f * std::cos (0.3f * (float) n) };
            float l[ChannelOversampler::maxFactor], r[ChannelOversampler::maxFactor];
            StereoOversampler::Frames frames {};
            left.upsample (x[0], l);
            right.upsample (x[1], r);
            both.upsample (x, frames);
            for (int f = 0; f < (1 << c.effective); ++f)
            {
                // Compared before the core changes the frames, which tells the upsampler's
                // differences apart from the downsampler's.
                mismatches += frames[(size_t) f][0] != l[f] || frames[(size_t) f][1] != r[f];
                l[f] = std::tanh (2.0f * l[f]);
                r[f] *= r[f];
                frames[(size_t) f] = { std::tanh (2.0f * frames[(size_t) f][0]), frames[(size_t) f][1] * frames[(size_t) f][1] };
            }
            const auto out = both.downsample (frames);
            mismatches += out[0] != left.downsample (l) || out[1] != right.downsample (r);
        }
        EXPECT_EQ (mismatches, 0);
        EXPECT_EQ (both.latencySamples(), left.latencySamples());
    }
}

TEST (ShuntcompOversampler, GroupsOfSamplesGiveTheSameAsOneAfterTheOther)
{
    // Groups of two and four against single calls, bit for bit, with groups and singles mixed (as a block
    // ends) and a reset on the way, at every factor and with a pad.
    struct Case
    {
        int requested, effective;
    };
    for (const auto& c : { Case { 1, 1 }, Case { 2, 2 }, Case { 3, 3 }, Case { 3, 1 }, Case { 0, 0 } })
    {
        SCOPED_TRACE (testing::Message() << c.requested << " as " << c.effective);
        StereoOversampler singles, groups;
        singles.configure (c.requested, c.effective);
        groups.configure (c.requested, c.effective);
        auto input = [] (int n) { return std::array<float, 2> { std::sin (0.013f * (float) n), n % 5 == 0 ? 0.75f : -0.5f * std::cos (0.2f * (float) n) }; };
        auto core = [] (StereoOversampler::Frames& frames) {
            for (auto& f : frames)
                f = { std::tanh (3.0f * f[0]), f[1] * std::abs (f[1]) };
        };
        int mismatches = 0, step = 0;
        // The step expression uses the current size before moving on to the next, so groups start
        // at n = 0, 1, 3, 7, 8, 10 and so on, with sizes 1, 2, 4 in turn.
        for (int n = 0; n + 4 < 3000; n += std::array<int, 3> { 1, 2, 4 }[(size_t) step], step = (step + 1) % 3)
        {
            // Starts lie at most four samples apart, so a window of four cannot be jumped over.
            // Here only the group at n = 1501 falls inside it, giving a single reset.
            if (n >= 1500 && n < 1504)
            {
                singles.reset();
                groups.reset();
            }
            const int size = std::array<int, 3> { 1, 2, 4 }[(size_t) step];
            // Zeroed on each turn, so the entries past size are equal in both arrays and the whole
            // arrays can be compared.
            std::array<StereoOversampler::Frames, 4> a {}, g {};
            std::array<std::array<float, 2>, 4> x {};
            for (int k = 0; k < size; ++k)
            {
                x[(size_t) k] = input (n + k);
                singles.upsample (x[(size_t) k], a[(size_t) k]);
            }
            if (size == 1)
                groups.upsample (x[0], g[0]);
            else if (size == 2)
                groups.upsamplePair (x[0], x[1], g[0], g[1]);
            else
                groups.upsampleGroup<4> (x.data(), g.data());
            mismatches += a != g;
            for (int k = 0; k < size; ++k)
            {
                // The core also runs over frames a lower factor leaves unused; zeros stay zeros
                // under both of its curves.
                core (a[(size_t) k]);
                core (g[(size_t) k]);
            }
            std::array<std::array<float, 2>, 4> expected {}, got {};
            for (int k = 0; k < size; ++k)
                expected[(size_t) k] = singles.downsample (a[(size_t) k]);
            if (size == 1)
                got[0] = groups.downsample (g[0]);
            else if (size == 2)
            {
                const auto both = groups.downsamplePair (g[0], g[1]);
                got[0] = both[0];
                got[1] = both[1];
            }
            else
                got = groups.downsampleGroup<4> (g.data());
            mismatches += expected != got;
        }
        EXPECT_EQ (mismatches, 0);
    }
}
