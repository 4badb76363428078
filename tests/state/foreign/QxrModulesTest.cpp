// Foreign rack modules in our own terms: which type a key becomes, how a value lands on a parameter,
// and one row per computed rule of each type's translation.
#include "Core/Wraith/WraithState.h"
#include "framework/ParamSpec.h"
#include "state/StateFixtures.h"
#include "state/foreign/QxrModules.h"

#include <cmath>
#include <map>

using namespace vantor;
using namespace vantor::test;

namespace
{
// Parses a fixture and reports a text that is not a JSON object. EXPECT is used because the ASSERT
// macros return without a value and so do not compile in a function that has a result; the parsed
// value is handed back even after a failure.
juce::var object (const juce::String& json)
{
    auto parsed = juce::JSON::parse (json);
    EXPECT_TRUE (parsed.isObject()) << "fixture does not parse: " << json;
    return parsed;
}

/** The Parameters a translation writes, by id, and the order they came in. */
struct Translated
{
    // A repeated id would overwrite its entry here but still add to order, so comparing the length
    // of order with the spec list reveals duplicates.
    std::map<juce::String, double> values;
    juce::StringArray order;
};

// Runs a translation on an empty Module element and reads back the Parameters child it adds. The
// values are the stored, normalised ones, so a test that expects plain units has to denormalise
// them first. If the child is missing, the failure is recorded and an empty result comes back,
// since EXPECT alone would let the loop dereference null.
Translated translate (const juce::String& typeId, const juce::String& key, const juce::String& foreign)
{
    juce::XmlElement module ("Module");
    translateQxrParameters (typeId, key, object (foreign), module);
    Translated translated;
    const auto* parameters = module.getChildByName ("Parameters");
    EXPECT_NE (parameters, nullptr);
    if (parameters == nullptr)
        return translated;
    for (const auto* parameter : parameters->getChildWithTagNameIterator ("Parameter"))
    {
        translated.values[parameter->getStringAttribute ("id")] = parameter->getDoubleAttribute ("value");
        translated.order.add (parameter->getStringAttribute ("id"));
    }
    return translated;
}

// An unknown id records a failure and falls back to index 0, so the caller goes on with a valid
// entry instead of an index made from a negative number. The result is a reference, so paramSpecs
// has to give a view of storage that outlasts this call.
const ParamSpec& specOf (const juce::String& typeId, const juce::String& id)
{
    const auto index = paramIndex (toView (typeId), toView (id));
    EXPECT_GE (index, 0) << typeId << " " << id;
    return paramSpecs (toView (typeId))[(size_t) std::max (index, 0)];
}
} // namespace

// Keys match exactly, apart from one trailing instance suffix. Of the suffixes in the table, x2,
// x3 and x4 are taken off, as in heatx3 to heat, while x5, a bare x and a doubled x2x2 give an
// empty type. The 2 in comp2 belongs to a key of its own, so compx2 does not count as an instance
// of comp.
TEST (QxrModuleType, MapsEveryKeyAndItsFurtherInstances)
{
    const std::pair<const char*, const char*> keys[] {
        { "pitch", "tonara" },      { "stackamp", "stackpre" }, { "curve", "lancet" },      { "tdeess", "sibilex" },
        { "valveq", "valveq" },     { "azurelev", "azurelev" }, { "distress", "clawcomp" }, { "wobbler", "wobbler" },
        { "loopband", "bandecho" }, { "hallnine", "plexhall" }, { "tair", "lofter" },       { "tape", "ferrox" },
        { "spool", "headrow" },     { "glimmer", "glimmer" },   { "wraith", "wraith" },     { "demon", "nether" },      { "heat", "emberly" },
        { "clip", "edgecut" },      { "width", "twinnet" },     { "voices", "throngel" },   { "harmony", "chorwell" },
        { "deskstrip", "deskstrip" }, { "limiter", "brimlock" }, { "tlim", "brimlock" },
        // Further instances lose their suffix; nothing else does.
        { "heatx2", "emberly" },    { "heatx3", "emberly" },    { "tlimx4", "brimlock" },   { "limiterx2", "brimlock" },
        { "heatx5", "" },           { "heatx", "" },            { "heatx2x2", "" },         { "x2", "" },
        // Exact spelling.
        { "Heat", "" },             { "heat ", "" },            { "", "" },                 { "reverb", "" },
        // The compressor keys are decided by their algorithm, and only as written.
        { "comp", "snapcomp" },     { "comp2", "snapcomp" },    { "compx2", "" },           { "comp3", "" },
    };
    // With no algorithm property to read, both compressor keys must fall back to snapcomp, which
    // is what their rows above expect.
    const auto empty = object ("{}");
    for (const auto& [key, type] : keys)
        EXPECT_EQ (qxrModuleType (key, empty), type) << key;
}

