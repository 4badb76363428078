#include "Core/TapeEcho/TapeEchoSettings.h"

#include <algorithm>
#include <limits>

namespace vantor::tapeecho
{
Settings multiHeadSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    using P = MultiHeadParam;
    const ParamValues<P> p { multiHeadParameterLayout(), v };
    Settings s;
    s.mode = p.step (P::mode);
    s.repeatRate = p.plain (P::repeatRate) * 0.01f;
    s.intensity = p.plain (P::intensity) * 0.01f;
    s.echoLevel = p.plain (P::echoVolume) * 0.01f;
    s.reverbLevel = p.plain (P::reverbVolume) * 0.01f;
    s.bassDb = p.plain (P::bass);
    s.trebleDb = p.plain (P::treble);
    s.inputDb = p.plain (P::inputVolume);
    s.outputDb = p.plain (P::output);
    s.tapeMovement = p.plain (P::tapeMovement) * 0.01f;
    s.tapeAge = 0.35f;
    s.springTone = p.plain (P::springTone) * 0.01f;
    s.springPredelayMs = p.plain (P::springPredelay);
    s.echoPan = s.reverbPan = 0.0f;
    s.inputSend = true;
    s.wetSolo = false;
    s.mix = 1.0f;
    s.sync = p.isOn (P::sync);
    s.syncDivision = p.step (P::syncDivision);
    s.springSync = p.isOn (P::springPredelaySync);
    s.springDivision = p.step (P::springDivision);
    s.bypass = bypassed;
    return s;
}

Settings threeHeadSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    using P = ThreeHeadParam;
    const ParamValues<P> p { threeHeadParameterLayout(), v };
    Settings s;
    s.mode = p.step (P::headSelect);
    s.repeatRate = p.plain (P::delay) * 0.01f;
    s.intensity = p.plain (P::feedback) * 0.01f;
    s.echoLevel = p.plain (P::echoLevel) * 0.01f;
    s.reverbLevel = p.plain (P::reverbLevel) * 0.01f;
    s.inputDb = p.plain (P::input);
    s.echoPan = p.plain (P::echoPan) * 0.01f;
    s.reverbPan = p.plain (P::reverbPan) * 0.01f;
    s.bassDb = p.plain (P::bass);
    s.trebleDb = p.plain (P::treble);
    const int age = p.step (P::tapeAge);
    // An age outside the choices maps to a value the unit refuses, like any other out-of-range setting.
    const bool knownAge = (unsigned) age < (unsigned) tapeAgeWear.size();
    s.tapeAge = knownAge ? tapeAgeWear[(size_t) age] : std::numeric_limits<float>::quiet_NaN();
    s.tapeMovement = knownAge ? tapeAgeMovement[(size_t) age] : std::numeric_limits<float>::quiet_NaN();
    s.inputSend = p.step (P::inputSend) == 0; // "ON" is the first choice
    s.wetSolo = p.isOn (P::wetSolo);
    s.outputDb = p.plain (P::output);
    s.springPredelayMs = p.plain (P::springPredelay);
    s.sync = p.isOn (P::sync);
    s.syncDivision = p.step (P::syncDivision);
    s.springSync = p.isOn (P::springPredelaySync);
    s.springDivision = p.step (P::springDivision);
    s.mix = p.plain (P::mix) * 0.01f;
    s.springTone = 0.5f;
    s.bypass = bypassed;
    return s;
}

std::vector<TempoTiming> tempoTimingsOf (const Settings& s, double bpm)
{
    std::vector<TempoTiming> list;
    if (s.sync && modeAllowsEchoSync (s.mode))
    {
        const auto echo = Unit::syncedEcho (s.mode, s.syncDivision, bpm);
        addTempoTiming (list, "sync-division", echo.divisionMs, echo.echoMs);
    }
    if (s.springSync && modeUsesSpring (s.mode))
    {
        const double wanted = tempoSyncedMs (s.springDivision, bpm);
        addTempoTiming (list, "spring-division", wanted, std::min (wanted, maxSpringPredelayMs));
    }
    return list;
}

std::vector<TempoTiming> multiHeadTempoTimings (std::span<const float> v, double bpm)
{
    if (v.size() != paramCount<MultiHeadParam>)
        return {};
    return tempoTimingsOf (multiHeadSettingsFromParameters (v, false), bpm);
}

std::vector<TempoTiming> threeHeadTempoTimings (std::span<const float> v, double bpm)
{
    if (v.size() != paramCount<ThreeHeadParam>)
        return {};
    return tempoTimingsOf (threeHeadSettingsFromParameters (v, false), bpm);
}
} // namespace vantor::tapeecho
