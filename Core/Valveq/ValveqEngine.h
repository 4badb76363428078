#pragma once

#include "Core/Valveq/ValveqParameters.h"
#include "Shared/EngineFrame.h"
#include "Shared/RampedBiquad.h"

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
class Engine : public dsp::EngineFrame<Engine, Settings, dsp::FrameOptions { .sharedOversampler = true, .keyInput = false, .mixAfterCore = false }>
{
public:
    static Settings defaultSettings() { return {}; }
    bool settingsInRange (const Settings& s) const;

    void prepareState();
    void beginApply (bool snap) noexcept { designWithoutGlide = snap; }
    void updateCoefficients (const Settings& next) { designSections (next, ! designWithoutGlide); }
    void snapSmoothing();
    void resetState();
    void processCore (float& left, float& right) { processFrame (left, right); }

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
    struct ChannelBank
    {
        std::array<dsp::RampedBiquad, 6> sections; // low boost, low atten, high boost, high atten 1 and 2, output
        float dcState = 0.0f;
        double flux = 0.0;
        double previousMagnetising = 0.0;
    };

    void buildNetwork();
    void designSections (const Settings& s, bool glide) noexcept;

    std::array<ChannelBank, 2> banks;
    Knobs knobs;
    dsp::LinearRamp inputTrim, outputTrim, headroom, eqInRamp;
    float dcCoefficient = 0.0f;
    double fluxCoefficient = 0.0, fluxScale = 0.0;
    bool designWithoutGlide = true;
};
} // namespace vantor::valveq
