#pragma once

#include "rack/graph/Graph.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace vantor
{
/** One rack as data: its modules, its routing graph, the preset tree it last read (which carries the
    UiState and the rack's flags) and its bypass flag. A plain value, copied and edited on one thread
    at a time: no engines, no audio, no lock. A renderer is built from it.

    Every edit checks first and changes nothing when it refuses. */
class RackModel
{
public:
    static constexpr int maxModules = 64;

    RackModel() = default;
    RackModel (const RackModel& other);
    RackModel& operator= (const RackModel& other);
    RackModel (RackModel&&) noexcept = default;
    RackModel& operator= (RackModel&&) noexcept = default;
    ~RackModel() = default;

    //==============================================================================
    const std::vector<graph::ModuleRef>& moduleRefs() const noexcept { return modules; }
    const graph::Graph& routing() const noexcept { return routingGraph; }
    int moduleIndex (const juce::String& uuid) const;
    int moduleCount() const noexcept { return (int) modules.size(); }
    bool isBypassed() const noexcept { return bypassed; }
    void setBypassed (bool shouldBypass) noexcept { bypassed = shouldBypass; }

    //==============================================================================
    // Edits. `numChannels` (1 or 2, 0 when no bus layout is known yet) is the layout the values are
    // checked against.

    /** Whether a module of this type may be added: an integrated engine, and room in the rack. */
    juce::Result checkAddable (std::string_view typeId) const;
    /** Appends a module of the type at its default values, with a fresh uuid. */
    juce::Result addModule (std::string_view typeId, juce::String* uuidOut = nullptr);
    juce::Result setModuleBypass (const juce::String& uuid, bool bypass);
    juce::Result setModuleParameters (const juce::String& uuid, std::span<const float> values, bool checkOnly,
                                      int numChannels = 0);
    juce::Result setModuleParameter (const juce::String& uuid, const juce::String& parameterId, float value,
                                     int numChannels = 0);
    bool setBusLevelDb (const juce::String& busId, float db);

    /** Takes what a renderer plays for module `index` (values it checked already, its bypass flag). */
    void takeValues (int index, std::vector<float> values);
    void takeBypass (int index, bool bypass);

    //==============================================================================
    // The UiState child and the flags of the stored tree.
    void setUiState (const juce::XmlElement* uiState);
    juce::String uiStateAttribute (const juce::String& name, const juce::String& defaultText) const;
    bool uiStateFlag (const juce::String& name) const;
    juce::String uiStateJson() const;

    //==============================================================================
    // Preset XML in and out.

    /** The rack as a VantorPreset element, starting from the stored tree so that what nothing here
        reads survives. */
    std::unique_ptr<juce::XmlElement> toPresetXml() const;
    /** All or nothing: a preset that fails any check leaves the model as it was. */
    juce::Result restoreFromXml (const juce::XmlElement& preset);
    /** A preset file (1 byte to 4 MiB, no declarations), then restoreFromXml. */
    juce::Result loadPresetFile (const juce::File& file);
    /** Replaces everything; the caller has checked it. */
    void replace (std::vector<graph::ModuleRef> newModules, graph::Graph newGraph,
                  std::unique_ptr<juce::XmlElement> newStoredTree, bool rackBypassed);

    const juce::XmlElement* storedTree() const noexcept { return tree.get(); }
    std::unique_ptr<juce::XmlElement> storedTreeCopy() const;

private:
    std::vector<graph::ModuleRef> modules;
    graph::Graph routingGraph;
    std::unique_ptr<juce::XmlElement> tree;
    bool bypassed = false;
};
} // namespace vantor
