#pragma once

#include "Shared/DryDelayLine.h"
#include "Shared/HalfbandOversampler.h"
#include "Shared/LinearRamp.h"
#include "framework/ModuleEngine.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vantor::dsp
{
/** The points where a core engine's skeleton differs from the common one. */
struct FrameOptions
{
    bool sharedOversampler = true; // the 2x half-band pair below 88 kHz
    bool keyInput = false;         // a sidechain key feeds the detector
    bool mixRamp = true;           // wet/dry mix before the bypass crossfade
};

/** The skeleton every core engine shares: settings contract, input sanitising, dry alignment,
    2x oversampling, mix, bypass crossfade, recovery from non-finite output and block peaks.

    Derived supplies (all called on the thread that calls the frame):
      static Settings defaultSettings();
      bool settingsInRange (const Settings&) const;     // finite, inside the layout's ranges
      void prepareState();                              // ramp lengths and rate-dependent members
      void updateCoefficients (const Settings& next);   // retargets ramps (frame ramps via retargetMix/Bypass)
      void snapSmoothing();                             // snaps the engine's own ramps
      void resetState();                                // clears filters and detectors
      void processCore (float& left, float& right);     // once per core sample, in place

    Optionally, for an engine with a stage of its own at the host rate around the (oversampled) core:
      void beginHostSample();                           // before the core, once per host sample
      void finishHostSample (std::array<float, 2>& wet); // after decimation, before the mix

    Settings records compare with operator== exactly, field by field. */
template <typename Derived, typename SettingsType, FrameOptions options>
class EngineFrame
{
public:
    using Settings = SettingsType;

    static constexpr int oversamplerLatency = 47;
    static constexpr double oversamplingCeilingHz = 88000.0;

    bool prepare (double newSampleRate, int newNumChannels, bool allowOversampling)
    {
        if (! std::isfinite (newSampleRate) || newSampleRate < 44100.0 || newSampleRate > 192000.0
            || (newNumChannels != 1 && newNumChannels != 2))
            return false;

        sampleRate = newSampleRate;
        numChannels = newNumChannels;
        oversampling = options.sharedOversampler && allowOversampling && sampleRate < oversamplingCeilingHz;
        coreRate = sampleRate * (oversampling ? 2.0 : 1.0);

        resetOversamplerSet (mainOversamplers);
        if constexpr (options.keyInput)
            resetOversamplerPair (keyOversamplers);

        for (auto& line : dry)
            line.setDelay (oversampling ? oversamplerLatency : 0);

        mixRamp.setLength ((int) roundHalfAway (0.02 * sampleRate));
        bypassRamp.setLength ((int) roundHalfAway (0.01 * sampleRate));
        derived().prepareState();

        settings = Derived::defaultSettings();
        prepared = true;
        derived().updateCoefficients (settings);
        derived().resetState();
        snapAll();
        inputPeak = outputPeak = gainReductionMax = 0.0f;
        return true;
    }

    bool applySettings (const Settings& next, bool snap)
    {
        if (! prepared || ! derived().settingsInRange (next))
            return false;
        if (! (next == settings))
        {
            derived().updateCoefficients (next);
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

        inputPeak = outputPeak = gainReductionMax = 0.0f;
        const bool stereo = numChannels == 2;
        const bool keyed = hasKey();

        for (int n = 0; n < numSamples; ++n)
        {
            std::array<float, 2> in { sanitise (channels[0][n]), 0.0f };
            in[1] = stereo ? sanitise (channels[1][n]) : in[0];

            std::array<float, 2> dryValue {};
            for (int c = 0; c < numChannels; ++c)
            {
                inputPeak = std::max (inputPeak, std::abs (in[(size_t) c]));
                dryValue[(size_t) c] = dry[(size_t) c].process (in[(size_t) c]);
            }

            if constexpr (options.keyInput)
                if (keyed)
                    loadKeySample (n);

            if constexpr (requires (Derived& d) { d.beginHostSample(); })
                derived().beginHostSample();

            std::array<float, 2> wet = in;
            if (oversampling)
                runOversampledCore (wet, stereo);
            else
                derived().processCore (wet[0], wet[1]);

            if constexpr (requires (Derived& d, std::array<float, 2>& w) { d.finishHostSample (w); })
                derived().finishHostSample (wet);

            const float mix = options.mixRamp ? mixRamp.advance() : 1.0f;
            const float bypass = bypassRamp.advance();

            for (int c = 0; c < numChannels; ++c)
            {
                const float d = dryValue[(size_t) c];
                float out = d + (wet[(size_t) c] - d) * mix;
                out = bypass >= 1.0f ? d : out + (d - out) * bypass;

                if (! std::isfinite (out))
                {
                    recover();
                    out = 0.0f;
                }
                outputPeak = std::max (outputPeak, std::abs (out));
                channels[c][n] = out;
            }
        }
        return true;
    }

    /** The key of the current block; null or a count below 1 clears it. */
    void setKeyInput (const float* const* keyChannels, int count) noexcept
        requires (options.keyInput)
    {
        const bool present = keyChannels != nullptr && count > 0;
        key = present ? keyChannels : nullptr;
        keyChannelCount = present ? std::min (count, 2) : 0;
    }

    int latencySamples() const noexcept { return oversampling ? oversamplerLatency : 0; }

    ModuleMeters meters() const noexcept
    {
        ModuleMeters m;
        m.inputPeak = inputPeak;
        m.outputPeak = outputPeak;
        return m;
    }

    const Settings& currentSettings() const noexcept { return settings; }
    bool isPrepared() const noexcept { return prepared; }
    bool isOversampling() const noexcept { return oversampling; }
    double getSampleRate() const noexcept { return sampleRate; }
    double getCoreRate() const noexcept { return coreRate; }
    int getNumChannels() const noexcept { return numChannels; }
    float blockInputPeak() const noexcept { return inputPeak; }
    float blockOutputPeak() const noexcept { return outputPeak; }
    float blockGainReductionMax() const noexcept { return gainReductionMax; }

protected:
    EngineFrame() : settings (Derived::defaultSettings()) {}

    static float sanitise (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; }

    void retargetMix (float fraction) noexcept { mixRamp.retarget (fraction); }
    void retargetBypass (bool toDry) noexcept { bypassRamp.retarget (toDry ? 1.0f : 0.0f); }

    bool hasKey() const noexcept
    {
        if constexpr (options.keyInput)
            return key != nullptr && keyChannelCount > 0;
        else
            return false;
    }

    /** The key sample for the core call in progress; the second channel repeats a mono key. Call once per
        channel per core call, then nextKeyPhase(). */
    float keyValue (int channel) const noexcept requires (options.keyInput)
    {
        return keyOversamplers.values[(size_t) channel][(size_t) keyOversamplers.phase];
    }

    void nextKeyPhase() noexcept requires (options.keyInput)
    {
        if (oversampling)
            keyOversamplers.phase ^= 1;
    }

    Settings settings;
    bool prepared = false;
    double sampleRate = 48000.0;
    double coreRate = 96000.0;
    int numChannels = 2;
    bool oversampling = false;

    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float gainReductionMax = 0.0f;

private:
    Derived& derived() noexcept { return static_cast<Derived&> (*this); }
    const Derived& derived() const noexcept { return static_cast<const Derived&> (*this); }

    void snapAll() noexcept
    {
        mixRamp.snap();
        bypassRamp.snap();
        derived().snapSmoothing();
    }

    void runOversampledCore (std::array<float, 2>& io, bool stereo) noexcept
    {
        std::array<std::array<float, 2>, 2> phases {}; // [channel][phase]
        mainOversamplers.upLeft.upsample (io[0], phases[0][0], phases[0][1]);
        if (stereo)
            mainOversamplers.upRight.upsample (io[1], phases[1][0], phases[1][1]);
        else
            phases[1] = phases[0];

        for (size_t phase = 0; phase < 2; ++phase)
            derived().processCore (phases[0][phase], phases[1][phase]);

        io[0] = mainOversamplers.downLeft.downsample (phases[0][0], phases[0][1]);
        if (stereo)
            io[1] = mainOversamplers.downRight.downsample (phases[1][0], phases[1][1]);
    }

    void loadKeySample (int n) noexcept requires (options.keyInput)
    {
        const float left = sanitise (key[0][n]);
        const float right = keyChannelCount > 1 ? sanitise (key[1][n]) : left;
        auto& pair = keyOversamplers;
        if (oversampling)
        {
            pair.upLeft.upsample (left, pair.values[0][0], pair.values[0][1]);
            pair.upRight.upsample (right, pair.values[1][0], pair.values[1][1]);
        }
        else
        {
            pair.values[0][0] = left;
            pair.values[1][0] = right;
        }
        pair.phase = 0;
    }

    void recover() noexcept
    {
        resetOversamplerSet (mainOversamplers);
        if constexpr (options.keyInput)
            resetOversamplerPair (keyOversamplers);
        derived().resetState();
    }

    OversamplerSet mainOversamplers;
    KeyOversamplerPair keyOversamplers; // idle unless the engine has a key input
    std::array<DryDelayLine, 2> dry;
    LinearRamp mixRamp;
    LinearRamp bypassRamp;
    const float* const* key = nullptr;
    int keyChannelCount = 0;
};
} // namespace vantor::dsp
