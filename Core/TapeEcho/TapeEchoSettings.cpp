/*
 * Turns a module's normalised parameter values into the Settings record that both echo modules
 * share, and works out which tempo-synced times to report. Bound rows are copied through the field
 * lists, then each mapper fills in what its layout lacks. The tempo functions run the same mappers
 * first, so the notices come from the settings the engine is given.
 */
#include "Core/TapeEcho/TapeEchoSettings.h"

#include <algorithm>
#include <limits>

namespace vantor::tapeecho
{
namespace
{
// Pairs each bound row with its settings field, from the same macro as the layout, so the two
// cannot drift apart.
constexpr auto multiHeadFields = VANTOR_PARAM_FIELD_LIST (MultiHeadParam, VANTOR_BANDECHO_PARAMETERS);
constexpr auto threeHeadFields = VANTOR_PARAM_FIELD_LIST (ThreeHeadParam, VANTOR_HEADROW_PARAMETERS);
} // namespace

Settings multiHeadSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    // This has to come first: the assignments below complete the record it returns.
    auto s = settingsFromFields<Settings> (ParamValues<MultiHeadParam> { multiHeadParameterLayout(), v }, multiHeadFields, bypassed);
    // What the layout has no control for.
    s.tapeAge = 0.35f;
    // Zero is the centre of the -100 to 100 % pan range the three-head layout offers.
    s.echoPan = s.reverbPan = 0.0f;
    s.inputSend = true;
    s.wetSolo = false;
    // Fully at the mix end, which is also the three-head layout's default of 100 %.
    s.mix = 1.0f;
    return s;
}

Settings threeHeadSettingsFromParameters (std::span<const float> v, bool bypassed)
{
    const ParamValues<ThreeHeadParam> p { threeHeadParameterLayout(), v };
    auto s = settingsFromFields<Settings> (p, threeHeadFields, bypassed);
    // The tape age is the one row without a field, so it is read by hand. The unsigned comparison
    // below covers both ends at once: -1 turns into a huge number and fails just as 3 would with
    // three wear entries.
    const int age = p.step (ThreeHeadParam::tapeAge);
    // An age outside the choices maps to a value the unit refuses, like any other out-of-range setting.
    const bool knownAge = (unsigned) age < (unsigned) tapeAgeWear.size();
    s.tapeAge = knownAge ? tapeAgeWear[(size_t) age] : std::numeric_limits<float>::quiet_NaN();
    // The range check uses the size of tapeAgeWear only, so tapeAgeMovement must have at least as
    // many entries.
    s.tapeMovement = knownAge ? tapeAgeMovement[(size_t) age] : std::numeric_limits<float>::quiet_NaN();
    s.springTone = 0.5f;
    return s;
}

std::vector<TempoTiming> tempoTimingsOf (const Settings& s, double bpm)
{
    std::vector<TempoTiming> list;
    if (s.sync && modeAllowsEchoSync (s.mode))
    {
        // The unit itself works out the synced echo, since the result depends on the mode as well
        // as the division and tempo. Both the division's time and the echo's time are passed on,
        // so a difference between them can be told.
        const auto echo = Unit::syncedEcho (s.mode, s.syncDivision, bpm);
        addTempoTiming (list, "sync-division", echo.divisionMs, echo.echoMs);
    }
    if (s.springSync && modeUsesSpring (s.mode))
    {
        const double wanted = tempoSyncedMs (s.springDivision, bpm);
        // A wanted time within the limit gives two equal values; a longer one is paired with the
        // limit.
        addTempoTiming (list, "spring-division", wanted, std::min (wanted, maxSpringPredelayMs));
    }
    return list;
}

std::vector<TempoTiming> multiHeadTempoTimings (std::span<const float> v, double bpm)
{
    // The vector must have exactly one value per row, 16 for this layout, before the mapper may
    // index it. Any other size gives an empty list.
    if (v.size() != paramCount<MultiHeadParam>)
        return {};
    // Bypass is passed as false because tempoTimingsOf reads only modes, sync switches and
    // divisions.
    return tempoTimingsOf (multiHeadSettingsFromParameters (v, false), bpm);
}

std::vector<TempoTiming> threeHeadTempoTimings (std::span<const float> v, double bpm)
{
    // This layout has 20 rows, so a vector made for the multi-head module is turned away here.
    if (v.size() != paramCount<ThreeHeadParam>)
        return {};
    return tempoTimingsOf (threeHeadSettingsFromParameters (v, false), bpm);
}
} // namespace vantor::tapeecho
