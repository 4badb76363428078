/*
 * Turns the equaliser's knobs into six cascaded biquads and looks after their state between
 * blocks. Preparation measures the network tables and inverts them into knob tables, which must
 * exist before the first design. A design then maps knobs to network positions, interpolates and
 * scales analog sections, matches them to the core rate and copies the result into the two-lane
 * pairs that the per-sample loop runs. The pairs own the running coefficients and states, so the
 * end of a block writes the coefficients back and the next design can glide from where the last
 * one stopped.
 */
#include "Core/Valveq/ValveqEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/OnePole.h"
#include "Shared/Rest.h"
#include "Shared/StereoLanes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vantor::valveq
{
namespace
{
// The network tables, {b2, b1, b0, a1, a0}. Internal positions run 0..8 (the knob's 0..10 over 1.25); the
// low and high-attenuation tables hold the network at 60 CPS and 10 KCS, the high boost at 8 KCS.
constexpr std::array<Section, 9> lowBoostTable { {
    { 1, 189267.85, 2.3454517e+09, 189267.85, 2.3454517e+09 },
    { 1.0271658, 189089.46, 2.3935133e+09, 189267.85, 2.3454517e+09 },
    { 1.0455544, 289357.26, 8.0349859e+08, 290084.83, 7.1481423e+08 },
    { 1.0276221, 229304.71, 2.1534749e+08, 229871.29, 1.4303643e+08 },
    { 1.0296685, 237992.37, 1.2730125e+08, 238599.59, 51734912 },
    { 1.0485275, 301622.08, 1.2835866e+08, 302474.4, 32381741 },
    { 1.0316323, 251913.81, 98256384, 252576.06, 18073531 },
    { 1.0311068, 252437.1, 95299130, 253100.91, 14934722 },
    { 1.0321867, 258552.18, 96782182, 259239.38, 14464562 },
} };

// [boost 0, 2, 4, 6, 8][atten 0, 2, 4, 6, 8]
constexpr std::array<std::array<Section, 5>, 5> lowTable { {
    { { { 1, 8689.8778, 18956322, 8689.8778, 18956322 },
        { 1.0097009, 8047.2028, 15939212, 8689.8778, 18956322 },
        { 1.0086259, 20978.145, 8609029.2, 21495.12, 23270579 },
        { 1.0076647, 30513.493, 3549453.6, 30937.302, 25318707 },
        { 1.0066255, 38712.443, 2968654.6, 39055.802, 30653853 } } },
    { { { 1, 7239.0643, 12838943, 7239.0643, 12838943 },
        { 1.0097913, 6577.5287, 11028245, 7239.0643, 12838943 },
        { 1.0096658, 3140.1777, 1357806.5, 3837.747, 3075346.5 },
        { 1.0096538, 2863.6286, 543801.57, 3564.1775, 2287816 },
        { 1.0096511, 2826.7275, 434728.68, 3527.6779, 2182005.5 } } },
    { { { 1, 4855.8585, 2286420.7, 4855.8585, 2286420.7 },
        { 1.0100599, 4167.1674, 2147420, 4855.8585, 2286420.7 },
        { 1.0100286, 955.85481, 456817.56, 1677.6719, 602453.34 },
        { 1.010064, 650.78847, 296289.9, 1375.8858, 442644.58 },
        { 1.0100705, 610.44512, 275060.66, 1335.9795, 421518.6 } } },
    { { { 1, 4739.8172, 1635126.4, 4739.8172, 1635126.4 },
        { 1.010314, 4046.6792, 1598809.7, 4739.8172, 1635126.4 },
        { 1.0107248, 817.85714, 391833.46, 1545.9272, 430109 },
        { 1.0110177, 510.62259, 277150.23, 1242.7278, 315736.67 },
        { 1.0110758, 469.95802, 261985.16, 1202.6425, 300623.79 } } },
    { { { 1, 4733.8958, 1560878.9, 4733.8958, 1560878.9 },
        { 1.0103964, 4039.6163, 1536052.5, 4733.8958, 1560878.9 },
        { 1.0109524, 804.77614, 384322.22, 1534.5546, 410595.97 },
        { 1.0113314, 496.72836, 274862.73, 1230.7631, 301400.97 },
        { 1.0114034, 455.93427, 260390.4, 1190.5765, 286979.78 } } },
} };

// [boost 0, 2, 4, 6, 8][bandwidth 0, 5, 10]
constexpr std::array<std::array<Section, 3>, 5> highBoostTable { {
    { { { 1, 6134.6291, 62924545, 6134.6291, 62924545 },
        { 1, 10495.393, 63322433, 10495.393, 63322433 },
        { 1, 14534.109, 63885549, 14534.109, 63885549 } } },
    { { { 0.99779917, 7911.7573, 62924472, 6134.6291, 62924545 },
        { 0.99640449, 12283.699, 63322313, 10495.393, 63322433 },
        { 0.99505034, 16338.206, 63885433, 14534.109, 63885549 } } },
    { { { 0.98436654, 15874.601, 63143453, 8743.317, 63143557 },
        { 0.97844942, 20354.071, 63676980, 13163.208, 63677072 },
        { 0.97272773, 24545.912, 64360348, 17278.639, 64360508 } } },
    { { { 0.95426933, 23777.038, 63060980, 7755.3143, 63061044 },
        { 0.94045182, 28294.088, 63543738, 12151.601, 63543809 },
        { 0.92688125, 32538.071, 64180192, 16236.275, 64180290 } } },
    { { { 0.90840122, 31563.852, 62795462, 3204.5939, 62795462 },
        { 0.88333067, 35993.369, 63053629, 7521.4119, 63053676 },
        { 0.85872339, 40146.937, 63471995, 11490.815, 63472123 } } },
} };

// [part][boost 0, 4, 8][atten 0, 4, 8]
constexpr std::array<std::array<std::array<Section, 3>, 3>, 2> highAttenTables { {
    { { { { { 1, 5543.5071, 5940726.7, 5543.5071, 5940726.7 },
            { 0.61154653, 3954.1784, 5940729.7, 5543.5071, 5940726.7 },
            { 0.090642379, 6714.4229, 72236980, 60428.929, 72236929 } } },
        { { { 1, 5684.5622, 6113781.9, 5684.5622, 6113781.9 },
            { 0.61855817, 4048.062, 6147751.3, 5684.5622, 6113781.9 },
            { 0.083652729, 7389.0454, 73614093, 62305.393, 73200030 } } },
        { { { 1, 28185.789, 37660890, 28185.789, 37660890 },
            { 0.66261281, 19315.894, 42127019, 28185.789, 37660890 },
            { 0.10445418, 29252.886, 3.642542e+08, 187568.04, 2.1444861e+08 } } } } },
    { { { { { 1, 1414.2136, 1000000, 1414.2136, 1000000 },
            { 1, 1414.2136, 1000000, 1414.2136, 1000000 },
            { 1, 1414.2136, 1000000, 1414.2136, 1000000 } } },
        { { { 1, 12903.044, 72780780, 12903.044, 72780780 },
            { 0.98899617, 13110.62, 72378290, 12903.044, 72780780 },
            { 0.91949577, 13655.674, 76357127, 13304.352, 76788075 } } },
        { { { 1, 6304.3451, 64975745, 6304.3451, 64975745 },
            { 0.92112459, 6928.8328, 58087275, 6304.3451, 64975745 },
            { 0.62182362, 4676.8057, 39213129, 4656.0454, 66605747 } } } } },
} };

// The full-boost peak of each High Frequency choice at Bandwidth 0 and 10.
constexpr std::array<std::array<Section, 2>, 7> highFrequencyTable { {
    { { { 0.98885174, 11312.04, 8689146.5, 1148.2667, 8689167.6 }, { 0.98349206, 14256.087, 8700782.9, 4078.7357, 8700796.8 } } },
    { { { 0.97505263, 16830.087, 16758753, 1708.3948, 16758768 }, { 0.96285844, 21245.09, 16808754, 6078.4384, 16808800 } } },
    { { { 0.97523222, 16762.174, 24940504, 1701.5012, 24940529 }, { 0.96314565, 21158.708, 25014468, 6053.7786, 25014490 } } },
    { { { 0.90840122, 31563.852, 62795462, 3204.5939, 62795462 }, { 0.85872339, 40146.937, 63471995, 11490.815, 63472123 } } },
    { { { 0.76278432, 48626.106, 97054569, 4941.0503, 97054501 }, { 0.59361746, 62744.115, 99616170, 17990.214, 99616279 } } },
    { { { 0.77575474, 47293.987, 1.4163438e+08, 4807.4802, 1.4163449e+08 }, { 0.61960511, 60926.585, 1.4519619e+08, 17482.393, 1.4519638e+08 } } },
    { { { 0.9314896, 27148.909, 2.3706618e+08, 2757.0552, 2.370665e+08 }, { 0.89545395, 34430.083, 2.3900339e+08, 9861.2916, 2.3900372e+08 } } },
} };
// Row 3 repeats the full-boost ends of highBoostTable, so designSections takes this choice
// straight from that finer table and leaves the row unread. Reordering the rows means changing
// this index.
constexpr int eightKcs = 3;

// No knob reaches this section. Its s squared coefficient is not 1, so it never counts as flat and
// its bit in runningSections stays set.
constexpr Section outputSection { 0.91901854, 39321.4738865928, 769269232.365947, 41991.6145607352, 769596703.459236 };

// Factors that move the 60 CPS tables to another frequency choice. The attenuation has two,
// because its factor slides from the first to the second as the boost rises. The row of ones
// leaves the tables where they are.
struct LowScales
{
    double boost, attenWithoutBoost, attenAtFullBoost;
};
constexpr std::array<LowScales, 4> lowFrequencyScales { {
    { 0.22638246, 0.23960836, 0.26818898 },
    { 0.52895406, 0.41371206, 0.46305989 },
    { 1.0, 1.0, 1.0 },
    { 1.6435587, 1.7671968, 1.7094251 },
} };
// Factors on the 10 KCS attenuation tables, applied to both parts alike; the middle choice uses
// them unscaled.
constexpr std::array<double, 3> attenFrequencyScales { 0.49913101, 1.0, 1.9394206 };

/** A coordinate clamped to 0..last, split into its segment (at most last - 1) and the fraction in it. */
struct Segment
{
    size_t index;
    double fraction;
};
// The top end belongs to the last segment: x 8 with last 8 gives index 7 and fraction 1, so
// callers can read index + 1 without a bounds check.
Segment segmentOf (double x, int last) noexcept
{
    const double clamped = std::clamp (x, 0.0, (double) last);
    const int i = std::min ((int) std::floor (clamped), last - 1);
    return { (size_t) i, clamped - i };
}

// Mixes along the columns in two neighbouring rows, then between the rows. The coordinates count
// table steps, not knob positions: lowSection (3, 1) arrives as r 1.5 and c 0.5, halfway between
// rows 1 and 2 and halfway between columns 0 and 1.
template <size_t rows, size_t columns>
Section bilinear (const std::array<std::array<Section, columns>, rows>& table, double r, double c) noexcept
{
    const auto row = segmentOf (r, (int) rows - 1);
    const auto column = segmentOf (c, (int) columns - 1);
    const auto lower = interpolateSections (table[row.index][column.index], table[row.index][column.index + 1], column.fraction);
    const auto upper = interpolateSections (table[row.index + 1][column.index], table[row.index + 1][column.index + 1], column.fraction);
    return interpolateSections (lower, upper, row.fraction);
}

/** The knob table that makes the network's own response, scaled to reach target at full travel. */
KnobTable invert (const std::array<double, 33>& natural, double target) noexcept
{
    KnobTable table {};
    // The level at full travel must not be zero. With levels rising 0.5 dB a step to 16 and a
    // target of 12, scale is 0.75: step 8 then asks for 3 dB, which the network has at step 6, so
    // the table stores 1.5.
    const double scale = target / natural[32];
    for (size_t m = 0; m < 33; ++m)
    {
        const double t = scale * natural[m];
        size_t k = 0;
        // The stop at 31 keeps k + 1 inside the table. A level beyond the network's own maximum
        // ends there with the fraction clamped to 1, which is position 8. The search takes the
        // first step that reaches t, so it relies on levels that grow with travel.
        while (k < 31 && std::abs (t) > std::abs (natural[k + 1]))
            ++k;
        const double d = natural[k + 1] - natural[k];
        // Two equal neighbouring levels would divide by zero, so a level stretch takes its lower
        // end.
        const double fraction = std::abs (d) <= 1.0e-12 ? 0.0 : std::clamp ((t - natural[k]) / d, 0.0, 1.0);
        table[m] = ((double) k + fraction) / 4.0;
    }
    return table;
}

double resonanceLevel (const Section& s) noexcept { return levelDb (s, std::sqrt (s.den0)); }
} // namespace

// Mixing by ratio turns 4 and 16 at t 0.5 into 8, where a straight line gives 10. A zero or
// negative value has no usable ratio and takes the line. Equal inputs come back unchanged, and
// equal numerator and denominator terms stay equal, which the flat test in designSections needs.
Section interpolateSections (const Section& a, const Section& b, double t) noexcept
{
    const auto mix = [t] (double x, double y) { return x > 0.0 && y > 0.0 ? x * std::pow (y / x, t) : x + (y - x) * t; };
    return { mix (a.numS2, b.numS2), mix (a.numS1, b.numS1), mix (a.num0, b.num0), mix (a.denS1, b.denS1), mix (a.den0, b.den0) };
}

// Constant terms are squared frequencies and middle terms plain ones, hence k squared and k. A
// den0 of 1000000 (1000 Hz) with k 2 becomes 4000000 (2000 Hz). A flat section stays flat, since
// both sides get the same factors.
Section scaleSection (const Section& s, double k) noexcept
{
    return { s.numS2, k * s.numS1, k * k * s.num0, k * s.denS1, k * k * s.den0 };
}

double levelDb (const Section& s, double f) noexcept
{
    return 10.0 * std::log10 (s.squaredMagnitude (f));
}

// The 33 entries lie 0.3125 of a knob unit apart, so knob 5 reads entry 16 exactly. Knob 10 uses
// the last pair with fraction 1, and values outside 0..10 hold the end entries.
double knobPosition (const KnobTable& table, double knob) noexcept
{
    const double x = std::clamp (knob * 3.2, 0.0, 32.0);
    const int i = std::min ((int) std::floor (x), 31);
    return table[(size_t) i] + (table[(size_t) i + 1] - table[(size_t) i]) * (x - i);
}

// This table has a row for each whole position, so the boost is the coordinate as it stands; the
// other tables are coarser and divide first.
Section lowBoostSection (double boost) noexcept
{
    const auto at = segmentOf (boost, 8);
    return interpolateSections (lowBoostTable[at.index], lowBoostTable[at.index + 1], at.fraction);
}

Section lowSection (double boost, double atten) noexcept { return bilinear (lowTable, boost / 2.0, atten / 2.0); }

// The boost is a network position 0..8, but the bandwidth is the plain knob value 0..10, with
// columns 5 apart.
Section highBoostSection (double boost, double bandwidth) noexcept { return bilinear (highBoostTable, boost / 2.0, bandwidth / 5.0); }

// The attenuation takes two sections in series, and part must be 0 or 1 because it indexes the
// table unchecked. Part 1 is flat at zero boost whatever the attenuation.
Section highAttenSection (int part, double boost, double atten) noexcept
{
    return bilinear (highAttenTables[(size_t) part], boost / 4.0, atten / 4.0);
}

void Engine::prepareState()
{
    const double rate = coreRate;
    // 30 ms in core samples, 1440 at 48 kHz, and at least 1 however low the rate.
    const int length = (int) std::max (1L, roundHalfAway (0.03 * rate));
    for (auto* ramp : { &inputTrim, &outputTrim, &headroom, &eqInRamp })
    {
        ramp->setLength (length);
        ramp->reset (1.0f);
    }
    // Turns the sample-to-sample difference in outputStage into a derivative relative to 10 Hz,
    // about 764 at 48 kHz. It must follow the same rate as the coefficient below.
    fluxScale = rate / (20.0 * std::numbers::pi);
    fluxCoefficient = 1.0 - std::exp (-20.0 * std::numbers::pi / rate); // 10 Hz
    buildNetwork();
    designWithoutGlide = true; // the defaults that the preparation ends with land at once
}

// Measures the tables at 33 positions a quarter apart. Attenuations are negated so that they rise
// from 0 like the boosts, and the partner knob is held at 0, so the targets below hold for one
// knob used alone.
void Engine::buildNetwork()
{
    std::array<double, 33> lowBoostLevel {}, lowAttenLevel {}, highBoostLevel {}, highAttenLevel {};
    for (size_t i = 0; i < 33; ++i)
    {
        const double p = (double) i / 4.0;
        lowBoostLevel[i] = levelDb (lowBoostSection (p), 10.0);
        lowAttenLevel[i] = -levelDb (lowSection (0.0, p), 10.0);
        highBoostLevel[i] = resonanceLevel (highBoostSection (p, 0.0));
        // The two parts run in series, so their levels in dB add.
        highAttenLevel[i] = -(levelDb (highAttenSection (0, 0.0, p), 20000.0) + levelDb (highAttenSection (1, 0.0, p), 20000.0));
    }
    knobs.lowBoost = invert (lowBoostLevel, 13.5);
    knobs.lowAtten = invert (lowAttenLevel, 17.5);
    // The network itself reaches about 19.9 dB here, so full knob travel stops short of position 8
    // to land on 18.
    knobs.highBoost = invert (highBoostLevel, 18.0);
    knobs.highAtten = invert (highAttenLevel, 16.0);
}

// Computes the whole chain anew from one set of settings, whichever knob moved. With glide the
// biquads move from the coefficients held in designs, so those must be current; without it they
// change at once.
void Engine::designSections (const Settings& s, bool glide) noexcept
{
    const double lb = knobPosition (knobs.lowBoost, s.lowBoost);
    const double la = knobPosition (knobs.lowAtten, s.lowAtten);
    const double hb = knobPosition (knobs.highBoost, s.highBoost);
    const double ha = knobPosition (knobs.highAtten, s.highAtten);

    // The attenuation depends on the boost and moves in frequency with it.
    const auto& low = lowFrequencyScales[(size_t) s.lowFrequency];
    // Slides by ratio with the boost position: for the first frequency choice, position 4 gives
    // about 0.2535, between 0.2396 and 0.2682.
    const double attenScale = low.attenWithoutBoost * std::pow (low.attenAtFullBoost / low.attenWithoutBoost, std::clamp (lb / 8.0, 0.0, 1.0));

    Section highBoost = highBoostSection (hb, s.bandwidth);
    if (s.highFrequency != eightKcs)
    {
        // Other frequencies take the depth the 8 KCS network has at the same knob and bandwidth.
        const auto& peaks = highFrequencyTable[(size_t) s.highFrequency];
        const Section peak = interpolateSections (peaks[0], peaks[1], std::clamp (s.bandwidth / 10.0, 0.0, 1.0));
        // Measured against position 8, not against the knob's end, so knob 10 at Bandwidth 0 gives
        // about 0.91. The floor keeps the divisor above zero.
        const double depth = std::clamp (resonanceLevel (highBoost) / std::max (resonanceLevel (highBoostSection (8.0, s.bandwidth)), 1.0e-6), 0.0, 1.0);
        // Shares the peak's denominator, so depth 0 is an exact identity and the mix changes only
        // the numerator.
        const Section flat { 1.0, peak.denS1, peak.den0, peak.denS1, peak.den0 };
        highBoost = interpolateSections (flat, peak, depth);
    }

    const double attenFrequency = attenFrequencyScales[(size_t) s.attenFrequency];
    // This order is the index used by designs, sections, flatTarget and the bits of
    // runningSections; change them together.
    const std::array<Section, 6> prototypes { scaleSection (lowBoostSection (lb), low.boost),
                                            scaleSection (lowSection (lb, la), attenScale),
                                            highBoost,
                                            scaleSection (highAttenSection (0, hb, ha), attenFrequency),
                                            scaleSection (highAttenSection (1, hb, ha), attenFrequency),
                                            outputSection };

    const int rampSamples = glide ? (int) (0.02 * coreRate) : 0;
    for (size_t i = 0; i < prototypes.size(); ++i)
    {
        const auto& p = prototypes[i];
        designs[i].designMatched (p, coreRate, rampSamples);
        // Exact comparison works because equal numerator and denominator terms pass through the
        // same interpolation and scaling.
        flatTarget[i] = p.numS2 == 1.0 && p.numS1 == p.denS1 && p.num0 == p.den0;
    }
    // Comes after the loop, since it decides from flatTarget which sections may be left out.
    loadPairsFromDesigns();
    dcCoefficient = (float) dsp::onePoleCoefficient (5.0, coreRate);

    inputTrim.retarget (dsp::dbToGainF (s.inputTrimDb));
    outputTrim.retarget (dsp::dbToGainF (s.outputTrimDb));
    headroom.retarget (dsp::dbToGainF (s.headroomDb));
    // Fades between the filtered and the unfiltered signal only. The sections keep running while
    // the EQ is out, and the valve curve and transformer stay in the path.
    eqInRamp.retarget (s.eqIn ? 1.0f : 0.0f);
    retargetBypass (s.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &inputTrim, &outputTrim, &headroom, &eqInRamp })
        ramp->snap();
}

