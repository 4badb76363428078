// Screening of outside XML and JSON text before JUCE's recursive parsers see it.
//
// The depth probes below walk the text the way JUCE 7's XmlDocument and JSONParser walk it, step for
// step (the same character primitives, the same skips, the same places where they stop), but count
// nesting instead of building a tree and give up as soon as the limit is passed. A plain bracket count
// would not do: JUCE's XML parser skips everything between "&name" and the next ';' (tags included) and
// parses an "entity" whose name starts with '<' as elements, so the nesting it reaches is only known by
// reading the text as it does. Walking it that way also finds the places where JUCE's parser would read
// past the end of the text or never finish, which are refused as malformed.
#include "state/InputGuard.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>

namespace vantor
{
namespace
{
using Pointer = juce::String::CharPointerType;
using Ascii = juce::CharPointer_ASCII;

const char* const jsonBoundsMessage = "JSON must contain finite values and remain within depth/node bounds.";

/** Strict UTF-8 up to the first NUL. JUCE's ++ skips the continuation bytes a lead byte announces
    without looking at them, so a sequence cut short by the end steps past the text; overlong forms
    decode to other characters (even NUL) than they were read as, surrogates and code points beyond
    U+10FFFF do not come back the same through JUCE's writer. */
bool isStrictUtf8 (const char* text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (text);
    const auto length = std::strlen (text);
    for (size_t i = 0; i < length;)
    {
        const auto lead = bytes[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        size_t extra = 0;
        unsigned char low = 0x80, high = 0xbf; // the range of the second byte
        if (lead >= 0xc2 && lead <= 0xdf)
            extra = 1;
        else if (lead >= 0xe0 && lead <= 0xef)
        {
            extra = 2;
            if (lead == 0xe0)
                low = 0xa0;
            if (lead == 0xed)
                high = 0x9f;
        }
        else if (lead >= 0xf0 && lead <= 0xf4)
        {
            extra = 3;
            if (lead == 0xf0)
                low = 0x90;
            if (lead == 0xf4)
                high = 0x8f;
        }
        else
            return false;

        if (length - i - 1 < extra || bytes[i + 1] < low || bytes[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; ++k)
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

bool isXmlIdentifierChar (juce::juce_wchar c) noexcept
{
    // The table JUCE's XML parser uses for the first 160 code points; letters and digits beyond.
    static const juce::uint32 legalChars[] = { 0, 0x7ff6000, 0x87fffffe, 0x7fffffe, 0 };
    if ((int) c >= 0 && (int) c < (int) juce::numElementsInArray (legalChars) * 32)
        return (legalChars[(size_t) c >> 5] & (juce::uint32) (1u << (c & 31))) != 0;
    return juce::CharacterFunctions::isLetterOrDigit (c) || c == '_' || c == '-' || c == ':' || c == '.';
}

Pointer endOfXmlToken (Pointer p) noexcept
{
    while (isXmlIdentifierChar (*p))
        ++p;
    return p;
}

/** Follows XmlDocument::parseDocumentElement without building anything. */
class XmlDepthProbe
{
public:
    XmlDepthProbe (Pointer text, int depthLimit) : input (text), limit (depthLimit) {}

    XmlRefusal run()
    {
        skipNextWhiteSpace();
        if (juce::CharacterFunctions::compareUpTo (input, Ascii ("<?xml"), 5) == 0)
        {
            auto headerEnd = juce::CharacterFunctions::find (input, Ascii ("?>"));
            if (headerEnd.isEmpty())
                return XmlRefusal::none; // JUCE refuses the header: nothing nests
            input = headerEnd + 2;
            skipNextWhiteSpace();
        }
        // An inline DTD is refused before this probe runs.
        readNextElement();
        return verdict;
    }

private:
    Pointer input;
    const int limit;
    int depth = 0;
    int elements = 0;
    std::unordered_set<std::string> attributeNames;
    int entityLevel = 0;
    bool outOfData = false;
    bool finished = false; // nothing further can nest deeper: JUCE only unwinds from here
    XmlRefusal verdict = XmlRefusal::none;

    bool stopped() const noexcept { return finished || verdict != XmlRefusal::none; }

    juce::juce_wchar readNextChar() noexcept
    {
        auto c = input.getAndAdvance();
        if (c == 0)
        {
            outOfData = true;
            --input;
        }
        return c;
    }

    void skipNextWhiteSpace()
    {
        for (;;)
        {
            input.incrementToEndOfWhitespace();
            if (input.isEmpty())
            {
                outOfData = true;
                break;
            }
            if (*input == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    auto closeComment = input.indexOf (Ascii ("-->"));
                    if (closeComment < 0)
                    {
                        outOfData = true;
                        break;
                    }
                    input += closeComment + 3;
                    continue;
                }
                if (input[1] == '?')
                {
                    input += 2;
                    auto closeBracket = input.indexOf (Ascii ("?>"));
                    if (closeBracket < 0)
                    {
                        outOfData = true;
                        break;
                    }
                    input += closeBracket + 2;
                    continue;
                }
            }
            break;
        }
    }

    /** XmlDocument::readEntity. named receives the text JUCE would splice in for an unknown entity. */
    void readEntity (juce::String* named)
    {
        ++input;
        if (input.compareIgnoreCaseUpTo (Ascii ("amp;"), 4) == 0) { input += 4; return; }
        if (input.compareIgnoreCaseUpTo (Ascii ("quot;"), 5) == 0) { input += 5; return; }
        if (input.compareIgnoreCaseUpTo (Ascii ("apos;"), 5) == 0) { input += 5; return; }
        if (input.compareIgnoreCaseUpTo (Ascii ("lt;"), 3) == 0) { input += 3; return; }
        if (input.compareIgnoreCaseUpTo (Ascii ("gt;"), 3) == 0) { input += 3; return; }

        if (*input == '#')
        {
            ++input;
            if (*input == 'x' || *input == 'X')
            {
                ++input;
                int numChars = 0;
                while (input[0] != ';')
                {
                    if (juce::CharacterFunctions::getHexDigitValue (input[0]) < 0 || ++numChars > 8)
                        break;
                    ++input;
                }
                // JUCE steps over the character that ended the digits; at the end of the text that is
                // the terminator, and it goes on reading whatever memory follows.
                if (input.isEmpty())
                {
                    verdict = XmlRefusal::malformed;
                    return;
                }
                ++input;
            }
            else if (input[0] >= '0' && input[0] <= '9')
            {
                int numChars = 0;
                for (;;)
                {
                    const auto firstChar = input[0];
                    if (firstChar == 0)
                        return;
                    if (firstChar == ';' || ++numChars > 12)
                        break;
                    ++input;
                }
                ++input;
            }
            return;
        }

        auto closingSemiColon = input.indexOf ((juce::juce_wchar) ';');
        if (closingSemiColon < 0)
        {
            outOfData = true;
            return;
        }
        // Without a DTD an unknown entity expands to its own name.
        if (named != nullptr)
            *named = juce::String (input, (size_t) closingSemiColon);
        input += closingSemiColon + 1;
    }

    void readQuotedString()
    {
        auto quote = readNextChar();
        while (! outOfData && ! stopped())
        {
            auto c = readNextChar();
            if (c == quote)
                break;
            --input;
            if (c == '&')
            {
                readEntity (nullptr);
                continue;
            }
            for (;;)
            {
                auto character = *input;
                if (character == quote)
                {
                    ++input;
                    return;
                }
                if (character == '&')
                    break;
                if (character == 0)
                {
                    outOfData = true;
                    break;
                }
                ++input;
            }
        }
    }

    /** Counts an attribute JUCE would make: a name, '=' and a quoted value. */
    bool countAttribute (Pointer nameStart, Pointer nameEnd, int& attributes)
    {
        if (++attributes > maxOutsideXmlAttributesPerElement)
        {
            verdict = XmlRefusal::tooLarge;
            return false;
        }
        const auto* start = nameStart.getAddress();
        attributeNames.emplace (start, (size_t) (nameEnd.getAddress() - start));
        if ((int) attributeNames.size() > maxOutsideXmlAttributeNames)
        {
            verdict = XmlRefusal::tooLarge;
            return false;
        }
        return true;
    }

    /** XmlDocument::readNextElement (true); returns whether JUCE would hand back an element. */
    bool readNextElement()
    {
        skipNextWhiteSpace();
        if (outOfData || stopped() || *input != '<')
            return false;

        ++input;
        auto endOfToken = endOfXmlToken (input);
        if (endOfToken == input)
        {
            skipNextWhiteSpace();
            endOfToken = endOfXmlToken (input);
            if (endOfToken == input)
                return false;
        }
        input = endOfToken;

        if (++depth > limit)
        {
            verdict = XmlRefusal::tooDeep;
            return false;
        }
        if (++elements > maxOutsideXmlElements)
        {
            verdict = XmlRefusal::tooLarge;
            return false;
        }

        int attributes = 0;
        for (;;)
        {
            skipNextWhiteSpace();
            auto c = *input;
            if (c == '/' && input[1] == '>')
            {
                input += 2;
                break;
            }
            if (c == '>')
            {
                ++input;
                readChildElements();
                break;
            }
            if (isXmlIdentifierChar (c))
            {
                const auto nameStart = input;
                input = endOfXmlToken (input);
                const auto nameEnd = input;
                skipNextWhiteSpace();
                if (readNextChar() == '=')
                {
                    skipNextWhiteSpace();
                    auto nextChar = *input;
                    if (nextChar == '"' || nextChar == '\'')
                    {
                        if (! countAttribute (nameStart, nameEnd, attributes))
                            break;
                        readQuotedString();
                        if (stopped())
                            break;
                        continue;
                    }
                }
            }
            break;
        }

        --depth;
        return true;
    }

    void readChildElements()
    {
        while (! stopped())
        {
            auto preWhitespaceInput = input;
            skipNextWhiteSpace();
            if (outOfData)
                return;

            if (*input == '<')
            {
                auto c1 = input[1];
                if (c1 == '/')
                {
                    auto closeTag = input.indexOf ((juce::juce_wchar) '>');
                    if (closeTag >= 0)
                        input += closeTag + 1;
                    else if (entityLevel == 0)
                        finished = true; // every open element now closes on this same "</"
                    return;
                }
                if (c1 == '!' && juce::CharacterFunctions::compareUpTo (input + 2, Ascii ("[CDATA["), 7) == 0)
                {
                    input += 9;
                    for (;;)
                    {
                        auto c0 = *input;
                        if (c0 == 0)
                        {
                            outOfData = true;
                            break;
                        }
                        if (c0 == ']' && input[1] == ']' && input[2] == '>')
                        {
                            input += 3;
                            break;
                        }
                        ++input;
                    }
                }
                else if (! readNextElement())
                {
                    return;
                }
            }
            else
            {
                input = preWhitespaceInput;
                if (! readCharacterBlock())
                    return;
                // A processing instruction followed by text: JUCE's skip passes over the instruction to
                // the text, its text reader stops at the instruction's '<' without reading anything, and
                // the same two steps repeat for ever.
                if (input == preWhitespaceInput)
                {
                    verdict = XmlRefusal::malformed;
                    return;
                }
            }
        }
    }

    /** The text part of readChildElements; false where JUCE returns from it. */
    bool readCharacterBlock()
    {
        for (;;)
        {
            if (stopped())
                return false;
            auto c = *input;
            if (c == '<')
            {
                if (input[1] == '!' && input[2] == '-' && input[3] == '-')
                {
                    input += 4;
                    auto closeComment = input.indexOf (Ascii ("-->"));
                    if (closeComment < 0)
                    {
                        outOfData = true;
                        return false;
                    }
                    input += closeComment + 3;
                    continue;
                }
                return true;
            }
            if (c == 0)
            {
                outOfData = true;
                return false;
            }
            if (c == '&')
            {
                juce::String entity;
                readEntity (&entity);
                if (stopped())
                    return false;
                if (entity.startsWithChar ('<') && entity[1] != 0)
                {
                    // JUCE parses such an expansion as elements, children of the current element.
                    auto oldInput = input;
                    auto oldOutOfData = outOfData;
                    input = entity.getCharPointer();
                    outOfData = false;
                    ++entityLevel;
                    while (readNextElement())
                    {
                    }
                    --entityLevel;
                    input = oldInput;
                    outOfData = oldOutOfData;
                }
                continue;
            }
            for (;; ++input)
            {
                auto nextChar = *input;
                if (nextChar == '\r')
                {
                    nextChar = '\n';
                    if (input[1] == '\n')
                        continue;
                }
                if (nextChar == '<' || nextChar == '&')
                    break;
                if (nextChar == 0)
                {
                    outOfData = true;
                    return false;
                }
            }
        }
    }
};

/** Follows JSONParser::parseObjectOrArray without building anything; a syntax error ends the walk
    where JUCE throws. */
class JsonDepthProbe
{
public:
    JsonDepthProbe (Pointer text, int depthLimit, int keyNameLimit) : at (text), limit (depthLimit), nameLimit (keyNameLimit) {}

    XmlRefusal run()
    {
        skipWhitespace();
        if (matchIf ('{'))
            parseContainer (true);
        else if (matchIf ('['))
            parseContainer (false);
        return verdict;
    }

private:
    Pointer at;
    const int limit;
    const int nameLimit;
    int depth = 0;
    XmlRefusal verdict = XmlRefusal::none;
    // Key names as written (escapes not decoded, so two spellings of one name count twice: the count
    // only ever exceeds what JUCE will intern).
    std::unordered_set<std::string_view> names;

    void skipWhitespace() { at = at.findEndOfWhitespace(); }
    juce::juce_wchar readChar() { return at.getAndAdvance(); }
    bool matchIf (char c)
    {
        if (*at == (juce::juce_wchar) c)
        {
            ++at;
            return true;
        }
        return false;
    }
    bool matchString (const char* t)
    {
        while (*t != 0)
            if (! matchIf (*t++))
                return false;
        return true;
    }

    /** Returns false where JUCE throws; nonEmpty tells whether the string had any character. */
    bool parseString (juce::juce_wchar quote, bool* nonEmpty = nullptr)
    {
        for (;;)
        {
            auto c = readChar();
            if (c == quote)
                return true;
            if (c == '\\')
            {
                c = readChar();
                if (c == 'u')
                {
                    c = 0;
                    for (int i = 4; --i >= 0;)
                    {
                        const auto digit = juce::CharacterFunctions::getHexDigitValue (readChar());
                        if (digit < 0)
                            return false;
                        c = (juce::juce_wchar) ((c << 4) + (juce::juce_wchar) digit);
                    }
                }
            }
            if (c == 0)
                return false;
            if (nonEmpty != nullptr)
                *nonEmpty = true;
        }
    }

    bool parseNumber()
    {
        auto originalPos = at;
        // JUCE takes the first character as a digit without looking at it; after a lone '-' at the end
        // that is the terminator, and it goes on reading past the text.
        if (at.isEmpty())
        {
            verdict = XmlRefusal::malformed;
            return false;
        }
        readChar();
        // JUCE gathers the digits before any '.' or exponent in a 64-bit integer: 19 digits or more
        // overflow it (undefined behaviour), so such numbers are refused.
        int digits = 1;
        for (;;)
        {
            auto lastPos = at;
            auto c = readChar();
            if (juce::isPositiveAndBelow ((int) c - '0', 10))
            {
                if (++digits > 18)
                {
                    verdict = XmlRefusal::malformed;
                    return false;
                }
                continue;
            }
            if (c == 'e' || c == 'E' || c == '.')
            {
                at = originalPos;
                juce::CharacterFunctions::readDoubleValue (at);
                return true;
            }
            if (juce::CharacterFunctions::isWhitespace (c) || c == ',' || c == '}' || c == ']' || c == 0)
            {
                at = lastPos;
                return true;
            }
            return false;
        }
    }

    bool parseAny()
    {
        skipWhitespace();
        auto originalLocation = at;
        switch (readChar())
        {
            case '{': return parseContainer (true);
            case '[': return parseContainer (false);
            case '"': return parseString ('"');
            case '\'': return parseString ('\'');
            case '-':
                skipWhitespace();
                return parseNumber();
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                at = originalLocation;
                return parseNumber();
            case 't': return matchString ("rue");
            case 'f': return matchString ("alse");
            case 'n': return matchString ("ull");
            default: return false;
        }
    }

    bool parseContainer (bool isObject)
    {
        if (++depth > limit)
        {
            verdict = XmlRefusal::tooDeep;
            return false;
        }
        const bool ok = isObject ? parseObject() : parseArray();
        --depth;
        return ok && verdict == XmlRefusal::none;
    }

    bool parseObject()
    {
        for (;;)
        {
            skipWhitespace();
            auto c = readChar();
            if (c == '}')
                return true;
            if (c != '"')
                return false;
            bool named = false;
            const auto nameStart = at;
            if (! parseString ('"', &named) || ! named)
                return false;
            if (names.size() < (size_t) nameLimit + 1)
                names.emplace (nameStart.getAddress(), (size_t) (at.getAddress() - nameStart.getAddress() - 1));
            if (names.size() > (size_t) nameLimit)
            {
                verdict = XmlRefusal::tooLarge;
                return false;
            }
            skipWhitespace();
            if (readChar() != ':')
                return false;
            if (! parseAny())
                return false;
            skipWhitespace();
            if (matchIf (','))
                continue;
            return matchIf ('}');
        }
    }

    bool parseArray()
    {
        for (;;)
        {
            skipWhitespace();
            if (matchIf (']'))
                return true;
            if (at.isEmpty())
                return false;
            if (! parseAny())
                return false;
            skipWhitespace();
            if (matchIf (','))
                continue;
            return matchIf (']');
        }
    }
};
} // namespace

bool containsXmlDeclaration (const juce::String& text)
{
    return text.contains ("<!DOCTYPE") || text.contains ("<!ENTITY");
}

XmlRefusal screenXmlText (const juce::String& text, int maxDepth)
{
    if (containsXmlDeclaration (text))
        return XmlRefusal::declaration;
    if (! isStrictUtf8 (text.toRawUTF8()))
        return XmlRefusal::malformed;
    return XmlDepthProbe (text.getCharPointer(), maxDepth).run();
}

ScreenedXml parseOutsideXml (const juce::String& text)
{
    ScreenedXml parsed;
    parsed.refusal = screenXmlText (text);
    if (parsed.refusal != XmlRefusal::none)
        return parsed;
    parsed.root = juce::parseXML (text);
    if (parsed.root == nullptr)
        parsed.refusal = XmlRefusal::unparsable;
    return parsed;
}

XmlRefusal screenJsonText (const juce::String& text, int maxDepth, int maxKeyNames)
{
    return JsonDepthProbe (text.getCharPointer(), maxDepth, maxKeyNames).run();
}

juce::Result parseOutsideJson (const juce::String& text, juce::var& result)
{
    if (screenJsonText (text) != XmlRefusal::none)
        return juce::Result::fail (jsonBoundsMessage);
    juce::var parsed;
    auto outcome = juce::JSON::parse (text, parsed);
    if (outcome.wasOk())
        result = std::move (parsed);
    return outcome;
}
} // namespace vantor
