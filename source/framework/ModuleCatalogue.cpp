#include "framework/ModuleCatalogue.h"

namespace vantor
{
const std::array<ModuleInfo, numModuleTypes> moduleCatalogue { {
    { "tonara", "Tonara", true, "reference-fitted-pitch-correction", "Core/Tonara: pitch tracking, scale note choice, retune law, pitch-synchronous resynthesis", 2 },
    { "stackpre", "Stackpre", true, "manual-plus-reference-preamp-eq", "Core/Stackpre: stepped preamplifier, three-band inductor EQ, high-pass, output transformer", 1 },
    { "lancet", "Lancet EQ", true, "partial-phase-modes-dynamic-spectral", "Core/Lancet: 24-band equaliser with zero-latency, natural-phase and linear-phase modes, band and spectral dynamics", 3 },
    { "sibilex", "Sibilex", true, "reference-fitted-sibilance-splitter", "Core/Sibilex: tonal/sibilance splitter", 2 },
    { "snapcomp", "Snapcomp", true, "manual-plus-reference-fet-two-revision", "Core/Snapcomp: FET limiter with two revisions", 2 },
    { "deskstrip", "Deskstrip", true, "reference-fitted-channel-strip", "Core/Deskstrip: input stage, filters, two EQ revisions, compressor, expander/gate", 1 },
    { "valveq", "Valveq", true, "manual-plus-reference-passive-eq", "Core/Valveq: passive program equaliser with interacting sections, amplifier, output transformer", 1 },
    { "glowlev", "Glowlev", true, "manual-plus-reference-t4-valve", "Core/Leveler: optical leveller, valve amplifier", 1 },
    { "azurelev", "Azurelev", true, "manual-plus-reference-optical-three-timing", "Core/Azurelev: optical compressor with three timing systems", 1 },
    { "clawcomp", "Clawcomp", true, "manual-plus-reference-eight-curve-compressor", "Core/Clawcomp: eight-curve compressor with distortion modes", 1 },
    { "ferrox", "Ferrox", true, "guide-plus-reference-tape-recorder", "Core/Ferrox: multitrack tape recorder, averaged tape model", 1 },
    { "emberly", "Emberly", true, "original-four-model-saturation", "Core/Emberly: saturation with two static and two stateful models", 1 },
    { "lofter", "Lofter", true, "reference-fitted-dynamic-air", "Core/Lofter: two parallel high-passed, compressed bands", 1 },
    { "chorwell", "Chorwell", true, "original-psola-harmonizer", "Core/Chorwell: key-aware harmoniser on the shared pitch tracker and PSOLA voices", 1 },
    { "nether", "Nether", true, "reference-fitted-preset-effect", "Core/Nether: grain pitch shifter, echo, reverb network and howl with 36 presets", 1 },
    { "edgecut", "Edgecut", true, "original-static-clip", "Core/Edgecut: clipper with fixed internal 4x FIR oversampling", 1 },
    { "twinnet", "Twinnet", true, "original-two-voice-doubler", "Core/Twinnet: two-voice double tracker", 1 },
    { "throngel", "Throngel", true, "original-psola-ensemble", "Core/Throngel: layered voice ensemble on the shared PSOLA voices", 1 },
    { "bandecho", "Bandecho", true, "manual-tape-echo", "Core/TapeEcho: multi-head tape echo with spring reverb", 1 },
    { "headrow", "Headrow", true, "manual-tape-echo", "Core/TapeEcho: three-head tape echo with spring reverb", 1 },
    { "wobbler", "Wobbler", true, "manufacturer-facts-plus-inferred-chorus", "Core/Wobbler: chorus/vibrato with stereo dry/wet routing", 1 },
    { "plexhall", "Plexhall", true, "reference-fitted-fdn-reverb", "Core/Plexhall: algorithmic reverb with nine programs", 1 },
    { "glimmer", "Glimmer", true, "reference-fitted-shimmer-reverb", "Core/Glimmer: shimmer reverb on the shared feedback delay network", 1 },
    { "wraith", "Wraith", true, "original-wraith-convolution", "Core/Wraith: four-path forward/reversed IR convolution", 1 },
    { "brimlock", "Brimlock", true, "original-true-peak-limiter", "Core/Brimlock: mastering limiter with true-peak detection and fixed latency", 1 },
    { "steadylev", "Steadylev", true, "manual-plus-reference-t4-solid-state", "Core/Leveler: optical leveller, solid-state amplifier", 1 },
    { "gluebox", "Gluebox", true, "guide-plus-reference-bus-compressor", "Core/Gluebox: feedback bus compressor", 1 },
    { "stripwell", "Stripwell", true, "reference-fitted-console", "Core/Console: console channel: shaper, clip, response and noise per console and drive", 1 },
    { "sumline", "Sumline", true, "reference-fitted-console", "Core/Console: console bus: shaper, clip, response and noise per console and drive", 1 },
    { "duosum", "Duosum", true, "current-core-integrated", "Core/Duosum: two-bus mix module", 1 },
    { "shuntcomp", "Shuntcomp", true, "reference-fitted-tube-compressor", "Core/Shuntcomp: stereo valve compressor with a feedback shunt element", 1 },
} };

const ModuleInfo* findModule (std::string_view typeId) noexcept
{
    for (const auto& row : moduleCatalogue)
        if (row.typeId == typeId)
            return &row;
    return nullptr;
}
} // namespace vantor
