/*
 * Turns console, drive and group settings into a nonlinear path per channel with added noise.
 * design() interpolates a measured row for the drive, spreads it over two channels and sets filter
 * glides and gain ramps. processChannelSample() then runs filters, shaper and clip at the core
 * rate, and finishHostSample() adds noise and gain once per host sample. The level offset is split
 * between these two stages, so they must change together. resetState() has to run before audio
 * because it seeds the noise generators. finishBlock(), atRest() and advanceModulation() support
 * skipping silent stretches while the noise sequence keeps its place.
 */
#include "Core/Console/ConsoleEngine.h"

#include "Shared/Rest.h"

#include "Shared/Xorshift32.h"

#include <algorithm>
#include <cmath>

namespace vantor::console
{
namespace
{
// Measured per console: channel rows, then bus rows.
constexpr std::array<ConsoleModel, 6> models { {
    // GRAPHITE channel
    { { { { -0.0948636, 0.00115153, 0.00232863, 0.00201496, 0.00353246, 9.46542e-06, 0.825487, -0.0127359 },
          { 0.522533, 0.0202144, -0.000834207, 0.0310786, -0.00129714, 3.5296e-05, 0.837188, 0.0203129 },
          { 5.18744, 0.0689928, 0.00757424, 0.117179, -0.0612345, 0.0002189, 0.659084, 0.137515 } } },
      5.31529, 0.455592, 25398.7, 0.6818, 4, 1.15253, -110.91, -110.924, 13.5877, 13.8005 },
    // IVORY channel
    { { { { -0.0110615, -0.00850592, 0.0154373, 0.0650034, -0.0803369, 1.41447e-05, 0.807993, -0.0303467 },
          { 1.33479, -0.0211416, 0.0223897, 0.209919, -0.194135, -0.000148838, 0.657729, 0.0285388 },
          { 6.55135, -0.132868, -0.0396653, 1.1076, -0.689687, -0.00470035, 0.272096, -0.0516381 } } },
      21.2756, 1.6316, 25993.1, 0.704965, 4, 0.497523, -105.541, -105.76, 10.6025, 9.91791 },
    // AMBER channel
    { { { { -0.0559459, -2.47276e-05, 6.64781e-06, 0.000267023, -7.55466e-05, -2.46514e-08, 0.856848, 0.123961 },
          { 1.35028, 0.000449255, -0.000418873, -0.0028367, 0.000922265, -7.44565e-06, 0.754673, 0.166002 },
          { 5.58378, -0.00310228, 0.00178248, 0.033072, -0.018883, -4.49785e-07, 0.443854, 0.158357 } } },
      6.63307, 0.59961, 60448.1, 0.791648, 2, 0.854485, -108.805, -108.315, 14.6123, 14.8744 },
    // GRAPHITE bus
    { { { { 0.208569, 0.0698546, -0.0648036, 0.0135696, -0.0180271, 0.000935277, 0.872496, 0.117911 },
          { 1.64197, 0.186173, -0.181081, 0.034066, -0.0436733, 0.0032619, 0.850433, 0.124145 },
          { 6.58244, 0.292134, -0.276079, 0.0611527, -0.0743355, 0.0137959, 0.818671, 0.108726 } } },
      7.79346, 0.480331, 31682.2, 0.67331, 4, 1.58224, -107.921, -107.858, 1.42598, 1.61046 },
    // IVORY bus
    { { { { 0.0568398, 0.000945104, 0.0044102, 0.013276, 0.00767335, 1.33961e-05, 0.91544, -0.052122 },
          { 0.732229, 0.00409138, 0.0141066, 0.0489392, 0.050457, 4.54015e-05, 0.821322, -0.0471256 },
          { 6.61801, -0.00503554, -0.284147, 0.260737, 0.292881, -0.000412939, 0.391596, -0.0506683 } } },
      23.4977, 1.96072, 26564.2, 0.868554, 4, 0.499737, -101.275, -101.203, 5.36671, 6.02573 },
    // AMBER bus
    { { { { 0.026417, 0.000864008, -0.00116218, 0.00536446, -0.0096551, 4.23433e-05, 0.998116, -0.00264731 },
          { 1.52843, -0.00751062, 0.0102199, -0.000134932, 0.000107305, -0.000448464, 0.998702, -0.0033667 },
          { 6.34076, 0.0290321, -0.0364159, -0.00153992, 0.00170073, 0.00495627, 0.681768, -0.008248 } } },
      8.25605, 0.468273, 46541.4, 0.724664, 4, 1.50647, -111.203, -111.207, 11.6244, 11.9462 },
} };

// Rows follow the console order of the channel models, and the elements follow ShaperPoint, since
// shaperPointAt() combines the two index by index.
constexpr std::array<ShaperPoint, 3> microphonePoints { {
    { 6.5796, -0.367049, -0.132085, 0.443551, 0.209027, 0.000967297, 0.0743888, 0.169421 },
    { 7.54695, -0.0566122, -0.311588, 0.979603, -0.361208, -0.0028039, 0.0398536, 0.3 },
    { 7.35483, 0.00400126, -0.0169722, 0.041429, -0.13479, 2.12485e-06, 0.0474814, 0.270612 },
} };

// Row 0 must stay neutral (0 dB, all scales 1): the bus engine uses it for both channels to get
// the model unchanged.
constexpr std::array<ChannelVariation, 8> variations { {
    { 0.0, 1.0, 1.0, 1.0 },
    { 0.08, 1.18, 1.1, 0.96 },
    { -0.06, 0.86, 0.92, 1.05 },
    { 0.11, 1.07, 1.16, 0.93 },
    { -0.09, 0.78, 0.88, 1.08 },
    { 0.04, 1.26, 1.05, 0.98 },
    { -0.12, 0.92, 0.95, 1.03 },
    { 0.06, 1.12, 0.9, 0.95 },
} };

// The seeds differ so that left and right noise are not identical, and neither may be 0, because a
// xorshift generator never leaves that state.
constexpr uint32_t leftNoiseSeed = 0x2545f491u;
constexpr uint32_t rightNoiseSeed = 0x9e3779b9u;
// Uniform noise in -1..1 has an RMS 4.77 dB below full scale; the noise levels are RMS levels.
constexpr double uniformNoiseCompensationDb = 4.77;
// The measured tilts are relative to a reference 18.06 dB up.
constexpr double tiltReferenceDb = 18.06;

// The factor is ln(10) / 20, so 20 dB gives exp(2.3026) = 10.
float dbToGainFloat (double db) noexcept { return std::exp ((float) db * 0.115129255f); }

/** s^2 / (s^2 + (f0 / Q) s + f0^2) */
dsp::AnalogPrototype highPass (double f0, double q) noexcept { return { 1.0, 0.0, 0.0, f0 / q, f0 * f0 }; }

/** f0^2 / (s^2 + (f0 / Q) s + f0^2) */
dsp::AnalogPrototype lowPass (double f0, double q) noexcept { return { 0.0, 0.0, f0 * f0, f0 / q, f0 * f0 }; }
} // namespace

// Out-of-range consoles are clamped before the bus offset is added, so a channel request can't
// land in a bus row: console 5 reads row 2, or row 5 for the bus.
const ConsoleModel& consoleModel (int console, bool bus) noexcept
{
    return models[(size_t) (std::clamp (console, 0, 2) + (bus ? 3 : 0))];
}

const ShaperPoint& microphonePoint (int console) noexcept { return microphonePoints[(size_t) std::clamp (console, 0, 2)]; }

// The mask wraps the index, so the right neighbour of channel 7 is row 0.
const ChannelVariation& channelVariation (int index) noexcept { return variations[(size_t) (index & 7)]; }

// Interpolates linearly between the two measured points around d, which must be within 0..12. At d
// = 9, k is 1 and f is 0.5, halfway between the 6 and 12 dB points; at d = 12, k stays 1 and f
// reaches 1, so no fourth point is read.
ShaperPoint shaperPointAt (int console, bool bus, double d, bool mic) noexcept
{
    const auto& model = consoleModel (console, bus);
    const size_t k = d / 6.0 >= 1.0 ? 1 : 0;
    const double f = d / 6.0 - (double) k;
    ShaperPoint p {};
    for (size_t i = 0; i < p.size(); ++i)
        p[i] = model.points[k][i] + (model.points[k + 1][i] - model.points[k][i]) * f;

    if (mic && ! bus)
    {
        // The preamplifier replaces the 6 dB point; drive still moves the result as it moves the console.
        const auto& q = model.points[1];
        const auto& m = microphonePoint (console);
        // Adding the difference makes the result equal the microphone point at 6 dB: for console
        // 0, element 0 becomes 0.522533 + (6.5796 - 0.522533) = 6.5796.
        for (size_t i = 0; i < 6; ++i)
            p[i] += m[i] - q[i];
        // The ceiling is scaled instead of shifted, which keeps it positive at every drive; the
        // asymmetry is simply replaced.
        p[6] *= m[6] / q[6];
        p[7] = m[7];
    }
    return p;
}

// Expects b above 0. Below the knee the signal passes unchanged, and the curve leaves the knee
// with slope 1, so there is no kink. With b = 1 and a = 1, r is 1 and the result is 0.85 + 0.15 /
// sqrt(2) = 0.956.
float softClip (float a, float b) noexcept
{
    const float knee = 0.85f * b;
    const float magnitude = std::abs (a);
    if (magnitude <= knee)
        return a;
    const float r = (magnitude - knee) / (b - knee);
    return std::copysign (knee + (b - knee) * r / std::sqrt (1.0f + r * r), a);
}

dsp::AnalogPrototype noiseTiltShelf (double tiltDb) noexcept
{
    // The shelf has a double zero at w / sqrt(t) and a double pole at w * sqrt(t). For 20 dB, t is
    // 3.16, which puts them at 562 and 1778 Hz, and the gain at high frequencies is t * t = 10.
    const double t = std::pow (10.0, tiltDb / 40.0);
    const double w = 1000.0;
    return { t * t, 2.0 * std::pow (t, 1.5) * w, t * w * w, 2.0 * std::sqrt (t) * w, t * w * w };
}

void Engine::prepareState()
{
    // Both ramps advance in finishHostSample(), so their 30 ms are counted at the host rate: 1440
    // samples at 48 kHz.
    const int gainLength = (int) roundHalfAway (0.03 * sampleRate);
    outputGain.setLength (gainLength);
    noiseGain.setLength (gainLength);
}

void Engine::updateCoefficients (const Settings& next) noexcept
{
    // The signal filters run at the core rate, so their 10 ms glide is counted in core samples.
    design (next, snapping ? 0 : (int) (0.01 * coreRate));
}

void Engine::design (const Settings& s, int glide) noexcept
{
    // A group only counts while it is enabled; which letter it is does not matter here.
    const bool grouped = s.group >= 1 && s.groupEnable;
    // Own and group drive add up before the clamp, because shaperPointAt() relies on 0..12. The
    // group's noise switch, in contrast, replaces the channel's own.
    const double d = std::clamp ((double) s.driveDb + (grouped ? s.groupDriveDb : 0.0f), 0.0, 12.0);
    const bool noiseOn = grouped ? s.groupNoise : s.noise;
    const double level = (double) s.outputDb + (grouped ? s.groupOutputDb : 0.0f);

    const auto& model = consoleModel (s.console, bus);
    const ShaperPoint p = shaperPointAt (s.console, bus, d, s.mic);

    std::array<double, 2> offsets {};
    for (size_t ch = 0; ch < 2; ++ch)
    {
        // With variation on, the right channel takes the row after the left one's, so a stereo
        // pair differs slightly.
        const auto& v = channelVariation (bus ? 0 : s.channel + (ch == 1 && s.varied ? 1 : 0));
        auto& c = channelState[ch];
        c.c1 = (float) (p[1] * v.shaperScale);
        c.c2 = (float) (p[2] * v.shaperScale);
        c.c3 = (float) (p[3] * v.shaperScale);
        c.c4 = (float) (p[4] * v.shaperScale);
        c.c5 = (float) (p[5] * v.shaperScale);
        c.ceiling = (float) p[6];
        c.asymmetry = (float) p[7];
        offsets[ch] = p[0] + v.levelDb;

        const double highPassHz = model.highPassHz * v.highPassScale;
        const double lowPassHz = model.lowPassHz * v.lowPassScale;
        c.fourPole = model.highPassOrder > 3;
        c.firstHighPass.designBilinear (highPass (highPassHz, model.highPassQ), coreRate, glide, highPassHz);
        c.secondHighPass.designBilinear (highPass (highPassHz, model.secondHighPassQ), coreRate, glide, highPassHz);
        // Above 20 kHz the warp point stays at 20 kHz: the audible band is what must match.
        c.lowPass.designBilinear (lowPass (lowPassHz, model.lowPassQ), coreRate, glide, std::min (lowPassHz, 20000.0));
    }

    const double tiltDb = std::clamp (model.noiseTiltDbAtDrive0 + (model.noiseTiltDbAtDrive12 - model.noiseTiltDbAtDrive0) * d / 12.0
                                          - tiltReferenceDb,
                                      -30.0, 30.0);
    const auto shelf = noiseTiltShelf (tiltDb);
    // Averages the shelf's power gain at 64 evenly spaced frequencies up to half the host rate.
    // Dividing the noise level by the root of that mean keeps the RMS near the measured level
    // whatever the tilt.
    double meanSquare = 0.0;
    for (int k = 1; k <= 64; ++k)
        meanSquare += shelf.squaredMagnitude (k / 64.0 * sampleRate / 2.0);
    const double normaliser = 1.0 / std::sqrt (meanSquare / 64.0);
    // The warp frequency is the shelf's pole frequency, 1000 * sqrt(t), and the rate is the
    // host's, where the noise is made.
    for (auto& c : channelState)
        c.noiseTilt.designBilinear (shelf, sampleRate, 0, 1000.0 * std::pow (10.0, tiltDb / 80.0));

    // The shared part of the offsets goes into the ramped output gain and only the difference into
    // outputScale. Offsets of 0 and 0.08 dB give a mean of 0.04, leaving -0.04 dB left and +0.04
    // dB right.
    const double meanOffset = (offsets[0] + offsets[1]) / 2.0;
    for (size_t ch = 0; ch < 2; ++ch)
        channelState[ch].outputScale = (float) std::pow (10.0, (offsets[ch] - meanOffset) / 20.0);

    outputGain.retarget (dbToGainFloat (level + meanOffset));
    const double noiseDb = model.noiseDbAtDrive0 + (model.noiseDbAtDrive12 - model.noiseDbAtDrive0) * d / 12.0;
    // The output gain is applied to the noise as well, so the mean offset it contains is divided
    // out here; the noise then follows the output level but not the shaper's offset.
    noiseGain.retarget (noiseOn ? (float) (std::pow (10.0, (noiseDb + uniformNoiseCompensationDb) / 20.0) * normaliser
                                           / dbToGainFloat (meanOffset))
                                : 0.0f);
    retargetBypass (s.bypass);
}

void Engine::snapSmoothing() noexcept
{
    // design() must come first, since it sets the targets that the ramps then jump to.
    design (settings, 0);
    outputGain.snap();
    noiseGain.snap();
    bypassRamp.snap();
}

void Engine::reseedNoise() noexcept
{
    channelState[0].noiseState = leftNoiseSeed;
    channelState[1].noiseState = rightNoiseSeed;
}

void Engine::resetState() noexcept
{
    for (auto& c : channelState)
    {
        c.firstHighPass.reset();
        c.secondHighPass.reset();
        c.lowPass.reset();
        c.noiseTilt.reset();
    }
    clearDryDelays();
    reseedNoise();
    snapSmoothing();
    inputPeak = outputPeak = 0.0f;
}

inline __attribute__ ((always_inline)) float Engine::processChannelSample (int channel, float in) noexcept
{
    auto& c = channelState[(size_t) channel];
    double x = c.firstHighPass.process (in);
    if (c.fourPole)
        x = c.secondHighPass.process (x);

    // The limit bounds the input of the polynomial, whose cubic terms grow quickly beyond full
    // scale.
    const float u = std::clamp ((float) x, -1.2f, 1.2f);
    const float magnitude = std::abs (u);
    const float u2 = u * u;
    // c3 and c4 weight odd terms that treat both polarities alike, while c1, c2 and c5 weight even
    // ones. The c5 term is a rounded absolute value, with 0.001 taken off so that it is about 0 at
    // u = 0.
    float y = u + c.c1 * u2 + c.c2 * u2 * magnitude + c.c3 * u * magnitude + c.c4 * u2 * u
            + c.c5 * (std::sqrt (u2 + 1.0e-6f) - 0.001f);
    // Each polarity has its own ceiling: 0.8725 with asymmetry 0.1179 clips towards 0.975 above
    // zero and 0.770 below. The lower half is mirrored because the ceiling passed in must be
    // positive.
    y = y >= 0.0f ? softClip (y, (1.0f + c.asymmetry) * c.ceiling) : -softClip (-y, (1.0f - c.asymmetry) * c.ceiling);

    return (float) c.lowPass.process (y) * c.outputScale;
}

void Engine::finishHostSample (std::array<float, 2>& wet) noexcept
{
    // Advanced once per host sample, outside the channel loop, so both channels get the same gain.
    const float gain = outputGain.advance();
    const float noiseLevel = noiseGain.advance();
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& c = channelState[(size_t) ch];
        const float n = (float) (dsp::xorshift32 (c.noiseState) * 0x1p-31 - 1.0);
        const float tilted = (float) c.noiseTilt.process (n);
        wet[(size_t) ch] = (wet[(size_t) ch] + tilted * noiseLevel) * gain;
    }
}

