#pragma once

#include "Shared/AvxClone.h"
#include "Shared/DryDelayLine.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/HalfbandOversampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <emmintrin.h>
#include <limits>

// An engine whose process is the frame's declares it with VANTOR_FRAME_PROCESS_DECLARATIONS in its class
// and defines it with VANTOR_FRAME_PROCESS_DEFINITIONS (its class) in its own .cpp, beside its core: the
// frame's spans, the oversampler's glue and the inlined core then compile into one flattened body that is
// also built for AVX (the same operations in the same order, so the same output), sparing the calls and the
// register copies and spills of the two-operand SSE2 forms on every core sample.
#define VANTOR_FRAME_PROCESS_DECLARATIONS                                                  \
    bool process (float* const* frameChannels, int channelCount, int numSamples);              \
    VANTOR_WITH_FLATTENED_AVX_CLONE bool processWithFrame (float* const* frameChannels, int channelCount, int numSamples)
#define VANTOR_FRAME_PROCESS_DEFINITIONS(EngineClass)                                              \
    bool EngineClass::process (float* const* frameChannels, int channelCount, int numSamples)           \
    {                                                                                              \
        return VANTOR_AVX_CHOSEN (processWithFrame (frameChannels, channelCount, numSamples));          \
    }                                                                                              \
    VANTOR_WITH_FLATTENED_AVX_CLONE bool EngineClass::processWithFrame (float* const* frameChannels, int channelCount, int numSamples) \
    {                                                                                              \
        return EngineFrame::process (frameChannels, channelCount, numSamples);                          \
    }

namespace vantor::dsp
{
/** The points where a core engine's skeleton differs from the common one. */
struct FrameOptions
{
    bool sharedOversampler = true; // the 2x half-band pair below 88 kHz
    bool keyInput = false;         // a sidechain key feeds the detector
    bool mixAfterCore = true;      // the frame mixes wet and dry before the bypass crossfade; when false,
                                   // the engine mixes inside processCore, advancing mixRamp itself
    int mixMilliseconds = 20;      // the glide of mixRamp
    int coreDelay = 0;             // samples of the core rate by which the engine's own core delays (even
                                   // when oversampled); the dry path and the reported latency add it
};

/** The skeleton every core engine shares: settings contract, input sanitising, dry alignment,
    2x oversampling, mix, bypass crossfade, recovery from non-finite output and block peaks.

    Derived supplies the hooks of EngineFrameBase (defaultSettings, settingsInRange, updateCoefficients,
    snapSmoothing, resetState; all called on the thread that calls the frame) and:
      void prepareState();                              // ramp lengths and rate-dependent members
      void processCore (float& left, float& right);     // once per core sample, in place

    Optionally, for an engine that gains from having both core samples of a host sample at once (its
    stateless steps of the two side by side) when oversampling:
      void processCorePair (float& left0, float& right0, float& left1, float& right1);
                                                        // the same as processCore on each pair in turn

    Optionally, for an engine with a stage of its own at the host rate around the (oversampled) core:
      void beginHostSample();                           // before the core, once per host sample
      void scaleHostInput (std::array<float, 2>& wet);  // the sanitised input of the wet path only, before
                                                        // the core (the dry path keeps it unscaled)
      void finishHostSample (std::array<float, 2>& wet); // after decimation, before the mix
      bool hostOutputIdle() const;                      // true while finishHostSample would change nothing
                                                        // (neither the wet samples nor its own state): the
                                                        // frame then skips it for the run of samples ahead
    Each is called once per host sample in sample order, but through the 2x pair the frame runs a span in
    passes (scaleHostInput and the ramps over the span, then the core, then decimation, finishHostSample
    and the mix over runs of samples), so these stages and the ramps must not read what the core writes
    or write what it reads; beginHostSample stays beside the core.

    Optionally, for an engine whose output gain follows the mix (so mix 0 is the dry signal times the gain):
      float advanceGainAfterMix();                      // once per host sample; scales the mixed signal

    Optionally, where an engine does more than the frame around a whole call (the engine adds to the
    frame's members through these hooks, never by redeclaring them):
      bool finishPrepare();                             // after a preparation; false refuses it
      void finishBlock();                               // after a block the frame processed
      void finishMeters (ModuleMeters& m) const;        // after the frame filled the block's meters
    and EngineFrameBase's beginApply. Hooks are public members: the frame does not see private ones.
    An engine whose core delays by a time rather than a count of samples gives it as
      int coreDelayAtRate() const;                      // core samples at coreRate, added to coreDelay */
template <typename Derived, typename SettingsType, FrameOptions options>
class EngineFrame : public EngineFrameBase<Derived, SettingsType>
{
    using Base = EngineFrameBase<Derived, SettingsType>;

public:
    using typename Base::Settings;

