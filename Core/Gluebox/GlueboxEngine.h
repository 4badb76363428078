#pragma once

#include "Shared/AvxClone.h"
#include "Core/Gluebox/GlueboxParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/FastExpLog.h"
#include "Shared/Rest.h"
#include "Shared/SvfPair.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>
#include <span>
#include <utility>

namespace vantor::buscomp
{

/** Feedback bus compressor: the detector hears the compressed signal, and the gain computer's implicit
    equation is solved at four sub-steps per core sample so fast attacks stay stable. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:
    static constexpr double maxReductionDb = 28.334;


    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** The frame's process, compiled beside the core, whose bodies it calls directly. */
    VANTOR_FRAME_PROCESS_DECLARATIONS;
    [[gnu::always_inline]] void processCore (float& left, float& right);
    /** Both core samples of a host sample through the 2x pair, the same as processCore on each in turn. */
    [[gnu::always_inline]] void processCorePair (float& left0, float& right0, float& left1, float& right1);
    void finishBlock() noexcept;
    bool atRest() const noexcept;
    /** Silent in, silent out, and only the release still moving: it then falls by a fixed factor per
        sub-step, which advanceThroughSilence applies to a whole skipped chunk at once. */
    bool restsBesideDecay() const noexcept;
    void advanceThroughSilence (int numSamples) noexcept;

private:
    /** processCore's work, also built for AVX; called from this engine's own file only, so that the
        resolver lives there alone (a clone set must not be called from other files). */
    VANTOR_WITH_AVX_CLONE void processCoreBody (float& left, float& right);

    /** The detector's gain 10^(-(g wFast + slow wSlow) / 20) as a function of the trial reduction g
        within one sub-step, from its value at an anchor reduction: 1 with a key (the loop is open). */
    struct FeedbackGain
    {
        double anchor = 0.0, gainAtAnchor = 1.0;
        double slope = 0.0; // wFast ln10 / 20

        /** exp (x): a Taylor polynomial where it is exact to double rounding (|x| below 1e-3, where the
            first term left out of the quartic is under 1e-17; the steps between trials at the usual time
            constants), the accurate polynomial exp elsewhere. */
        static double expOfStep (double x) noexcept
        {
            if (std::abs (x) < 1.0e-3) [[likely]]
                return 1.0 + x * (1.0 + x * (0.5 + x * (1.0 / 6.0 + x * (1.0 / 24.0))));
            return dsp::expAccurate (x);
        }
        /** expOfStep for x <= 0 (a step toward more reduction): the same, its range check one comparison. */
        static double expOfDescent (double x) noexcept
        {
            if (x > -1.0e-3) [[likely]]
                return 1.0 + x * (1.0 + x * (0.5 + x * (1.0 / 6.0 + x * (1.0 / 24.0))));
            return dsp::expAccurate (x);
        }
        /** The bound on the release steps' exp argument below which ClosedLoop::shortExp serves. */
        static constexpr double smallStep = 2.0e-4;
        void moveTo (double reduction, double gain) noexcept
        {
            anchor = reduction;
            gainAtAnchor = gain;
        }
        template <bool keyed>
        double at (double reduction) const noexcept
        {
            if constexpr (keyed)
                return 1.0;
            else
                return gainAtAnchor * expOfStep ((anchor - reduction) * slope);
        }
    };

    /** The gain computer's offset and scale of one core sample, in double. */
    struct Law
    {
        double offset, scale;

        /** The static target T for a detector gain and level. */
        double target (double gain, double level) const noexcept
        {
            // min (max (v, 0), M) as one maxsd and one minsd, operands in the order that gives
            // std::max's and std::min's results (NaN and signed zeros included).
            const __m128d v = _mm_set_sd ((gain * level - offset) * scale);
            return _mm_cvtsd_f64 (_mm_min_sd (_mm_set_sd (maxReductionDb), _mm_max_sd (_mm_setzero_pd(), v)));
        }
    };

    struct SubStepResult
    {
        double reduction, slowState, sum, gainProduct; // sum: the closed loop's is already their mean
    };
    /** The four sub-steps of one core sample with a key: the loop is open, the detector's gain 1. */
    [[gnu::always_inline]] SubStepResult runKeyedSubSteps (double level, const Law& law, FeedbackGain& loop) const;

    /** The closed loop's sub-steps in terms of the detector's scaled level K = scale C: the target at a
        gain G is clamp (G K - offset scale), and each move of the reduction multiplies the gain at the
        sub-step's start by the exp of a small step. The rates below follow the coefficients. */
    struct ClosedLoop
    {
        double slope = 0.0, release = 0.0, releaseSlope = 0.0, slowRate = 0.0, slowExponent = 0.0;
        double attack = 0.0, onePlusAttack = 1.0, attackSlope = 0.0;
        double smallestAttack = 0.0; // F0 - gr below which the attack's bracket is under 1e-7 dB and gr stays
        double negativeSlope = 0.0;
        double meanFast = 0.0, meanSlow = 0.0; // wFast and wSlow over the sub-steps, for their weighted mean

