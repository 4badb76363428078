#pragma once

// Building blocks for the graph tests: a bus and a send record with only the fields a case sets.

#include "rack/graph/Graph.h"

namespace vantor::test
{
inline graph::Bus makeBus (const juce::String& id)
{
    graph::Bus bus;
    bus.id = id;
    return bus;
}

inline graph::Route makeSend (const juce::String& id, graph::SourceKind kind, const juce::String& sourceId, graph::Port port,
                              const juce::String& destination)
{
    graph::Route send;
    send.id = id;
    send.source = kind;
    send.sourceId = sourceId;
    send.port = port;
    send.destination = destination;
    return send;
}
} // namespace vantor::test