void Engine::finishBlock() noexcept
{
    // Only in silence, so the sound is unchanged. The coupling high-pass rings far longer than the
    // tail, so its decay is settled from -200 dB on (the shared rest level would take seconds more).
    if (blockInputPeak() != 0.0f)
        return;
    constexpr double restLevel = 1.0e-10;
    // The noise tilt filter is left out, as the generator keeps feeding it even in silence.
    for (auto& c : channelState)
        for (auto* filter : { &c.firstHighPass, &c.secondHighPass, &c.lowPass })
        {
            dsp::settle (filter->s1, restLevel);
            dsp::settle (filter->s2, restLevel);
        }
}

bool Engine::atRest() const noexcept
{
    // Noise would sound without any input, and a ramp still moving would stand still if processing
    // were skipped.
    if (noiseGain.value != 0.0f || noiseGain.remaining != 0 || outputGain.remaining != 0 || bypassRamp.remaining != 0)
        return false;
    for (int ch = 0; ch < numChannels; ++ch)
    {
        const auto& c = channelState[(size_t) ch];
        for (const auto* filter : { &c.firstHighPass, &c.secondHighPass, &c.lowPass })
            if (! dsp::atRest (*filter) || filter->rampCount != 0)
                return false;
    }
    return true;
}

void Engine::advanceModulation (int numSamples) noexcept
{
    // finishHostSample's noise, sample by sample: its generator and its tilt filter.
    for (int n = 0; n < numSamples; ++n)
        for (int ch = 0; ch < numChannels; ++ch)
        {
            // Must match finishHostSample() step for step, or the noise after a skipped stretch
            // would differ from that of a continuous run.
            auto& c = channelState[(size_t) ch];
            const float noise = (float) (dsp::xorshift32 (c.noiseState) * 0x1p-31 - 1.0);
            c.noiseTilt.process (noise);
        }
    inputPeak = outputPeak = 0.0f;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    // The qualified name reaches the frame's process; without it this function would call itself.
    return EngineFrame::process (channels, channelCount, numSamples);
}
} // namespace vantor::console
