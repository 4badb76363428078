#include "Core/Plexhall/PlexhallParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::plexhall
{
const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = [] {
        const RawParamSpec rows[] = {
            // id, name, unit, min, max, default (plain), steps, scale (1 = log), choices
            { "program", "Program", "enum", 0.0, 8.0, 5.0, 9, 0,
              { "Small Hall B", "Vocal Plate", "Large Hall B", "Chamber", "Percussion Plate", "Small Hall A", "Room A",
                "Constant Plate", "Chorus" } },
            { "decay", "Decay", "s", 0.6, 70.0, 2.2, 0, 1, {} },
            { "pre-delay", "Pre-Delay", "ms", 0.0, 300.0, 0.0, 0, 0, {} },
            { "bass", "Bass", "s", 0.6, 70.0, 3.0, 0, 1, {} },
            { "treble-decay", "Treble Decay", "Hz", 100.0, 10900.0, 6600.0, 0, 1, {} },
            { "mix", "Mix", "%", 0.0, 100.0, 25.0, 0, 0, {} },
            { "crossover", "Crossover", "Hz", 100.0, 10900.0, 540.0, 0, 1, {} },
            { "diffusion", "Diffusion", "position", 1.0, 63.0, 28.0, 0, 0, {} },
            { "size", "Size", "position", 0.0, 71.0, 23.0, 0, 0, {} },
            { "modulation", "Modulation", "%", 0.0, 100.0, 10.0, 0, 0, {} },
            { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, 0, { "OFF", "ON" } },
            { "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, 0, tempoDivisionChoices() },
            { "sync-target", "Sync Target", "enum", 0.0, 1.0, 0.0, 2, 0, { "Predelay", "Decay" } },
            { "wet-low-cut", "Wet Low Cut", "Hz", 20.0, 2000.0, 20.0, 0, 1, {} },
            { "wet-high-cut", "Wet High Cut", "Hz", 1000.0, 20000.0, 20000.0, 0, 1, {} },
        };
        return buildParamSpecs (rows);
    }();
    return specs;
}
} // namespace vantor::plexhall
