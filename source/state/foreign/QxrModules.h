#pragma once

#include "framework/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantor
{
/** The module type a QXR Rack module key becomes, or an empty string for a key we do not translate.
    Further instances ("heatx2") lose their suffix; "comp" and "comp2" choose between the two compressor
    types by the module's algorithm property. */
juce::String qxrModuleType (const juce::String& key, const juce::var& module);

/** The normalised values a translation has stored so far for one module type. */
class ModuleValueMap
{
public:
    explicit ModuleValueMap (std::span<const ParamSpec> typeSpecs);

    /** Stores x for the parameter at position: a non-finite x or a position outside the list changes
        nothing; a plain x is clamped to the range and normalised, a normalised one clamped to 0..1; a
        stepped parameter is rounded to its nearest step, halves away from zero. */
    void set (size_t position, double x, bool normalised);

    std::span<const ParamSpec> specs() const noexcept { return layout; }
    /** The stored value, or the parameter's default when nothing was stored. */
    double valueOrDefault (size_t position) const;

private:
    std::span<const ParamSpec> layout;
    std::vector<std::optional<double>> stored;
};

/** The same by parameter id; an id the type lacks changes nothing. */
void setModuleParameter (ModuleValueMap& values, std::string_view parameterId, double x, bool normalised);

/** A foreign value as a number: numbers and booleans as they are, text only when it is a decimal number
    as a whole (else 0), anything else 0. */
double qxrNumber (const juce::var& value);

/** Truncates toward zero; a value that is not finite, or lies beyond the int range, is clamped first. */
int qxrInteger (double value);

/** The property of a JSON object by name (void when absent, not an object, or the name is empty). */
juce::var qxrProperty (const juce::var& object, const juce::String& name);

/** Reads one foreign module's values (named with the key and "_" in front, or, for a name starting
    with "@", as the rest of that name) and stores them in the target type's value map. */
class QxrParameterMapper
{
public:
    QxrParameterMapper (const juce::String& key, const juce::var& foreignModule, ModuleValueMap& values);

    /** When the property exists, stores it x scale at the target: plain by default, or as a fraction. */
    void map (const juce::String& name, size_t target, double scale, bool normalised);
    void map (const juce::String& name, std::string_view targetId, double scale, bool normalised);

    template <typename Index>
        requires std::is_enum_v<Index>
    void map (const juce::String& name, Index target, double scale = 1.0)
    {
        map (name, static_cast<size_t> (target), scale, false);
    }

    template <typename Index>
        requires std::is_enum_v<Index>
    void fraction (const juce::String& name, Index target)
    {
        map (name, static_cast<size_t> (target), 1.0, true);
    }

    /** The prefixed property as a number; 0 when absent. */
    double read (const juce::String& name) const;
    bool has (const juce::String& name) const;

    /** A value computed by the translation, in the target's units or as a fraction. */
    void set (size_t target, double x) { values.set (target, x, false); }
    void setFraction (size_t target, double x) { values.set (target, x, true); }

    template <typename Index>
        requires std::is_enum_v<Index>
    void set (Index target, double x)
    {
        set (static_cast<size_t> (target), x);
    }

    template <typename Index>
        requires std::is_enum_v<Index>
    void setFraction (Index target, double x)
    {
        setFraction (static_cast<size_t> (target), x);
    }

    const juce::String& key() const noexcept { return moduleKey; }

private:
    juce::String propertyName (const juce::String& name) const;

    juce::String moduleKey;
    juce::String prefix;
    juce::var foreign;
    ModuleValueMap& values;
};

/** Translates one foreign module's settings into the target type's values and adds the Parameters
    child (every parameter of the type, in list order) to the module element being built; for the
    convolution reverb also its transform fields on the element's WraithIR child. Never fails: absent
    values keep their defaults, out-of-range ones are clamped. */
void translateQxrParameters (const juce::String& typeId, const juce::String& key, const juce::var& foreignModule,
                             juce::XmlElement& module);
} // namespace vantor