// The property read is "fx_", the key and "_algorithm" joined together, and its value goes through
// an integer reading, so 2.7 counts as 2. A property named after the other compressor key, or one
// without the "fx_" in front, counts as absent and leaves snapcomp.
TEST (QxrModuleType, TheCompressorAlgorithmChoosesTheLeveller)
{
    const std::tuple<const char*, const char*, const char*> cases[] {
        { "comp", R"({"fx_comp_algorithm": 2})", "glowlev" },
        { "comp", R"({"fx_comp_algorithm": 2.7})", "glowlev" }, // read as an integer
        { "comp", R"({"fx_comp_algorithm": "2"})", "glowlev" },
        { "comp", R"({"fx_comp_algorithm": 1})", "snapcomp" },
        { "comp", R"({"fx_comp2_algorithm": 2})", "snapcomp" }, // another key's property
        { "comp2", R"({"fx_comp2_algorithm": 2})", "glowlev" },
        { "comp2", R"({"comp2_algorithm": 2})", "snapcomp" },
    };
    for (const auto& [key, foreign, type] : cases)
        EXPECT_EQ (qxrModuleType (key, object (foreign)), type) << key << " " << foreign;
    // A void value in place of an object must behave like an object without the property.
    EXPECT_EQ (qxrModuleType ("comp", {}), "snapcomp");
}

