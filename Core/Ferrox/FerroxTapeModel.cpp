#include "Core/Ferrox/FerroxTapeModel.h"

#include <cmath>
#include <numbers>

namespace vantor::tape
{
namespace
{
constexpr double clipKnee = 1.437570324; // where the input electronics start to round off
constexpr double clipRange = 0.147629676; // how far above the knee they can still rise
constexpr double nominalBiasVolts = 10.18;
constexpr double nominalRecordEq = 1.8, nominalLowEq = 8.8, nominalHighEq = 3.5;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

/** A bell from a state-variable filter's band output. */
double bell (dsp::Svf& f, double gainMinusOne, double x) noexcept
{
    const auto o = f.step ((float) x);
    return x + (double) f.k * gainMinusOne * (double) o.band;
}
} // namespace

void ToneSection::fit (std::span<const ToneRow> rows, double knob, double nominal, double rate, bool lowShelf, double frequencyScale) noexcept
{
    active = std::abs (knob - nominal) > 0.001;
    if (! active)
        return;
    const auto segment = segmentOf ((int) rows.size(), knob, [rows] (int k) { return rows[(size_t) k].position; });
    fraction = segment.fraction;
    for (auto [shelves, row] : { std::pair { &lower, rows[(size_t) segment.index] }, std::pair { &upper, rows[(size_t) segment.index + 1] } })
        for (size_t c = 0; c < 2; ++c)
        {
            shelves->first[c].design (row.f1 * frequencyScale, row.g1, rate, lowShelf);
            shelves->second[c].design (row.f2 * frequencyScale, row.g2, rate, lowShelf);
        }
}

void CoefficientSet::design (const Settings& s, double ws) noexcept
{
    const int standard = standardIndex (s.speed, s.emphasis);
    const auto& row = standardRow (s.tape, standard);
    const double speedRatio = (s.speed == 0 ? 7.5 : s.speed == 1 ? 15.0 : 30.0) / 15.0;
    const auto& curves = curveTables();

    path = s.path;
    curve = &curves.tape[(size_t) (s.tape * standardCount + standard)];
    nab = isNabStandard (standard);

    calGain = dbToGain (calibrationLevels[(size_t) s.cal] - tapeReferenceLevels[(size_t) s.tape]);
    reproGain = dbToGain (row[reproLevelDb]);
    levelRatio = dbToGain (row[levelReferenceDb] - 3.236);
    notchPresent = row[notchHz] > 0.0;
    bell1GainMinusOne = dbToGain (row[bell1Db]) - 1.0;
    bell2GainMinusOne = dbToGain (row[bell2Db]) - 1.0;
    bell3GainMinusOne = dbToGain (row[bell3Db]) - 1.0;

    for (auto& ch : channels)
    {
        ch.inputHighPass.setCutoff (std::min (4.9, 0.49 * ws), 0.62, ws);
        ch.reproHighPass.setCutoff (row[reproHighPassHz], row[reproHighPassQ], ws);
        ch.bell1.setCutoff (row[bell1Hz], row[bell1Q], ws);
        ch.bell2.setCutoff (row[bell2Hz], 0.8, ws);
        ch.bell3.setCutoff (row[bell3Hz], row[bell3Q], ws);
        ch.reproLowPass.setCutoff (row[lowPassHz], 1.0 / std::numbers::sqrt2, ws);
        if (notchPresent)
            ch.notch.setCutoff (row[notchHz], row[notchQ], ws);

        // NAB's low-frequency record boost, undone on reproduce.
        for (auto* shelf : { &ch.nabRecord, &ch.nabReproduce })
            shelf->design (5.0, 20.0, ws, true);
        for (auto* shelf : { &ch.emphasis1Record, &ch.emphasis1Reproduce })
            shelf->design (row[emphasis1Hz], row[emphasis1Db], ws, false);
        for (auto* shelf : { &ch.emphasis2Record, &ch.emphasis2Reproduce })
            shelf->design (row[emphasis2Hz], row[emphasis2Db], ws, false);
        ch.reproHfShelf.design (row[hfShelfHz], row[hfShelfDb], ws, false);
    }

    // Auto calibration holds every alignment knob at its nominal position, where its section is off.
    const bool reproKnobs = s.path != sync;
    record.fit (recordEqTable, s.autoCal ? nominalRecordEq : s.hfRecordEq, nominalRecordEq, ws, false, 1.0);
    low.fit (lowEqTable, s.autoCal ? nominalLowEq : (reproKnobs ? s.reproLf : s.syncLf), nominalLowEq, ws, true, speedRatio);
    high.fit (highEqTable, s.autoCal ? nominalHighEq : (reproKnobs ? s.reproHf : s.syncHf), nominalHighEq, ws, false, 1.0);

    const double volts = s.autoCal ? nominalBiasVolts : s.biasVolts;
    biasActive = std::abs (volts - nominalBiasVolts) > 0.001;
    if (biasActive)
    {
        const auto segment = segmentOf (biasRowCount, volts, [] (int k) { return biasTable[(size_t) k].volts; });
        const auto& a = biasTable[(size_t) segment.index];
        const auto& b = biasTable[(size_t) segment.index + 1];
        biasFraction = segment.fraction;
        biasGainA = dbToGain (a.gainDb);
        biasGainB = dbToGain (b.gainDb);
        biasCurveA = &curves.bias[(size_t) segment.index];
        biasCurveB = &curves.bias[(size_t) segment.index + 1];
        referenceBiasCurve = &curves.bias[referenceBiasRow];
        for (auto& ch : channels)
            for (auto [shelves, r] : { std::pair { &ch.biasShelvesA, &a }, std::pair { &ch.biasShelvesB, &b } })
            {
                (*shelves)[0].design (r->shelf1Hz, r->shelf1Db, ws, false);
                (*shelves)[1].design (r->shelf2Hz, r->shelf2Db, ws, false);
            }
    }
}

double CoefficientSet::processSample (double x, double noise, int c) noexcept
{
    auto& ch = channels[(size_t) c];
    const bool inputOnly = path == thru || path == input;

    double x1 = x + 0.004 * x * x; // the electronics' gentle second harmonic
    if (inputOnly)
    {
        const double a = std::abs (x1);
        if (a > clipKnee)
            x1 = std::copysign (clipKnee + clipRange * std::tanh ((a - clipKnee) / clipRange), x1);
    }
    const double h = (double) ch.inputHighPass.step ((float) x1).high;
    if (inputOnly)
        return ch.inputPathDelay.process (h);

    double r = record.process (h, c);
    if (nab)
        r = ch.nabRecord.process (r);
    r = ch.emphasis1Record.process (r);
    r = ch.emphasis2Record.process (r);
    const double v = r * calGain;

    const auto u = ch.mainUp.process (v);
    std::array<double, 4> y {}, d {};
    for (size_t j = 0; j < 4; ++j)
    {
        d[j] = ch.mainSlope.halfSpan (u[j]);
        y[j] = SlopeAveragedCurve::average (*curve, u[j], d[j]);
    }

    if (biasActive)
    {
        // The bias rows' curves and shelves against the reference row's curve: only the deviation from the
        // bias the tape curve was fitted at is added.
        const double scaled = v / levelRatio;
        const double wA = ch.biasShelvesA[1].process (ch.biasShelvesA[0].process (scaled));
        const double wB = ch.biasShelvesB[1].process (ch.biasShelvesB[0].process (scaled));
        const auto a = ch.biasUpA.process (wA);
        const auto b = ch.biasUpB.process (wB);
        const double weightA = (1.0 - biasFraction) * biasGainA, weightB = biasFraction * biasGainB;
        for (size_t j = 0; j < 4; ++j)
        {
            const double cA = SlopeAveragedCurve::average (*biasCurveA, a[j], ch.biasSlopeA.halfSpan (a[j]));
            const double cB = SlopeAveragedCurve::average (*biasCurveB, b[j], ch.biasSlopeB.halfSpan (b[j]));
            const double reference = (referenceBiasCurve->evaluate ((u[j] - d[j]) / levelRatio)
                                      + referenceBiasCurve->evaluate ((u[j] + d[j]) / levelRatio)) * 0.5;
            y[j] += levelRatio * (weightA * cA + weightB * cB - reference);
        }
    }

    double z = ch.down.process (y) / calGain;
    z = ch.emphasis2Reproduce.processInverse (z);
    z = ch.emphasis1Reproduce.processInverse (z);
    if (nab)
        z = ch.nabReproduce.processInverse (z);
    z = (z + noise) * reproGain;

    z = (double) ch.reproHighPass.step ((float) z).high;
    z = bell (ch.bell1, bell1GainMinusOne, z);
    z = bell (ch.bell2, bell2GainMinusOne, z);
    z = ch.reproHfShelf.process (z);
    z = bell (ch.bell3, bell3GainMinusOne, z);
    z = (double) ch.reproLowPass.step ((float) z).low;
    if (notchPresent)
    {
        const float in = (float) z;
        const auto o = ch.notch.step (in);
        z = (double) (in - ch.notch.k * o.band);
    }
    z = low.process (z, c);
    return high.process (z, c);
}

void CoefficientSet::reset() noexcept
{
    for (auto& ch : channels)
    {
        for (auto* f : { &ch.inputHighPass, &ch.reproHighPass, &ch.bell1, &ch.bell2, &ch.bell3, &ch.reproLowPass, &ch.notch })
            f->reset();
        for (auto* shelf : { &ch.nabRecord, &ch.nabReproduce, &ch.emphasis1Record, &ch.emphasis1Reproduce, &ch.emphasis2Record,
                             &ch.emphasis2Reproduce, &ch.reproHfShelf, &ch.biasShelvesA[0], &ch.biasShelvesA[1],
                             &ch.biasShelvesB[0], &ch.biasShelvesB[1] })
            shelf->reset();
        ch.mainSlope = {};
        ch.biasSlopeA = {};
        ch.biasSlopeB = {};
        ch.mainUp.reset();
        ch.biasUpA.reset();
        ch.biasUpB.reset();
        ch.down.reset();
        ch.inputPathDelay = {};
    }
    record.reset();
    low.reset();
    high.reset();
}
} // namespace vantor::tape
