#pragma once

#include "rack/graph/Graph.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace vantor
{
/** The rack document: the JSON twin of a VantorPreset element that the editor page receives and sends
    back. Keys are written in a fixed order (a JSON object here keeps insertion order) and read
    strictly: every key has one JSON type, integers and fractional numbers are told apart, and the
    first broken rule answers. Nothing here knows a running rack: the writer describes plain copies
    of a rack's model, the reader produces an unchecked VantorPreset tree that a scratch rack then
    judges in full. */

inline constexpr const char* rackDocumentSchema = "quillon.vantor.native-export-request/1";

/** True when the property is absent, or is a string equal to the expected text. */
bool jsonFieldAbsentOrEquals (const juce::var& object, const juce::Identifier& name, const juce::String& expected);

/** "MONO" for one channel, else "STEREO". */
juce::String channelModeText (int numChannels);

/** Whether a request may be applied on the host's bus layout: a request without "channelMode", or a
    processor not prepared (preparedChannels 0), passes; otherwise the mode must name the layout. */
juce::Result checkRequestChannelMode (const juce::var& request, int preparedChannels);

/** One module object: uuid, typeId, bypass, bus (when asked), key (only "external"), parameterSchema,
    quality, parameters in the type's parameter order, and the resource object for a type that has
    one and a module that holds a payload. Void for a type without an integrated engine. */
juce::var moduleToJson (const graph::ModuleRef& module, bool writeBus);

/** Everything the document describes, as plain copies taken from the rack and its processor. */
struct RackDocumentInputs
{
    std::vector<graph::ModuleRef> modules;
    graph::Graph graph;
    int requestedQuality = 1;         // 1, 2 or 4
    bool fixedLatency = false;        // flags of the rack's last applied tree
    bool lowLatency = false;
    juce::String channelMode { "STEREO" };
    bool bypass = false;              // the rack bypass parameter, read as >= 0.5
    juce::String linkScope;
    juce::String uiStateText;         // the last applied tree's UiState text, empty when none
};

/** The document for a rack, or void when a module's type has no integrated engine (never a partial
    document). Graph keys are written only for a non-default graph. */
juce::var writeRackDocument (const RackDocumentInputs& inputs);

/** Root schemaVersion (2 when the request carries any graph key, else 1) and engine, the four rack
    level controls as numbers, and the Graph element with its buses and sends, each of strict types.
    Ranges, ids, sources and the graph's own rules are left to the graph validation. */
juce::Result graphJsonToXml (const juce::var& request, juce::XmlElement& preset, bool& hasGraphKeys);

/** A module object's "key" (which may raise the root schemaVersion to 2) and "bus" (which needs the
    request's graph keys), onto its Module element. */
juce::Result moduleRoutingFromRequest (const juce::var& module, juce::XmlElement& moduleElement,
                                       juce::XmlElement& preset, bool hasGraphKeys);

/** The rule a non-empty link scope must pass; the link registry owns it. */
using LinkScopeRule = bool (*) (const juce::String& scope);

/** Checks a request in the reader's order and converts it to a VantorPreset tree. The tree is what the
    request says, not yet judged as a rack: the caller loads it into a scratch rack for that. On
    failure tree is untouched and the result carries the first broken rule. */
juce::Result presetTreeFromRackDocument (const juce::var& request, LinkScopeRule isValidLinkScope,
                                         std::unique_ptr<juce::XmlElement>& tree);
} // namespace vantor