        /** exp (x) by its quadratic, for the release's steps where they are small (|x| below
            FeedbackGain::smallStep, see releaseStepsAreSmall) and the slow state's (|x| below 2e-5: at most
            maxReductionDb slowCoeff wSlow ln10 / 20, slowCoeff under 6e-6 at core rates from 44.1 kHz): the
            term left out stays below 1.4e-12 relative, and over the 128 sub-steps between exact gains
            (exactGainInterval) the carried gain keeps within 2e-10 of its exact value. */
        static double shortExp (double x) noexcept { return 1.0 + x * (1.0 + 0.5 * x); }
        /** With no offset the target G K is never negative: only the cap is left to clamp (the same result). */
        template <bool offsetFree>
        static double clampTarget (double t) noexcept
        {
            if constexpr (offsetFree)
                return maxReductionDb < t ? maxReductionDb : t; // minsd's operand order
            else
                return clampTarget (t);
        }
        static double clampTarget (double t) noexcept
        {
            // Only the low lane counts; the value in both (one instruction, as zeroing the upper would be).
            const __m128d v = _mm_set1_pd (t);
            return _mm_cvtsd_f64 (_mm_min_sd (_mm_set_sd (maxReductionDb), _mm_max_sd (_mm_setzero_pd(), v)));
        }
    };
    /** One sub-step's move of the reduction: the new reduction, the factor by which the feedback gain
        changed, and the target there (with the slow state unmoved). */
    struct Move
    {
        double reduction, factor, target;
    };
    template <bool smallReleaseSteps, bool offsetFree>
    [[gnu::always_inline]] static Move releaseMove (double from, double f0, double aK, double offsetScaled, const ClosedLoop& c) noexcept;
    template <bool offsetFree>
    [[gnu::always_inline]] Move attackMove (double from, double f0, double aK, double gain, double detector, const Law& law) const noexcept;
    /** attackMove's rare cases, out of line so the usual one keeps its registers. */
    [[gnu::noinline]] Move attackMoveInBracket (double from, double f0, double aK, double gain, double detector, const Law& law) const noexcept;

    /** The closed loop's state between core samples, in registers while a call runs. */
    struct LoopState
    {
        double reduction, slowState, gain; // gr, slow and the carried feedback gain
        int countdown;                     // exactGainCountdown
    };
    template <bool smallReleaseSteps, bool slowWeighted, bool offsetFree>
    [[gnu::always_inline]] SubStepResult runClosedSubSteps (double level, double previous, const Law& law, LoopState& state) const;
    /** A core sample's mean reduction and the product of its sub-steps' feedback gains. */
    struct CoreSampleResult
    {
        double average, gainProduct;
    };
    /** One core sample of the closed loop after the detector: the state moved on. */
    template <bool smallReleaseSteps, bool slowWeighted, bool offsetFree>
    [[gnu::always_inline]] CoreSampleResult closedCoreSample (double level, double previous, const Law& law, LoopState& state);
    /** The gain a core sample applies (the fourth root of its product), the meters moved on. */
    [[gnu::always_inline]] double appliedGain (const CoreSampleResult& result) noexcept;
    void storeLoopState (const LoopState& state, double level) noexcept
    {
        gr = state.reduction;
        slow = state.slowState;
        carriedGain = state.gain;
        exactGainCountdown = state.countdown;
        previousLevel = level;
    }

    struct CoreControls
    {
        float scale, offset, makeup, blend;
    };
    [[gnu::always_inline]] CoreControls advanceControls() noexcept;
    [[gnu::always_inline]] static double detectorLevel (dsp::SvfPair& filters, __m128 detectorIn, bool bothChannels, float blend) noexcept;
    /** Both core samples' left and right in io's lanes, the outputs returned in the same lanes; a build
        for each channel count. */
    template <bool stereo>
    [[gnu::always_inline]] __m128 processPairBody (__m128 io);
    VANTOR_WITH_AVX_CLONE __m128 processStereoPair (__m128 io);
    VANTOR_WITH_AVX_CLONE __m128 processMonoPair (__m128 io);
    /** The closed loop on the two core samples in turn. */
    [[gnu::always_inline]] std::pair<CoreSampleResult, CoreSampleResult> closedPair (double level0, double level1, const Law& law0, const Law& law1,
                                                                 bool offsetFree, LoopState& state);

    template <bool keyed>
    [[gnu::always_inline]] double solveAttack (double from, double level, double f0, const Law& law, const FeedbackGain& loop) const;

    dsp::LinearRamp scale, offset, makeupGain, highPassBlend;
    int controlsGliding = 0; // the longest of their remaining glides: 0 once all four hold their values
    double attackCoeff = 0.0, releaseCoeff = 0.0, slowCoeff = 0.0;
    double wFast = 1.0, wSlow = 0.0;
    bool autoRelease = true;
    // A release step moves the reduction by at most releaseCoeff maxReductionDb, so its exp argument stays
    // within releaseCoeff maxReductionDb wFast ln10 / 20: below FeedbackGain::smallStep (every release at
    // core rates from 88.2 kHz) the short polynomial serves without a range check.
    bool releaseStepsAreSmall = false;
    /** Which build of the closed loop's sub-steps the coefficients call for: the short exp for the release
        steps with the slow state weighted (AUTO) or not (a fixed release), or the range-checked exp. */
    enum class ClosedVariant
    {
        slowWeighted,
        fixedRelease,
        general
    };
    ClosedVariant closedVariant = ClosedVariant::general;
    ClosedLoop closedLoop;
    dsp::SvfPair detectorFilters; // left and right, or the key's two channels

    // Feedback state, in dB of reduction.
    double gr = 0.0;
    double slow = 0.0;
    double average = 0.0;
    double previousLevel = 0.0;

    // The feedback gain at (gr, slow), carried between core samples; exact again when the countdown ends.
    static constexpr int exactGainInterval = 32;
    double carriedGain = 1.0;
    int exactGainCountdown = 0;
};
} // namespace vantor::buscomp
