#pragma once

namespace vantor
{
/** A host parameter that moves a host's value to a grid it only learns at run time (an automation slot
    takes the steps of the control it is bound to). The plug-in wrapper's controller asks it what it will
    hold, so that what the host reads back is the step from the moment the host sets a value, also while
    playing, when the value itself reaches the parameter later on the audio thread. Asked on the message
    thread while the audio thread may be setting the value: neither locks nor allocates. */
class SnappingHostParameter
{
public:
    /** The value the parameter holds once the host has set `hostValue`. */
    virtual float snappedHostValue (float hostValue) const noexcept = 0;

protected:
    ~SnappingHostParameter() = default;
};
} // namespace vantor
