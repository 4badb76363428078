#pragma once

// The recorder's constant data: calibration and hiss levels, the knob-fitted tone tables, the bias rows and
// one row per tape and speed/equalisation standard, and the transfer curves built from them once per process.

#include "Core/Ferrox/FerroxStereo.h"

#include <immintrin.h>

#include <array>
#include <cmath>
#include <cstddef>

namespace vantor::tape
{
inline constexpr int tapeCount = 4;     // "250", "456", "900", "GP9"
inline constexpr int standardCount = 5; // 7.5 IPS NAB, 7.5 IPS CCIR, 15 IPS NAB, 15 IPS CCIR, 30 IPS
inline constexpr int biasRowCount = 10;
inline constexpr int referenceBiasRow = 5; // 10.176 V: the bias the curves were fitted at

/** Standard index from the speed and emphasis choices: 30 IPS has one standard, whatever the emphasis. */
constexpr int standardIndex (int speed, int emphasis) noexcept { return speed == 2 ? 4 : emphasis + 2 * speed; }
constexpr bool isNabStandard (int standard) noexcept { return standard == 0 || standard == 2; }

/** Operating level of each Cal choice and the level each tape was aligned at, dB. */
inline constexpr std::array<double, 4> calibrationLevels { 3.0, 6.0, 7.5, 9.0 };
inline constexpr std::array<double, tapeCount> tapeReferenceLevels { 3.0, 6.0, 9.0, 9.0 };

/** Hiss per standard: the pink and white levels and the shelf that tilts the white part. */
struct HissRow
{
    double pinkDb, whiteDb, whiteShelfDb, whiteShelfHz;
};
inline constexpr std::array<HissRow, standardCount> hissTable { {
    { -117.5, -108.0, 0.0, 4900.0 },
    { -113.0, -108.0, 3.0, 3000.0 },
    { -107.0, -114.5, 12.7, 4900.0 },
    { -105.5, -114.5, 10.0, 4900.0 },
    { -114.0, -108.5, 5.0, 6000.0 },
} };

/** What each tape adds to the standard's hiss levels, dB. */
struct HissTapeOffset
{
    double pinkDb, whiteDb;
};
inline constexpr std::array<HissTapeOffset, tapeCount> hissTapeOffsets { { { -10.0, 0.5 }, { 0.0, 0.0 }, { -7.0, 0.0 }, { -7.0, 0.0 } } };

/** One knob position of a fitted tone section: two first-order shelves that give its response there. */
struct ToneRow
{
    double position, f1, g1, f2, g2;
};
inline constexpr std::array<ToneRow, 7> recordEqTable { {
    { 0, 7774.13, -12.3015, 7776.29, -19.758 },
    { 1, 7151.83, -4.55842, 13013.3, 0.845937 },
    { 1.8, 3000, 0, 12000, 0 },
    { 3, 9304.52, 3.88883, 9601.21, -0.716743 },
    { 5, 7702.05, 3.4159, 7705.83, 3.42359 },
    { 7, 7671.37, 5.15181, 7670.84, 5.15132 },
    { 10, 7564.99, 8.85522, 7565.14, 8.85599 },
} };
inline constexpr std::array<ToneRow, 6> highEqTable { {
    { 0, 7360.92, -12.1299, 29647.6, 3.36507 },
    { 2, 5308.04, -6.78408, 7991.26, 3.71833 },
    { 3.5, 3000, 0, 12000, 0 },
    { 5, 6111.12, 0.211089, 10018.5, 2.10062 },
    { 7, 6785.92, 1.19652, 11824.4, 3.53511 },
    { 10, 7403.88, 2.28802, 15342, 5.24727 },
} };
/** Frequencies are those of 15 IPS; they scale with the tape speed. */
inline constexpr std::array<ToneRow, 6> lowEqTable { {
    { 0, 88.9092, 4.04082, 112.301, -10.9505 },
    { 2.5, 79.558, 5.00707, 112.328, -10.6124 },
    { 5, 112.304, -8.06198, 86.8692, 4.24258 },
    { 7.5, 106.744, 2.48458, 115.578, -3.99384 },
    { 8.8, 100, 0, 300, 0 },
    { 10, 79.1213, -1.34496, 79.1535, 3.00899 },
} };

/** One bias setting: its level change, two high shelves and the tape curve it gives. */
struct BiasRow
{
    double volts, gainDb, shelf1Hz, shelf1Db, shelf2Hz, shelf2Db, p0, p1, p2, p3;
};
inline constexpr std::array<BiasRow, biasRowCount> biasTable { {
    { 3.1, -11.477, 579.159, -20.1938, 16582, 30, 5.7867, 20.0855, 1.98365, 3.44749 },
    { 4.65, -0.65324, 400, -0.0336837, 16353.1, 9.07554, -0.748408, 0.917314, 0.846419, 6 },
    { 6.2, -0.27684, 400, -0.023291, 16360.2, 6.95543, -0.0574801, 0.774434, 0.965171, 1.90097 },
    { 7.75, -0.73515, 881.224, -0.0230918, 15793.9, 4.31564, 0.0620532, 0.290317, 1.04265, 2.9325 },
    { 9.3, 0.28672, 9400.3, 0.0875331, 14340.7, 1.38199, -0.23145, 0.479866, 0.923236, 5.54227 },
    { 10.176, 0, 8331.01, -8.91952e-06, 30507.8, 8.05242e-05, -0.246697, 0.724056, 0.969743, 5.32981 },
    { 10.85, -0.40239, 7319.67, -0.0311172, 13022, -1.03857, -0.386953, 1.81027, 1.01308, 5.36135 },
    { 12.4, -1.7272, 6086.45, -0.0817918, 11845.6, -3.14472, 0.0273555, 0.177367, 1.23973, 2.41515 },
    { 13.95, -3.2965, 10701.7, -15.0384, 32814.8, 9.57351, 0.0436382, 0.210757, 1.42651, 2.53426 },
    { 15.5, -4.5406, 10924.5, -9.48592, 24660.3, 3.86181, -0.661806, 20.0855, 1.44092, 5.54102 },
} };

/** Fields of a tape and standard row. */
enum StandardField : size_t
{
    reproLevelDb,
    reproHighPassHz,
    reproHighPassQ,
    bell1Hz,
    bell1Db,
    bell1Q,
    bell2Hz,
    bell2Db,
    hfShelfHz,
    hfShelfDb,
    bell3Hz,
    bell3Db,
    bell3Q,
    lowPassHz,
    notchHz, // 0: no notch
    notchQ,
    curveP0,
    curveP1,
    curveP2,
    curveP3,
    emphasis1Hz,
    emphasis1Db,
    emphasis2Hz,
    emphasis2Db,
    levelReferenceDb,
    standardFieldCount
};

struct StandardRow
{
    std::array<double, standardFieldCount> field;
    constexpr double operator[] (StandardField f) const noexcept { return field[f]; }
};

/** Row tape x 5 + standard. */
inline constexpr std::array<StandardRow, tapeCount * standardCount> tapeStandardTable { {
    { { -0.0950755, 5.9354, 0.941334, 16.2029, 3.31668, 0.88255, 76.5133, -0.787231, 2036.3, -0.946855, 10509.3, 2.10266, 0.613325, 26794.8, 21006, 0.83286, 0.0476644, 0.239236, 1.14335, 2.65858, 26359.9, 15.8905, 8244.42, 3.37963, 4.193 } }, // 250 7.5 NAB
    { { -0.334579, 2, 0.96371, 15.1997, 4.27596, 0.744114, 61.3467, -0.425259, 19999.8, 0.332792, 11029.9, 2.164, 1.1231, 23190.5, 21015.3, 1.18135, 0.0629063, 0.286329, 1.20512, 2.50467, 2455.28, -4.40909, 35357.6, 24.6216, 4.505 } }, // 250 7.5 CCIR
    { { -0.0325146, 2.94281, 0.473113, 30.7509, 3.1926, 0.913414, 125.469, -0.585938, 2112.91, -0.867195, 15826.2, 0.607118, 0.765446, 89397.7, 0, 1, -0.777517, 20.0855, 1.62545, 2.8664, 3313.52, -7.8414, 32540.1, 16.5514, 6.846 } }, // 250 15 NAB
    { { 0.00545725, 2, 0.494275, 30.3944, 3.92397, 0.821316, 137.224, -0.503476, 1872.88, -0.975083, 18160.2, 1.83416, 0.568755, 89541.7, 0, 1, -0.731082, 20.0855, 1.58398, 2.99395, 4543.11, -4.1379, 33036.1, 17.8185, 6.807 } }, // 250 15 CCIR
    { { -1.09936, 2, 0.441533, 56.8188, 4.27735, 0.798254, 749.62, 1.28196, 1500.58, 0.356819, 8758.78, 1.01018, 0.4, 64352.3, 0, 1, 0.0556723, 0.255704, 1.14352, 2.67469, 4117.17, -0.342307, 39999.2, 17.537, 4.246 } }, // 250 30
    { { 0.355745, 2.59912, 1.01513, 15.1091, 3.84758, 0.82708, 74.7001, -0.822824, 2333.86, -3.09039, 12985.2, 3.27977, 0.645216, 30925.8, 24645.9, 0.96584, 0.123244, 0.177675, 0.72236, 3.04976, 23065.3, 8.01698, 23065.9, 8.01764, 0.8395 } }, // 456 7.5 NAB
    { { 0.39561, 2.1349, 1.17848, 15.3748, 3.97234, 0.808811, 77.1821, -0.626611, 2167.98, -2.19031, 12788.3, 3.18723, 0.629783, 21026.6, 24736.7, 1.49754, 0.158084, 0.206411, 0.751495, 2.86366, 2506.59, -5.57755, 35943.6, 23.7338, 1.124 } }, // 456 7.5 CCIR
    { { 0.108485, 2.18491, 0.364724, 30.862, 3.18801, 0.914841, 124.357, -0.557457, 2758.72, -1.18017, 15689.9, 0.753184, 0.607847, 89999.8, 0, 1, -0.246697, 0.724056, 0.969743, 5.32981, 3389.98, -7.72058, 33028.8, 16.8019, 3.236 } }, // 456 15 NAB
    { { 0.104152, 2.48096, 0.3, 31.7869, 2.08886, 1.14503, 114.6, -0.532722, 2321.05, -0.826754, 17238.1, 1.45623, 0.539454, 89107.5, 0, 1, -0.235974, 0.759491, 0.955072, 5.42874, 4721.25, -4.05338, 29459.7, 15.2656, 3.203 } }, // 456 15 CCIR
    { { -0.047326, 2, 0.467712, 55.0967, 4.32339, 0.826393, 237.518, -0.166931, 13476.7, -2.15724, 15083.7, 0.757299, 0.517135, 83822.1, 0, 1, -0.195631, 20.0855, 1.09422, 3.21382, 7074.03, -4.09968, 26388.6, 11.1977, 4.096 } }, // 456 30
    { { -0.0110829, 5.84072, 0.946006, 16.0554, 3.47776, 0.874873, 76.5167, -0.799776, 2198.15, -2.31533, 12064, 3.1886, 0.688666, 26862.6, 22016.4, 1.00183, 0.128655, 0.150571, 0.598159, 2.6707, 2957.89, -3.24821, 30218.9, 20.6418, -1.123 } }, // 900 7.5 NAB
    { { 0.0164042, 5.84105, 0.93877, 16.2684, 3.60313, 0.842272, 78.4857, -0.603519, 1917.73, -1.91992, 12164.2, 2.8364, 0.731318, 31505.4, 22820.8, 0.99615, 0.162112, 0.174055, 0.625648, 2.51364, 2554.65, -5.42129, 36975.9, 24.5812, -0.8173 } }, // 900 7.5 CCIR
    { { 0.0370415, 2, 0.395581, 30.4203, 3.27589, 0.886925, 123.362, -0.585952, 19999.8, -1.44996, 5979.58, -1.0121, 0.4, 81737.3, 0, 1, 0.112597, 0.162355, 0.664543, 2.51926, 3345.91, -7.82868, 34588.4, 17.9183, -0.4439 } }, // 900 15 NAB
    { { 0.0621842, 2, 0.394327, 30.5889, 3.39519, 0.880554, 128.02, -0.578888, 2159.7, -1.02513, 17984.5, 1.4674, 0.562088, 57648.7, 0, 1, 0.0943401, 0.14703, 0.647673, 2.62802, 4489.67, -4.09969, 31135.5, 16.7052, -0.5939 } }, // 900 15 CCIR
    { { -0.300958, 2, 0.425239, 55.2593, 4.16745, 0.854706, 243.405, -0.0433883, 19796.5, -2.65131, 2500, 0.368164, 0.4, 86172.3, 0, 1, 0.0493387, 0.123744, 0.609099, 3.00588, 8225.28, -3.41192, 32773.2, 13.664, -0.9078 } }, // 900 30
    { { 0.193914, 2.40605, 0.980615, 15.286, 3.79319, 0.842678, 74.9983, -0.824414, 2152.93, -2.25928, 14415.3, 4.21346, 0.573143, 26269, 21058.7, 0.836559, 0.0760608, 0.108621, 0.501845, 2.82916, 2643.22, -1.67883, 29234.9, 18.9897, -2.657 } }, // GP9 7.5 NAB
    { { 0.215727, 3.41, 0.850923, 15.3318, 3.96523, 0.799843, 76.4744, -0.621844, 1860.45, -1.51409, 11331.8, 2.79118, 0.733754, 20011.5, 21096.3, 1.29228, 0.0913629, 0.118449, 0.522236, 2.7021, 2521.26, -4.96288, 33783.6, 22.6738, -2.39 } }, // GP9 7.5 CCIR
    { { 0.238822, 2.14857, 0.420317, 30.327, 3.2877, 0.88022, 123.406, -0.59714, 2523.12, -1.34239, 17903.8, 1.32499, 0.555489, 89482.1, 0, 1, 0.117904, 0.115155, 0.508917, 2.90187, 3360.63, -7.12135, 33981.3, 18.1444, -2.33 } }, // GP9 15 NAB
    { { 0.216466, 2.21678, 0.427084, 30.618, 3.42831, 0.873268, 125.831, -0.545353, 3346.73, -2.36446, 19274.5, 2.36912, 0.4, 90000, 0, 1, 0.101274, 0.106934, 0.497757, 2.99903, 4580.49, -4.09863, 29985.3, 15.8128, -2.491 } }, // GP9 15 CCIR
    { { 0.010364, 2, 0.387697, 55.5706, 3.98681, 0.881444, 233.941, -0.199261, 20000, -1.85693, 21417.7, -0.554002, 0.959316, 89226.7, 0, 1, 0.0806386, 0.126383, 0.505445, 3.15174, 8558.79, -4.41419, 38186.8, 18.4228, -2.315 } }, // GP9 30
} };

constexpr const StandardRow& standardRow (int tape, int standard) noexcept { return tapeStandardTable[(size_t) (tape * standardCount + standard)]; }

/** Eight points of both channels: the span ends about each of four 4x-rate samples. */
using CurvePoints = std::array<Stereo, 8>;

/** An odd, saturating transfer curve tabulated on b = 512 |x| / (|x| + 1) with cubic segments, so the audio
    path evaluates it without powers. Slope 1 at 0; large inputs approach p2. */
struct TransferCurve
{
    static constexpr int segments = 512;

