#include "Core/Ferrox/FerroxTapeModel.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vantor::tape
{
namespace
{
constexpr double clipKnee = 1.437570324; // where the input electronics start to round off
constexpr double clipRange = 0.147629676; // how far above the knee they can still rise
constexpr double nominalBiasVolts = 10.18;
constexpr double nominalRecordEq = 1.8, nominalLowEq = 8.8, nominalHighEq = 3.5;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

Stereo toStereo (StereoFloat x) noexcept { return __builtin_convertvector (x, Stereo); }
StereoFloat toFloat (Stereo x) noexcept { return __builtin_convertvector (x, StereoFloat); }

/** In silence the model falls to exactly 0 at once when every state lies below -140 dB (a shelf's times its
    gain - 1, ten for the NAB shelves' 20 dB), so what is cut off is a decay already that low at the output.
    The reproduce high-pass's slowest pole (about 1 Hz) sets the pace: about a second after loud noise. All
    at once, since a state set to 0 alone would step against the others (and a state-variable filter's low
    integrator, without the band one beside it, rounds away and holds in single precision). */
constexpr double restLevel = 1.0e-7;

template <typename Lanes>
constexpr int laneCount = (int) (sizeof (Lanes) / sizeof (std::declval<Lanes>()[0]));

template <typename Lanes>
bool lanesBelow (const Lanes& v, double level) noexcept
{
    for (int i = 0; i < laneCount<Lanes>; ++i)
        if (! (std::abs (v[i]) < level))
            return false;
    return true;
}

// Each state kind the model holds: the histories' samples, the state-variable filters and the shelves.
template <typename Lanes>
bool isSettled (const Lanes& v) noexcept { return lanesBelow (v, restLevel); }
template <typename Lanes>
void clearState (Lanes& v) noexcept { v = Lanes {}; }

bool isSettled (const dsp::SvfOf<StereoFloat>& f) noexcept { return lanesBelow (f.ic1eq, restLevel) && lanesBelow (f.ic2eq, restLevel); }
void clearState (dsp::SvfOf<StereoFloat>& f) noexcept { f.ic1eq = f.ic2eq = StereoFloat {}; }

template <typename Sample>
bool isSettled (const OnePoleShelfOf<Sample>& f) noexcept
{
    for (int i = 0; i < laneCount<Sample>; ++i)
        if (! (std::abs (f.s[i]) * std::max (1.0, std::abs (f.gainMinusOneLanes[i])) < restLevel))
            return false;
    return true;
}
template <typename Sample>
void clearState (OnePoleShelfOf<Sample>& f) noexcept { f.s = Sample {}; }

/** Calls visit (state) on the states of the stages s runs (filters, and the resamplers', slope estimates'
    and delay's histories) until one call is false; true when none was. The slowest filter comes first. */
template <typename Set, typename Visit>
bool forRunningStates (Set& s, Visit&& visit) noexcept
{
    const bool inputOnly = s.path == thru || s.path == input;
    bool all = visit (inputOnly ? s.inputHighPass : s.reproHighPass);
    const auto history = [&] (auto& values) {
        for (auto& x : values)
            if (! (all = all && visit (x)))
                return;
    };
    if (inputOnly)
    {
        history (s.inputPathDelay.ring);
        return all;
    }
    const auto shelf = [&] (auto& f) { all = all && visit (f); };
    const auto svf = [&] (auto& f) { all = all && visit (f); };
    const auto slope = [&] (auto& f) { all = all && visit (f.previous) && visit (f.beforePrevious); };
    svf (s.inputHighPass);
    const auto tone = [&] (auto& section) {
        if (all && section.active)
            for (auto* f : section.shelves())
                shelf (*f);
    };
    tone (s.record);
    if (s.nab)
    {
        shelf (s.nabRecord);
        shelf (s.nabReproduce);
    }
    for (auto* f : { &s.emphasis1Record, &s.emphasis2Record, &s.emphasis2Reproduce, &s.emphasis1Reproduce, &s.reproHfShelf })
        shelf (*f);
    history (s.mainUp.first.values);
    history (s.mainUp.second.values);
    slope (s.mainSlope);
    if (s.biasActive)
    {
        for (auto& f : s.biasShelves)
            shelf (f);
        history (s.biasUp.first.values);
        history (s.biasUp.second.values);
        slope (s.biasSlope);
    }
    history (s.down.last.values);
    history (s.down.first.values);
    for (auto* f : { &s.bell1, &s.bell2, &s.bell3, &s.reproLowPass })
        svf (*f);
    if (s.notchPresent)
        svf (s.notch);
    tone (s.low);
    tone (s.high);
    return all;
}

/** A bell from a state-variable filter's band output; scale is (double) k (gain - 1) in both lanes. */
Stereo bell (dsp::SvfOf<StereoFloat>& f, Stereo scale, Stereo x) noexcept
{
    const auto o = f.step (toFloat (x));
    return x + scale * toStereo (o.band);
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
        {
            shelves->first.design (row.f1 * frequencyScale, row.g1, rate, lowShelf);
            shelves->second.design (row.f2 * frequencyScale, row.g2, rate, lowShelf);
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

    calGain = Stereo {} + dbToGain (calibrationLevels[(size_t) s.cal] - tapeReferenceLevels[(size_t) s.tape]);
    reproGain = Stereo {} + dbToGain (row[reproLevelDb]);
    levelRatio = Stereo {} + levelRatioOf (row);
    notchPresent = row[notchHz] > 0.0;

    inputHighPass.setCutoff (std::min (4.9, 0.49 * ws), 0.62, ws);
    reproHighPass.setCutoff (row[reproHighPassHz], row[reproHighPassQ], ws);
    bell1.setCutoff (row[bell1Hz], row[bell1Q], ws);
    bell2.setCutoff (row[bell2Hz], 0.8, ws);
    bell3.setCutoff (row[bell3Hz], row[bell3Q], ws);
    bell1Scale = Stereo {} + (double) bell1.k * (dbToGain (row[bell1Db]) - 1.0);
    bell2Scale = Stereo {} + (double) bell2.k * (dbToGain (row[bell2Db]) - 1.0);
    bell3Scale = Stereo {} + (double) bell3.k * (dbToGain (row[bell3Db]) - 1.0);
    reproLowPass.setCutoff (row[lowPassHz], 1.0 / std::numbers::sqrt2, ws);
    if (notchPresent)
        notch.setCutoff (row[notchHz], row[notchQ], ws);

    // NAB's low-frequency record boost, undone on reproduce.
    for (auto* shelf : { &nabRecord, &nabReproduce })
        shelf->design (5.0, 20.0, ws, true);
    for (auto* shelf : { &emphasis1Record, &emphasis1Reproduce })
        shelf->design (row[emphasis1Hz], row[emphasis1Db], ws, false);
    for (auto* shelf : { &emphasis2Record, &emphasis2Reproduce })
        shelf->design (row[emphasis2Hz], row[emphasis2Db], ws, false);
    reproHfShelf.design (row[hfShelfHz], row[hfShelfDb], ws, false);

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
        // The reference row's curve, subtracted at the tape's level, is folded into the tape curve.
        curve = &curves.tapeLessReference[(size_t) (s.tape * standardCount + standard)];
        OnePoleShelf firstA, secondA, firstB, secondB;
        firstA.design (a.shelf1Hz, a.shelf1Db, ws, false);
        secondA.design (a.shelf2Hz, a.shelf2Db, ws, false);
        firstB.design (b.shelf1Hz, b.shelf1Db, ws, false);
        secondB.design (b.shelf2Hz, b.shelf2Db, ws, false);
        biasShelves[0].designLanes (firstA, firstB);
        biasShelves[1].designLanes (secondA, secondB);
    }
}

Stereo CoefficientSet::process (Stereo x, Stereo noise) noexcept
{
    return hostHasAvx2 ? processAvx2 (x, noise) : processBaseline (x, noise);
}

/** The bias rows' curves and shelves against the reference row's curve (folded into the tape curve): only
    the deviation from the bias the tape curve was fitted at is added to the 4x-rate samples. Both rows run
    side by side. */
template <bool wide>
__attribute__ ((always_inline)) inline void CoefficientSet::addBiasDeviation (Stereo v, std::array<Stereo, 4>& y) noexcept
{
    const Stereo scaled = v / levelRatio;
    Quad w = __builtin_shufflevector (scaled, scaled, 0, 1, 0, 1);
    biasShelves[0].processInPlace (w);
    biasShelves[1].processInPlace (w);
    const auto ab = biasUp.process (w);
    BiasPoints biasEnds, biasCurved;
    for (size_t j = 0; j < 4; ++j)
        biasSlope.spanEnds (ab[j], biasEnds[2 * j], biasEnds[2 * j + 1]);
    if constexpr (wide)
        evaluatePairWide (*biasCurveA, *biasCurveB, biasEnds.data(), biasCurved.data());
    else
        evaluatePairNarrow (*biasCurveA, *biasCurveB, biasEnds.data(), biasCurved.data());
    const double weightA = (1.0 - biasFraction) * biasGainA, weightB = biasFraction * biasGainB;
    const Quad weights { weightA, weightA, weightB, weightB };
    for (size_t j = 0; j < 4; ++j)
    {
        const Quad weighted = weights * ((biasCurved[2 * j] + biasCurved[2 * j + 1]) * 0.5);
        y[j] += levelRatio * (__builtin_shufflevector (weighted, weighted, 0, 1) + __builtin_shufflevector (weighted, weighted, 2, 3));
    }
}

template <bool wide>
__attribute__ ((always_inline)) inline Stereo CoefficientSet::run (Stereo x, Stereo noise) noexcept
{
    const bool inputOnly = path == thru || path == input;

    Stereo x1 = x + 0.004 * x * x; // the electronics' gentle second harmonic
    if (inputOnly)
        for (int c = 0; c < 2; ++c)
        {
            const double a = std::abs (x1[c]);
            if (a > clipKnee)
                x1[c] = std::copysign (clipKnee + clipRange * std::tanh ((a - clipKnee) / clipRange), x1[c]);
        }
    const Stereo h = toStereo (inputHighPass.step (toFloat (x1)).high);
    if (inputOnly)
        return inputPathDelay.process (h);

    Stereo r = record.process (h);
    if (nab)
        r = nabRecord.process (r);
    r = emphasis1Record.process (r);
    r = emphasis2Record.process (r);
    const Stereo v = r * calGain;

    // Each 4x-rate sample's curve is averaged over its span: points 2j and 2j + 1 are the span's ends.
    const auto u = mainUp.process (v);
    CurvePoints ends, curved;
    for (size_t j = 0; j < 4; ++j)
        mainSlope.spanEnds (u[j], ends[2 * j], ends[2 * j + 1]);
    if constexpr (wide)
        evaluateEightWide (*curve, ends.data(), curved.data());
    else
        evaluateEightNarrow (*curve, ends.data(), curved.data());
    std::array<Stereo, 4> y {};
    for (size_t j = 0; j < 4; ++j)
        y[j] = (curved[2 * j] + curved[2 * j + 1]) * 0.5;

    if (biasActive)
        addBiasDeviation<wide> (v, y);

    Stereo z = down.process (y) / calGain;
    z = emphasis2Reproduce.processInverse (z);
    z = emphasis1Reproduce.processInverse (z);
    if (nab)
        z = nabReproduce.processInverse (z);
    z = (z + noise) * reproGain;

    z = toStereo (reproHighPass.step (toFloat (z)).high);
    z = bell (bell1, bell1Scale, z);
    z = bell (bell2, bell2Scale, z);
    z = reproHfShelf.process (z);
    z = bell (bell3, bell3Scale, z);
    z = toStereo (reproLowPass.step (toFloat (z)).low);
    if (notchPresent)
    {
        const StereoFloat in = toFloat (z);
        const auto o = notch.step (in);
        z = toStereo (in - notch.k * o.band);
    }
    z = low.process (z);
    return high.process (z);
}

Stereo CoefficientSet::processBaseline (Stereo x, Stereo noise) noexcept { return run<false> (x, noise); }

// The same operations in the same order (no fused multiply-add), so both give identical results.
__attribute__ ((target ("avx2"))) Stereo CoefficientSet::processAvx2 (Stereo x, Stereo noise) noexcept { return run<true> (x, noise); }

void CoefficientSet::reset() noexcept
{
    for (auto* f : { &inputHighPass, &reproHighPass, &bell1, &bell2, &bell3, &reproLowPass, &notch })
        f->reset();
    for (auto* shelf : { &nabRecord, &nabReproduce, &emphasis1Record, &emphasis1Reproduce, &emphasis2Record,
                         &emphasis2Reproduce, &reproHfShelf })
        shelf->reset();
    for (auto& shelf : biasShelves)
        shelf.reset();
    mainSlope = {};
    biasSlope = {};
    mainUp.reset();
    biasUp.reset();
    down.reset();
    inputPathDelay = {};
    record.reset();
    low.reset();
    high.reset();
}

bool CoefficientSet::settle() noexcept
{
    if (! forRunningStates (*this, [] (const auto& state) { return isSettled (state); }))
        return false;
    forRunningStates (*this, [] (auto& state) {
        clearState (state);
        return true;
    });
    return true;
}
} // namespace vantor::tape
