// The host chunk's own pieces: its wrapping, its containers, the editor document it carries and the
// editor geometry. The processor puts them together (rack/PluginProcessorState.cpp).
#include "state/HostState.h"

#include "framework/Rounding.h"
#include "state/JsonBounds.h"

#include <cstring>

namespace vantor
{
namespace
{
constexpr juce::uint32 chunkMagic = 0x21324356; // "VC2!" in memory order

constexpr int minimumZoom = 70, maximumZoom = 200;
constexpr int defaultWidth = 1440, defaultHeight = 960, maximumSide = 8192;

juce::uint32 readLittleEndian (const unsigned char* bytes) noexcept
{
    return (juce::uint32) bytes[0] | ((juce::uint32) bytes[1] << 8) | ((juce::uint32) bytes[2] << 16)
         | ((juce::uint32) bytes[3] << 24);
}

/** JUCE 7's one-line writer writes an element that follows a text node as if it were indented, and its
    line breaks are then the one-line form's null pointer: an element child or a wrapped attribute list
    of such an element would crash the writer. Carried content can have that shape. */
bool breaksOneLineWriter (const juce::XmlElement& element)
{
    bool afterText = false;
    for (const auto* child : element.getChildIterator())
    {
        if (child->isTextElement())
        {
            afterText = true;
            continue;
        }
        if (afterText && (child->getNumChildElements() > 0 || child->getNumAttributes() > 1))
            return true;
        if (breaksOneLineWriter (*child))
            return true;
        afterText = false;
    }
    return false;
}

juce::String joinedText (const juce::XmlElement& element)
{
    juce::String text;
    for (const auto* child : element.getChildIterator())
        if (child->isTextElement())
            text += child->getText();
    return text;
}
} // namespace

void writeHostChunk (const juce::XmlElement& root, juce::MemoryBlock& destination)
{
    auto format = juce::XmlElement::TextFormat().singleLine();
    if (breaksOneLineWriter (root))
        format.newLineChars = ""; // still one line; only blanks between tags, which reading ignores
    // JUCE writes a carriage return in a text node as it is and its reader turns it into a line feed, so
    // a restored state would save other bytes. Attributes escape it already, and the one-line form has no
    // line breaks of its own, so every raw one left belongs to a text node.
    const auto text = root.toString (format).replace ("\r", "&#13;");

    destination.reset();
    juce::MemoryOutputStream out (destination, false);
    out.writeInt ((int) chunkMagic);
    out.writeInt ((int) text.getNumBytesAsUTF8());
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8());
    out.writeByte (0);
}

ScreenedXml readHostChunk (const void* data, size_t sizeInBytes)
{
    ScreenedXml refused;
    if (data == nullptr || sizeInBytes <= 8)
        return refused;
    const auto* bytes = static_cast<const unsigned char*> (data);
    if (readLittleEndian (bytes) != chunkMagic)
        return refused;
    const auto length = readLittleEndian (bytes + 4);
    if (length == 0 || (length & 0x80000000u) != 0)
        return refused;

    // The text is copied with a terminator: JUCE's UTF-8 reader looks one byte past a cut-off sequence,
    // which must not be the host's memory. The conversion is the bounded one (JUCE's conversion of a
    // terminated text copies malformed bytes past the room it counted for them), and bytes it would not
    // keep as they are (malformed sequences it reads as other characters) are refused rather than read
    // as something else.
    const auto textBytes = juce::jmin ((size_t) length, sizeInBytes - 8);
    juce::MemoryBlock copy (bytes + 8, textBytes);
    copy.append ("", 1);
    const auto* raw = static_cast<const char*> (copy.getData());
    const auto text = juce::String::fromUTF8 (raw, (int) textBytes);
    if (std::strcmp (text.toRawUTF8(), raw) != 0)
    {
        refused.refusal = XmlRefusal::malformed;
        return refused;
    }
    return parseOutsideXml (text);
}

juce::XmlElement* childWithTag (const juce::XmlElement& parent, const juce::String& tag)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName() == tag)
            return child;
    return nullptr;
}

int countChildrenWithTag (const juce::XmlElement& parent, const juce::String& tag)
{
    int count = 0;
    for (const auto* child : parent.getChildIterator())
        if (child->getTagName() == tag)
            ++count;
    return count;
}

juce::Result findHostStateParts (const juce::XmlElement& root, HostStateParts& parts)
{
    if (root.getTagName() != "VantorPluginState" || ! root.hasAttribute ("schemaVersion")
        || root.getStringAttribute ("schemaVersion") != "1"
        || (root.hasAttribute ("engine") && root.getStringAttribute ("engine") != "Vantor"))
        return juce::Result::fail ("Unsupported Vantor host-state schema; previous state preserved.");

    if (root.getNumChildElements() == 0 || countChildrenWithTag (root, "VantorPreset") != 1
        || countChildrenWithTag (root, "EditorState") > 1 || countChildrenWithTag (root, "Automation") > 1)
        return juce::Result::fail ("Missing or duplicate host-state containers.");

    parts.preset = childWithTag (root, "VantorPreset");
    parts.automation = childWithTag (root, "Automation");
    parts.editorState = childWithTag (root, "EditorState");
    return juce::Result::ok();
}

juce::Result readEditorState (const juce::XmlElement& editorState, juce::var& document)
{
    if (! editorState.hasAttribute ("encoding") || editorState.getStringAttribute ("encoding") != "json")
        return juce::Result::fail ("Unsupported editor-state encoding.");
    const auto text = joinedText (editorState);
    if (text.trim() == "null")
    {
        document = juce::var();
        return juce::Result::ok();
    }
    juce::var parsed;
    if (auto read = parseOutsideJson (text, parsed); read.failed())
        return read;
    if (auto bounded = checkJsonBounds (parsed); bounded.failed())
        return bounded;
    document = parsed;
    return juce::Result::ok();
}

void writeEditorState (juce::XmlElement& root, const juce::var& document)
{
    auto* editorState = childWithTag (root, "EditorState");
    if (editorState == nullptr)
    {
        if (document.isVoid())
            return;
        editorState = root.createNewChildElement ("EditorState");
    }
    editorState->setAttribute ("encoding", "json");
    for (int i = editorState->getNumChildElements(); --i >= 0;)
        if (auto* child = editorState->getChildElement (i); child->isTextElement())
            editorState->removeChildElement (child, true);
    editorState->addTextElement (document.isVoid() ? juce::String ("null") : oneLineJson (document));
}

EditorGeometry restoredEditorGeometry (const juce::XmlElement& root, const juce::var& document)
{
    int defaultZoom = 0;
    const auto scale = document.getProperty ("settings", {}).getProperty ("uiScale", {});
    if (scale.isInt() || scale.isInt64() || scale.isDouble())
        if (const auto percent = (double) scale; percent >= minimumZoom && percent <= maximumZoom)
            defaultZoom = (int) roundHalfAway (percent);

    EditorGeometry geometry;
    const int zoom = root.hasAttribute ("editorZoom") ? root.getIntAttribute ("editorZoom") : defaultZoom;
    if (zoom < minimumZoom || zoom > maximumZoom)
        return geometry;

    auto side = [&root] (const char* name, int fallback) {
        const int value = root.getIntAttribute (name, fallback);
        return value >= 1 && value <= maximumSide ? value : fallback;
    };
    geometry.zoom = zoom;
    geometry.width = side ("editorWidth", defaultWidth);
    geometry.height = side ("editorHeight", defaultHeight);
    return geometry;
}
} // namespace vantor
