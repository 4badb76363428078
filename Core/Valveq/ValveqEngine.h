#pragma once

#include "Core/Valveq/ValveqParameters.h"
#include "Shared/AvxClone.h"
#include "Shared/EngineFrame.h"
#include "Shared/RampedBiquad.h"
#include "Shared/StereoLanes.h"

#include <cmath>
#include <emmintrin.h>

#include <array>
#include <span>

namespace vantor::valveq
{

using Section = dsp::AnalogPrototype;

/** Coefficient by coefficient: geometric where both are positive, else linear. */
Section interpolateSections (const Section& a, const Section& b, double t) noexcept;

/** The section moved in frequency by k. */
Section scaleSection (const Section& s, double k) noexcept;

/** 10 log10 of the section's power gain at f (Hz). */
double levelDb (const Section& s, double f) noexcept;

/** Knob (0..10) to internal network position through a calibration table. */
using KnobTable = std::array<double, 33>;
double knobPosition (const KnobTable& table, double knob) noexcept;

/** The passive network at a knob position, interpolated between its tables. */
Section lowBoostSection (double boost) noexcept;
Section lowSection (double boost, double atten) noexcept;
Section highBoostSection (double boost, double bandwidth) noexcept;
Section highAttenSection (int part, double boost, double atten) noexcept;

/** Passive program equaliser: tables of analog sections over the knob positions, matched into six
    gliding biquads per channel, each knob calibrated so its full travel reaches a fixed depth; then a
    valve make-up curve, a DC blocker and an output transformer's low-frequency saturation. */
inline constexpr dsp::FrameOptions frameOptions { .sharedOversampler = true, .keyInput = false, .mixAfterCore = false };

class Engine : public dsp::EngineFrame<Engine, Settings, frameOptions>
{
public:

    void prepareState();
    /** The frame's process, compiled beside the core (and once more for AVX) so the core inlines into its loop. */
    bool process (float* const* channels, int channelCount, int numSamples);
    void beginApply (bool snap) noexcept { designWithoutGlide = snap; }
    void updateCoefficients (const Settings& next) { designSections (next, ! designWithoutGlide); }
    void snapSmoothing();
    void resetState();
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right); }

    void processFrame (float& left, float& right) noexcept;
    void finishBlock() noexcept;
    /** Every section, the DC blocker and the transformer at exactly 0: silence in gives silence out. */
    bool atRest() const noexcept;

    struct Knobs
    {
        KnobTable lowBoost {}, lowAtten {}, highBoost {}, highAtten {};
    };
    const Knobs& knobTables() const noexcept { return knobs; }

