// The foreign rack's modules in our own terms, read generically: which registered type takes each key,
// and the value store each type's own mapping (in its folder) writes its parameters into.
#include "state/foreign/QxrModules.h"

#include "framework/ModuleTraits.h"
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

// Lenient on purpose of type: a bool counts as 1 or 0 and text is trimmed and parsed as a decimal.
// Missing, unreadable and other values all come back as 0, so a caller that must tell absence from
// zero asks QxrParameterMapper::has first.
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
    return foreignInteger (value);
}

namespace
{
/** The key, or the key without a further instance's suffix ("x2" .. "x4"), is the type's key. */
bool takesKey (const ForeignKey& taken, const juce::String& key)
{
    const juce::String own (taken.key.data(), taken.key.size());
    if (key == own)
        return true;
    // The length test allows exactly two characters after the type's key: for "eq", "eqx2" passes,
    // while "eqx1", "eqx5" and "eqx12" do not.
    return taken.numbered && key.length() == own.length() + 2 && key.startsWith (own)
           && (key.endsWith ("x2") || key.endsWith ("x3") || key.endsWith ("x4"));
}
} // namespace

// The first match wins, in registry order and then in the order of a type's keys. Types may share
// a key when their accepts tests tell them apart by the module's settings. An empty string means
// that no type takes the key.
juce::String qxrModuleType (const juce::String& key, const juce::var& module)
{
    // The mapper needs a store, but only its reading side matters here; with no specs, set drops
    // every write.
    ModuleValueMap nothing (std::span<const ParamSpec> {});
    const QxrParameterMapper settings (key, module, nothing);
    for (const auto* traits : registeredModules())
        for (const auto& taken : traits->foreignPreset.keys)
            if (takesKey (taken, key) && (taken.accepts == nullptr || taken.accepts (settings)))
                return juce::String (traits->info.typeId.data(), traits->info.typeId.size());
    return {};
}

//==============================================================================
ModuleValueMap::ModuleValueMap (std::span<const ParamSpec> typeSpecs) : layout (typeSpecs), stored (typeSpecs.size())
{
}

// Keeps each stored value finite, within 0 to 1 and on a step. A non-finite number or a position
// past the layout is ignored, leaving the earlier value or the default in force.
void ModuleValueMap::set (size_t position, double x, bool normalised)
{
    if (! std::isfinite (x) || position >= layout.size())
        return;
    const auto& spec = layout[position];
    // The bounds are sorted first because std::clamp is undefined when the lower one exceeds the
    // upper, as in a spec whose min lies above its max.
    double v = normalised ? x : (double) spec.normalise (std::clamp (x, std::min (spec.min, spec.max), std::max (spec.min, spec.max)));
    v = std::clamp (std::isfinite (v) ? v : 0.0, 0.0, 1.0);
    if (spec.steps > 1)
    {
        // With 5 steps the span is 4, so 0.6 becomes 2.4, rounds to 2 and is stored as 0.5. A
        // single step is excluded above, as its span of 0 would divide by zero.
        const double span = (double) (spec.steps - 1);
        v = std::round (span * v) / span;
    }
    stored[position] = v;
}

double ModuleValueMap::valueOrDefault (size_t position) const
{
    return stored[position].value_or ((double) layout[position].defaultNormalised);
}

// An id the type does not have is silently ignored.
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

// With key "eqx2", "gain" reads "eqx2_gain", while "@mix" reads the unprefixed "mix".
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

// An absent property leaves the target alone, so its default survives; a present but unreadable
// one writes 0. The scale is applied before set clamps to the range.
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

// Writes one Parameter for each spec, in spec order, whether or not the foreign module supplied
// it. A type without traits gets an empty role, so nothing is mapped and its defaults are written.
void translateQxrParameters (const juce::String& typeId, const juce::String& key, const juce::var& foreignModule,
                             juce::XmlElement& module)
{
    ModuleValueMap values (paramSpecs (toView (typeId)));
    QxrParameterMapper mapper (key, foreignModule, values);
    const auto* traits = findTraits (toView (typeId));
    const ForeignPresetRole role = traits != nullptr ? traits->foreignPreset : ForeignPresetRole {};
    if (role.mapParameters != nullptr)
        role.mapParameters (mapper);
    // Runs after the parameter mapping and before the values are written out, so it sees the same
    // mapper, and any child it appends precedes Parameters.
    if (role.mapModuleElement != nullptr)
        role.mapModuleElement (mapper, module);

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
