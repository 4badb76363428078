#include "Core/Nether/NetherParameters.h"

namespace vantor::underhall
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        // The preset bank's names, in bank order.
        const juce::StringArray presetNames {
            "Underworld",    "Carnival of Ash", "Wine of Lethe",  "Iron Needles", "Fourth Gate",  "Cold Vault",
            "Deep Below",    "Chapel Hex",      "Cliff Rite",     "Witch Trial",  "Alchemist Haze", "Pine Shadows",
            "Swarm",         "Island Fog",      "Harvest Fire",   "Wire Snap",    "Cradle Wraith", "Velvet Pact",
            "Six Bells",     "Bent Strings",    "Crooked Fifth",  "Wraith Keys",  "Stone Coder",  "Phantom Pad",
            "Bone Drums",    "Buried Alive",    "Drowned Siren",  "Cackle",       "Six Feet Loop", "Low Dread",
            "Three Spirits", "Night Terror",    "Vault Echo",     "Vault Warp",   "Wrong Room",   "Unquiet Hall"
        };

        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "umbrax", "Umbrax", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "mix", "Mix", "%", 0.0, 100.0, 35.0, 0, 0, {} },
            { "preset", "Preset", "enum", 0.0, 35.0, 0.0, 36, 0, presetNames },
            { "timing", "Timing", "enum", 0.0, 1.0, 0.0, 2, 0, { "PRESET", "TEMPO" } },
            { "demon-mode", "Voice model", "enum", 0.0, 1.0, 0.0, 2, 0, { "Nether", "Fiend" } },
            { "lower-pitch", "Lower pitch", "st", -12.0, 12.0, -12.0, 0, 0, {} },
            { "upper-pitch", "Upper pitch", "st", -12.0, 12.0, 12.0, 0, 0, {} },
            { "lower-level", "Lower level", "%", 0.0, 100.0, 35.0, 0, 0, {} },
            { "upper-level", "Upper level", "%", 0.0, 100.0, 50.0, 0, 0, {} },
            { "voice-width", "Voice width", "%", 0.0, 200.0, 100.0, 0, 0, {} },
            { "preserve-formants", "Formants", "enum", 0.0, 1.0, 0.0, 2, 0, { "Shift", "Preserve" } },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::underhall
