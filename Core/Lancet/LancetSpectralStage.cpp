#include "Core/Lancet/LancetSpectralStage.h"

#include "Core/Lancet/LancetBandDesign.h"
#include "Shared/AvxClone.h"
#include "Shared/FastExpLog.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>
#include <new>
#include <numbers>

namespace vantor::eq
{
namespace
{
double tableTime (const double (&table)[5], double percent) noexcept
{
    const double a = std::clamp (percent, 0.0, 100.0) / 25.0;
    const int i = std::min ((int) std::floor (a), 3);
    return std::exp (std::log (table[i]) + (std::log (table[i + 1]) - std::log (table[i])) * (a - i));
}

constexpr double attackTable[5] { 1.65, 1.65, 3.81, 13.39, 40.97 };
constexpr double releaseTable[5] { 109.0, 154.0, 271.0, 426.0, 752.0 };

/** The Studio gain law with its 10 dB soft knee: cuts deepen by 1 dB per dB over, down to the range;
    a positive range boosts the same way up to it. */
double gainLaw (double level, double threshold, double range) noexcept
{
    const double over = level - threshold;
    const double k = over <= -5.0 ? 0.0 : over < 5.0 ? (over + 5.0) * (over + 5.0) / 20.0 : over;
    return range < 0.0 ? std::max (-k, range) : std::min (k, range);
}

double follow (double current, double target, double attack, double release) noexcept
{
    return current + (target - current) * (std::abs (target) > std::abs (current) ? attack : release);
}

constexpr double minimumWeight = 1.0e-6;
constexpr double decibelToLog = 0.11512925464970229; // ln 10 / 20

// Four-lane single-precision logarithm and exponential for the per-bin law, within a unit or two of
// the last place of the library's float functions: every band meets every bin once a frame.

/** ln x for positive normal x: x = 2^e m with m in [sqrt(1/2), sqrt(2)), ln m by a degree-9 polynomial
    in m - 1. */
inline __m128 lnFloats (__m128 x) noexcept
{
    const __m128i bits = _mm_castps_si128 (x);
    __m128i exponent = _mm_sub_epi32 (_mm_srli_epi32 (bits, 23), _mm_set1_epi32 (126));
    __m128 m = _mm_or_ps (_mm_and_ps (x, _mm_castsi128_ps (_mm_set1_epi32 (0x007fffff))), _mm_set1_ps (0.5f)); // [0.5, 1)
    const __m128 small = _mm_cmplt_ps (m, _mm_set1_ps (0.707106781186547524f));
    exponent = _mm_sub_epi32 (exponent, _mm_and_si128 (_mm_castps_si128 (small), _mm_set1_epi32 (1)));
    m = _mm_sub_ps (_mm_add_ps (m, _mm_and_ps (m, small)), _mm_set1_ps (1.0f));
    const __m128 e = _mm_cvtepi32_ps (exponent);
    const __m128 z = _mm_mul_ps (m, m);
    __m128 y = _mm_set1_ps (7.0376836292e-2f);
    for (const float c : { -1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                           2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f })
        y = _mm_add_ps (_mm_mul_ps (y, m), _mm_set1_ps (c));
    y = _mm_mul_ps (_mm_mul_ps (y, m), z);
    y = _mm_add_ps (y, _mm_mul_ps (e, _mm_set1_ps (-2.12194440e-4f)));
    y = _mm_sub_ps (y, _mm_mul_ps (z, _mm_set1_ps (0.5f)));
    return _mm_add_ps (_mm_add_ps (m, y), _mm_mul_ps (e, _mm_set1_ps (0.693359375f)));
}

/** exp x for |x| below 80: x = n ln 2 + r with n the nearest integer, exp r by its degree-7 polynomial;
    exp 0 is exactly 1. */
inline __m128 expFloats (__m128 x) noexcept
{
    x = _mm_min_ps (_mm_max_ps (x, _mm_set1_ps (-80.0f)), _mm_set1_ps (80.0f));
    const __m128i n = _mm_cvtps_epi32 (_mm_mul_ps (x, _mm_set1_ps (1.44269504088896341f)));
    const __m128 fn = _mm_cvtepi32_ps (n);
    x = _mm_sub_ps (x, _mm_mul_ps (fn, _mm_set1_ps (0.693359375f)));
    x = _mm_sub_ps (x, _mm_mul_ps (fn, _mm_set1_ps (-2.12194440e-4f)));
    const __m128 z = _mm_mul_ps (x, x);
    __m128 y = _mm_set1_ps (1.9875691500e-4f);
    for (const float c : { 1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f })
        y = _mm_add_ps (_mm_mul_ps (y, x), _mm_set1_ps (c));
    y = _mm_add_ps (_mm_add_ps (_mm_mul_ps (y, z), x), _mm_set1_ps (1.0f));
    const __m128i scale = _mm_slli_epi32 (_mm_add_epi32 (n, _mm_set1_epi32 (127)), 23);
    return _mm_mul_ps (y, _mm_castsi128_ps (scale));
}

inline __m128 select (__m128 mask, __m128 yes, __m128 no) noexcept { return _mm_or_ps (_mm_and_ps (mask, yes), _mm_andnot_ps (mask, no)); }
inline __m128 absFloats (__m128 x) noexcept { return _mm_andnot_ps (_mm_set1_ps (-0.0f), x); }

/** gainLaw over four lanes (the soft knee, then the range). */
inline __m128 gainLawFloats (__m128 level, float threshold, float range) noexcept
{
    const __m128 over = _mm_sub_ps (level, _mm_set1_ps (threshold));
    const __m128 knee = _mm_mul_ps (_mm_mul_ps (_mm_add_ps (over, _mm_set1_ps (5.0f)), _mm_add_ps (over, _mm_set1_ps (5.0f))),
                                    _mm_set1_ps (1.0f / 20.0f));
    __m128 k = select (_mm_cmplt_ps (over, _mm_set1_ps (5.0f)), knee, over);
    k = _mm_andnot_ps (_mm_cmple_ps (over, _mm_set1_ps (-5.0f)), k);
    return range < 0.0f ? _mm_max_ps (_mm_sub_ps (_mm_setzero_ps(), k), _mm_set1_ps (range)) : _mm_min_ps (k, _mm_set1_ps (range));
}
} // namespace

double SpectralStage::attackMs (double percent, double dynamicsAttackMs) noexcept
{
    return tableTime (attackTable, percent) / 3.81 * dynamicsAttackMs;
}

double SpectralStage::releaseMs (double percent, double dynamicsReleaseMs) noexcept
{
    return tableTime (releaseTable, percent) / 271.0 * dynamicsReleaseMs;
}

bool SpectralStage::prepare (double sampleRate, int numChannels, int newFrameSize, int newExtraDelay)
{
    if (! (sampleRate > 0.0) || numChannels < 1 || numChannels > 2 || ! isPowerOfTwo (newFrameSize) || newFrameSize < 8)
        return false;
    if (newExtraDelay < 0 || newExtraDelay > newFrameSize || ! fft.setOrder (fftOrderFor (newFrameSize)))
        return false;
    rate = sampleRate;
    channelCount = numChannels;
    frameSize = newFrameSize;
    hop = frameSize / 4;
    bins = frameSize / 2 + 1;
    extraDelay = newExtraDelay;
    const int outputSize = extraDelay > 0 ? 2 * frameSize : frameSize;
    ringMask = outputSize - 1;
    try
    {
        window.assign ((size_t) frameSize, 0.0f);
        for (int c = 0; c < 2; ++c)
        {
            input[c].assign ((size_t) frameSize, 0.0f);
            frameInput[c].assign ((size_t) frameSize, 0.0f);
            frameKey[c].assign ((size_t) frameSize, 0.0f);
            keyRing[c].assign ((size_t) frameSize, 0.0f);
            output[c].assign ((size_t) outputSize, 0.0f);
        }
        for (auto* s : { &mainLeft, &mainRight, &keyLeft, &keyRight, &auditionLeft, &auditionRight })
            s->assign ((size_t) bins, {});
        mainBuffer.assign ((size_t) frameSize, {});
        keyBuffer.assign ((size_t) frameSize, {});
        binHz.assign ((size_t) bins, 0.0);
        magnitudeScratch.assign ((size_t) bins, 0.0);
        fullScratch.assign ((size_t) bins, 0.0);
        powerScratch.assign ((size_t) bins, 0.0);
        factorScratch.assign ((size_t) bins, 1.0f);
        slicedBuilds = 0;
        for (auto& r : records)
        {
            r = Record {};
            for (auto* v : { &r.staticDb, &r.responseDb, &r.sensitivity, &r.detectorWeight, &r.binGainDb })
                v->assign ((size_t) bins, 0.0f);
        }
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
    windowSum = windowEnergy = 0.0;
    for (int j = 0; j < frameSize; ++j)
    {
        const double w = std::sqrt (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * (j + 0.5) / frameSize));
        window[(size_t) j] = (float) w;
        windowSum += w;
        windowEnergy += w * w;
    }
    for (int k = 0; k < bins; ++k)
        binHz[(size_t) k] = k * rate / frameSize;
    levelSmoothing = 1.0 - std::exp (-hop / (2.0 * rate));
    binSmoothing = 1.0 - std::exp (-hop / (0.02 * rate));
    auditionBand = -1;
    reductionDb = 0.0;
    stepCount = nextStep = 0; // a frame of the old size is dropped
    samplesSinceFrame = 0;
    reset();
    return true;
}

void SpectralStage::reset() noexcept
{
    finishFrame();
    for (int c = 0; c < 2; ++c)
        for (auto* v : { &input[c], &keyRing[c], &output[c] })
            std::fill (v->begin(), v->end(), 0.0f);
    writePosition = readPosition = hopCounter = framesSeen = keyHold = 0;
}

void SpectralStage::primeAt (int hopCounterValue) noexcept
{
    reset();
    hopCounter = ((hopCounterValue % hop) + hop) % hop;
    reductionDb = 0.0;
    for (auto& r : records)
    {
        if (r.state == 2)
            r.state = 0;
        if (r.state != 1)
            continue;
        r.levelPrimed = false;
        r.bandGainDb = 0.0;
        if (r.sliced) // its build still reads the gains and responses it had
        {
            r.gainsClearedAfter = true;
            continue;
        }
        std::fill (r.binGainDb.begin(), r.binGainDb.end(), 0.0f);
        r.responseDb = r.staticDb;
    }
}

void SpectralStage::configureBands (const std::array<Band, bandCount>& bands, double dynamicsAttackMs,
                                    double dynamicsReleaseMs, const std::array<bool, bandCount>& flags, bool force) noexcept
{
    // A frame still being worked on was taken before this change: it finishes with the bands it began with.
    finishFrame();
    finishSlicedBuilds();
    const bool slice = force && sliceForcedBuilds;
    sliceForcedBuilds = false;
    auditionBand = -1;
    for (int b = 0; b < bandCount; ++b)
    {
        auto& r = records[(size_t) b];
        const auto& band = bands[(size_t) b];
        const double frames = hop / (rate * 0.001);
        r.attackCoeff = 1.0 - std::exp (-frames / attackMs (band.attackPercent, dynamicsAttackMs));
        r.releaseCoeff = 1.0 - std::exp (-frames / releaseMs (band.releasePercent, dynamicsReleaseMs));

        if (flags[(size_t) b])
        {
            if (auditionBand < 0 && band.auditioned && band.enabled && band.dynamic && isGainScaledShape (band.shape))
                auditionBand = b;
            if (force || r.state != 1 || band.autoThreshold != r.band.autoThreshold || band.externalSidechain != r.band.externalSidechain)
                r.levelPrimed = false;
            if (r.state == 1 && sameBand (r.band, band))
                continue;
            r.band = band;
            r.redesignPending = true;
            if (r.state == 0)
            {
                std::fill (r.responseDb.begin(), r.responseDb.end(), 0.0f);
                std::fill (r.binGainDb.begin(), r.binGainDb.end(), 0.0f);
                r.bandGainDb = 0.0;
            }
            r.state = 1;
        }
        else if (r.state == 1)
        {
            // The static response fades out through the per-frame smoothing.
            r.state = 2;
            r.redesignPending = false;
            std::fill (r.staticDb.begin(), r.staticDb.end(), 0.0f);
            r.detecting = false;
        }
    }
    if (! force)
        return;
    for (int b = 0; b < bandCount; ++b)
    {
        auto& r = records[(size_t) b];
        if (r.redesignPending && slice)
        {
            r.sliced = true;
            ++slicedBuilds;
            continue;
        }
        if (r.redesignPending)
            buildBandTables (b);
        if (r.state == 2)
            r.state = 0;
        r.responseDb = r.staticDb;
    }
}

void SpectralStage::buildSliced (int index) noexcept
{
    auto& r = records[(size_t) index];
    buildBandTables (index);
    r.responseDb = r.staticDb;
    if (r.gainsClearedAfter)
        std::fill (r.binGainDb.begin(), r.binGainDb.end(), 0.0f);
    r.sliced = r.gainsClearedAfter = false;
    --slicedBuilds;
}

void SpectralStage::continueSlicedBuilds (int numSamples) noexcept
{
    // Evenly over the calls of this length whose samples all come before the next frame's, leaving out
    // the one that holds the running engine's frame (half a hop away) while others are left.
    if (numSamples <= 0)
        return finishSlicedBuilds();
    int callsBefore = (hop - hopCounter - 1) / numSamples;
    const int otherFrame = (((hop / 2 - hopCounter - 1) % hop) + hop) % hop;
    if (callsBefore > 0 && otherFrame < numSamples)
        return;
    if (otherFrame / numSamples < callsBefore)
        --callsBefore;
    int due = callsBefore > 0 ? (slicedBuilds + callsBefore - 1) / callsBefore : slicedBuilds;
    for (int b = 0; b < bandCount && due > 0; ++b)
        if (records[(size_t) b].sliced)
        {
            buildSliced (b);
            --due;
        }
}

void SpectralStage::finishSlicedBuilds() noexcept
{
    for (int b = 0; b < bandCount && slicedBuilds > 0; ++b)
        if (records[(size_t) b].sliced)
            buildSliced (b);
}

namespace
{
/** One band's table inputs: its detector filter and the design's range. */
struct BinTableLaw
{
    bool freeFilter, detecting;
    double rangeDb, lowHz, highHz, centre, qs;
};

/** Where the tables of one band are read and written, bin by bin. */
struct BinTableRow
{
    const double *hz, *magnitude, *full;
    const float *response, *gain;
    float *staticDb, *sensitivity, *weight;
};

// One bin's tables; true when the bin widens the active range.
[[gnu::always_inline]] inline bool binTableOne (const BinTableLaw& law, const BinTableRow& row, int i) noexcept
{
    const double t = row.hz[i];
    const double staticDb = 10.0 * dsp::log10Accurate (std::max (1.0e-18, row.magnitude[i]));
    const double sensitivity = law.detecting ? (10.0 * dsp::log10Accurate (std::max (1.0e-18, row.full[i])) - staticDb) / law.rangeDb : 0.0;
    double weight;
    if (law.freeFilter)
    {
        const double low = t / law.lowHz, high = t / law.highHz;
        const double w = (low * low) * (low * low);
        weight = w / (w + 1.0) / ((high * high) * (high * high) + 1.0);
    }
    else
    {
        const double b = (t / law.centre) / law.qs, c = 1.0 - (t / law.centre) * (t / law.centre);
        weight = b * b / (c * c + b * b);
    }
    row.staticDb[i] = (float) staticDb;
    row.sensitivity[i] = (float) sensitivity;
    row.weight[i] = std::isfinite (weight) ? (float) weight : 0.0f;
    return std::abs (staticDb) > 1.0e-4 || std::abs (sensitivity) > 0.001 || std::abs (row.response[i]) > 1.0e-4f
           || std::abs (row.gain[i]) > 1.0e-4f;
}

[[gnu::always_inline]] inline __m128d selectPair (__m128d mask, __m128d yes, __m128d no) noexcept
{
    return _mm_or_pd (_mm_and_pd (mask, yes), _mm_andnot_pd (mask, no));
}

/** dsp::lnAccurate on two lanes, the same operations in the same order; a pair with a lane outside the
    positive normal numbers goes to the scalar function. */
[[gnu::always_inline]] inline __m128d lnAccuratePair (__m128d x) noexcept
{
    const __m128d normal = _mm_and_pd (_mm_cmpge_pd (x, _mm_set1_pd (std::numeric_limits<double>::min())),
                                       _mm_cmple_pd (x, _mm_set1_pd (std::numeric_limits<double>::max())));
    if (_mm_movemask_pd (normal) != 3) [[unlikely]]
    {
        alignas (16) double lanes[2];
        _mm_store_pd (lanes, x);
        return _mm_set_pd (dsp::lnAccurate (lanes[1]), dsp::lnAccurate (lanes[0]));
    }
    constexpr long long one = 1023ll << 52;
    const __m128i bits = _mm_castpd_si128 (x);
    const __m128i mantissa = _mm_and_si128 (bits, _mm_set1_epi64x ((1ll << 52) - 1));
    // m = 1.mantissa, halved beyond sqrt 2 (compared as doubles of one exponent, as the mantissas compare)
    const __m128d whole = _mm_castsi128_pd (_mm_or_si128 (mantissa, _mm_set1_epi64x (one)));
    const __m128d above = _mm_cmpgt_pd (whole, _mm_castsi128_pd (_mm_set1_epi64x (0x6a09e667f3bcdll | one)));
    const __m128d m = selectPair (above, _mm_mul_pd (whole, _mm_set1_pd (0.5)), whole);
    // The biased exponent as a double, exactly, by the 2^52 trick.
    const __m128i biased = _mm_srli_epi64 (bits, 52);
    const __m128d biasedD = _mm_sub_pd (_mm_castsi128_pd (_mm_or_si128 (biased, _mm_set1_epi64x (0x4330000000000000ll))),
                                        _mm_set1_pd (0x1p52));
    const __m128d e = _mm_add_pd (_mm_sub_pd (biasedD, _mm_set1_pd (1023.0)), _mm_and_pd (above, _mm_set1_pd (1.0)));
    const __m128d s = _mm_div_pd (_mm_sub_pd (m, _mm_set1_pd (1.0)), _mm_add_pd (m, _mm_set1_pd (1.0)));
    const __m128d s2 = _mm_mul_pd (s, s);
    __m128d p = _mm_set1_pd (1.0 / 15.0);
    for (const double c : { 1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0 })
        p = _mm_add_pd (_mm_mul_pd (p, s2), _mm_set1_pd (c));
    const __m128d ln2 = _mm_set1_pd (0.69314718055994530942);
    return _mm_add_pd (_mm_mul_pd (e, ln2), _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (2.0), s), p));
}