private:
    /** The frame's process with everything it calls inlined; also built for AVX, whose three-operand
        forms spare the copies of the coefficients the two-operand SSE2 forms need. Called from this
        engine's own file only. */
    VANTOR_WITH_AVX_CLONE VANTOR_FLATTEN bool processBody (float* const* channels, int channelCount, int numSamples);

    /** One section for both channels: both designed alike, so the coefficients and their glide are one
        pair of equal lanes beside each channel's states, and one call runs the scalar filter's operations
        on both lanes. */
    struct SectionPair
    {
        __m128d b0 {}, b1 {}, b2 {}, a1 {}, a2 {};
        __m128d s1 {}, s2 {}; // left, right
        __m128d stepB0 {}, stepB1 {}, stepB2 {}, stepA1 {}, stepA2 {};
        int rampCount = 0;
    };

    /** The per-channel state after the sections, left and right side by side. */
    struct OutputStage
    {
        __m128 dcState {};
        __m128d flux {};
        __m128d previousMagnetising {};
    };

    // processFrame's stages, always inlined into it.
    /** Both channels through the running sections, stepping the gliding sections' coefficients first. */
    __m128d runSections (__m128d x) noexcept;
    /** The valve make-up curve of both lanes. */
    static __m128 valveMakeUp (__m128 y) noexcept;
    /** The DC blocker and the output transformer, undoing the drive and applying the output trim. */
    __m128 outputStage (__m128 a, float drive, float trimOut) noexcept;

    void buildNetwork();
    void designSections (const Settings& s, bool glide) noexcept;
    /** The pairs take the designs' coefficients and glides (their states stay). */
    void loadPairsFromDesigns() noexcept;
    /** The designs take the pairs' coefficients and glides where they have run to, so a new design
        glides from there. */
    void storePairsInDesigns() noexcept;

    // low boost, low atten, high boost, high atten 1 and 2, output: where designs are made and glides
    // start; the pairs run them
    std::array<dsp::RampedBiquad, 6> designs;
    std::array<SectionPair, 6> sections;
    int glideLeft = 0; // core samples until no section glides
    // Bit i: section i runs. A section whose network is flat (numerator equal to denominator: a knob at
    // its rest, the usual case for most of the five) is the identity once it no longer glides and the
    // states left from its former shape have decayed: it is then left out with its states at 0, where an
    // identity holds them (flat sections never touched, as at the defaults, pass the signal bit for bit as
    // they did when they ran).
    unsigned runningSections = 0x3f;
    std::array<bool, 6> flatTarget {};
    /** Leaves out the flat sections whose glide has ended and whose states are below leftoverLevel. */
    void updateRunningSections() noexcept;
    // -240 dBFS: the tail of a former shape dropped at this level is far below any rounding heard
    static constexpr double leftoverLevel = 1.0e-12;
    OutputStage stage;
    Knobs knobs;
    dsp::LinearRamp inputTrim, outputTrim, headroom, eqInRamp;
    float dcCoefficient = 0.0f;
    double fluxCoefficient = 0.0, fluxScale = 0.0;
    bool designWithoutGlide = true;
};

[[gnu::always_inline]] inline __m128d Engine::runSections (__m128d x) noexcept
{
    auto filter = [&x] (SectionPair& p) {
        const __m128d y = _mm_add_pd (_mm_mul_pd (p.b0, x), p.s1);
        p.s1 = _mm_add_pd (_mm_sub_pd (_mm_mul_pd (p.b1, x), _mm_mul_pd (p.a1, y)), p.s2);
        p.s2 = _mm_sub_pd (_mm_mul_pd (p.b2, x), _mm_mul_pd (p.a2, y));
        x = y;
    };
    if (glideLeft > 0) [[unlikely]]
    {
        --glideLeft;
        for (size_t i = 0; i < sections.size(); ++i)
        {
            auto& p = sections[i];
            if (p.rampCount > 0)
            {
                --p.rampCount;
                p.b0 = _mm_add_pd (p.b0, p.stepB0);
                p.b1 = _mm_add_pd (p.b1, p.stepB1);
                p.b2 = _mm_add_pd (p.b2, p.stepB2);
                p.a1 = _mm_add_pd (p.a1, p.stepA1);
                p.a2 = _mm_add_pd (p.a2, p.stepA2);
            }
            if ((runningSections >> i) & 1)
                filter (p);
        }
    }
    else
        for (size_t i = 0; i < sections.size(); ++i)
            if ((runningSections >> i) & 1)
                filter (sections[i]);
    return x;
}

[[gnu::always_inline]] inline __m128 Engine::valveMakeUp (__m128 y) noexcept
{
    // A gentle polynomial up to 8, continued with the same slope into a tanh.
    static constexpr dsp::FloatLaneTable<3> floats ({ 2.24e-4f, 0.00113f, 8.0f });
    const auto* f = floats.opaque();
    const __m128 c1 = _mm_load_ps (f[0]), c2 = _mm_load_ps (f[1]);
    __m128 a = _mm_sub_ps (_mm_add_ps (y, _mm_mul_ps (_mm_mul_ps (c1, y), y)), _mm_mul_ps (_mm_mul_ps (_mm_mul_ps (c2, y), y), y));
    const __m128 magnitude = dsp::absolute (y);
    if ((_mm_movemask_ps (_mm_cmple_ps (magnitude, _mm_load_ps (f[2]))) & 3) != 3) [[unlikely]]
    {
        alignas (16) float lanes[4], results[4];
        _mm_store_ps (lanes, y);
        _mm_store_ps (results, a);
        for (int i = 0; i < 2; ++i)
        {
            const float v = lanes[i], m = std::abs (v);
            if (m <= 8.0f)
                continue;
            const float s = std::copysign (8.0f, v);
            const float sign = v < 0.0f ? -1.0f : 1.0f;
            results[i] = s + 2.24e-4f * s * s - 0.00113f * s * s * s
                       + sign * 8.0f * (1.0f + 4.48e-4f * s - 0.00339f * s * s) * std::tanh ((m - 8.0f) / 8.0f);
        }
        a = _mm_load_ps (results);
    }
    return a;
}

