#pragma once

#include "framework/ParamSpec.h"
#include "state/PresetXml.h"

#include <gtest/gtest.h>

namespace vantor::test
{
inline constexpr const char* uuidA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* uuidB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

/** Parses trusted fixture text; a fixture that does not parse is a fault of the test. */
inline std::unique_ptr<juce::XmlElement> xml (const juce::String& text)
{
    auto element = juce::parseXML (text);
    EXPECT_NE (element, nullptr) << "fixture does not parse: " << text;
    return element;
}

/** A VantorPreset around the given Modules content (and optional extra root attributes and children). */
inline juce::String preset (const juce::String& modules, const juce::String& rootAttributes = {},
                            const juce::String& children = {})
{
    return "<VantorPreset schemaVersion=\"2\" engine=\"Vantor\"" + rootAttributes + ">" + children + "<Modules>" + modules
         + "</Modules></VantorPreset>";
}

inline juce::String module (const juce::String& uuid, const juce::String& typeId, const juce::String& attributes = {},
                            const juce::String& content = {})
{
    return "<Module uuid=\"" + uuid + "\" typeId=\"" + typeId + "\"" + attributes + ">" + content + "</Module>";
}

/** Everything a model holds, as one comparable text. */
inline juce::String describe (const PresetModel& model)
{
    auto written = writePresetXml (model);
    return written->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader())
         + (model.tree != nullptr ? model.tree->toString (juce::XmlElement::TextFormat().singleLine()) : juce::String ("-"));
}

inline float valueOf (const graph::ModuleRef& module, const char* parameterId)
{
    const int index = paramIndex (toView (module.typeId), parameterId);
    EXPECT_GE (index, 0) << parameterId;
    return index >= 0 ? module.values[(size_t) index] : -1.0f;
}
} // namespace vantor::test
