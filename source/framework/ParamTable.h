#pragma once

#include "framework/ParamIndex.h"

#include <tuple>
#include <type_traits>

/*  A module declares each parameter once, as one row of a table macro beside its layout:

        #define VANTOR_EXAMPLE_PARAMETERS(field, bound, row)                                             \
            field (threshold, law::Plain, thresholdDb, "threshold", "Threshold", "dB", -30.0, 0.0, -6.0,  \
                   0, paramScale::linear, {})                                                             \
            bound (pan, law::Fraction, voice.pan, "pan", "Pan", "%", -100.0, 100.0, 0.0, 0,               \
                   paramScale::linear, {})                                                                \
            row (voicing, "voicing", "Voicing", "enum", 0.0, 1.0, 0.0, 2, paramScale::linear, { "A", "B" })

    A `field` row names its index enumerator, the law that turns its value into a settings field, the
    field, then the layout row (id, name, unit, min, max, default (plain), steps, scale, choices); the
    table declares that field. A `bound` row is alike but feeds a field the settings record declares
    itself (a member of a member, or a record two layouts share). A `row` row has no field: the module
    maps it by hand, beside the table. From the one table follow the index enum (VANTOR_PARAM_INDEX), the
    fields of the `field` rows with their defaults (VANTOR_PARAM_FIELDS), the layout rows
    (VANTOR_PARAM_ROWS) and the field list (VANTOR_PARAM_FIELD_LIST) that readParamFields,
    paramFieldsInRange and settingsFromFields walk. */

namespace vantor
{
/** How a parameter's value becomes its settings field. A law names the field's type, reads the field
    through ParamValues (so every module maps with the same arithmetic), gives the field's default from
    the row's plain default, and tells whether a field value lies inside the row's range. A module may
    declare a law of its own beside its table where its mapping is not one of these. */
namespace law
{
    /** The plain value as a float. */
    struct Plain
    {
        using Field = float;
        template <typename Index>
        static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.plain (i); }
        static constexpr Field initial (double plain) noexcept { return (float) plain; }
        static bool inRange (const ParamSpec& spec, Field f) noexcept
        {
            return std::isfinite (f) && f >= (float) spec.min && f <= (float) spec.max;
        }
    };

    /** A percentage as a fraction: the plain value times 0.01f. */
    struct Fraction
    {
        using Field = float;
        template <typename Index>
        static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.plain (i) * 0.01f; }
        static constexpr Field initial (double plain) noexcept { return (float) (plain / 100.0); }
        static bool inRange (const ParamSpec& spec, Field f) noexcept
        {
            return std::isfinite (f) && f >= (float) spec.min * 0.01f && f <= (float) spec.max * 0.01f;
        }
    };

    /** A percentage as a fraction by division: the plain value over 100.0f (not always the same float
        as Fraction gives). */
    struct Hundredths
    {
        using Field = float;
        template <typename Index>
        static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.plain (i) / 100.0f; }
        static constexpr Field initial (double plain) noexcept { return (float) (plain / 100.0); }
        static bool inRange (const ParamSpec& spec, Field f) noexcept
        {
            return std::isfinite (f) && f >= (float) spec.min / 100.0f && f <= (float) spec.max / 100.0f;
        }
    };

    /** The position of a stepped value, offset by first (a count of voices from 1: first = 1). */
    template <int first>
    struct StepFrom
    {
        using Field = int;
        template <typename Index>
        static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.step (i) + first; }
        static constexpr Field initial (double plain) noexcept { return (int) plain + first; }
        static bool inRange (const ParamSpec& spec, Field f) noexcept { return (unsigned) (f - first) < (unsigned) spec.steps; }
    };

    /** The position of a stepped value (0 .. steps - 1). */
    using Step = StepFrom<0>;

    /** A two-position switch at its second position. */
    struct Switch
    {
        using Field = bool;
        template <typename Index>
        static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.isOn (i); }
        static constexpr Field initial (double plain) noexcept { return plain == 1.0; }
        static bool inRange (const ParamSpec&, Field) noexcept { return true; }
    };

    /** A choice at its first position. */
    struct FirstChoice
    {
        using Field = bool;
        template <typename Index>
        static Field read (const ParamValues<Index>& p, Index i) noexcept { return p.step (i) == 0; }
        static constexpr Field initial (double plain) noexcept { return plain == 0.0; }
        static bool inRange (const ParamSpec&, Field) noexcept { return true; }
    };

    /** A law whose field starts at a value of its own rather than at the row's default: for an engine
        whose record holds a value until the first settings arrive, given as a fraction of whole numbers
        (floating-point template arguments are not portable across compilers). As a table argument it
        wants an alias beside the table (its template arguments hold a comma). */
    template <typename Base, long long numerator, long long denominator = 1>
    struct StartingAt : Base
    {
        static constexpr typename Base::Field initial (double) noexcept
        {
            return static_cast<typename Base::Field> ((double) numerator / (double) denominator);
        }
    };
} // namespace law

/** One settings field fed by one parameter through its law; access reaches the field in a settings record. */
template <typename Law, typename Index, typename Access>
struct ParamField
{
    using FieldLaw = Law;
    Index index;
    Access access;
};

template <typename Law, typename Index, typename Access>
constexpr ParamField<Law, Index, Access> paramField (Index index, Access access) noexcept
{
    return { index, access };
}

