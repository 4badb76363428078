#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** What the processor's parts tell the processor, one way: a refusal for its status line, and a change
    of the host parameters' names or states for the host's display. Neither reaches another part. */
class ProcessorNotices
{
public:
    virtual ~ProcessorNotices() = default;
    /** A failed result becomes the status text; the result is passed through. */
    virtual juce::Result reportResult (juce::Result result) = 0;
    virtual void parameterInfoChanged() = 0;
};
} // namespace vantor