[[gnu::always_inline]] inline __m128d decibelsOfPowerPair (__m128d x) noexcept
{
    // 10 log10 (max (1e-18, x)), as the scalar form takes it (a NaN becomes the floor)
    const __m128d ln = lnAccuratePair (_mm_max_pd (x, _mm_set1_pd (1.0e-18)));
    return _mm_mul_pd (_mm_set1_pd (10.0), _mm_mul_pd (ln, _mm_set1_pd (0.43429448190325182765)));
}

// Bins i and i + 1 as binTableOne takes them, lane by lane; bit 0 and 1 tell which widen the range.
[[gnu::always_inline]] inline int binTablePair (const BinTableLaw& law, const BinTableRow& row, int i) noexcept
{
    const __m128d t = _mm_loadu_pd (row.hz + i);
    const __m128d staticDb = decibelsOfPowerPair (_mm_loadu_pd (row.magnitude + i));
    const __m128d sensitivity = law.detecting ? _mm_div_pd (_mm_sub_pd (decibelsOfPowerPair (_mm_loadu_pd (row.full + i)), staticDb),
                                                            _mm_set1_pd (law.rangeDb))
                                              : _mm_setzero_pd();
    __m128d weight;
    if (law.freeFilter)
    {
        const __m128d low = _mm_div_pd (t, _mm_set1_pd (law.lowHz)), high = _mm_div_pd (t, _mm_set1_pd (law.highHz));
        const __m128d low2 = _mm_mul_pd (low, low), high2 = _mm_mul_pd (high, high);
        const __m128d w = _mm_mul_pd (low2, low2);
        weight = _mm_div_pd (_mm_div_pd (w, _mm_add_pd (w, _mm_set1_pd (1.0))), _mm_add_pd (_mm_mul_pd (high2, high2), _mm_set1_pd (1.0)));
    }
    else
    {
        const __m128d ratio = _mm_div_pd (t, _mm_set1_pd (law.centre));
        const __m128d b = _mm_div_pd (ratio, _mm_set1_pd (law.qs)), c = _mm_sub_pd (_mm_set1_pd (1.0), _mm_mul_pd (ratio, ratio));
        const __m128d b2 = _mm_mul_pd (b, b);
        weight = _mm_div_pd (b2, _mm_add_pd (_mm_mul_pd (c, c), b2));
    }
    const __m128d finite = _mm_cmpeq_pd (_mm_sub_pd (weight, weight), _mm_setzero_pd());
    _mm_storel_pi (reinterpret_cast<__m64*> (row.staticDb + i), _mm_cvtpd_ps (staticDb));
    _mm_storel_pi (reinterpret_cast<__m64*> (row.sensitivity + i), _mm_cvtpd_ps (sensitivity));
    _mm_storel_pi (reinterpret_cast<__m64*> (row.weight + i), _mm_cvtpd_ps (_mm_and_pd (finite, weight)));
    const __m128d absMask = _mm_castsi128_pd (_mm_set1_epi64x (0x7fffffffffffffffll));
    const __m128d wide = _mm_or_pd (_mm_cmpgt_pd (_mm_and_pd (staticDb, absMask), _mm_set1_pd (1.0e-4)),
                                    _mm_cmpgt_pd (_mm_and_pd (sensitivity, absMask), _mm_set1_pd (0.001)));
    const __m128 applied = _mm_or_ps (_mm_cmpgt_ps (absFloats (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (row.response + i)))),
                                                    _mm_set1_ps (1.0e-4f)),
                                      _mm_cmpgt_ps (absFloats (_mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (row.gain + i)))),
                                                    _mm_set1_ps (1.0e-4f)));
    return _mm_movemask_pd (wide) | (_mm_movemask_ps (applied) & 3);
}
} // namespace

