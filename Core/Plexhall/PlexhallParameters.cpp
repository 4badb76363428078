#include "Core/Plexhall/PlexhallParameters.h"

#include "framework/TempoDivisions.h"

namespace vantor::plexhall
{
namespace
{
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "program", "Program", "enum", 0.0, 8.0, 5.0, 9, paramScale::linear,
      { "Small Hall B", "Vocal Plate", "Large Hall B", "Chamber", "Percussion Plate", "Small Hall A", "Room A",
        "Constant Plate", "Chorus" } },
    { "decay", "Decay", "s", 0.6, 70.0, 2.2, 0, paramScale::logarithmic, {} },
    { "pre-delay", "Pre-Delay", "ms", 0.0, 300.0, 0.0, 0, paramScale::linear, {} },
    { "bass", "Bass", "s", 0.6, 70.0, 3.0, 0, paramScale::logarithmic, {} },
    { "treble-decay", "Treble Decay", "Hz", 100.0, 10900.0, 6600.0, 0, paramScale::logarithmic, {} },
    { "mix", "Mix", "%", 0.0, 100.0, 25.0, 0, paramScale::linear, {} },
    { "crossover", "Crossover", "Hz", 100.0, 10900.0, 540.0, 0, paramScale::logarithmic, {} },
    { "diffusion", "Diffusion", "position", 1.0, 63.0, 28.0, 0, paramScale::linear, {} },
    { "size", "Size", "position", 0.0, 71.0, 23.0, 0, paramScale::linear, {} },
    { "modulation", "Modulation", "%", 0.0, 100.0, 10.0, 0, paramScale::linear, {} },
    { "sync", "Sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "sync-division", "Beat", "enum", 0.0, 17.0, 10.0, numTempoDivisions, paramScale::linear, {}, tempoDivisionNames },
    { "sync-target", "Sync Target", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "Predelay", "Decay" } },
    { "wet-low-cut", "Wet Low Cut", "Hz", 20.0, 2000.0, 20.0, 0, paramScale::logarithmic, {} },
    { "wet-high-cut", "Wet High Cut", "Hz", 1000.0, 20000.0, 20000.0, 0, paramScale::logarithmic, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterLayout()
{
    static const ParamSpecList specs = buildParamSpecs (rows);
    return specs;
}
} // namespace vantor::plexhall
