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

/** A chunk ending in JUCE's private-data trailer: payload, declared trailer length, the wrapper's magic. */
juce::MemoryBlock withTrailer (const juce::MemoryBlock& payload, juce::uint64 declaredLength)
{
    juce::MemoryOutputStream out;
    out.write (payload.getData(), payload.getSize());
    out.writeInt64 ((juce::int64) declaredLength);
    out << "JUCEPrivateData";
    return out.getMemoryBlock();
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

TEST (Bundles, ABogusPrivateDataTrailerIsRefusedNotReadOutsideTheChunk)
{
    const auto bundle = builtBundle ("gluebox");
    ASSERT_TRUE (bundle.path.isDirectory());
    const auto defaults = parameterValuesOf (runHost ({ "info", bundle.path.getFullPathName() }));
    ASSERT_FALSE (defaults.empty());

    // The payload claims a long binary-XML text, so a reader handed a wrapped length goes on reading.
    juce::MemoryOutputStream head;
    head.writeInt (0x21324356);
    head.writeInt (8388000);
    head << "<VantorPlugi";
    const auto payload = head.getMemoryBlock();
    const auto present = (juce::uint64) payload.getSize() + 8 + 15;
    const struct { const char* name; juce::MemoryBlock chunk; } cases[] = {
        // 43 bytes whose declared length wraps the remaining size to just under the plug-in's 8 MiB bound.
        { "wrapping to 8 MiB", withTrailer (payload, (juce::uint64) 0 - (8388607u - 12u)) },
        { "one byte more than present", withTrailer (payload, present - 8 - 15 - 8 + 1) },
        { "the largest length", withTrailer (payload, ~(juce::uint64) 0) },
        { "shorter than the trailer's own fields", withTrailer ({}, 0) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::TemporaryFile file;
        ASSERT_TRUE (file.getFile().replaceWithData (c.chunk.getData(), c.chunk.getSize()));
        const auto info = runHost ({ "info", bundle.path.getFullPathName(), "--load-state", file.getFile().getFullPathName() });
        ASSERT_TRUE (info.isObject()) << "the host did not answer (the bundle crashed)";
        EXPECT_FALSE (info.hasProperty ("error")) << info["error"].toString();
        EXPECT_EQ (parameterValuesOf (info), defaults);
    }
}
} // namespace vantor::test
