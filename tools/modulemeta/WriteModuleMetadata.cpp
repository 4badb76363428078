// Writes one JSON file describing every module type for the editor page: catalogue row, whether the
// type runs, key input, each parameter in layout order with its mapping (min, max, scale, steps),
// unit, choices and default, the type's own meter fields and the displays that fit it. The page reads
// nothing else about a type, so a layout, meter or display change reaches it with the next build.
#include "framework/ModuleCatalogue.h"
#include "framework/ModuleQueries.h"
#include "framework/ModuleTraits.h"
#include "framework/ParamSpec.h"

#include <iostream>

namespace
{
juce::var parameterJson (const vantor::ParamSpec& spec)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("id", spec.id);
    object->setProperty ("name", spec.name);
    object->setProperty ("unit", spec.unit);
    object->setProperty ("min", spec.min);
    object->setProperty ("max", spec.max);
    object->setProperty ("scale", spec.scale == vantor::paramScale::logarithmic ? "log" : "linear");
    object->setProperty ("steps", spec.steps);
    object->setProperty ("default", (double) spec.defaultNormalised);
    object->setProperty ("defaultText", spec.defaultText);
    if (! spec.choices.isEmpty())
    {
        juce::Array<juce::var> choices;
        for (const auto& choice : spec.choices)
            choices.add (choice);
        object->setProperty ("choices", choices);
    }
    return juce::var (object);
}

juce::String text (std::string_view view)
{
    return juce::String (view.data(), view.size());
}

const char* readoutName (vantor::MeterReadout readout)
{
    switch (readout)
    {
        case vantor::MeterReadout::reductionDb: return "reduction";
        case vantor::MeterReadout::percent: return "percent";
        case vantor::MeterReadout::peakDb: return "peak";
        case vantor::MeterReadout::none: break;
    }
    return "none";
}

/** A meter field by its reply key; a field the page spells out also has its words and their form. */
juce::var meterJson (const vantor::MeterFieldSpec& field)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("key", text (field.key));
    if (field.readout != vantor::MeterReadout::none)
    {
        object->setProperty ("label", text (field.label));
        object->setProperty ("readout", readoutName (field.readout));
    }
    return juce::var (object);
}

juce::var moduleJson (const vantor::ModuleTraits& traits)
{
    const auto typeId = juce::String (traits.info.typeId.data(), traits.info.typeId.size());
    auto* object = new juce::DynamicObject();
    object->setProperty ("typeId", typeId);
    object->setProperty ("name", juce::String (traits.info.displayName.data(), traits.info.displayName.size()));
    object->setProperty ("summary", juce::String (traits.info.summary.data(), traits.info.summary.size()));
    object->setProperty ("available", vantor::hasIntegratedEngine (traits.info.typeId));
    object->setProperty ("engine", traits.factory != nullptr);
    object->setProperty ("keyInput", traits.keyInput);
    const auto& kind = vantor::moduleKindTexts[(size_t) traits.kind];
    object->setProperty ("category", text (kind.name));
    object->setProperty ("categoryWords", text (kind.words));
    object->setProperty ("parameterSchema", traits.info.parameterSchema);
    juce::Array<juce::var> parameters;
    for (const auto& spec : vantor::paramSpecs (traits.info.typeId))
        parameters.add (parameterJson (spec));
    object->setProperty ("parameters", parameters);
    juce::Array<juce::var> meters;
    for (const auto& field : traits.meterFields)
        meters.add (meterJson (field));
    object->setProperty ("meters", meters);
    juce::Array<juce::var> displays;
    for (size_t d = 0; d < vantor::moduleDisplayNames.size(); ++d)
        if (traits.displays.contains ((vantor::ModuleDisplay) d))
            displays.add (text (vantor::moduleDisplayNames[d]));
    object->setProperty ("displays", displays);
    return juce::var (object);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: vantor-module-meta <output.json>\n";
        return 2;
    }
    juce::Array<juce::var> modules;
    for (const auto* traits : vantor::registeredModules())
        modules.add (moduleJson (*traits));
    auto* root = new juce::DynamicObject();
    root->setProperty ("format", "vantor.module-meta/1");
    root->setProperty ("modules", modules);

    const juce::File output (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (argv[1])));
    output.getParentDirectory().createDirectory();
    if (! output.replaceWithText (juce::JSON::toString (juce::var (root), true) + "\n"))
    {
        std::cerr << "vantor-module-meta: cannot write " << output.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
