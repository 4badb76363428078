// Output section of the equaliser: character, then level, pan and polarity with glides and delayed ramps.
#include "Core/Lancet/LancetOutputStage.h"

#include <algorithm>
#include <cmath>

namespace vantor::eq
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Divides by the eighth root of 1 + r^8, so small signals pass almost unchanged and large ones
// approach the limit without reaching it. An input equal to the limit comes out at about 0.917 of
// it. The curve is odd, so by itself it adds no even harmonics.
double softClip (double y, double limit) noexcept
{
    const double r = std::fabs (y / limit);
    const double r2 = r * r, r4 = r2 * r2;
    return y / std::pow (1.0 + r4 * r4, 0.125);
}

// First-order low shelf: the gain is g at DC and 1 at Nyquist. c is the tangent-warped corner
// frequency from prepare.
OutputStage::FirstOrder shelf (double c, double g) noexcept
{
    return { (1.0 + g * c) / (1.0 + c), (g * c - 1.0) / (1.0 + c), (c - 1.0) / (c + 1.0) };
}

// The same shelf with numerator and denominator exchanged, so it cancels shelf exactly when
// nothing nonlinear sits between them. It stays stable because g * c is positive.
OutputStage::FirstOrder inverseShelf (double c, double g) noexcept
{
    return { (1.0 + c) / (1.0 + g * c), (c - 1.0) / (1.0 + g * c), (g * c - 1.0) / (1.0 + g * c) };
}

// First-order high-pass with gain 0 at DC and 1 at Nyquist.
OutputStage::FirstOrder dcBlocker (double c) noexcept
{
    return { 1.0 / (c + 1.0), -1.0 / (c + 1.0), (c - 1.0) / (c + 1.0) };
}
} // namespace

double OutputStage::FirstOrderState::run (const FirstOrder& f, double x) noexcept
{
    double y = f.b0 * x + f.b1 * x1 - f.a1 * y1;
    // Flushing tiny outputs keeps a decaying tail from lingering in slow denormal numbers after
    // the input falls silent.
    if (std::fabs (y) < 1.0e-300)
        y = 0.0;
    x1 = x;
    y1 = y;
    return y;
}

void OutputStage::prepare (double rate, int channels) noexcept
{
    sampleRate = rate;
    numChannels = channels;
    auto c = [&] (double hz) { return std::tan (pi * hz / rate); };
    // The exponents are decibels over 20, so these shelves lift the lows by 4 dB, and the Warm
    // ones below by 5 and 6 dB.
    subtleEmphasis = shelf (c (150.0), std::pow (10.0, 0.2));
    subtleDeEmphasis = inverseShelf (c (150.0), std::pow (10.0, 0.2));
    warmEmphasis = shelf (c (150.0), std::pow (10.0, 0.25));
    warmDeEmphasis = inverseShelf (c (150.0), std::pow (10.0, 0.25));
    warmColour = shelf (c (212.0), std::pow (10.0, 0.3));
    subtleDcBlocker = dcBlocker (c (2.0));
    warmDcBlocker = dcBlocker (c (5.0));
    // One-pole glide with a 10 ms time constant; at 48 kHz each sample covers about 0.2 % of the
    // remaining distance.
    smoothingCoeff = 1.0 - std::exp (-1.0 / (0.01 * rate));
    crossfadeLength = std::max (1, (int) std::ceil (0.02 * rate));
    for (auto& perCharacter : characterStates)
        for (auto& state : perCharacter)
            state.reset();
    // Playback starts in the character last given to setOutput, with the gains already on target,
    // so nothing fades or glides in.
    currentCharacter = previousCharacter = characterSetting;
    characterFade = 0;
    updateGains();
    snapGains();
}

// Only stores the settings. Level, pan, polarity and auto gain reach the targets through
// updateGains, while the character and the mid/side switch are read by the next process call.
void OutputStage::setOutput (const Config& config, double autoGainDecibels) noexcept
{
    characterSetting = config.character;
    autoGainOn = config.autoGain;
    midSide = config.midSidePan;
    inverted = config.invert;
    levelDb = config.outputLevelDb;
    panPercent = config.outputPanPercent;
    // clamp would let a NaN through, so a non-finite auto gain becomes 0 dB before it can reach
    // the gains.
    autoGainDb = std::isfinite (autoGainDecibels) ? std::clamp (autoGainDecibels, -36.0, 36.0) : 0.0;
}

void OutputStage::updateGains() noexcept
{
    const double b = std::pow (10.0, ((autoGainOn ? autoGainDb : 0.0) + levelDb) / 20.0);
    // Stays positive because the polarity goes into the channel targets only; the ramp divides by
    // this gain.
    commonTarget = b;
    const double signedGain = inverted ? -b : b;
    const double p = std::clamp (panPercent / 100.0, -1.0, 1.0);
    if (numChannels == 2)
    {
        // Pan only attenuates the opposite side: at +50 the first gain halves and the second stays
        // full. With mid/side pan the pair scales mid and side instead of left and right.
        channelTarget[0] = p > 0.0 ? (1.0 - p) * signedGain : signedGain;
        channelTarget[1] = p < 0.0 ? (1.0 + p) * signedGain : signedGain;
    }
    else
    {
        channelTarget = { signedGain, signedGain };
    }
}

