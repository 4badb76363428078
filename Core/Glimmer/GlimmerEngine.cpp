/*
 * Runs a reverb one sample at a time: the input goes through transient shaping, one or two
 * networks, colour filters, width and tilt, and optional reversed grains, and a gate and ducker
 * gain then scales the wet sound before the mix. New settings arrive in updateCoefficients, which
 * designs filters and sets ramp targets that the sample stages then step towards. After each block
 * finishBlock either notes sound or, in silence, settles the decayed states to exact zeros, which
 * atRest requires. Buffers and ramp lengths come from prepareState, so it has to run before any
 * audio.
 */
#include "Core/Glimmer/GlimmerEngine.h"

#include "Shared/Rest.h"

#include "Shared/DisplayReply.h"
#include "Shared/Dynamics.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vantor::glimmer
{
namespace
{
constexpr double minusThreeDb = 0.70794578438;
constexpr double reverseRingSeconds = 4.0; // two of the longest segments, with room to spare

using dsp::isIndex;
using dsp::timeConstantCoefficient;

// Dividing by 40 gives the square root of the amplitude gain, because the prototypes below reach
// their full gain as a * a: 12 dB gives a = 1.995 and a * a = 3.98.
double amplitudeOf (double db) { return std::pow (10.0, db / 40.0); }

// The five values are the numerator's s squared, s and constant terms, then the denominator's s
// and constant terms over a leading 1. Gain is a * a far above w and 1 at DC, where the two
// constant terms cancel.
dsp::AnalogPrototype highShelf (double w, double q, double db)
{
    const double a = amplitudeOf (db), root = std::sqrt (a);
    return { a * a, a * root * w / q, a * w * w, root * w / q, a * w * w };
}

// Mirror of highShelf: the constant terms give a * a at DC, and the leading terms give 1 far above
// w.
dsp::AnalogPrototype lowShelf (double w, double q, double db)
{
    const double a = amplitudeOf (db), root = std::sqrt (a);
    return { 1.0, root * w / q, a * w * w, w / (root * q), w * w / a };
}

// Only the s terms differ between numerator and denominator, so the gain is a * a at w and returns
// to 1 on both sides.
dsp::AnalogPrototype bell (double w, double q, double db)
{
    const double a = amplitudeOf (db);
    return { 1.0, a * w / q, w * w, w / (a * q), w * w };
}

// The upper limit also protects the grains' reach: a grain reads back up to two segments, which
// must fit in the ring.
double segmentSeconds (double endMilliseconds)
{
    return std::clamp (endMilliseconds * 0.001, ReverseGrains::shortestSegmentSeconds, ReverseGrains::longestSegmentSeconds);
}
} // namespace

std::vector<TempoTiming> tempoTimings (std::span<const float> v, double bpm)
{
    std::vector<TempoTiming> list;
    // The settings are read from a complete parameter set, so a span of any other size yields an
    // empty list.
    if (v.size() != paramCount<Param>)
        return list;
    const auto s = settingsFromParameters (v, false);
    if (s.startSync)
    {
        const double wanted = tempoSyncedMs (s.startDivision, bpm);
        // Keep this limit equal to the one in Engine::startMs, or the listed time will differ from
        // the one played.
        addTempoTiming (list, "start-division", wanted, std::min (wanted, Engine::longestStartMs));
    }
    if (s.endSync)
    {
        const double wanted = tempoSyncedMs (s.endDivision, bpm);
        // The same range as in Engine::endMs; the two must change together.
        addTempoTiming (list, "end-division", wanted, std::clamp (wanted, 50.0, 10000.0));
    }
    return list;
}

//==============================================================================
void ReverseGrains::prepare (double sampleRate)
{
    const auto samples = (size_t) (reverseRingSeconds * sampleRate) + guardSamples;
    for (auto& ring : rings)
        ring.assign (samples, 0.0f);
    length = (int64_t) samples;
    reset();
}

void ReverseGrains::reset() noexcept
{
    for (auto& ring : rings)
        std::fill (ring.begin(), ring.end(), 0.0f);
    write = 0;
    counter = 0;
    quietSamples = 0;
}

// Two grains half a segment apart cover each other's joins. With a segment of 48000 and counter at
// 12000, grain A reads 24000 samples back and grain B, at position 36000, reads 72000 back, each
// with window 0.5. The current sample is written first, so a delay of 0 reads it; advance must
// follow to move the write position.
std::pair<float, float> ReverseGrains::reverse (float left, float right) noexcept
{
    rings[0][(size_t) write] = left;
    rings[1][(size_t) write] = right;

    // Each grain's delay grows by two samples per sample while the write position moves on by one,
    // so its read point runs backwards through the recording. The delays come from the position in
    // the segment directly (2 a T with a = position / T), so whole-sample segments give whole delays.
    const double positionA = std::fmod ((double) counter, segment);
    ++counter;
    double positionB = positionA + 0.5 * segment;
    if (positionB >= segment)
        positionB -= segment;
    const double a = positionA / segment, b = positionB / segment;
    // Caps the delay below the ring's length, so the index worked out in back stays inside the
    // ring.
    const auto reach = (double) (length - 2);
    const auto delayA = (int64_t) std::min (reach, 2.0 * positionA);
    const auto delayB = (int64_t) std::min (reach, 2.0 * positionB);
    // Half a turn spans the segment, so each window is 0 where its grain jumps back to the start.
    // Half a segment apart, the squares are sine squared and cosine squared and sum to 1.
    const double sinA = shared::sinOfTurns (0.5 * a), sinB = shared::sinOfTurns (0.5 * b);
    const double windowA = sinA * sinA, windowB = sinB * sinB;

    auto back = [&] (const std::vector<float>& ring, int64_t delay) {
        // Adding length first keeps the index from going negative, and one subtraction is then
        // enough to wrap it.
        auto i = write + length - delay;
        if (i >= length)
            i -= length;
        return (double) ring[(size_t) i];
    };
    return { (float) (back (rings[0], delayA) * windowA + back (rings[0], delayB) * windowB),
             (float) (back (rings[1], delayA) * windowA + back (rings[1], delayB) * windowB) };
}

// Stands in for reverse when nothing is read back. Call one or the other per sample, then advance.
void ReverseGrains::record (float left, float right) noexcept
{
    rings[0][(size_t) write] = left;
    rings[1][(size_t) write] = right;
}

void ReverseGrains::advance() noexcept
{
    if (++write == length)
        write = 0;
}

void ReverseGrains::recordSilence (int numSamples) noexcept
{
    // A block is far shorter than the ring, so its span wraps at most once.
    const auto n = (int64_t) numSamples;
    // The part up to the ring's end; the rest goes to its start. With 100 samples left and 256 to
    // write, 100 zeros go at the end and 156 at the front.
    const int64_t first = std::min (n, length - write);
    for (auto& ring : rings)
    {
        std::fill_n (ring.begin() + write, first, 0.0f);
        std::fill_n (ring.begin(), n - first, 0.0f);
    }
    write = (write + n) % length;
    counter += (uint64_t) numSamples;
    quietSamples += n;
}

void ReverseGrains::settleSilentBlock (int numSamples, float restLevel) noexcept
{
    bool quiet = true;
    // The call stands before && so that the second ring is settled even when the first was not
    // quiet.
    for (auto& ring : rings)
        quiet = dsp::settleWritten (ring.data(), (size_t) length, (size_t) write, (size_t) numSamples, restLevel) && quiet;
    // Counts unbroken silence only: one block that is not quiet starts it again from 0.
    quietSamples = quiet ? quietSamples + numSamples : 0;
}

//==============================================================================
Engine::Engine()
{
    for (auto& channel : colour)
        for (auto& stage : channel)
            stage.b0 = 1.0; // identity until the first design
}

double Engine::startMs (const Settings& s) const noexcept
{
    return s.startSync ? std::min (longestStartMs, tempoSyncedMs (s.startDivision, tempo)) : (double) s.start;
}

double Engine::endMs (const Settings& s) const noexcept
{
    return s.endSync ? std::clamp (tempoSyncedMs (s.endDivision, tempo), 50.0, 10000.0) : (double) s.end;
}

// Turns the controls into one network's settings; which changes nothing but the size, making the
// second network 13 percent larger.
shared::ReverbNetworkSettings Engine::networkSettings (const Settings& s, int which) const noexcept
{
    shared::ReverbNetworkSettings n;
    const double start = startMs (s);
    // The floor covers an end time at or before the start: start 500 and end 400 give 0.05 s, not
    // a negative length.
    const double length = std::max (0.05, (endMs (s) - start) * 0.001);
    // A start of 0 and an end of 2000 ms give a length of 2 s and a decay of (1.82 + 0.22) * 1.07
    // = 2.18 s.
    const double decay = std::max (0.05, (length * 0.91 + 0.22) * 1.07);
    const double size = s.size;

    // The size adds 15 ms at 0 and 75 ms at 1 on top of the start time.
    n.predelayMs = start + 15.0 * std::pow (5.0, size);
    n.size = (size * 2.2 + 0.4) * (which == 2 ? 1.13 : 1.0);
    n.lowDecay = n.midDecay = decay;
    n.lowCrossoverHz = 500.0;

    if (s.shimmer && s.resolution != eco)
    {
        // A ringing top end: its crossover and its longer decay follow the shimmer controls.
        const double t = 2000.0 * std::pow (4.0, (double) s.shimmerFrequency);
        const double multiplier = 2.0 * (s.shimmerMultiplier + 1);
        // With shimmerFrequency at 0.5, t is 4000 and the crossover 1400 Hz. A shimmerMultiplier
        // of 0 then gives twice the normal decay, and 1 gives about 5.1 times.
        n.highCrossoverHz = std::sqrt (t / 4000.0) * 0.35 * t;
        n.highDecay = std::pow (multiplier * 0.5, 1.35) * 2.0 * decay * std::pow (t / 4000.0, -0.15);
    }
    else
    {
        n.highCrossoverHz = 20000.0;
        // With the same decay as the bands below, the top band does not ring longer.
        n.highDecay = decay;
    }

    const double dampingHigh = s.dampingHigh;
    // Long tails may stay brighter: the damping limit rises with the tail length.
    const double lengthLimit = 15000.0 * std::pow (length / 2.5, 0.25);
    // Combines both limits so that the result lies below the lower one: two limits of 15000 Hz
    // give about 10607 Hz.
    n.dampingHz = 1.0 / std::sqrt (1.0 / (dampingHigh * dampingHigh) + 1.0 / (lengthLimit * lengthLimit));
    n.inputLowCutHz = s.dampingLow;
    n.inputHighCutHz = 1.0 / std::sqrt (1.0 / (dampingHigh * dampingHigh) + 5.102040816326531e-9); // with 14 kHz
    n.lineLowCutHz = 0.6 * s.dampingLow;

    n.diffusion = 0.8;
    n.modulation = s.modulation;
    // The resolutions are compared by their order here and in the mix and colour setup, so their
    // enumerators must stay in order.
    n.diffuserCount = s.resolution <= basic ? 2 : 4;
    n.tapLevel = 1.2;
    n.earlyLevel = 0.6;
    n.diffuseLevel = 0.0;
    n.lateLevel = 0.5;
    n.shimmerAmount = 0.0;
    n.freeze = s.freeze;
    n.freezeDamping = true;
    return n;
}

// Holds everything that depends on the start and end times, so setTempo can call it alone when a
// synced time moves.
void Engine::configureNetworks (const Settings& s) noexcept
{
    const auto first = networkSettings (s, 1);
    networks[0].configure (first);
    networks[1].configure (networkSettings (s, 2));

    const double segment = segmentSeconds (endMs (s));
    grains.setSegment (segment * sampleRate);

    // A frozen network does not decay, so its tail is reported as endless.
    double seconds = std::numeric_limits<double>::infinity();
    if (! s.freeze)
    {
        // The first network's values serve for both, since the second has the same decays and
        // predelay. Without shimmer, a 2.18 s decay and 15 ms of predelay give about 4.63 s.
        seconds = 2.0 * std::max ({ first.lowDecay, first.midDecay, first.highDecay }) + first.predelayMs * 0.001 + 0.25;
        if (s.reverse)
            seconds += 2.0 * segment;
    }
    tail.store (seconds, std::memory_order_relaxed);
}

void Engine::designColour (const Settings& s, int glide) noexcept
{
    // A stage at 0 dB has equal numerator and denominator and passes the sound unchanged. The last
    // shelf therefore stays in the chain at higher resolutions, and the number of stages is fixed.
    const std::array<dsp::AnalogPrototype, 5> stages {
        highShelf (6443.0, 0.382, 10.76 * s.sparkle),
        lowShelf (72.99, 0.7071, -2.05 * s.smoothing),
        bell (791.8, 0.4964, -2.483 * s.smoothing),
        bell (10615.4, 1.6661, -11.514 * s.smoothing),
        highShelf (3657.0, 0.455, s.resolution <= basic ? -2.1 : 0.0),
    };
    for (auto& channel : colour)
        for (size_t i = 0; i < stages.size(); ++i)
            channel[i].designMatched (stages[i], sampleRate, glide);
}

void Engine::prepareState()
{
    display.reset (sampleRate, 10.0, true);
    for (auto& n : networks)
        n.prepare (sampleRate, longestPredelayMs);
    grains.prepare (sampleRate);

    // 30 ms, which is 1440 samples at 48 kHz.
    const int rampLength = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &widthRamp, &toneRamp, &reverseRamp, &outputGainRamp, &pristineRamp, &crossMixRamp })
    {
        ramp->setLength (rampLength);
        ramp->reset (0.0f);
    }

    snapping = true; // preparation applies its settings at once
    sidesHighPass.reset();
    for (auto& f : toneLowPass)
        f.reset();
    for (auto& channel : colour)
        for (auto& stage : channel)
            stage.reset();
    detector = fastPower = slowPower = 0.0;
    gateGain = duckGain = 1.0;
}

