#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace vantor
{
/** The folder every product of the family keeps its per-user files in: "Quillon Works/Vantor" under
    the user application-data folder (on Linux the XDG config folder, ~/.config by default). */
juce::File familyUserFolder();

/** The file an environment variable names, taken only when it is set, non-empty and an absolute path
    (a relative path would depend on the host's working folder). */
std::optional<juce::File> absolutePathFromEnvironment (const char* variable);

/** The plug-in bundle's resources for the module file the code was loaded from: a bundle folder gives
    its "Contents/Resources"; a module inside "<bundle>/Contents/<architecture>/" gives that bundle's
    "Contents/Resources"; any other file gives the folder it lies in. */
juce::File resourcesFolderFor (const juce::File& moduleFile);

/** resourcesFolderFor the module this code was loaded from (the .so inside the bundle, or the
    executable the code is linked into). */
juce::File resourcesFolder();
} // namespace vantor
