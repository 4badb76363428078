/*
 * Runs a mono tape loop and a spring reverb sample by sample and blends them into the dry signal.
 * Unit::process averages the sanitised channels, hands the result to TapeMachine::tick and applies
 * level, pan, mix and bypass to the echo and spring it gets back. tick reads the playing heads
 * from a ring, filters and saturates their sum and writes it back with the input, which closes the
 * feedback loop. The rings must be sized by prepare first, and beginBlock must precede a block's
 * first tick. Exactly silent blocks are counted until atRest holds; advanceThroughSilence then
 * moves the motion without the signal.
 */
#include "Shared/TapeEcho.h"

#include "Shared/CatmullRom.h"
#include "Shared/FastTanh.h"
#include "Shared/Rest.h"
#include "Shared/Xorshift32.h"
#include "framework/TempoDivisions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numbers>

namespace vantor::tapeecho
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double wowHz = 0.7, flutterHz = 7.3;
// Equals 1 / sqrt (0.3) - 1, so the playback saturation tops out at 1 + 0.8257 = 1.8257, the same
// ceiling as the record limiter r / sqrt (1 + 0.3 r r) in tick. Changing one without the other
// separates the two ceilings.
constexpr double saturationKnee = 0.8257418583505538;
constexpr double allpassCoefficient = 0.62;
// Gain of one trip round a spring line. The allpasses have unity gain, so this alone sets the
// decay: 0.78 loses 60 dB in about 28 trips, roughly 1.3 s on the 47.9 ms line.
constexpr double springFeedback = 0.78;
// Intensity above 1 / 1.55, about 0.65, puts the nominal loop gain over 1; the echoes then build
// up until the saturation and the record limiter hold them.
constexpr double feedbackPerIntensity = 1.55;
constexpr double springTailSeconds = 3.0;

// Counts the set bits: mask 6 (binary 110) gives 2.
int headsIn (int mask) noexcept { return std::popcount ((unsigned) mask); }
bool plays (int mask, int head) noexcept { return (mask >> head) & 1; }

/** The input as the tape and the spring hear it: a gentle tanh drive at unity small-signal gain. */
double drive (double x, double gain) noexcept { return dsp::tanhWide (1.2 * gain * x) / 1.2; }

// The phase is in turns, not radians: 0.25 gives sine 1 and cosine 0.
Quadrature quadratureAt (double phase) noexcept
{
    return { std::sin (twoPi * phase), std::cos (twoPi * phase) };
}

/** a advanced by the angle of step: sin and cos of the sum. */
void rotate (Quadrature& a, const Quadrature& step) noexcept
{
    // Held in a local because the cosine's update still needs the old sine.
    const double sine = a.sine * step.cosine + a.cosine * step.sine;
    a.cosine = a.cosine * step.cosine - a.sine * step.sine;
    a.sine = sine;
}

// Per-sample coefficient of a one-pole glide with the given time constant: 0.05 s at 48 kHz gives
// 1 - exp (-1 / 2400), about 0.00042.
double oneMinusExpOver (double seconds, double rate) noexcept { return 1.0 - std::exp (-1.0 / (seconds * rate)); }

/** Echoes in silence fall to exactly 0 below -140 dB, 20 dB under the level the tail is counted to, so
    the machine comes to rest with its tail instead of recirculating ever smaller echoes. */
constexpr float restTapeLevel = 1.0e-7f;
} // namespace

//==============================================================================
void TapeMachine::prepare (double sampleRate)
{
    rate = sampleRate;
    // About 0.83 s of tape against the farthest head's 489 ms at speed 1, so wow and drift can
    // slow the tape without reaching the end of the ring.
    tape.assign ((size_t) (sampleRate * 0.52 * 1.6) + 8, 0.0f);
    for (auto& line : springLines)
        line.assign ((size_t) (0.06 * sampleRate) + 4, 0.0f);
    // Slightly longer than the 250 ms predelay limit; the spring lines above likewise hold 60 ms
    // for a longest loop of 47.9 ms.
    predelayRing.assign ((size_t) (0.26 * sampleRate) + 4, 0.0f);
    // Stops four samples short of the ring, which leaves room for the neighbours the interpolated
    // read needs.
    longestHeadDelay = (double) tape.size() - 4.0;
    samplesPerMsAtSpeed1 = 0.001 * sampleRate;
    wowIncrement = wowHz / sampleRate;
    flutterIncrement = flutterHz / sampleRate;
    speedCoefficient = oneMinusExpOver (0.35, sampleRate);
    predelayCoefficient = oneMinusExpOver (0.05, sampleRate);
    wowStep = quadratureAt (wowHz / sampleRate);
    flutterStep = quadratureAt (flutterHz / sampleRate);
    // Comes last, since it clears the rings at their new sizes and restarts the motion.
    reset();
}

