#pragma once

namespace vantor::dsp
{
/** Analog second-order prototype H(s) = (numS2 s^2 + numS1 s + num0) / (s^2 + denS1 s + den0), with s in
    hertz; its natural frequency is sqrt(den0). */
struct AnalogPrototype
{
    double numS2 = 0.0;
    double numS1 = 0.0;
    double num0 = 0.0;
    double denS1 = 0.0;
    double den0 = 0.0;

    /** H = 1. */
    static constexpr AnalogPrototype unity() noexcept { return { 1.0, 1.0, 1.0, 1.0, 1.0 }; }

    /** |H(j f)|^2 with f in hertz. */
    double squaredMagnitude (double f) const noexcept;
};

/** Double-precision biquad (transposed direct form II, a0 = 1) whose coefficients glide linearly to a
    new design. A new filter is silent until its first design. */
struct RampedBiquad
{
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;
    double stepB0 = 0.0, stepB1 = 0.0, stepB2 = 0.0, stepA1 = 0.0, stepA2 = 0.0;
    int rampCount = 0;

    /** Poles by the matched z-transform; numerator by matching the prototype's magnitude at DC, at
        Nyquist and at its natural frequency (clamped to 10 Hz .. 0.4 fs). With n > 0 the coefficients
        glide there over the next n samples, otherwise they jump. The states are kept.
        Returns false, changing nothing, when the design cannot be represented with finite
        coefficients (a sample rate that is not positive and finite, non-finite prototype values or
        magnitudes that overflow, an undamped prototype resonating exactly at Nyquist). A pole at DC
        (den0 = 0) is designed: the numerator's DC magnitude is taken as its limit. */
    bool designMatched (const AnalogPrototype& prototype, double sampleRate, int rampSamples) noexcept;

    /** Bilinear transform prewarped at warpHz (the prototype's natural frequency when warpHz <= 0),
        the warp point clamped to 1 Hz .. 0.45 fs: the digital response equals the prototype's exactly
        there. Glides over n > 0 samples or jumps, like designMatched, and keeps the states. Returns
        false, changing nothing, when the coefficients would not be finite. */
    bool designBilinear (const AnalogPrototype& prototype, double sampleRate, int rampSamples, double warpHz) noexcept;

    double process (double x) noexcept { return processInlined (x); }

    /** process, always inlined: for a chain of stages in one hot loop, where the compiler's own choice
        leaves some of them as calls. */
    __attribute__ ((always_inline)) double processInlined (double x) noexcept
    {
        if (rampCount > 0)
        {
            --rampCount;
            b0 += stepB0;
            b1 += stepB1;
            b2 += stepB2;
            a1 += stepA1;
            a2 += stepA2;
        }
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** Passes the signal unchanged, with nothing gliding and cleared states. */
    void makeIdentity() noexcept
    {
        *this = RampedBiquad {};
        b0 = 1.0;
    }

    void reset() noexcept
    {
        s1 = 0.0;
        s2 = 0.0;
    }

private:
    /** Glides (n > 0) or jumps to finite new coefficients; false, changing nothing, otherwise. */
    bool moveTo (double newB0, double newB1, double newB2, double newA1, double newA2, int n) noexcept;
};
} // namespace vantor::dsp