void Engine::updateCoefficients (const Settings& next)
{
    // settings must still hold the old values here, otherwise the switch to Pristine below would
    // go unnoticed.
    const Settings& previous = settings;
    const bool toPristine = next.resolution == pristine && previous.resolution != pristine;
    if (toPristine && ! snapping)
    {
        // It fades in from empty, not from a stale tail: usually cleared ahead already.
        if (secondCleared)
            networks[1].resetClearedAhead();
        else
            networks[1].reset();
    }

    configureNetworks (next);

    retargetMix (next.mix);
    widthRamp.retarget (next.width);
    // Maps a tone of 0 to 1 onto -6 to +6 dB, with 0.5 flat.
    toneRamp.retarget ((next.tone - 0.5f) * 12.0f);
    reverseRamp.retarget (next.reverse ? 1.0f : 0.0f);
    retargetBypass (next.bypass);
    outputGainRamp.retarget ((float) std::pow (10.0, (next.resolution == pristine ? 1.0 : -0.7) / 20.0));
    pristineRamp.retarget (next.resolution == pristine ? 1.0f : 0.0f);
    crossMixRamp.retarget (next.resolution >= high ? 0.0f : 0.07f);

    // While snapping the filters take their new design without a glide; otherwise they glide over
    // 20 ms.
    designColour (next, snapping ? 0 : (int) (0.02 * sampleRate));

    // Sweeps from 20 Hz at 0 to 2000 Hz at 1 in equal ratios.
    sidesHighPass.setCutoff (20.0 * std::pow (100.0, (double) next.sidesFilter), sampleRate);
    for (auto& f : toneLowPass)
        f.setCutoff (1000.0, sampleRate);

    const double fs = sampleRate;
    detectorAttack = timeConstantCoefficient (0.002, fs);
    detectorRelease = timeConstantCoefficient (0.05, fs);
    gateOpen = timeConstantCoefficient (0.002, fs);
    // The floor keeps the time constant above zero when the release is 0.
    gateClose = timeConstantCoefficient (std::max (0.0001, next.gateRelease * 0.001), fs);
    duckAttack = timeConstantCoefficient (next.duckerGentle ? 0.03 : 0.005, fs);
    duckRelease = timeConstantCoefficient (next.duckerGentle ? 0.4 : 0.15, fs);
    fastCoeff = timeConstantCoefficient (0.002, fs);
    slowCoeff = timeConstantCoefficient (0.12, fs);

    // Compared as a level rather than in dB, so the sample loop needs no logarithm.
    gateAlwaysOpen = next.gateThreshold <= -79.9f;
    // A threshold of -40 dB becomes 0.01.
    gateThresholdGain = std::pow (10.0, next.gateThreshold / 20.0);
}