void SpectralStage::buildBandTables (int index) noexcept
{
    auto& r = records[(size_t) index];
    const auto& band = r.band;
    r.redesignPending = false;
    r.perBin = band.spectral;
    r.detecting = band.enabled && band.dynamic && isGainScaledShape (band.shape) && band.rangeDb != 0.0;

    designMagnitudes (band, 0.0, magnitudeScratch);
    if (r.detecting)
        designMagnitudes (band, band.rangeDb, fullScratch);

    const BinTableLaw law { band.freeSidechainFilter, r.detecting, band.rangeDb, band.sidechainLowHz, band.sidechainHighHz,
                            std::min (band.frequencyHz, 0.49 * rate), std::max (0.2, band.q / std::sqrt (2.0)) };
    const BinTableRow row { binHz.data(), magnitudeScratch.data(), fullScratch.data(), r.responseDb.data(), r.binGainDb.data(),
                            r.staticDb.data(), r.sensitivity.data(), r.detectorWeight.data() };
    int first = bins, last = -1;
    int i = 0;
    for (; i + 2 <= bins; i += 2)
    {
        const int widening = binTablePair (law, row, i);
        if (widening != 0)
        {
            first = std::min (first, i + ((widening & 1) != 0 ? 0 : 1));
            last = i + ((widening & 2) != 0 ? 1 : 0);
        }
    }
    for (; i < bins; ++i)
        if (binTableOne (law, row, i))
        {
            first = std::min (first, i);
            last = i;
        }
    r.firstBin = first;
    r.lastBin = last;
}

namespace
{
/** Two bins of one section's squared magnitude folded into the product, as the scalar loop below takes
    them lane by lane (a zero or non-finite denominator gives NaN). */
template <typename Section>
[[gnu::always_inline]] inline void sectionMagnitudePair (const Section& sec, double perHz, const double* hz, double* into) noexcept
{
    const __m128d x = _mm_mul_pd (_mm_loadu_pd (hz), _mm_set1_pd (perHz));
    const __m128d nr = _mm_sub_pd (_mm_set1_pd (sec.analogB0), _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (sec.analogB2), x), x));
    const __m128d ni = _mm_mul_pd (_mm_set1_pd (sec.analogB1), x);
    const __m128d dr = _mm_sub_pd (_mm_set1_pd (sec.analogA0), _mm_mul_pd (_mm_mul_pd (_mm_set1_pd (sec.analogA2), x), x));
    const __m128d di = _mm_mul_pd (_mm_set1_pd (sec.analogA1), x);
    const __m128d d = _mm_add_pd (_mm_mul_pd (dr, dr), _mm_mul_pd (di, di));
    const __m128d usable = _mm_and_pd (_mm_cmpeq_pd (_mm_sub_pd (d, d), _mm_setzero_pd()), _mm_cmpneq_pd (d, _mm_setzero_pd()));
    const __m128d ratio = _mm_div_pd (_mm_add_pd (_mm_mul_pd (nr, nr), _mm_mul_pd (ni, ni)), d);
    const __m128d factor = selectPair (usable, ratio, _mm_set1_pd (std::numeric_limits<double>::quiet_NaN()));
    _mm_storeu_pd (into, _mm_mul_pd (_mm_loadu_pd (into), factor));
}
} // namespace

void SpectralStage::designMagnitudes (const Band& b, double extraGainDb, std::vector<double>& into) const noexcept
{
    if (designer != nullptr)
    {
        designer->magnitudes (b, extraGainDb, rate, binHz, into);
        for (auto& m : into)
            m *= m;
        return;
    }
    const AnalysisOnlyScope analysisOnly;
    const auto filter = designBand (b, rate, extraGainDb, false);
    // |H|^2 from the product of the sections' squared magnitudes, without a complex division per section.
    std::fill (into.begin(), into.end(), filter.analogGain * filter.analogGain);
    for (int i = 0; i < filter.sectionCount; ++i)
    {
        const auto& sec = filter.sections[(size_t) i];
        const double perHz = 1.0 / sec.sectionHz;
        size_t k = 0;
        for (; k + 2 <= into.size(); k += 2)
            sectionMagnitudePair (sec, perHz, binHz.data() + k, into.data() + k);
        for (; k < into.size(); ++k)
        {
            const double x = binHz[k] * perHz;
            const double nr = sec.analogB0 - sec.analogB2 * x * x, ni = sec.analogB1 * x;
            const double dr = sec.analogA0 - sec.analogA2 * x * x, di = sec.analogA1 * x;
            const double d = dr * dr + di * di;
            into[k] *= std::isfinite (d) && d != 0.0 ? (nr * nr + ni * ni) / d : std::numeric_limits<double>::quiet_NaN();
        }
    }
}

void SpectralStage::windowInto (const std::vector<float>* rings, int ringCount, std::vector<std::complex<double>>& buffer) noexcept
{
    const int n = frameSize;
    for (int j = 0; j < n; ++j)
    {
        const int at = (writePosition + j) & (n - 1);
        const double w = window[(size_t) j];
        buffer[(size_t) j] = { rings[0][(size_t) at] * w, rings[ringCount > 1 ? 1 : 0][(size_t) at] * w };
    }
}

bool SpectralStage::transform (std::vector<std::complex<double>>& buffer, bool inverse, Fft::Slice& slice, bool last) noexcept
{
    if (! slicing)
    {
        fft.perform (buffer.data(), inverse);
        return true;
    }
    // Slices: radix-2 stages in pieces, equal to the whole transform within double rounding.
    fft.performSlice (buffer.data(), inverse, slice, sliceBudget());
    while (last && ! slice.finished)
        fft.performSlice (buffer.data(), inverse, slice, sliceBudget());
    return slice.finished;
}

void SpectralStage::copyFrameInput (const std::vector<float>* rings, std::vector<float>* into) noexcept
{
    // Oldest first from writePosition, in two runs.
    const int n = frameSize, first = n - writePosition;
    for (int c = 0; c < 2; ++c)
    {
        std::copy_n (rings[c].data() + writePosition, first, into[c].data());
        std::copy_n (rings[c].data(), writePosition, into[c].data() + first);
    }
}

void SpectralStage::windowCopy (const std::vector<float>* frames, int channels, std::vector<std::complex<double>>& buffer) noexcept
{
    const float* left = frames[0].data();
    const float* right = frames[channels > 1 ? 1 : 0].data();
    for (int j = 0; j < frameSize; ++j)
    {
        const double w = window[(size_t) j];
        buffer[(size_t) j] = { left[j] * w, right[j] * w };
    }
}

