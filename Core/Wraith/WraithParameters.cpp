/*
 * Holds the module's parameters as one compile-time table and builds the spec list from it on the
 * first call to parameterSpecs. Position ties everything together: row, Param entry and default
 * text at the same index describe the same parameter.
 */
#include "Core/Wraith/WraithParameters.h"

#include "framework/TempoDivisions.h"

#include <iterator>

namespace vantor::irverb
{
namespace
{
// A new row needs a Param entry and a default text at the same position. Steps is 0 for a
// continuous range and otherwise the number of choices, as in 0..17 with 18 steps.
constexpr RawParamSpec rows[] = {
    // id, name, unit, min, max, default (plain), steps, scale, choices
    { "mix", "Mix", "ratio", 0.0, 1.0, 0.3, 0, paramScale::linear, {} },
    { "reverseBalance", "Reverse wet balance", "ratio", 0.0, 1.0, 0.7, 0, paramScale::linear, {} },
    { "predelayMs", "Predelay", "ms", 0.0, 500.0, 0.0, 0, paramScale::linear, {} },
    { "toneHz", "Wet low-pass", "Hz", 200.0, 20000.0, 5500.0, 0, paramScale::logarithmic, {} },
    { "width", "Width", "ratio", 0.0, 2.0, 1.0, 0, paramScale::linear, {} },
    { "predelaySync", "Predelay sync", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "OFF", "ON" } },
    { "predelayDivision", "Predelay division", "enum", 0.0, 17.0, 4.0, 18, paramScale::linear, {}, tempoDivisionNames },
    { "wraith", "Wraith", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
    { "wraithPitch", "Wraith pitch", "enum", 0.0, 4.0, 0.0, 5, paramScale::linear, { "OCT DOWN", "5TH DOWN", "UNISON", "5TH UP", "OCT UP" } },
    { "wraithTime", "Wraith time", "ms", 0.0, 200.0, 30.0, 0, paramScale::linear, {} },
    { "wraithDrift", "Wraith drift", "ct", 0.0, 50.0, 12.0, 0, paramScale::linear, {} },
    { "wraithTone", "Wraith tone", "Hz", 1000.0, 16000.0, 4500.0, 0, paramScale::logarithmic, {} },
    { "wraithVerb", "Wraith verb", "%", 0.0, 100.0, 60.0, 0, paramScale::linear, {} },
    { "wraithWidth", "Wraith width", "%", 0.0, 100.0, 100.0, 0, paramScale::linear, {} },
    { "duck", "Duck", "%", 0.0, 100.0, 0.0, 0, paramScale::linear, {} },
};
static_assert (rowsMatchIndex<Param> (rows));
} // namespace

const ParamSpecList& parameterSpecs()
{
    // Built once, thread-safely, by the static initialiser; later calls return the same list.
    static const ParamSpecList specs = [] {
        // Default texts as the module displays them (percent of the full ratio, units spelled out).
        const char* const defaultTexts[] = {
            "30%", "70%", "0 ms", "5500 Hz", "100%", "OFF", "1/16", "0%",
            "OCT DOWN", "30 ms", "12 ct", "4500 Hz", "60%", "100%", "0%",
        };
        // Compares the counts only, so texts in the wrong order still compile. Each must match its
        // row's plain default: a mix of 0.3 reads "30%", a width of 1.0 "100%".
        static_assert (std::size (rows) == std::size (defaultTexts));
        auto list = buildParamSpecs (rows);
        for (size_t i = 0; i < list.size(); ++i)
        {
            list[i].label = list[i].name;
            list[i].defaultText = defaultTexts[i];
        }
        return list;
    }();
    return specs;
}
} // namespace vantor::irverb