// setModuleParameter takes a plain value in the parameter's units or, with normalised set, a
// fraction of its range. Either is clamped, then moved to the nearest step where the parameter has
// steps, and ends up as a normalised value.
TEST (QxrParameterValues, StoresClampedNormalisedAndSteppedValues)
{
    struct Case
    {
        const char* typeId;
        const char* id;
        double x;
        bool normalised;
        double expected; // normalised; negative: nothing stored
    };
    // Drive shows the linear case: 6 of 24 dB is 0.25. Style has steps 0 to 3, so 1.2 goes to step
    // 1, hence 1/3, and the fraction 0.5 becomes 0.5 * 3 = 1.5, which rounds up to step 2, hence
    // 2/3. Placement has steps 0 to 4, so 0.5 goes to 1 (0.25) and 2.5 to 3 (0.75); rounding
    // halves to even would give 0 and 2 instead.
    const Case cases[] {
        { "emberly", "drive", 6.0, false, 0.25 },           // linear 0..24 dB
        { "emberly", "drive", 99.0, false, 1.0 },           // clamped to the range first
        { "emberly", "drive", -5.0, false, 0.0 },
        { "emberly", "low-cut", 500.0, false, 1.0 },        // logarithmic 10..500 Hz
        { "emberly", "low-cut", 1.0, false, 0.0 },          // below the minimum of a logarithmic range
        { "emberly", "drive", 0.4, true, 0.4 },             // a fraction as it is
        { "emberly", "drive", 1.5, true, 1.0 },             // a fraction clamped to 0..1
        { "emberly", "drive", -0.5, true, 0.0 },
        { "emberly", "style", 1.2, false, 1.0 / 3.0 },      // nearest step
        { "lancet", "band.1.placement", 0.5, false, 0.25 }, // halves away from zero: not to even
        { "lancet", "band.1.placement", 2.5, false, 0.75 },
        { "emberly", "style", 0.5, true, 2.0 / 3.0 },       // a fraction on a stepped parameter is stepped too
        { "emberly", "drive", std::nan (""), false, -1.0 }, // not finite: nothing changes
        { "emberly", "drive", HUGE_VAL, true, -1.0 },
        { "emberly", "no-such-id", 1.0, false, -1.0 },
    };
    for (const auto& c : cases)
    {
        // A new map for each case holds nothing but defaults, which the cases that store nothing
        // depend on.
        ModuleValueMap values (paramSpecs (c.typeId));
        setModuleParameter (values, c.id, c.x, c.normalised);
        // Negative for the unknown id. That case leaves through the continue below, before the
        // index is cast to size_t.
        const auto index = paramIndex (c.typeId, c.id);
        SCOPED_TRACE (juce::String (c.typeId) + " " + c.id + " " + juce::String (c.x));
        if (c.expected < 0.0)
        {
            // Looks at every parameter of the type, not only the target, so a value that landed on
            // the wrong entry is found too.
            for (size_t i = 0; i < values.specs().size(); ++i)
                EXPECT_EQ (values.valueOrDefault (i), (double) values.specs()[i].defaultNormalised);
            continue;
        }
        EXPECT_NEAR (values.valueOrDefault ((size_t) index), c.expected, 1.0e-6);
    }

    // A later write replaces an earlier one.
    ModuleValueMap values (paramSpecs ("emberly"));
    // The first write stores 12 of 24 dB, which is 0.5; the fraction that follows must replace it,
    // although it comes in the other form.
    setModuleParameter (values, "drive", 12.0, false);
    setModuleParameter (values, "drive", 0.1, true);
    // Tighter than the tolerance in the table: 0.1 passed through a float would be off by about
    // 1.5e-9 and fail, so the value has to stay a double all the way.
    EXPECT_NEAR (values.valueOrDefault ((size_t) paramIndex ("emberly", "drive")), 0.1, 1.0e-9);
}