void SpectralStage::transformInto (std::vector<std::complex<double>>& buffer, std::vector<std::complex<double>>& left,
                                   std::vector<std::complex<double>>& right, Fft::Slice& slice, bool last) noexcept
{
    // Spread, the split runs in steps of its own.
    if (transform (buffer, false, slice, last) && ! slicing)
        splitSpectra (buffer, left, right, 0, bins);
}

namespace
{
// Packing, the channel split and the overlap-add two bins (four samples) a register where the processor
// has AVX: the same operations as std::complex's in the plain loops, whose products take another way
// for NaN results, so a range that yields a NaN anywhere is done again the plain way.
const bool wideBins = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

#define VANTOR_WIDE_BINS __attribute__ ((target ("avx"), noinline))

/** The running flag with the lanes of z that are NaN set. */
__attribute__ ((target ("avx"), always_inline)) inline __m256d orNan (__m256d flags, __m256d z) noexcept
{
    return _mm256_or_pd (flags, _mm256_cmp_pd (z, z, _CMP_UNORD_Q));
}

/** i z of two values, as the library's product (0 re - 1 im, 0 im + 1 re). */
__attribute__ ((target ("avx"), always_inline)) inline __m256d timesI (__m256d z) noexcept
{
    return _mm256_addsub_pd (_mm256_mul_pd (_mm256_setzero_pd(), z), _mm256_shuffle_pd (z, z, 5));
}

/** Plain packing of bins from .. to - 1: L + i R, and below n / 2 conj (L) + i conj (R) mirrored. */
void packPlain (const std::complex<double>* l, const std::complex<double>* r, std::complex<double>* out, int n, int from, int to) noexcept
{
    const std::complex<double> j (0.0, 1.0);
    for (int k = from; k < to; ++k)
    {
        out[k] = l[k] + j * r[k];
        if (k > 0 && k < n / 2)
            out[n - k] = std::conj (l[k]) + j * std::conj (r[k]);
    }
}

/** packPlain of bins from .. to - 1 (0 < from, to <= n / 2, an even count); false on a NaN. */
VANTOR_WIDE_BINS bool packWide (const std::complex<double>* l, const std::complex<double>* r, std::complex<double>* out, int n, int from, int to) noexcept
{
    const __m256d conj = _mm256_set_pd (-0.0, 0.0, -0.0, 0.0);
    __m256d nan = _mm256_setzero_pd();
    for (int k = from; k < to; k += 2)
    {
        const __m256d lv = _mm256_loadu_pd (reinterpret_cast<const double*> (l + k));
        const __m256d rv = _mm256_loadu_pd (reinterpret_cast<const double*> (r + k));
        const __m256d direct = _mm256_add_pd (lv, timesI (rv));
        const __m256d mirrored = _mm256_add_pd (_mm256_xor_pd (lv, conj), timesI (_mm256_xor_pd (rv, conj)));
        _mm256_storeu_pd (reinterpret_cast<double*> (out + k), direct);
        _mm256_storeu_pd (reinterpret_cast<double*> (out + n - k - 1), _mm256_permute2f128_pd (mirrored, mirrored, 1));
        nan = orNan (orNan (nan, direct), mirrored);
    }
    return _mm256_movemask_pd (nan) == 0;
}

/** Plain split of bins from .. to - 1 of a transform of two channels into the channels' spectra. */
void splitPlain (const std::complex<double>* buffer, std::complex<double>* left, std::complex<double>* right, int n, int from, int to) noexcept
{
    for (int k = from; k < to; ++k)
    {
        const auto z = buffer[k];
        const auto zc = std::conj (buffer[(n - k) & (n - 1)]);
        left[k] = (z + zc) * 0.5;
        right[k] = (z - zc) * std::complex<double> (0.0, -0.5);
    }
}

/** splitPlain of bins from .. to - 1 (0 < from, to <= n / 2 + 1, an even count); false on a NaN. */
VANTOR_WIDE_BINS bool splitWide (const std::complex<double>* buffer, std::complex<double>* left, std::complex<double>* right, int n, int from,
                                 int to) noexcept
{
    const __m256d conj = _mm256_set_pd (-0.0, 0.0, -0.0, 0.0);
    const __m256d half = _mm256_set1_pd (0.5), minusHalf = _mm256_set1_pd (-0.5);
    __m256d nan = _mm256_setzero_pd();
    for (int k = from; k < to; k += 2)
    {
        const __m256d z = _mm256_loadu_pd (reinterpret_cast<const double*> (buffer + k));
        const __m256d mirror = _mm256_loadu_pd (reinterpret_cast<const double*> (buffer + n - k - 1));
        const __m256d zc = _mm256_xor_pd (_mm256_permute2f128_pd (mirror, mirror, 1), conj);
        const __m256d sum = _mm256_mul_pd (_mm256_add_pd (z, zc), half);
        // (z - zc) (0, -0.5): (re 0 - im -0.5, re -0.5 + im 0)
        const __m256d w = _mm256_sub_pd (z, zc);
        const __m256d difference = _mm256_addsub_pd (_mm256_mul_pd (w, _mm256_setzero_pd()), _mm256_mul_pd (_mm256_shuffle_pd (w, w, 5), minusHalf));
        _mm256_storeu_pd (reinterpret_cast<double*> (left + k), sum);
        _mm256_storeu_pd (reinterpret_cast<double*> (right + k), difference);
        nan = orNan (nan, difference);
    }
    return _mm256_movemask_pd (nan) == 0;
}

/** The overlap-add's samples 0 .. 4 groups - 1 of a run whose ring positions do not wrap: each value
    times scale and its window, narrowed to float and added to the rings (right only with out1). */
VANTOR_WIDE_BINS void overlapAddWide (const std::complex<double>* values, const float* window, float* out0, float* out1, double scale,
                                      int groups) noexcept
{
    const __m256d s = _mm256_set1_pd (scale);
    for (int g = 0, i = 0; g < groups; ++g, i += 4)
    {
        const __m128 w = _mm_loadu_ps (window + i);
        const __m256d w01 = _mm256_mul_pd (s, _mm256_cvtps_pd (_mm_unpacklo_ps (w, w)));
        const __m256d w23 = _mm256_mul_pd (s, _mm256_cvtps_pd (_mm_unpackhi_ps (w, w)));
        const __m128 v01 = _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_loadu_pd (reinterpret_cast<const double*> (values + i)), w01));
        const __m128 v23 = _mm256_cvtpd_ps (_mm256_mul_pd (_mm256_loadu_pd (reinterpret_cast<const double*> (values + i + 2)), w23));
        _mm_storeu_ps (out0 + i, _mm_add_ps (_mm_loadu_ps (out0 + i), _mm_shuffle_ps (v01, v23, _MM_SHUFFLE (2, 0, 2, 0))));
        if (out1 != nullptr)
            _mm_storeu_ps (out1 + i, _mm_add_ps (_mm_loadu_ps (out1 + i), _mm_shuffle_ps (v01, v23, _MM_SHUFFLE (3, 1, 3, 1))));
    }
}
#undef VANTOR_WIDE_BINS
} // namespace

void SpectralStage::splitSpectra (const std::vector<std::complex<double>>& buffer, std::vector<std::complex<double>>& left,
                                  std::vector<std::complex<double>>& right, int from, int to) noexcept
{
    const int n = frameSize, first = std::max (from, 1), count = std::max (0, to - first) / 2 * 2;
    if (wideBins && count > 0 && splitWide (buffer.data(), left.data(), right.data(), n, first, first + count))
    {
        splitPlain (buffer.data(), left.data(), right.data(), n, from, first);
        splitPlain (buffer.data(), left.data(), right.data(), n, first + count, to);
        return;
    }
    splitPlain (buffer.data(), left.data(), right.data(), n, from, to);
}

void SpectralStage::process (float* const* channels, int numSamples, const float* const* key, int numKeyChannels) noexcept
{
    const bool hasKey = key != nullptr && numKeyChannels >= 1 && key[0] != nullptr;
    if (slicedBuilds > 0)
        continueSlicedBuilds (numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < channelCount; ++c)
            input[c][(size_t) writePosition] = channels[c][i];
        if (hasKey)
        {
            const float l = key[0][i];
            const float r = numKeyChannels >= 2 && key[1] != nullptr ? key[1][i] : l;
            keyRing[0][(size_t) writePosition] = std::isfinite (l) ? l : 0.0f;
            keyRing[1][(size_t) writePosition] = std::isfinite (r) ? r : 0.0f;
            keyHold = frameSize;
        }
        else
        {
            keyRing[0][(size_t) writePosition] = keyRing[1][(size_t) writePosition] = 0.0f;
            keyHold = std::max (0, keyHold - 1);
        }
        // A spread frame's first output is read extraDelay samples after its input was complete.
        if (framePending() && samplesSinceFrame >= extraDelay)
            finishFrame();
        for (int c = 0; c < channelCount; ++c)
        {
            auto& slot = output[c][(size_t) readPosition];
            channels[c][i] = std::isfinite (slot) ? slot : 0.0f;
            slot = 0.0f;
        }
        writePosition = (writePosition + 1) & (frameSize - 1);
        readPosition = (readPosition + 1) & ringMask;
        ++samplesSinceFrame;
        if (++hopCounter >= hop)
        {
            hopCounter = 0;
            finishFrame();
            beginFrame();
            if (frameWindow() == 0)
                finishFrame();
        }
    }
    // The frame's steps evenly over the calls left before its output is due (counting calls of this
    // one's length, by the steps' estimated work), so that the last one is done a call before.
    if (framePending() && numSamples > 0)
    {
        const int callsLeft = std::max (1, (frameWindow() - samplesSinceFrame) / numSamples);
        double left = 0.0;
        for (int i = nextStep; i < stepCount; ++i)
            left += stepWork (steps[(size_t) i]);
        const double share = left / callsLeft;
        // The call that took the frame's input has spent that already.
        const bool began = samplesSinceFrame < numSamples && nextStep == 0;
        for (double done = began ? 2.0 * frameSize : 0.0;
             framePending() && (done == 0.0 || done + 0.5 * stepWork (steps[(size_t) nextStep]) <= share);)
        {
            done += stepWork (steps[(size_t) nextStep]);
            runStep();
        }
    }
}

