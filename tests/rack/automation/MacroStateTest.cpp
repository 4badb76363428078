// Macro curves and the reading of macro definitions from a UiState document: the mapping table, the
// drop rules with their count, and the macro parameter itself.

#include "framework/ParamSpec.h"
#include "rack/macros/MacroState.h"
#include "realtime/RealtimeProbe.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
using namespace vantor::macros;

// The three anchors are the target values at macro position 0, at position, and at 1. The result
// aims at module 0; a test that wants a bus target sets busIndex afterwards.
MacroBinding curve (float a0, float a1, float a2, float position = 0.5f, bool discrete = false, int steps = 0)
{
    MacroBinding b;
    b.moduleIndex = 0;
    b.parameterIndex = 0;
    b.anchors = { a0, a1, a2 };
    b.defaultPosition = position;
    b.discrete = discrete;
    b.steps = steps;
    return b;
}

std::vector<graph::ModuleRef> rackOf (std::initializer_list<std::pair<const char*, const char*>> modules)
{
    // The place in this list is the moduleIndex that parsing has to find for a uuid.
    std::vector<graph::ModuleRef> list;
    for (const auto& [uuid, type] : modules)
    {
        graph::ModuleRef module;
        module.uuid = uuid;
        module.typeId = type;
        module.values = defaultParameters (type);
        list.push_back (module);
    }
    return list;
}

juce::var json (const juce::String& text)
{
    // EXPECT does not stop the test, so after a failed parse the caller still gets the value that
    // is not an object.
    auto parsed = juce::JSON::parse (text);
    EXPECT_TRUE (parsed.isObject()) << text;
    return parsed;
}
} // namespace