void TapeMachine::reset() noexcept
{
    std::fill (tape.begin(), tape.end(), 0.0f);
    std::fill (predelayRing.begin(), predelayRing.end(), 0.0f);
    for (auto& line : springLines)
        std::fill (line.begin(), line.end(), 0.0f);
    tapeWrite = predelayWrite = 0;
    springWrite.fill (0);
    spliceCountdown = 0;
    for (auto& states : allpassStates)
        states.fill (0.0);
    for (auto* filter : { &playbackLowCut, &ageLowPass, &bassBand, &trebleSplit, &springToneLowPass, &springLowCut })
        filter->reset();
    wowPhase = flutterPhase = drift = 0.0;
    // Must follow the zeroed phases, so that the sines and cosines match them.
    beginBlock();
    noise = 12345;
    // The rings are already zero here, but the counts start over, so atRest still waits for a full
    // ring of silent samples.
    quietTape = quietSpring = 0;
}

// One sample of the tape's motion: the speed's glide, the wow and flutter phases and the drift. Inlined
// into tick, so the AVX build of the unit's loop runs it too.
__attribute__ ((always_inline)) inline void TapeMachine::stepMotion() noexcept
{
    // One-pole glide: the speed closes a fixed share of the remaining distance per sample, with a
    // time constant of 0.35 s, like a motor changing pace.
    speed += (targetSpeed - speed) * speedCoefficient;
    // Each phase stays within 0 .. 1 and moves by far less than 1, so its floor is 0 or 1: subtracting 1
    // past the turn is the same value without the rounding call.
    wowPhase += wowIncrement;
    wowPhase = wowPhase >= 1.0 ? wowPhase - 1.0 : wowPhase;
    flutterPhase += flutterIncrement;
    flutterPhase = flutterPhase >= 1.0 ? flutterPhase - 1.0 : flutterPhase;
    // Noise centred on 0 through a leaky integrator. The leak of 2 / rate gives a time constant of
    // half a second at any sample rate and keeps the drift from wandering off.
    drift += (dsp::unitFraction (dsp::xorshift32 (noise)) - 0.5 - drift) * 2.0 / rate;
}

void TapeMachine::settleSilentBlock (int numSamples) noexcept
{
    // Nothing written this block is read back within it (the shortest echo and spring loop are longer
    // than a block), so settling it here is settling it as it was written.
    quietTape = dsp::settleWritten (tape.data(), tape.size(), (size_t) tapeWrite, (size_t) numSamples, restTapeLevel) ? quietTape + numSamples : 0;
    // In a mode without spring the lines are not run, so their count stands still and their
    // content stays as it was.
    if (reverbModes[(size_t) settings.mode])
    {
        // settleWritten stands before the && below so that it runs for each line; the other order
        // would skip the remaining lines after the first one that is not quiet.
        bool quiet = true;
        for (size_t j = 0; j < springLines.size(); ++j)
            quiet = dsp::settleWritten (springLines[j].data(), springLines[j].size(), (size_t) springWrite[j], (size_t) numSamples, restTapeLevel) && quiet;
        for (auto& states : allpassStates)
            for (auto& z : states)
                dsp::settle (z, restTapeLevel);
        quietSpring = quiet ? quietSpring + numSamples : 0;
    }
    for (auto* filter : { &playbackLowCut, &ageLowPass, &bassBand, &trebleSplit, &springToneLowPass, &springLowCut })
        dsp::settle (*filter);
}

