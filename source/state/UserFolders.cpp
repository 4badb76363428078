/*
 * Works out per-user and bundle locations purely as paths: nothing here creates a folder or checks
 * that the result exists. The one look at the disk is resourcesFolderFor's test for a bundle
 * folder, and resourcesFolder feeds it the path of the running module.
 */
#include "state/UserFolders.h"

#include <cstdlib>

namespace vantor
{
juce::File familyUserFolder()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Quillon Works")
        .getChildFile ("Vantor");
}

std::optional<juce::File> absolutePathFromEnvironment (const char* variable)
{
    if (const char* configured = std::getenv (variable))
        if (const auto path = juce::String::fromUTF8 (configured); path.isNotEmpty() && juce::File::isAbsolutePath (path))
            return juce::File (path);
    return std::nullopt;
}

juce::File resourcesFolderFor (const juce::File& moduleFile)
{
    if (moduleFile.isDirectory())
        return moduleFile.getChildFile ("Contents").getChildFile ("Resources");
    const auto parent = moduleFile.getParentDirectory();
    // For Vantor.vst3/Contents/x86_64-linux/Vantor.so the grandparent is Contents, so the sibling
    // of x86_64-linux is Contents/Resources.
    if (parent.getParentDirectory().getFileName() == "Contents")
        return parent.getSiblingFile ("Resources");
    return parent;
}

juce::File resourcesFolder()
{
    // In a plug-in JUCE answers this with the shared object the code lives in, not the host.
    return resourcesFolderFor (juce::File::getSpecialLocation (juce::File::currentApplicationFile));
}
} // namespace vantor
