#pragma once

#include "Core/Clawcomp/ClawcompParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/StereoLanes.h"
#include "Shared/Svf.h"

#include <array>
#include <span>

namespace vantor::distress
{

/** Gain reduction (dB) a ratio's measured curve asks for at a detector level (linear); 0 for "1:1".
    Above 0 dBFS the curve continues along its last segment. */
double reductionTarget (int ratio, double detectorLevel);

/** Compressor with eight measured gain-reduction curves, a fast/slow/hold envelope, three distortion
    modes and knob-position controls. The detector, envelopes and audio path run in double precision. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = true, .mixAfterCore = true }>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    VANTOR_FRAME_PROCESS_DECLARATIONS;
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right); }
    /** Both core samples of a host sample through the 2x pair, their detectors' logarithms side by side. */
    __attribute__ ((always_inline)) void processCorePair (float& left0, float& right0, float& left1, float& right1)
    {
        if (numChannels == 2)
            processFramePair<true> (left0, right0, left1, right1);
        else
            processFramePair<false> (left0, right0, left1, right1);
    }

    void processFrame (float& left, float& right);
    template <bool stereo>
    void processFramePair (float& left0, float& right0, float& left1, float& right1);

    /** Decayed state goes to exactly 0 (Shared/Rest.h), so silence brings the engine to rest. */
    void finishBlock() noexcept;
    bool atRest() const noexcept;

private:
    /** Both channels side by side in SSE2 lanes (on a mono bus the second lane repeats the first, but
        its detector filters run only with a key). */
    struct Channels
    {
        dsp::OnePoleDoublePair detectorHighPass; // 107 Hz
        dsp::OnePoleDoublePair audioHighPass;    // 62 Hz
        dsp::OnePoleDoublePair dcBlock;          // 2 Hz
        dsp::SvfOf<dsp::FloatLanes> emphasis;            // 6500 Hz, Q 0.6
        dsp::SvfOf<dsp::FloatLanes> audioHighPassSecond; // 38 Hz, Q 0.8
        __m128d fast = _mm_setzero_pd(), slow = _mm_setzero_pd(), hold = _mm_setzero_pd(), applied = _mm_setzero_pd(); // dB of reduction
    };

    /** The smoothed controls of one sample, in the order of the ramps below, in both lanes. */
    struct Controls
    {
        __m128d inGain, outGain, a, b, c, audioBlend, detectorBlend, emphasisAmount, linkAmount;
    };

    /** The scaled input and the detector's target level of one core sample, both channels. */
    struct Front
    {
        __m128d x, target;
    };

    Front detectorFront (float left, float right, const Controls& controls, bool stereo) noexcept;
    __m128d envelope (__m128d target) noexcept;
    __m128d envelopeNoted (__m128d target, bool stereo) noexcept;
    void store (__m128d out, float& left, float& right, bool stereo) noexcept;
    __m128d audioPath (__m128d x, __m128d reduction, const Controls& controls) noexcept;

    /** One sample further along the ramps; once they have all arrived, the values they hold. */
    const Controls& advanceControls() noexcept;
    void holdControls() noexcept;

    Channels channels;
    dsp::LinearRamp inputGain, outputGain, evenTerm, saturation, reductionEvenTerm, audioHighPassBlend, detectorHighPassBlend,
        emphasisBlend, linkBlend;
    Controls held {};
    Controls glidingFirst {}; // the first core sample's controls of a pair while the ramps glide
    int glideSamplesLeft = 0; // every ramp has arrived when 0 (they share one length)
    // Envelope coefficients in both lanes.
    __m128d attackCoeff {}, slowAttackCoeff {}, releaseCoeff {}, slowCoeff {}, holdReleaseCoeff {};
    __m128d holdFactor = _mm_set1_pd (0.35);
    __m128d emphasisBandGain {}, emphasisTrimGain {}; // the detector's high shelf, from the emphasis filter's band
    int ratioInUse = 4;
};
} // namespace vantor::distress
