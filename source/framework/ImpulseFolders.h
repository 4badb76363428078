#pragma once

#include <juce_core/juce_core.h>

namespace vantor
{
/** Where a module that convolves with impulse responses finds their files. Declared here so that such
    a module reaches them without knowing where the plug-in keeps its folders; the plug-in provides the
    answers (impulseFolders). Each call answers afresh, so a folder the environment names applies at once. */
class ImpulseFolders
{
public:
    virtual ~ImpulseFolders() = default;

    /** The impulse responses that ship with the plug-in. */
    virtual juce::File shippedFolder() const = 0;

    /** The user's IR library, which holds each imported file as "<sha256>.wav". */
    virtual juce::File libraryFolder() const = 0;
};

/** The plug-in's folders. Defined on the processor's side (which knows the user folders), never by a
    module. */
const ImpulseFolders& impulseFolders() noexcept;
} // namespace vantor
