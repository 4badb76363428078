// The zero-latency band chain: per-sample biquad cascades with band dynamics, and the bank crossfade.
#include "Core/Lancet/LancetBandBank.h"
#include "Shared/AvxClone.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include <emmintrin.h>
#include <juce_audio_basics/juce_audio_basics.h>

namespace vantor::eq
{
namespace
{
constexpr double pi = 3.14159265358979323846;

double interpolatedTime (const std::array<double, 5>& table, double percent) noexcept
{
    const double p = std::clamp (percent, 0.0, 100.0) / 25.0;
    const int i = std::min ((int) p, 3);
    const double t = p - i;
    return std::exp (std::log (table[(size_t) i]) + (std::log (table[(size_t) i + 1]) - std::log (table[(size_t) i])) * t);
}

LaneCoefficients lanes (double b0, double b1, double b2, double a1, double a2) noexcept
{
    return { { b0, b0 }, { b1, b1 }, { b2, b2 }, { a1, a1 }, { a2, a2 } };
}

void designDetector (BandDynamics& d, const Band& band, double rate) noexcept
{
    auto tanOf = [&] (double hz) { return std::tan (pi * std::clamp (hz, 1.0, 0.49 * rate) / rate); };
    if (band.freeSidechainFilter)
    {
        d.detectorSectionCount = 2;
        const double kh = tanOf (band.sidechainLowHz);
        const double dh = 1.0 + std::sqrt (2.0) * kh + kh * kh;
        d.detectorSections[0] = lanes (1.0 / dh, -2.0 / dh, 1.0 / dh, 2.0 * (kh * kh - 1.0) / dh, (1.0 - std::sqrt (2.0) * kh + kh * kh) / dh);
        const double kl = tanOf (band.sidechainHighHz);
        const double dl = 1.0 + std::sqrt (2.0) * kl + kl * kl;
        d.detectorSections[1] = lanes (kl * kl / dl, 2.0 * kl * kl / dl, kl * kl / dl, 2.0 * (kl * kl - 1.0) / dl, (1.0 - std::sqrt (2.0) * kl + kl * kl) / dl);
    }
    else
    {
        d.detectorSectionCount = 1;
        const double k = std::tan (pi * std::min (band.frequencyHz, 0.49 * rate) / rate);
        const double o = k / std::max (0.2, band.q / std::sqrt (2.0));
        const double dd = 1.0 + o + k * k;
        d.detectorSections[0] = lanes (o / dd, 0.0, -o / dd, 2.0 * (k * k - 1.0) / dd, (1.0 - o + k * k) / dd);
    }
}

void setTimes (BandDynamics& d, const Band& band, const Config& config, double rate) noexcept
{
    const double attack = bandAttackSeconds (band.attackPercent, config.dynamicsAttackMs);
    const double release = bandReleaseSeconds (band.releasePercent, config.dynamicsReleaseMs);
    d.envelopeAttackCoef = 1.0;
    d.envelopeReleaseCoef = 1.0 - std::exp (-1.0 / (0.08 * release * rate));
    d.gainAttackCoef = 1.0 - std::exp (-16.0 / (attack * rate));
    d.gainReleaseCoef = 1.0 - std::exp (-16.0 / (release * rate));
    d.autoLevelCoef = 1.0 - std::exp (-16.0 / (2.0 * rate));
    // The target is 0 at or below 5 dB under the threshold (the rack curve: 2.85 dB); a margin of a
    // millionth keeps the quick test on the safe side of the logarithm's rounding.
    const double kneeDb = band.rackCurve ? 2.85 : 5.0;
    d.quietEnvelope = band.autoThreshold ? 0.0 : std::pow (10.0, (band.thresholdDb - kneeDb) / 20.0) * (1.0 - 1.0e-6);
    // At least the range over the threshold, the studio curve's knee is at least that much (above its
    // lower corner the knee is never below the level over the threshold), so the target is the range.
    d.fullRangeEnvelope = band.autoThreshold || band.rackCurve
                              ? std::numeric_limits<double>::infinity()
                              : std::pow (10.0, (band.thresholdDb + std::fabs (band.rangeDb)) / 20.0) * (1.0 + 1.0e-6);
}

/** The gain computer's target in dB from the band's envelope (and its auto threshold's tracking). */
inline double gainTarget (const Band& band, BandDynamics& d) noexcept
{
    const double levelDb = 20.0 * std::log10 (d.envelope + 1.0e-12);
    double threshold = band.thresholdDb;
    if (band.autoThreshold)
    {
        if (levelDb > -80.0)
        {
            if (! d.autoLevelValid)
            {
                d.autoLevelDb = levelDb;
                d.autoLevelValid = true;
            }
            else
            {
                d.autoLevelDb += (levelDb - d.autoLevelDb) * d.autoLevelCoef;
            }
        }
        threshold = std::clamp (d.autoLevelDb + 6.0, -60.0, 0.0);
    }

    const double over = levelDb - threshold;
    const double range = band.rangeDb;
    if (band.rackCurve)
        return range * std::tanh (std::max (over + 2.85, 0.0) / 12.0);
    const double knee = over <= -5.0 ? 0.0 : (over < 5.0 ? (over + 5.0) * (over + 5.0) / 20.0 : over);
    return range < 0.0 ? std::max (-knee, range) : std::min (knee, range);
}

bool dynamicEligible (const Band& b) noexcept { return b.enabled && b.dynamic && isGainScaledShape (b.shape); }
} // namespace

double bandAttackSeconds (double attackPercent, double moduleAttackMs) noexcept
{
    static constexpr std::array<double, 5> table { 1.65, 1.65, 3.81, 13.39, 40.97 };
    return interpolatedTime (table, attackPercent) / 3.81 * moduleAttackMs * 0.001;
}

double bandReleaseSeconds (double releasePercent, double moduleReleaseMs) noexcept
{
    static constexpr std::array<double, 5> table { 109.0, 154.0, 271.0, 426.0, 752.0 };
    return interpolatedTime (table, releasePercent) / 271.0 * moduleReleaseMs * 0.001;
}

void BandBank::build (const Config& newConfig, double rate, int channels, const BandBank* designedFrom,
                      const std::array<bool, bandCount>* unchanged) noexcept
{
    config = newConfig;
    sampleRate = rate;
    numChannels = channels;
    auditionBand = -1;
    nonFiniteCount = 0;
    for (size_t i = 0; i < bandCount; ++i)
        if (unchanged == nullptr || ! (*unchanged)[i])
        {
            filterStates[i] = {};
            stateExtent[i] = 0;
        }
    const bool reuse = designedFrom != nullptr && designedFrom->sampleRate == rate;
    for (size_t i = 0; i < bandCount; ++i)
    {
        const auto& band = config.bands[i];
        dynamics[i] = {};
        const bool eligible = dynamicEligible (band);
        if (reuse && (unchanged != nullptr ? (*unchanged)[i] : sameBand (band, designedFrom->config.bands[i])))
            staticFilters[i] = designedFrom->staticFilters[i];
        else
            staticFilters[i] = designBand (band, rate, 0.0, eligible && band.rangeDb != 0.0);
        activeFilters[i] = staticFilters[i];
        refreshRunSections ((int) i);
        if (! eligible)
            continue;
        auto& d = dynamics[i];
        d.active = true;
        if (band.auditioned && auditionBand < 0)
            auditionBand = (int) i;
        designDetector (d, band, rate);
        setTimes (d, band, config, rate);
    }
    refreshRunList();
}

namespace
{
/** A filter's count, gains and the sections below its count: the only ones ever read. */
void copyUsed (BandFilter& to, const BandFilter& from) noexcept
{
    to.sectionCount = from.sectionCount;
    to.analogGain = from.analogGain;
    to.bilinearOnly = from.bilinearOnly;
    std::copy_n (from.sections.begin(), std::clamp (from.sectionCount, 0, maxSections), to.sections.begin());
}
} // namespace

// A changed band: designed again, its filter and dynamics from rest (build's steps for one band).
void BandBank::startBand (size_t i) noexcept
{
    const auto& band = config.bands[i];
    filterStates[i] = {};
    stateExtent[i] = 0;
    dynamics[i] = {};
    const bool eligible = dynamicEligible (band);
    designBandInto (staticFilters[i], band, sampleRate, 0.0, eligible && band.rangeDb != 0.0);
    copyUsed (activeFilters[i], staticFilters[i]);
    refreshRunSections ((int) i);
    if (! eligible)
        return;
    auto& d = dynamics[i];
    d.active = true;
    designDetector (d, band, sampleRate);
    setTimes (d, band, config, sampleRate);
}

// An unchanged band that runs: its states (no click) and, with the same times, its running gain and design.
void BandBank::carryBand (const BandBank& from, size_t i, bool sameTimes) noexcept
{
    const auto& band = config.bands[i];
    // Past both extents both banks' states are at rest.
    std::copy_n (from.filterStates[i].begin(), std::max (stateExtent[i], from.stateExtent[i]), filterStates[i].begin());
    stateExtent[i] = from.stateExtent[i];
    copyUsed (staticFilters[i], from.staticFilters[i]);
    if (sameTimes)
    {
        dynamics[i] = from.dynamics[i];
        copyUsed (activeFilters[i], from.activeFilters[i]);
    }
    else
    {
        dynamics[i] = {};
        copyUsed (activeFilters[i], staticFilters[i]);
        if (dynamicEligible (band))
        {
            auto& d = dynamics[i];
            d.active = true;
            designDetector (d, band, sampleRate);
            setTimes (d, band, config, sampleRate);
        }
    }
    refreshRunSections ((int) i);
}

void BandBank::follow (const Config& newConfig, const BandBank& from, BandSet changed, BandSet stale, BandSet copied) noexcept
{
    copyGlobals (config, newConfig);
    for (BandSet rest = copied; rest != 0; rest &= rest - 1)
        config.bands[(size_t) std::countr_zero (rest)] = newConfig.bands[(size_t) std::countr_zero (rest)];
    sampleRate = from.sampleRate;
    numChannels = from.numChannels;
    auditionBand = -1;
    nonFiniteCount = 0;
    const bool sameTimes = from.config.dynamicsAttackMs == config.dynamicsAttackMs
                           && from.config.dynamicsReleaseMs == config.dynamicsReleaseMs;
    // An unchanged band runs here when it runs in from; the bands that neither run nor changed nor are
    // stale are as from has them already (and have no dynamics, so none is auditioned).
    BandSet visit = stale | changed;
    for (int k = 0; k < from.runCount; ++k)
        visit |= BandSet (1) << from.runList[(size_t) k];
    for (; visit != 0; visit &= visit - 1)
    {
        const auto i = (size_t) std::countr_zero (visit);
        const auto& band = config.bands[i];
        const bool eligible = dynamicEligible (band);
        if (inSet (changed, i))
            startBand (i);
        else if (eligible || from.staticFilters[i].sectionCount > 0)
            carryBand (from, i, sameTimes);
        else
        {
            // Stale, and runs in neither bank: no state anything reads, no dynamics, the static design as from's.
            copyUsed (staticFilters[i], from.staticFilters[i]);
            copyUsed (activeFilters[i], staticFilters[i]);
            dynamics[i] = {};
            refreshRunSections ((int) i);
        }
        if (eligible && band.auditioned && auditionBand < 0)
            auditionBand = (int) i;
    }
    refreshRunList();
}

void BandBank::refreshRunSections (int band) noexcept
{
    const auto& f = activeFilters[(size_t) band];
    auto& run = runSections[(size_t) band];
    runSectionCount[(size_t) band] = f.sectionCount;
    stateExtent[(size_t) band] = std::max (stateExtent[(size_t) band], (std::uint8_t) f.sectionCount);
    for (int i = 0; i < f.sectionCount; ++i)
    {
        const auto& s = f.sections[(size_t) i];
        auto& r = run[(size_t) i];
        r.b0[0] = r.b0[1] = s.b0;
        r.b1[0] = r.b1[1] = s.b1;
        r.b2[0] = r.b2[1] = s.b2;
        r.a1[0] = r.a1[1] = s.a1;
        r.a2[0] = r.a2[1] = s.a2;
    }
}

void BandBank::refreshRunList() noexcept
{
    runCount = 0;
    for (size_t i = 0; i < bandCount; ++i)
        if (dynamics[i].active || activeFilters[i].sectionCount > 0)
            runList[(size_t) runCount++] = (std::uint8_t) i;

    // A static band's design stays as built, so its place in a cascade does too.
    auto staticStereo = [&] (int i) {
        return ! dynamics[(size_t) i].active && numChannels == 2 && config.bands[(size_t) i].placement == Placement::stereo;
    };
    cascadeCount = 0;
    int sections = 0;
    for (int k = 0; k < runCount;)
    {
        if (! staticStereo (runList[(size_t) k]))
        {
            ++k;
            continue;
        }
        auto& c = cascades[(size_t) cascadeCount++];
        c.first = (std::uint8_t) k;
        c.sectionsFirst = (std::uint16_t) sections;
        for (; k < runCount && staticStereo (runList[(size_t) k]); ++k)
        {
            const int i = runList[(size_t) k];
            for (int s = 0; s < runSectionCount[(size_t) i]; ++s)
                cascadeSections[(size_t) sections++] = (std::uint16_t) (i * maxSections + s);
        }
        c.end = (std::uint8_t) k;
        c.sectionsEnd = (std::uint16_t) sections;
    }
}

bool BandBank::controlTick (int index, double detectedLeft, double detectedRight) noexcept
{
    const auto& band = config.bands[(size_t) index];
    auto& d = dynamics[(size_t) index];
    // A detector that ran away (an overflow) starts again from rest. Its sections' leading coefficients
    // are never 0, so any section's state that ran away shows in the last section's output.
    if (! std::isfinite (d.envelope) || ! std::isfinite (detectedLeft + detectedRight))
    {
        d.detectorStates = {};
        d.envelope = 0.0;
        d.auditionLeft = d.auditionRight = 0.0;
        ++nonFiniteCount;
    }

    double target = 0.0;
    const double level = d.envelope + 1.0e-12;
    if (level > d.fullRangeEnvelope)
        target = band.rangeDb;
    else if (! (level < d.quietEnvelope))
        target = gainTarget (band, d);
    d.smoothedGainDb += (target - d.smoothedGainDb) * (std::fabs (target) > std::fabs (d.smoothedGainDb) ? d.gainAttackCoef : d.gainReleaseCoef);
    if (std::fabs (d.smoothedGainDb - d.appliedGainDb) < 0.01)
        return false;
    d.appliedGainDb = d.smoothedGainDb;
    if (std::fabs (d.appliedGainDb) < 0.005)
        activeFilters[(size_t) index] = staticFilters[(size_t) index];
    else
        designBandInto (activeFilters[(size_t) index], band, sampleRate, d.appliedGainDb, true);
    return true;
}


namespace
{
/** One section over a stretch of both lanes (interleaved), direct form I with the states in registers. */
// Where the compiler can, the stereo runner is also built for AVX and chosen at load time: the same
// operations in the same order (no fused multiply-add), so both give identical results; the three-operand
// forms just spare the register copies.
VANTOR_WITH_AVX_CLONE void runSectionStereoBody (const BandBank::RunSection& c, BandBank::SectionState& st, double* lr, int count) noexcept
{
    const __m128d b0 = _mm_load_pd (c.b0), b1 = _mm_load_pd (c.b1), b2 = _mm_load_pd (c.b2);
    const __m128d a1 = _mm_load_pd (c.a1), a2 = _mm_load_pd (c.a2);
    __m128d x1 = _mm_load_pd (st.x1), x2 = _mm_load_pd (st.x2), y1 = _mm_load_pd (st.y1), y2 = _mm_load_pd (st.y2);
    auto step = [&] (__m128d x, __m128d xa, __m128d xb, __m128d ya, __m128d yb) {
        return _mm_sub_pd (_mm_add_pd (_mm_add_pd (_mm_mul_pd (b0, x), _mm_mul_pd (b1, xa)), _mm_mul_pd (b2, xb)),
                           _mm_add_pd (_mm_mul_pd (a1, ya), _mm_mul_pd (a2, yb)));
    };
    // Two samples per turn, so the history shifts by renaming instead of copying.
    int n = 0;
    for (; n + 1 < count; n += 2)
    {
        const __m128d xa = _mm_load_pd (lr + 2 * n), xb = _mm_load_pd (lr + 2 * n + 2);
        const __m128d ya = step (xa, x1, x2, y1, y2);
        const __m128d yb = step (xb, xa, x1, ya, y1);
        _mm_store_pd (lr + 2 * n, ya);
        _mm_store_pd (lr + 2 * n + 2, yb);
        x2 = xa;
        x1 = xb;
        y2 = ya;
        y1 = yb;
    }
    if (n < count)
    {
        const __m128d x = _mm_load_pd (lr + 2 * n);
        const __m128d y = step (x, x1, x2, y1, y2);
        _mm_store_pd (lr + 2 * n, y);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    _mm_store_pd (st.x1, x1);
    _mm_store_pd (st.x2, x2);
    _mm_store_pd (st.y1, y1);
    _mm_store_pd (st.y2, y2);
}

void runSectionStereo (const BandBank::RunSection& c, BandBank::SectionState& st, double* lr, int count) noexcept
{
    VANTOR_AVX_CHOSEN (runSectionStereoBody (c, st, lr, count));
}

// The two-section runners below use vectors of four doubles: built for AVX and taken when the processor
// has it (checked once at load); otherwise the same sections run one after the other through
// runSectionStereo, with the same results.
#if defined(__GNUC__) && defined(__x86_64__)
#define WIDE_RUNNER __attribute__ ((target ("avx")))
const bool wideRunners = (__builtin_cpu_init(), __builtin_cpu_supports ("avx"));
#else
#define WIDE_RUNNER
const bool wideRunners = false;
#endif

using Quad = double __attribute__ ((vector_size (32)));
using Half = double __attribute__ ((vector_size (16)));

// The runners' helpers take and give their vectors by reference: a vector of four doubles passed by value
// would need AVX in the baseline build.

/** Two lanes of coefficients or states, side by side in one vector. */
inline void pack (Quad& v, const double* low, const double* high) noexcept { v = Quad { low[0], low[1], high[0], high[1] }; }
inline void unpack (const Quad& v, double* low, double* high) noexcept
{
    low[0] = v[0];
    low[1] = v[1];
    high[0] = v[2];
    high[1] = v[3];
}
/** The low half of `low` with the high half of `high`. */
inline void blend (Quad& to, const Quad& low, const Quad& high) noexcept { to = __builtin_shufflevector (low, high, 0, 1, 6, 7); }
/** A pair of doubles (below) beside another pair (above). */
inline void join (Quad& to, const double* below, const double* above) noexcept
{
    Half l, h;
    std::memcpy (&l, below, sizeof (l));
    std::memcpy (&h, above, sizeof (h));
    to = __builtin_shufflevector (l, h, 0, 1, 2, 3);
}

/** A pair of doubles (below) beside the low half of `previous` (above). */
inline void joinLow (Quad& to, const double* below, const Quad& previous) noexcept
{
    Half l;
    std::memcpy (&l, below, sizeof (l));
    to = __builtin_shufflevector (__builtin_shufflevector (l, l, 0, 1, -1, -1), previous, 0, 1, 4, 5);
}

/** One direct-form-I step in both halves, in runSectionStereo's order. */
struct QuadSections
{
    Quad b0, b1, b2, a1, a2;

    QuadSections (const BandBank::RunSection& low, const BandBank::RunSection& high) noexcept
    {
        pack (b0, low.b0, high.b0);
        pack (b1, low.b1, high.b1);
        pack (b2, low.b2, high.b2);
        pack (a1, low.a1, high.a1);
        pack (a2, low.a2, high.a2);
    }
    void step (Quad& y, const Quad& x, const Quad& xa, const Quad& xb, const Quad& ya, const Quad& yb) const noexcept
    {
        y = ((b0 * x + b1 * xa) + b2 * xb) - (a1 * ya + a2 * yb);
    }
};

/** Two sections in cascade over a stretch of both lanes (interleaved): section a takes sample n in the
    low half of one vector while section b takes a's output for sample n - 1 in the high half, so both run
    in the same operations; a alone takes the first sample, b alone the last. Each lane sees runSectionStereo's operations in its order: the results are identical. */
WIDE_RUNNER void runSectionPairWide (const BandBank::RunSection& ca, BandBank::SectionState& sa,
                                     const BandBank::RunSection& cb, BandBank::SectionState& sb, double* lr, int count) noexcept
{
    if (count <= 0)
        return;
    const QuadSections c (ca, cb);
    Quad x1, x2, y1, y2, x, y;
    pack (x1, sa.x1, sb.x1);
    pack (x2, sa.x2, sb.x2);
    pack (y1, sa.y1, sb.y1);
    pack (y2, sa.y2, sb.y2);
    {
        // Section a alone on the first sample: only the low halves move on.
        const double none[2] {};
        join (x, lr, none);
        c.step (y, x, x1, x2, y1, y2);
        blend (x2, x1, x2);
        blend (x1, x, x1);
        blend (y2, y1, y2);
        blend (y1, y, y1);
    }
    // The vector's input: the stretch's next sample below, a's latest output (y1's low half) above.
    int n = 1;
    Quad xa, xb, ya, yb;
    for (; n + 1 < count; n += 2)
    {
        joinLow (xa, lr + 2 * n, y1);
        c.step (ya, xa, x1, x2, y1, y2);
        joinLow (xb, lr + 2 * n + 2, ya);
        c.step (yb, xb, xa, x1, ya, y1);
        lr[2 * n - 2] = ya[2];
        lr[2 * n - 1] = ya[3];
        lr[2 * n] = yb[2];
        lr[2 * n + 1] = yb[3];
        x2 = xa;
        x1 = xb;
        y2 = ya;
        y1 = yb;
    }
    if (n < count)
    {
        joinLow (x, lr + 2 * n, y1);
        c.step (y, x, x1, x2, y1, y2);
        lr[2 * n - 2] = y[2];
        lr[2 * n - 1] = y[3];
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
    }
    {
        // Section b alone on a's output for the last sample: only the high halves move on.
        const double none[2] {};
        joinLow (x, none, y1);
        c.step (y, x, x1, x2, y1, y2);
        lr[2 * count - 2] = y[2];
        lr[2 * count - 1] = y[3];
        blend (x2, x2, x1);
        blend (x1, x1, x);
        blend (y2, y2, y1);
        blend (y1, y1, y);
    }
    unpack (x1, sa.x1, sb.x1);
    unpack (x2, sa.x2, sb.x2);
    unpack (y1, sa.y1, sb.y1);
    unpack (y2, sa.y2, sb.y2);
}

/** A dynamic band's detector section and its one filter section side by side over steps [begin, end) of a
    block held in lr (interleaved): step k runs the detector on input sample k (its output to detected) in
    the low half of a vector and the band's section on input sample k - 1 (its output over lr) in the high
    half. The band's section lags by one sample, so a tick after the detector's sample k - 1 still reaches
    the band's sample k - 1. Step 0 has no band sample and step `count` no detector sample. Each lane sees
    runSectionStereo's operations in its order: the results are identical. */
WIDE_RUNNER void runDetectorBesideBandWide (const BandBank::RunSection& detector, BandBank::SectionState& detectorState,
                                            const BandBank::RunSection& section, BandBank::SectionState& state, double* lr,
                                            double* detected, int begin, int end, int count) noexcept
{
    if (begin >= end)
        return;
    const QuadSections c (detector, section);
    Quad x1, x2, y1, y2, x, y;
    pack (x1, detectorState.x1, state.x1);
    pack (x2, detectorState.x2, state.x2);
    pack (y1, detectorState.y1, state.y1);
    pack (y2, detectorState.y2, state.y2);
    int k = begin;
    if (k == 0)
    {
        // The detector alone on the first sample: only the low halves move on.
        join (x, lr, lr);
        c.step (y, x, x1, x2, y1, y2);
        detected[0] = y[0];
        detected[1] = y[1];
        blend (x2, x1, x2);
        blend (x1, x, x1);
        blend (y2, y1, y2);
        blend (y1, y, y1);
        ++k;
    }
    const int last = std::min (end, count); // steps with both samples end here
    Quad xa, xb, ya, yb;
    for (; k + 1 < last; k += 2)
    {
        join (xa, lr + 2 * k, lr + 2 * k - 2);
        c.step (ya, xa, x1, x2, y1, y2);
        join (xb, lr + 2 * k + 2, lr + 2 * k);
        c.step (yb, xb, xa, x1, ya, y1);
        detected[2 * k] = ya[0];
        detected[2 * k + 1] = ya[1];
        lr[2 * k - 2] = ya[2];
        lr[2 * k - 1] = ya[3];
        detected[2 * k + 2] = yb[0];
        detected[2 * k + 3] = yb[1];
        lr[2 * k] = yb[2];
        lr[2 * k + 1] = yb[3];
        x2 = xa;
        x1 = xb;
        y2 = ya;
        y1 = yb;
    }
    if (k < last)
    {
        join (x, lr + 2 * k, lr + 2 * k - 2);
        c.step (y, x, x1, x2, y1, y2);
        detected[2 * k] = y[0];
        detected[2 * k + 1] = y[1];
        lr[2 * k - 2] = y[2];
        lr[2 * k - 1] = y[3];
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        ++k;
    }
    if (k == count && k < end)
    {
        // The band alone on the last sample: only the high halves move on.
        join (x, lr + 2 * count - 2, lr + 2 * count - 2);
        c.step (y, x, x1, x2, y1, y2);
        lr[2 * count - 2] = y[2];
        lr[2 * count - 1] = y[3];
        blend (x2, x2, x1);
        blend (x1, x1, x);
        blend (y2, y2, y1);
        blend (y1, y1, y);
    }
    unpack (x1, detectorState.x1, state.x1);
    unpack (x2, detectorState.x2, state.x2);
    unpack (y1, detectorState.y1, state.y1);
    unpack (y2, detectorState.y2, state.y2);
}

[[gnu::always_inline]] inline void runSectionPairStereo (const BandBank::RunSection& ca, BandBank::SectionState& sa,
                                                         const BandBank::RunSection& cb, BandBank::SectionState& sb,
                                                         double* lr, int count) noexcept
{
    if (wideRunners)
    {
        runSectionPairWide (ca, sa, cb, sb, lr, count);
        return;
    }
    runSectionStereo (ca, sa, lr, count);
    runSectionStereo (cb, sb, lr, count);
}

[[gnu::always_inline]] inline void runDetectorBesideBand (const BandBank::RunSection& detector,
                                                          BandBank::SectionState& detectorState,
                                                          const BandBank::RunSection& section, BandBank::SectionState& state,
                                                          double* lr, double* detected, int begin, int end, int count) noexcept
{
    if (wideRunners)
    {
        runDetectorBesideBandWide (detector, detectorState, section, state, lr, detected, begin, end, count);
        return;
    }
    // The detector's samples first, then the band's (one behind), which it no longer reads.
    const int detectorEnd = std::min (end, count);
    if (begin < detectorEnd)
    {
        std::copy (lr + 2 * begin, lr + 2 * detectorEnd, detected + 2 * begin);
        runSectionStereo (detector, detectorState, detected + 2 * begin, detectorEnd - begin);
    }
    const int bandFrom = std::max (begin, 1) - 1, bandEnd = std::min (end, count + 1) - 1;
    if (bandFrom < bandEnd)
        runSectionStereo (section, state, lr + 2 * bandFrom, bandEnd - bandFrom);
}

/** One section over one lane of a stretch (every second value from x). */
inline void runSectionLane (const BandBank::RunSection& c, BandBank::SectionState& st, int lane, double* x, int stride, int count) noexcept
{
    const double b0 = c.b0[0], b1 = c.b1[0], b2 = c.b2[0], a1 = c.a1[0], a2 = c.a2[0];
    double x1 = st.x1[lane], x2 = st.x2[lane], y1 = st.y1[lane], y2 = st.y2[lane];
    for (int n = 0; n < count; ++n)
    {
        const double in = x[n * stride];
        const double y = b0 * in + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x[n * stride] = y;
        x2 = x1;
        x1 = in;
        y2 = y1;
        y1 = y;
    }
    st.x1[lane] = x1;
    st.x2[lane] = x2;
    st.y1[lane] = y1;
    st.y2[lane] = y2;
}

bool finiteStates (const BandBank::FilterState& states, int count) noexcept
{
    double sum = 0.0;
    for (int s = 0; s < count; ++s)
        for (int lane = 0; lane < 2; ++lane)
            sum += states[(size_t) s].x1[lane] * 0.0 + states[(size_t) s].y1[lane] * 0.0 + states[(size_t) s].y2[lane] * 0.0;
    return sum == 0.0; // any infinity or NaN makes the sum NaN
}
} // namespace

/** One processBlock call's samples and the scratch its stages share. */
struct BandBank::BlockWork
{
    double* lr = nullptr;
    int numSamples = 0;
    const KeyFrame* keys = nullptr;
    alignas (16) double single[2 * maxBlock];
    alignas (16) double audition[2 * maxBlock];
    alignas (16) double detected[2 * maxBlock];
    alignas (16) double cascadeInput[2 * maxBlock];
};

/** How one dynamic band reads its detector input and which lanes it covers. */
struct BandBank::DynamicRun
{
    int band = 0;
    bool keyed = false, bothLanes = false, plainStereo = false, auditioned = false;
    int lane = 0;
};

void BandBank::processBlock (double* lr, int numSamples, const KeyFrame* keys) noexcept
{
    if (config.bypassed || numSamples <= 0)
        return;
    BlockWork w;
    w.lr = lr;
    w.numSamples = std::min (numSamples, maxBlock);
    w.keys = keys;

    int nextCascade = 0;
    for (int k = 0; k < runCount; ++k)
    {
        const int i = runList[(size_t) k];
        if (nextCascade < cascadeCount && cascades[(size_t) nextCascade].first == k)
        {
            const auto& c = cascades[(size_t) nextCascade++];
            filterCascade (w, c);
            k = c.end - 1;
            continue;
        }
        if (! dynamics[(size_t) i].active)
            filterStretch (w, i, 0, w.numSamples);
        else
            runDynamicBand (w, i);
    }
    if (auditionBand >= 0)
        std::copy (w.audition, w.audition + 2 * w.numSamples, lr);
}

// After band i has filtered stretch [from, to): a section that ran away (an overflow) starts again from
// rest, and the band's output there is dropped.
void BandBank::dropIfRunAway (BlockWork& w, int i, int from, int to) noexcept
{
    const int count = runSectionCount[(size_t) i];
    auto& states = filterStates[(size_t) i];
    if (count == 0 || to <= from || finiteStates (states, count))
        return;
    states = {};
    ++nonFiniteCount;
    std::fill (w.lr + 2 * from, w.lr + 2 * to, 0.0);
}

// Filters stretch [from, to) of band i with the design the chain runs now, by its placement.
void BandBank::filterStretch (BlockWork& w, int i, int from, int to) noexcept
{
    const int count = runSectionCount[(size_t) i];
    const int length = to - from;
    if (count == 0 || length <= 0)
        return;
    const auto& run = runSections[(size_t) i];
    auto& states = filterStates[(size_t) i];
    double* x = w.lr + 2 * from;
    switch (config.bands[(size_t) i].placement)
    {
        case Placement::stereo:
            if (numChannels == 2)
                for (int s = 0; s < count; ++s)
                    runSectionStereo (run[(size_t) s], states[(size_t) s], x, length);
            else
                for (int s = 0; s < count; ++s)
                    runSectionLane (run[(size_t) s], states[(size_t) s], 0, x, 2, length);
            break;
        case Placement::left:
            for (int s = 0; s < count; ++s)
                runSectionLane (run[(size_t) s], states[(size_t) s], 0, x, 2, length);
            break;
        case Placement::right:
            for (int s = 0; s < count; ++s)
                runSectionLane (run[(size_t) s], states[(size_t) s], 1, x + 1, 2, length);
            break;
        case Placement::mid:
        case Placement::side:
        {
            const bool mid = config.bands[(size_t) i].placement == Placement::mid;
            double* single = w.single;
            for (int n = 0; n < length; ++n)
                single[n] = mid ? (x[2 * n] + x[2 * n + 1]) / 2.0 : (x[2 * n] - x[2 * n + 1]) / 2.0;
            for (int s = 0; s < count; ++s)
                runSectionLane (run[(size_t) s], states[(size_t) s], 0, single, 1, length);
            for (int n = 0; n < length; ++n)
            {
                const double m = mid ? single[n] : (x[2 * n] + x[2 * n + 1]) / 2.0;
                const double sd = mid ? (x[2 * n] - x[2 * n + 1]) / 2.0 : single[n];
                x[2 * n] = m + sd;
                x[2 * n + 1] = m - sd;
            }
            break;
        }
        default: break;
    }
    dropIfRunAway (w, i, from, to);
}

// A cascade runs two sections at a time. Should any state run away, it runs again band by band from
// the saved states, so each band that ran away drops its own output as above.
void BandBank::filterCascade (BlockWork& w, const Cascade& c) noexcept
{
    auto sectionAt = [&] (int flat) -> RunSection& { return runSections[(size_t) flat / maxSections][(size_t) flat % maxSections]; };
    auto stateAt = [&] (int flat) -> SectionState& { return filterStates[(size_t) flat / maxSections][(size_t) flat % maxSections]; };
    double* lr = w.lr;
    const int numSamples = w.numSamples;
    for (int j = c.sectionsFirst; j < c.sectionsEnd; ++j)
        cascadeBackup[(size_t) j] = stateAt (cascadeSections[(size_t) j]);
    std::copy (lr, lr + 2 * numSamples, w.cascadeInput);
    int j = c.sectionsFirst;
    for (; j + 1 < c.sectionsEnd; j += 2)
    {
        const int a = cascadeSections[(size_t) j], b = cascadeSections[(size_t) j + 1];
        runSectionPairStereo (sectionAt (a), stateAt (a), sectionAt (b), stateAt (b), lr, numSamples);
    }
    if (j < c.sectionsEnd)
        runSectionStereo (sectionAt (cascadeSections[(size_t) j]), stateAt (cascadeSections[(size_t) j]), lr, numSamples);
    double sum = 0.0;
    for (j = c.sectionsFirst; j < c.sectionsEnd; ++j)
    {
        const auto& st = stateAt (cascadeSections[(size_t) j]);
        sum += (st.x1[0] + st.x1[1] + st.y1[0] + st.y1[1] + st.y2[0] + st.y2[1]) * 0.0;
    }
    if (sum == 0.0) // any infinity or NaN makes the sum NaN
        return;
    for (j = c.sectionsFirst; j < c.sectionsEnd; ++j)
        stateAt (cascadeSections[(size_t) j]) = cascadeBackup[(size_t) j];
    std::copy (w.cascadeInput, w.cascadeInput + 2 * numSamples, lr);
    for (int k = c.first; k < c.end; ++k)
        filterStretch (w, runList[(size_t) k], 0, numSamples);
}

// The detector reads the band's input, which the band's filtering never reaches before the detector
// has read it: it runs over the rest of the block at once. A tick that finds it ran away restarts it
// from rest, so it runs again from there.
void BandBank::detect (BlockWork& w, const DynamicRun& run, int start) noexcept
{
    auto& d = dynamics[(size_t) run.band];
    const auto placement = config.bands[(size_t) run.band].placement;
    const double* lr = w.lr;
    const int numSamples = w.numSamples;
    double* out = w.detected + 2 * start;
    const int length = numSamples - start;
    if (run.plainStereo)
        std::copy (lr + 2 * start, lr + 2 * numSamples, out); // the band's own input, both lanes
    else
    {
        for (int j = start; j < numSamples; ++j)
        {
            double l = lr[2 * j], r = numChannels == 2 ? lr[2 * j + 1] : l;
            if (run.keyed && w.keys[j].present)
            {
                l = w.keys[j].left;
                r = numChannels == 1 ? l : w.keys[j].right;
            }
            double a = l, b = r;
            switch (placement)
            {
                case Placement::stereo: if (numChannels == 1) b = a; break;
                case Placement::left: b = a; break;
                case Placement::right: a = b; break;
                case Placement::mid: a = b = (l + r) / 2.0; break;
                case Placement::side: a = b = (l - r) / 2.0; break;
                default: break;
            }
            w.detected[2 * j] = a;
            w.detected[2 * j + 1] = b;
        }
    }
    for (int s = 0; s < d.detectorSectionCount; ++s)
        runSectionStereo (d.detectorSections[(size_t) s], d.detectorStates[(size_t) s], out, length);
}

void BandBank::auditionFrom (BlockWork& w, const DynamicRun& run, int start, int end) noexcept
{
    if (! run.auditioned)
        return;
    for (int j = start; j < end; ++j)
    {
        const double y0 = w.detected[2 * j + run.lane];
        w.audition[2 * j] = y0;
        w.audition[2 * j + 1] = run.bothLanes ? w.detected[2 * j + 1] : y0;
    }
}

// The detector runs ahead over the band's input, one control tick's stretch at a time; each
// redesign splits the band's filtering there, so every sample runs the design of its own tick.
void BandBank::runDynamicBand (BlockWork& w, int i) noexcept
{
    const auto& band = config.bands[(size_t) i];
    DynamicRun run;
    run.band = i;
    run.keyed = band.externalSidechain && w.keys != nullptr;
    run.bothLanes = band.placement == Placement::stereo && numChannels == 2;
    run.lane = band.placement == Placement::right ? 1 : 0;
    run.plainStereo = run.bothLanes && ! run.keyed;
    run.auditioned = i == auditionBand;

    int from = 0, n = 0;
    if (run.plainStereo && dynamics[(size_t) i].detectorSectionCount == 1 && runSectionCount[(size_t) i] == 1
        && runPairedStretches (w, run, from, n))
        return;
    if (n < w.numSamples)
    {
        detect (w, run, n);
        auditionFrom (w, run, n, w.numSamples);
    }
    runTicks (w, run, from, n);
    filterStretch (w, i, from, w.numSamples);
}

// The common case, a one-section band on its own stereo input: the detector and the band's section run
// side by side, a tick's stretch at a time, until a redesign needs another count. True when the block
// is done; false hands the rest of the block from n (filtered up to from) to the general path.
bool BandBank::runPairedStretches (BlockWork& w, const DynamicRun& run, int& from, int& n) noexcept
{
    const int i = run.band;
    auto& d = dynamics[(size_t) i];
    double* lr = w.lr;
    const int numSamples = w.numSamples;
    auto& state = filterStates[(size_t) i][0];
    while (n < numSamples)
    {
        const int m = std::min (std::max (1, d.tickCountdown), numSamples - n);
        runDetectorBesideBand (d.detectorSections[0], d.detectorStates[0], runSections[(size_t) i][0], state, lr,
                               w.detected, n, n + m, numSamples);
        const double* stretch = w.detected + 2 * n;
        double envelope = d.envelope;
        const double attackCoef = d.envelopeAttackCoef, releaseCoef = d.envelopeReleaseCoef;
        for (int j = 0; j < m; ++j)
        {
            const double level = std::max (std::fabs (stretch[2 * j]), std::fabs (stretch[2 * j + 1]));
            envelope += (level - envelope) * (level > envelope ? attackCoef : releaseCoef);
        }
        d.envelope = envelope;
        d.auditionLeft = stretch[2 * (m - 1)];
        d.auditionRight = stretch[2 * (m - 1) + 1];
        d.tickCountdown -= m;
        n += m;
        if (d.tickCountdown > 0)
            continue;
        d.tickCountdown = 16;
        if (! controlTick (i, stretch[2 * (m - 1)], stretch[2 * (m - 1) + 1]))
            continue;
        dropIfRunAway (w, i, from, n - 1);
        refreshRunSections (i);
        from = n - 1;
        if (runSectionCount[(size_t) i] != 1)
        {
            auditionFrom (w, run, 0, n);
            return false;
        }
    }
    auditionFrom (w, run, 0, n);
    runDetectorBesideBand (d.detectorSections[0], d.detectorStates[0], runSections[(size_t) i][0], state, lr,
                           w.detected, numSamples, numSamples + 1, numSamples);
    dropIfRunAway (w, i, from, numSamples);
    return true;
}

// The general path from sample n: the envelope over each tick's stretch of the detector's output and
// the gain computer at each tick, the band's filtering split at every redesign.
void BandBank::runTicks (BlockWork& w, const DynamicRun& run, int& from, int n) noexcept
{
    const int i = run.band;
    auto& d = dynamics[(size_t) i];
    const int numSamples = w.numSamples;
    const int lane = run.lane;
    while (n < numSamples)
    {
        const int m = std::min (std::max (1, d.tickCountdown), numSamples - n);
        const double* stretch = w.detected + 2 * n;
        double envelope = d.envelope;
        const double attackCoef = d.envelopeAttackCoef, releaseCoef = d.envelopeReleaseCoef;
        for (int j = 0; j < m; ++j)
        {
            const double y0 = stretch[2 * j + lane], y1 = run.bothLanes ? stretch[2 * j + 1] : y0;
            const double level = std::max (std::fabs (y0), std::fabs (y1));
            envelope += (level - envelope) * (level > envelope ? attackCoef : releaseCoef);
        }
        d.envelope = envelope;
        d.auditionLeft = stretch[2 * (m - 1) + lane];
        d.auditionRight = run.bothLanes ? stretch[2 * (m - 1) + 1] : d.auditionLeft;
        d.tickCountdown -= m;
        n += m;
        if (d.tickCountdown > 0)
            continue;
        d.tickCountdown = 16;
        const int runawaysBefore = nonFiniteCount;
        const bool redesigned = controlTick (i, stretch[2 * (m - 1)], stretch[2 * (m - 1) + 1]);
        if (nonFiniteCount != runawaysBefore && n < numSamples)
        {
            detect (w, run, n);
            auditionFrom (w, run, n, numSamples);
        }
        if (redesigned)
        {
            filterStretch (w, i, from, n - 1);
            refreshRunSections (i);
            from = n - 1;
        }
    }
}

void BandBank::processSample (double& left, double& right, const KeyFrame& key) noexcept
{
    alignas (16) double lr[2] = { left, numChannels == 2 ? right : 0.0 };
    processBlock (lr, 1, &key);
    left = lr[0];
    right = lr[1];
}

double BandBank::largestReductionDb() const noexcept
{
    double largest = 0.0;
    for (const auto& d : dynamics)
        if (d.active && d.smoothedGainDb < 0.0)
            largest = std::max (largest, -d.smoothedGainDb);
    return largest;
}

void BandStage::prepare (double rate, int channels) noexcept
{
    sampleRate = rate;
    numChannels = channels;
    prepared = true;
    crossfadeLength = std::max (1, (int) std::ceil (0.02 * rate));
    reset();
}

void BandStage::reset() noexcept
{
    banks[0].build (config, sampleRate, numChannels);
    banks[1] = banks[0];
    standbyStale = 0;
    activeBank = 0;
    crossfadePosition = 0;
    crossfading = false;
}

bool BandStage::reconfigure (const Config& newConfig, bool force, BandSet mayDiffer) noexcept
{
    // The bands outside mayDiffer equal the running configuration's, which is valid.
    if (! newConfig.isValid (numChannels, mayDiffer) || (! force && crossfading))
        return false;
    if (sameConfig (newConfig, config, mayDiffer))
        return true;
    if (force || ! prepared)
    {
        config = newConfig;
        reset();
        return true;
    }
    copyGlobals (config, newConfig);
    for (BandSet rest = mayDiffer; rest != 0; rest &= rest - 1)
        config.bands[(size_t) std::countr_zero (rest)] = newConfig.bands[(size_t) std::countr_zero (rest)];
    auto& current = banks[(size_t) activeBank];
    auto& next = banks[(size_t) (1 - activeBank)];
    BandSet changed = 0;
    for (BandSet rest = mayDiffer; rest != 0; rest &= rest - 1)
    {
        const auto i = (size_t) std::countr_zero (rest);
        changed |= sameBand (config.bands[i], current.config.bands[i]) ? 0 : BandSet (1) << i;
    }
    next.follow (config, current, changed, standbyStale, mayDiffer | standbyStale);
    // Once the crossfade has ended, the bank left standing by differs from the running one in these.
    standbyStale = changed;
    crossfadePosition = 0;
    crossfading = true;
    return true;
}

namespace
{
// The input stage: finite values only, interleaved and widened (a mono block's right lane holds 0).
[[gnu::always_inline]] inline void widenInput (float* const* channels, int channelCount, int start, int count, double* lr) noexcept
{
    int first = 0;
    if (channelCount == 2)
    {
        // Four frames at a time: finite values only, interleaved, widened (the same conversions).
        const __m128 zero = _mm_setzero_ps();
        for (; first + 4 <= count; first += 4)
        {
            __m128 l = _mm_loadu_ps (channels[0] + start + first), r = _mm_loadu_ps (channels[1] + start + first);
            l = _mm_and_ps (l, _mm_cmpeq_ps (_mm_sub_ps (l, l), zero));
            r = _mm_and_ps (r, _mm_cmpeq_ps (_mm_sub_ps (r, r), zero));
            const __m128 low = _mm_unpacklo_ps (l, r), high = _mm_unpackhi_ps (l, r);
            _mm_store_pd (lr + 2 * first, _mm_cvtps_pd (low));
            _mm_store_pd (lr + 2 * first + 2, _mm_cvtps_pd (_mm_movehl_ps (low, low)));
            _mm_store_pd (lr + 2 * first + 4, _mm_cvtps_pd (high));
            _mm_store_pd (lr + 2 * first + 6, _mm_cvtps_pd (_mm_movehl_ps (high, high)));
        }
    }
    for (int n = first; n < count; ++n)
    {
        const float l = channels[0][start + n];
        const float r = channelCount == 2 ? channels[1][start + n] : 0.0f;
        lr[2 * n] = l - l == 0.0f ? l : 0.0; // finite values only
        lr[2 * n + 1] = r - r == 0.0f ? r : 0.0;
    }
}

// The key stage: one frame per sample, finite values only; a mono key serves both lanes.
[[gnu::always_inline]] inline void takeKeyFrames (const float* const* key, bool stereoKey, int start, int count, KeyFrame* frames) noexcept
{
    for (int n = 0; n < count; ++n)
    {
        auto& frame = frames[n];
        frame.present = true;
        frame.left = std::isfinite (key[0][start + n]) ? key[0][start + n] : 0.0;
        frame.right = stereoKey && std::isfinite (key[1][start + n]) ? (double) key[1][start + n] : frame.left;
    }
}

// The output stage: narrowed and split into the channels, values beyond the float range as 0.
[[gnu::always_inline]] inline void narrowOutput (const double* lr, float* const* channels, int channelCount, int start, int count) noexcept
{
    auto out = [] (double y) {
        const float f = (float) y; // beyond the float range this is infinite
        return f - f == 0.0f ? f : 0.0f;
    };
    int done = 0;
    if (channelCount == 2)
    {
        // Four frames at a time: narrowed, split into the channels, values beyond the float range as 0.
        const __m128 zero = _mm_setzero_ps();
        for (; done + 4 <= count; done += 4)
        {
            const __m128 a = _mm_movelh_ps (_mm_cvtpd_ps (_mm_load_pd (lr + 2 * done)), _mm_cvtpd_ps (_mm_load_pd (lr + 2 * done + 2)));
            const __m128 b = _mm_movelh_ps (_mm_cvtpd_ps (_mm_load_pd (lr + 2 * done + 4)), _mm_cvtpd_ps (_mm_load_pd (lr + 2 * done + 6)));
            __m128 l = _mm_shuffle_ps (a, b, _MM_SHUFFLE (2, 0, 2, 0)), r = _mm_shuffle_ps (a, b, _MM_SHUFFLE (3, 1, 3, 1));
            l = _mm_and_ps (l, _mm_cmpeq_ps (_mm_sub_ps (l, l), zero));
            r = _mm_and_ps (r, _mm_cmpeq_ps (_mm_sub_ps (r, r), zero));
            _mm_storeu_ps (channels[0] + start + done, l);
            _mm_storeu_ps (channels[1] + start + done, r);
        }
    }
    for (int n = done; n < count; ++n)
        channels[0][start + n] = out (lr[2 * n]);
    if (channelCount == 2)
        for (int n = done; n < count; ++n)
            channels[1][start + n] = out (lr[2 * n + 1]);
}
} // namespace

// The banks' stage: the active bank in place and, while a change crossfades, the next bank on a copy of
// the input, faded in sample by sample; the fade's end makes the next bank the active one.
[[gnu::always_inline]] inline void BandStage::runBanks (double* lr, double* incoming, int count, const KeyFrame* keys) noexcept
{
    if (crossfading)
        std::copy (lr, lr + 2 * count, incoming);
    banks[(size_t) activeBank].processBlock (lr, count, keys);
    if (! crossfading)
        return;
    banks[(size_t) (1 - activeBank)].processBlock (incoming, count, keys);
    for (int n = 0; n < count; ++n)
    {
        if (crossfading)
        {
            ++crossfadePosition;
            const double k = (double) crossfadePosition / crossfadeLength;
            lr[2 * n] += (incoming[2 * n] - lr[2 * n]) * k;
            lr[2 * n + 1] += (incoming[2 * n + 1] - lr[2 * n + 1]) * k;
            if (crossfadePosition >= crossfadeLength)
            {
                crossfading = false;
                activeBank = 1 - activeBank;
            }
        }
        else
        {
            lr[2 * n] = incoming[2 * n];
            lr[2 * n + 1] = incoming[2 * n + 1];
        }
    }
}

bool BandStage::process (float* const* channels, int channelCount, int numSamples, const float* const* key, int keyChannels) noexcept
{
    if (! prepared || channelCount != numChannels || numSamples < 0 || channels == nullptr || channels[0] == nullptr
        || (channelCount == 2 && (channels[1] == nullptr || channels[1] == channels[0])))
        return false;
    // Decaying states never reach the slow denormal range (the chain no longer flushes each value).
    const juce::ScopedNoDenormals noDenormals;
    const bool hasKey = key != nullptr && keyChannels > 0 && key[0] != nullptr;
    const bool stereoKey = hasKey && keyChannels > 1 && key[1] != nullptr;
    alignas (16) double lr[2 * BandBank::maxBlock];
    alignas (16) double incoming[2 * BandBank::maxBlock];
    KeyFrame frames[BandBank::maxBlock];

    for (int start = 0; start < numSamples; start += BandBank::maxBlock)
    {
        const int count = std::min (BandBank::maxBlock, numSamples - start);
        widenInput (channels, channelCount, start, count, lr);
        if (hasKey)
            takeKeyFrames (key, stereoKey, start, count, frames);
        runBanks (lr, incoming, count, hasKey ? frames : nullptr);
        narrowOutput (lr, channels, channelCount, start, count);
    }
    return true;
}
} // namespace vantor::eq
