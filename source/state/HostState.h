#pragma once

#include "state/InputGuard.h"

#include <juce_core/juce_core.h>

#include <cstddef>

namespace vantor
{
/** Largest host chunk accepted, and largest host-state document written (in its indented text form). */
inline constexpr juce::int64 maxHostStateBytes = 8388608;

/** Where the editor window was last: zoom percent (0: none stored), size, and a revision that lets a
    restored state win over a write from an editor that read an older record. */
struct EditorGeometry
{
    int zoom = 0, width = 0, height = 0;
    juce::int64 revision = 0;
};

/** Writes the host chunk: magic "VC2!", the little-endian length of the text, the document as one line
    of UTF-8 with its XML declaration, a zero byte (JUCE's copyXmlToBinary form). */
void writeHostChunk (const juce::XmlElement& root, juce::MemoryBlock& destination);

/** The host chunk's wrapping (magic "VC2!", little-endian text length, text, zero byte), unwrapped and
    parsed behind the outside-input screen. The root is null unless the refusal is none; a chunk that is
    not the wrapping at all is refused as unparsable. */
ScreenedXml readHostChunk (const void* data, size_t sizeInBytes);

/** The containers of a host-state root, each the one child of that exact name. */
struct HostStateParts
{
    const juce::XmlElement* preset = nullptr;
    const juce::XmlElement* automation = nullptr;
    const juce::XmlElement* editorState = nullptr;
};

/** Root, schema and engine, then exactly one VantorPreset and at most one Automation and EditorState. */
juce::Result findHostStateParts (const juce::XmlElement& root, HostStateParts& parts);

/** The editor document an EditorState carries: void for "null", else a bounded JSON object. document is
    changed only on success. */
juce::Result readEditorState (const juce::XmlElement& editorState, juce::var& document);

/** Writes the document into the root's EditorState (made when there is none and the document is not
    void), replacing its text and keeping anything else it holds. */
void writeEditorState (juce::XmlElement& root, const juce::var& document);

/** The geometry a restored host state asks for (the revision is left 0): the stored zoom, or the
    document's own UI scale, and the window size, with out-of-range sizes replaced by the defaults. */
EditorGeometry restoredEditorGeometry (const juce::XmlElement& root, const juce::var& document);

/** The first child with exactly this tag (JUCE's own lookup ignores case), and how many there are. */
juce::XmlElement* childWithTag (const juce::XmlElement& parent, const juce::String& tag);
int countChildrenWithTag (const juce::XmlElement& parent, const juce::String& tag);
} // namespace vantor
