/*
 * Models one channel's nonlinearity as three banks of modal filters, fed by the input, a squared
 * term and a cubed term, whose sum passes through a fixed curve. The squared and cubed terms come
 * from a low-passed copy of the input and several smoothers, and their weights shift as a slow
 * envelope rises. moveToRate prepares the banks for a stage rate before any sample runs. After
 * that, process carries the state from sample to sample, settle zeroes what has decayed and atRest
 * checks for it.
 */
#include "Core/Duosum/DuosumModel.h"

#include "Shared/Rest.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace vantor::twobus
{
// Going from 48000 to 96000, c is -1/3. A real pole at 0.5 moves to 0.8333 / 1.1667 = 0.714, its
// residue r shrinks to 0.653 r, and -0.286 r goes to the direct gain. The gain at DC stays 2 r, as
// before the move.
StageRecord moveToRate (const data::ModalRecord& record, double referenceRate, double stageRate) noexcept
{
    using Complex = std::complex<double>;
    StageRecord out;
    out.directGain = record.directGain;
    out.sectionCount = (int) std::clamp<std::int64_t> (record.sectionCount, 0, data::maxSections);
    // Equal rates skip the arithmetic, so the measured values come through without rounding.
    const bool move = std::abs (referenceRate / stageRate - 1.0) >= 1.0e-9;
    const double c = (referenceRate - stageRate) / (referenceRate + stageRate);
    for (int i = 0; i < out.sectionCount; ++i)
    {
        const auto& s = record.sections[i];
        const bool real = s.poleIm == 0.0;
        Complex p (s.poleRe, s.poleIm), r (s.residueRe, s.residueIm);
        if (move)
        {
            const Complex denominator = 1.0 - c * p;
            // Needs the original residue, so it must come before the next line replaces it. The
            // pole changes last for the same reason. A complex section counts twice, for its twin.
            out.directGain += (real ? 1.0 : 2.0) * (c * r / denominator).real();
            r = (1.0 - c * c) * r / (denominator * denominator);
            p = (p - c) / denominator;
        }
        out.poleRe[i] = p.real();
        out.poleIm[i] = real ? 0.0 : p.imag();
        out.residueRe[i] = r.real();
        out.residueIm[i] = real ? 0.0 : r.imag();
        out.weight[i] = real ? 1.0 : 2.0;
    }
    return out;
}

// Each section is a one-pole filter, s = p * s + x, with complex p. Since the output reads s
// before the update, an impulse gives the direct gain first, then the residue, then the residue
// times the pole.
double runRecord (const StageRecord& record, RecordState& state, double x) noexcept
{
    double y = record.directGain * x;
    for (int i = 0; i < record.sectionCount; ++i)
    {
        const double re = state.re[i], im = state.im[i];
        y += record.weight[i] * (record.residueRe[i] * re - record.residueIm[i] * im);
        state.re[i] = record.poleRe[i] * re - record.poleIm[i] * im + x;
        state.im[i] = record.poleRe[i] * im + record.poleIm[i] * re;
    }
    return std::isfinite (y) ? y : 0.0;
}

double readCurve (const data::CurveTable& curve, double value) noexcept
{
    constexpr double knee = 0.45, end = 1.5, step = end / (data::curvePoints - 1);
    const double magnitude = std::abs (value);
    if (magnitude <= knee)
        return value;
    double shaped = curve.value[data::curvePoints - 1];
    if (magnitude < end)
    {
        const double position = magnitude / step;
        // The cap keeps i + 1 inside the table should rounding push the position up to the last
        // point.
        const int i = std::min ((int) position, data::curvePoints - 2);
        // Cubic Hermite basis: at t = 0 only the left value counts, near t = 1 only the right. The
        // slopes are per unit of input, so they are scaled by the step.
        const double t = position - i, t2 = t * t, t3 = t2 * t;
        shaped = (2 * t3 - 3 * t2 + 1) * curve.value[i] + (t3 - 2 * t2 + t) * step * curve.slope[i]
                 + (-2 * t3 + 3 * t2) * curve.value[i + 1] + (t3 - t2) * step * curve.slope[i + 1];
    }
    return value < 0.0 ? -shaped : shaped;
}

void Model::load (int newConfiguration) noexcept
{
    *this = Model {};
    current = std::clamp (newConfiguration, 0, data::configurationCount - 1);
}

namespace
{
// The fixed low-pass that feeds every nonlinear term (transposed direct form II).
constexpr double b0 = 0.24834107896254046, b1 = 0.4966821579250809, b2 = 0.24834107896254046;
// Both are subtracted in the recursion. The gain at DC is 1: the b values add up to 0.99336, as
// does 1 + a1 + a2.
constexpr double a1 = -0.1842138030775361, a2 = 0.17757811892769804;
// These three are positions in the smoother frequency table, so reordering that table would
// silently change what they select.
constexpr int envelopeSmoother = 4; // 3 kHz
constexpr int averageSmoother = 1;  // the average settles like the 100 Hz smoother
constexpr int ringSmoother = 3;     // 1 kHz

double blend (double a, double b, double amount) noexcept { return a + (b - a) * amount; }
} // namespace

double Model::process (double x, const ModelSetup& setup) noexcept
{
    const auto& w = *setup.weights;
    const double u = std::clamp (x, -8.0, 8.0);
    const double filtered = b0 * u + z1;
    z1 = b1 * u - a1 * filtered + z2;
    z2 = b2 * u - a2 * filtered;
    const double square = filtered * filtered, cube = square * filtered;
    // The clamp differences below are zero until the filtered input passes 2.2. At 3 they are
    // -0.8, 4.84 - 9 = -4.16 and 10.648 - 27 = -16.352.
    const double clamped = std::clamp (filtered, -2.2, 2.2);
    const double clampedSquare = clamped * clamped, clampedCube = clampedSquare * clamped;

    for (int i = 0; i < data::smootherCount; ++i)
    {
        const double c = setup.smoother[i];
        smoothedW[i] = c * smoothedW[i] + (1.0 - c) * filtered;
        smoothedSquare[i] = c * smoothedSquare[i] + (1.0 - c) * square;
    }
    const double ca = setup.smoother[averageSmoother];
    // Runs after the smoother loop because it needs this sample's smoothed value.
    average = ca * average + (1.0 - ca) * smoothedW[envelopeSmoother] * smoothedW[envelopeSmoother];
    const double envelope = w.envelopeGain * average;
    const double k = std::clamp (envelope - 1.0, 0.0, 1.0);
    // A smoothstep from 0 at envelope 1 to 1 at envelope 2: 1.5 gives 0.5 and 1.25 gives about
    // 0.156. Its flat ends let the weights change without a kink.
    const double hot = k * k * (3.0 - 2.0 * k);

    auto termsWith = [&] (auto weightOf) {
        return hot > 0.0 ? blend (weightOf (w.normal), weightOf (w.hot), hot) : weightOf (w.normal);
    };
    double squared = termsWith ([] (const data::TermWeights& t) { return t.square; }) * square;
    double cubed = termsWith ([] (const data::TermWeights& t) { return t.cube; }) * cube;
    for (int i = 0; i < data::smootherCount; ++i)
    {
        squared += termsWith ([i] (const data::TermWeights& t) { return t.squareMemory[i]; }) * smoothedSquare[i];
        cubed += termsWith ([i] (const data::TermWeights& t) { return t.cubeMemory[i]; }) * smoothedW[i] * clampedSquare;
    }
    cubed += termsWith ([] (const data::TermWeights& t) { return t.clampExcess[0]; }) * (clamped - filtered)
             + termsWith ([] (const data::TermWeights& t) { return t.clampExcess[1]; }) * (clampedSquare - square)
             + termsWith ([] (const data::TermWeights& t) { return t.clampExcess[2]; }) * (clampedCube - cube);

    // The first bank gets the raw x, not the clamped and low-passed copy, so the linear path keeps
    // its full range and bandwidth.
    double sum = runRecord (*setup.records[0], states[0], x) + runRecord (*setup.records[1], states[1], squared)
                 + runRecord (*setup.records[2], states[2], cubed);

    if (setup.ringMemory)
    {
        // The newest values are written before the sum, so weight 0 applies to the present sample
        // and weight j to the one j samples back.
        ringNewest = (ringNewest + 1) % data::ringDepth;
        ring[0][ringNewest] = smoothedSquare[ringSmoother];
        ring[1][ringNewest] = smoothedW[ringSmoother] * smoothedSquare[ringSmoother];
        for (int j = 0; j < data::ringDepth; ++j)
        {
            const int at = (ringNewest - j + data::ringDepth) % data::ringDepth;
            sum += w.ringWeights[0][j] * ring[0][at] + w.ringWeights[1][j] * ring[1][at];
        }
    }

    if (envelope > 1.0)
    {
        double polynomial = w.hotPolynomial[0] * filtered + w.hotPolynomial[1] * cube;
        for (int i = 0; i < data::smootherCount; ++i)
            polynomial += w.hotPolynomial[2 + i] * smoothedW[i];
        const double excess = envelope - 1.0;
        // The factor starts at 0 with zero slope when the envelope passes 1, so the extra term
        // fades in smoothly: 1/3 at envelope 2 and 1 at envelope 3.
        sum += polynomial * excess * excess / (envelope + 1.0);
    }

    double y = readCurve (*setup.curve, sum);
    // Pulls the output towards the previous one, more so the hotter the signal. A settle of 0.1
    // with hot at 0.5 keeps 5% of the old output.
    if (setup.settle > 0.0 && hot > 0.0)
        y += (previous - y) * setup.settle * hot;
    if (! std::isfinite (y))
    {
        // A state that went non-finite would stay so: start the model again from rest.
        load (current);
        return 0.0;
    }
    previous = y;
    return y;
}

void Model::settle (const ModelSetup& setup) noexcept
{
    constexpr double below = dsp::restSignalLevel;
    dsp::settle (z1, below);
    dsp::settle (z2, below);
    for (int r = 0; r < 3; ++r)
        for (int i = 0; i < setup.records[r]->sectionCount; ++i)
        {
            dsp::settle (states[r].re[i], below);
            dsp::settle (states[r].im[i], below);
        }
    for (int i = 0; i < data::smootherCount; ++i)
    {
        dsp::settle (smoothedW[i], below);
        dsp::settle (smoothedSquare[i], below);
    }
    for (auto& line : ring)
        for (auto& value : line)
            dsp::settle (value, below);
    dsp::settle (average, below);
    dsp::settle (previous, below);
}

// Exact comparison with 0 works because settle writes true zeros. All section slots are checked,
// and the unused ones are still 0 from load, since runRecord stops at sectionCount. The ring
// position is ignored, as it makes no difference when all entries are 0.
bool Model::atRest() const noexcept
{
    auto allZero = [] (const double* values, int count) {
        for (int i = 0; i < count; ++i)
            if (values[i] != 0.0)
                return false;
        return true;
    };
    if (z1 != 0.0 || z2 != 0.0 || average != 0.0 || previous != 0.0)
        return false;
    for (const auto& state : states)
        if (! allZero (state.re, data::maxSections) || ! allZero (state.im, data::maxSections))
            return false;
    for (const auto& line : ring)
        if (! allZero (line, data::ringDepth))
            return false;
    return allZero (smoothedW, data::smootherCount) && allZero (smoothedSquare, data::smootherCount);
}
} // namespace vantor::twobus
