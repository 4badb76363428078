#pragma once

#include "rack/graph/Graph.h"

#include <juce_core/juce_core.h>

namespace vantor
{
/** Reads the routing document of a VantorPreset: the four rack attributes and the optional Graph
    child with its Bus (and Ducking) and Route entries. graph is filled from scratch; on failure it
    holds whatever was read so far and the caller discards it. Ranges are checked here; the graph's
    own rules (ids, sources, cycles) are graph::validate's. */
juce::Result readGraphXml (const juce::XmlElement& preset, graph::Graph& graph);

/** Replaces the routing part of a VantorPreset: removes every Graph child and the four rack
    attributes, sets the attributes that differ from their defaults and, when there are buses or
    sends, inserts a Graph immediately before Modules (at the end when there is none yet). */
void writeGraphXml (const graph::Graph& graph, juce::XmlElement& preset);

/** Absent gives 0 and true; present, the whole text must be a finite decimal number within
    [minimum, maximum]. */
bool readFloatAttribute (const juce::XmlElement& element, juce::StringRef name, double minimum, double maximum,
                         float& value);

/** Absent, "0" or "1". */
bool isBinaryAttribute (const juce::XmlElement& element, juce::StringRef name);

/** Exact, case-sensitive names of the graph's ports and source kinds, to their enum values. */
bool parsePort (const juce::String& text, int& port);
bool parseSourceKind (const juce::String& text, int& kind);

/** The names the writers give a source kind and a port: a kind outside input, module and bus is
    written as "external", a port outside bus-input .. post-level as "main-input". */
juce::String sourceKindText (graph::SourceKind kind);
juce::String portText (graph::Port port);

/** The whole text as a finite decimal number: no blanks, no sign '+', no hexadecimal form. */
bool parseDecimalNumber (const juce::String& text, double& value);
} // namespace vantor