/** Writes every listed field from the values through its law. */
template <typename Settings, typename Index, typename... Fields>
void readParamFields (Settings& s, const ParamValues<Index>& p, const std::tuple<Fields...>& fields) noexcept
{
    auto read = [&] (const auto& f) {
        using Law = typename std::remove_cvref_t<decltype (f)>::FieldLaw;
        static_assert (std::is_same_v<std::remove_cvref_t<decltype (f.access (s))>, typename Law::Field>,
                       "a field's type is its law's");
        f.access (s) = Law::read (p, f.index);
    };
    std::apply ([&] (const auto&... f) { (read (f), ...); }, fields);
}

/** Whether every listed field lies inside its row's range as its law reads it. */
template <typename Settings, typename... Fields>
bool paramFieldsInRange (const Settings& s, std::span<const ParamSpec> layout, const std::tuple<Fields...>& fields) noexcept
{
    return std::apply (
        [&] (const auto&... f) {
            return (std::remove_cvref_t<decltype (f)>::FieldLaw::inRange (layout[paramPosition (f.index)], f.access (s)) && ...);
        },
        fields);
}

/** A module's settings from its values: the listed fields through their laws, then the bypass flag. The
    module maps the rows without a field itself, afterwards. */
template <typename Settings, typename Index, typename... Fields>
Settings settingsFromFields (const ParamValues<Index>& p, const std::tuple<Fields...>& fields, bool bypassed) noexcept
{
    Settings s;
    readParamFields (s, p, fields);
    s.bypass = bypassed;
    return s;
}

/** A module's table at work: its layout built once, its values read by name, its settings mapped and
    range-checked. rows and fields are the module's constant arrays (VANTOR_PARAM_ROWS,
    VANTOR_PARAM_FIELD_LIST); the module's own functions forward to it. */
template <typename Index, typename Settings, const auto& rows, const auto& fields>
struct ParamTable
{
    static const ParamSpecList& layout()
    {
        static const ParamSpecList specs = buildParamSpecs (rows);
        return specs;
    }

    static ParamValues<Index> values (std::span<const float> normalised) { return { layout(), normalised }; }

    /** The fields through their laws, then the bypass flag; rows without a field are the module's. */
    static Settings settings (std::span<const float> normalised, bool bypassed)
    {
        return settingsFromFields<Settings> (values (normalised), fields, bypassed);
    }

    static bool inRange (const Settings& s) noexcept { return paramFieldsInRange (s, layout(), fields); }
};
} // namespace vantor

// The expansions of a table macro (see the top of this file). Each takes the table macro's name.
#define VANTOR_PARAM_ENUMERATOR_(name, ...) name,
#define VANTOR_PARAM_FIELD_ENUMERATOR_(name, fieldLaw, field, ...) name,
#define VANTOR_PARAM_NOTHING_(...)
#define VANTOR_PARAM_DEFAULT_(id, name, unit, min, max, defaultValue, ...) defaultValue
#define VANTOR_PARAM_DEFAULT_OF_(...) VANTOR_PARAM_DEFAULT_ (__VA_ARGS__)
#define VANTOR_PARAM_FIELD_(name, fieldLaw, field, ...) fieldLaw::Field field = fieldLaw::initial (VANTOR_PARAM_DEFAULT_OF_ (__VA_ARGS__));
// Rows as plain braces: each array element is built in place, so its choice list lives as long as the
// array (a list held by a temporary row is not a constant expression to clang).
#define VANTOR_PARAM_ROW_(name, ...) { __VA_ARGS__ },
#define VANTOR_PARAM_FIELD_ROW_(name, fieldLaw, field, ...) { __VA_ARGS__ },
#define VANTOR_PARAM_BINDING_(name, fieldLaw, field, ...) \
    ::vantor::paramField<fieldLaw> (ParamTableIndex::name, [] (auto& s) -> auto& { return s.field; }),

/** The index enum: one enumerator per row, in row order, then count. */
#define VANTOR_PARAM_INDEX(Index, TABLE)                                                                        \
    enum class Index : size_t                                                                                   \
    {                                                                                                           \
        TABLE (VANTOR_PARAM_FIELD_ENUMERATOR_, VANTOR_PARAM_FIELD_ENUMERATOR_, VANTOR_PARAM_ENUMERATOR_) count \
    }

/** The settings fields of the table's `field` rows, each defaulting to its law's reading of the row's default. */
#define VANTOR_PARAM_FIELDS(TABLE) TABLE (VANTOR_PARAM_FIELD_, VANTOR_PARAM_NOTHING_, VANTOR_PARAM_NOTHING_)

/** The layout rows, for a `constexpr RawParamSpec rows[] = { VANTOR_PARAM_ROWS (TABLE) };`. */
#define VANTOR_PARAM_ROWS(TABLE) TABLE (VANTOR_PARAM_FIELD_ROW_, VANTOR_PARAM_FIELD_ROW_, VANTOR_PARAM_ROW_)

/** The tuple of ParamField of the table's `field` and `bound` rows, for readParamFields and paramFieldsInRange. */
#define VANTOR_PARAM_FIELD_LIST(Index, TABLE)                                                          \
    [] {                                                                                               \
        using ParamTableIndex = Index;                                                                 \
        return std::tuple { TABLE (VANTOR_PARAM_BINDING_, VANTOR_PARAM_BINDING_, VANTOR_PARAM_NOTHING_) }; \
    }()