    static constexpr int oversamplerLatency = 47;
    static constexpr double oversamplingCeilingHz = 88000.0;

    bool prepare (double newSampleRate, int newNumChannels, bool allowOversampling)
    {
        if (! this->acceptFormat (newSampleRate, newNumChannels))
            return false;

        oversampling = options.sharedOversampler && allowOversampling && this->sampleRate < oversamplingCeilingHz;
        coreRate = this->sampleRate * (oversampling ? 2.0 : 1.0);

        mainOversamplers.reset();
        suspectSamples = 0;
        if constexpr (options.keyInput)
            resetOversamplerPair (keyOversamplers);

        for (auto& line : dry)
            line.setDelay (latencySamples());

        this->setFrameRampLengths (options.mixMilliseconds / 1000.0);
        this->derived().prepareState();

        this->startFromDefaults();
        gainReductionMax = 0.0f;
        if constexpr (requires (Derived& d) { d.finishPrepare(); })
            return this->derived().finishPrepare();
        return true;
    }

    bool process (float* const* channels, int channelCount, int numSamples)
    {
        if (! this->acceptsBlock (channels, channelCount, numSamples))
            return false;

        this->inputPeak = this->outputPeak = gainReductionMax = 0.0f;
        Span span;
        for (int start = 0; start < numSamples; start += spanLength)
        {
            const int n = std::min (spanLength, numSamples - start);
            span.in = { span.input[0].data(), span.input[1].data() };
            // Through the 2x pair the sanitised input goes straight into the upsampler's history, unless
            // the engine scales it first (the dry path keeps it unscaled).
            if (oversampling && ! hasScaleHostInput)
            {
                span.in[0] = mainOversamplers.input (0);
                if (this->numChannels == 2)
                    span.in[1] = mainOversamplers.input (1);
            }
            loadSpan (channels, start, n, span);
            for (int c = 0; c < this->numChannels; ++c)
                dry[(size_t) c].processBlock (span.in[(size_t) c], span.dry[(size_t) c].data(), n);

            // While neither frame ramp glides, their values hold for the whole span.
            const bool rampsHeld = this->bypassRamp.remaining == 0 && (! options.mixAfterCore || this->mixRamp.remaining == 0);
            if (this->numChannels == 2)
                rampsHeld ? runSpan<true, true> (channels, start, n, span) : runSpan<true, false> (channels, start, n, span);
            else
                rampsHeld ? runSpan<false, true> (channels, start, n, span) : runSpan<false, false> (channels, start, n, span);
        }

        if constexpr (requires (Derived& d) { d.finishBlock(); })
            this->derived().finishBlock();
        return true;
    }

    /** The key of the current block; null or a count below 1 clears it. */
    void setKeyInput (const float* const* keyChannels, int count) noexcept
        requires (options.keyInput)
    {
        const bool present = keyChannels != nullptr && count > 0;
        keyBlock = present ? keyChannels : nullptr;
        keyChannelCount = present ? std::min (count, 2) : 0;
    }

    int latencySamples() const noexcept
    {
        const int delay = options.coreDelay + rateCoreDelay();
        return oversampling ? oversamplerLatency + delay / 2 : delay;
    }

    /** The block's peaks and its largest gain reduction in dB, as the engine recorded it in
        gainReductionMax (an engine that records something else there converts it in finishMeters). */
    ModuleMeters meters() const noexcept
    {
        auto m = Base::meters();
        m.gainReductionDb = gainReductionMax;
        if constexpr (requires (const Derived& d, ModuleMeters& filled) { d.finishMeters (filled); })
            this->derived().finishMeters (m);
        return m;
    }

