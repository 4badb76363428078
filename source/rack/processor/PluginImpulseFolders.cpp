// The plug-in's answer to where impulse responses lie: the bundle's resources for the shipped ones,
// the user's library for imported ones.
#include "framework/ImpulseFolders.h"

#include "state/ImpulseLibrary.h"
#include "state/UserFolders.h"

namespace vantor
{
namespace
{
class PluginImpulseFolders final : public ImpulseFolders
{
public:
    juce::File shippedFolder() const override { return resourcesFolder().getChildFile ("irs"); }
    juce::File libraryFolder() const override { return irLibraryFolder(); }
};
} // namespace

const ImpulseFolders& impulseFolders() noexcept
{
    static const PluginImpulseFolders folders;
    return folders;
}
} // namespace vantor
