#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace vantor
{
/** Host chunks, preset files and factory presets come from outside. JUCE's XML and JSON parsers
    recurse once per nesting level (a document tens of thousands of levels deep overflows the stack),
    JUCE's XML parser expands the entities of an inline DOCTYPE (a few nested declarations keep it busy
    for seconds), never returns from a processing instruction followed by text inside an element, and
    reads past the end of its text after a few malformed endings. Outside text is therefore screened
    before either parser sees it. Our own writers never produce anything screened out here: they nest a
    handful of levels and write no DOCTYPE, no processing instruction but the XML declaration, and XML
    as plain ASCII. */

/** Deepest element nesting accepted in outside XML (our documents nest fewer than ten levels). */
inline constexpr int maxOutsideXmlDepth = 256;
/** Most elements, attributes on one element, and distinct attribute names accepted in outside XML. Each
    distinct name costs JUCE's parser an insertion into its sorted global name pool, so a few hundred
    thousand of them keep it busy for close to a minute; our largest racks stay far below all three. */
inline constexpr int maxOutsideXmlElements = 200000;
inline constexpr int maxOutsideXmlAttributesPerElement = 256;
inline constexpr int maxOutsideXmlAttributeNames = 2048;
/** Deepest array/object nesting accepted in outside JSON (stored JSON is bounded to 64 levels). */
inline constexpr int maxOutsideJsonDepth = 256;
/** Most distinct key names accepted in one outside JSON document. JUCE's parser interns every key in
    its sorted global name pool and sets each member by a linear search of its object, so a few hundred
    thousand distinct keys keep it busy for a minute; our documents and the page's hold at most a few
    hundred, and an IR index one per impulse response. */
inline constexpr int maxOutsideJsonKeyNames = 16384;

/** Why outside XML text was not turned into a tree. */
enum class XmlRefusal
{
    none,        // parsed
    declaration, // holds "<!DOCTYPE" or "<!ENTITY"
    tooDeep,     // JUCE's parser would nest deeper than the limit
    tooLarge,    // more elements, attributes or attribute names than the limits above
    malformed,   // not strict UTF-8, or a text JUCE's parser would read past or never finish
    unparsable   // JUCE's parser refused it
};

/** True when the text holds "<!DOCTYPE" or "<!ENTITY" anywhere. */
bool containsXmlDeclaration (const juce::String& text);

/** Everything but parsing: declarations first, then the UTF-8 form, then the depth and size that JUCE's
    parser would reach, measured without recursion beyond the limit. none means the text is safe to parse. */
XmlRefusal screenXmlText (const juce::String& text, int maxDepth = maxOutsideXmlDepth);

struct ScreenedXml
{
    std::unique_ptr<juce::XmlElement> root; // null unless refusal is none
    XmlRefusal refusal = XmlRefusal::unparsable;
};

/** Screens, then parses with JUCE's parser. Each entry point words its own refusal from the reason. */
ScreenedXml parseOutsideXml (const juce::String& text);

/** The reasons for JSON: none, tooDeep, tooLarge (more distinct key names than the limit) or malformed
    (an ending JUCE's parser would read past). Nothing is interned while screening. */
XmlRefusal screenJsonText (const juce::String& text, int maxDepth = maxOutsideJsonDepth, int maxKeyNames = maxOutsideJsonKeyNames);

/** JUCE's JSON::parse (an object or array at the top) behind the screen. A screened-out text fails with
    the message of the JSON bounds ("JSON must contain finite values and remain within depth/node
    bounds."); a text JUCE refuses fails with JUCE's message. result is changed only on success. */
juce::Result parseOutsideJson (const juce::String& text, juce::var& result);
} // namespace vantor