    bool isOversampling() const noexcept { return oversampling; }
    double getCoreRate() const noexcept { return coreRate; }
    float blockInputPeak() const noexcept { return this->inputPeak; }
    float blockOutputPeak() const noexcept { return this->outputPeak; }
    float blockGainReductionMax() const noexcept { return gainReductionMax; }

protected:
    EngineFrame() = default;

    bool hasKey() const noexcept
    {
        if constexpr (options.keyInput)
            return keyBlock != nullptr && keyChannelCount > 0;
        else
            return false;
    }

    /** The key sample for the core call in progress; the second channel repeats a mono key. Call once per
        channel per core call, then nextKeyPhase(). */
    float keyValue (int channel) const noexcept requires (options.keyInput)
    {
        return keyOversamplers.values[(size_t) channel][(size_t) keyOversamplers.phase];
    }

    /** Zeroes the dry delays, for an engine whose recovery forgets the dry signal too. */
    void clearDryDelays() noexcept
    {
        for (auto& line : dry)
            line.reset();
        dryCleared = true;
    }

    void nextKeyPhase() noexcept requires (options.keyInput)
    {
        if (oversampling)
            keyOversamplers.phase ^= 1;
    }

    double coreRate = 96000.0;
    bool oversampling = false;
    float gainReductionMax = 0.0f;

private:
    /** Core samples by which a core delays that depend on the core rate: Derived's coreDelayAtRate()
        (read from coreRate) when it has one. */
    int rateCoreDelay() const noexcept
    {
        if constexpr (requires (const Derived& d) { d.coreDelayAtRate(); })
            return this->derived().coreDelayAtRate();
        else
            return 0;
    }

    /** The frame works through a block in spans of this many samples: inputs are sanitised, peaked and
        delayed for a whole span at once, then the core runs sample by sample and the mix four at a time. */
    static constexpr int spanLength = 64;

    struct Span
    {
        std::array<std::array<float, spanLength>, 2> input; // sanitised, unless the 2x pair holds them
        std::array<float*, 2> in;                            // where the sanitised input is
        std::array<std::array<float, spanLength>, 2> dry;
        std::array<std::array<float, spanLength + 8>, 2> wet; // the core's output at the host rate (and room
                                                               // for the decimator's last vector)
        std::array<float, spanLength> mix, bypass, gain;   // per sample, while they glide
        std::array<std::array<float, spanLength>, 2> key;  // sanitised, the second channel repeating a mono key
    };

    void loadSpan (const float* const* channels, int start, int count, Span& span) noexcept
    {
        const float* left = channels[0] + start;
        const float* right = this->numChannels == 2 ? channels[1] + start : left;
        float* const toLeft = span.in[0];
        float* const toRight = span.in[1];
        // sanitise four samples at a time: a non-finite sample becomes +0, the rest are clamped to +-64
        // (maxps and minps keep the sample itself unless it lies beyond the bound, as std::clamp does).
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 largest = _mm_set1_ps (std::numeric_limits<float>::max());
        const __m128 low = _mm_set1_ps (-64.0f), high = _mm_set1_ps (64.0f);
        auto clean = [&] (__m128 x, __m128& peak) {
            const __m128 finite = _mm_cmple_ps (_mm_and_ps (x, magnitudeMask), largest);
            const __m128 y = _mm_and_ps (finite, _mm_min_ps (_mm_max_ps (x, low), high));
            peak = _mm_max_ps (peak, _mm_and_ps (y, magnitudeMask));
            return y;
        };
        __m128 peak = _mm_set1_ps (this->inputPeak);
        int i = 0;
        for (; i + 4 <= count; i += 4)
        {
            _mm_storeu_ps (toLeft + i, clean (_mm_loadu_ps (left + i), peak));
            _mm_storeu_ps (toRight + i, clean (_mm_loadu_ps (right + i), peak));
        }
        for (; i < count; ++i)
        {
            _mm_store_ss (toLeft + i, clean (_mm_load_ss (left + i), peak));
            _mm_store_ss (toRight + i, clean (_mm_load_ss (right + i), peak));
        }
        alignas (16) std::array<float, 4> lanes;
        _mm_store_ps (lanes.data(), peak);
        this->inputPeak = std::max (std::max (lanes[0], lanes[1]), std::max (lanes[2], lanes[3]));
    }