void OutputStage::snapGains() noexcept
{
    commonGain = commonTarget;
    channelGain = channelTarget;
    rampPosition = -1;
}

void OutputStage::startDelayedRamp (int delaySamples) noexcept
{
    // Freezes the gains reached so far as the starting point, with the channels held as ratios to
    // the common gain, so a call during a ramp continues from the current level. The target is
    // read per sample in rampGains.
    rampOldCommon = commonGain;
    for (size_t c = 0; c < 2; ++c)
        rampOldChannel[c] = channelGain[c] / commonGain;
    rampDelay = delaySamples;
    rampPosition = 0;
}

void OutputStage::settleCharacter (int characterNow) noexcept
{
    // characterSetting is left alone, so a value that differs from what the next process call
    // wants starts a fade there.
    currentCharacter = previousCharacter = characterNow;
    characterFade = 0;
}

void OutputStage::startBypassedAtUnity() noexcept
{
    previousCharacter = Character::clean;
    currentCharacter = Character::clean;
    characterFade = 0;
    // Called for its clearing of the ramp; the gains are then set to unity while the targets keep
    // their values, so leaving bypass glides from 1 to them.
    snapGains();
    commonGain = 1.0;
    channelGain = { 1.0, 1.0 };
}

double OutputStage::runCharacter (int character, CharacterState& s, double x) const noexcept
{
    if (character == Character::subtle)
    {
        const double e = s.emphasis.run (subtleEmphasis, x);
        // The bias of 0.14 makes the clipping asymmetric, which adds even harmonics. Subtracting
        // the clipped bias keeps silence at zero, and the DC blocker removes the offset that
        // depends on the signal.
        const double offset = softClip (0.14, 2.1);
        const double even = softClip (s.upEven.process (e, 0) + 0.14, 2.1) - offset;
        const double odd = softClip (s.upOdd.process (e, 1) + 0.14, 2.1) - offset;
        const double y = s.down.process (even, odd);
        return s.dcBlock.run (subtleDcBlocker, s.deEmphasis.run (subtleDeEmphasis, y));
    }
    if (character == Character::warm)
    {
        // Main path of Warm: lows are lifted before the clipper and lowered after it, so they
        // saturate first. The even and odd branches give the two samples at double rate that each
        // input sample needs.
        const double e = s.emphasis.run (warmEmphasis, 1.0654 * x);
        const double p = s.deEmphasis.run (warmDeEmphasis, s.down.process (softClip (s.upEven.process (e, 0), 3.3),
                                                                           softClip (s.upOdd.process (e, 1), 3.3)));
        const double sampleEven = softClip (s.sampleEven.process (x, 0), 2.0);
        const double sampleOdd = softClip (s.sampleOdd.process (x, 1), 2.0);
        const double colour = s.colour.run (warmColour, x);
        const double colourEven = softClip (s.colourEven.process (colour, 0), 2.0);
        const double colourOdd = softClip (s.colourOdd.process (colour, 1), 2.0);
        // Multiplying the signal by its bass-lifted copy gives a mostly positive, square-like
        // term: even harmonics plus DC, hence the blocker after the sum. The product is formed at
        // double rate because it widens the spectrum.
        const double q = s.productDown.process (colourEven * sampleEven, colourOdd * sampleOdd);
        return s.warmDcBlock.run (warmDcBlocker, p + 0.08480584 * q);
    }
    return x;
}

// A change of character (bypass wants Clean) fades from the one before; the new one starts from rest.
[[gnu::always_inline]] inline void OutputStage::takeCharacter (bool bypassed) noexcept
{
    const int wanted = bypassed ? Character::clean : characterSetting;
    if (wanted != currentCharacter)
    {
        // Only two characters can sound at once, so a change during a fade starts a new one from
        // the current character.
        previousCharacter = currentCharacter;
        currentCharacter = wanted;
        characterFade = crossfadeLength;
        if (wanted != Character::clean)
            for (auto& state : characterStates[(size_t) wanted - 1])
                state.reset();
    }
}

// Settled and clean: a plain gain per channel, or nothing at unity.
[[gnu::always_inline]] inline void OutputStage::applySettledGains (float* const* channels, int numSamples) const noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        // The test for unity uses the double gain, so a channel at exactly 1 keeps its samples bit
        // for bit.
        const float g = (float) channelGain[(size_t) c];
        if (channelGain[(size_t) c] != 1.0)
            for (int n = 0; n < numSamples; ++n)
                channels[c][n] *= g;
    }
}

