/*
 * Turns the macro part of a UiState document into fixed-size binding tables, and a macro position
 * into target values. parseMacroState checks each binding against the rack's modules and buses and
 * resolves ids to indexes, so the mapping functions work on numbers alone. mapMacro gives the raw
 * curve value, which moduleTargetValue and busTargetDb then shape for their kind of target.
 */
#include "rack/macros/MacroState.h"

#include "framework/ParamSpec.h"
#include "framework/Rounding.h"

#include <cmath>

namespace vantor::macros
{
namespace
{
bool isNumber (const juce::var& v)
{
    // Booleans and strings are refused, although a var would convert them to a number without
    // complaint.
    return v.isInt() || v.isInt64() || v.isDouble();
}

// Fills out as it goes, so after a false return it may hold some of the anchors; the caller then
// drops the whole binding.
bool validAnchors (const juce::var& anchors, std::array<float, 3>& out)
{
    const auto* list = anchors.getArray();
    if (list == nullptr || list->size() != 3)
        return false;
    for (int i = 0; i < 3; ++i)
    {
        const auto& a = list->getReference (i);
        if (! isNumber (a))
            return false;
        const double value = a;
        if (! std::isfinite (value) || value < 0.0 || value > 1.0)
            return false;
        out[(size_t) i] = (float) value;
    }
    return true;
}
} // namespace

bool MacroTable::sameBindings (const MacroTable& other) const
{
    // Indexes and steps are not compared: targets name the same things by id, so a rack whose
    // modules only changed places still has the same bindings.
    if (count != other.count || targets != other.targets)
        return false;
    for (int i = 0; i < count; ++i)
    {
        const auto& a = bindings[(size_t) i];
        const auto& b = other.bindings[(size_t) i];
        if (a.anchors != b.anchors || a.defaultPosition != b.defaultPosition || a.discrete != b.discrete)
            return false;
    }
    return true;
}

float mapMacro (const MacroBinding& binding, float x) noexcept
{
    const float t = juce::jlimit (0.0f, 1.0f, std::isfinite (x) ? x : 0.0f);
    const float p = binding.defaultPosition;
    const auto& a = binding.anchors;
    if (binding.discrete)
    {
        // The switch points lie halfway between the anchor positions: with p = 0.5, values below
        // 0.25 take the first anchor and values above 0.75 the third. Both limits themselves
        // belong to the middle one.
        if (t < p / 2.0f)
            return a[0];
        if (t > (p + 1.0f) / 2.0f)
            return a[2];
        return a[1];
    }
    // Two straight lines meet at p. With p = 0.5 and anchors 0, 0.8 and 1, t = 0.25 gives 0.4 and
    // t = 0.75 gives 0.9. The divisions need p strictly between 0 and 1, which is why the parser
    // drops 0 and 100 percent.
    if (t <= p)
        return a[0] + (a[1] - a[0]) * t / p;
    return a[1] + (a[2] - a[1]) * (t - p) / (1.0f - p);
}

float moduleTargetValue (const MacroBinding& binding, float x) noexcept
{
    float v = mapMacro (binding, x);
    if (! std::isfinite (v))
        v = 0.0f;
    v = juce::jlimit (0.0f, 1.0f, v);
    // Five steps lie 0.25 apart: 0.6 * 4 = 2.4 rounds to 2 and gives 0.5. With 0 or 1 steps the
    // value stays continuous, which also avoids a division by zero.
    if (binding.steps > 1)
        v = (float) roundHalfAway ((double) (binding.steps - 1) * v) / (float) (binding.steps - 1);
    return v;
}

float busTargetDb (const MacroBinding& binding, float x) noexcept
{
    return mapMacro (binding, x) * 66.0f - 60.0f;
}

ParsedMacroState parseMacroState (const juce::var& uiState, std::span<const graph::ModuleRef> modules,
                                  const juce::StringArray& busIds)
{
    ParsedMacroState parsed;
    const auto* macroList = uiState.getProperty ("macros", {}).getArray();
    if (macroList == nullptr)
        return parsed;
    const auto* positions = uiState.getProperty ("macroPositions", {}).getArray();

    for (int m = 0; m < juce::jmin (macroCount, macroList->size()); ++m)
    {
        const auto& entry = macroList->getReference (m);
        auto& table = parsed.tables[(size_t) m];
        if (const auto name = entry.getProperty ("name", {}); name.isString())
            parsed.names[(size_t) m] = name.toString().substring (0, 40);
        // A missing, non-numeric or out-of-range position leaves the macro at its default of 0.5.
        if (positions != nullptr && m < positions->size())
            if (const auto& position = positions->getReference (m); isNumber (position))
                if (const double percent = position; std::isfinite (percent) && percent >= 0.0 && percent <= 100.0)
                    parsed.positions[(size_t) m] = (float) (percent / 100.0);

        const auto* bindingList = entry.getProperty ("bindings", {}).getArray();
        if (bindingList == nullptr)
            continue;
        for (const auto& item : *bindingList)
        {
            const auto uuid = item.getProperty ("moduleUuid", {}).toString();
            const auto parameter = item.getProperty ("parameter", {}).toString();
            const auto busId = item.getProperty ("busId", {}).toString();

            int moduleIndex = -1;
            // The string check keeps a missing uuid from matching a module as empty text. The loop
            // has no early exit, so of several modules with one uuid the last is taken.
            for (size_t i = 0; i < modules.size(); ++i)
                if (item.getProperty ("moduleUuid", {}).isString() && modules[i].uuid == uuid)
                    moduleIndex = (int) i;
            const int busIndex = parameter == "gainDb" && busId != "main" ? busIds.indexOf (busId) : -1;

            MacroBinding binding;
            // The count check protects the fixed array: a macro's 65th valid binding is dropped
            // and counted like an invalid one.
            if ((moduleIndex < 0 && busIndex < 0) || table.count >= maxBindings
                || ! validAnchors (item.getProperty ("anchorsNormalized", {}), binding.anchors))
            {
                ++parsed.dropped;
                continue;
            }
            if (busIndex >= 0)
                binding.busIndex = busIndex;
            else
            {
                const auto& type = modules[(size_t) moduleIndex].typeId;
                const auto specs = paramSpecs (toView (type));
                for (size_t j = 0; j < specs.size() && binding.parameterIndex < 0; ++j)
                    if (specs[j].id == parameter)
                    {
                        binding.moduleIndex = moduleIndex;
                        binding.parameterIndex = (int) j;
                        binding.steps = specs[j].steps;
                    }
                if (binding.parameterIndex < 0)
                {
                    ++parsed.dropped;
                    continue;
                }
            }

            // An absent position means 50 percent, but one of the wrong type becomes NaN and is
            // dropped by the check below.
            const auto position = item.getProperty ("defaultPosition", 50.0);
            const double percent = isNumber (position) ? (double) position : std::nan ("");
            if (! std::isfinite (percent) || percent <= 0.0 || percent >= 100.0)
            {
                ++parsed.dropped;
                continue;
            }
            binding.defaultPosition = (float) (percent / 100.0);
            binding.discrete = item.getProperty ("interpolation", {}).toString() == "discrete";

            // Binding and target are appended together, so index i means the same entry in both
            // lists.
            table.bindings[(size_t) table.count++] = binding;
            if (binding.isBusTarget())
                table.targets.push_back ({ busId, "gainDb" });
            else
                table.targets.push_back ({ uuid, parameter });
        }
    }
    return parsed;
}
} // namespace vantor::macros