    /** The mix and bypass values that hold for a span while the ramps do not glide. */
    struct MixControls
    {
        float mix;
        float bypass;
    };

    static constexpr bool hasGainAfterMix = requires (Derived& d) { d.advanceGainAfterMix(); };
    static constexpr bool hasScaleHostInput = requires (Derived& d, std::array<float, 2>& w) { d.scaleHostInput (w); };
    static constexpr bool hasFinishHostSample = requires (Derived& d, std::array<float, 2>& w) { d.finishHostSample (w); };
    static constexpr bool hasHostOutputIdle = requires (const Derived& d) { d.hostOutputIdle(); };

    /** Whether the engine's host-rate output stage has work to do on the samples ahead. */
    bool hostOutputActive() const noexcept
    {
        if constexpr (! hasFinishHostSample)
            return false;
        else if constexpr (hasHostOutputIdle)
            return ! this->derived().hostOutputIdle();
        else
            return true;
    }

    /** Bounds under which the mix below cannot leave the finite range: the dry sample is sanitised to
        +-64, so with |wet| <= 2^40 and mix, bypass and gain within 2^20 every product and sum stays far
        below the largest float. A sample outside them takes the exact per-sample path with recovery. */
    static constexpr float safeWet = 0x1p40f;
    static constexpr float safeControl = 0x1p20f;
    /** The oversampled core's outputs within this bound decimate to a wet sample within safeWet (the
        taps' magnitudes and the plain stream's 0.5 add up to less than 2). */
    static constexpr float safeCoreOutput = 0x1p38f;

    template <bool stereo, bool rampsHeld>
    void runSpan (float* const* channels, int start, int n, Span& span) noexcept
    {
        if (oversampling)
            runOversampledSpan<stereo, rampsHeld> (channels, start, n, span);
        else
            runSpan<stereo, rampsHeld, false> (channels, start, n, span);
    }

    /** Whether the mix and bypass ramps stay within safeControl for the span (a linear glide stays
        between its ends). */
    bool controlsSafe() const noexcept
    {
        bool safe = true;
        for (const auto* ramp : { &this->mixRamp, &this->bypassRamp })
            safe = safe && std::abs (ramp->value) <= safeControl && std::abs (ramp->target) <= safeControl;
        return safe;
    }

    /** The span at the host rate in two passes: the core sample by sample, storing each wet sample (and the
        control values while they glide), then the mix, bypass crossfade, peak and store four samples at a
        time. A wet sample or control value that could make a non-finite output is mixed on the spot by the
        per-sample law instead, so a recovery resets the state before the next sample's core runs. */
    template <bool stereo, bool rampsHeld, bool oversampled>
    void runSpan (float* const* channels, int start, int n, Span& span) noexcept
    {
        [[maybe_unused]] const bool keyed = hasKey();
        MixControls controls { options.mixAfterCore ? this->mixRamp.value : 1.0f, this->bypassRamp.value };

        // Per lane (wet left, wet right, gain, gain) the largest safe magnitude; unsafe controls make
        // every sample take the per-sample law.
        const __m128 bounds = controlsSafe() ? _mm_setr_ps (safeWet, safeWet, safeControl, safeControl) : _mm_set1_ps (-1.0f);
        constexpr int checkedLanes = (stereo ? 3 : 1) | (hasGainAfterMix ? 4 : 0);
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        if constexpr (options.keyInput)
            if (keyed)
                loadKeySpan (start, n, span);

        float peak = this->outputPeak;
        __m128 peaks = _mm_setzero_ps();
        [[maybe_unused]] const bool outputActive = hostOutputActive(); // an idle stage stays idle through the span
        int mixedUpTo = 0; // samples before this one have their output
        for (int i = 0; i < n; ++i)
        {
            if constexpr (options.keyInput)
                if (keyed)
                    loadKeySample (span, i);

            if constexpr (requires (Derived& d) { d.beginHostSample(); })
                this->derived().beginHostSample();

            std::array<float, 2> wet { span.input[0][(size_t) i], span.input[1][(size_t) i] }; // where the 1x path keeps them
            if constexpr (requires (Derived& d, std::array<float, 2>& w) { d.scaleHostInput (w); })
                this->derived().scaleHostInput (wet);
            this->derived().processCore (wet[0], wet[1]);
            if constexpr (hasFinishHostSample)
                if (outputActive)
                    this->derived().finishHostSample (wet);

            span.wet[0][(size_t) i] = wet[0];
            span.wet[1][(size_t) i] = wet[1];
            __m128 checked = _mm_unpacklo_ps (_mm_set_ss (wet[0]), _mm_set_ss (wet[1]));

            if constexpr (! rampsHeld)
                if constexpr (options.mixAfterCore)
                    span.mix[(size_t) i] = this->mixRamp.advance();
            if constexpr (hasGainAfterMix)
            {
                const float gain = this->derived().advanceGainAfterMix();
                span.gain[(size_t) i] = gain;
                checked = _mm_movelh_ps (checked, _mm_set1_ps (gain));
            }
            if constexpr (! rampsHeld)
                span.bypass[(size_t) i] = this->bypassRamp.advance();

            // "not below or equal" holds for NaN too
            if ((_mm_movemask_ps (_mm_cmpnle_ps (_mm_and_ps (checked, magnitudeMask), bounds)) & checkedLanes) != 0) [[unlikely]]
            {
                mixSpan<stereo, rampsHeld> (channels, start, mixedUpTo, i, span, controls, peaks);
                mixSample<stereo, rampsHeld> (channels, start, i, n, span, controls, peak);
                mixedUpTo = i + 1;
            }
        }
        mixSpan<stereo, rampsHeld> (channels, start, mixedUpTo, n, span, controls, peaks);
        storePeaks (peak, peaks);
    }

