// The foreign rack's modules in our own terms: which type each key becomes, and how each of its
// settings, in the foreign unit or as a 0..1 fraction, lands on that type's parameters.
#include "state/foreign/QxrModules.h"

#include "Core/Azurelev/AzurelevParameters.h"
#include "Core/Brimlock/BrimlockParameters.h"
#include "Core/Chorwell/ChorwellParameters.h"
#include "Core/Clawcomp/ClawcompParameters.h"
#include "Core/Deskstrip/DeskstripParameters.h"
#include "Core/Edgecut/EdgecutParameters.h"
#include "Core/Emberly/EmberlyParameters.h"
#include "Core/Ferrox/FerroxParameters.h"
#include "Core/Glimmer/GlimmerParameters.h"
#include "Core/Lancet/LancetParameters.h"
#include "Core/Leveler/LevelerParameters.h"
#include "Core/Lofter/LofterParameters.h"
#include "Core/Nether/NetherParameters.h"
#include "Core/Plexhall/PlexhallParameters.h"
#include "Core/Sibilex/SibilexParameters.h"
#include "Core/Snapcomp/SnapcompParameters.h"
#include "Core/Stackpre/StackpreParameters.h"
#include "Core/TapeEcho/TapeEchoParameters.h"
#include "Core/Throngel/ThrongelParameters.h"
#include "Core/Tonara/TonaraParameters.h"
#include "Core/Twinnet/TwinnetParameters.h"
#include "Core/Valveq/ValveqParameters.h"
#include "Core/Wobbler/WobblerParameters.h"
#include "Core/Wraith/WraithParameters.h"
#include "framework/ParamSpec.h"
#include "state/GraphXml.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace vantor
{
//==============================================================================
juce::var qxrProperty (const juce::var& object, const juce::String& name)
{
    // An empty name makes no valid Identifier, and no parsed document holds one.
    const auto* dynamic = object.getDynamicObject();
    if (dynamic == nullptr || name.isEmpty())
        return {};
    return dynamic->getProperty (juce::Identifier (name));
}

double qxrNumber (const juce::var& value)
{
    if (value.isInt() || value.isInt64() || value.isDouble() || value.isBool())
        return (double) value;
    if (value.isString())
    {
        double parsed = 0.0;
        return parseDecimalNumber (value.toString().trim(), parsed) ? parsed : 0.0;
    }
    return 0.0;
}

int qxrInteger (double value)
{
    if (std::isnan (value))
        return 0;
    constexpr double lowest = (double) std::numeric_limits<int>::min();
    constexpr double highest = (double) std::numeric_limits<int>::max();
    return (int) std::clamp (value, lowest, highest);
}

juce::String qxrModuleType (const juce::String& key, const juce::var& module)
{
    // The compressor key carries its algorithm as a value; it is read before any suffix is dropped.
    if (key == "comp" || key == "comp2")
        return qxrInteger (qxrNumber (qxrProperty (module, "fx_" + key + "_algorithm"))) == 2 ? "glowlev" : "snapcomp";

    auto base = key;
    if (base.endsWith ("x2") || base.endsWith ("x3") || base.endsWith ("x4"))
        base = base.dropLastCharacters (2);

    static const std::pair<const char*, const char*> types[] {
        { "pitch", "tonara" },       { "stackamp", "stackpre" }, { "curve", "lancet" },     { "tdeess", "sibilex" },
        { "valveq", "valveq" },      { "azurelev", "azurelev" }, { "distress", "clawcomp" }, { "wobbler", "wobbler" },
        { "loopband", "bandecho" },  { "hallnine", "plexhall" }, { "tair", "lofter" },       { "tape", "ferrox" },
        { "spool", "headrow" },      { "glimmer", "glimmer" },   { "wraith", "wraith" },     { "demon", "nether" },
        { "heat", "emberly" },       { "clip", "edgecut" },      { "width", "twinnet" },     { "voices", "throngel" },
        { "harmony", "chorwell" },   { "deskstrip", "deskstrip" }, { "limiter", "brimlock" }, { "tlim", "brimlock" },
    };
    for (const auto& [foreign, type] : types)
        if (base == foreign)
            return type;
    return {};
}

//==============================================================================
ModuleValueMap::ModuleValueMap (std::span<const ParamSpec> typeSpecs) : layout (typeSpecs), stored (typeSpecs.size())
{
}

void ModuleValueMap::set (size_t position, double x, bool normalised)
{
    if (! std::isfinite (x) || position >= layout.size())
        return;
    const auto& spec = layout[position];
    double v = normalised ? x : (double) spec.normalise (std::clamp (x, std::min (spec.min, spec.max), std::max (spec.min, spec.max)));
    v = std::clamp (std::isfinite (v) ? v : 0.0, 0.0, 1.0);
    if (spec.steps > 1)
    {
        const double span = (double) (spec.steps - 1);
        v = std::round (span * v) / span;
    }
    stored[position] = v;
}

double ModuleValueMap::valueOrDefault (size_t position) const
{
    return stored[position].value_or ((double) layout[position].defaultNormalised);
}

void setModuleParameter (ModuleValueMap& values, std::string_view parameterId, double x, bool normalised)
{
    const auto specs = values.specs();
    for (size_t i = 0; i < specs.size(); ++i)
        if (toView (specs[i].id) == parameterId)
        {
            values.set (i, x, normalised);
            return;
        }
}

//==============================================================================
QxrParameterMapper::QxrParameterMapper (const juce::String& key, const juce::var& foreignModule, ModuleValueMap& valueMap)
    : moduleKey (key), prefix (key + "_"), foreign (foreignModule), values (valueMap)
{
}

juce::String QxrParameterMapper::propertyName (const juce::String& name) const
{
    return name.startsWithChar ('@') ? name.substring (1) : prefix + name;
}

bool QxrParameterMapper::has (const juce::String& name) const
{
    const auto property = propertyName (name);
    const auto* dynamic = foreign.getDynamicObject();
    return dynamic != nullptr && property.isNotEmpty() && dynamic->hasProperty (juce::Identifier (property));
}

void QxrParameterMapper::map (const juce::String& name, size_t target, double scale, bool normalised)
{
    if (has (name))
        values.set (target, qxrNumber (qxrProperty (foreign, propertyName (name))) * scale, normalised);
}

void QxrParameterMapper::map (const juce::String& name, std::string_view targetId, double scale, bool normalised)
{
    if (has (name))
        setModuleParameter (values, targetId, qxrNumber (qxrProperty (foreign, propertyName (name))) * scale, normalised);
}

double QxrParameterMapper::read (const juce::String& name) const
{
    return qxrNumber (qxrProperty (foreign, propertyName (name)));
}

//==============================================================================
namespace
{
using Mapper = QxrParameterMapper;

template <typename Table>
auto entryAt (const Table& table, int index)
{
    return table[(size_t) std::clamp (index, 0, (int) table.size() - 1)];
}

void translateLancet (Mapper& m)
{
    using namespace eq;
    constexpr std::array<int, 10> shapes { 0, 1, 3, 2, 4, 5, 6, 7, 7, 8 };
    constexpr std::array<int, 11> slopes { 0, 6, 12, 18, 24, 30, 36, 42, 48, 60, 72 };

    m.set (position (CurveSetting::curveModel), 1.0);
    for (int n = 1; n <= 8; ++n)
    {
        const auto band = (size_t) (n - 1);
        const juce::String in = "b" + juce::String (n) + "_";
        m.map (in + "on", position (band, FilterField::enabled), 1.0, false);
        m.map (in + "byp", position (band, BypassField::bypass), 1.0, false);

        const int shape = std::clamp (qxrInteger (m.read (in + "shape")), 0, 9);
        m.set (position (band, FilterField::shape), shapes[(size_t) shape]);
        m.set (position (band, SpectralField::flatTilt), shape == 8 ? 1.0 : 0.0);
        m.map (in + "freq", position (band, FilterField::frequency), 1.0, false);
        m.set (position (band, FilterField::q), 0.025 * std::pow (1600.0, std::clamp (m.read (in + "q"), 0.0, 1.0)));
        m.map (in + "gain", position (band, FilterField::gain), 1.0, false);
        m.map (in + "mode", position (band, FilterField::placement), 1.0, false);

        // No slope for a cut filter means the foreign band was not filtering at all.
        const int slope = entryAt (slopes, qxrInteger (m.read (in + "slope")));
        if (slope != 0)
            m.set (position (band, FilterField::slope), slope);
        else if (shape == 2 || shape == 4)
            m.set (position (band, BypassField::bypass), 1.0);

        m.set (position (band, DynamicField::dynamic), std::abs (m.read (in + "dyn")) > 0.001 ? 1.0 : 0.0);
        m.map (in + "dyn", position (band, DynamicField::range), 1.0, false);
        m.map (in + "thr", position (band, DynamicField::threshold), 1.0, true);
        m.map (in + "att", position (band, DetectorField::attack), 1.0, false);
        m.map (in + "rel", position (band, DetectorField::release), 1.0, false);
    }
    m.map ("output", position (OutputSetting::outputLevel), 1.0, false);
    m.map ("hdr_autogain", position (OutputSetting::autoGain), 1.0, false);
}

void translateHeadrow (Mapper& m)
{
    using P = tapeecho::ThreeHeadParam;
    constexpr std::array<double, 3> headMs { 177.0, 337.0, 489.0 };
    constexpr std::array<double, 18> beats { 1.0 / 24, 1.0 / 16, 1.0 / 12, 1.0 / 8, 1.0 / 6, 1.0 / 4,
                                             3.0 / 8,  1.0 / 3,  1.0 / 2,  3.0 / 4, 2.0 / 3, 1.0,
                                             3.0 / 2,  4.0 / 3,  2.0,      3.0,     4.0,     8.0 };
    // The nearest head at or above the time, and how far the tape speed must drop from it (the speed
    // range spans a factor of 2.565...).
    const auto placeTime = [&m, &headMs] (double ms) {
        const size_t head = ms <= headMs[0] ? 0 : ms <= headMs[1] ? 1 : 2;
        m.set (P::headSelect, (double) head);
        m.setFraction (P::delay, std::clamp (std::log (headMs[head] / ms) / std::log (2.5652173913043477), 0.0, 1.0));
    };

    placeTime (std::max (m.read ("time"), 1.0));
    const int sync = qxrInteger (m.read ("sync"));
    const int division = qxrInteger (m.read ("division"));
    m.set (P::sync, sync == 2 ? 1.0 : 0.0);
    m.set (P::syncDivision, (double) std::clamp ((long) division - 1, 0L, 16L));
    if (const auto bpm = m.read ("bpm"); sync == 1 && bpm > 0.0)
        placeTime (60000.0 / bpm * entryAt (beats, division));

    m.set (P::reverbLevel, 0.0);
    m.set (P::echoLevel, 100.0);
    m.map ("feedback", P::feedback);
    m.map ("mix", P::mix);
    m.map ("output", P::output);
}

void translateSnapcomp (Mapper& m)
{
    using P = fet::Param;
    m.set (P::input, std::clamp (m.read ("input_db") + m.read ("threshold_db"), -48.0, 0.0));
    m.map ("tuv_output_db", P::output);
    m.fraction ("mix", P::mix);
    const auto ratio = m.read ("ratio");
    m.set (P::ratio, m.read ("all_in") != 0.0 ? 4 : ratio <= 4.0 ? 0 : ratio <= 8.0 ? 1 : ratio <= 12.0 ? 2 : 3);
    m.set (P::attack, std::clamp (7.0 - (m.read ("attack_ms") - 0.02) * 6.0 / 0.78, 1.0, 7.0));
    m.set (P::release, std::clamp (7.0 - (m.read ("release_ms") - 50.0) * 6.0 / 1050.0, 1.0, 7.0));
}

/** Linear between the points of a curve given at ascending x. */
template <size_t n>
double interpolate (const std::array<std::pair<double, double>, n>& points, double x)
{
    for (size_t i = 1; i < n; ++i)
        if (x <= points[i].first)
        {
            const auto [x0, y0] = points[i - 1];
            const auto [x1, y1] = points[i];
            return y0 + (x - x0) / (x1 - x0) * (y1 - y0);
        }
    return points[n - 1].second;
}

void translateAzurelev (Mapper& m)
{
    using P = azurelev::Param;
    constexpr std::array<std::pair<double, double>, 5> thresholdDb { { { 0.0, -3.0 }, { 0.29, -24.0 }, { 0.5, -32.0 },
                                                                        { 0.75, -42.0 }, { 1.0, -50.0 } } };
    m.fraction ("ratio", P::ratio);
    m.fraction ("attack", P::attack);
    m.fraction ("release", P::release);
    m.set (P::threshold, interpolate (thresholdDb, std::clamp (m.read ("threshold"), 0.0, 1.0)));
    m.set (P::outputVolume, m.read ("output_db") - 3.0);
    m.fraction ("parallel", P::parallel);
    m.map ("lowcut", P::sidechainLowCut);
    m.map ("select", P::timing);
}

void translateTonara (Mapper& m)
{
    using P = tune::Param;
    m.map ("root", P::key);
    const auto scale = m.read ("scale");
    m.set (P::scale, scale == 1.0 ? 0 : scale == 2.0 ? 1 : 2);
    m.map ("amount", P::amount);
    m.set (P::hardNatural, std::clamp (m.read ("retune_ms"), 0.0, 100.0));
}

void translateSibilex (Mapper& m)
{
    using P = deesser::Param;
    m.map ("freq", P::frequency);
    m.fraction ("threshold", P::sensitivity);
    m.map ("listen", P::detectorAudition);
    m.set (P::bandMode, m.read ("wide") == 0.0 ? 1.0 : 0.0);
}

void translateDeskstrip (Mapper& m)
{
    using P = deskstrip::Param;
    m.fraction ("line", P::input);
    m.map ("fader", P::output);
    m.fraction ("hpf", P::highPass);
    m.setFraction (P::lowPass, 1.0 - m.read ("lpf"));
    m.map ("eq_in", P::eqIn);
    m.fraction ("comp_thresh", P::compThreshold);
    m.fraction ("gate_thresh", P::gateThreshold);
    m.fraction ("comp_ratio", P::compRatio);
    m.fraction ("comp_release", P::compRelease);
    m.fraction ("gate_range", P::gateRange);
    m.map ("comp_in", P::compEnable);
    m.map ("gate_in", P::gateEnable);
    m.map ("comp_fast", P::fastAttack);

    // The outer bands are shelves that can turn into bells and have no q; the inner ones have a q and
    // are always bells.
    m.map ("lf_gain", P::lfGain, 15.0);
    m.fraction ("lf_freq", P::lfFrequency);
    m.map ("lf_bell", P::lfBell);
    m.map ("lmf_gain", P::lmfGain, 15.0);
    m.fraction ("lmf_freq", P::lmfFrequency);
    m.fraction ("lmf_q", P::lmfQ);
    m.map ("hmf_gain", P::hmfGain, 15.0);
    m.fraction ("hmf_freq", P::hmfFrequency);
    m.fraction ("hmf_q", P::hmfQ);
    m.map ("hf_gain", P::hfGain, 15.0);
    m.fraction ("hf_freq", P::hfFrequency);
    m.map ("hf_bell", P::hfBell);
}

void translateGlimmer (Mapper& m)
{
    using P = glimmer::Param;
    m.fraction ("predelay", P::start);
    m.fraction ("decay", P::end);
    m.fraction ("size", P::size);
    m.fraction ("mix", P::mix);
    m.fraction ("mod_depth", P::modulation);
    m.map ("lo_cut", P::dampingLow);
    m.map ("hi_cut", P::dampingHigh);
}

void translateNether (Mapper& m)
{
    using P = underhall::Param;
    m.set (P::demonMode, 1.0);
    m.map ("lower_semis", P::lowerPitch);
    m.map ("upper_semis", P::upperPitch);
    m.fraction ("lower_mix", P::lowerLevel);
    m.fraction ("upper_mix", P::upperLevel);
    m.map ("@fx_demon_mix", P::mix);
    m.map ("width", P::voiceWidth, 100.0);
}

void translateStackpre (Mapper& m)
{
    using P = brickwell::Param;
    m.map ("gain", P::inputGain);
    m.map ("pad", P::pad);
    m.map ("eql", P::eq);
    m.map ("phase", P::phase);
    m.map ("hpf", P::highPass);
    m.map ("hf", P::highGain, 16.0);
    m.map ("mid_freq", P::midFrequency);
    m.map ("mid_gain", P::midGain, 18.0);
    m.map ("low_freq", P::lowFrequency);
    m.map ("low_gain", P::lowGain, 16.0);
    m.map ("fader", P::output);
    m.set (P::micZ, m.read ("micz_lo") != 0.0 ? 1.0 : 0.0);
}

void translateValveq (Mapper& m)
{
    using P = valveq::Param;
    m.map ("low_freq", P::lowFrequency);
    m.map ("low_boost", P::lowBoost);
    m.map ("low_atten", P::lowAtten);
    m.map ("high_freq", P::highFrequency);
    m.map ("high_boost", P::highBoost);
    m.map ("high_atten", P::highAtten);
    m.map ("bandwidth", P::bandwidth);
    m.map ("atten_sel", P::attenFrequency);
    m.map ("output_db", P::outputTrim);
}

void translateGlowlev (Mapper& m)
{
    using P = opto::ValveParam;
    // The leveller's own controls sit outside the key's prefix, under the algorithm's names.
    const auto own = "@fx_" + m.key() + "_";
    m.map (own + "compress", P::peakReduction);
    m.map (own + "opl_limit", P::mode);
    m.map (own + "opl_hifreq", P::hfEmphasis);
    m.fraction ("mix", P::mix);
    m.map ("output_db", P::outputTrim);
}

void translateClawcomp (Mapper& m)
{
    using P = distress::Param;
    m.map ("input", P::input);
    m.map ("output", P::output);
    m.map ("attack", P::attack);
    m.map ("release", P::release);
    m.map ("ratio", P::ratio);
    m.fraction ("mix", P::mix);
}

void translateWobbler (Mapper& m)
{
    using P = wobbler::Param;
    m.map ("mode", P::mode);
    m.fraction ("intensity", P::chorusIntensity);
    m.fraction ("vib_rate", P::vibratoRate);
    m.fraction ("vib_depth", P::vibratoDepth);
    m.fraction ("mix", P::mix);
    m.map ("input_high", P::inputLevel);
}

void translateLofter (Mapper& m)
{
    using P = air::Param;
    m.fraction ("high", P::highAir);
    m.fraction ("mid", P::midAir);
    m.map ("trim", P::trim);
}

void translateBandecho (Mapper& m)
{
    // The foreign unit's mix has no counterpart: the multi-head echo mixes by its echo and reverb volumes.
    using P = tapeecho::MultiHeadParam;
    m.map ("mode", P::mode);
    m.fraction ("rate", P::repeatRate);
    m.fraction ("intensity", P::intensity);
    m.fraction ("input", P::inputVolume);
    m.fraction ("echo_vol", P::echoVolume);
    m.fraction ("reverb_vol", P::reverbVolume);
    m.map ("bass", P::bass, 12.0);
    m.map ("treble", P::treble, 12.0);
}

void translatePlexhall (Mapper& m)
{
    using P = plexhall::Param;
    m.map ("program", P::program);
    m.fraction ("mid", P::decay);
    m.fraction ("bass", P::bass);
    m.fraction ("predelay", P::preDelay);
    m.fraction ("crossover", P::crossover);
    m.fraction ("diffusion", P::diffusion);
    m.fraction ("mix", P::mix);
}

void translateFerrox (Mapper& m)
{
    using P = tape::Param;
    m.map ("mode", P::path);
    m.map ("type", P::tape);
    m.map ("cal", P::cal);
    m.map ("ips", P::ips);
    m.map ("input", P::input);
    m.map ("output", P::output);
}

void translateBrimlock (Mapper& m)
{
    using P = limiter::Param;
    // The output section's limiter keeps its settings outside any module prefix.
    if (m.key() == "limiter")
    {
        m.map ("@lim_drive_db", P::threshold, -1.0);
        m.map ("@lim_ceiling_db", P::outCeiling);
        m.map ("@lim_auto_release", P::autoRelease);
        m.map ("@lim_release_ms", P::release);
        m.map ("@lim_true_peak", P::truePeak);
        return;
    }
    m.map ("threshold", P::threshold);
    m.map ("ceiling", P::outCeiling);
    m.map ("release", P::release, 1000.0);
    m.map ("auto", P::autoRelease);
    m.fraction ("link", P::stereoLink);
}

void translateEmberly (Mapper& m)
{
    using P = heat::Param;
    m.map ("style", P::style);
    m.fraction ("lowcut", P::lowCut);
    m.fraction ("highcut", P::highCut);
    m.fraction ("drive", P::drive);
    m.fraction ("tone", P::tone);
    m.fraction ("mix", P::mix);
    m.map ("output_db", P::output);
    m.map ("auto", P::levelCompensation);
}

void translateEdgecut (Mapper& m)
{
    using P = edgecut::Param;
    m.map ("drive", P::drive);
    m.map ("ceiling", P::ceiling);
    m.fraction ("softness", P::shape);
}

void translateTwinnet (Mapper& m)
{
    using P = doubler::Param;
    m.map ("detune_cents", P::detune);
    m.map ("delay_ms", P::delay);
    m.fraction ("amount", P::amount);
    m.fraction ("doubler_mix", P::mix);
    m.map ("@fx_width_mix", P::mix); // the rack's own width mix wins when it is there
}

/** One voice's parameters of the two voice-stack types, in the order they are translated. */
template <typename Param>
struct VoiceTargets
{
    Param enable, timing, pan, formant, level;
};

template <typename Param, size_t n>
void translateVoices (Mapper& m, const std::array<VoiceTargets<Param>, n>& voices, const char* levelName)
{
    for (size_t i = 0; i < n; ++i)
    {
        const juce::String in = "v" + juce::String ((int) i + 1) + "_";
        m.map (in + "on", voices[i].enable);
        m.map (in + "delay", voices[i].timing);
        m.map (in + "pan", voices[i].pan, 100.0);
        m.map (in + "formant", voices[i].formant);
        m.map (in + levelName, voices[i].level);
    }
}

void translateThrongel (Mapper& m)
{
    using P = voices::Param;
    constexpr std::array<VoiceTargets<P>, 4> stack { {
        { P::voice1Enable, P::voice1Timing, P::voice1Pan, P::voice1Formant, P::voice1Level },
        { P::voice2Enable, P::voice2Timing, P::voice2Pan, P::voice2Formant, P::voice2Level },
        { P::voice3Enable, P::voice3Timing, P::voice3Pan, P::voice3Formant, P::voice3Level },
        { P::voice4Enable, P::voice4Timing, P::voice4Pan, P::voice4Formant, P::voice4Level },
    } };
    constexpr std::array<P, 4> pitches { P::voice1Pitch, P::voice2Pitch, P::voice3Pitch, P::voice4Pitch };
    m.map ("mix", P::mix);
    m.map ("width", P::spread);
    translateVoices (m, stack, "gain");
    for (size_t i = 0; i < pitches.size(); ++i)
        m.map ("v" + juce::String ((int) i + 1) + "_pitch", pitches[i]);
}

void translateChorwell (Mapper& m)
{
    // The harmoniser spreads its voices by their pans and sets their pitch by scale degree, so the
    // foreign width and semitone pitches have nowhere to go.
    using P = harmony::Param;
    constexpr std::array<VoiceTargets<P>, 4> stack { {
        { P::voice1Enable, P::voice1Timing, P::voice1Pan, P::voice1Formant, P::voice1Gain },
        { P::voice2Enable, P::voice2Timing, P::voice2Pan, P::voice2Formant, P::voice2Gain },
        { P::voice3Enable, P::voice3Timing, P::voice3Pan, P::voice3Formant, P::voice3Gain },
        { P::voice4Enable, P::voice4Timing, P::voice4Pan, P::voice4Formant, P::voice4Gain },
    } };
    m.map ("mix", P::mix);
    m.map ("key", P::key);
    m.map ("scale", P::scale);
    m.map ("level", P::level);
    translateVoices (m, stack, "level");
}

void translateWraith (Mapper& m)
{
    using P = irverb::Param;
    constexpr std::array<double, 3> reverseBalances { 0.45, 0.8, 1.0 };
    m.map ("mix", P::mix, 0.01);
    m.map ("width", P::width, 0.01);
    m.map ("predelay_ms", P::predelayMs);
    m.map ("duck", P::duck);
    m.set (P::reverseBalance, entryAt (reverseBalances, qxrInteger (m.read ("character"))));
    if (m.has ("tone"))
        m.set (P::toneHz, 200.0 * std::pow (100.0, m.read ("tone") * 0.01));
}

/** The rise and space of the IR transform live on the module's WraithIR, beside its IR identity,
    which stays as the module state named it. Tempo 0 lets the rise follow the host's tempo. */
void translateWraithTransform (const Mapper& m, juce::XmlElement& module)
{
    constexpr std::array<double, 9> riseBeats { 0.5, 0.75, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0, 8.0 };
    auto* ir = module.getChildByName ("WraithIR");
    if (ir == nullptr)
        return;
    ir->setAttribute ("riseSync", m.read ("sync_on") != 0.0 ? 1 : 0);
    ir->setAttribute ("riseBeats", entryAt (riseBeats, qxrInteger (m.read ("division"))));
    ir->setAttribute ("tempoBpm", 0.0);
    ir->setAttribute ("riseSeconds", std::clamp (m.read ("rise_ms") * 0.001, 0.05, 4.0));
    ir->setAttribute ("space", std::clamp (m.read ("space") * 1.75 * 0.01 + 0.25, 0.25, 2.0));
}

using Translation = void (*) (Mapper&);

Translation translationOf (const juce::String& typeId)
{
    static const std::pair<const char*, Translation> translations[] {
        { "lancet", translateLancet },     { "headrow", translateHeadrow },     { "snapcomp", translateSnapcomp },
        { "azurelev", translateAzurelev }, { "tonara", translateTonara },       { "sibilex", translateSibilex },
        { "deskstrip", translateDeskstrip }, { "glimmer", translateGlimmer },   { "nether", translateNether },
        { "stackpre", translateStackpre }, { "valveq", translateValveq },       { "glowlev", translateGlowlev },
        { "clawcomp", translateClawcomp }, { "wobbler", translateWobbler },     { "lofter", translateLofter },
        { "bandecho", translateBandecho }, { "plexhall", translatePlexhall },   { "ferrox", translateFerrox },
        { "brimlock", translateBrimlock }, { "emberly", translateEmberly },     { "edgecut", translateEdgecut },
        { "twinnet", translateTwinnet },   { "throngel", translateThrongel },   { "chorwell", translateChorwell },
        { "wraith", translateWraith },
    };
    for (const auto& [type, translation] : translations)
        if (typeId == type)
            return translation;
    return nullptr;
}
} // namespace

void translateQxrParameters (const juce::String& typeId, const juce::String& key, const juce::var& foreignModule,
                             juce::XmlElement& module)
{
    ModuleValueMap values (paramSpecs (toView (typeId)));
    QxrParameterMapper mapper (key, foreignModule, values);
    if (const auto translation = translationOf (typeId))
        translation (mapper);
    if (typeId == "wraith")
        translateWraithTransform (mapper, module);

    auto* parameters = module.createNewChildElement ("Parameters");
    const auto specs = values.specs();
    for (size_t i = 0; i < specs.size(); ++i)
    {
        auto* parameter = parameters->createNewChildElement ("Parameter");
        parameter->setAttribute ("id", specs[i].id);
        parameter->setAttribute ("value", values.valueOrDefault (i));
    }
}
} // namespace vantor