// Needs the targets already set, since it jumps the networks and ramps to them.
void Engine::snapSmoothing()
{
    for (auto& n : networks)
        n.jumpToTarget();
    for (auto* ramp : { &widthRamp, &toneRamp, &reverseRamp, &outputGainRamp, &pristineRamp, &crossMixRamp })
        ramp->snap();
}

bool Engine::secondPlays() const noexcept
{
    // A ramp still at 0 but with steps remaining also counts, so the network is not cleared while
    // a fade is pending.
    return settings.resolution == pristine || pristineRamp.value > 0.0f || pristineRamp.remaining > 0;
}

void Engine::settleSilentBlock() noexcept
{
    // Levels below -140 dB (powers below their square) are set to exactly 0, and the gate and the
    // ducker to their targets once that close, so the engine comes to rest with its tail.
    constexpr double restLevel = 1.0e-7, restPower = restLevel * restLevel;
    networks[0].settleSilentBlock();
    if (secondPlays())
        networks[1].settleSilentBlock();
    // Uses blockSamples as the length just written, so finishBlock may zero it only afterwards.
    grains.settleSilentBlock (blockSamples, (float) restLevel);
    dsp::settle (fastPower, restPower);
    dsp::settle (slowPower, restPower);
    dsp::settle (detector, restLevel);
    // Must match the target in gateAndDuck and follow the settling of detector, or the gate could
    // snap to the wrong end.
    const double gateTarget = (gateAlwaysOpen || detector + 1.0e-9 > gateThresholdGain) ? 1.0 : 0.0;
    if (std::abs (gateGain - gateTarget) < restLevel)
        gateGain = gateTarget;
    // The ducker's target is exactly 1 once the detector is exactly 0, hence the first condition.
    if (detector == 0.0 && std::abs (duckGain - 1.0) < restLevel)
        duckGain = 1.0;
    dsp::settle (sidesHighPass.s, restLevel);
    for (auto& f : toneLowPass)
        dsp::settle (f.s, restLevel);
    for (auto& channel : colour)
        for (auto& stage : channel)
        {
            dsp::settle (stage.s1, restLevel);
            dsp::settle (stage.s2, restLevel);
        }
}

