#pragma once

#include "rack/graph/Graph.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace vantor
{
/** What one VantorPreset element carries for a rack: the module list, the routing graph, the rack
    bypass flag and a deep copy of the element itself, through which everything the rack does not
    interpret (UiState, unknown attributes and children) comes back when the rack is written again. */
struct PresetModel
{
    std::vector<graph::ModuleRef> modules;
    graph::Graph graph;
    bool bypass = false;
    std::unique_ptr<juce::XmlElement> tree;
};

/** Checks a VantorPreset element in full (schema, size, modules and their parameters with schema
    migration, graph and its rules) and, only when every check passes, replaces model with what it
    carries. The first failing check gives its message and leaves model exactly as it was. */
juce::Result readPresetXml (const juce::XmlElement& preset, PresetModel& model);

/** Writes a rack as a VantorPreset element. storedTree is the element the rack last read (may be null):
    the result starts as its copy, so what the writer does not set survives. Each module starts from its
    payload, so unknown attributes and children of a module survive too. */
std::unique_ptr<juce::XmlElement> writePresetXml (std::span<const graph::ModuleRef> modules, const graph::Graph& graph,
                                                  bool bypass, const juce::XmlElement* storedTree);
std::unique_ptr<juce::XmlElement> writePresetXml (const PresetModel& model);

/** The largest preset file read from outside (imports, factory presets). */
inline constexpr juce::int64 maxPresetFileBytes = 4194304;

/** The file's text as File::loadFileAsString converts it, or nothing when it is missing, above the
    bound, or grew past it while it was read. */
std::optional<juce::String> readBoundedPresetText (const juce::File& file);

/** The file form of a preset: 1 byte to 4 MiB, no DOCTYPE or ENTITY declaration, parsable XML. The root
    is handed back unread; readPresetXml checks it. */
juce::Result parsePresetFile (const juce::File& file, std::unique_ptr<juce::XmlElement>& root);
/** The same for text already read (the checks after the size). */
juce::Result parsePresetText (const juce::String& text, std::unique_ptr<juce::XmlElement>& root);

/** A deep copy reduced to what decides whether a rack can take the state in place: the UiState is
    replaced by a "macros" attribute on the root, bus levels are dropped when the graph has sends,
    parameter values and module and rack bypass are dropped. */
std::unique_ptr<juce::XmlElement> structureOf (const juce::XmlElement& preset);
/** Whether two rack states have the same structure (attribute order counts). */
bool sameStructure (const juce::XmlElement& a, const juce::XmlElement& b);

/** The UiState document: void when there is none or its text does not parse. */
juce::var presetUiState (const juce::XmlElement& preset);
} // namespace vantor
