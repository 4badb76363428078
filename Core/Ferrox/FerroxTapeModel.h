#pragma once

// One design of the recorder's signal path: the input electronics, and for the tape paths the record
// equalisation, the tape's averaged nonlinearity at four times the working rate (with the bias deviation
// beside it), and the reproduce equalisation, head bump and losses. Every path delays by 20 working-rate
// samples.

#include "Core/Ferrox/FerroxResamplers.h"
#include "Core/Ferrox/FerroxSettings.h"
#include "Core/Ferrox/FerroxShelf.h"
#include "Core/Ferrox/FerroxStereo.h"
#include "Core/Ferrox/FerroxTables.h"
#include "Core/Ferrox/FerroxToneSection.h"
#include "Shared/Svf.h"

#include <array>

namespace vantor::tape
{
inline constexpr int modelDelay = 20; // working-rate samples, on every path

/** The input path's delay line, matching the tape paths' resamplers. */
struct InputPathDelay
{
    std::array<Stereo, modelDelay> ring {};
    int position = 0;

    Stereo process (Stereo x) noexcept
    {
        const Stereo out = ring[(size_t) position];
        ring[(size_t) position] = x;
        position = position + 1 == modelDelay ? 0 : position + 1;
        return out;
    }
};

/** A curve averaged over the span the signal moves through around each 4x-rate sample, estimated from the
    slope of the last three inputs: a cheap stand-in for integrating the curve across the sample. The model
    averages the curve at u - d and u + d. */
template <typename Sample>
struct SlopeAveragedCurveOf
{
    Sample previous {}, beforePrevious {};

    /** The span's ends about u, from half the span d the last two inputs give; then remembers u. */
    void spanEnds (const Sample& u, Sample& low, Sample& high) noexcept
    {
        const Sample d = (3.0 * u - 4.0 * previous + beforePrevious) / 8.0;
        beforePrevious = previous;
        previous = u;
        low = u - d;
        high = u + d;
    }
};

/** For both bias rows at once: the ends of each 4x-rate sample's span, row A in lanes 0-1, row B in 2-3. */
using BiasPoints = std::array<Quad, 8>;

/** Coefficients, flags and curve references of one design together with the signal state they run on. A
    plain value: copying it copies the running filters too, so a new design can start from the old states. */
struct CoefficientSet
{
    int path = repro;
    const TransferCurve* curve = nullptr;
    bool nab = true;
    bool biasActive = false;
    bool notchPresent = false;
    Stereo calGain { 1.0, 1.0 }, reproGain { 1.0, 1.0 }, levelRatio { 1.0, 1.0 }; // in both lanes
    double biasFraction = 0.0, biasGainA = 1.0, biasGainB = 1.0;
    const TransferCurve* biasCurveA = nullptr;
    const TransferCurve* biasCurveB = nullptr;
    Stereo bell1Scale {}, bell2Scale {}, bell3Scale {}; // each bell's k (gain - 1) on its band output

    // Every filter runs both channels side by side.
    dsp::SvfOf<StereoFloat> inputHighPass, reproHighPass, bell1, bell2, bell3, reproLowPass, notch;
    OnePoleShelfOf<Stereo> nabRecord, nabReproduce, emphasis1Record, emphasis1Reproduce, emphasis2Record, emphasis2Reproduce, reproHfShelf;
    std::array<OnePoleShelfOf<Quad>, 2> biasShelves; // both bias rows side by side
    SlopeAveragedCurveOf<Stereo> mainSlope;
    SlopeAveragedCurveOf<Quad> biasSlope;
    Upsampler4xOf<Stereo> mainUp;
    Upsampler4xOf<Quad> biasUp;
    Decimator4xOf<Stereo> down;
    InputPathDelay inputPathDelay;
    ToneSection record, low, high;

    /** Designs every coefficient, flag and curve reference for the settings at the working rate; states stay,
        so a running set can be redesigned in place. Allocates nothing. */
    void design (const Settings& settings, double workingRate) noexcept;

    /** One working-rate sample of both channels; noise is the hiss injected at the reproduce head. */
    Stereo process (Stereo x, Stereo noise) noexcept;

    /** Zeroes every state; coefficients, flags and references stay. */
    void reset() noexcept;