bool Engine::atRest() const noexcept
{
    // An idle second network must be completely cleared first, because finishBlock clears it in
    // slices and needs further blocks to finish.
    if (hasKey() || ! networks[0].atRest() || (secondPlays() ? ! networks[1].atRest() : ! secondCleared))
        return false;
    // What the grains hold matters only while the reverse ramp lets it be heard.
    if (reverseRamp.value > 0.0f && ! grains.holdsSilence())
        return false;
    for (const auto* ramp : { &widthRamp, &toneRamp, &reverseRamp, &outputGainRamp, &pristineRamp, &crossMixRamp, &mixRamp, &bypassRamp })
        if (ramp->remaining != 0)
            return false;
    // The gate may rest open or closed but not in between, where it would still be moving.
    if (fastPower != 0.0 || slowPower != 0.0 || detector != 0.0 || duckGain != 1.0 || (gateGain != 0.0 && gateGain != 1.0))
        return false;
    if (sidesHighPass.s != 0.0f || toneLowPass[0].s != 0.0f || toneLowPass[1].s != 0.0f)
        return false;
    for (const auto& channel : colour)
        for (const auto& stage : channel)
            if (stage.s1 != 0.0 || stage.s2 != 0.0 || stage.rampCount != 0)
                return false;
    return true;
}