bool TapeMachine::atRest() const noexcept
{
    // A full ring length of quiet means each slot has been written as 0. At 48 kHz and 512 samples
    // per block that takes 79 blocks.
    if (quietTape < (std::int64_t) tape.size())
        return false;
    // The spring is only run (and read) in the modes that have it; the predelay ring then holds the
    // silent input, the lines and the allpasses have emptied.
    if (reverbModes[(size_t) settings.mode])
    {
        // The predelay ring and the lines must both have been passed over completely, so the
        // longer one decides. The three lines have equal length, so the first stands for them.
        if (quietSpring < (std::int64_t) std::max (predelayRing.size(), springLines[0].size()))
            return false;
        for (const auto& states : allpassStates)
            for (const auto z : states)
                if (z != 0.0)
                    return false;
    }
    for (const auto* filter : { &playbackLowCut, &ageLowPass, &bassBand, &trebleSplit, &springToneLowPass, &springLowCut })
        if (! dsp::atRest (*filter))
            return false;
    return true;
}

void TapeMachine::advanceThroughSilence (int numSamples) noexcept
{
    // tick's motion without its signal. The quadratures are taken afresh from the phases at every
    // block's start, so they need no rotating here.
    const bool spring = reverbModes[(size_t) settings.mode];
    // Stepped one by one rather than in closed form: the drift draws one noise value per sample,
    // and the glides must round as they do in tick.
    for (int n = 0; n < numSamples; ++n)
    {
        stepMotion();
        if (spring)
            predelay += (predelayTarget - predelay) * predelayCoefficient;
    }
    spliceCountdown = std::max (0, spliceCountdown - numSamples);
    const auto steps = (uint64_t) numSamples;
    // The modulo lands on the slot that tick's one-by-one wrapping would reach, also when the
    // stretch is longer than the ring.
    tapeWrite = (tapeWrite + steps) % (uint64_t) tape.size();
    if (spring)
    {
        predelayWrite = (predelayWrite + steps) % (uint64_t) predelayRing.size();
        for (size_t j = 0; j < springLines.size(); ++j)
            springWrite[j] = (springWrite[j] + steps) % (uint64_t) springLines[j].size();
    }
    // Skipped samples count as silence written, so the machine stays at rest.
    quietTape += numSamples;
    quietSpring += spring ? numSamples : 0;
}

void TapeMachine::beginBlock() noexcept
{
    // Taken at the phase before the block's first sample; tick rotates before it uses them.
    // Rounding errors of the rotation therefore last one block at most.
    wow = quadratureAt (wowPhase);
    flutter = quadratureAt (flutterPhase);
}

void TapeMachine::configure (const Settings& s, bool snap) noexcept
{
    // Stored first, because springPredelaySamples below reads the member and not s.
    settings = s;
    // Depths are fractions of the speed: age 0.5 with movement 0.1 gives a wow of 0.004 * 0.1 =
    // 0.0004, or 0.04 percent.
    wowDepth = (0.002 + 0.004 * (double) s.tapeAge) * (double) s.tapeMovement;
    twiceWowDepth = 2.0 * wowDepth;
    flutterDepth = (0.0006 + 0.0012 * (double) s.tapeAge) * (double) s.tapeMovement;
    const int mask = headMasks[(size_t) std::clamp (s.mode, 0, numModes - 1)];
    // Shared among the playing heads because tick sums them, so adding a head does not raise the
    // nominal loop gain. The max avoids dividing by 0 in the mode with no heads.
    feedbackGain = s.intensity * feedbackPerIntensity / std::max (1, headsIn (mask));
    inputGain = std::pow (10.0, s.inputDb / 20.0);
    // Stored less 1 because tick adds the band to the unfiltered signal: 0 dB adds nothing, and 6
    // dB adds 0.995 of the band for a total near 2.
    bassGainMinusOne = std::pow (10.0, s.bassDb / 20.0) - 1.0;
    trebleGainMinusOne = std::pow (10.0, s.trebleDb / 20.0) - 1.0;

    // The free control is exponential, so equal turns give equal speed ratios: 0 gives 1, 0.5
    // about 1.60 and 1 about 2.57. When synced, the ratio comes from the tempo instead.
    targetSpeed = s.sync ? Unit::syncedEcho (s.mode, s.syncDivision, bpm).ratio : std::pow (fastestSpeed, std::clamp ((double) s.repeatRate, 0.0, 1.0));
    predelayTarget = springPredelaySamples();
    if (snap)
    {
        speed = targetSpeed;
        predelay = predelayTarget;
    }

    // Wear narrows the playback from both ends: 0.5 gives 6500 Hz here and 90 Hz for the low cut
    // below.
    ageLowPass.setCutoff (9000.0 - 5000.0 * s.tapeAge, rate);
    playbackLowCut.setCutoff (60.0 + 60.0 * s.tapeAge, rate);
    bassBand.setCutoff (150.0, rate);
    trebleSplit.setCutoff (2500.0, rate);
    springToneLowPass.setCutoff (2000.0 + 5000.0 * s.springTone, rate);
    springLowCut.setCutoff (120.0, rate);
}

