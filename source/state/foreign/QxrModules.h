#pragma once

#include "framework/ForeignMapping.h"
#include "framework/ParamSpec.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vantor
{
/** The module type a QXR Rack module key becomes, or an empty string for a key we do not translate:
    the registered type whose foreign keys take it (further instances, "heatx2" .. "x4", by a numbered
    key; a key two types share by the one whose choice accepts the module's settings). */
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
class QxrParameterMapper final : public ForeignModuleMapper
{
public:
    QxrParameterMapper (const juce::String& key, const juce::var& foreignModule, ModuleValueMap& values);

    using ForeignModuleMapper::map;
    using ForeignModuleMapper::set;
    using ForeignModuleMapper::setFraction;

    void map (const juce::String& name, size_t target, double scale, bool normalised) override;
    void map (const juce::String& name, std::string_view targetId, double scale, bool normalised) override;
    double read (const juce::String& name) const override;
    bool has (const juce::String& name) const override;
    void set (size_t target, double x) override { values.set (target, x, false); }
    void setFraction (size_t target, double x) override { values.set (target, x, true); }
    const juce::String& key() const noexcept override { return moduleKey; }

private:
    juce::String propertyName (const juce::String& name) const;

    juce::String moduleKey;
    juce::String prefix;
    juce::var foreign;
    ModuleValueMap& values;
};

/** Translates one foreign module's settings into the target type's values and adds the Parameters
    child (every parameter of the type, in list order) to the module element being built, through the
    type's own mapping; a type that maps more than parameters then adds that to the element. Never
    fails: absent values keep their defaults, out-of-range ones are clamped. */
void translateQxrParameters (const juce::String& typeId, const juce::String& key, const juce::var& foreignModule,
                             juce::XmlElement& module);
} // namespace vantor
