#pragma once

// The "display" request every engine with a display answers, and the trace reply the reverbs share.
// Message thread only: the replies allocate.

#include "Shared/DisplayTrace.h"

#include <juce_core/juce_core.h>

namespace vantor::dsp
{
/** Whether an engine request asks for its display: {"op": "display"}. */
inline bool isDisplayRequest (const juce::var& query)
{
    return query.getProperty ("op", juce::var()).toString() == "display";
}

/** The reply {"trace": the trace's 128 points, oldest first}, for the engine to add its own properties to. */
inline juce::DynamicObject::Ptr traceReply (const DisplayTrace& trace)
{
    juce::Array<juce::var> points;
    for (float p : trace.read())
        points.add ((double) p);
    juce::DynamicObject::Ptr reply = new juce::DynamicObject();
    reply->setProperty ("trace", points);
    return reply;
}
} // namespace vantor::dsp