void TapeMachine::setTempo (double newBpm, bool resync) noexcept
{
    const double sane = sanitiseBpm (newBpm);
    // An unchanged tempo leaves the targets alone, but a resync below still ends any glide in
    // progress.
    if (sane != bpm)
    {
        bpm = sane;
        if (settings.sync)
            targetSpeed = Unit::syncedEcho (settings.mode, settings.syncDivision, bpm).ratio;
        predelayTarget = springPredelaySamples();
    }
    if (resync)
    {
        speed = targetSpeed;
        predelay = predelayTarget;
    }
}

double TapeMachine::springPredelaySamples() const noexcept
{
    const double ms = settings.springSync ? std::min (tempoSyncedMs (settings.springDivision, bpm), maxSpringPredelayMs)
                                          : (double) settings.springPredelayMs;
    // springTick reads the slot at the whole delay and the next older one, so the limit stays
    // below the ring's length. The max keeps the clamp's bounds in order while the ring is still
    // empty.
    const double longest = std::max (0.0, (double) predelayRing.size() - 3.0);
    return std::clamp (ms * 0.001 * rate, 0.0, longest);
}

void TapeMachine::startSplice() noexcept
{
    // 576 samples at 48 kHz. At least 2, because tick divides by spliceLength - 1.
    spliceLength = spliceCountdown = std::max (2, (int) (0.012 * rate));
}

// Inlined into the unit's process (its only caller), so the AVX build of that loop runs it too.
__attribute__ ((always_inline)) inline double TapeMachine::tick (double x, double& echoOut, double& springOut) noexcept
{
    // The phases and the rotated pairs advance by the same step, so they describe the same instant
    // and the next beginBlock continues without a jump.
    stepMotion();
    rotate (wow, wowStep);
    rotate (flutter, flutterStep);
    const double effectiveSpeed = (1.0 + wowDepth * wow.sine + flutterDepth * flutter.sine + twiceWowDepth * drift) * speed;

    const int mask = headMasks[(size_t) settings.mode];
    const size_t length = tape.size();
    const double longest = longestHeadDelay;
    // Dividing by the speed shortens the echoes as the tape runs faster: head 0 at 48 kHz lies 177
    // * 48 = 8496 samples back at speed 1, and 3312 (69 ms) at the fastest.
    const double samplesPerMs = samplesPerMsAtSpeed1 / effectiveSpeed;
    double heads = 0.0;
    for (int head = 0; head < numHeads; ++head)
        if (plays (mask, head))
        {
            const double delay = std::clamp (headTimesMs[(size_t) head] * samplesPerMs, 2.0, longest);
            heads += dsp::readCatmullRom (tape.data(), length, tapeWrite, delay);
        }

    const float h = (float) heads;
    const float a = ageLowPass.lowPass (h);
    // Subtracting a low-pass from its own input leaves the high-pass; the treble band two lines
    // down is made the same way.
    const float b = a - playbackLowCut.lowPass (a);
    const float lo = bassBand.lowPass (b);
    const float hi = b - trebleSplit.lowPass (b);
    const double q = (double) b + hi * trebleGainMinusOne + lo * bassGainMinusOne;
    const double magnitude = std::abs (q);
    // Linear up to 1, then a tanh bend that starts with slope 1, so there is no corner. A
    // magnitude of 2 comes out near 1.69.
    const double s = magnitude <= 1.0 ? q : std::copysign (1.0 + saturationKnee * std::tanh ((magnitude - 1.0) / saturationKnee), q);

    const bool spring = reverbModes[(size_t) settings.mode];
    // The spring is fed the driven input even when inputSend keeps it off the tape.
    const double driven = settings.inputSend || spring ? drive (x, inputGain) : 0.0;
    // With inputSend off only the feedback is recorded, so existing echoes go on repeating with no
    // new sound added.
    const double r = s * feedbackGain + (settings.inputSend ? driven : 0.0);

    double dip = 1.0;
    if (spliceCountdown > 0)
    {
        // Half a sine over the splice, 0 at its first and last sample. Squared, it lowers the
        // level smoothly to 0.05 in the middle and back, so the dip itself does not click.
        const double shape = std::sin (std::numbers::pi * (double) (spliceLength - spliceCountdown) / (double) (spliceLength - 1));
        dip = 1.0 - 0.95 * shape * shape;
        --spliceCountdown;
    }
    // Written after the heads have read. The limiter bounds what is recorded to about 1.83
    // whatever the feedback, which keeps a loop gain above 1 from growing without end.
    tape[(size_t) tapeWrite] = (float) (r / std::sqrt (1.0 + 0.3 * r * r) * dip);
    tapeWrite = tapeWrite + 1 < length ? tapeWrite + 1 : 0;

    // With no head playing, the filters may still ring from an earlier mode, so the echo is forced
    // to 0.
    echoOut = mask != 0 ? s : 0.0;
    springOut = spring ? springTick (driven) : 0.0;
    return r;
}

