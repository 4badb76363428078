#pragma once

#include "state/RackDocumentJson.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vantor
{
class RackModel;
class RackRuntime;

/** What a rack itself tells the document: copies of its modules and graph, and the flags, channel
    mode and UiState text of the tree it last applied. The processor adds requested quality, the
    prepared channel mode, bypass and link scope. */
RackDocumentInputs documentInputsOf (const RackModel& model);
/** The same for a running rack's model (takes the rack's lock). */
RackDocumentInputs documentInputsOf (const RackRuntime& rack);

/** Validates a rack document and converts it to the canonical VantorPreset tree: the request's tree,
    read into a scratch model (every rule of a rack state, the graph's among them), written back by
    that model. On failure result is untouched and the message is the first broken rule. */
juce::Result nativeRequestToPresetXml (const juce::var& request, std::unique_ptr<juce::XmlElement>& result);
} // namespace vantor