[[gnu::always_inline]] inline __m128 Engine::outputStage (__m128 a, float drive, float trimOut) noexcept
{
    const __m128 v = _mm_mul_ps (_mm_sub_ps (a, stage.dcState), _mm_set1_ps (dcCoefficient));
    const __m128 lowPart = _mm_add_ps (stage.dcState, v);
    stage.dcState = _mm_add_ps (lowPart, v);
    const __m128d h = _mm_cvtps_pd (_mm_sub_ps (a, lowPart));

    // Transformer: the core's low-frequency magnetising loss, differentiated, taken off the signal. Its
    // tanh sees the flux of a 10 Hz low-pass, small beside 4, through the short polynomial.
    static constexpr dsp::LaneTable<4> doubles ({ 4.0, 0.0065, 0.04, 0.25 });
    const auto* d = doubles.opaque();
    stage.flux = _mm_add_pd (stage.flux, _mm_mul_pd (_mm_sub_pd (h, stage.flux), _mm_set1_pd (fluxCoefficient)));
    // flux / 4 as flux x 0.25: the same value, a power of two
    const __m128d m = _mm_mul_pd (_mm_load_pd (d[0]), dsp::tanhSmallPair (_mm_mul_pd (stage.flux, _mm_load_pd (d[3]))));
    const __m128d e = _mm_sub_pd (_mm_mul_pd (_mm_mul_pd (_mm_load_pd (d[1]), m), m), _mm_mul_pd (_mm_mul_pd (_mm_mul_pd (_mm_load_pd (d[2]), m), m), m));
    const __m128d out = _mm_mul_pd (_mm_div_pd (_mm_sub_pd (h, _mm_mul_pd (_mm_sub_pd (e, stage.previousMagnetising), _mm_set1_pd (fluxScale))),
                                                _mm_set1_pd ((double) drive)),
                                    _mm_set1_pd ((double) trimOut));
    stage.previousMagnetising = e;
    return _mm_cvtpd_ps (out);
}

// Here, always inlined, so the frame's loop runs it without a call: a call per core sample cost a tenth
// of the core.
inline __attribute__ ((always_inline)) void Engine::processFrame (float& left, float& right) noexcept
{
    // While none of the four glides (the usual case) their values stand.
    const bool gliding = (inputTrim.remaining | outputTrim.remaining | headroom.remaining | eqInRamp.remaining) != 0;
    const float trimIn = gliding ? inputTrim.advance() : inputTrim.value;
    const float trimOut = gliding ? outputTrim.advance() : outputTrim.value;
    const float drive = gliding ? headroom.advance() : headroom.value;
    const float eqIn = gliding ? eqInRamp.advance() : eqInRamp.value;

    // Both channels side by side (a mono engine's second lane repeats the left and is not read): every
    // lane runs the scalar chain's operations in its order.
    const __m128 clean = _mm_mul_ps (_mm_setr_ps (left, numChannels == 2 ? right : left, 0.0f, 0.0f), _mm_set1_ps (trimIn));
    const __m128d x = runSections (_mm_cvtps_pd (clean));
    const __m128 y = _mm_mul_ps (_mm_add_ps (clean, _mm_mul_ps (_mm_sub_ps (_mm_cvtpd_ps (x), clean), _mm_set1_ps (eqIn))), _mm_set1_ps (drive));
    const __m128 result = outputStage (valveMakeUp (y), drive, trimOut);
    left = dsp::lane0 (result);
    right = numChannels == 2 ? dsp::lane1 (result) : left;
}
} // namespace vantor::valveq
