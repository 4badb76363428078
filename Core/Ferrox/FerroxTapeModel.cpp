/*
 * Models an analogue tape machine one stereo sample at a time. CoefficientSet::design turns the
 * settings into filter coefficients, gains and curve pointers. CoefficientSet::process then runs
 * the input stage, the record equalisation, a nonlinear curve at four times the sample rate and
 * the reproduce equalisation, keeping its filter states between calls. ModelPair runs two designed
 * sets on the same input, the incoming one in lanes 0 and 1 and the outgoing one in lanes 2 and 3.
 * Its order of use is canPair, load, any number of process calls, then store, which hands the
 * states back to the two sets.
 */
#include "Core/Ferrox/FerroxTapeModel.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <tuple>
#include <utility>

namespace vantor::tape
{
namespace
{
constexpr double clipKnee = 1.437570324; // where the input electronics start to round off
constexpr double clipRange = 0.147629676; // how far above the knee they can still rise
// At this voltage the tape curve alone is right, so design leaves the whole bias stage off within
// 0.001 of it.
constexpr double nominalBiasVolts = 10.18;
// Knob positions at which ToneSection::fit switches its section off.
constexpr double nominalRecordEq = 1.8, nominalLowEq = 8.8, nominalHighEq = 3.5;

// Amplitude decibels: 0 dB gives 1, 20 dB gives 10 and -20 dB gives 0.1.
double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }

// The state-variable filters run in single precision and the other stages in double, so samples
// are converted lane by lane on the way in and out of each such filter.
Stereo toStereo (StereoFloat x) noexcept { return __builtin_convertvector (x, Stereo); }
StereoFloat toFloat (Stereo x) noexcept { return __builtin_convertvector (x, StereoFloat); }

/** In silence the model falls to exactly 0 at once when every state lies below -140 dB (a shelf's times its
    gain - 1, ten for the NAB shelves' 20 dB), so what is cut off is a decay already that low at the output.
    The reproduce high-pass's slowest pole (about 1 Hz) sets the pace: about a second after loud noise. All
    at once, since a state set to 0 alone would step against the others (and a state-variable filter's low
    integrator, without the band one beside it, rounds away and holds in single precision). */
constexpr double restLevel = 1.0e-7;

// Size of the vector over size of one element, so two doubles give 16 / 8 = 2.
template <typename Lanes>
constexpr int laneCount = (int) (sizeof (Lanes) / sizeof (std::declval<Lanes>()[0]));

// The test is written as "not below" so that a NaN lane, for which every comparison is false,
// counts as unsettled.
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

// Only the two integrators are state. The coefficients stay, so the filter can go on running after
// a clear.
bool isSettled (const dsp::SvfOf<StereoFloat>& f) noexcept { return lanesBelow (f.ic1eq, restLevel) && lanesBelow (f.ic2eq, restLevel); }
void clearState (dsp::SvfOf<StereoFloat>& f) noexcept { f.ic1eq = f.ic2eq = StereoFloat {}; }

// A shelf adds its state to the output scaled by gain - 1, so that product is what must be
// inaudible: at a gain of 3 the state itself has to be under 5e-8. The floor of 1 keeps small
// boosts and cuts from loosening the limit, as a gain of 0.5 would with its factor of -0.5.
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
    // The stages visited must match the ones CoefficientSet::run executes for the same path and
    // flags. A running stage left out would keep its state through settle, and an idle one put in
    // could hold settle back with a state that no longer decays.
    const bool inputOnly = s.path == thru || s.path == input;
    bool all = visit (inputOnly ? s.inputHighPass : s.reproHighPass);
    // The flag all is shared by these helpers. Once one visit fails, the later calls fall through
    // without visiting anything.
    const auto history = [&] (auto& values) {
        for (auto& x : values)
            if (! (all = all && visit (x)))
                return;
    };
    // These paths leave run after the input high-pass and the delay, so no tape stage has a state
    // that matters here.
    if (inputOnly)
    {
        history (s.inputPathDelay.ring);
        return all;
    }
    const auto shelf = [&] (auto& f) { all = all && visit (f); };
    const auto svf = [&] (auto& f) { all = all && visit (f); };
    const auto slope = [&] (auto& f) { all = all && visit (f.previous) && visit (f.beforePrevious); };
    svf (s.inputHighPass);
    // An inactive section is passed by in processing, so its shelves may hold old states that must
    // not count.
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
    // At nominal bias this stage does not run, and its histories stay as they were when it last
    // did.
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
    // Only the band output passes through single precision. The direct signal x stays in double,
    // and a scale of 0 (a 0 dB bell) adds nothing to it.
    const auto o = f.step (toFloat (x));
    return x + scale * toStereo (o.band);
}
} // namespace