    /** For a block of exactly silent input: once every state of the stages this design runs has decayed
        below -140 dB they are all set to exactly 0 (the stages it passes by hold theirs, as running does).
        True when they were: silence in then gives silence out and leaves them so. */
    bool settle() noexcept;

private:
    friend struct ModelPair;

    // One body built twice: for the SSE2 baseline and, with three-operand forms and broadcasts, for AVX2.
    template <bool wide>
    Stereo run (Stereo x, Stereo noise) noexcept;
    /** run's bias stage: the deviation of the bias set from the nominal, added to the 4x-rate samples y. */
    template <bool wide>
    void addBiasDeviation (Stereo v, std::array<Stereo, 4>& y) noexcept;
    Stereo processBaseline (Stereo x, Stereo noise) noexcept;
    Stereo processAvx2 (Stereo x, Stereo noise) noexcept;
};

/** Two designs through their crossfade, run side by side: the incoming set in lanes 0-1, the outgoing one in
    lanes 2-3, one AVX register where a set has an SSE2 one, every lane stepped exactly as its own set steps
    it. While loaded it holds both sets' filter, shelf, slope and resampler states (the sets keep their
    coefficients, flags and bias stages, which run on in place); store hands the states back. Both sets must
    run a tape path, and the input high-pass they share (one design, and equal states) runs once. */
struct ModelPair
{
    using QuadFloat = float __attribute__ ((vector_size (16)));
    using QuadMask = long long __attribute__ ((vector_size (32)));

    /** A state-variable filter with each set's coefficients in its lanes, stepped as dsp::SvfOf steps. */
    struct Svf
    {
        QuadFloat k {}, a1 {}, a2 {}, a3 {}, ic1eq {}, ic2eq {};
    };

    /** A stage that one set may pass by: on marks the lanes of the sets that run it. */
    struct Presence
    {
        bool any = false, all = false;
        QuadMask on {};
    };

    /** A tone section of both sets: its four shelves (lower first, second, upper first, second). */
    struct Tone
    {
        Presence presence;
        Quad fraction {};
        std::array<OnePoleShelfOf<Quad>, 4> shelves;
    };

    /** Whether the two sets can run side by side from their present states. */
    static bool canPair (const CoefficientSet& incoming, const CoefficientSet& outgoing) noexcept;

    /** Takes both sets' coefficients and states. Until store the sets run only through process, each call
        given them the same way round (they hold no pointers here, so an owner may be copied). */
    void load (CoefficientSet& incoming, CoefficientSet& outgoing) noexcept;

    /** Gives both sets their states back as they ran. */
    void store (CoefficientSet& incoming, CoefficientSet& outgoing) const noexcept;

    /** One working-rate sample of both sets: what each set's process would return. */
    void process (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept;

private:
    template <bool wide>
    void run (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept;
    template <bool wide>
    void runTape (CoefficientSet& incoming, CoefficientSet& outgoing, const Quad& v, std::array<Quad, 4>& y) noexcept;
    void runReproduce (const std::array<Quad, 4>& y, const Quad& noise, Quad& z) noexcept;
    void processBaseline (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept;
    void processAvx2 (CoefficientSet& incoming, CoefficientSet& outgoing, Stereo x, Stereo noise, Stereo& incomingOut, Stereo& outgoingOut) noexcept;

    dsp::SvfOf<StereoFloat> inputHighPass;
    Svf reproHighPass, bell1, bell2, bell3, reproLowPass, notch;
    Quad calGain {}, reproGain {}, bell1Scale {}, bell2Scale {}, bell3Scale {};
    OnePoleShelfOf<Quad> nabRecord, nabReproduce, emphasis1Record, emphasis1Reproduce, emphasis2Record, emphasis2Reproduce, reproHfShelf;
    Presence nab, notchPresence;
    bool biasActive[2] = { false, false };
    Tone record, low, high;
    const TransferCurve* curves[2] = { nullptr, nullptr };
    int outgoingCurveOffset = 0; // in doubles from the incoming curve's table to the outgoing one's
    SlopeAveragedCurveOf<Quad> mainSlope;
    Upsampler4xOf<Quad> mainUp;
    Decimator4xOf<Quad> down;
};
} // namespace vantor::tape
