#pragma once

#include "Core/Emberly/EmberlyParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/OnePole.h"
#include "Shared/StereoLanes.h"
#include "Shared/Svf.h"

#include <array>
#include <limits>
#include <span>

namespace vantor::heat
{
enum Style : int
{
    warm,
    hot,
    console,
    iron,
    styleCount
};

/** Gain m and operating point w of each style's tanh curve. */
struct Model
{
    double gain;
    double bias;
};
inline constexpr std::array<Model, styleCount> modelTable { { { 1.0, 0.3 }, { 2.0, 0.12 }, { 1.0, 0.15 }, { 1.0, 0.05 } } };

/** ln cosh u without overflow for any u. */
double lnCosh (double u) noexcept;

/** ln cosh (L) and its integral from 0 (J) on a grid of 1/128 up to 12, shared by every instance. Built
    once under the thread-safe initialisation of a function-local static; engines touch it in prepare so the
    audio thread never builds it. */
struct LogCoshTable
{
    static constexpr int steps = 1536; // 12 x 128
    std::array<double, steps + 1> lnCosh {};
    std::array<double, steps + 1> integral {};
};
const LogCoshTable& logCoshTable();

/** The integral of ln cosh from 0 to x: the table with cubic Hermite steps inside +-12, exact beyond. */
double logCoshIntegral (double x) noexcept;

/** Antiderivative of the normalised curve (tanh (m X + e) - tanh e) / (m (1 - tanh^2 e)). */
double tanhAntiderivative (double x, double m, double e) noexcept;

/** Second-order antiderivative average of tanh over three successive arguments. */
double tanhAdaa2 (double a0, double a1, double a2) noexcept;

/** Level compensation per style at drive 0..24 dB: RMS of a -18 dB sine over RMS of the style's curve. */
using CompensationTable = std::array<std::array<double, 25>, styleCount>;
CompensationTable measureCompensation();

/** Four-model saturator: the signal above the low cut is driven into the model, the bass below bypasses
    it, and only the distortion residual is tone-shaped and added back. The tanh models are anti-aliased
    by first ("WARM", "CONSOLE") and second ("HOT") order antiderivatives on top of the 2x oversampling. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = false, .mixAfterCore = true }>
{
public:

    void prepareState();
    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();
    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    bool process (float* const* buffers, int channelCount, int numSamples);
    __attribute__ ((always_inline)) void processCore (float& left, float& right) { processFrame (left, right); }
    float advanceGainAfterMix() noexcept { return outputGain.advance(); }

    void processFrame (float& left, float& right);
    void finishBlock() noexcept;
    /** Filters, levels and the running style's memory at exactly 0: silence in gives silence out. */
    bool atRest() const noexcept;

    const CompensationTable& compensation() const noexcept { return compensationTable; }

private:
    /** The state-variable filter of both channels, dsp::SvfOf<FloatLanes>'s arithmetic with its
        coefficients held in every lane, so a step broadcasts none of them. */
    struct SvfLanes
    {
        dsp::FloatLanes k {}, a1 {}, a2 {}, a3 {};
        dsp::FloatLanes ic1eq {}, ic2eq {};

        void setCutoff (double cutoffHz, double q, double sampleRate) noexcept;
        dsp::SvfOutputsOf<dsp::FloatLanes> step (dsp::FloatLanes x) noexcept;
        void reset() noexcept { ic1eq = ic2eq = dsp::FloatLanes {}; }
        void settle() noexcept;
        bool atRest (int lanes) const noexcept;
    };

    struct StyleState
    {
        double previousInput = 0.0;  // x[n-1]
        double secondInput = 0.0;    // x[n-2] ("HOT")
        double previousResidual = 0.0; // "HOT"
        // F (x[n-1]) at the operating point it was computed for: reused while that point holds still.
        double previousAntiderivative = 0.0;
        double antiderivativePoint = std::numeric_limits<double>::quiet_NaN();
        bool firstSample = true;
    };

    struct ChannelState
    {
        std::array<StyleState, styleCount> styles;
        double ironPreviousResidual = 0.0;
        // While no running style hears the transformer its loss is left uncomputed: the last low-pass value
        // and operating point are kept, and the loss of the sample before follows from them when needed.
        double ironLastLowPass = 0.0, ironLastPoint = 0.0;
        bool ironResidualStale = false;

        void settleTransformer() noexcept;

        void clearSignal() noexcept;
    };

    /** What every style reads of one channel's sample. */
    struct Drive
    {
        double p, h, q, b, iron, tanhEnvelope, rmsLevel;
        const std::array<double, styleCount>* steadyTanhOperatingPoint; // without bias: tanh (q + w) per style
        // ln cosh of the running first-order style's argument m X + e when taken ahead (both channels in one
        // vector), else NaN.
        double lnCoshAhead = std::numeric_limits<double>::quiet_NaN();
    };