int SpectralStage::frameWindow() const noexcept
{
    // Outside Linear Phase a frame's output is due the sample after its input is complete: nothing to
    // spread it over. Frames shorter than a couple of chunks gain nothing from it either.
    const int reach = std::min (hop, extraDelay);
    return reach >= 128 ? reach : 0;
}

void SpectralStage::beginFrame() noexcept
{
    finishSlicedBuilds();
    const int n = frameSize;
    framesSeen = std::min (framesSeen + 1, n / hop);
    frameRead = readPosition;
    samplesSinceFrame = 0;
    const bool spread = frameWindow() > 0;
    // Spread, the frame keeps a plain copy of its input (the rings move on) and windows it in a step.
    if (spread)
        copyFrameInput (input, frameInput);
    else
        windowInto (input, channelCount, mainBuffer);

    bool keyWanted = false;
    for (int b = 0; b < bandCount; ++b)
    {
        const auto& r = records[(size_t) b];
        keyWanted = keyWanted || (r.state == 1 && r.detecting && r.band.externalSidechain) || (b == auditionBand && r.band.externalSidechain);
    }
    keyPresent = keyWanted && keyHold > 0;
    if (keyPresent && spread)
        copyFrameInput (keyRing, frameKey);
    else if (keyPresent)
        windowInto (keyRing, 2, keyBuffer);

    workingReduction = 0.0;
    builds = 0;
    // Steps: the transforms in, each band that is not idle, the transform out. A spread frame cuts its
    // transforms into slices of about one band's work each.
    const int slices = spread ? (int) ((fft.sliceUnits() + sliceBudget() - 1) / sliceBudget()) : 1;
    stepCount = 0;
    if (spread)
        steps[(size_t) stepCount++] = stepWindow;
    if (spread && keyPresent)
        steps[(size_t) stepCount++] = stepWindowKey;
    for (int i = 0; i < slices; ++i)
        steps[(size_t) stepCount++] = stepAnalyse;
    for (const int step : { stepSplit, stepSplitHigh })
        if (spread)
            steps[(size_t) stepCount++] = step;
    for (int i = 0; i < (keyPresent ? slices : 0); ++i)
        steps[(size_t) stepCount++] = stepAnalyseKey;
    for (const int step : { stepSplitKey, stepSplitKeyHigh })
        if (spread && keyPresent)
            steps[(size_t) stepCount++] = step;
    for (int b = 0; b < bandCount; ++b)
        if (records[(size_t) b].state != 0)
        {
            steps[(size_t) stepCount++] = b;
            if (spread) // its law and gains apart from its detection, in two halves of its range
            {
                steps[(size_t) stepCount++] = bandCount + b;
                steps[(size_t) stepCount++] = 2 * bandCount + b;
            }
        }
    for (const int step : { stepPack, stepPackHigh })
        if (spread)
            steps[(size_t) stepCount++] = step;
    for (int i = 0; i < slices; ++i)
        steps[(size_t) stepCount++] = stepSynthesise;
    for (const int step : { stepOverlapAdd, stepOverlapAddHigh })
        if (spread)
            steps[(size_t) stepCount++] = step;
    nextStep = 0;
    mainSlice = keySlice = outSlice = {};
    slicing = spread;
}

double SpectralStage::stepWork (int step) const noexcept
{
    // Rough instruction counts per unit, measured with the AVX forms: a butterfly 15, a band's detection
    // over all its bins 8 a bin, its law and gains 15 a bin of its range, windowing 20 a sample, each
    // half of packing, of the overlap-add and of splitting a transform in two 12 a sample.
    if (step == stepAnalyse || step == stepAnalyseKey || step == stepSynthesise)
        return 15.0 * sliceBudget();
    if (step == stepWindow || step == stepWindowKey)
        return 20.0 * frameSize;
    if (step < 0)
        return 12.0 * frameSize;
    const auto& r = records[(size_t) (step % bandCount)];
    const int range = std::max (0, r.lastBin - std::max (r.firstBin, 0) + 1);
    return step >= bandCount ? 15.0 * range : 8.0 * bins;
}

int SpectralStage::sliceBudget() const noexcept
{
    // Two butterflies per bin make a slice about as long as half a band's step.
    return std::max (1024, 2 * bins);
}

void SpectralStage::finishFrame() noexcept
{
    while (framePending())
        runStep();
}

void SpectralStage::runStep() noexcept
{
    const int step = steps[(size_t) nextStep++];
    const bool last = nextStep == stepCount || steps[(size_t) nextStep] != step;
    if (step == stepAnalyse)
        transformInto (mainBuffer, mainLeft, mainRight, mainSlice, last);
    else if (step == stepAnalyseKey)
        transformInto (keyBuffer, keyLeft, keyRight, keySlice, last);
    else if (step == stepSynthesise)
    {
        synthesise (last);
        if (! slicing && last)
            overlapAdd (0, frameSize);
    }
    else if (step <= stepPackHigh || step == stepOverlapAdd || step == stepPack)
        runHalfStep (step);
    else if (step == stepWindow)
        windowCopy (frameInput, channelCount, mainBuffer);
    else if (step == stepWindowKey)
        windowCopy (frameKey, 2, keyBuffer);
    else if (step >= bandCount)
        applyBand ((step - bandCount) % bandCount, step < 2 * bandCount ? 1 : 2);
    else
    {
        detectBand (step);
        if (! slicing)
            applyBand (step, 0);
    }
    if (nextStep == stepCount)
        stepCount = nextStep = 0;
}