void Engine::loadPairsFromDesigns() noexcept
{
    // Ends as the longest glide of the six. If it were shorter, runSections would stop stepping
    // coefficients before they arrive.
    glideLeft = 0;
    for (size_t i = 0; i < designs.size(); ++i)
    {
        const auto& d = designs[i];
        auto& p = sections[i];
        p.b0 = _mm_set1_pd (d.b0);
        p.b1 = _mm_set1_pd (d.b1);
        p.b2 = _mm_set1_pd (d.b2);
        p.a1 = _mm_set1_pd (d.a1);
        p.a2 = _mm_set1_pd (d.a2);
        p.stepB0 = _mm_set1_pd (d.stepB0);
        p.stepB1 = _mm_set1_pd (d.stepB1);
        p.stepB2 = _mm_set1_pd (d.stepB2);
        p.stepA1 = _mm_set1_pd (d.stepA1);
        p.stepA2 = _mm_set1_pd (d.stepA2);
        p.rampCount = d.rampCount;
        glideLeft = std::max (glideLeft, d.rampCount);
    }
    updateRunningSections();
}

void Engine::updateRunningSections() noexcept
{
    runningSections = 0;
    for (size_t i = 0; i < sections.size(); ++i)
    {
        auto& p = sections[i];
        const __m128d level = _mm_set1_pd (leftoverLevel);
        // both lanes of both states below the level (a NaN is not)
        const bool decayed = _mm_movemask_pd (_mm_and_pd (_mm_cmplt_pd (dsp::absolute (p.s1), level), _mm_cmplt_pd (dsp::absolute (p.s2), level))) == 3;
        // Dropping a section before its states decay would cut off an audible tail. They are
        // zeroed because a later design may switch the section on again, and it would resume from
        // whatever they held.
        if (flatTarget[i] && p.rampCount == 0 && decayed)
            p.s1 = p.s2 = _mm_setzero_pd();
        else
            runningSections |= 1u << i;
    }
}

