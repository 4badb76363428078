#include "Core/Lofter/LofterEngine.h"

#include "Shared/Dynamics.h"
#include "Shared/Rest.h"

#include <cmath>

namespace vantor::air
{
namespace
{
// The static law's slope above threshold, 1 / ratio - 1, in dB per dB.
const double midExponent = 1.0 / midBand.ratio - 1.0;
const double highExponent = 1.0 / highBand.ratio - 1.0;

double dbToGain (double db) noexcept { return std::pow (10.0, db / 20.0); }
} // namespace

double knobInterpolation (const std::array<double, 4>& table, double knob) noexcept
{
    const double x = std::clamp (4.0 * knob, 0.0, 4.0);
    const int i = std::min (3, (int) std::floor (x));
    const double below = i == 0 ? 0.0 : table[(size_t) i - 1];
    return below + (table[(size_t) i] - below) * (x - i);
}

bool Engine::settingsInRange (const Settings& s) const { return settingsInLayoutRange (s); }

bool Engine::prepare (double newSampleRate, int newNumChannels, bool)
{
    if (! acceptFormat (newSampleRate, newNumChannels))
        return false;

    for (auto& ch : channelState)
    {
        ch.mid.filter.setCutoff (midBand.frequencyHz, midBand.q, sampleRate);
        ch.high.filter.setCutoff (highBand.frequencyHz, highBand.q, sampleRate);
    }
    meanSquareCoefficient = dsp::timeConstantCoefficient (0.001, sampleRate);
    midFollower = { dsp::timeConstantCoefficient (0.0005, sampleRate), dsp::timeConstantCoefficient (0.144, sampleRate) };
    highFollower = { dsp::timeConstantCoefficient (0.003, sampleRate), dsp::timeConstantCoefficient (0.166, sampleRate) };

    const int gainLength = (int) roundHalfAway (0.03 * sampleRate);
    for (auto* ramp : { &midAmount, &highAmount, &levelGain, &trimGain })
    {
        ramp->setLength (gainLength);
        ramp->reset (0.0f);
    }
    setFrameRampLengths (0.03);
    bypassRamp.reset (0.0f);

    startFromDefaults();
    return true;
}

void Engine::updateCoefficients (const Settings& next)
{
    midAmount.retarget ((float) knobInterpolation (midBand.amounts, next.midAir));
    highAmount.retarget ((float) knobInterpolation (highBand.amounts, next.highAir));
    levelGain.retarget ((float) dbToGain (knobInterpolation (midBand.liftDb, next.midAir) + knobInterpolation (highBand.liftDb, next.highAir)));
    trimGain.retarget ((float) dbToGain (next.trimDb));
    retargetBypass (next.bypass);
}

void Engine::snapSmoothing()
{
    for (auto* ramp : { &midAmount, &highAmount, &levelGain, &trimGain })
        ramp->snap();
}

void Engine::resetState()
{
    for (auto& ch : channelState)
        for (auto* band : { &ch.mid, &ch.high })
        {
            band->filter.reset();
            band->meanSquare = 0.0;
            band->envelopeDb = 0.0;
        }
}

double Engine::staticGainDb (double level, const BandVoicing& voicing, double exponent) noexcept
{
    // (level / threshold)^exponent in dB, without the power: 20 log10 of it is exponent x the level's dB.
    return level > voicing.threshold ? exponent * 20.0 * std::log10 (level / voicing.threshold) : 0.0;
}

bool Engine::process (float* const* channels, int channelCount, int numSamples)
{
    if (! acceptsBlock (channels, channelCount, numSamples))
        return false;
    inputPeak = outputPeak = 0.0f;

    const bool linked = settings.link && numChannels == 2;
    for (int n = 0; n < numSamples; ++n)
    {
        const float mid = midAmount.advance();
        const float high = highAmount.advance();
        const float gain = levelGain.advance() * trimGain.advance();
        const float bypass = bypassRamp.advance();

        std::array<float, 2> x {}, midBandOut {}, highBandOut {};
        std::array<double, 2> midLevel {}, highLevel {};
        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = channelState[(size_t) c];
            x[(size_t) c] = sanitise (channels[c][n]);
            inputPeak = std::max (inputPeak, std::abs (x[(size_t) c]));
            midBandOut[(size_t) c] = ch.mid.filter.step (x[(size_t) c]).high;
            highBandOut[(size_t) c] = ch.high.filter.step (x[(size_t) c]).high;
            // Twice the mean square, so a sine's level reads as its amplitude.
            ch.mid.meanSquare += (2.0 * (double) midBandOut[(size_t) c] * midBandOut[(size_t) c] - ch.mid.meanSquare) * meanSquareCoefficient;
            ch.high.meanSquare += (2.0 * (double) highBandOut[(size_t) c] * highBandOut[(size_t) c] - ch.high.meanSquare) * meanSquareCoefficient;
            midLevel[(size_t) c] = std::sqrt (ch.mid.meanSquare);
            highLevel[(size_t) c] = std::sqrt (ch.high.meanSquare);
        }
        if (linked)
        {
            midLevel[0] = midLevel[1] = std::max (midLevel[0], midLevel[1]);
            highLevel[0] = highLevel[1] = std::max (highLevel[0], highLevel[1]);
        }

        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = channelState[(size_t) c];
            // More reduction moves at the attack rate, less at the release rate.
            const double midTarget = staticGainDb (midLevel[(size_t) c], midBand, midExponent);
            const double highTarget = staticGainDb (highLevel[(size_t) c], highBand, highExponent);
            ch.mid.envelopeDb += (midTarget - ch.mid.envelopeDb) * (midTarget < ch.mid.envelopeDb ? midFollower.attack : midFollower.release);
            ch.high.envelopeDb += (highTarget - ch.high.envelopeDb) * (highTarget < ch.high.envelopeDb ? highFollower.attack : highFollower.release);

            const float in = x[(size_t) c];
            const float midGain = mid * (float) dsp::dbToGain (ch.mid.envelopeDb);
            const float highGain = high * (float) dsp::dbToGain (ch.high.envelopeDb);
            float y = (in + midGain * midBandOut[(size_t) c] + highGain * highBandOut[(size_t) c]) * gain;
            if (bypass > 0.0f)
                y = bypass >= 1.0f ? in : y + (in - y) * bypass;

            if (! std::isfinite (y))
            {
                // The dB envelopes hold: only the filters and levels that blew up start again.
                ch.mid.filter.reset();
                ch.high.filter.reset();
                ch.mid.meanSquare = ch.high.meanSquare = 0.0;
                y = 0.0f;
            }
            outputPeak = std::max (outputPeak, std::abs (y));
            channels[c][n] = y;
        }
    }
    settleDecayedState();
    return true;
}

void Engine::settleDecayedState() noexcept
{
    // The mean squares only ever meet thresholds far above these levels, so settling them changes nothing.
    for (int c = 0; c < numChannels; ++c)
        for (auto* band : { &channelState[(size_t) c].mid, &channelState[(size_t) c].high })
        {
            dsp::settle (band->filter);
            dsp::settle (band->meanSquare, dsp::restSignalLevel);
            dsp::settle (band->envelopeDb, dsp::restReductionDb);
        }
}

bool Engine::atRest() const noexcept
{
    for (int c = 0; c < numChannels; ++c)
        for (const auto* band : { &channelState[(size_t) c].mid, &channelState[(size_t) c].high })
            if (! dsp::atRest (band->filter) || band->meanSquare != 0.0 || band->envelopeDb != 0.0)
                return false;
    return true;
}
} // namespace vantor::air