void SpectralStage::detectBand (int b) noexcept
{
    auto& r = records[(size_t) b];
    bandActive = false;
    if (r.state == 0)
        return;
    if (r.redesignPending && (builds < 2 || b == auditionBand))
    {
        buildBandTables (b);
        ++builds;
    }
    VANTOR_AVX_CHOSEN (detectBandBody (b));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN void SpectralStage::detectBandBody (int b) noexcept
{
    const int n = frameSize;
    auto& r = records[(size_t) b];
    const auto& band = r.band;
    const bool active = r.state == 1 && r.detecting;
    const bool keyed = keyPresent && band.externalSidechain;
    const double u = band.densityPercent / 100.0;
    const auto& sl = keyed ? keyLeft : mainLeft;
    const auto& sr = keyed ? keyRight : mainRight;

    // Bin powers: every bin for the band level, else only the band's range for the per-bin law.
    const bool wantsLevel = active && (! r.perBin || u > 0.0 || band.autoThreshold);
    if (wantsLevel)
        binPowers (r, keyed, 0, bins - 1);
    else if (active && r.perBin)
        binPowers (r, keyed, std::max (r.firstBin, 0), r.lastBin);

    double level = 0.0;
    if (wantsLevel)
        level = bandLevel (r);

    double threshold = band.thresholdDb;
    if (active && band.autoThreshold)
    {
        if (level > -80.0)
        {
            r.levelDb = r.levelPrimed ? r.levelDb + (level - r.levelDb) * levelSmoothing : level;
            r.levelPrimed = framesSeen == n / hop;
        }
        threshold = std::clamp (r.levelDb + 6.0, -60.0, 0.0);
    }

    if (b == auditionBand)
        auditionFrom (r, sl, sr);

    if (active && ! r.perBin)
    {
        r.bandGainDb = follow (r.bandGainDb, gainLaw (level, threshold, band.rangeDb), r.attackCoeff, r.releaseCoeff);
        if (r.bandGainDb < 0.0)
            workingReduction = std::max (workingReduction, -r.bandGainDb);
    }
    bandActive = active;
    bandLevelDb = level;
    bandThresholdDb = threshold;
}

void SpectralStage::applyBand (int b, int part) noexcept
{
    VANTOR_AVX_CHOSEN (applyBandBody (b, part));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN void SpectralStage::applyBandBody (int b, int part) noexcept
{
    // Part 0 the band's whole range, 1 and 2 its two halves (each bin's law stands on its own).
    auto& r = records[(size_t) b];
    if (r.state == 0)
        return;
    const double binScale = 20.0 * std::log10 (2.0 / windowSum);
    int from = std::max (r.firstBin, 0), to = r.lastBin;
    const int middle = from + std::max (0, (to - from + 1) / 8 * 4);
    if (part == 1)
        to = std::min (to, middle - 1);
    else if (part == 2)
        from = middle;
    const bool settled = binFactors (r, bandActive, bandLevelDb, bandThresholdDb, binScale, from, to);
    applyFactors (r, from, to);
    bandSettled = part == 2 ? bandSettled && settled : settled;
    if (r.state == 2 && bandSettled && part != 1)
        r.state = 0;
}

void SpectralStage::auditionFrom (const Record& r, const std::vector<std::complex<double>>& sl,
                                  const std::vector<std::complex<double>>& sr) noexcept
{
    for (int k = 0; k < bins; ++k)
    {
        const double g = std::sqrt ((double) r.detectorWeight[(size_t) k]);
        const auto l = sl[(size_t) k] * g, rr = sr[(size_t) k] * g;
        switch (r.band.placement)
        {
            case Placement::left: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = l; break;
            case Placement::right: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = rr; break;
            case Placement::mid: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = (l + rr) * 0.5; break;
            case Placement::side: auditionLeft[(size_t) k] = auditionRight[(size_t) k] = (l - rr) * 0.5; break;
            default:
                auditionLeft[(size_t) k] = l;
                auditionRight[(size_t) k] = rr;
        }
    }
}

void SpectralStage::runHalfStep (int step) noexcept
{
    const bool high = step == stepPackHigh || step == stepOverlapAddHigh || step == stepSplitHigh || step == stepSplitKeyHigh;
    if (step == stepPack || step == stepPackHigh)
        pack (high ? bins / 2 : 0, high ? bins : bins / 2);
    else if (step == stepOverlapAdd || step == stepOverlapAddHigh)
        overlapAdd (high ? frameSize / 2 : 0, high ? frameSize : frameSize / 2);
    else if (step == stepSplit || step == stepSplitHigh)
        splitSpectra (mainBuffer, mainLeft, mainRight, high ? bins / 2 : 0, high ? bins : bins / 2);
    else
        splitSpectra (keyBuffer, keyLeft, keyRight, high ? bins / 2 : 0, high ? bins : bins / 2);
}

void SpectralStage::pack (int from, int to) noexcept
{
    const int n = frameSize;
    const auto* outLeft = (auditionBand >= 0 ? auditionLeft : mainLeft).data();
    const auto* outRight = (auditionBand >= 0 ? auditionRight : mainRight).data();
    // The wide form between the ends that have no mirror.
    const int first = std::max (from, 1), count = std::max (0, std::min (to, n / 2) - first) / 2 * 2;
    if (wideBins && count > 0 && packWide (outLeft, outRight, mainBuffer.data(), n, first, first + count))
    {
        packPlain (outLeft, outRight, mainBuffer.data(), n, from, first);
        packPlain (outLeft, outRight, mainBuffer.data(), n, first + count, to);
        return;
    }
    packPlain (outLeft, outRight, mainBuffer.data(), n, from, to);
}

void SpectralStage::synthesise (bool last) noexcept
{
    if (! slicing)
        pack (0, bins);
    transform (mainBuffer, true, outSlice, last);
}

void SpectralStage::overlapAdd (int from, int to) noexcept
{
    const int n = frameSize;
    const bool stereo = channelCount > 1;
    const double scale = 0.5 / n;
    for (int i = from; i < to;)
    {
        // A run up to the rings' end, its groups of four wide where the processor has AVX.
        const int start = (frameRead + extraDelay + i) & ringMask;
        const int end = std::min (to, i + ringMask + 1 - start);
        const int groups = wideBins ? (end - i) / 4 : 0;
        if (groups > 0)
            overlapAddWide (mainBuffer.data() + i, window.data() + i, output[0].data() + start, stereo ? output[1].data() + start : nullptr, scale,
                            groups);
        for (int j = i + 4 * groups; j < end; ++j)
        {
            const auto v = mainBuffer[(size_t) j] * (scale * window[(size_t) j]);
            const auto at = (size_t) ((frameRead + extraDelay + j) & ringMask);
            output[0][at] += (float) v.real();
            if (stereo)
                output[1][at] += (float) v.imag();
        }
        i = end;
    }
    if (to == n)
        reductionDb = workingReduction;
}

namespace
{
// Bin powers and the band level four bins at a time in AVX registers where the processor has AVX: the
// same products and sums for every bin, and the level's two running sums in the same order.
const bool wideDetection = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
}();

#define VANTOR_WIDE_DETECTION __attribute__ ((target ("avx"), always_inline)) inline

/** The signal a placement detects in four bins (two complex values a register), by std::complex's
    arithmetic: (L + R) 0.5 for Mid, (L - R) 0.5 for Side, else L and R as they are. */
template <int placement>
VANTOR_WIDE_DETECTION void detectedPair (const std::complex<double>* l, const std::complex<double>* r, int k, __m256d (&a)[2], __m256d (&b)[2]) noexcept
{
    for (int i = 0; i < 2; ++i)
    {
        const __m256d x = _mm256_loadu_pd (reinterpret_cast<const double*> (l + k + 2 * i));
        const __m256d y = _mm256_loadu_pd (reinterpret_cast<const double*> (r + k + 2 * i));
        if constexpr (placement == Placement::mid)
            a[i] = _mm256_mul_pd (_mm256_add_pd (x, y), _mm256_set1_pd (0.5));
        else if constexpr (placement == Placement::side)
            a[i] = _mm256_mul_pd (_mm256_sub_pd (x, y), _mm256_set1_pd (0.5));
        else
            a[i] = x;
        b[i] = y;
    }
}

/** |z|^2 (re re + im im) of four bins, in the order bins 0, 2, 1, 3. */
VANTOR_WIDE_DETECTION __m256d normsCrossed (const __m256d (&z)[2]) noexcept
{
    return _mm256_hadd_pd (_mm256_mul_pd (z[0], z[0]), _mm256_mul_pd (z[1], z[1]));
}

VANTOR_WIDE_DETECTION void storeCrossed (double* p, __m256d crossed) noexcept
{
    const __m128d low = _mm256_castpd256_pd128 (crossed), high = _mm256_extractf128_pd (crossed, 1);
    _mm_storeu_pd (p, _mm_unpacklo_pd (low, high));
    _mm_storeu_pd (p + 2, _mm_unpackhi_pd (low, high));
}

/** Bins from .. from + 4 groups - 1 of binPowers' placement rule (stereo: the larger of the two). */
template <int placement>
__attribute__ ((target ("avx"), noinline)) void powersWide (const std::complex<double>* l, const std::complex<double>* r, double* p,
                                                            int from, int groups, bool stereo) noexcept
{
    for (int g = 0, k = from; g < groups; ++g, k += 4)
    {
        __m256d a[2], b[2];
        detectedPair<placement> (l, r, k, a, b);
        __m256d power = normsCrossed (placement == Placement::right ? b : a);
        if (placement == Placement::stereo && stereo) // std::max (left, right): the left one unless right is larger
            power = _mm256_max_pd (normsCrossed (b), power);
        storeCrossed (p + k, power);
    }
}

/** The level's weighted sum over bins 1 .. 4 groups: the two lanes take bins (1, 2), (3, 4), ... in turn. */
__attribute__ ((target ("avx"), noinline)) __m128d levelSumWide (const float* m, const double* p, int groups, __m128d sum) noexcept
{
    for (int g = 0, k = 1; g < groups; ++g, k += 4)
    {
        const __m256d w = _mm256_cvtps_pd (_mm_loadu_ps (m + k));
        const __m256d keep = _mm256_cmp_pd (w, _mm256_set1_pd (minimumWeight), _CMP_GE_OS);
        const __m256d terms = _mm256_and_pd (keep, _mm256_mul_pd (w, _mm256_loadu_pd (p + k)));
        sum = _mm_add_pd (sum, _mm256_castpd256_pd128 (terms));
        sum = _mm_add_pd (sum, _mm256_extractf128_pd (terms, 1));
    }
    return sum;
}
#undef VANTOR_WIDE_DETECTION
} // namespace

[[gnu::always_inline]] inline void SpectralStage::binPowers (const Record& r, bool keyed, int from, int to) noexcept
{
    const auto* l = keyed ? keyLeft.data() : mainLeft.data();
    const auto* rr = keyed ? keyRight.data() : mainRight.data();
    double* p = powerScratch.data();
    const int placement = r.band.placement;
    int k = from;
    if (wideDetection && to - from + 1 >= 4)
    {
        const int groups = (to - from + 1) / 4;
        if (placement == Placement::left)
            powersWide<Placement::left> (l, rr, p, from, groups, false);
        else if (placement == Placement::right)
            powersWide<Placement::right> (l, rr, p, from, groups, false);
        else if (placement == Placement::mid)
            powersWide<Placement::mid> (l, rr, p, from, groups, false);
        else if (placement == Placement::side)
            powersWide<Placement::side> (l, rr, p, from, groups, false);
        else
            powersWide<Placement::stereo> (l, rr, p, from, groups, channelCount > 1);
        k += 4 * groups;
    }
    switch (placement)
    {
        case Placement::left:
            for (; k <= to; ++k)
                p[k] = std::norm (l[k]);
            break;
        case Placement::right:
            for (; k <= to; ++k)
                p[k] = std::norm (rr[k]);
            break;
        case Placement::mid:
            for (; k <= to; ++k)
                p[k] = std::norm ((l[k] + rr[k]) * 0.5);
            break;
        case Placement::side:
            for (; k <= to; ++k)
                p[k] = std::norm ((l[k] - rr[k]) * 0.5);
            break;
        default:
            if (channelCount > 1)
                for (; k <= to; ++k)
                    p[k] = std::max (std::norm (l[k]), std::norm (rr[k]));
            else
                for (; k <= to; ++k)
                    p[k] = std::norm (l[k]);
    }
}

[[gnu::always_inline]] inline double SpectralStage::bandLevel (const Record& r) const noexcept
{
    // Two double lanes; bins below the weight floor count nothing. The edge bins count once.
    const float* m = r.detectorWeight.data();
    const double* p = powerScratch.data();
    __m128d sum = _mm_setzero_pd();
    int k = 1;
    if (wideDetection)
    {
        const int groups = (frameSize / 2 - 1) / 4;
        sum = levelSumWide (m, p, groups, sum);
        k += 4 * groups;
    }
    for (; k + 2 <= frameSize / 2; k += 2)
    {
        const __m128d w = _mm_cvtps_pd (_mm_castsi128_ps (_mm_loadl_epi64 (reinterpret_cast<const __m128i*> (m + k))));
        const __m128d keep = _mm_cmpge_pd (w, _mm_set1_pd (minimumWeight));
        sum = _mm_add_pd (sum, _mm_and_pd (keep, _mm_mul_pd (w, _mm_loadu_pd (p + k))));
    }
    double lanes[2];
    _mm_storeu_pd (lanes, sum);
    double total = 2.0 * (lanes[0] + lanes[1]);
    for (; k < frameSize / 2; ++k)
        if (m[k] >= minimumWeight)
            total += 2.0 * m[k] * p[k];
    for (const int edge : { 0, frameSize / 2 })
        if (m[edge] >= minimumWeight)
            total += (double) m[edge] * p[edge];
    return 10.0 * std::log10 (std::max (1.0e-24, 2.0 * total / (frameSize * windowEnergy)));
}

namespace
{
/** One binFactors call's constants, four lanes wide where the bins take them so. */
struct BinLaw
{
    __m128 smoothing, attack, release, bandWide, levelShare, binShare;
    float threshold, range;
    bool active, perBin, weighted;
};

/** Where one group of four bins reads and writes: the band's tables, the factors and the bins' powers. */
struct BinGroup
{
    const float *target, *sensitivity, *weight;
    float *response, *gain, *factor;
    const double* power;
};

/** A last partial group's copies, the last bin repeated into the lanes past the range. */
struct PartialGroup
{
    alignas (16) float target[4], response[4], sensitivity[4], weight[4], gain[4], factor[4];
    alignas (16) double power[4];

    // The group reads and writes the copies instead (a band-wide gain reads no powers: 1).
    [[gnu::always_inline]] void take (BinGroup& at, int count, bool perBin) noexcept
    {
        for (int i = 0; i < 4; ++i)
        {
            const int from = std::min (i, count - 1);
            target[i] = at.target[from], response[i] = at.response[from], sensitivity[i] = at.sensitivity[from],
            weight[i] = at.weight[from], gain[i] = at.gain[from];
            power[i] = perBin ? at.power[from] : 1.0;
        }
        at = { target, sensitivity, weight, response, gain, factor, power };
    }

    // Only the bins in the range take the results.
    [[gnu::always_inline]] void giveBack (float* responseTo, float* gainTo, float* factorTo, int count) const noexcept
    {
        for (int i = 0; i < count; ++i)
            responseTo[i] = response[i], gainTo[i] = gain[i], factorTo[i] = factor[i];
    }
};

// Per-bin dynamics of a group: each bin's level (weighted by the free side-chain filter) shared with the
// band's by the density, the gain law, and the gain's attack or release; the deepest reduction is kept.
[[gnu::always_inline]] inline __m128 perBinGains (const BinLaw& law, const BinGroup& at, __m128 s, __m128& reduction) noexcept
{
    __m128d p0 = _mm_loadu_pd (at.power), p1 = _mm_loadu_pd (at.power + 2);
    if (law.weighted)
    {
        const __m128 weights = _mm_loadu_ps (at.weight);
        p0 = _mm_mul_pd (p0, _mm_cvtps_pd (weights));
        p1 = _mm_mul_pd (p1, _mm_cvtps_pd (_mm_movehl_ps (weights, weights)));
    }
    p0 = _mm_max_pd (p0, _mm_set1_pd (1.0e-30));
    p1 = _mm_max_pd (p1, _mm_set1_pd (1.0e-30));
    const __m128 power = _mm_movelh_ps (_mm_cvtpd_ps (p0), _mm_cvtpd_ps (p1));
    const __m128 binLevel = _mm_mul_ps (lnFloats (power), _mm_set1_ps (4.34294481903251828f)); // 10 log10
    const __m128 detector = _mm_add_ps (_mm_mul_ps (binLevel, law.binShare), law.levelShare);
    const __m128 wanted = gainLawFloats (detector, law.threshold, law.range);
    __m128 gain = _mm_loadu_ps (at.gain);
    const __m128 rising = _mm_cmpgt_ps (absFloats (wanted), absFloats (gain));
    gain = _mm_add_ps (gain, _mm_mul_ps (_mm_sub_ps (wanted, gain), select (rising, law.attack, law.release)));
    _mm_storeu_ps (at.gain, gain);
    reduction = _mm_max_ps (reduction, _mm_sub_ps (_mm_setzero_ps(), _mm_mul_ps (s, gain)));
    return gain;
}

// One group of four bins: the response D smoothed toward the static curve (noting whether it has settled),
// the dynamic gain scaled by each bin's sensitivity on top, and the sum as a linear factor.
[[gnu::always_inline]] inline void groupFactors (const BinLaw& law, const BinGroup& at, __m128& unsettled, __m128& reduction) noexcept
{
    const __m128 target = _mm_loadu_ps (at.target);
    __m128 response = _mm_loadu_ps (at.response);
    response = _mm_add_ps (response, _mm_mul_ps (_mm_sub_ps (target, response), law.smoothing));
    _mm_storeu_ps (at.response, response);
    unsettled = _mm_or_ps (unsettled, _mm_cmpgt_ps (absFloats (_mm_sub_ps (response, target)), _mm_set1_ps (1.0e-5f)));
    __m128 total = response;
    if (law.active)
    {
        const __m128 s = _mm_loadu_ps (at.sensitivity);
        const __m128 dynamicGain = law.perBin ? perBinGains (law, at, s, reduction) : law.bandWide;
        total = _mm_add_ps (_mm_mul_ps (s, dynamicGain), response);
    }
    _mm_storeu_ps (at.factor, expFloats (_mm_mul_ps (total, _mm_set1_ps ((float) decibelToLog))));
}

// Eight lanes where the processor has AVX2: the four-lane law above, operation for operation, on two
// groups at once, so every bin's results are the same to the bit.
#define VANTOR_WIDE __attribute__ ((target ("avx2"), always_inline)) inline

/** Whether the eight-lane law may run (read once, when the library loads). */
const bool wideLanes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx2") != 0;
}();

VANTOR_WIDE __m256 wide (__m128 x) noexcept { return _mm256_insertf128_ps (_mm256_castps128_ps256 (x), x, 1); }
VANTOR_WIDE __m256 selectWide (__m256 mask, __m256 yes, __m256 no) noexcept
{
    return _mm256_or_ps (_mm256_and_ps (mask, yes), _mm256_andnot_ps (mask, no));
}
VANTOR_WIDE __m256 absWide (__m256 x) noexcept { return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), x); }

