// The folders the plug-in hands to the IR reverb: the library the environment names at the moment of
// asking, and the shipped files beside the code.
#include "framework/ImpulseFolders.h"
#include "kit/TestPlatform.h"
#include "state/ImpulseLibrary.h"
#include "state/LibraryFixtures.h"
#include "state/UserFolders.h"

#include <gtest/gtest.h>

using namespace vantor;
using namespace vantor::test;

TEST (PluginImpulseFolders, AnswerTheLibraryAsTheEnvironmentNamesItAtEachCall)
{
    const auto& folders = impulseFolders();
    {
        const ScopedEnvironment first ("VANTOR_IR_LIBRARY", absolutePathFor ("/data/first"));
        EXPECT_EQ (folders.libraryFolder(), juce::File (absolutePathFor ("/data/first")));
    }
    const ScopedEnvironment second ("VANTOR_IR_LIBRARY", absolutePathFor ("/data/second"));
    EXPECT_EQ (folders.libraryFolder(), juce::File (absolutePathFor ("/data/second")));
    EXPECT_EQ (folders.libraryFolder(), irLibraryFolder());
}

TEST (PluginImpulseFolders, ShipTheFactoryFilesInTheResourcesIrsFolder)
{
    EXPECT_EQ (impulseFolders().shippedFolder(), resourcesFolder().getChildFile ("irs"));
    EXPECT_TRUE (impulseFolders().shippedFolder().isDirectory()) << "the tests get the factory files beside them";
}
