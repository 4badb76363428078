#pragma once

// Processors that share a link scope, for the link tests: open-rack processors prepared at 48 kHz with
// scripted engines, rack states built from module types and named parameter values, and reads of a
// module's value in the edit rack and in its live engine.

#include "rack/processor/PluginProcessor.h"
#include "rack/RackRuntime.h"
#include "rack/RackTestEngines.h"
#include "framework/ParamSpec.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace vantor::test
{
struct ModuleSetup
{
    const char* typeId;
    std::vector<std::pair<const char*, float>> values;
};

/** A rack state at 1x with the modules in order and the given link scope; their uuids come back in order. */
inline std::unique_ptr<juce::XmlElement> linkedState (const juce::String& scope, const std::vector<ModuleSetup>& modules,
                                                      std::vector<juce::String>& uuids)
{
    RackRuntime rack;
    for (const auto& module : modules)
    {
        juce::String uuid;
        EXPECT_TRUE (rack.addModule (module.typeId, &uuid).wasOk()) << module.typeId;
        for (const auto& [id, value] : module.values)
            EXPECT_TRUE (rack.setModuleParameter (uuid, id, value).wasOk()) << module.typeId << " " << id;
        uuids.push_back (uuid);
    }
    auto xml = rack.toPresetXml();
    xml->setAttribute ("quality", "1x");
    if (scope.isNotEmpty())
        xml->setAttribute ("linkScope", scope);
    return xml;
}

inline std::unique_ptr<PluginProcessor> makeOpenRack()
{
    return std::make_unique<PluginProcessor> (juce::String(), juce::String(), 0.0, 0u);
}

/** An open rack prepared at 48 kHz (64-sample blocks) running the state. */
inline std::unique_ptr<PluginProcessor> linkedProcessor (const juce::XmlElement& state, bool prepare = true)
{
    auto processor = makeOpenRack();
    if (prepare)
        processor->prepareToPlay (48000.0, 64);
    EXPECT_TRUE (processor->applyRackState (state).wasOk())
        << processor->getStatusText();
    return processor;
}

/** A console channel in link group g (1..4) with its group values. */
inline ModuleSetup consoleChannel (int group, float drive, float output = 0.5f, float noise = 0.0f, float enable = 1.0f)
{
    return { "stripwell",
             { { "group", (float) group / 4.0f }, { "group-enable", enable }, { "group-drive", drive },
               { "group-output", output }, { "group-noise", noise } } };
}

inline float editValue (PluginProcessor& processor, const juce::String& uuid, const char* parameterId)
{
    for (const auto& module : processor.editRackForTesting().moduleRefs())
        if (module.uuid == uuid)
            return module.values.at ((size_t) paramIndex (toView (module.typeId), parameterId));
    ADD_FAILURE() << "no module " << uuid;
    return -1.0f;
}

/** The value the live engine was last given (after a block has run). */
inline float engineValue (const EngineScript& engine, const char* parameterId)
{
    return engine.lastValues.at ((size_t) paramIndex (engine.typeId, parameterId));
}

/** One host block of quiet stereo input through the processor. */
inline void runBlock (PluginProcessor& processor, int samples = 64)
{
    juce::AudioBuffer<float> block (2, samples);
    block.clear();
    juce::MidiBuffer midi;
    processor.processBlock (block, midi);
}

/** Setting a value the way the editor does: in the live rack and in the edit rack. */
inline void editorSets (PluginProcessor& processor, const juce::String& uuid, const char* parameterId, float value)
{
    EXPECT_TRUE (processor.audioPath().liveRack()->setModuleParameter (uuid, parameterId, value).wasOk()) << parameterId;
    EXPECT_TRUE (processor.editRackForTesting().setModuleParameter (uuid, parameterId, value).wasOk()) << parameterId;
}

/** A scope for one test. The table is process-wide and keeps its scopes, so a test repeated in the same
    process finds the groups its earlier run wrote: they are wiped back to never written (their members
    left with the processors). */
inline juce::String freshScope (const char* name)
{
    auto& table = LinkRegistry::instance();
    if (const int slot = table.findScope (name); slot >= 0)
        for (int group = 1; group <= LinkRegistry::groupsPerScope; ++group)
        {
            auto& state = table.groupAt (slot, group);
            EXPECT_EQ (state.members.load(), 0) << name << " still has members";
            state.version = 0;
            state.writer = 0;
            for (auto& value : state.values)
                value = 0.0f;
        }
    return name;
}

inline LinkGroupState* groupOf (const juce::String& scope, int group)
{
    const int slot = LinkRegistry::instance().findScope (scope);
    return slot < 0 ? nullptr : &LinkRegistry::instance().groupAt (slot, group);
}

inline int membersOf (const juce::String& scope, int group)
{
    auto* state = groupOf (scope, group);
    return state == nullptr ? -1 : state->members.load();
}
} // namespace vantor::test