// One lane is enough, as both hold equal coefficients. The steps are not copied because the pairs
// never change them, and the filter states live in the pairs alone.
void Engine::storePairsInDesigns() noexcept
{
    for (size_t i = 0; i < designs.size(); ++i)
    {
        auto& d = designs[i];
        const auto& p = sections[i];
        d.b0 = dsp::lane0 (p.b0);
        d.b1 = dsp::lane0 (p.b1);
        d.b2 = dsp::lane0 (p.b2);
        d.a1 = dsp::lane0 (p.a1);
        d.a2 = dsp::lane0 (p.a2);
        d.rampCount = p.rampCount;
    }
}

void Engine::resetState()
{
    storePairsInDesigns();
    for (auto& d : designs)
    {
        d.reset();
        d.rampCount = 0;
        // Clears the old steps along with the count, so nothing of an interrupted glide carries
        // over into the new design.
        d.stepB0 = d.stepB1 = d.stepB2 = d.stepA1 = d.stepA2 = 0.0;
    }
    // Before the redesign, so that flat sections are found decayed and left out from the first
    // sample.
    for (auto& p : sections)
        p.s1 = p.s2 = _mm_setzero_pd();
    stage = {};
    // The response of the settings in force, without a glide left over.
    designSections (settings, false);
}