void Engine::advanceModulation (int numSamples) noexcept
{
    // The core runs at the host rate. The grains record the silence (reading it back gives silence);
    // the gate's target holds, as its detector stays at 0.
    networks[0].advanceThroughSilence (numSamples);
    if (secondPlays())
        networks[1].advanceThroughSilence (numSamples);
    grains.recordSilence (numSamples);
    // Writes one zero per skipped sample so that the display trace keeps time with the audio.
    for (int n = 0; n < numSamples; ++n)
        display.write (0.0f);
    inputPeak = outputPeak = 0.0f;
}

void Engine::finishBlock() noexcept
{
    // Only in silence, so the sound is unchanged.
    if (blockInputPeak() == 0.0f)
        settleSilentBlock();
    else
    {
        networks[0].noteSoundingBlock();
        networks[1].noteSoundingBlock();
        grains.noteSoundingBlock();
    }
    blockSamples = 0;

    // The second network plays in Pristine and while it fades out; silent, it is cleared a slice per
    // block, so that the next switch to Pristine need not clear a second of rings in one block.
    if (secondPlays())
        secondCleared = false;
    else if (! secondCleared)
        secondCleared = networks[1].clearAhead (shared::ReverbNetwork::clearSliceSamples);
}

void Engine::resetState()
{
    for (auto& n : networks)
        n.reset();
    // Both networks have just been emptied, so no slices are left to clear.
    secondCleared = true;
    for (auto& channel : colour)
        for (auto& stage : channel)
            stage.reset();
}