VANTOR_WIDE __m256 lnWide (__m256 x) noexcept
{
    const __m256i bits = _mm256_castps_si256 (x);
    __m256i exponent = _mm256_sub_epi32 (_mm256_srli_epi32 (bits, 23), _mm256_set1_epi32 (126));
    __m256 m = _mm256_or_ps (_mm256_and_ps (x, _mm256_castsi256_ps (_mm256_set1_epi32 (0x007fffff))), _mm256_set1_ps (0.5f));
    const __m256 small = _mm256_cmp_ps (m, _mm256_set1_ps (0.707106781186547524f), _CMP_LT_OS);
    exponent = _mm256_sub_epi32 (exponent, _mm256_and_si256 (_mm256_castps_si256 (small), _mm256_set1_epi32 (1)));
    m = _mm256_sub_ps (_mm256_add_ps (m, _mm256_and_ps (m, small)), _mm256_set1_ps (1.0f));
    const __m256 e = _mm256_cvtepi32_ps (exponent);
    const __m256 z = _mm256_mul_ps (m, m);
    __m256 y = _mm256_set1_ps (7.0376836292e-2f);
    for (const float c : { -1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f, -1.6668057665e-1f,
                           2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f })
        y = _mm256_add_ps (_mm256_mul_ps (y, m), _mm256_set1_ps (c));
    y = _mm256_mul_ps (_mm256_mul_ps (y, m), z);
    y = _mm256_add_ps (y, _mm256_mul_ps (e, _mm256_set1_ps (-2.12194440e-4f)));
    y = _mm256_sub_ps (y, _mm256_mul_ps (z, _mm256_set1_ps (0.5f)));
    return _mm256_add_ps (_mm256_add_ps (m, y), _mm256_mul_ps (e, _mm256_set1_ps (0.693359375f)));
}

VANTOR_WIDE __m256 expWide (__m256 x) noexcept
{
    x = _mm256_min_ps (_mm256_max_ps (x, _mm256_set1_ps (-80.0f)), _mm256_set1_ps (80.0f));
    const __m256i n = _mm256_cvtps_epi32 (_mm256_mul_ps (x, _mm256_set1_ps (1.44269504088896341f)));
    const __m256 fn = _mm256_cvtepi32_ps (n);
    x = _mm256_sub_ps (x, _mm256_mul_ps (fn, _mm256_set1_ps (0.693359375f)));
    x = _mm256_sub_ps (x, _mm256_mul_ps (fn, _mm256_set1_ps (-2.12194440e-4f)));
    const __m256 z = _mm256_mul_ps (x, x);
    __m256 y = _mm256_set1_ps (1.9875691500e-4f);
    for (const float c : { 1.3981999507e-3f, 8.3334519073e-3f, 4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f })
        y = _mm256_add_ps (_mm256_mul_ps (y, x), _mm256_set1_ps (c));
    y = _mm256_add_ps (_mm256_add_ps (_mm256_mul_ps (y, z), x), _mm256_set1_ps (1.0f));
    const __m256i scale = _mm256_slli_epi32 (_mm256_add_epi32 (n, _mm256_set1_epi32 (127)), 23);
    return _mm256_mul_ps (y, _mm256_castsi256_ps (scale));
}

VANTOR_WIDE __m256 gainLawWide (__m256 level, float threshold, float range) noexcept
{
    const __m256 over = _mm256_sub_ps (level, _mm256_set1_ps (threshold));
    const __m256 knee = _mm256_mul_ps (_mm256_mul_ps (_mm256_add_ps (over, _mm256_set1_ps (5.0f)), _mm256_add_ps (over, _mm256_set1_ps (5.0f))),
                                       _mm256_set1_ps (1.0f / 20.0f));
    __m256 k = selectWide (_mm256_cmp_ps (over, _mm256_set1_ps (5.0f), _CMP_LT_OS), knee, over);
    k = _mm256_andnot_ps (_mm256_cmp_ps (over, _mm256_set1_ps (-5.0f), _CMP_LE_OS), k);
    return range < 0.0f ? _mm256_max_ps (_mm256_sub_ps (_mm256_setzero_ps(), k), _mm256_set1_ps (range))
                        : _mm256_min_ps (k, _mm256_set1_ps (range));
}