    /** Values that only change with a ramp, kept from the core sample before while it holds still. */
    struct FrameConstants
    {
        double drive = std::numeric_limits<double>::quiet_NaN(), driveDb = 0.0;
        float tone = std::numeric_limits<float>::quiet_NaN();
        dsp::FloatLanes tiltUp { 1.0f, 1.0f, 1.0f, 1.0f }, tiltDown { 1.0f, 1.0f, 1.0f, 1.0f }; // in every lane
        double halfAsymmetry = std::numeric_limits<double>::quiet_NaN(), tanhTransformerPoint = 0.0;
        std::array<double, styleCount> tanhOperatingPoint {};
        // The compensation of the running and the previous style at driveDb, kept while neither changes.
        int compensationStyle = -1, compensationPreviousStyle = -1;
        double compensation = 1.0, previousCompensation = 1.0;
    };

    /** The ramped values a core sample reads. */
    struct CoreControls
    {
        double drive, halfAsymmetry, bias, crossfade;
    };
    /** Once every ramp has ended and the frame constants follow their values, core samples take the
        controls from here instead of advancing and checking each ramp; a settings change, snap or
        preparation drops them. */
    struct HeldControls
    {
        bool held = false;
        CoreControls controls {};

        void drop() noexcept { held = false; }
    };

    /** The ramps one core sample further and the frame constants following them. */
    const CoreControls& advanceControls() noexcept;

    // The running style is a template argument from the core sample down, so each style's gain, operating
    // point and branches are constants of its own build of the sample; only a crossfade's previous style
    // is chosen at run time.
    template <int style>
    double modelStep (StyleState& state, const Drive& in) const noexcept;
    /** modelStep of a style known at run time. */
    double modelStepOf (int style, StyleState& state, const Drive& in) const noexcept;
    double compensationAt (int style, double driveDb) const noexcept;
    /** One core sample of both channels (or the first alone) with the running style. */
    template <int style>
    void coreSample (float& left, float& right, const CoreControls& controls) noexcept;
    /** One channel's lane of the levels below. */
    struct Levels
    {
        double driven, meanSquare, envelope, lowPass;
    };
    /** Both channels' driven signal and its levels one sample further, from their signals p above the low cut. */
    std::array<Levels, 2> followLevels (dsp::FloatLanes p, double h) noexcept;
    /** A channel's transformer and what its models read, from its signal p above the low cut and its levels. */
    template <int style>
    Drive channelFront (ChannelState& ch, float p, const Levels& levels, double h, double q, double b, double xf) noexcept;
    /** A channel's distortion residual: the running model's output (crossfaded from the previous one's) less p. */
    template <int style>
    float residualOf (ChannelState& ch, const Drive& in, double xf) const noexcept;
    /** Both channels' residuals of a first-order style at once, when both take the model's common branch
        (no bias, the operating point held from the sample before, a step beyond the epsilon, no crossfade);
        false, with nothing changed, when either does not. */
    template <int style>
    bool firstOrderResiduals (const Drive& l, const Drive& r, __m128d lnCoshAhead, double xf, dsp::FloatLanes& residuals) noexcept;
    /** Both channels' residuals through the DC block, tilt and high cut, side by side. */
    dsp::FloatLanes shapeResiduals (dsp::FloatLanes residual) noexcept;
    /** The level compensation at crossfade position xf. */
    double compensationNow (double xf) const noexcept;
    /** A channel's output from its input x, p and shaped residual z. */
    float outputOf (float x, float p, float z, double c, double h) const noexcept;
    /** The argument m X + e of a first-order style's antiderivative. */
    template <int style>
    static double firstOrderArgument (const Drive& in) noexcept;

    std::array<ChannelState, 2> channels;
    // The filters of both channels side by side (left in lane 0, right in lane 1), each lane the scalar
    // filter's arithmetic in the same order.
    SvfLanes lowCut, highCut;
    // The levels of both channels side by side: mean square, envelope and the transformer's low-pass.
    dsp::DoubleLanes meanSquares {}, envelopes {}, ironLowPasses {};
    dsp::OnePolePair tilt, dcBlock;
    CompensationTable compensationTable {};
    FrameConstants frame;
    HeldControls heldControls;
    dsp::LinearRamp driveGain, tone, halfAsymmetry, bias, crossfade, outputGain;
    int currentStyle = warm;
    int previousStyle = warm;
    double cMeanSquare = 0.0, cIronLowPass = 0.0, ironCoupling = 0.0, cAttack = 0.0, cRelease = 0.0;
    bool levelCompensation = true;
};
} // namespace vantor::heat
