#pragma once

#include "framework/ParamSpec.h"

#include <cmath>
#include <cstddef>
#include <span>
#include <string_view>
#include <utility>

namespace vantor
{
/** Position of a layout's index enumerator in the module's parameter list. Each layout declares a scoped
    enum beside its table (enumerators in row order, then count). */
template <typename Index>
constexpr size_t paramPosition (Index index) noexcept
{
    return static_cast<size_t> (index);
}

template <typename Index>
constexpr size_t paramCount = paramPosition (Index::count);

namespace paramIndexCheck
{
    /** The enumerator's own name ("sidechainHpf"), read from the compiler's spelling of the template;
        for a value that names no enumerator, the cast text, which matches no id. */
    template <auto value>
    consteval std::string_view enumeratorName() noexcept
    {
        const std::string_view signature = __PRETTY_FUNCTION__; // gcc: "[with auto value = a::B::c; ...]", clang: "[value = a::B::c]"
        const auto start = signature.find ("value = ") + 8;
        const auto spelled = signature.substr (start, signature.find_first_of (";]", start) - start);
        const auto colons = spelled.rfind ("::");
        return colons == std::string_view::npos ? spelled : spelled.substr (colons + 2);
    }

    consteval bool isSeparator (char c) noexcept { return c == '-' || c == '.' || c == ' ' || c == '_'; }
    consteval char lower (char c) noexcept { return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c; }

    /** An id reads as an enumerator name when both agree letter for letter, ignoring case and the
        separators '-', '.', ' ' and '_' ("voice.1.gain" reads as voice1Gain, "sidechain-hpf" as sidechainHpf). */
    consteval bool readsAs (std::string_view id, std::string_view name) noexcept
    {
        size_t i = 0, n = 0;
        for (;;)
        {
            while (i < id.size() && isSeparator (id[i]))
                ++i;
            while (n < name.size() && isSeparator (name[n]))
                ++n;
            if (i == id.size() || n == name.size())
                return i == id.size() && n == name.size();
            if (lower (id[i++]) != lower (name[n++]))
                return false;
        }
    }

    template <typename Index, size_t... positions>
    consteval bool rowsRead (std::span<const RawParamSpec> rows, const char* RawParamSpec::*key,
                             std::index_sequence<positions...>) noexcept
    {
        return (readsAs (rows[positions].*key, enumeratorName<static_cast<Index> (positions)>()) && ...);
    }
} // namespace paramIndexCheck

/** Whether a layout's rows and its index enum agree: one row per enumerator, and row i's id (or the field
    named by key) reads as enumerator i. Used in a static_assert beside each table, so inserting, removing
    or moving a row without its enumerator fails to compile. */
template <typename Index, size_t numRows>
consteval bool rowsMatchIndex (const RawParamSpec (&rows)[numRows], const char* RawParamSpec::*key = &RawParamSpec::id) noexcept
{
    if constexpr (numRows != paramCount<Index>)
        return false;
    else
        return paramIndexCheck::rowsRead<Index> (rows, key, std::make_index_sequence<numRows>());
}

/** For a layout whose ids cannot spell an enumerator (engine control numbers): each enumerator is paired
    with its row's id, in enum order; the table must hold the same ids in the same order. */
template <typename Index, size_t numRows>
consteval bool rowsMatchIds (const RawParamSpec (&rows)[numRows],
                             const std::pair<Index, std::string_view> (&ids)[paramCount<Index>]) noexcept
{
    if constexpr (numRows != paramCount<Index>)
        return false;
    else
    {
        for (size_t i = 0; i < numRows; ++i)
            if (paramPosition (ids[i].first) != i || std::string_view (rows[i].id) != ids[i].second)
                return false;
        return true;
    }
}

/** Whether a plain value is finite and inside its row's range, compared as floats the way settings hold
    them; for range checks of settings that carry a parameter's plain value unscaled. */
template <typename Index>
bool insidePlainRange (std::span<const ParamSpec> layout, Index index, float plain) noexcept
{
    const auto& spec = layout[paramPosition (index)];
    return std::isfinite (plain) && plain >= (float) spec.min && plain <= (float) spec.max;
}

/** Whether a position is one of its stepped row's positions (0 .. steps - 1). */
template <typename Index>
bool isStepOf (std::span<const ParamSpec> layout, Index index, int position) noexcept
{
    return (unsigned) position < (unsigned) layout[paramPosition (index)].steps;
}

/** A module's normalised values read by name through its layout's index enum. The spans must hold the
    layout's list and a vector of its length. */
template <typename Index>
class ParamValues
{
public:
    ParamValues (std::span<const ParamSpec> layout, std::span<const float> normalisedValues) noexcept
        : specs (layout), values (normalisedValues)
    {
    }

    const ParamSpec& spec (Index index) const noexcept { return specs[paramPosition (index)]; }
    float normalised (Index index) const noexcept { return values[paramPosition (index)]; }
    /** The plain value through the row's range and scale, as a float. */
    float plain (Index index) const noexcept { return (float) spec (index).denormalise (normalised (index)); }
    /** The position of a stepped value (ParamSpec::stepIndex). */
    int step (Index index) const noexcept { return spec (index).stepIndex (normalised (index)); }
    /** A two-position switch at its second position. */
    bool isOn (Index index) const noexcept { return step (index) == 1; }

private:
    std::span<const ParamSpec> specs;
    std::span<const float> values;
};
} // namespace vantor
