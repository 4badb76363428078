#pragma once

#include "Shared/DisplayReply.h"
#include "Shared/DryDelayLine.h"
#include "Shared/EngineFrameBase.h"
#include "Shared/Psola.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>

namespace vantor::shared
{
/** The skeleton of the engines that add PSOLA voices on top of their unchanged dry signal.

    No oversampling and no core: the voices take the mono sum, the dry path is delayed by the PSOLA
    window (not at all in low-latency mode, where the voices lag the dry by their short window), and
    the output is dry + mix x voices ("mix" is an amount, not a crossfade) before the bypass fade.
    A non-finite output clears only the voices' signal state.

    Derived supplies the hooks of dsp::EngineFrameBase (defaultSettings, settingsInRange,
    updateCoefficients, snapSmoothing, resetState; called on the thread that calls the frame) and:
      void prepareState();                              // own ramp lengths and rate-dependent values
      void writeVoices();                               // once per sample, before the voices take the input
      void finishVoices();                              // then, before they render: records of the voices
                                                        // that place a grain now (PsolaVoices::placesGrain)
      void finishBlock();                               // after the block's last sample
      bool voicesAtRest() const;                        // its own ramps and glides settle in silence
      void advanceResting (int numSamples);             // what running that much silence moves in it
    In silence the frame comes to rest (atRest) once the voices have held only silence for their
    restSamples and nothing glides; a rack then skips it, advancing it through each skipped chunk. */
template <typename Derived, typename SettingsType>
class PsolaEngineFrame : public dsp::EngineFrameBase<Derived, SettingsType>
{
    using Base = dsp::EngineFrameBase<Derived, SettingsType>;

public:
    using typename Base::Settings;
    static constexpr int numVoices = PsolaVoices::numVoices;

    /** allowOversampling is ignored: these engines never oversample. Allocates. */
    bool prepare (double newSampleRate, int newNumChannels, bool)
    {
        if (! this->acceptFormat (newSampleRate, newNumChannels))
            return false;

        voices.prepare (this->sampleRate, lowLatency);
        for (auto& line : dry)
            line.setDelay (voices.lowLatency() ? 0 : voices.windowSamples());

        this->setFrameRampLengths (0.03);
        this->derived().prepareState();

        this->startFromDefaults();
        silentSamples = 0;
        for (auto& level : levels)
            level.store (0.0f, std::memory_order_relaxed);
        return true;
    }

    bool process (float* const* channels, int channelCount, int numSamples)
    {
        if (! this->acceptsBlock (channels, channelCount, numSamples))
            return false;

        this->inputPeak = this->outputPeak = 0.0f;
        voices.levels.fill (0.0f);
        const bool stereo = this->numChannels == 2;

        for (int n = 0; n < numSamples; ++n)
        {
            std::array<float, 2> in { this->sanitise (channels[0][n]), 0.0f };
            if (stereo)
                in[1] = this->sanitise (channels[1][n]);
            this->inputPeak = std::max (this->inputPeak, std::abs (in[0]));
            if (stereo)
                this->inputPeak = std::max (this->inputPeak, std::abs (in[1]));
            const double mono = stereo ? 0.5 * ((double) in[0] + (double) in[1]) : (double) in[0];

            this->derived().writeVoices();
            voices.take (mono);
            this->derived().finishVoices();
            double wetLeft = 0.0, wetRight = 0.0;
            voices.render (wetLeft, wetRight);

            const float mix = this->mixRamp.advance();
            const float bypass = this->bypassRamp.advance();
            const std::array<float, 2> wet { stereo ? (float) wetLeft : (float) (0.5 * (wetLeft + wetRight)), (float) wetRight };

            for (int c = 0; c < this->numChannels; ++c)
            {
                const float d = dry[(size_t) c].process (in[(size_t) c]);
                float y = d + mix * wet[(size_t) c];
                if (bypass > 0.0f)
                    y = bypass >= 1.0f ? d : y + (d - y) * bypass;
                if (! std::isfinite (y))
                {
                    voices.reset();
                    y = 0.0f;
                }
                this->outputPeak = std::max (this->outputPeak, std::abs (y));
                channels[c][n] = y;
            }
        }

        for (size_t v = 0; v < (size_t) numVoices; ++v)
            levels[v].store (voices.levels[v], std::memory_order_relaxed);
        this->derived().finishBlock();
        silentSamples = this->inputPeak == 0.0f ? silentSamples + numSamples : 0;
        if (this->inputPeak == 0.0f)
            voices.settle();
        return true;
    }

    /** Silent in, silent out and nothing left that sound put there: the voices' history, grains and
        tracker hold only silence and no ramp moves. */
    bool atRest() const noexcept
    {
        return silentSamples >= voices.restSamples() && this->mixRamp.remaining == 0 && this->bypassRamp.remaining == 0
               && voices.atRest() && this->derived().voicesAtRest();
    }

    /** A chunk the rack skipped at rest: the voices' clocks, marks and tracker and the owner's free-running
        state move on as running the silence would have moved them. */
    void advanceModulation (int numSamples) noexcept
    {
        voices.advanceResting (numSamples);
        this->derived().advanceResting (numSamples);
        silentSamples += numSamples;
        this->inputPeak = this->outputPeak = 0.0f;
        for (auto& level : levels)
            level.store (0.0f, std::memory_order_relaxed);
    }

    /** The dry path waits for the voices' window, except in low-latency mode (as prepared). */
    int latencySamples() const noexcept { return voices.lowLatency() ? 0 : voices.windowSamples(); }

    /** Takes effect at the next prepare, which the rack runs whenever the latency may change. */
    void setLowLatency (bool enabled) noexcept { lowLatency = enabled; }

    /** "display": the four voice peaks of the last block; anything else has no reply. */
    juce::var handleRequest (const juce::var& query) const
    {
        if (! dsp::isDisplayRequest (query))
            return {};
        juce::Array<juce::var> list;
        for (const auto& level : levels)
            list.add ((double) level.load (std::memory_order_relaxed));
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("levels", list);
        return juce::var (reply);
    }

protected:
    PsolaEngineFrame() = default;

    PsolaVoices voices;

private:
    std::array<std::atomic<float>, numVoices> levels {}; // read by the "display" query
    // Its ring's position is left alone while skipped: it holds only zeros then, wherever it stands.
    std::array<dsp::DryDelayLine, 2> dry;
    int64_t silentSamples = 0; // of exact silence in, up to the last block
    bool lowLatency = false;
};
} // namespace vantor::shared