    struct Entry
    {
        double value, slope, c2, c3;
    };
    std::array<Entry, segments + 1> entries {};

    void build (double p0, double p1, double p2, double p3);

    /** The tape curve less the reference bias curve at the tape's level ratio r, tape (x) - r reference (x / r):
        with the bias away from its reference row the model adds only the bias rows' curves to it. Values
        and slopes are exact on the knots, the segments between them cubic. */
    void buildLessReference (const TransferCurve& tape, const TransferCurve& reference, double levelRatio);

    double evaluate (double x) const noexcept
    {
        const double a = x < 0.0 ? -x : x;
        const double b = segments * a / (a + 1.0);
        const int k = b < (double) (segments - 1) ? (int) b : segments - 1;
        const double t = b - k;
        const auto& e = entries[(size_t) k];
        const double y = ((e.c3 * t + e.c2) * t + e.slope) * t + e.value;
        return x < 0.0 ? -y : y;
    }

    /** Both lanes at once, each as the one-lane evaluate would give it. */
    Stereo evaluate (Stereo x) const noexcept
    {
        const StereoMask sign = signWhereNegative (x);
        const Stereo a = flipSign (x, sign);
        const Stereo b = (double) segments * a / (a + 1.0);
        const StereoIndex k = __builtin_convertvector (belowOrAt (b, segments - 1), StereoIndex);
        const Stereo t = b - __builtin_convertvector (k, Stereo);
        // k is 0..511 (a NaN gives the limit), so it widens as unsigned: no sign extension.
        const auto& e0 = entries[(size_t) (unsigned) k[0]];
        const auto& e1 = entries[(size_t) (unsigned) k[1]];
        const Stereo c3 { e0.c3, e1.c3 }, c2 { e0.c2, e1.c2 }, slope { e0.slope, e1.slope }, value { e0.value, e1.value };
        return flipSign (((c3 * t + c2) * t + slope) * t + value, sign);
    }