// The deepest reduction as the four lanes keep it: the first group's four bins, then the second's.
VANTOR_WIDE void keepDeepest (__m128& reduction, __m256 cut) noexcept
{
    reduction = _mm_max_ps (reduction, _mm256_castps256_ps128 (cut));
    reduction = _mm_max_ps (reduction, _mm256_extractf128_ps (cut, 1));
}

VANTOR_WIDE __m256 perBinGainsWide (const BinLaw& law, const BinGroup& at, __m256 s, __m128& reduction) noexcept
{
    __m256d p0 = _mm256_loadu_pd (at.power), p1 = _mm256_loadu_pd (at.power + 4);
    if (law.weighted)
    {
        const __m256 weights = _mm256_loadu_ps (at.weight);
        p0 = _mm256_mul_pd (p0, _mm256_cvtps_pd (_mm256_castps256_ps128 (weights)));
        p1 = _mm256_mul_pd (p1, _mm256_cvtps_pd (_mm256_extractf128_ps (weights, 1)));
    }
    p0 = _mm256_max_pd (p0, _mm256_set1_pd (1.0e-30));
    p1 = _mm256_max_pd (p1, _mm256_set1_pd (1.0e-30));
    const __m256 power = _mm256_insertf128_ps (_mm256_castps128_ps256 (_mm256_cvtpd_ps (p0)), _mm256_cvtpd_ps (p1), 1);
    const __m256 binLevel = _mm256_mul_ps (lnWide (power), _mm256_set1_ps (4.34294481903251828f));
    const __m256 detector = _mm256_add_ps (_mm256_mul_ps (binLevel, wide (law.binShare)), wide (law.levelShare));
    const __m256 wanted = gainLawWide (detector, law.threshold, law.range);
    __m256 gain = _mm256_loadu_ps (at.gain);
    const __m256 rising = _mm256_cmp_ps (absWide (wanted), absWide (gain), _CMP_GT_OS);
    gain = _mm256_add_ps (gain, _mm256_mul_ps (_mm256_sub_ps (wanted, gain), selectWide (rising, wide (law.attack), wide (law.release))));
    _mm256_storeu_ps (at.gain, gain);
    keepDeepest (reduction, _mm256_sub_ps (_mm256_setzero_ps(), _mm256_mul_ps (s, gain)));
    return gain;
}

VANTOR_WIDE void groupFactorsWide (const BinLaw& law, const BinGroup& at, __m256& unsettled, __m128& reduction) noexcept
{
    const __m256 target = _mm256_loadu_ps (at.target);
    __m256 response = _mm256_loadu_ps (at.response);
    response = _mm256_add_ps (response, _mm256_mul_ps (_mm256_sub_ps (target, response), wide (law.smoothing)));
    _mm256_storeu_ps (at.response, response);
    unsettled = _mm256_or_ps (unsettled, _mm256_cmp_ps (absWide (_mm256_sub_ps (response, target)), _mm256_set1_ps (1.0e-5f), _CMP_GT_OS));
    __m256 total = response;
    if (law.active)
    {
        const __m256 s = _mm256_loadu_ps (at.sensitivity);
        const __m256 dynamicGain = law.perBin ? perBinGainsWide (law, at, s, reduction) : wide (law.bandWide);
        total = _mm256_add_ps (_mm256_mul_ps (s, dynamicGain), response);
    }
    _mm256_storeu_ps (at.factor, expWide (_mm256_mul_ps (total, _mm256_set1_ps ((float) decibelToLog))));
}

/** The law over groups of eight bins from `at` on. */
__attribute__ ((target ("avx2"), noinline)) void factorsWide (const BinLaw& law, BinGroup at, int groups, __m128& unsettled,
                                                               __m128& reduction) noexcept
{
    __m256 unsettledWide = _mm256_setzero_ps();
    for (int g = 0; g < groups; ++g)
    {
        groupFactorsWide (law, at, unsettledWide, reduction);
        at = { at.target + 8, at.sensitivity + 8, at.weight + 8, at.response + 8, at.gain + 8, at.factor + 8, at.power + 8 };
    }
    unsettled = _mm_or_ps (unsettled, _mm_or_ps (_mm256_castps256_ps128 (unsettledWide), _mm256_extractf128_ps (unsettledWide, 1)));
}
#undef VANTOR_WIDE
} // namespace

[[gnu::always_inline]] inline bool SpectralStage::binFactors (Record& r, bool active, double level, double threshold, double binScale, int from, int to) noexcept
{
    if (to < from)
        return true;
    const auto& band = r.band;
    const float u = (float) (band.densityPercent / 100.0);
    const BinLaw law { _mm_set1_ps ((float) binSmoothing),
                       _mm_set1_ps ((float) r.attackCoeff),
                       _mm_set1_ps ((float) r.releaseCoeff),
                       _mm_set1_ps ((float) r.bandGainDb),
                       _mm_set1_ps ((float) (level * u) + (float) binScale * (1.0f - u)),
                       _mm_set1_ps (1.0f - u),
                       (float) threshold,
                       (float) band.rangeDb,
                       active,
                       active && r.perBin,
                       band.freeSidechainFilter };
    __m128 unsettled = _mm_setzero_ps(), reduction = _mm_setzero_ps();

    // Eight bins at a time where the processor allows, then four; the last partial group runs on copies
    // so that nothing past the range moves.
    int k = from;
    if (wideLanes && to - from + 1 >= 8)
    {
        const int groups = (to - from + 1) / 8;
        factorsWide (law,
                     { r.staticDb.data() + k, r.sensitivity.data() + k, r.detectorWeight.data() + k, r.responseDb.data() + k,
                       r.binGainDb.data() + k, factorScratch.data() + k, powerScratch.data() + k },
                     groups, unsettled, reduction);
        k += 8 * groups;
    }
    PartialGroup partial;
    for (; k <= to; k += 4)
    {
        const int count = std::min (4, to - k + 1);
        BinGroup at { r.staticDb.data() + k,  r.sensitivity.data() + k,   r.detectorWeight.data() + k,
                      r.responseDb.data() + k, r.binGainDb.data() + k, factorScratch.data() + k, powerScratch.data() + k };
        if (count < 4)
            partial.take (at, count, law.perBin);
        groupFactors (law, at, unsettled, reduction);
        if (count < 4)
            partial.giveBack (r.responseDb.data() + k, r.binGainDb.data() + k, factorScratch.data() + k, count);
    }
    alignas (16) float lanes[4];
    _mm_store_ps (lanes, reduction);
    for (const float x : lanes)
        workingReduction = std::max (workingReduction, (double) x);
    return _mm_movemask_ps (unsettled) == 0;
}

namespace
{
/** Bins from .. from + 4 groups - 1 of one or both spectra times their factors (each part of a value by
    the factor widened to double), two values a register, where the processor has AVX. */
__attribute__ ((target ("avx"), noinline)) void scaleWide (std::complex<double>* a, std::complex<double>* b, const float* f, int from,
                                                           int groups) noexcept
{
    for (int g = 0, k = from; g < groups; ++g, k += 4)
        for (int i = 0; i < 4; i += 2)
        {
            const __m128 pair = _mm_castpd_ps (_mm_load_sd (reinterpret_cast<const double*> (f + k + i)));
            const __m256d factor = _mm256_cvtps_pd (_mm_unpacklo_ps (pair, pair)); // f0 f0 f1 f1
            auto* x = reinterpret_cast<double*> (a + k + i);
            _mm256_storeu_pd (x, _mm256_mul_pd (_mm256_loadu_pd (x), factor));
            if (b != nullptr)
            {
                auto* y = reinterpret_cast<double*> (b + k + i);
                _mm256_storeu_pd (y, _mm256_mul_pd (_mm256_loadu_pd (y), factor));
            }
        }
}
} // namespace

[[gnu::always_inline]] inline void SpectralStage::applyFactors (const Record& r, int from, int to) noexcept
{
    const float* f = factorScratch.data();
    auto* l = mainLeft.data();
    auto* rr = mainRight.data();
    const int placement = r.band.placement;
    if (wideDetection && to - from + 1 >= 4 && placement != Placement::mid && placement != Placement::side)
    {
        const int groups = (to - from + 1) / 4;
        const bool one = placement == Placement::left || placement == Placement::right;
        scaleWide (placement == Placement::right ? rr : l, one ? nullptr : rr, f, from, groups);
        from += 4 * groups;
    }
    switch (placement)
    {
        case Placement::left:
            for (int k = from; k <= to; ++k)
                l[k] *= (double) f[k];
            break;
        case Placement::right:
            for (int k = from; k <= to; ++k)
                rr[k] *= (double) f[k];
            break;
        case Placement::mid:
        case Placement::side:
        {
            const bool mid = r.band.placement == Placement::mid;
            for (int k = from; k <= to; ++k)
            {
                if (f[k] == 1.0f)
                    continue;
                auto m = (l[k] + rr[k]) * 0.5, s = (l[k] - rr[k]) * 0.5;
                (mid ? m : s) *= (double) f[k];
                l[k] = m + s;
                rr[k] = m - s;
            }
            break;
        }
        default:
            for (int k = from; k <= to; ++k)
            {
                l[k] *= (double) f[k];
                rr[k] *= (double) f[k];
            }
    }
}
} // namespace vantor::eq
