#pragma once

#include "Shared/LinearRamp.h"
#include "framework/ModuleEngine.h"
#include "framework/Rounding.h"

#include <algorithm>
#include <cmath>

namespace vantor::dsp
{
/** For settingsInRange: finite and within lo..hi. */
inline bool inside (float v, float lo, float hi) noexcept { return std::isfinite (v) && v >= lo && v <= hi; }

/** For settingsInRange: a valid index into count choices. */
inline bool isIndex (int v, int count) noexcept { return (unsigned) v < (unsigned) count; }

/** What every engine frame does the same way: the formats it accepts, the settings contract, the block
    checks, input sanitising, the mix and bypass ramps' lengths and snapping, and the block peaks.
    The frames themselves (EngineFrame, PsolaEngineFrame) own the signal path between.

    Derived (the engine) supplies:
      void updateCoefficients (const Settings& next);   // retargets ramps (frame ramps via retargetMix/Bypass)
      void snapSmoothing();                             // snaps the engine's own ramps
      void resetState();                                // clears the engine's signal state
    and optionally:
      static Settings defaultSettings();                // else a value-initialised record
      bool settingsInRange (const Settings&) const;     // else the record's parameter table decides:
                                                        // settingsInLayoutRange (s), found beside Settings
      void beginApply (bool snap);                      // first in every applySettings, accepted or not

    Optionally, for an engine whose latency or structure follows a setting:
      bool admitSettings (const Settings& next, bool snap); // after the range check, before the comparison;
                                                           // false refuses the record, nothing changed

    Settings records compare with operator== exactly, field by field. */
template <typename Derived, typename SettingsType>
class EngineFrameBase
{
public:
    using Settings = SettingsType;

    /** Without the beginApply and admitSettings hooks, a non-snapping applySettings of the record it
        accepted last (nothing applied since) changes nothing and accepts again: a caller may skip it. */
    static constexpr bool repeatedApplyChangesNothing = ! requires (Derived& d) { d.beginApply (false); }
                                                        && ! requires (Derived& d, const Settings& s) { d.admitSettings (s, false); };

    bool applySettings (const Settings& next, bool snap)
    {
        if constexpr (requires (Derived& d) { d.beginApply (snap); })
            derived().beginApply (snap);
        if (! prepared || ! derived().settingsInRange (next))
            return false;
        if constexpr (requires (Derived& d, const Settings& s) { d.admitSettings (s, true); })
            if (! derived().admitSettings (next, snap))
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

    ModuleMeters meters() const noexcept
    {
        ModuleMeters m;
        m.inputPeak = inputPeak;
        m.outputPeak = outputPeak;
        return m;
    }

    /** The record between preparation and the first settings, unless the engine names its own. */
    static Settings defaultSettings() { return {}; }

    /** Every field finite and inside its row's range, by the record's own parameter table, unless the
        engine checks for itself. */
    bool settingsInRange (const Settings& s) const { return settingsInLayoutRange (s); }

    /** The bypass crossfade has ended at full bypass: from here the frame gives back the delayed dry
        input, sanitised, and nothing else. */
    bool bypassSettled() const noexcept { return prepared && bypassRamp.remaining == 0 && bypassRamp.value >= 1.0f; }

    const Settings& currentSettings() const noexcept { return settings; }
    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }

protected:
    EngineFrameBase() : settings (Derived::defaultSettings()) {}

    /** Takes the rate and channel layout when the frame can run them: lowestRate (44.1 kHz unless the
        engine runs lower) to 192 kHz, mono or stereo. */
    bool acceptFormat (double newSampleRate, int newNumChannels, double lowestRate = 44100.0) noexcept
    {
        if (! std::isfinite (newSampleRate) || newSampleRate < lowestRate || newSampleRate > 192000.0
            || (newNumChannels != 1 && newNumChannels != 2))
            return false;
        sampleRate = newSampleRate;
        numChannels = newNumChannels;
        return true;
    }

    /** Sets the frame ramps' lengths at the host rate; the bypass fade is always 10 ms. */
    void setFrameRampLengths (double mixSeconds) noexcept
    {
        mixRamp.setLength ((int) roundHalfAway (mixSeconds * sampleRate));
        bypassRamp.setLength ((int) roundHalfAway (0.01 * sampleRate));
    }

    /** The end of every preparation: default settings, their coefficients, cleared state, nothing
        gliding and no peaks. */
    void startFromDefaults()
    {
        settings = Derived::defaultSettings();
        prepared = true;
        derived().updateCoefficients (settings);
        derived().resetState();
        snapAll();
        inputPeak = outputPeak = 0.0f;
    }

    /** A block the frame can process in place: prepared, the prepared channel count, no null channel. */
    bool acceptsBlock (const float* const* channels, int channelCount, int numSamples) const noexcept
    {
        if (! prepared || channels == nullptr || channelCount != numChannels || numSamples < 0)
            return false;
        for (int c = 0; c < channelCount; ++c)
            if (channels[c] == nullptr)
                return false;
        return true;
    }

    static float sanitise (float x) noexcept { return std::isfinite (x) ? std::clamp (x, -64.0f, 64.0f) : 0.0f; }

    void retargetMix (float value) noexcept { mixRamp.retarget (value); }
    void retargetBypass (bool toDry) noexcept { bypassRamp.retarget (toDry ? 1.0f : 0.0f); }

    void snapAll() noexcept
    {
        mixRamp.snap();
        bypassRamp.snap();
        derived().snapSmoothing();
    }

    Derived& derived() noexcept { return static_cast<Derived&> (*this); }
    const Derived& derived() const noexcept { return static_cast<const Derived&> (*this); }

    Settings settings;
    bool prepared = false;
    double sampleRate = 48000.0;
    int numChannels = 2;

    float inputPeak = 0.0f;
    float outputPeak = 0.0f;

    LinearRamp mixRamp;
    LinearRamp bypassRamp;
};
} // namespace vantor::dsp