void Engine::finishBlock() noexcept
{
    // Keeps designs level with the coefficients the block ended on; a design made from older ones
    // would start its glide with a jump.
    storePairsInDesigns();
    updateRunningSections(); // a flat section whose glide ended this block is left out from now on
    // Every lane, the unused one of a mono engine too.
    for (auto& p : sections)
    {
        dsp::settle (p.s1, dsp::restSignalLevel);
        dsp::settle (p.s2, dsp::restSignalLevel);
    }
    dsp::settle (stage.dcState, (float) dsp::restSignalLevel);
    dsp::settle (stage.flux, dsp::restSignalLevel);
    dsp::settle (stage.previousMagnetising, dsp::restSignalLevel);
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    return VANTOR_AVX_CHOSEN (processBody (channels, channelCount, numSamples));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool Engine::processBody (float* const* channels, int channelCount, int numSamples)
{
    // Names the base class because a plain call would find this engine's own process and recurse.
    return EngineFrame::process (channels, channelCount, numSamples);
}

// Looks only at the lanes in use. A glide still under way does not matter: with zero states and
// zero input, a section gives zero whatever its coefficients.
bool Engine::atRest() const noexcept
{
    for (const auto& p : sections)
        if (! dsp::atRest (p.s1, numChannels) || ! dsp::atRest (p.s2, numChannels))
            return false;
    // The previous magnetising value counts too, since the next sample would output its difference
    // from zero, multiplied by fluxScale.
    return dsp::atRest (stage.dcState, numChannels) && dsp::atRest (stage.flux, numChannels) && dsp::atRest (stage.previousMagnetising, numChannels);
}
} // namespace vantor::valveq