TEST (MacroState, MappingTable)
{
    // Between anchors the curve is linear. With anchors 0.2, 0.8, 0.4 and x = 0.25, half way to
    // the middle anchor, the result is (0.2 + 0.8) / 2 = 0.5. An x outside 0..1 is clamped, so -1
    // gives the first anchor and 2 the last.
    struct Case
    {
        MacroBinding binding;
        float x, expected;
    };
    // A discrete binding jumps to the nearest anchor: with the middle at 0.5 the borders are 0.25
    // and 0.75, and both belong to the middle anchor. With 5 steps the linear result is rounded to
    // quarters, so 0.3 becomes 0.25 and 0.45 becomes 0.5.
    const Case cases[] = {
        { curve (0.0f, 0.5f, 1.0f), 0.25f, 0.25f },
        { curve (0.0f, 0.5f, 1.0f), 0.75f, 0.75f },
        { curve (0.2f, 0.8f, 0.4f), 0.25f, 0.5f },
        { curve (0.2f, 0.8f, 0.4f), 0.75f, 0.6f },
        { curve (0.2f, 0.8f, 0.4f), 0.5f, 0.8f },
        { curve (0.2f, 0.8f, 0.4f), -1.0f, 0.2f },
        { curve (0.2f, 0.8f, 0.4f), 2.0f, 0.4f },
        { curve (0.0f, 1.0f, 0.0f, 0.2f), 0.1f, 0.5f },
        { curve (0.1f, 0.5f, 0.9f, 0.5f, true), 0.24f, 0.1f },
        { curve (0.1f, 0.5f, 0.9f, 0.5f, true), 0.25f, 0.5f },
        { curve (0.1f, 0.5f, 0.9f, 0.5f, true), 0.75f, 0.5f },
        { curve (0.1f, 0.5f, 0.9f, 0.5f, true), 0.76f, 0.9f },
        { curve (0.0f, 0.5f, 1.0f, 0.5f, false, 5), 0.3f, 0.25f },
        { curve (0.0f, 0.5f, 1.0f, 0.5f, false, 5), 0.45f, 0.5f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (moduleTargetValue (c.binding, c.x), c.expected, 1.0e-6f)
            << "x " << c.x << " anchors " << c.binding.anchors[0] << "/" << c.binding.anchors[1] << "/" << c.binding.anchors[2];

    // A stepped target never leaves its grid.
    const auto stepped = curve (0.0f, 0.5f, 1.0f, 0.5f, false, 5);
    for (int i = 0; i <= 100; ++i)
    {
        const float v = moduleTargetValue (stepped, (float) i / 100.0f);
        // Five steps make a grid of quarters, so four times the value has to be a whole number.
        EXPECT_FLOAT_EQ (v * 4.0f, std::round (v * 4.0f)) << i;
    }

    auto bus = curve (0.0f, 0.5f, 1.0f);
    bus.busIndex = 1;
    // A bus target spreads 0..1 over -60..6 dB, a range of 66 dB: 0.5 gives -60 + 33 = -27.
    EXPECT_FLOAT_EQ (busTargetDb (bus, 1.0f), 6.0f);
    EXPECT_FLOAT_EQ (busTargetDb (bus, 0.0f), -60.0f);
    EXPECT_FLOAT_EQ (busTargetDb (bus, 0.5f), -27.0f);
}

TEST (MacroState, ParsingDropsInvalidBindingsAndCountsThem)
{
    // Both modules have the same type and the bindings name the second, so a lookup by type
    // instead of uuid would give the wrong index.
    const auto modules = rackOf ({ { "aaaaaaaa-0000-4000-8000-000000000001", "gluebox" },
                                   { "aaaaaaaa-0000-4000-8000-000000000002", "gluebox" } });
    const juce::StringArray buses { "main", "drums" };
    // The braces are left off so that a case can append more fields before closing the object.
    const juce::String good = R"("moduleUuid": "aaaaaaaa-0000-4000-8000-000000000002", "parameter": "mix", "anchorsNormalized": [0, 0.5, 1])";
    struct Case
    {
        juce::String binding;
        bool kept;
    };
    // The middle position is a percentage strictly between 0 and 100 and has to be a number, so
    // the text "50" is refused. Anchors must lie in 0..1, and true does not count as a number. The
    // parameter and the module or bus have to exist, and the main bus is no valid target.
    const Case cases[] = {
        { "{" + good + "}", true },
        { "{" + good + R"(, "defaultPosition": 25, "interpolation": "discrete"})", true },
        { R"({"busId": "drums", "parameter": "gainDb", "anchorsNormalized": [0, 0.5, 1]})", true },
        { "{" + good + R"(, "defaultPosition": 0})", false },
        { "{" + good + R"(, "defaultPosition": 100})", false },
        { "{" + good + R"(, "defaultPosition": "50"})", false },
        { R"({"moduleUuid": "aaaaaaaa-0000-4000-8000-000000000002", "parameter": "mix", "anchorsNormalized": [0, 1]})", false },
        { R"({"moduleUuid": "aaaaaaaa-0000-4000-8000-000000000002", "parameter": "mix", "anchorsNormalized": [0, 1.5, 1]})", false },
        { R"({"moduleUuid": "aaaaaaaa-0000-4000-8000-000000000002", "parameter": "mix", "anchorsNormalized": [0, true, 1]})", false },
        { R"({"moduleUuid": "aaaaaaaa-0000-4000-8000-000000000002", "parameter": "nope", "anchorsNormalized": [0, 0.5, 1]})", false },
        { R"({"moduleUuid": "bbbbbbbb-0000-4000-8000-000000000009", "parameter": "mix", "anchorsNormalized": [0, 0.5, 1]})", false },
        { R"({"busId": "main", "parameter": "gainDb", "anchorsNormalized": [0, 0.5, 1]})", false },
        { R"({"busId": "strings", "parameter": "gainDb", "anchorsNormalized": [0, 0.5, 1]})", false },
    };
    for (const auto& c : cases)
    {
        const auto parsed = parseMacroState (json (R"({"macros": [ {"name": "M", "bindings": [)" + c.binding + "]} ]})"),
                                             modules, buses);
        EXPECT_EQ (parsed.tables[0].count, c.kept ? 1 : 0) << c.binding;
        EXPECT_EQ (parsed.dropped, c.kept ? 0 : 1) << c.binding;
        // Targets run parallel to the bindings, so a dropped binding must leave no entry in
        // either.
        EXPECT_EQ (parsed.tables[0].targets.size(), (size_t) parsed.tables[0].count);
    }

    const auto discrete = parseMacroState (json (R"({"macros": [ {"bindings": [{)" + good
                                                 + R"(, "defaultPosition": 25, "interpolation": "discrete"}]} ]})"),
                                           modules, buses);
    const auto& binding = discrete.tables[0].bindings[0];
    EXPECT_EQ (binding.moduleIndex, 1);
    EXPECT_EQ (binding.parameterIndex, paramIndex ("gluebox", "mix"));
    // The document gives 25 percent, the binding holds the fraction 0.25.
    EXPECT_FLOAT_EQ (binding.defaultPosition, 0.25f);
    EXPECT_TRUE (binding.discrete);
    EXPECT_EQ (discrete.tables[0].targets[0], (MacroTarget { "aaaaaaaa-0000-4000-8000-000000000002", "mix" }));

    const auto bus = parseMacroState (json (R"({"macros": [ {"bindings": [{"busId": "drums", "parameter": "gainDb", "anchorsNormalized": [0, 0.5, 1]}]} ]})"),
                                      modules, buses);
    EXPECT_EQ (bus.tables[0].bindings[0].busIndex, 1);
    // -1 marks a binding that aims at no module; busIndex is the place of "drums" in the list of
    // bus names.
    EXPECT_EQ (bus.tables[0].bindings[0].moduleIndex, -1);
    EXPECT_EQ (bus.tables[0].targets[0], (MacroTarget { "drums", "gainDb" }));
}

TEST (MacroState, SixtyFifthBindingNamesAndPositions)
{
    const auto modules = rackOf ({ { "aaaaaaaa-0000-4000-8000-000000000001", "gluebox" } });
    juce::StringArray items;
    // All 65 bindings have the same target. That 64 of them survive shows that repeats are kept
    // and that only the limit drops the last one.
    for (int i = 0; i < 65; ++i)
        items.add (R"({"moduleUuid": "aaaaaaaa-0000-4000-8000-000000000001", "parameter": "mix", "anchorsNormalized": [0, 0.5, 1]})");
    const auto longName = juce::String::repeatedString ("n", 45);
    const auto parsed = parseMacroState (json (R"({"macros": [ {"name": ")" + longName + R"(", "bindings": [)" + items.joinIntoString (",")
                                               + R"(]}, {"name": "Width"}, {}, {}, {"name": "fifth is ignored"} ],
                                                  "macroPositions": [25, 101, "x", 100]})"),
                                         modules, {});
    EXPECT_EQ (parsed.tables[0].count, 64);
    // The one drop is the 65th binding. The fifth macro in the list is ignored without being
    // counted.
    EXPECT_EQ (parsed.dropped, 1);
    EXPECT_EQ (parsed.names[0], longName.substring (0, 40));
    EXPECT_EQ (parsed.names[1], "Width");
    EXPECT_FLOAT_EQ (parsed.positions[0], 0.25f);
    EXPECT_FLOAT_EQ (parsed.positions[1], 0.5f) << "out of range";
    EXPECT_FLOAT_EQ (parsed.positions[2], 0.5f) << "not a number";
    EXPECT_FLOAT_EQ (parsed.positions[3], 1.0f);

    EXPECT_EQ (parseMacroState (juce::var(), modules, {}).tables[0].count, 0) << "no UiState: no macros";
}

TEST (MacroState, MacroParameterNamesTextsAndRealtimeSet)
{
    Parameter second (1);
    // The constructor takes a zero-based index, while the id and the name count from 1.
    EXPECT_EQ (second.getParameterID(), "vantor.macro.2");
    EXPECT_EQ (second.getName (64), "MACRO 2");
    second.setMacroName ("Width");
    EXPECT_EQ (second.getName (64), "MACRO 2 Width");
    EXPECT_EQ (second.getName (5), "MACRO");
    EXPECT_EQ (second.getLabel(), "%");
    // 0.125 is 12.5 percent, and the half rounds up to 13.
    EXPECT_EQ (second.getText (0.125f, 8), "13");
    EXPECT_FLOAT_EQ (second.getValueForText ("40"), 0.4f);
    EXPECT_FLOAT_EQ (second.getValueForText ("400"), 1.0f);
    // JUCE uses the version hint when it orders Audio Unit parameters, so a changed hint can move
    // parameters in a host.
    EXPECT_EQ (Parameter (2).getVersionHint(), 4);
    EXPECT_EQ (Parameter (0).getVersionHint(), 3);

    const auto before = second.changeCounter();
    // The NaN counts as a write as well, so the change counter has to go up by two.
    EXPECT_REALTIME_SAFE ({
        second.setValue (0.75f);
        second.setValue (std::nanf (""));
    });
    EXPECT_EQ (second.getValue(), 0.5f) << "not a number falls back to the middle";
    EXPECT_EQ (second.changeCounter(), before + 2);
}
} // namespace vantor::test