// What cannot be read as a number gives 0 instead of an error. Text has to be a number as a whole:
// surrounding spaces pass, as in " -1.5 ", but "12abc" is 0 and not 12, and "inf" is 0 as well.
TEST (QxrParameterValues, ReadsNumbersTextAndBooleans)
{
    const std::pair<juce::var, double> cases[] {
        { 3, 3.0 },         { 2.5, 2.5 },    { true, 1.0 },    { false, 0.0 },   { "12", 12.0 },
        { " -1.5 ", -1.5 }, { "1e2", 100.0 }, { "12abc", 0.0 }, { "abc", 0.0 },   { "", 0.0 },
        { "inf", 0.0 },     { juce::var(), 0.0 },              { object (R"({"a": 1})"), 0.0 },
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ (qxrNumber (value), expected) << value.toString();

    // Fractions are cut towards zero, so -2.9 gives -2. Converting NaN or a double outside the int
    // range to int is undefined in C++, so qxrInteger has to deal with those first: 1e300 ends at
    // the largest int and NaN at 0.
    const std::pair<double, int> integers[] { { 2.9, 2 }, { -2.9, -2 }, { 1.0e300, std::numeric_limits<int>::max() },
                                              { -1.0e300, std::numeric_limits<int>::min() }, { std::nan (""), 0 } };
    for (const auto& [value, expected] : integers)
        EXPECT_EQ (qxrInteger (value), expected) << value;
}

// One Parameter is written for each spec of the type, in spec order, even when the foreign object
// offers no values. The key passed in the loop is not one of the foreign module keys, and the full
// list is expected all the same.
TEST (QxrParameterTranslation, WritesEveryParameterInListOrderWithDefaultsForTheAbsent)
{
    for (const char* typeId : { "clawcomp", "lancet", "chorwell", "deskstrip" })
    {
        const auto translated = translate (typeId, "key", "{}");
        const auto specs = paramSpecs (typeId);
        // Stops the test on a different count, since the loop below indexes order by spec
        // position.
        ASSERT_EQ ((size_t) translated.order.size(), specs.size()) << typeId;
        for (size_t i = 0; i < specs.size(); ++i)
            EXPECT_EQ (translated.order[(int) i], specs[i].id) << typeId;
    }
    // A type whose every target is mapped from a value keeps its defaults when the values are absent.
    const auto translated = translate ("clawcomp", "distress", R"({"input": 7})");
    // This works only for a type without fixed or computed targets; nether, for one, gets
    // demon-mode 1 even from an empty object. The bare "input" in the fixture must leave the
    // defaults in place as well.
    for (const auto& spec : paramSpecs ("clawcomp"))
        EXPECT_NEAR (translated.values.at (spec.id), (double) spec.defaultNormalised, 1.0e-6) << spec.id;
}

// Each row translates one small foreign object and looks at a single target. Some objects carry a
// second property as a decoy: heatx3_drive at 0.25 beside heat_drive at 0.75 shows that the whole
// key, suffix included, forms the prefix.
TEST (QxrParameterTranslation, OneRowPerRule)
{
    // typeId picks the target type, while key picks which foreign properties are read. Both
    // matter, as limiter and tlim both become brimlock but take the ceiling from lim_ceiling_db
    // and tlim_ceiling.
    struct Row
    {
        const char* rule;
        const char* typeId;
        const char* key;
        const char* foreign;
        const char* target;
        double expected;
        // Set where the foreign value is already a fraction or the rule computes one, so the
        // target's range plays no part in the comparison.
        bool fraction; // expected is a normalised value; else a plain one in the target's units
    };
    // The expected delay for a spool_time of 100. The curve is the logarithm of 177 / time over a
    // fixed logarithm, so 1.77 gives about 0.571 / 0.942 = 0.606. The tempo row below uses the
    // same curve with 125 ms: at 120 bpm a beat lasts 500 ms, and division 5 is expected to take a
    // quarter of it.
    const double headFraction100 = std::log (1.77) / std::log (2.5652173913043477);
    // Some results join or limit several sources. Snapcomp's input is the sum of input and
    // threshold: -10 and -20 give -30, while -10 and -50 would give -60 and stop at -48. Its ratio
    // goes to the next choice up, so 6 lands on 8 (step 1) and 12.5 on 20 (step 3), and
    // comp_all_in overrides that with step 4. Headrow divisions drop by one, so 5 becomes 4. A
    // lancet cut without a slope is bypassed even when its own bypass flag is 0; a bell is not.
    const Row rows[] {
        // Names, prefixes, scales and fractions.
        { "prefix of a further instance", "emberly", "heatx3", R"({"heatx3_drive": 0.25, "heat_drive": 0.75})", "drive", 0.25, true },
        { "plain value in the target's units", "emberly", "heat", R"({"heat_output_db": -6})", "output", -6.0, false },
        { "plain value clamped", "emberly", "heat", R"({"heat_output_db": 1000})", "output", 12.0, false },
        { "text read as a number", "emberly", "heat", R"({"heat_output_db": "-6"})", "output", -6.0, false },
        { "text that is no number reads 0", "emberly", "heat", R"({"heat_output_db": "loud"})", "output", 0.0, false },
        { "scaled value", "stackpre", "stackamp", R"({"stackamp_hf": 0.5})", "high-gain", 8.0, false },
        { "negative scale", "brimlock", "limiter", R"({"lim_drive_db": 6})", "threshold", -6.0, false },
        { "unprefixed source", "brimlock", "limiter", R"({"lim_ceiling_db": -1, "limiter_lim_ceiling_db": -3})", "out-ceiling", -1.0, false },
        { "other limiter keys are prefixed", "brimlock", "tlim", R"({"tlim_ceiling": -2, "lim_ceiling_db": -5})", "out-ceiling", -2.0, false },
        { "seconds to milliseconds", "brimlock", "tlim", R"({"tlim_release": 0.25})", "release", 250.0, false },
        { "a later source replaces an earlier", "twinnet", "width", R"({"width_doubler_mix": 0.2, "fx_width_mix": 80})", "mix", 80.0, false },
        { "the earlier one stays when the later is absent", "twinnet", "width", R"({"width_doubler_mix": 0.2})", "mix", 0.2, true },
        { "voice pan in percent", "throngel", "voices", R"({"voices_v3_pan": -0.5})", "voice.3.pan", -50.0, false },
        { "voice level of the stack", "throngel", "voices", R"({"voices_v2_gain": -6})", "voice.2.level", -6.0, false },
        { "voice level of the harmoniser", "chorwell", "harmony", R"({"harmony_v4_level": -6})", "voice.4.gain", -6.0, false },
        { "leveller controls by algorithm name", "glowlev", "comp2", R"({"fx_comp2_compress": 40, "comp2_compress": 90})", "peak-reduction", 40.0, false },
        { "demon mix unprefixed", "nether", "demonx2", R"({"fx_demon_mix": 30, "demonx2_mix": 90})", "mix", 30.0, false },
        { "demon voice width", "nether", "demon", R"({"demon_width": 0.5})", "voice-width", 50.0, false },
        { "demon mode always on", "nether", "demon", "{}", "demon-mode", 1.0, false },
        // Lancet bands.
        { "lancet model", "lancet", "curve", "{}", "curve.model", 1.0, false },
        { "lancet shape table", "lancet", "curve", R"({"curve_b1_shape": 2, "curve_b1_slope": 3})", "band.1.shape", 3.0, false },
        { "lancet shape clamped", "lancet", "curve", R"({"curve_b2_shape": 42})", "band.2.shape", 8.0, false },
        { "lancet flat tilt shape", "lancet", "curve", R"({"curve_b3_shape": 8})", "band.3.shape", 7.0, false },
        { "lancet flat tilt flag", "lancet", "curve", R"({"curve_b3_shape": 8})", "band.3.flatTilt", 1.0, false },
        { "lancet no flat tilt", "lancet", "curve", R"({"curve_b3_shape": 7})", "band.3.flatTilt", 0.0, false },
        { "lancet q curve", "lancet", "curve", R"({"curve_b4_q": 0.5})", "band.4.q", 1.0, false },
        { "lancet q clamped", "lancet", "curve", R"({"curve_b4_q": 3})", "band.4.q", 40.0, false },
        { "lancet slope table", "lancet", "curve", R"({"curve_b5_slope": 9})", "band.5.slope", 60.0, false },
        { "lancet zero slope keeps the slope", "lancet", "curve", R"({"curve_b5_slope": 0})", "band.5.slope", 12.0, false },
        { "lancet cut without slope bypassed", "lancet", "curve", R"({"curve_b6_shape": 2, "curve_b6_byp": 0})", "band.6.bypass", 1.0, false },
        { "lancet other cut bypassed", "lancet", "curve", R"({"curve_b6_shape": 4})", "band.6.bypass", 1.0, false },
        { "lancet bell without slope plays", "lancet", "curve", R"({"curve_b6_shape": 1})", "band.6.bypass", 0.0, false },
        { "lancet dynamic on", "lancet", "curve", R"({"curve_b7_dyn": -0.002})", "band.7.dynamic", 1.0, false },
        { "lancet dynamic off", "lancet", "curve", R"({"curve_b7_dyn": 0.001})", "band.7.dynamic", 0.0, false },
        { "lancet range", "lancet", "curve", R"({"curve_b7_dyn": -4})", "band.7.range", -4.0, false },
        { "lancet threshold fraction", "lancet", "curve", R"({"curve_b8_thr": 0.25})", "band.8.threshold", 0.25, true },
        { "lancet frequency", "lancet", "curve", R"({"curve_b8_freq": 2500})", "band.8.frequency", 2500.0, false },
        { "lancet output", "lancet", "curve", R"({"curve_output": -3})", "output.level", -3.0, false },
        // Headrow heads and sync.
        { "headrow short time head", "headrow", "spool", R"({"spool_time": 100})", "head-select", 0.0, false },
        { "headrow short time speed", "headrow", "spool", R"({"spool_time": 100})", "delay", headFraction100, true },
        { "headrow middle head", "headrow", "spool", R"({"spool_time": 300})", "head-select", 1.0, false },
        { "headrow long time head", "headrow", "spool", R"({"spool_time": 500})", "head-select", 2.0, false },
        { "headrow long time speed clamped", "headrow", "spool", R"({"spool_time": 500})", "delay", 0.0, true },
        { "headrow time floor", "headrow", "spool", R"({"spool_time": 0})", "delay", 1.0, true },
        { "headrow host sync", "headrow", "spool", R"({"spool_sync": 2})", "sync", 1.0, false },
        { "headrow free sync off", "headrow", "spool", R"({"spool_sync": 1})", "sync", 0.0, false },
        { "headrow division shifted", "headrow", "spool", R"({"spool_division": 5})", "sync-division", 4.0, false },
        { "headrow division clamped", "headrow", "spool", R"({"spool_division": 40})", "sync-division", 16.0, false },
        { "headrow tempo time", "headrow", "spool", R"({"spool_sync": 1, "spool_bpm": 120, "spool_division": 5, "spool_time": 400})", "head-select", 0.0, false },
        { "headrow tempo speed", "headrow", "spool", R"({"spool_sync": 1, "spool_bpm": 120, "spool_division": 5})", "delay", std::log (177.0 / 125.0) / std::log (2.5652173913043477), true },
        { "headrow no tempo without bpm", "headrow", "spool", R"({"spool_sync": 1, "spool_division": 5, "spool_time": 400})", "head-select", 2.0, false },
        { "headrow echo only", "headrow", "spool", "{}", "reverb-level", 0.0, false },
        { "headrow echo level", "headrow", "spool", "{}", "echo-level", 100.0, false },
        // Snapcomp.
        { "snapcomp input", "snapcomp", "comp", R"({"comp_input_db": -10, "comp_threshold_db": -20})", "input", -30.0, false },
        { "snapcomp input clamped", "snapcomp", "comp", R"({"comp_input_db": -10, "comp_threshold_db": -50})", "input", -48.0, false },
        { "snapcomp ratio 4", "snapcomp", "comp", R"({"comp_ratio": 4})", "ratio", 0.0, false },
        { "snapcomp ratio 8", "snapcomp", "comp", R"({"comp_ratio": 6})", "ratio", 1.0, false },
        { "snapcomp ratio 12", "snapcomp", "comp", R"({"comp_ratio": 12})", "ratio", 2.0, false },
        { "snapcomp ratio 20", "snapcomp", "comp", R"({"comp_ratio": 12.5})", "ratio", 3.0, false },
        { "snapcomp all buttons", "snapcomp", "comp", R"({"comp_ratio": 4, "comp_all_in": 1})", "ratio", 4.0, false },
        { "snapcomp fastest attack", "snapcomp", "comp", R"({"comp_attack_ms": 0.02})", "attack", 7.0, false },
        { "snapcomp attack", "snapcomp", "comp", R"({"comp_attack_ms": 0.41})", "attack", 4.0, false },
        { "snapcomp slowest attack clamped", "snapcomp", "comp", R"({"comp_attack_ms": 5})", "attack", 1.0, false },
        { "snapcomp release", "snapcomp", "comp", R"({"comp_release_ms": 575})", "release", 4.0, false },
        { "snapcomp mix fraction", "snapcomp", "comp", R"({"comp_mix": 0.3})", "mix", 0.3, true },
        // Azurelev, tonara, sibilex, deskstrip, stackpre.
        { "azurelev threshold curve", "azurelev", "azurelev", R"({"azurelev_threshold": 0.6})", "threshold", -36.0, false },
        { "azurelev threshold end", "azurelev", "azurelev", R"({"azurelev_threshold": 7})", "threshold", -50.0, false },
        { "azurelev threshold start", "azurelev", "azurelev", "{}", "threshold", -3.0, false },
        { "azurelev output offset", "azurelev", "azurelev", R"({"azurelev_output_db": 5})", "output-volume", 2.0, false },
        { "tonara major", "tonara", "pitch", R"({"pitch_scale": 1})", "scale", 0.0, false },
        { "tonara minor", "tonara", "pitch", R"({"pitch_scale": 2})", "scale", 1.0, false },
        { "tonara other scale chromatic", "tonara", "pitch", R"({"pitch_scale": 7})", "scale", 2.0, false },
        { "tonara retune clamped", "tonara", "pitch", R"({"pitch_retune_ms": 150})", "hard-natural", 100.0, false },
        { "sibilex split band", "sibilex", "tdeess", R"({"tdeess_wide": 0})", "band-mode", 1.0, false },
        { "sibilex wide band", "sibilex", "tdeess", R"({"tdeess_wide": 1})", "band-mode", 0.0, false },
        { "deskstrip low pass inverted", "deskstrip", "deskstrip", R"({"deskstrip_lpf": 0.25})", "low-pass", 0.75, true },
        { "deskstrip band gain", "deskstrip", "deskstrip", R"({"deskstrip_lmf_gain": 0.5})", "lmf-gain", 7.5, false },
        { "deskstrip band frequency fraction", "deskstrip", "deskstrip", R"({"deskstrip_hf_freq": 0.4})", "hf-frequency", 0.4, true },
        { "stackpre low impedance", "stackpre", "stackamp", R"({"stackamp_micz_lo": true})", "mic-z", 1.0, false },
        { "stackpre high impedance", "stackpre", "stackamp", "{}", "mic-z", 0.0, false },
        // Wraith parameters.
        { "wraith mix percent", "wraith", "wraith", R"({"wraith_mix": 40})", "mix", 0.4, false },
        { "wraith width percent", "wraith", "wraith", R"({"wraith_width": 150})", "width", 1.5, false },
        { "wraith predelay", "wraith", "wraith", R"({"wraith_predelay_ms": 120})", "predelayMs", 120.0, false },
        { "wraith character table", "wraith", "wraith", R"({"wraith_character": 1})", "reverseBalance", 0.8, false },
        { "wraith character clamped", "wraith", "wraith", R"({"wraith_character": 9})", "reverseBalance", 1.0, false },
        { "wraith character absent", "wraith", "wraith", "{}", "reverseBalance", 0.45, false },
        { "wraith tone curve", "wraith", "wraith", R"({"wraith_tone": 50})", "toneHz", 2000.0, false },
        { "wraith tone absent keeps its default", "wraith", "wraith", "{}", "toneHz", 5500.0, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.rule);
        const auto translated = translate (row.typeId, row.key, row.foreign);
        // Guards the at() below, which would throw for a missing target. A failure here ends the
        // whole test, so the rows after it are not checked in that run.
        ASSERT_EQ (translated.values.count (row.target), 1u) << row.target;
        const auto value = translated.values.at (row.target);
        // Fraction rows compare the stored value itself. The others turn it back into units
        // through the target's spec, with a tolerance that grows with the expected size: 0.25 at
        // 2500 Hz, but 0.0001 as the least, so that rows expecting 0 still have room for float
        // rounding.
        if (row.fraction)
            EXPECT_NEAR (value, row.expected, 1.0e-6);
        else
            EXPECT_NEAR (specOf (row.typeId, row.target).denormalise ((float) value), row.expected,
                         1.0e-4 * std::max (1.0, std::abs (row.expected)));
    }
}

// Translating a wraith module rewrites the rise and space settings of its WraithIR element but not
// which impulse it names: assetId and sha256 must come out as they went in.
TEST (QxrParameterTranslation, WraithTransformKeepsTheIrIdentity)
{
    struct Case
    {
        const char* foreign;
        // Compared as attribute text, so the flag has to be written as 1 or 0 and not as a word.
        const char* riseSync;
        double riseBeats, riseSeconds, space;
    };
    // Rise time is milliseconds over 1000, held within 0.05 to 4: 1200 gives 1.2 and 9000 gives 4.
    // Space maps 0..100 to 0.25..2, so 40 gives 0.25 + 0.4 * 1.75 = 0.95, and -50 is raised to
    // 0.25. Division 4 gives 2 beats, while 20 and -3 end at 8 and 0.5. Beats and seconds are both
    // written whether sync is on or off.
    const Case cases[] {
        { "{}", "0", 0.5, 0.05, 0.25 }, // absent rise and space take their lowest values
        { R"({"wraith_sync_on": true, "wraith_division": 4, "wraith_rise_ms": 1200, "wraith_space": 100})", "1", 2.0, 1.2, 2.0 },
        { R"({"wraith_sync_on": 0, "wraith_division": 20, "wraith_rise_ms": 9000, "wraith_space": 40})", "0", 8.0, 4.0, 0.95 },
        { R"({"wraith_division": -3, "wraith_rise_ms": 10, "wraith_space": -50})", "0", 0.5, 0.05, 0.25 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.foreign);
        // Starts from the default state, which already has a WraithIR child, where the translate
        // helper passes a bare Module. The next line reads that child unchecked and so depends on
        // it being there.
        auto module = irverb::defaultModuleState();
        // Taken before the translation, which edits the module in place, so that the comparison
        // below has the earlier value.
        const auto identity = module->getChildByName ("WraithIR")->getStringAttribute ("sha256");
        translateQxrParameters ("wraith", "wraith", object (c.foreign), *module);
        const auto* ir = module->getChildByName ("WraithIR");
        ASSERT_NE (ir, nullptr);
        EXPECT_EQ (ir->getStringAttribute ("assetId"), irverb::factoryImpulses[0].assetId);
        EXPECT_EQ (ir->getStringAttribute ("sha256"), identity);
        EXPECT_EQ (ir->getStringAttribute ("riseSync"), c.riseSync);
        // An exact comparison works because 0.5, 2 and 8 have exact binary forms; seconds and
        // space below need a tolerance for values such as 1.2 and 0.95.
        EXPECT_DOUBLE_EQ (ir->getDoubleAttribute ("riseBeats"), c.riseBeats);
        // Expected in the second case too, where sync is on: no tempo is among the foreign values
        // here, so none is made up.
        EXPECT_EQ (ir->getStringAttribute ("tempoBpm"), "0.0");
        EXPECT_NEAR (ir->getDoubleAttribute ("riseSeconds"), c.riseSeconds, 1.0e-9);
        EXPECT_NEAR (ir->getDoubleAttribute ("space"), c.space, 1.0e-9);
        EXPECT_EQ (ir->getStringAttribute ("transform"), "stretch");

        // What the reverb's engine will read from it.
        irverb::WraithPayload payload;
        // Reads the same element back through the parser, which catches attributes that look right
        // one by one but do not form a payload it accepts.
        const auto parsed = irverb::parsePayload (module.get(), payload);
        EXPECT_TRUE (parsed.wasOk()) << parsed.getErrorMessage();
        // Compares addresses: the payload has to point at the entry in factoryImpulses itself, not
        // at a copy with the same id.
        EXPECT_EQ (payload.factoryImpulse, &irverb::factoryImpulses[0]);
    }
}
