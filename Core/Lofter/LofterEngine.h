#pragma once

#include "Core/Lofter/LofterParameters.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/StereoLanes.h"

#include <array>
#include <span>

namespace vantor::air
{

/** One band's voicing, measured on the reference: its high-pass, its static compression and what the knob
    does at 25, 50, 75 and 100 %. */
struct BandVoicing
{
    double frequencyHz;
    double q;
    double threshold; // linear level
    double ratio;
    std::array<double, 4> amounts;
    std::array<double, 4> liftDb;
};

inline constexpr BandVoicing midBand { 3033.8919, 0.63317961, 0.031576202, 3.9300691,
                                       { 0.76623403, 1.4681427, 2.3081605, 3.3717637 },
                                       { 0.83538232, 1.0655577, 1.0626373, 0.84859917 } };
inline constexpr BandVoicing highBand { 9824.0051, 0.76757567, 0.0093818291, 7.3458682,
                                        { 1.9243703, 3.9589093, 6.5335529, 9.833184 },
                                        { 1.1034421, 1.5581985, 1.8065086, 1.9448566 } };

/** A knob value 0..1 read through a table at 25, 50, 75 and 100 % that starts from 0 at 0 %. */
double knobInterpolation (const std::array<double, 4>& table, double knob) noexcept;

/** Air enhancer: two high-passed copies of the input (about 3 and 10 kHz), each compressed by its own static
    law with dB ballistics, added back to the input in the knobs' amounts, and the sum lifted slightly. No
    latency, no mix; bypass fades to the undelayed input. */
class Engine : public dsp::EngineFrameBase<Engine, Settings>
{
public:

    bool prepare (double sampleRate, int numChannels, bool allowOversampling);
    bool process (float* const* channels, int numChannels, int numSamples);

    void updateCoefficients (const Settings& next);
    void snapSmoothing();
    void resetState();

    int latencySamples() const noexcept { return 0; }
    /** Every filter, level and envelope at exactly 0: silence in gives silence out. */
    bool atRest() const noexcept;

private:
    /** The four band filters side by side, each lane's coefficients its band's: mid left, mid right, high
        left, high right. */
    struct BandFilters
    {
        dsp::FloatLanes a1 {}, a2 {}, a3 {}, k {};
        dsp::FloatLanes ic1eq {}, ic2eq {}; // integrator states
    };

    /** A band's detector on both channels (left, right). */
    struct BandDetector
    {
        dsp::DoubleLanes meanSquare {};
        dsp::DoubleLanes envelopeDb {};
    };

    struct Follower
    {
        double attack = 1.0, release = 1.0;
    };

    void settleDecayedState() noexcept;

    BandFilters filters;
    BandDetector mid, high;
    dsp::LinearRamp midAmount, highAmount, levelGain, trimGain;
    double meanSquareCoefficient = 1.0;
    Follower midFollower, highFollower;
};
} // namespace vantor::air
