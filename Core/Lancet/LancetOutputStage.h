#pragma once

#include "Core/Lancet/LancetConfig.h"
#include "Core/Lancet/LancetSections.h"

#include <array>

namespace vantor::eq
{
/** The equaliser's last stage: the character (saturation around the 2x half-band pair), then output level
    with auto gain, pan or mid/side pan and polarity. Gains glide over 10 ms, or ramp after a delay when a
    latent change has to arrive first. */
class OutputStage
{
public:
    struct FirstOrder
    {
        double b0 = 1.0, b1 = 0.0, a1 = 0.0;
    };
    struct FirstOrderState
    {
        double x1 = 0.0, y1 = 0.0;
        double run (const FirstOrder& f, double x) noexcept;
    };

    void prepare (double rate, int channels) noexcept;
    /** Takes a configuration's output fields (character, auto gain, pan mode, invert, level, pan). */
    void setOutput (const Config& config, double autoGainDecibels) noexcept;
    void updateGains() noexcept;
    void snapGains() noexcept;
    /** Starts a ramp of the common gain that waits `delaySamples` when it rises. */
    void startDelayedRamp (int delaySamples) noexcept;
    /** Drops a pending ramp: the gains glide to their targets. */
    void stopRamp() noexcept { rampPosition = -1; }
    void process (float* const* channels, int numSamples, bool bypassed) noexcept;

    double commonTargetGain() const noexcept { return commonTarget; }
    double currentCommonGain() const noexcept { return commonGain; }
    std::array<double, 2> channelTargets() const noexcept { return channelTarget; }
    std::array<double, 2> currentChannelGains() const noexcept { return channelGain; }
    int character() const noexcept { return characterSetting; }
    bool isRamping() const noexcept { return rampPosition >= 0; }

    /** After a forced change: the character in place at once, without a fade. */
    void settleCharacter (int characterNow) noexcept;
    /** A bypassed zero-latency engine starts from unity gains and a clean character. */
    void startBypassedAtUnity() noexcept;

private:
    struct CharacterState
    {
        FirstOrderState emphasis, deEmphasis, dcBlock;
        AllpassBranch upEven, upOdd;
        HalfbandDecimator down;
        // Warm's parallel product path
        FirstOrderState colour;
        AllpassBranch sampleEven, sampleOdd, colourEven, colourOdd;
        HalfbandDecimator productDown;
        FirstOrderState warmDcBlock;
        void reset() noexcept { *this = {}; }
    };

    double runCharacter (int character, CharacterState& state, double x) const noexcept;

    // The stages of process: the character's change, the settled plain gains, and per sample the gains'
    // delayed ramp or glides, the character and the output with level and pan.
    void takeCharacter (bool bypassed) noexcept;
    void applySettledGains (float* const* channels, int numSamples) const noexcept;
    void rampGains() noexcept;
    void glideGains (double common, const std::array<double, 2>& targets) noexcept;
    void characterSample (std::array<double, 2>& x) noexcept;
    void writeSample (float* const* channels, int n, const std::array<double, 2>& x) const noexcept;

    int characterSetting = Character::clean;
    bool autoGainOn = false;
    bool midSide = false;
    bool inverted = false;
    double levelDb = 0.0;
    double panPercent = 0.0;
    double autoGainDb = 0.0;

    int previousCharacter = Character::clean;
    int currentCharacter = Character::clean;
    int characterFade = 0;
    // per character (Subtle, Warm) and channel
    std::array<std::array<CharacterState, 2>, 2> characterStates {};

    FirstOrder subtleEmphasis, subtleDeEmphasis, warmEmphasis, warmDeEmphasis, warmColour, subtleDcBlocker, warmDcBlocker;

    double sampleRate = 48000.0;
    int numChannels = 2;
    double smoothingCoeff = 0.0;
    int crossfadeLength = 960;

    double commonTarget = 1.0;
    std::array<double, 2> channelTarget { 1.0, 1.0 };
    double commonGain = 1.0;
    std::array<double, 2> channelGain { 1.0, 1.0 };
    int rampPosition = -1;
    int rampDelay = 0;
    double rampOldCommon = 1.0;
    std::array<double, 2> rampOldChannel { 1.0, 1.0 };
};
} // namespace vantor::eq
