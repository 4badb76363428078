#pragma once

#include <array>

namespace vantor::shuntcomp
{
/** One knee position's gain-computer curve: two exponential branches and a ceiling on the reduction. */
struct CurveRow
{
    double slopeB, slopeA, offsetB, offsetA, maxReductionDb, thresholdScaleA;
};

/** The constants fitted to the reference unit: 75 doubles, read only. */
struct FittedModel
{
    double dcHighPassHz, subsonicHighPassHz, lowShelfHz, lowShelfGain, highShelfHz, highShelfGain;
    double slowLowPassHz, evenDrive, rectifiedGain, linkHighPassHz;
    std::array<double, 9> thresholdDb; // at the knob positions below
    std::array<CurveRow, 3> curveRows; // knee 0 % (harder), 50 %, 100 % (softer)
    std::array<double, 5> attackSeconds;
    std::array<double, 5> releaseSeconds;
    std::array<double, 3> kneeTimeScale;
    double squareLowPassHz, squareDrive, rectifiedSoftness, programHzMid, negativeDetectorGain;
    std::array<double, 3> asymmetryAmount;
    std::array<double, 3> asymmetryExponent;
    double rectifiedSplitHz, rectifiedSmoothHz, rectifiedExponent, oddDrive, evenLowPassHz;
    double driveKneeLevel, driveKneeExponent, programHzHard, programHzSoft, programReductionDepth;
    double fastReleaseScale, instantWeightMid, instantWeightHard, instantWeightSoft;
};
static_assert (sizeof (FittedModel) == 75 * sizeof (double));

/** The threshold knob's positions (percent) that FittedModel::thresholdDb belongs to. */
inline constexpr std::array<double, 9> thresholdPositions { 0.0, 10.0, 25.0, 37.5, 50.0, 62.5, 75.0, 87.5, 100.0 };

inline constexpr FittedModel referenceModel {
    3.1394, 0.0875, 116.764, 1.15342, 10727.3, 1.1175,
    20.0, 0.174243, 0.225126, 110.0,
    { -100.0, -0.57382, 8.03582, 17.1467, 20.1343, 23.71, 25.5972, 27.769, 29.4887 },
    { { { 0.88678, 4.2599, -0.445404, 4.62747, 143.33, 0.51059 },
        { 1.30526, 2.1375, -0.205109, -61.0, 157.128, 1.00313 },
        { 1.43898, 2.3875, -0.266571, -59.0, 26.4894, 0.9 } } },
    { 0.000839135, 0.00198123, 0.00530558, 0.0178019, 0.0521829 },
    { 0.00829933, 0.0427565, 0.22719, 1.23201, 5.64659 },
    { 1.23314, 1.0, 0.767627 },
    122.251, 0.000601859, 0.574006, 15434.0, 1.0,
    { 0.000213335, 0.232194, 0.117064 },
    { 0.013701, 3.2877, 1.48427 },
    833.066, 240.61, 3.79454, 0.0357317, 198.963,
    0.380337, 7.02028, 106879.0, 5276.2, 0.860707,
    0.492489, 0.360061, 0.678558, 0.172672,
};
} // namespace vantor::shuntcomp