    /** The slope in the index coordinate b at x >= 0 (d evaluate / d b). */
    double indexSlope (double x) const noexcept
    {
        const double b = segments * x / (x + 1.0);
        const int k = b < (double) (segments - 1) ? (int) b : segments - 1;
        const double t = b - k;
        const auto& e = entries[(size_t) k];
        return (3.0 * e.c3 * t + 2.0 * e.c2) * t + e.slope;
    }

    /** Eight points of both lanes at once, each as the one-lane evaluate would give it. Where the host has
        AVX2 four lanes run side by side and gather their segments in one load each. */
    void evaluate (const CurvePoints& x, CurvePoints& y) const noexcept;

    /** Eight points of two stereo signals at once: lanes 0-1 through this curve, 2-3 through other, which
        must be an element of the same array. */
    void evaluatePair (const TransferCurve& other, const std::array<Quad, 8>& x, std::array<Quad, 8>& y) const noexcept;

private:
    /** The cubic terms of every segment from the knots' values and slopes. */
    void fitSegments() noexcept;
};

// The curve passes the model calls directly from its baseline and AVX2 bodies; TransferCurve's own
// eight-point and pair members choose between them by the host.
inline void evaluateEightNarrow (const TransferCurve& curve, const Stereo* x, Stereo* y) noexcept
{
    for (size_t i = 0; i < 8; ++i)
        y[i] = curve.evaluate (x[i]);
}

inline void evaluatePairNarrow (const TransferCurve& first, const TransferCurve& second, const Quad* x, Quad* y) noexcept
{
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    for (size_t i = 0; i < 32; i += 4)
    {
        const Stereo a = first.evaluate (Stereo { in[i], in[i + 1] });
        const Stereo b = second.evaluate (Stereo { in[i + 2], in[i + 3] });
        out[i] = a[0];
        out[i + 1] = a[1];
        out[i + 2] = b[0];
        out[i + 3] = b[1];
    }
}

// The same operations in the same order as the two-lane evaluate (no fused multiply-add), so both give
// identical results. Each lane reads the table at its entry plus its own offset (in doubles) from table.
__attribute__ ((target ("avx2"), always_inline)) inline __m256d curveLanes (const double* table, __m128i laneOffset, __m256d v) noexcept
{
    static_assert (sizeof (TransferCurve::Entry) == 4 * sizeof (double));
    const __m256d signBit = _mm256_set1_pd (-0.0), zero = _mm256_setzero_pd(), one = _mm256_set1_pd (1.0);
    const __m256d everyLane = _mm256_castsi256_pd (_mm256_set1_epi64x (-1));
    const __m256d scale = _mm256_set1_pd ((double) TransferCurve::segments);
    const __m256d lastSegment = _mm256_set1_pd ((double) (TransferCurve::segments - 1));
    const __m256d sign = _mm256_and_pd (_mm256_cmp_pd (v, zero, _CMP_LT_OQ), signBit);
    const __m256d a = _mm256_xor_pd (v, sign);
    const __m256d b = _mm256_div_pd (_mm256_mul_pd (scale, a), _mm256_add_pd (a, one));
    const __m128i k = _mm256_cvttpd_epi32 (_mm256_min_pd (b, lastSegment));
    const __m256d t = _mm256_sub_pd (b, _mm256_cvtepi32_pd (k));
    const __m128i at = _mm_add_epi32 (_mm_slli_epi32 (k, 2), laneOffset); // four doubles per entry
    // (The masked form with every lane set: the plain one trips a false uninitialised warning in gcc 12.)
    const __m256d c3 = _mm256_mask_i32gather_pd (zero, table + 3, at, everyLane, 8);
    const __m256d c2 = _mm256_mask_i32gather_pd (zero, table + 2, at, everyLane, 8);
    const __m256d slope = _mm256_mask_i32gather_pd (zero, table + 1, at, everyLane, 8);
    const __m256d value = _mm256_mask_i32gather_pd (zero, table, at, everyLane, 8);
    __m256d r = _mm256_add_pd (_mm256_mul_pd (c3, t), c2);
    r = _mm256_add_pd (_mm256_mul_pd (r, t), slope);
    r = _mm256_add_pd (_mm256_mul_pd (r, t), value);
    return _mm256_xor_pd (r, sign);
}

__attribute__ ((target ("avx2"))) inline void evaluateEightWide (const TransferCurve& curve, const Stereo* x, Stereo* y) noexcept
{
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    for (int i = 0; i < 16; i += 4)
        _mm256_storeu_pd (out + i, curveLanes (&curve.entries[0].value, _mm_setzero_si128(), _mm256_loadu_pd (in + i)));
}

__attribute__ ((target ("avx2"))) inline void evaluatePairWide (const TransferCurve& first, const TransferCurve& second, const Quad* x, Quad* y) noexcept
{
    static_assert (sizeof (TransferCurve) == sizeof (TransferCurve::entries));
    const int secondOffset = (int) ((&second - &first) * (std::ptrdiff_t) (sizeof (TransferCurve) / sizeof (double)));
    const __m128i laneOffset = _mm_set_epi32 (secondOffset, secondOffset, 0, 0);
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    for (int i = 0; i < 32; i += 4)
        _mm256_storeu_pd (out + i, curveLanes (&first.entries[0].value, laneOffset, _mm256_loadu_pd (in + i)));
}

/** How the bias path scales a tape row's level before its curves, and back after them. */
inline double levelRatioOf (const StandardRow& row) noexcept { return std::pow (10.0, (row[levelReferenceDb] - 3.236) / 20.0); }

struct CurveTables
{
    std::array<TransferCurve, tapeCount * standardCount> tape; // tape x 5 + standard
    std::array<TransferCurve, biasRowCount> bias;               // by bias row
    std::array<TransferCurve, tapeCount * standardCount> tapeLessReference; // as tape, for a bias off nominal
};

/** Built on the first call under thread-safe one-time initialisation, read-only afterwards. The engine calls
    it while preparing, so the build never falls on the audio thread. */
const CurveTables& curveTables();
} // namespace vantor::tape
