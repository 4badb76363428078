// Hostile inputs from outside the plug-in, through the built bundles: state files the command-line
// host reads, and chunks a host hands to JUCE's VST3 wrapper.

#include "plugin/BundleHostKit.h"

#include <gtest/gtest.h>

namespace vantor::test
{
namespace
{
/** Text in JUCE's binary XML form (magic, length, UTF-8 text and its terminator), as hosts store it. */
juce::MemoryBlock binaryXml (const juce::String& text)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out << text;
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::String nested (const juce::String& root, int depth)
{
    juce::String text = "<" + root + ">";
    text.preallocateBytes ((size_t) depth * 8 + 64);
    for (int i = 0; i < depth; ++i)
        text << "<a>";
    for (int i = 0; i < depth; ++i)
        text << "</a>";
    return text + "</" + root + ">";
}
} // namespace

TEST (Bundles, TheHostReadsADeepStateFileBehindTheDepthScreen)
{
    const auto bundle = builtBundle ("gluebox");
    ASSERT_TRUE (bundle.path.isDirectory());
    // Deep in a file of the host's own form and in a plug-in chunk alike: the host answers, and the
    // plug-in keeps its defaults.
    for (const auto* root : { "VST3PluginState", "VantorPluginState" })
    {
        SCOPED_TRACE (root);
        juce::TemporaryFile file;
        const auto data = binaryXml (nested (root, 30000));
        ASSERT_TRUE (file.getFile().replaceWithData (data.getData(), data.getSize()));
        const auto info = runHost ({ "info", bundle.path.getFullPathName(), "--load-state", file.getFile().getFullPathName() });
        ASSERT_TRUE (info.isObject()) << "the host did not answer";
        EXPECT_FALSE (info.hasProperty ("error")) << info["error"].toString();
        EXPECT_EQ (info["name"].toString(), "Gluebox");
    }
}
} // namespace vantor::test