// One sample of the delayed ramp: the common gain waits when it rises, then ramps in the reciprocal
// domain; the channel gains keep their ratios to it. Its end lands on the targets.
[[gnu::always_inline]] inline void OutputStage::rampGains() noexcept
{
    const double next = commonTarget;
    // A falling gain starts at once, a rising one waits. With a delay of 64 samples and a
    // 960-sample ramp, t stays 0 through position 63 and is 1/960 at position 64.
    const int wait = next > rampOldCommon ? rampDelay : 0;
    const double t = std::clamp ((double) (rampPosition - wait + 1) / crossfadeLength, 0.0, 1.0);
    ++rampPosition;
    // The reciprocal moves linearly: from 1 to 2 the midpoint is 1 / (0.25 + 0.5), about 1.33, not
    // 1.5.
    commonGain = 1.0 / (t / next + (1.0 - t) / rampOldCommon);
    for (size_t c = 0; c < 2; ++c)
        channelGain[c] = (t * channelTarget[c] / next + (1.0 - t) * rampOldChannel[c]) * commonGain;
    if (t >= 1.0)
        snapGains();
}

// One sample of the glides to the targets; each lands exactly on its target once within -180 dB of it.
[[gnu::always_inline]] inline void OutputStage::glideGains (double common, const std::array<double, 2>& targets) noexcept
{
    auto glide = [this] (double& gain, double target) {
        gain += (target - gain) * smoothingCoeff;
        // An exponential glide could stall just short of its target, and process needs exact
        // equality to take its settled path.
        if (std::fabs (target - gain) < 1.0e-9)
            gain = target;
    };
    glide (commonGain, common);
    glide (channelGain[0], targets[0]);
    glide (channelGain[1], targets[1]);
}

// One sample through the character, faded from the previous one while a change fades.
[[gnu::always_inline]] inline void OutputStage::characterSample (std::array<double, 2>& x) noexcept
{
    for (int c = 0; c < numChannels; ++c)
    {
        // States are stored at character - 1, Subtle first; the max keeps Clean, which uses no
        // state, on a valid index.
        const double now = runCharacter (currentCharacter, characterStates[(size_t) std::max (0, currentCharacter - 1)][(size_t) c], x[(size_t) c]);
        if (characterFade > 0)
        {
            const double before = runCharacter (previousCharacter, characterStates[(size_t) std::max (0, previousCharacter - 1)][(size_t) c], x[(size_t) c]);
            // The old character starts at full weight and ends at 1/crossfadeLength, so the first
            // faded sample continues the old sound without a step.
            x[(size_t) c] = now + (before - now) * characterFade / crossfadeLength;
        }
        else
        {
            x[(size_t) c] = now;
        }
    }
    // Counted once per sample, after the channel loop, so both channels fade with the same weight.
    if (characterFade > 0)
        --characterFade;
}

// One sample out with the channel gains: to mid and side and back for the mid/side pan, else per channel.
[[gnu::always_inline]] inline void OutputStage::writeSample (float* const* channels, int n, const std::array<double, 2>& x) const noexcept
{
    if (numChannels == 2 && midSide)
    {
        // Halving here makes the round trip exact at equal gains: left 1 and right 0 give mid 0.5
        // and side 0.5, which add up to 1 and cancel to 0.
        const double side = (x[0] - x[1]) / 2.0 * channelGain[1];
        const double mid = (x[0] + x[1]) / 2.0 * channelGain[0];
        channels[0][n] = (float) (mid + side);
        channels[1][n] = (float) (mid - side);
    }
    else
    {
        channels[0][n] = (float) (x[0] * channelGain[0]);
        if (numChannels == 2)
            channels[1][n] = (float) (x[1] * channelGain[1]);
    }
}

void OutputStage::process (float* const* channels, int numSamples, bool bypassed) noexcept
{
    takeCharacter (bypassed);
    // Bypass aims for unity without touching the stored targets, so they are still there when it
    // ends.
    const double common = bypassed ? 1.0 : commonTarget;
    const std::array<double, 2> targets = bypassed ? std::array<double, 2> { 1.0, 1.0 } : channelTarget;

    // Settled and clean (the usual case): a plain gain per channel, or nothing at unity.
    if (rampPosition < 0 && characterFade == 0 && currentCharacter == Character::clean && commonGain == common
        && channelGain == targets && ! (numChannels == 2 && midSide))
    {
        // The exact comparisons hold because glides and ramps land on their targets. Mid/side pan
        // is kept out, since its gains apply to mid and side, not to the channels.
        applySettledGains (channels, numSamples);
        return;
    }

    for (int n = 0; n < numSamples; ++n)
    {
        // Gains move before the sample is written, so the first sample of a block already carries
        // the first step of a change.
        if (rampPosition >= 0 && ! bypassed)
            rampGains();
        else
            glideGains (common, targets);
        std::array<double, 2> x { channels[0][n], numChannels == 2 ? (double) channels[1][n] : 0.0 };
        if (currentCharacter != Character::clean || characterFade > 0)
            characterSample (x);
        writeSample (channels, n, x);
    }
}
} // namespace vantor::eq
