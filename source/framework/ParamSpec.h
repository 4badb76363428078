#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

namespace vantor
{
/** Values of ParamSpec::scale. They are stored data (tables, saved files), so they stay plain ints. */
namespace paramScale
{
    inline constexpr int linear = 0;
    inline constexpr int logarithmic = 1;
} // namespace paramScale

/** One module parameter. Values cross the system normalised to 0..1 in the order of the type's list. */
struct ParamSpec
{
    juce::String id;
    juce::String name;
    juce::String label;
    juce::String unit;
    juce::String defaultText;
    float defaultNormalised = 0.0f;
    int steps = 0;        // below 2: continuous
    double min = 0.0;     // plain value at 0
    double max = 1.0;     // plain value at 1
    int scale = paramScale::linear; // paramScale::logarithmic, anything else linear
    juce::StringArray choices;

    /** Plain value to normalised; not clamped. */
    float normalise (double plain) const noexcept;
    /** Normalised to plain; exact endpoints, not clamped (NaN stays NaN). */
    double denormalise (float normalised) const noexcept;
    /** Finite, inside 0..1 and, for stepped parameters, on the step grid. */
    bool isValidNormalised (float normalised) const noexcept;
    /** Position of a stepped value: round((steps - 1) x v), halves away from zero. */
    int stepIndex (float normalised) const noexcept;
};

/** A static layout row from which a module's list is built. Rows are literal data, so a layout's table
    can be constexpr and checked against its index enum at compile time (see ParamIndex.h). */
struct RawParamSpec
{
    const char* id;
    const char* name;
    const char* unit;
    double min;
    double max;
    double defaultValue; // plain
    int steps;           // 0 continuous, else the number of positions
    int scale;           // a paramScale value
    std::initializer_list<const char*> choices;
    std::span<const char* const> sharedChoices {}; // a list kept elsewhere; used when choices is empty
};

using ParamSpecList = std::vector<ParamSpec>;

/** Builds a module's list from its rows: label is the upper-cased name, the default is normalised
    and written as text (the choice name, or the number in juce::String's default formatting). */
ParamSpecList buildParamSpecs (std::span<const RawParamSpec> rows);

/** The list of a module type; empty for an unknown type. */
std::span<const ParamSpec> paramSpecs (std::string_view typeId);

/** Index of a parameter in its type's list, or -1. */
int paramIndex (std::string_view typeId, std::string_view parameterId);

/** Builds paramIndex's process-wide cache now (it allocates), so no later lookup has to. */
void warmParameterIndexCache();

/** The default normalised vector of a type (empty when it has no list). */
std::vector<float> defaultParameters (std::string_view typeId);

bool isValidParameterSet (std::string_view typeId, std::span<const float> values, int numChannels);
juce::Result validateParameters (std::string_view typeId, std::span<const float> values, int numChannels);

/** Converts a vector stored under an older parameter schema to the current one, in place.
    storedModule is the module's stored XML element, when there is one. */
juce::Result migrateParameters (std::string_view typeId, int storedSchema, std::vector<float>& values,
                                const juce::XmlElement* storedModule);

bool typeAcceptsSidechain (std::string_view typeId);
bool hasParameterDependentLatency (std::string_view typeId);
/** Whether a change from values a to values b keeps the module's latency (else the rack re-prepares). */
bool sameLatency (std::string_view typeId, std::span<const float> a, std::span<const float> b);

inline std::string_view toView (const juce::String& text) noexcept
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}
} // namespace vantor
