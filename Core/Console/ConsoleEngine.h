#pragma once

#include "Core/Console/ConsoleParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/RampedBiquad.h"

#include <array>
#include <cstdint>
#include <span>

namespace vantor::console
{
/** Eight values of one shaper point: level offset (dB), five shaper coefficients, clip ceiling, clip
    asymmetry. */
using ShaperPoint = std::array<double, 8>;

/** A console row: shaper points at 0, 6 and 12 dB of drive, coupling high-pass, low-pass and noise. */
struct ConsoleModel
{
    std::array<ShaperPoint, 3> points;
    double highPassHz, highPassQ, lowPassHz, lowPassQ;
    int highPassOrder; // 2 or 4
    double secondHighPassQ;
    double noiseDbAtDrive0, noiseDbAtDrive12;
    double noiseTiltDbAtDrive0, noiseTiltDbAtDrive12;
};

/** Per-unit spread of the channel engine's eight channels. */
struct ChannelVariation
{
    double levelDb, shaperScale, highPassScale, lowPassScale;
};

/** Rows 0..2: the channel models of GRAPHITE, IVORY, AMBER; rows 3..5 their bus models. */
const ConsoleModel& consoleModel (int console, bool bus) noexcept;
/** The microphone-preamplifier point that replaces a console's 6 dB channel point. */
const ShaperPoint& microphonePoint (int console) noexcept;
const ChannelVariation& channelVariation (int index) noexcept;

/** The shaper point an engine uses at a drive (0..12 dB), mic folded in for the channel engine. */
ShaperPoint shaperPointAt (int console, bool bus, double driveDb, bool mic) noexcept;

/** Knee at 0.85 b, approaching b; the sign of a is kept. */
float softClip (float a, float ceiling) noexcept;

/** The noise tilt shelf in hertz: unity at DC, tiltDb at high frequencies, turning over near 1 kHz. */
dsp::AnalogPrototype noiseTiltShelf (double tiltDb) noexcept;

/** Console channel or bus processor: coupling high-passes, a drive-dependent polynomial shaper with an
    asymmetric soft clip and a low-pass per channel (oversampled below 88 kHz), then console noise with a
    drive-dependent level and tilt, and the output gain at the host rate. No mix; tail 0.25 s. */
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = false, .mixAfterCore = false }>
{
public:
    explicit Engine (bool busEngine) : bus (busEngine) {}


    void beginApply (bool snap) noexcept { snapping = snap; }
    void prepareState();
    void updateCoefficients (const Settings& next) noexcept;
    void snapSmoothing() noexcept;
    void resetState() noexcept;

    /** The frame's process, compiled beside the core so the core inlines into its loop. */
    bool process (float* const* channels, int channelCount, int numSamples);
    __attribute__ ((always_inline)) void processCore (float& left, float& right) noexcept
    {
        left = processChannelSample (0, left);
        right = getNumChannels() == 2 ? processChannelSample (1, right) : left;
    }
    void finishHostSample (std::array<float, 2>& wet) noexcept;
    /** After a block of exactly silent input the signal filters' decay settles to 0. */
    void finishBlock() noexcept;

    /** Silent in gives silent out: the noise is off, the signal filters have settled, nothing glides. */
    bool atRest() const noexcept;
    /** The noise source runs on while it is off: a stretch the rack skips moves it as running it would. */
    void advanceModulation (int numSamples) noexcept;

    float processChannelSample (int channel, float x) noexcept;

    bool isBus() const noexcept { return bus; }

private:
    struct Channel
    {
        dsp::RampedBiquad firstHighPass, secondHighPass, lowPass, noiseTilt;
        float c1 = 0.0f, c2 = 0.0f, c3 = 0.0f, c4 = 0.0f, c5 = 0.0f;
        float ceiling = 1.0f, asymmetry = 0.0f, outputScale = 1.0f;
        bool fourPole = false;
        uint32_t noiseState = 0;
    };

    /** Shaper, filters and ramp targets for s; the filters glide over glideSamples (0 jumps). */
    void design (const Settings& s, int glideSamples) noexcept;
    void reseedNoise() noexcept;

    bool bus;
    bool snapping = false;
    std::array<Channel, 2> channelState;
    dsp::LinearRamp outputGain, noiseGain;
};
} // namespace vantor::console

namespace vantor::sumbus
{
/** The console body as the bus processor. */
class Engine : public console::Engine
{
public:
    Engine() : console::Engine (true) {}
};
} // namespace vantor::sumbus

namespace vantor::stripchan
{
/** The console body as the channel processor. */
class Engine : public console::Engine
{
public:
    Engine() : console::Engine (false) {}
};
} // namespace vantor::stripchan
