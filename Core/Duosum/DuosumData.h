#pragma once

#include <cstddef>
#include <cstdint>

/** The two-bus module's constant data: the modal filter records of its tape and texture models at three
    reference rates, the fixed weights of the models, their two output curves and the taps of the 3D
    path's filter. DuosumData.cpp is written by tools/duosum (see its first lines); edit the generator,
    never the table. */
namespace vantor::twobus::data
{
inline constexpr int referenceRateCount = 3;
inline constexpr double referenceRates[referenceRateCount] = { 44100.0, 48000.0, 96000.0 };
inline constexpr int configurationCount = 23; // 0 tape, 1..11 voicing "B" steps 0..10, 12..22 voicing "A"
inline constexpr int maxSections = 25;
inline constexpr int smootherCount = 6;
inline constexpr double smootherFrequencies[smootherCount] = { 30.0, 100.0, 300.0, 1000.0, 3000.0, 10000.0 };
inline constexpr int ringDepth = 6;
inline constexpr int curvePoints = 129;
inline constexpr int threeDTapCount = 66;

/** One first-order complex section: y = 2 Re (residue s) (or residue s when the pole is real) with the
    state s before the sample, then s = pole s + x. */
struct ModalSection
{
    double poleRe, poleIm, residueRe, residueIm;
};

/** A filter as a direct gain plus a sum of modal sections; sections past the count are zero. */
struct ModalRecord
{
    double directGain;
    std::int64_t sectionCount;
    ModalSection sections[maxSections];
};
static_assert (sizeof (ModalRecord) == 102 * sizeof (double), "a record is 102 doubles");

/** How the squared and cubed terms are built before their records filter them. */
struct TermWeights
{
    double square;                      // on W^2
    double squareMemory[smootherCount]; // on the smoothers of W^2
    double cube;                        // on W^3
    double cubeMemory[smootherCount];   // on the smoothers of W, times Wc^2
    double clampExcess[3];              // on Wc - W, Wc^2 - W^2, Wc^3 - W^3 (0 until W reaches the clamp)
};

/** One configuration's fixed weights at one reference rate. */
struct ModelWeights
{
    TermWeights normal;
    TermWeights hot;            // blended in by smoothstep (e - 1) above level envelope 1
    double envelopeGain;        // e = gain x average of (the 3 kHz smoother of W)^2
    double hotPolynomial[8];    // on W, W^3 and the six smoothers of W, times (e - 1)^2 / (e + 1)
    bool ringMemory;            // the six-deep ring of smoothed terms takes part
    double ringWeights[2][ringDepth]; // on the 1 kHz smoother of W^2, and of W times that, newest first
    double settle;              // blend toward the previous output at full smoothstep, per base-rate sample
};

/** An output curve sampled every 1.5 / 128 of magnitude: value and slope, for cubic Hermite reading. */
struct CurveTable
{
    double value[curvePoints];
    double slope[curvePoints];
};

/** Input records, rate-major: [reference rate x configurationCount + configuration]. */
extern const ModalRecord inputRecords[referenceRateCount * configurationCount];
/** The records of the squared and the cubed term, same order. */
extern const ModalRecord termRecords[referenceRateCount * configurationCount][2];
extern const ModelWeights modelWeights[referenceRateCount * configurationCount];
extern const CurveTable tapeCurve;
extern const CurveTable textureCurve;
/** Tap k multiplies the mid sample k samples old. */
extern const double threeDTaps[threeDTapCount];
} // namespace vantor::twobus::data