void ToneSection::fit (std::span<const ToneRow> rows, double knob, double nominal, double rate, bool lowShelf, double frequencyScale) noexcept
{
    // At the nominal position the section is off and fit returns early. The fraction and the
    // shelves then keep their former values, so active has to be checked before they are used.
    active = std::abs (knob - nominal) > 0.001;
    if (! active)
        return;
    // The knob falls between two table rows. Rows index and index + 1 are both read below, so
    // index may be at most rows.size() - 2.
    const auto segment = segmentOf ((int) rows.size(), knob, [rows] (int k) { return rows[(size_t) k].position; });
    fraction = segment.fraction;
    // Each neighbouring row gets its own pair of shelves, and the outputs are blended by fraction
    // rather than the coefficients: 0.25 means three quarters of the lower row and one quarter of
    // the upper.
    for (auto [shelves, row] : { std::pair { &lower, rows[(size_t) segment.index] }, std::pair { &upper, rows[(size_t) segment.index + 1] } })
        {
            shelves->first.design (row.f1 * frequencyScale, row.g1, rate, lowShelf);
            shelves->second.design (row.f2 * frequencyScale, row.g2, rate, lowShelf);
        }
}

void CoefficientSet::design (const Settings& s, double ws) noexcept
{
    // Tape, speed and emphasis together pick the row from which most of the filter values below
    // come.
    const int standard = standardIndex (s.speed, s.emphasis);
    const auto& row = standardRow (s.tape, standard);
    // Speeds 0, 1 and 2 give ratios of 0.5, 1 and 2. The ratio scales only the low section's shelf
    // frequencies, so at speed 2 they sit an octave above the table's values.
    const double speedRatio = (s.speed == 0 ? 7.5 : s.speed == 1 ? 15.0 : 30.0) / 15.0;
    const auto& curves = curveTables();

    path = s.path;
    // The curves are stored tape after tape, standardCount to each. This choice holds for nominal
    // bias and is replaced below when the bias stage is active.
    curve = &curves.tape[(size_t) (s.tape * standardCount + standard)];
    nab = isNabStandard (standard);

    // Adding a scalar to a zero vector puts it in both lanes. A calibration level 3 dB above the
    // tape's reference gives about 1.41. Since run multiplies by this before the curve and divides
    // by it after, it sets how far up the curve a signal reaches, while the gain where the curve
    // is linear stays the same.
    calGain = Stereo {} + dbToGain (calibrationLevels[(size_t) s.cal] - tapeReferenceLevels[(size_t) s.tape]);
    reproGain = Stereo {} + dbToGain (row[reproLevelDb]);
    levelRatio = Stereo {} + levelRatioOf (row);
    notchPresent = row[notchHz] > 0.0;

    // This filter depends on ws alone and not on the settings, so sets designed at the same rate
    // share its coefficients. ModelPair::canPair needs that in order to run it once for both.
    inputHighPass.setCutoff (std::min (4.9, 0.49 * ws), 0.62, ws);
    reproHighPass.setCutoff (row[reproHighPassHz], row[reproHighPassQ], ws);
    bell1.setCutoff (row[bell1Hz], row[bell1Q], ws);
    bell2.setCutoff (row[bell2Hz], 0.8, ws);
    bell3.setCutoff (row[bell3Hz], row[bell3Q], ws);
    // At the centre frequency k times the band output equals the input, so adding k (gain - 1)
    // times the band gives exactly the wanted gain there: +6 dB is a gain of 1.995, and 0.995 of
    // the input is added. k is read from the filter, so this has to follow setCutoff.
    bell1Scale = Stereo {} + (double) bell1.k * (dbToGain (row[bell1Db]) - 1.0);
    bell2Scale = Stereo {} + (double) bell2.k * (dbToGain (row[bell2Db]) - 1.0);
    bell3Scale = Stereo {} + (double) bell3.k * (dbToGain (row[bell3Db]) - 1.0);
    // A Q of 1 / sqrt 2 is the Butterworth case, with no peak before the cutoff.
    reproLowPass.setCutoff (row[lowPassHz], 1.0 / std::numbers::sqrt2, ws);
    if (notchPresent)
        notch.setCutoff (row[notchHz], row[notchQ], ws);

    // NAB's low-frequency record boost, undone on reproduce.
    for (auto* shelf : { &nabRecord, &nabReproduce })
        shelf->design (5.0, 20.0, ws, true);
    // The record and reproduce copies must get the same design, because run applies the first
    // forwards and the second as its inverse. They are separate objects because each has its own
    // state.
    for (auto* shelf : { &emphasis1Record, &emphasis1Reproduce })
        shelf->design (row[emphasis1Hz], row[emphasis1Db], ws, false);
    for (auto* shelf : { &emphasis2Record, &emphasis2Reproduce })
        shelf->design (row[emphasis2Hz], row[emphasis2Db], ws, false);
    reproHfShelf.design (row[hfShelfHz], row[hfShelfDb], ws, false);

    // Auto calibration holds every alignment knob at its nominal position, where its section is off.
    const bool reproKnobs = s.path != sync;
    // With autoCal the knob equals the nominal value, the difference is 0 and fit turns the
    // section off, whatever the user's knob says.
    record.fit (recordEqTable, s.autoCal ? nominalRecordEq : s.hfRecordEq, nominalRecordEq, ws, false, 1.0);
    // The sync path reads its own pair of reproduce knobs.
    low.fit (lowEqTable, s.autoCal ? nominalLowEq : (reproKnobs ? s.reproLf : s.syncLf), nominalLowEq, ws, true, speedRatio);
    high.fit (highEqTable, s.autoCal ? nominalHighEq : (reproKnobs ? s.reproHf : s.syncHf), nominalHighEq, ws, false, 1.0);

    const double volts = s.autoCal ? nominalBiasVolts : s.biasVolts;
    // The flag and the curve pointer belong together. With the stage on, curve points to a table
    // that already lacks the reference row's share, so running that curve without
    // addBiasDeviation, or the plain curve with it, would give a wrong level.
    biasActive = std::abs (volts - nominalBiasVolts) > 0.001;
    if (biasActive)
    {
        const auto segment = segmentOf (biasRowCount, volts, [] (int k) { return biasTable[(size_t) k].volts; });
        const auto& a = biasTable[(size_t) segment.index];
        const auto& b = biasTable[(size_t) segment.index + 1];
        // Weights the two rows around the voltage: a fraction of 0.25 takes 0.75 of row a and 0.25
        // of row b, each with its own gain.
        biasFraction = segment.fraction;
        biasGainA = dbToGain (a.gainDb);
        biasGainB = dbToGain (b.gainDb);
        biasCurveA = &curves.bias[(size_t) segment.index];
        biasCurveB = &curves.bias[(size_t) segment.index + 1];
        // The reference row's curve, subtracted at the tape's level, is folded into the tape curve.
        curve = &curves.tapeLessReference[(size_t) (s.tape * standardCount + standard)];
        // The four shelves are designed singly and then packed, row a in lanes 0 and 1 and row b
        // in lanes 2 and 3. This is the lane order that addBiasDeviation weights by. They are
        // designed at ws because they run before the upsampling.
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
    // The AVX2 version may only be entered on a processor that has those instructions, since it
    // would stop with an illegal instruction elsewhere.
    return hostHasAvx2 ? processAvx2 (x, noise) : processBaseline (x, noise);
}

/** The bias rows' curves and shelves against the reference row's curve (folded into the tape curve): only
    the deviation from the bias the tape curve was fitted at is added to the 4x-rate samples. Both rows run
    side by side. */
template <bool wide>
__attribute__ ((always_inline)) inline void CoefficientSet::addBiasDeviation (Stereo v, std::array<Stereo, 4>& y) noexcept
{
    // The input is divided by levelRatio and the result multiplied by it again, so the bias curves
    // are read at their own reference level.
    const Stereo scaled = v / levelRatio;
    // Left and right are copied into both halves, so one pass through the shelves and the
    // upsampler serves both rows.
    Quad w = __builtin_shufflevector (scaled, scaled, 0, 1, 0, 1);
    biasShelves[0].processInPlace (w);
    biasShelves[1].processInPlace (w);
    const auto ab = biasUp.process (w);
    // Each of the four upsampled values yields two span ends, hence eight points. Lanes 0 and 1
    // are looked up in biasCurveA, lanes 2 and 3 in biasCurveB.
    BiasPoints biasEnds, biasCurved;
    for (size_t j = 0; j < 4; ++j)
        biasSlope.spanEnds (ab[j], biasEnds[2 * j], biasEnds[2 * j + 1]);
    if constexpr (wide)
        evaluatePairWide (*biasCurveA, *biasCurveB, biasEnds.data(), biasCurved.data());
    else
        evaluatePairNarrow (*biasCurveA, *biasCurveB, biasEnds.data(), biasCurved.data());
    // With a fraction of 0.25 and gains of 1 and 2 the weights are 0.75 and 0.5.
    const double weightA = (1.0 - biasFraction) * biasGainA, weightB = biasFraction * biasGainB;
    const Quad weights { weightA, weightA, weightB, weightB };
    for (size_t j = 0; j < 4; ++j)
    {
        // The two ends' curve values are averaged and weighted by row, then the halves are added,
        // so left gets row a's left plus row b's left. The sum goes to the same j of y, so biasUp
        // has to delay the signal just as mainUp does.
        const Quad weighted = weights * ((biasCurved[2 * j] + biasCurved[2 * j + 1]) * 0.5);
        y[j] += levelRatio * (__builtin_shufflevector (weighted, weighted, 0, 1) + __builtin_shufflevector (weighted, weighted, 2, 3));
    }
}

// One sample through the whole chain. The record shelves run forwards and their reproduce twins
// run as inverses in the opposite order, around the curve. Being always inlined, the body becomes
// part of its caller, so the wide form is compiled under processAvx2's target.
template <bool wide>
__attribute__ ((always_inline)) inline Stereo CoefficientSet::run (Stereo x, Stereo noise) noexcept
{
    const bool inputOnly = path == thru || path == input;

    // The square is positive for either sign: 1 becomes 1.004 and -1 becomes -0.996. It also adds
    // a small constant offset, which the high-pass below removes.
    Stereo x1 = x + 0.004 * x * x; // the electronics' gentle second harmonic
    if (inputOnly)
        for (int c = 0; c < 2; ++c)
        {
            // Up to the knee the sample is untouched. Above it tanh starts with a slope of 1, so
            // the curve joins without a corner, and it levels off at knee plus range, 1.5852. An
            // input of 1.6 comes out at about 1.556. The sign is put back at the end.
            const double a = std::abs (x1[c]);
            if (a > clipKnee)
                x1[c] = std::copysign (clipKnee + clipRange * std::tanh ((a - clipKnee) / clipRange), x1[c]);
        }
    const Stereo h = toStereo (inputHighPass.step (toFloat (x1)).high);
    // Leaving here means the tape stages neither run nor change their states on these paths.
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

    // This must come before the downsampler, as the deviation is added to the four high-rate
    // samples.
    if (biasActive)
        addBiasDeviation<wide> (v, y);

    // Four samples go in and one comes out. Dividing by calGain undoes the drive into the curve.
    Stereo z = down.process (y) / calGain;
    z = emphasis2Reproduce.processInverse (z);
    z = emphasis1Reproduce.processInverse (z);
    if (nab)
        z = nabReproduce.processInverse (z);
    // The noise joins after the inverse emphasis, so neither that nor calGain changes it, but
    // reproGain and all the reproduce filters below do.
    z = (z + noise) * reproGain;

    z = toStereo (reproHighPass.step (toFloat (z)).high);
    z = bell (bell1, bell1Scale, z);
    z = bell (bell2, bell2Scale, z);
    z = reproHfShelf.process (z);
    z = bell (bell3, bell3Scale, z);
    z = toStereo (reproLowPass.step (toFloat (z)).low);
    if (notchPresent)
    {
        // At the centre frequency k times the band equals the input, so the difference cancels
        // there and leaves the rest.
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

// Clears the stages whether or not the present settings run them, unlike settle, so one that a
// later design switches on does not start from an old state.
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
    // The first walk only looks. Nothing is changed unless every running state is below the limit.
    if (! forRunningStates (*this, [] (const auto& state) { return isSettled (state); }))
        return false;
    // This visitor returns true each time, so the walk reaches all the states. It sees the rings'
    // values but not their positions, which therefore keep their place.
    forRunningStates (*this, [] (auto& state) {
        clearState (state);
        return true;
    });
    return true;
}

// The pair: each stage of run above on four lanes, two per set.
namespace
{
using QuadFloat = ModelPair::QuadFloat;
using QuadMask = ModelPair::QuadMask;
using QuadFloatMask = int __attribute__ ((vector_size (16)));

// Four lanes are written through references, so no call's ABI depends on them.
template <typename Half, typename Whole>
[[gnu::always_inline]] inline void join (Half a, Half b, Whole& out) noexcept { out = __builtin_shufflevector (a, b, 0, 1, 2, 3); }
template <typename Whole>
[[gnu::always_inline]] inline auto lowerHalf (const Whole& q) noexcept { return __builtin_shufflevector (q, q, 0, 1); }
template <typename Whole>
[[gnu::always_inline]] inline auto upperHalf (const Whole& q) noexcept { return __builtin_shufflevector (q, q, 2, 3); }

[[gnu::always_inline]] inline void toQuad (const QuadFloat& x, Quad& out) noexcept { out = __builtin_convertvector (x, Quad); }
[[gnu::always_inline]] inline QuadFloat toQuadFloat (const Quad& x) noexcept { return __builtin_convertvector (x, QuadFloat); }

/** Lanes of a where on is set, of b elsewhere, bit for bit. */
[[gnu::always_inline]] inline void select (const QuadMask& on, const Quad& a, Quad& b) noexcept
{
    // Each mask lane has to be all ones or all zeros, since the choice is made bit by bit.
    b = (Quad) (((QuadMask) a & on) | ((QuadMask) b & ~on));
}
[[gnu::always_inline]] inline void select (const QuadMask& on, const QuadFloat& a, QuadFloat& b) noexcept
{
    // The mask is 64 bits a lane and the floats are 32. Converting the integer -1 gives -1 again,
    // so a set lane stays all ones.
    const auto onFloat = __builtin_convertvector (on, QuadFloatMask);
    b = (QuadFloat) (((QuadFloatMask) a & onFloat) | ((QuadFloatMask) b & ~onFloat));
}

ModelPair::Presence presence (bool incoming, bool outgoing) noexcept
{
    // -1 has every bit set. If only the incoming set has the stage, any is true, all is false and
    // the mask is -1, -1, 0, 0.
    const long long a = incoming ? -1 : 0, b = outgoing ? -1 : 0;
    return { incoming || outgoing, incoming && outgoing, QuadMask { a, a, b, b } };
}

void loadSvf (ModelPair::Svf& f, const dsp::SvfOf<StereoFloat>& a, const dsp::SvfOf<StereoFloat>& b) noexcept
{
    // Lanes 0 and 1 belong to a, 2 and 3 to b. The filter's g is left out because step works from
    // k and a1 to a3 only.
    f.k = QuadFloat { a.k, a.k, b.k, b.k };
    f.a1 = QuadFloat { a.a1, a.a1, b.a1, b.a1 };
    f.a2 = QuadFloat { a.a2, a.a2, b.a2, b.a2 };
    f.a3 = QuadFloat { a.a3, a.a3, b.a3, b.a3 };
    join (a.ic1eq, b.ic1eq, f.ic1eq);
    join (a.ic2eq, b.ic2eq, f.ic2eq);
}

void storeSvf (const ModelPair::Svf& f, dsp::SvfOf<StereoFloat>& a, dsp::SvfOf<StereoFloat>& b) noexcept
{
    // Only the integrators go back, since processing does not alter the coefficients.
    a.ic1eq = lowerHalf (f.ic1eq);
    a.ic2eq = lowerHalf (f.ic2eq);
    b.ic1eq = upperHalf (f.ic1eq);
    b.ic2eq = upperHalf (f.ic2eq);
}

/** dsp::SvfOf's step, lane by lane with each lane's own coefficients. */
[[gnu::always_inline]] inline dsp::SvfOutputsOf<QuadFloat> step (ModelPair::Svf& f, QuadFloat x) noexcept
{
    // Both outputs must be computed from the old integrators before either is updated, because lp
    // also reads ic1eq.
    const QuadFloat t = x - f.ic2eq;
    const QuadFloat bp = f.a1 * f.ic1eq + f.a2 * t;
    const QuadFloat lp = f.ic2eq + f.a2 * f.ic1eq + f.a3 * t;
    f.ic1eq = 2.0f * bp - f.ic1eq;
    f.ic2eq = 2.0f * lp - f.ic2eq;
    return { lp, bp, x - f.k * bp - lp };
}

/** The shelf of kind takes the kind of the set that runs it (a set that passes a stage by never reads it). */
void loadShelf (OnePoleShelfOf<Quad>& p, const OnePoleShelfOf<Stereo>& a, const OnePoleShelfOf<Stereo>& b, bool kindOfA) noexcept
{
    // One flag serves all four lanes, so when both sets run the shelf they must agree on its kind.
    p.lowShelf = kindOfA ? a.lowShelf : b.lowShelf;
    join (a.s, b.s, p.s);
    join (a.cLanes, b.cLanes, p.cLanes);
    join (a.gainMinusOneLanes, b.gainMinusOneLanes, p.gainMinusOneLanes);
    join (a.twoCLanes, b.twoCLanes, p.twoCLanes);
    join (a.inverseDivisor, b.inverseDivisor, p.inverseDivisor);
    join (a.heldScale, b.heldScale, p.heldScale);
}

void storeShelf (const OnePoleShelfOf<Quad>& p, OnePoleShelfOf<Stereo>& a, OnePoleShelfOf<Stereo>& b) noexcept
{
    a.s = lowerHalf (p.s);
    b.s = upperHalf (p.s);
}

void loadTone (ModelPair::Tone& t, ToneSection& a, ToneSection& b) noexcept
{
    t.presence = presence (a.active, b.active);
    t.fraction = Quad { a.fraction, a.fraction, b.fraction, b.fraction };
    // An inactive section's shelves may not hold the present kind, so the kind comes from a if a
    // is active and otherwise from b. With neither active it does not matter, as processTone
    // returns at once.
    for (size_t i = 0; i < 4; ++i)
        loadShelf (t.shelves[i], *a.shelves()[i], *b.shelves()[i], a.active);
}

void storeTone (const ModelPair::Tone& t, ToneSection& a, ToneSection& b) noexcept
{
    for (size_t i = 0; i < 4; ++i)
        storeShelf (t.shelves[i], *a.shelves()[i], *b.shelves()[i]);
}

template <int size>
void loadRing (DoubledRing<size, Quad>& p, const DoubledRing<size, Stereo>& a, const DoubledRing<size, Stereo>& b) noexcept
{
    for (size_t i = 0; i < p.values.size(); ++i)
        join (a.values[i], b.values[i], p.values[i]);
    // Both sets share one write position, a's. If b's differed, its history would be read in the
    // wrong order, and canPair rules that out by comparing the positions.
    p.position = a.position;
}

template <int size>
void storeRing (const DoubledRing<size, Quad>& p, DoubledRing<size, Stereo>& a, DoubledRing<size, Stereo>& b) noexcept
{
    for (size_t i = 0; i < p.values.size(); ++i)
    {
        a.values[i] = lowerHalf (p.values[i]);
        b.values[i] = upperHalf (p.values[i]);
    }
    a.position = b.position = p.position;
}

/** A stage one set may pass by: run where present, the input and the states kept in the other lanes. */
template <typename Step>
[[gnu::always_inline]] inline void runWherePresent (const ModelPair::Presence& p, OnePoleShelfOf<Quad>& f, Quad& x, Step step) noexcept
{
    // With both sets present no lane needs protecting, so the masking is skipped.
    if (p.all)
        step (f, x);
    else if (p.any)
    {
        // The step runs on all four lanes of a copy. Then kept takes the new state where the stage
        // is present and holds the old one elsewhere, and x is treated the same way, so the absent
        // set sees neither change.
        Quad kept = f.s, y = x;
        step (f, y);
        select (p.on, f.s, kept);
        f.s = kept;
        select (p.on, y, x);
    }
}

/** ToneSection::process for both sets, each lane as its own section runs it. */
[[gnu::always_inline]] inline void processTone (ModelPair::Tone& t, Quad& x) noexcept
{
    if (! t.presence.any)
        return;
    // The states are saved before the shelves run, because the steps below advance all four lanes,
    // including those of a set whose section is off.
    std::array<Quad, 4> held;
    for (size_t i = 0; i < 4; ++i)
        held[i] = t.shelves[i].s;
    // Both rows start from the same input. Shelves 0 and 1 form the lower row's chain and 2 and 3
    // the upper's. Outputs of 1 and 2 with a fraction of 0.25 blend to 1.25.
    Quad lower = x, upper = x;
    t.shelves[0].processInPlace (lower);
    t.shelves[1].processInPlace (lower);
    t.shelves[2].processInPlace (upper);
    t.shelves[3].processInPlace (upper);
    const Quad y = lower + (upper - lower) * t.fraction;
    if (t.presence.all)
    {
        x = y;
        return;
    }
    // Puts the old states back in the lanes of the inactive section. Its signal is likewise left
    // as it came in.
    for (size_t i = 0; i < 4; ++i)
    {
        select (t.presence.on, t.shelves[i].s, held[i]);
        t.shelves[i].s = held[i];
    }
    select (t.presence.on, y, x);
}

[[gnu::always_inline]] inline void bell (ModelPair::Svf& f, const Quad& scale, Quad& x) noexcept
{
    Quad band;
    toQuad (step (f, toQuadFloat (x)).band, band);
    x = x + scale * band;
}

/** evaluatePairWide with the outgoing curve anywhere in the curve tables, offset doubles from the first. */
__attribute__ ((target ("avx2"))) inline void evaluateBothWide (const TransferCurve& first, int offset, const Quad* x, Quad* y) noexcept
{
    // _mm_set_epi32 takes the highest lane first, so lanes 0 and 1 get offset 0 and read the first
    // curve, while lanes 2 and 3 read offset doubles further on.
    const __m128i laneOffset = _mm_set_epi32 (offset, offset, 0, 0);
    const auto* in = reinterpret_cast<const double*> (x);
    auto* out = reinterpret_cast<double*> (y);
    // Eight vectors of four doubles make 32, taken four at a time.
    for (int i = 0; i < 32; i += 4)
        _mm256_storeu_pd (out + i, curveLanes (&first.entries[0].value, laneOffset, _mm256_loadu_pd (in + i)));
}
} // namespace

bool ModelPair::canPair (const CoefficientSet& incoming, const CoefficientSet& outgoing) noexcept
{
    const auto tapePath = [] (const CoefficientSet& s) { return s.path != thru && s.path != input; };
    // Compares bits, not values, so 0 and -0 count as different. That is stricter than needed but
    // guarantees that one filter can stand in for both.
    const auto same = [] (const auto& a, const auto& b) { return std::memcmp (&a, &b, sizeof (a)) == 0; };
    const auto& f = incoming.inputHighPass;
    const auto& g = outgoing.inputHighPass;
    // The input filter must match in its states as well as its coefficients, because load takes
    // only the incoming one and store writes it to both sets. The ring positions must match
    // because a pair keeps one for each ring. The bias rings need no check, as they stay in their
    // own sets.
    return tapePath (incoming) && tapePath (outgoing) && same (f.g, g.g) && same (f.k, g.k) && same (f.a1, g.a1)
           && same (f.a2, g.a2) && same (f.a3, g.a3) && same (f.ic1eq, g.ic1eq) && same (f.ic2eq, g.ic2eq)
           && incoming.mainUp.first.position == outgoing.mainUp.first.position
           && incoming.mainUp.second.position == outgoing.mainUp.second.position
           && incoming.down.last.position == outgoing.down.last.position && incoming.down.first.position == outgoing.down.first.position;
}

void ModelPair::load (CoefficientSet& a, CoefficientSet& b) noexcept
{
    // The bias stage is not copied. process calls addBiasDeviation on the sets themselves, so both
    // must stay in place, with their design unchanged, until store.
    inputHighPass = a.inputHighPass;
    for (auto [pair, one, other] : { std::tuple { &reproHighPass, &a.reproHighPass, &b.reproHighPass }, std::tuple { &bell1, &a.bell1, &b.bell1 },
                                     std::tuple { &bell2, &a.bell2, &b.bell2 }, std::tuple { &bell3, &a.bell3, &b.bell3 },
                                     std::tuple { &reproLowPass, &a.reproLowPass, &b.reproLowPass }, std::tuple { &notch, &a.notch, &b.notch } })
        loadSvf (*pair, *one, *other);
    join (a.calGain, b.calGain, calGain);
    join (a.reproGain, b.reproGain, reproGain);
    join (a.bell1Scale, b.bell1Scale, bell1Scale);
    join (a.bell2Scale, b.bell2Scale, bell2Scale);
    join (a.bell3Scale, b.bell3Scale, bell3Scale);
    loadShelf (nabRecord, a.nabRecord, b.nabRecord, a.nab);
    loadShelf (nabReproduce, a.nabReproduce, b.nabReproduce, a.nab);
    // These shelves run in both sets and are of one kind, so the flag can come from a.
    loadShelf (emphasis1Record, a.emphasis1Record, b.emphasis1Record, true);
    loadShelf (emphasis1Reproduce, a.emphasis1Reproduce, b.emphasis1Reproduce, true);
    loadShelf (emphasis2Record, a.emphasis2Record, b.emphasis2Record, true);
    loadShelf (emphasis2Reproduce, a.emphasis2Reproduce, b.emphasis2Reproduce, true);
    loadShelf (reproHfShelf, a.reproHfShelf, b.reproHfShelf, true);
    nab = presence (a.nab, b.nab);
    notchPresence = presence (a.notchPresent, b.notchPresent);
    biasActive[0] = a.biasActive;
    biasActive[1] = b.biasActive;
    loadTone (record, a.record, b.record);
    loadTone (low, a.low, b.low);
    loadTone (high, a.high, b.high);
    // The narrow version reads both pointers, the wide one only the first plus the offset. The
    // offset is 0 when the sets share a curve and negative when the outgoing one lies earlier in
    // the table.
    curves[0] = a.curve;
    curves[1] = b.curve;
    // Both curves lie in the one table object, so the distance is a whole number of doubles.
    outgoingCurveOffset = (int) (((std::intptr_t) b.curve - (std::intptr_t) a.curve) / (std::intptr_t) sizeof (double));
    join (a.mainSlope.previous, b.mainSlope.previous, mainSlope.previous);
    join (a.mainSlope.beforePrevious, b.mainSlope.beforePrevious, mainSlope.beforePrevious);
    loadRing (mainUp.first, a.mainUp.first, b.mainUp.first);
    loadRing (mainUp.second, a.mainUp.second, b.mainUp.second);
    loadRing (down.last, a.down.last, b.down.last);
    loadRing (down.first, a.down.first, b.down.first);
}

void ModelPair::store (CoefficientSet& a, CoefficientSet& b) const noexcept
{
    // Until this runs the sets hold the states from before load, apart from their bias stages.
    // Anything done to the other states in between is overwritten here.
    a.inputHighPass = b.inputHighPass = inputHighPass;
    for (auto [pair, one, other] : { std::tuple { &reproHighPass, &a.reproHighPass, &b.reproHighPass }, std::tuple { &bell1, &a.bell1, &b.bell1 },
                                     std::tuple { &bell2, &a.bell2, &b.bell2 }, std::tuple { &bell3, &a.bell3, &b.bell3 },
                                     std::tuple { &reproLowPass, &a.reproLowPass, &b.reproLowPass }, std::tuple { &notch, &a.notch, &b.notch } })
        storeSvf (*pair, *one, *other);
    // A stage that one set passes by had its lanes held, so that set gets back the state it came
    // with.
    for (auto [pair, one, other] : { std::tuple { &nabRecord, &a.nabRecord, &b.nabRecord }, std::tuple { &nabReproduce, &a.nabReproduce, &b.nabReproduce },
                                     std::tuple { &emphasis1Record, &a.emphasis1Record, &b.emphasis1Record },
                                     std::tuple { &emphasis1Reproduce, &a.emphasis1Reproduce, &b.emphasis1Reproduce },
                                     std::tuple { &emphasis2Record, &a.emphasis2Record, &b.emphasis2Record },
                                     std::tuple { &emphasis2Reproduce, &a.emphasis2Reproduce, &b.emphasis2Reproduce },
                                     std::tuple { &reproHfShelf, &a.reproHfShelf, &b.reproHfShelf } })
        storeShelf (*pair, *one, *other);
    storeTone (record, a.record, b.record);
    storeTone (low, a.low, b.low);
    storeTone (high, a.high, b.high);
    a.mainSlope.previous = lowerHalf (mainSlope.previous);
    b.mainSlope.previous = upperHalf (mainSlope.previous);
    a.mainSlope.beforePrevious = lowerHalf (mainSlope.beforePrevious);
    b.mainSlope.beforePrevious = upperHalf (mainSlope.beforePrevious);
    storeRing (mainUp.first, a.mainUp.first, b.mainUp.first);
    storeRing (mainUp.second, a.mainUp.second, b.mainUp.second);
    storeRing (down.last, a.down.last, b.down.last);
    storeRing (down.first, a.down.first, b.down.first);
}

void ModelPair::process (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept
{
    // Needs a preceding load of the same two sets. Both receive the same input and noise.
    if (hostHasAvx2)
        processAvx2 (incoming, outgoing, x, noise, incomingOut, outgoingOut);
    else
        processBaseline (incoming, outgoing, x, noise, incomingOut, outgoingOut);
}

/** CoefficientSet::run's tape stage for both sets: the 4x-rate curve and each set's bias deviation. */
template <bool wide>
__attribute__ ((always_inline)) inline void ModelPair::runTape (CoefficientSet& incoming, CoefficientSet& outgoing, const Quad& v, std::array<Quad, 4>& y) noexcept
{
    const auto u = mainUp.process (v);
    std::array<Quad, 8> ends, curved;
    for (size_t j = 0; j < 4; ++j)
        mainSlope.spanEnds (u[j], ends[2 * j], ends[2 * j + 1]);
    // All eight points are looked up at once, each half of a vector in its own set's curve.
    if constexpr (wide)
        evaluateBothWide (*curves[0], outgoingCurveOffset, ends.data(), curved.data());
    else
        evaluatePairNarrow (*curves[0], *curves[1], ends.data(), curved.data());
    for (size_t j = 0; j < 4; ++j)
        y[j] = (curved[2 * j] + curved[2 * j + 1]) * 0.5;

    // The bias stage is already four lanes wide for a single set, as it runs two rows, so it is
    // done one set after the other on that set's half of y.
    for (size_t h = 0; h < 2; ++h)
        if (biasActive[h])
        {
            std::array<Stereo, 4> part;
            for (size_t j = 0; j < 4; ++j)
                part[j] = h == 0 ? lowerHalf (y[j]) : upperHalf (y[j]);
            (h == 0 ? incoming : outgoing).addBiasDeviation<wide> (h == 0 ? lowerHalf (v) : upperHalf (v), part);
            // Puts the changed half back and keeps the other. join takes its halves by value, so
            // y[j] can be both source and destination.
            for (size_t j = 0; j < 4; ++j)
                if (h == 0)
                    join (part[j], upperHalf (y[j]), y[j]);
                else
                    join (lowerHalf (y[j]), part[j], y[j]);
        }
}

/** CoefficientSet::run's reproduce side for both sets, from the 4x-rate samples y, with the noise added at the
    reproduce head. */
__attribute__ ((always_inline)) inline void ModelPair::runReproduce (const std::array<Quad, 4>& y, const Quad& noise, Quad& z) noexcept
{
    down.process (y, z);
    // Each half is divided by its own set's calGain. The steps from here on follow the order in
    // run, which both must keep for the outputs to agree.
    z = z / calGain;
    emphasis2Reproduce.processInverseInPlace (z);
    emphasis1Reproduce.processInverseInPlace (z);
    runWherePresent (nab, nabReproduce, z, [] (OnePoleShelfOf<Quad>& f, Quad& q) { f.processInverseInPlace (q); });
    z = (z + noise) * reproGain;

    toQuad (step (reproHighPass, toQuadFloat (z)).high, z);
    bell (bell1, bell1Scale, z);
    bell (bell2, bell2Scale, z);
    reproHfShelf.processInPlace (z);
    bell (bell3, bell3Scale, z);
    toQuad (step (reproLowPass, toQuadFloat (z)).low, z);
    if (notchPresence.any)
    {
        const QuadFloat in = toQuadFloat (z);
        // step advances the integrators in all lanes, so they are saved first and restored where a
        // set has no notch.
        QuadFloat held1 = notch.ic1eq, held2 = notch.ic2eq;
        const auto o = step (notch, in);
        Quad notched;
        toQuad (in - notch.k * o.band, notched);
        if (! notchPresence.all)
        {
            select (notchPresence.on, notch.ic1eq, held1);
            select (notchPresence.on, notch.ic2eq, held2);
            notch.ic1eq = held1;
            notch.ic2eq = held2;
        }
        // A set without the notch keeps z in double, as it would in run, and does not take on the
        // rounding to single precision.
        select (notchPresence.on, notched, z);
    }
    processTone (low, z);
    processTone (high, z);
}

/** CoefficientSet::run's tape paths for both sets; the input stage, the same in both, runs once. */
template <bool wide>
__attribute__ ((always_inline)) inline void ModelPair::run (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept
{
    // The clipping in run is not needed here, as it applies only to the thru and input paths,
    // which canPair refuses.
    const Stereo x1 = x + 0.004 * x * x;
    const Stereo h = toStereo (inputHighPass.step (toFloat (x1)).high);
    Quad r;
    // The sets part ways from here: the same sample fills both halves, and each half then meets
    // its own coefficients.
    join (h, h, r);
    processTone (record, r);
    runWherePresent (nab, nabRecord, r, [] (OnePoleShelfOf<Quad>& f, Quad& q) { f.processInPlace (q); });
    emphasis1Record.processInPlace (r);
    emphasis2Record.processInPlace (r);
    const Quad v = r * calGain;

    std::array<Quad, 4> y;
    runTape<wide> (incoming, outgoing, v, y);
    Quad z, noiseBoth;
    join (noise, noise, noiseBoth);
    runReproduce (y, noiseBoth, z);
    incomingOut = lowerHalf (z);
    outgoingOut = upperHalf (z);
}

void ModelPair::processBaseline (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept
{
    run<false> (incoming, outgoing, x, noise, incomingOut, outgoingOut);
}

// Reached only through the check in process. The target attribute must stay paired with run<true>,
// whose curve lookup uses AVX2 instructions.
__attribute__ ((target ("avx2"))) void ModelPair::processAvx2 (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut,
                                                               Stereo& outgoingOut) noexcept
{
    run<true> (incoming, outgoing, x, noise, incomingOut, outgoingOut);
}
} // namespace vantor::tape