// processCore's stages, each inlined back into it.

/** Transient shaper: the input's gain from the rise of its fast power over its slow power. */
[[gnu::always_inline]] inline void Engine::shapeTransients (double& l, double& r)
{
    // Both averages run even with the amount at 0, so they are already up to date when the control
    // is raised.
    const double power = (l * l + r * r) * 0.5;
    fastPower += (power - fastPower) * fastCoeff;
    slowPower += (power - slowPower) * slowCoeff;
    if (const double amount = settings.transients; amount != 0.0)
    {
        // Measures the rise in dB against a span of 6 dB: steady sound gives 0, and 6 dB or more
        // gives 1. The tiny offsets keep silence at a ratio of 1 and avoid dividing by zero.
        const double rise = std::clamp (10.0 * std::log10 ((fastPower + 1.0e-24) / (slowPower + 1.0e-24)) / 6.0, 0.0, 1.0);
        // A negative amount boosts by 2.04 to 3.5 dB and a positive one cuts by 3.18 to 4.2 dB,
        // more as the rise grows. An amount of 1 at full rise gives a gain of about 0.617.
        const double slope = amount < 0.0 ? 1.46 * rise + 2.04 : -3.18 - 1.02 * rise;
        const double gain = std::pow (10.0, slope * std::abs (amount) / 20.0);
        l *= gain;
        r *= gain;
    }
}

/** Networks: the first network's wet pair, with the second, larger one cross-coupled in for Pristine. */
[[gnu::always_inline]] inline void Engine::reverberate (double l, double r, double& wetLeft, double& wetRight)
{
    networks[0].process (l, r, wetLeft, wetRight);

    const double fadeIn = pristineRamp.advance();
    // In Pristine the second network runs even while the fade is at 0, so it is already filling as
    // it becomes audible.
    if (settings.resolution == pristine || fadeIn > 0.0)
    {
        double secondLeft = 0.0, secondRight = 0.0;
        networks[1].process (l, r, secondLeft, secondRight);
        const double k = fadeIn * minusThreeDb;
        const double firstLeft = wetLeft, firstRight = wetRight;
        // At a fade of 0 this is the first network alone; at 1 it is both at -3 dB, with the
        // second's channels swapped. Both lines read the saved first pair, as wetLeft is
        // overwritten here.
        wetLeft = k * (firstLeft + secondRight) + (1.0 - fadeIn) * firstLeft;
        wetRight = k * (firstRight + secondLeft) + (1.0 - fadeIn) * firstRight;
    }
}

/** Wet colour: the lower resolutions' cross mix, the output gain and the colour filters. */
[[gnu::always_inline]] inline void Engine::colourWet (double& wetLeft, double& wetRight)
{
    if (const double c = crossMixRamp.advance(); c > 0.0)
    {
        // Keeps the power of unrelated channels unchanged by the mix: c = 0.07 gives a factor of
        // about 0.9976.
        const double norm = 1.0 / std::sqrt (1.0 + c * c);
        // Held in a temporary because the right channel still needs the old wetLeft.
        const double crossedLeft = (wetLeft + c * wetRight) * norm;
        wetRight = (wetRight + c * wetLeft) * norm;
        wetLeft = crossedLeft;
    }

    const double gain = outputGainRamp.advance();
    wetLeft *= gain;
    wetRight *= gain;

    for (auto& stage : colour[0])
        wetLeft = stage.process (wetLeft);
    for (auto& stage : colour[1])
        wetRight = stage.process (wetRight);
}

