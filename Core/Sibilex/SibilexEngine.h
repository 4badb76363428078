#pragma once

#include "Core/Sibilex/SibilexParameters.h"
#include "Shared/EngineFrameBase.h"

#include <array>
#include <span>
#include <utility>
#include <vector>

namespace vantor::deesser
{

/** Share of the detector band in the full energy above which a signal counts as sibilant, at a
    sensitivity in percent. */
double decisionThreshold (float sensitivity) noexcept;

/** Look-ahead in samples: half the smoothing, none in low-latency mode. */
int latencyFor (float smoothingMs, double sampleRate, bool lowLatency) noexcept;

/** Direct-form-I biquad in double precision (a first-order section leaves b2 and a2 at 0). */
struct DirectBiquad
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

    double process (double x) noexcept
    {
        const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }

    void reset() noexcept { x1 = x2 = y1 = y2 = 0.0; }
};

/** De-esser as a tonal/sibilance splitter: a detector compares the energy of a band with the full energy
    over 26 ms and, with hysteresis, decides whether the signal is sibilant; the smoothed decision blends
    a tonal and a sibilance gain over the whole signal or above a split frequency. The audio is delayed by
    half the smoothing so that the decision leads it. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:
    /** The look-ahead is fixed between preparations: without snap a record that would move it is refused. */
    bool admitSettings (const Settings& next, bool snap);

    bool prepare (double sampleRate, int numChannels, bool allowOversampling);
    bool process (float* const* channels, int numChannels, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    void setKeyInput (const float* const* keyChannels, int count) noexcept;
    void setLowLatency (bool enabled) noexcept { lowLatency = enabled; }

    int latencySamples() const noexcept { return latency; }
    ModuleMeters meters() const noexcept;
    /** Filters, the energy windows and the decision at exactly 0: silence in gives silence out. */
    bool atRest() const noexcept;

private:
    struct Detector
    {
        DirectBiquad highPassFirst, highPassSecond, lowPass;
    };

    float sanitisedKey (int channel, int n) const noexcept;

    /** One sample's ramped gains and the sibilance weight the channels share. */
    struct SampleGains
    {
        float tonal, sibilant, mix, output, bypass, audition;
        float s;    // the sibilance amount
        float wide; // the wide-band gain
        bool onlySibilance, onlyTonal;
    };

    // The stages of a sample: the detector's band and full energies, the decision, each channel's output.
    std::pair<double, double> detectorEnergies (const std::array<double, 2>& input, int n, bool keyed, int detectorChannels) noexcept;
    void decide (double bandEnergy, double fullEnergy, double floorEnergy) noexcept;
    float renderChannel (int c, double x, int readIndex, const SampleGains& g) noexcept;
    void recover() noexcept;
    void settleDecayedState() noexcept;

    bool lowLatency = false;
    bool lowLatencyInForce = false; // the flag as the last snapping apply found it
    const float* const* key = nullptr;
    int keyChannelCount = 0;

    std::array<Detector, 2> detectors;
    std::array<DirectBiquad, 2> splitLowPass;
    double lowPassBlend = 0.0; // weight of the detector low-pass: 0 with the upper edge at 20 kHz
    bool splitMode = false, tonalSoloOn = false, sibilanceSoloOn = false;

    std::array<std::vector<float>, 2> delayLines, bandLines;
    int lineLength = 1;
    int writeIndex = 0;
    int latency = 0;

    dsp::LinearRamp tonalGain, sibilanceGain, outputGain, auditionRamp;

    double decisionLevel = 1.0;
    double attackCoefficient = 1.0, releaseCoefficient = 1.0;

    // Energies over the last 26 ms: running sums, replaced by exact totals once per window.
    std::vector<double> bandWindow, fullWindow;
    int windowLength = 1;
    int windowIndex = 0;
    double bandAccumulator = 0.0, fullAccumulator = 0.0;
    double bandSum = 0.0, fullSum = 0.0;

    double sibilance = 0.0; // smoothed decision 0..1
    bool sibilant = false;
    float gainReductionDb = 0.0f;
};
} // namespace vantor::deesser