double TapeMachine::springTick (double u) noexcept
{
    const size_t m = predelayRing.size();
    // Written before the read below, so a predelay of 0 returns the current sample.
    predelayRing[(size_t) predelayWrite] = (float) u;
    predelay += (predelayTarget - predelay) * predelayCoefficient;
    const double whole = std::trunc (predelay);
    // The ring length is added first because the indices are unsigned and must not go below 0.
    const size_t i = (m - (size_t) whole + (size_t) predelayWrite) % m;
    const double now = predelayRing[i], older = predelayRing[(i + m - 1) % m];
    // Linear interpolation keeps a gliding predelay smooth: 100.25 samples gives 0.75 of the
    // sample 100 back plus 0.25 of the one before it.
    const double pre = now + (older - now) * (predelay - whole);
    predelayWrite = predelayWrite + 1 < m ? predelayWrite + 1 : 0;

    double sum = 0.0;
    for (size_t j = 0; j < springLines.size(); ++j)
    {
        auto& line = springLines[j];
        const size_t lineLength = line.size();
        // Truncated to whole samples: 33.7 ms at 48 kHz is 1617.
        const auto loop = (size_t) (springDelaysMs[j] * 0.001 * rate);
        auto& w = springWrite[j];
        double in = line[(size_t) ((lineLength - loop + w) % lineLength)] * springFeedback + pre;
        auto& states = allpassStates[j];
#pragma GCC unroll 24
        // Chain of first-order allpasses with unity gain whose delay depends on frequency: about
        // 4.3 samples per stage for the lowest and 0.23 for the highest. Repeated 24 times on each
        // trip, this smears a click into a chirp.
        for (size_t k = 0; k < states.size(); ++k)
        {
            auto& z = states[k];
            // y must use the state from the previous sample, before the next line replaces it.
            const double y = z - allpassCoefficient * in;
            z = in + allpassCoefficient * y;
            in = y;
        }
        // The line stores the signal after the allpasses, so each further trip disperses it again.
        line[(size_t) w] = (float) in;
        w = w + 1 < lineLength ? w + 1 : 0;
        sum += in;
    }
    const float t = springToneLowPass.lowPass ((float) sum);
    return (t - springLowCut.lowPass (t)) * 0.25;
}