/** Width and tone: the high-passed sides scaled by the width, then the tilt about 1 kHz. */
[[gnu::always_inline]] inline std::pair<float, float> Engine::widenAndTilt (double wetLeft, double wetRight)
{
    // Only the side signal is filtered, so below the cutoff the output narrows towards mono while
    // the mid keeps its bass.
    const float side = sidesHighPass.highPass ((float) ((wetLeft - wetRight) * 0.5));
    const double mid = (wetLeft + wetRight) * 0.5;
    const double width = widthRamp.advance();
    auto outLeft = (float) (mid + width * side);
    auto outRight = (float) (mid - width * side);

    const float toneDb = toneRamp.advance();
    // The powers are worked out again only while the ramp moves.
    if (toneDb != toneDbNow)
    {
        toneDbNow = toneDb;
        // Half the tilt goes to each side of the split: +6 dB gives 1.41 above and 0.71 below.
        toneUp = (float) std::pow (10.0, toneDb / 40.0);
        toneDown = 1.0f / toneUp;
    }
    auto tilt = [&] (float x, dsp::OnePole& lowPass) {
        const float lo = lowPass.lowPass (x);
        return (x - lo) * toneUp + lo * toneDown;
    };
    return { tilt (outLeft, toneLowPass[0]), tilt (outRight, toneLowPass[1]) };
}

/** Reverse: the grains played backwards, blended in by the reverse ramp (recording only while it is 0). */
[[gnu::always_inline]] inline void Engine::blendReverse (float& outLeft, float& outRight)
{
    if (const float amount = reverseRamp.advance(); amount > 0.0f)
    {
        // The ring receives the forward sound before the blend below, so reversed output does not
        // feed back into it.
        const auto [backLeft, backRight] = grains.reverse (outLeft, outRight);
        outLeft += (backLeft - outLeft) * amount;
        outRight += (backRight - outRight) * amount;
    }
    else
    {
        grains.record (outLeft, outRight);
    }
    grains.advance();
}

/** Gate and ducker: the wet gain from the level of the key, or of the input without one. */
[[gnu::always_inline]] inline float Engine::gateAndDuck (float inLeft, float inRight)
{
    const double level = hasKey() ? std::abs (keyValue (0)) + std::abs (keyValue (1)) : std::abs (inLeft) + std::abs (inRight);
    const double half = level * 0.5;
    // Rising levels use the attack coefficient and falling ones the slower release.
    detector += (half - detector) * (half > detector ? detectorAttack : detectorRelease);

    const double gateTarget = (gateAlwaysOpen || detector + 1.0e-9 > gateThresholdGain) ? 1.0 : 0.0;
    gateGain += (gateTarget - gateGain) * (gateTarget > gateGain ? gateOpen : gateClose);

    // Louder keys give lower gains: a ducker of 1 and a detector of 0.25 give 1 / (2 + 1), about
    // 0.33.
    const double duckTarget = 1.0 / (settings.ducker * 8.0 * detector + 1.0);
    duckGain += (duckTarget - duckGain) * (duckGain > duckTarget ? duckAttack : duckRelease);
    return (float) (gateGain * duckGain);
}

void Engine::processCore (float& left, float& right)
{
    ++blockSamples;
    const float inLeft = left;
    const float inRight = right;
    double l = inLeft, r = inRight;
    shapeTransients (l, r);

    double wetLeft = 0.0, wetRight = 0.0;
    reverberate (l, r, wetLeft, wetRight);
    colourWet (wetLeft, wetRight);
    auto [outLeft, outRight] = widenAndTilt (wetLeft, wetRight);
    blendReverse (outLeft, outRight);

    // The detector gets the input as it was before transient shaping, and the gain acts on the wet
    // sound only.
    const float wetGain = gateAndDuck (inLeft, inRight);
    outLeft *= wetGain;
    outRight *= wetGain;

    const float mix = mixRamp.advance();
    // Shows the wet level after gate and ducker, independent of the mix.
    display.write (std::max (std::abs (outLeft), std::abs (outRight)));

    if (numChannels == 2)
    {
        left = inLeft + (outLeft - inLeft) * mix;
        right = inRight + (outRight - inRight) * mix;
    }
    else
    {
        // In mono the wet pair is averaged down to one channel and mixed with the left input.
        left = inLeft + ((outLeft + outRight) * 0.5f - inLeft) * mix;
        right = left;
    }
}

void Engine::setTempo (double bpm, bool) noexcept
{
    if (bpm == tempo)
        return;
    tempo = bpm;
    // Before preparation there is nothing to configure, and without a synced time the tempo has no
    // effect on the networks.
    if (prepared && (settings.startSync || settings.endSync))
        configureNetworks (settings);
}

juce::var Engine::handleRequest (const juce::var& query) const
{
    // Any other request gets an empty reply.
    if (! dsp::isDisplayRequest (query))
        return {};
    return juce::var (dsp::traceReply (display).get());
}
} // namespace vantor::glimmer