    /** The host-rate work before a span's upsampler: the engine's input stage into the pair's input and
        the control ramps for the whole span (they read nothing the core writes). */
    template <bool stereo, bool rampsHeld>
    [[gnu::always_inline]] void hostRateSpanStart (int n, Span& span) noexcept
    {
        constexpr int lanes = stereo ? 2 : 1;
        auto& pair = mainOversamplers;
        if constexpr (hasScaleHostInput)
        {
            for (int c = 0; c < lanes; ++c)
                std::copy_n (span.in[(size_t) c], n, pair.input (c));
            for (int i = 0; i < n; ++i)
            {
                std::array<float, 2> wet { pair.input (0)[i], stereo ? pair.input (1)[i] : pair.input (0)[i] };
                this->derived().scaleHostInput (wet);
                pair.input (0)[i] = wet[0];
                if constexpr (stereo)
                    pair.input (1)[i] = wet[1];
            }
        }
        for (int i = 0; i < n; ++i)
        {
            if constexpr (! rampsHeld)
            {
                if constexpr (options.mixAfterCore)
                    span.mix[(size_t) i] = this->mixRamp.advance();
                span.bypass[(size_t) i] = this->bypassRamp.advance();
            }
            if constexpr (hasGainAfterMix)
                span.gain[(size_t) i] = this->derived().advanceGainAfterMix();
        }
    }

    /** The span through the 2x pair: the engine's host-rate input stage and the control ramps for the whole
        span first (they read nothing the core writes), the upsampler over the span, the core sample by
        sample, then the decimator, the engine's host-rate output stage and the mix over runs of samples.
        A core output that could make a non-finite output makes each of the 48 outputs the decimator carries
        it into (and a gain that could, its own sample) a run of its own, checked and mixed by the per-sample
        law where needed before the next sample's core runs, so a recovery resets the state at the same
        sample as when everything ran sample by sample. */
    template <bool stereo, bool rampsHeld>
    void runOversampledSpan (float* const* channels, int start, int n, Span& span) noexcept
    {
        [[maybe_unused]] const bool keyed = hasKey();
        const MixControls controls { options.mixAfterCore ? this->mixRamp.value : 1.0f, this->bypassRamp.value };
        constexpr int lanes = stereo ? 2 : 1;
        auto& pair = mainOversamplers;

        hostRateSpanStart<stereo, rampsHeld> (n, span);
        pair.upsample (lanes, 0, n);
        if constexpr (options.keyInput)
            if (keyed)
                loadKeySpan (start, n, span);

        // Per lane (left first, left second, right first, right second) the largest safe magnitude, with
        // the gain after the mix checked beside them; unsafe controls make every sample take the per-sample law.
        const bool safe = controlsSafe();
        const __m128 bounds = safe ? _mm_set1_ps (safeCoreOutput) : _mm_set1_ps (-1.0f);
        const float gainBound = safe ? safeControl : -1.0f;
        constexpr int checkedLanes = stereo ? 15 : 3;
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));

