#include "Core/Nether/NetherParameters.h"

namespace vantor::underhall
{
namespace
{
// The preset bank's names, in bank order.
constexpr std::initializer_list<const char*> presetNames {
    "Underworld",    "Carnival of Ash", "Wine of Lethe",  "Iron Needles", "Fourth Gate",  "Cold Vault",
    "Deep Below",    "Chapel Hex",      "Cliff Rite",     "Witch Trial",  "Alchemist Haze", "Pine Shadows",
    "Swarm",         "Island Fog",      "Harvest Fire",   "Wire Snap",    "Cradle Wraith", "Velvet Pact",
    "Six Bells",     "Bent Strings",    "Crooked Fifth",  "Wraith Keys",  "Stone Coder",  "Phantom Pad",
    "Bone Drums",    "Buried Alive",    "Drowned Siren",  "Cackle",       "Six Feet Loop", "Low Dread",
    "Three Spirits", "Night Terror",    "Vault Echo",     "Vault Warp",   "Wrong Room",   "Unquiet Hall"
};

constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "umbrax", "Umbrax", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "preset", "Preset", "enum", 0.0, 35.0, 0.0, 36, paramScale::linear, presetNames },
    { "timing", "Timing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "PRESET", "TEMPO" } },
    { "demon-mode", "Voice model", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Nether", "Fiend" } },
    { "lower-pitch", "Lower pitch", "st", -12.0, 12.0, -12.0, 0, paramScale::linear, {} },
    { "upper-pitch", "Upper pitch", "st", -12.0, 12.0, 12.0, 0, paramScale::linear, {} },
    { "lower-level", "Lower level", "%", 0.0, 100.0, 35.0, 0, paramScale::linear, {} },
    { "upper-level", "Upper level", "%", 0.0, 100.0, 50.0, 0, paramScale::linear, {} },
    { "voice-width", "Voice width", "%", 0.0, 200.0, 100.0, 0, paramScale::linear, {} },
    { "preserve-formants", "Formants", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Shift", "Preserve" } },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::underhall