//==============================================================================
SyncedEcho Unit::syncedEcho (int mode, int division, double bpm) noexcept
{
    const int mask = headMasks[(size_t) std::clamp (mode, 0, numModes - 1)];
    SyncedEcho echo;
    // The nearest playing head carries the division. Mode 3 (mask 6) gives head 1; a mask of 0
    // falls through to head 2, so the result stays defined.
    echo.head = plays (mask, 0) ? 0 : (plays (mask, 1) ? 1 : 2);
    echo.divisionMs = tempoSyncedMs (division, bpm);
    const double headMs = headTimesMs[(size_t) echo.head];
    // For head 1 at 337 ms, a division of 250 ms gives ratio 1.348 and an echo of 250 ms. One of
    // 500 ms would need a slower tape than allowed, so the ratio stays 1 and the echo 337 ms.
    echo.ratio = std::clamp (headMs / echo.divisionMs, 1.0, fastestSpeed);
    echo.echoMs = headMs / echo.ratio;
    return echo;
}

bool Unit::settingsInRange (const Settings& s) const
{
    using dsp::inside;
    // The unsigned cast rejects negative modes in the same comparison, since -1 becomes a huge
    // number.
    return (unsigned) s.mode < (unsigned) numModes && inside (s.repeatRate, 0.0f, 1.0f) && inside (s.intensity, 0.0f, 1.0f)
        && inside (s.echoLevel, 0.0f, 1.0f) && inside (s.reverbLevel, 0.0f, 1.0f) && inside (s.bassDb, -12.0f, 12.0f)
        && inside (s.trebleDb, -12.0f, 12.0f) && inside (s.inputDb, -20.0f, 20.0f) && inside (s.outputDb, -20.0f, 20.0f)
        && inside (s.tapeMovement, 0.0f, 1.0f) && inside (s.tapeAge, 0.0f, 1.0f) && inside (s.springTone, 0.0f, 1.0f)
        && inside (s.springPredelayMs, 0.0f, (float) maxSpringPredelayMs) && inside (s.echoPan, -1.0f, 1.0f)
        && inside (s.reverbPan, -1.0f, 1.0f) && inside (s.mix, 0.0f, 1.0f) && dsp::isIndex (s.syncDivision, numTempoDivisions)
        && dsp::isIndex (s.springDivision, numTempoDivisions);
}

bool Unit::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;
    recordCoefficient = oneMinusExpOver (0.05, sampleRate);
    recordPeak = 0.0f;
    recordMeanSquare = 0.0;
    // Before startFromDefaults, because configuring the machine needs its rate and the predelay
    // ring's length.
    machine.prepare (sampleRate);

    setFrameRampLengths (0.03);
    const int thirtyMs = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &echoLevelRamp, &reverbLevelRamp, &dryGainRamp, &outputGainRamp, &echoPanRamp, &reverbPanRamp })
    {
        ramp->setLength (thirtyMs);
        ramp->reset (0.0f);
    }
    mixRamp.reset (0.0f);
    bypassRamp.reset (0.0f);
    for (auto& head : displayedHeadsMs)
        head.store (0.0f, std::memory_order_relaxed);

    startFromDefaults();
    return true;
}

void Unit::updateCoefficients (const Settings& next)
{
    // Without snap, speed and predelay glide to the new settings while the filters take their new
    // cutoffs at once.
    machine.configure (next, false);
    updateTargets (next);
}

void Unit::snapSmoothing()
{
    // Runs after the settings are stored: the tape speed and the predelay jump as well.
    machine.configure (settings, true);
    for (auto* ramp : { &echoLevelRamp, &reverbLevelRamp, &dryGainRamp, &outputGainRamp, &echoPanRamp, &reverbPanRamp })
        ramp->snap();
}

void Unit::resetState()
{
    machine.reset();
}