        float peak = this->outputPeak;
        __m128 peaks = _mm_setzero_ps();
        // Kept in locals: the core's stores could otherwise make the pair's position be read back each time.
        const float* const firstL = pair.firstsOf (0);
        const float* const firstR = pair.firstsOf (stereo ? 1 : 0);
        const float* const secondL = pair.secondsOf (0);
        const float* const secondR = pair.secondsOf (stereo ? 1 : 0);
        float* const filteredL = pair.filteredOf (0);
        float* const plainL = pair.plainOf (0);
        float* const filteredR = pair.filteredOf (stereo ? 1 : 0);
        float* const plainR = pair.plainOf (stereo ? 1 : 0);
        int mixedUpTo = 0; // samples before this one have their output
        for (int i = 0; i < n; ++i)
        {
            if constexpr (options.keyInput)
                if (keyed)
                    loadKeySample (span, i);
            if constexpr (requires (Derived& d) { d.beginHostSample(); })
                this->derived().beginHostSample();

            float left0 = firstL[i], right0 = firstR[i];
            float left1, right1;
            if constexpr (requires (Derived& d, float& v) { d.processCorePair (v, v, v, v); })
            {
                left1 = secondL[i], right1 = secondR[i];
                this->derived().processCorePair (left0, right0, left1, right1);
            }
            else
            {
                this->derived().processCore (left0, right0);
                left1 = secondL[i], right1 = secondR[i];
                this->derived().processCore (left1, right1);
            }
            filteredL[i] = left0;
            plainL[i] = left1;
            if constexpr (stereo)
            {
                filteredR[i] = right0;
                plainR[i] = right1;
            }

            // "not below or equal" holds for NaN too
            const __m128 outputs = _mm_setr_ps (left0, left1, right0, right1);
            if ((_mm_movemask_ps (_mm_cmpnle_ps (_mm_and_ps (outputs, magnitudeMask), bounds)) & checkedLanes) != 0) [[unlikely]]
                suspectSamples = HalfbandOversampler::numTaps; // the decimator carries it into this and the next 47 outputs
            bool alone = suspectSamples > 0;
            if constexpr (hasGainAfterMix)
                alone = alone || ! (std::abs (span.gain[(size_t) i]) <= gainBound);
            if (alone) [[unlikely]]
            {
                finishRun<stereo, rampsHeld> (channels, start, mixedUpTo, i + 1, n, span, controls, peak, peaks);
                mixedUpTo = i + 1;
                if (suspectSamples > 0) // a recovery cleared it
                    --suspectSamples;
            }
        }
        finishRun<stereo, rampsHeld> (channels, start, mixedUpTo, n, n, span, controls, peak, peaks);
        pair.endSpan (n);
        storePeaks (peak, peaks);
    }

    /** Decimates samples from .. to - 1 of an oversampled span, runs the engine's host-rate output stage on
        them and mixes them. Only the run's last sample can be unsafe (a suspect sample is a run of its own),
        and with no output stage only it is checked. */
    template <bool stereo, bool rampsHeld>
    void finishRun (float* const* channels, int start, int from, int to, int n, Span& span, MixControls controls, float& peak,
                    __m128& peaks) noexcept
    {
        if (from >= to)
            return;
        float* wet[2] = { span.wet[0].data(), span.wet[1].data() };
        mainOversamplers.downsample (stereo ? 2 : 1, from, to, wet);
        if constexpr (! stereo)
            std::copy_n (span.wet[0].data() + from, to - from, span.wet[1].data() + from);

        const __m128 bounds = controlsSafe() ? _mm_setr_ps (safeWet, safeWet, safeControl, safeControl) : _mm_set1_ps (-1.0f);
        constexpr int checkedLanes = (stereo ? 3 : 1) | (hasGainAfterMix ? 4 : 0);
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        auto unsafeAt = [&] (int i) {
            __m128 checked = _mm_unpacklo_ps (_mm_set_ss (span.wet[0][(size_t) i]), _mm_set_ss (span.wet[1][(size_t) i]));
            if constexpr (hasGainAfterMix)
                checked = _mm_movelh_ps (checked, _mm_set1_ps (span.gain[(size_t) i]));
            return (_mm_movemask_ps (_mm_cmpnle_ps (_mm_and_ps (checked, magnitudeMask), bounds)) & checkedLanes) != 0;
        };

        int mixedUpTo = from;
        if constexpr (hasFinishHostSample)
        {
            // The output stage's own state makes its results unknown ahead: each sample is checked.
            const bool active = hostOutputActive();
            for (int i = from; i < to; ++i)
            {
                if (active)
                {
                    std::array<float, 2> w { span.wet[0][(size_t) i], span.wet[1][(size_t) i] };
                    this->derived().finishHostSample (w);
                    span.wet[0][(size_t) i] = w[0];
                    span.wet[1][(size_t) i] = w[1];
                }
                if (unsafeAt (i)) [[unlikely]]
                {
                    mixSpan<stereo, rampsHeld> (channels, start, mixedUpTo, i, span, controls, peaks);
                    mixSample<stereo, rampsHeld> (channels, start, i, n, span, controls, peak);
                    mixedUpTo = i + 1;
                }
            }
        }
        else if (unsafeAt (to - 1)) [[unlikely]]
        {
            mixSpan<stereo, rampsHeld> (channels, start, mixedUpTo, to - 1, span, controls, peaks);
            mixSample<stereo, rampsHeld> (channels, start, to - 1, n, span, controls, peak);
            mixedUpTo = to;
        }
        mixSpan<stereo, rampsHeld> (channels, start, mixedUpTo, to, span, controls, peaks);
    }

    void storePeaks (float peak, __m128 peaks) noexcept
    {
        alignas (16) std::array<float, 4> lanes;
        _mm_store_ps (lanes.data(), peaks);
        this->outputPeak = std::max (std::max (peak, std::max (lanes[0], lanes[1])), std::max (lanes[2], lanes[3]));
    }

    /** The per-sample law for one sample: mix, gain, bypass crossfade, and recovery from a non-finite
        output. */
    template <bool stereo, bool rampsHeld>
    void mixSample (float* const* channels, int start, int i, int n, Span& span, MixControls held, float& peak) noexcept
    {
        float mix = held.mix, bypass = held.bypass;
        if constexpr (! rampsHeld)
        {
            if constexpr (options.mixAfterCore)
                mix = span.mix[(size_t) i];
            bypass = span.bypass[(size_t) i];
        }
        for (int c = 0; c < (stereo ? 2 : 1); ++c)
        {
            const float d = span.dry[(size_t) c][(size_t) i];
            float out = d + (span.wet[(size_t) c][(size_t) i] - d) * mix;
            if constexpr (hasGainAfterMix)
                out *= span.gain[(size_t) i];
            out = bypass >= 1.0f ? d : out + (d - out) * bypass;

            if (! std::isfinite (out)) [[unlikely]]
            {
                recover (span, i, n);
                out = 0.0f;
            }
            peak = std::max (peak, std::abs (out));
            channels[c][start + i] = out;
        }
    }

    /** The per-sample law over samples from .. to - 1, four at a time, for outputs known to be finite:
        the same operations in the same order per lane, so the same results. */
    template <bool stereo, bool rampsHeld>
    void mixSpan (float* const* channels, int start, int from, int to, const Span& span, MixControls held, __m128& peaks) noexcept
    {
        const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 heldMix = _mm_set1_ps (held.mix), heldBypass = _mm_set1_ps (held.bypass);
        // Locals, so the stores cannot make them be read back from memory.
        __m128 peak = peaks;
        float* const outputs[2] = { channels[0] + start, channels[stereo ? 1 : 0] + start };
        auto mixFour = [&] (int c, int i, auto load, auto store) {
            const __m128 d = load (span.dry[(size_t) c].data() + i);
            const __m128 w = load (span.wet[(size_t) c].data() + i);
            __m128 mix = heldMix, bypass = heldBypass;
            if constexpr (! rampsHeld)
            {
                if constexpr (options.mixAfterCore)
                    mix = load (span.mix.data() + i);
                bypass = load (span.bypass.data() + i);
            }
            __m128 out = _mm_add_ps (d, _mm_mul_ps (_mm_sub_ps (w, d), mix));
            if constexpr (hasGainAfterMix)
                out = _mm_mul_ps (out, load (span.gain.data() + i));
            const __m128 faded = _mm_add_ps (out, _mm_mul_ps (_mm_sub_ps (d, out), bypass));
            const __m128 toDry = _mm_cmpge_ps (bypass, one);
            out = _mm_or_ps (_mm_and_ps (toDry, d), _mm_andnot_ps (toDry, faded));
            peak = _mm_max_ps (peak, _mm_and_ps (out, magnitudeMask));
            store (outputs[c] + i, out);
        };
        auto loadFour = [] (const float* p) { return _mm_loadu_ps (p); };
        auto storeFour = [] (float* p, __m128 v) { _mm_storeu_ps (p, v); };
        auto loadOne = [] (const float* p) { return _mm_load_ss (p); };
        auto storeOne = [] (float* p, __m128 v) { _mm_store_ss (p, v); };
        int i = from;
        for (; i + 4 <= to; i += 4)
            for (int c = 0; c < (stereo ? 2 : 1); ++c)
                mixFour (c, i, loadFour, storeFour);
        for (; i < to; ++i)
            for (int c = 0; c < (stereo ? 2 : 1); ++c)
                mixFour (c, i, loadOne, storeOne);
        peaks = peak;
    }

    /** Recovery in the middle of a span, at sample i: the 2x pair forgets everything up to it and
        upsamples the rest of the span again from its cleared history (so does the key), and when the
        engine forgot the dry signal too, the span's remaining dry samples are delayed again from the
        cleared lines. */
    void recover (Span& span, int i, int n) noexcept
    {
        dryCleared = false;
        if (oversampling)
            mainOversamplers.forgetThrough (i);
        suspectSamples = 0;
        if constexpr (options.keyInput)
            resetOversamplerPair (keyOversamplers);
        this->derived().resetState();
        if (oversampling)
            mainOversamplers.upsample (this->numChannels, i + 1, n);
        if constexpr (options.keyInput)
            if (hasKey() && oversampling)
                keyOversamplers.up.run (span.key[0].data(), span.key[1].data(), i + 1, n);
        if (dryCleared && i + 1 < n)
            for (int c = 0; c < this->numChannels; ++c)
                dry[(size_t) c].processBlock (span.in[(size_t) c] + i + 1, span.dry[(size_t) c].data() + i + 1, n - i - 1);
    }

    /** Sanitises the span's key and, when oversampling, upsamples it at once (the key is known ahead). */
    void loadKeySpan (int start, int n, Span& span) noexcept requires (options.keyInput)
    {
        for (int i = 0; i < n; ++i)
        {
            const float left = this->sanitise (keyBlock[0][start + i]);
            span.key[0][(size_t) i] = left;
            span.key[1][(size_t) i] = keyChannelCount > 1 ? this->sanitise (keyBlock[1][start + i]) : left;
        }
        if (oversampling)
            keyOversamplers.up.run (span.key[0].data(), span.key[1].data(), 0, n);
    }

    void loadKeySample (const Span& span, int i) noexcept requires (options.keyInput)
    {
        auto& pair = keyOversamplers;
        for (int c = 0; c < 2; ++c)
        {
            if (oversampling)
                pair.values[(size_t) c] = { pair.up.first (c, i), pair.up.second (c, i) };
            else
                pair.values[(size_t) c][0] = span.key[(size_t) c][(size_t) i];
        }
        pair.phase = 0;
    }

    HalfbandSpanPair mainOversamplers;
    KeyOversamplerPair keyOversamplers; // idle unless the engine has a key input
    std::array<DryDelayLine, 2> dry;
    const float* const* keyBlock = nullptr; // the key of the current block, as set
    int keyChannelCount = 0;
    bool dryCleared = false; // set by clearDryDelays, for a recovery in the middle of a span
    int suspectSamples = 0;  // host samples from the current one whose decimated output may carry an unsafe core output
};
} // namespace vantor::dsp
