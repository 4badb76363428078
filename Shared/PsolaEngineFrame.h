#pragma once

#include "Shared/DryDelayLine.h"
#include "Shared/LinearRamp.h"
#include "Shared/Psola.h"
#include "framework/ModuleEngine.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

namespace vantor::shared
{
/** The skeleton of the engines that add PSOLA voices on top of their unchanged dry signal.

    No oversampling and no core: the voices take the mono sum, the dry path is delayed by the PSOLA
    window (not at all in low-latency mode, where the voices lag the dry by their short window), and
    the output is dry + mix x voices ("mix" is an amount, not a crossfade) before the bypass fade.
    A non-finite output clears only the voices' signal state.

    Derived supplies (called on the thread that calls the frame):
      static Settings defaultSettings();
      bool settingsInRange (const Settings&) const;
      void prepareState();                              // own ramp lengths and rate-dependent values
      void updateTargets (const Settings& next);        // retargets ramps (frame ramps via retargetMix/Bypass)
      void snapSmoothing();                             // snaps the engine's own ramps
      void resetState();                                // own state after preparation
      void writeVoices();                               // once per sample, before the voices run
      void finishBlock();                               // after the block's last sample */
template <typename Derived, typename SettingsType>
class PsolaEngineFrame
{
public:
    using Settings = SettingsType;
    static constexpr int numVoices = PsolaVoices::numVoices;

    /** allowOversampling is ignored: these engines never oversample. Allocates. */
    bool prepare (double newSampleRate, int newNumChannels, bool)
    {
        if (! std::isfinite (newSampleRate) || newSampleRate < 44100.0 || newSampleRate > 192000.0
            || (newNumChannels != 1 && newNumChannels != 2))
            return false;

        sampleRate = newSampleRate;
        numChannels = newNumChannels;
        voices.prepare (sampleRate, lowLatency);
        for (auto& line : dry)
            line.setDelay (voices.lowLatency() ? 0 : voices.windowSamples());

        mixRamp.setLength ((int) roundHalfAway (0.03 * sampleRate));
        bypassRamp.setLength ((int) roundHalfAway (0.01 * sampleRate));
        derived().prepareState();

        settings = Derived::defaultSettings();
        prepared = true;
        derived().updateTargets (settings);
        derived().resetState();
        snapAll();
        inputPeak = outputPeak = 0.0f;
        for (auto& level : levels)
            level.store (0.0f, std::memory_order_relaxed);
        return true;
    }

    bool applySettings (const Settings& next, bool snap)
    {
        if (! prepared || ! derived().settingsInRange (next))
            return false;
        if (! (next == settings))
        {
            derived().updateTargets (next);
            settings = next;
        }
        if (snap)
            snapAll();
        return true;
    }

    bool process (float* const* channels, int channelCount, int numSamples)
    {
        if (! prepared || channels == nullptr || channelCount != numChannels || numSamples < 0)
            return false;
        for (int c = 0; c < channelCount; ++c)
            if (channels[c] == nullptr)
                return false;

        inputPeak = outputPeak = 0.0f;
        voices.levels.fill (0.0f);
        const bool stereo = numChannels == 2;

        for (int n = 0; n < numSamples; ++n)
        {
            std::array<float, 2> in { sanitise (channels[0][n]), 0.0f };
            if (stereo)
                in[1] = sanitise (channels[1][n]);
            inputPeak = std::max (inputPeak, std::abs (in[0]));
            if (stereo)
                inputPeak = std::max (inputPeak, std::abs (in[1]));
            const double mono = stereo ? 0.5 * ((double) in[0] + (double) in[1]) : (double) in[0];

            derived().writeVoices();
            double wetLeft = 0.0, wetRight = 0.0;
            voices.process (mono, wetLeft, wetRight);

            const float mix = mixRamp.advance();
            const float bypass = bypassRamp.advance();
            const std::array<float, 2> wet { stereo ? (float) wetLeft : (float) (0.5 * (wetLeft + wetRight)), (float) wetRight };

            for (int c = 0; c < numChannels; ++c)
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
                outputPeak = std::max (outputPeak, std::abs (y));
                channels[c][n] = y;
            }
        }

        for (size_t v = 0; v < (size_t) numVoices; ++v)
            levels[v].store (voices.levels[v], std::memory_order_relaxed);
        derived().finishBlock();
        return true;
    }

    /** The dry path waits for the voices' window, except in low-latency mode (as prepared). */
    int latencySamples() const noexcept { return voices.lowLatency() ? 0 : voices.windowSamples(); }

    ModuleMeters meters() const noexcept
    {
        ModuleMeters m;
        m.inputPeak = inputPeak;
        m.outputPeak = outputPeak;
        return m;
    }

    /** Takes effect at the next prepare, which the rack runs whenever the latency may change. */
    void setLowLatency (bool enabled) noexcept { lowLatency = enabled; }

    /** "display": the four voice peaks of the last block; anything else has no reply. */
    juce::var handleRequest (const juce::var& query) const
    {
        if (query.getProperty ("op", juce::var()).toString() != "display")
            return {};
        juce::Array<juce::var> list;
        for (const auto& level : levels)
            list.add ((double) level.load (std::memory_order_relaxed));
        auto* reply = new juce::DynamicObject();
        reply->setProperty ("levels", list);
        return juce::var (reply);
    }

    const Settings& currentSettings() const noexcept { return settings; }
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }

protected:
    PsolaEngineFrame() : settings (Derived::defaultSettings()) {}

    static float sanitise (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; }

    void retargetMix (float amount) noexcept { mixRamp.retarget (amount); }
    void retargetBypass (bool toDry) noexcept { bypassRamp.retarget (toDry ? 1.0f : 0.0f); }

    Settings settings;
    PsolaVoices voices;
    bool prepared = false;
    double sampleRate = 48000.0;
    int numChannels = 2;

private:
    Derived& derived() noexcept { return static_cast<Derived&> (*this); }

    void snapAll() noexcept
    {
        mixRamp.snap();
        bypassRamp.snap();
        derived().snapSmoothing();
    }

    std::array<std::atomic<float>, numVoices> levels {}; // read by the "display" query
    std::array<dsp::DryDelayLine, 2> dry;
    dsp::LinearRamp mixRamp;
    dsp::LinearRamp bypassRamp;
    bool lowLatency = false;
    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
};
} // namespace vantor::shared