void Unit::updateTargets (const Settings& s) noexcept
{
    const int mask = headMasks[(size_t) s.mode];
    const double springTail = reverbModes[(size_t) s.mode] && s.reverbLevel > 0.0f ? springTailSeconds : 0.0;
    double echoTail = 0.0;
    if (s.echoLevel > 0.0f && mask != 0)
    {
        // The loop gain as one head at full feedback, a boosting shelf counted in: a safe upper bound.
        const double g = s.intensity * feedbackPerIntensity * std::pow (10.0, std::max ({ 0.0f, s.bassDb, s.trebleDb }) / 20.0);
        const double infinite = std::numeric_limits<double>::infinity();
        // Passes until the loop has lost 120 dB. The default intensity 0.35 gives g = 0.5425 and
        // 23 + 1 = 24 repeats; on the 489 ms head that makes a tail of about 12 s. From g = 1 up
        // it never ends.
        const double repeats = g <= 0.0 ? 1.0 : (g < 1.0 ? std::ceil (std::log (1.0e-6) / std::log (g)) + 1.0 : infinite);
        const int longestHead = plays (mask, 2) ? 2 : (plays (mask, 1) ? 1 : 0);
        // Counted at speed 1, where the echoes are longest, with 2 percent added for the tape
        // running slow.
        echoTail = repeats * (headTimesMs[(size_t) longestHead] * 0.001 * 1.02) + 0.05;
        // Keeps the tail within a 32-bit sample count at 192 kHz, about 11184 s. The negated
        // comparison also turns a NaN into infinity.
        if (! (echoTail * 192000.0 < 2147483647.0))
            echoTail = infinite;
    }
    // The longer tail and not the sum, because the spring hears the input and not the echoes. With
    // mix at 0 the wet path is unheard and there is no tail.
    tail.store (s.mix > 0.0f ? std::max (springTail, echoTail) : 0.0, std::memory_order_relaxed);

    echoLevelRamp.retarget (1.5f * s.echoLevel);
    reverbLevelRamp.retarget (1.5f * s.reverbLevel);
    dryGainRamp.retarget (s.wetSolo ? 0.0f : 1.0f);
    // The factor is ln (10) / 20, so this is 10 to the power dB / 20: 6 dB gives about 2.
    outputGainRamp.retarget (std::exp (0.115129255f * s.outputDb));
    echoPanRamp.retarget (s.echoPan);
    reverbPanRamp.retarget (s.reverbPan);
    retargetMix (s.mix);
    retargetBypass (s.bypass);
}

bool Unit::process (float* const* channels, int channelCount, int numSamples)
{
    return VANTOR_AVX_CHOSEN (processBody (channels, channelCount, numSamples));
}

VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool Unit::processBody (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;
    // The exchange reads and clears the flag in one step, so a request starts one splice, and
    // several made between two blocks merge into one.
    if (spliceRequested.exchange (false))
        machine.startSplice();
    machine.beginBlock();

    inputPeak = outputPeak = recordPeak = 0.0f;
    const bool stereo = numChannels == 2;
    // While none of the eight glides at the block's start (the usual case) their values stand through it:
    // targets only move between blocks.
    const bool gliding = (echoLevelRamp.remaining | reverbLevelRamp.remaining | dryGainRamp.remaining | outputGainRamp.remaining
                          | echoPanRamp.remaining | reverbPanRamp.remaining | mixRamp.remaining | bypassRamp.remaining) != 0;
    for (int n = 0; n < numSamples; ++n)
    {
        const float left = sanitise (channels[0][n]);
        // Mono repeats the left sample, so the average passed to tick is the input itself.
        const float right = stereo ? sanitise (channels[1][n]) : left;
        inputPeak = std::max (inputPeak, std::abs (left));
        if (stereo)
            inputPeak = std::max (inputPeak, std::abs (right));

        double echo = 0.0, spring = 0.0;
        const double r = machine.tick ((left + right) * 0.5, echo, spring);
        recordPeak = std::max (recordPeak, (float) std::abs (r));
        recordMeanSquare += (r * r - recordMeanSquare) * recordCoefficient;

        const float echoLevel = gliding ? echoLevelRamp.advance() : echoLevelRamp.value;
        const float reverbLevel = gliding ? reverbLevelRamp.advance() : reverbLevelRamp.value;
        const float dryGain = gliding ? dryGainRamp.advance() : dryGainRamp.value;
        const float outputGain = gliding ? outputGainRamp.advance() : outputGainRamp.value;
        const float echoPan = gliding ? echoPanRamp.advance() : echoPanRamp.value;
        const float reverbPan = gliding ? reverbPanRamp.advance() : reverbPanRamp.value;
        const float mix = gliding ? mixRamp.advance() : mixRamp.value;
        const float bypass = gliding ? bypassRamp.advance() : bypassRamp.value;

        const float e = (float) echo * echoLevel, sp = (float) spring * reverbLevel;
        // Panning only turns down the opposite side: echoPan 0.5 gives left 0.5 and right 1, and
        // the centre leaves both at 1.
        const float wetLeft = std::min (1.0f, 1.0f - reverbPan) * sp + std::min (1.0f, 1.0f - echoPan) * e;
        const float wetRight = std::min (1.0f, 1.0f + reverbPan) * sp + std::min (1.0f, 1.0f + echoPan) * e;
        const float in[2] { left, right };
        // Mono averages the two panned sides, so a hard-panned echo comes out at half level.
        const float wet[2] { stereo ? wetLeft : (wetLeft + wetRight) * 0.5f, wetRight };

        for (int c = 0; c < numChannels; ++c)
        {
            const float x = in[c];
            float y = (x * dryGain + wet[c]) * outputGain;
            // The end points are handled apart, so a mix of 0 returns the input sample exactly;
            // bypass does the same below.
            if (mix < 1.0f)
                y = mix <= 0.0f ? x : x + (y - x) * mix;
            if (bypass > 0.0f)
                y = bypass >= 1.0f ? x : y + (x - y) * bypass;
            if (! std::isfinite (y))
            {
                // A non-finite value in the feedback loop would recirculate for good, so the whole
                // machine is emptied and this sample is replaced by 0.
                machine.reset();
                y = 0.0f;
            }
            outputPeak = std::max (outputPeak, std::abs (y));
            channels[c][n] = y;
        }
    }

    // The average decays by a fixed ratio and would take very long to reach 0, yet atRest asks for
    // exactly 0.
    if (recordMeanSquare < 1.0e-30)
        recordMeanSquare = 0.0;
    // Only exact zeros count as silence; the faintest input restarts the quiet counts.
    if (inputPeak == 0.0f)
        machine.settleSilentBlock (numSamples);
    else
        machine.markSounding();
    showHeads();
    return true;
}

void Unit::showHeads() noexcept
{
    const int mask = headMasks[(size_t) settings.mode];
    // Shows the times at the gliding speed without wow, flutter or drift; heads that do not play
    // show 0.
    for (int head = 0; head < numHeads; ++head)
        displayedHeadsMs[(size_t) head].store (plays (mask, head) ? (float) (headTimesMs[(size_t) head] / machine.tapeSpeed()) : 0.0f,
                                               std::memory_order_relaxed);
}

bool Unit::atRest() const noexcept
{
    if (recordMeanSquare != 0.0 || ! machine.atRest())
        return false;
    // A block that is skipped does not advance the ramps, so one still gliding must keep the unit
    // running.
    for (const auto* ramp : { &echoLevelRamp, &reverbLevelRamp, &dryGainRamp, &outputGainRamp, &echoPanRamp, &reverbPanRamp, &mixRamp, &bypassRamp })
        if (ramp->remaining != 0)
            return false;
    return true;
}

void Unit::advanceModulation (int numSamples) noexcept
{
    // A splice asked for during silence starts here and runs out with the skipped samples, so it
    // does not dip the next sound late.
    if (spliceRequested.exchange (false))
        machine.startSplice();
    machine.advanceThroughSilence (numSamples);
    inputPeak = outputPeak = recordPeak = 0.0f;
    showHeads();
}

float Unit::recordHeadRms() const noexcept
{
    return (float) std::sqrt (recordMeanSquare);
}

juce::var Unit::handleRequest (const juce::var& query)
{
    const auto op = query.getProperty ("op", juce::var()).toString();
    if (op == "splice")
    {
        // Only sets a flag; the block that follows starts the dip, so the machine is not touched
        // from this thread.
        spliceRequested.store (true);
        return juce::var (new juce::DynamicObject());
    }
    // An unknown op returns a void var, which a caller can tell from the empty object of a splice.
    if (op != "display")
        return {};
    juce::Array<juce::var> heads;
    for (const auto& head : displayedHeadsMs)
        heads.add ((double) head.load (std::memory_order_relaxed));
    // The var returned below takes a counted reference to this object, so nothing here deletes it.
    auto* reply = new juce::DynamicObject();
    reply->setProperty ("heads", heads);
    return juce::var (reply);
}
} // namespace vantor::tapeecho
