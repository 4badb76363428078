/*
 * Turns the raw bytes of a request into an HttpRequest and decides whether it may go on.
 * parseRequestHead is called on the bytes gathered so far until it reports something other than
 * incomplete; screenRequest then checks the parsed head and returns either a refusal status or an
 * endpoint with its token. Nothing here keeps state, and the token is judged by shape and
 * consistency only: whether a session owns it is for the caller to find out.
 */
#include "editor/web/HttpGate.h"

namespace vantor::web
{
std::optional<juce::String> HttpRequest::header (const juce::String& name) const
{
    std::optional<juce::String> found;
    for (const auto& [key, value] : headers)
    {
        if (! key.equalsIgnoreCase (name))
            continue;
        // A repeated header yields none, even when both values agree, so no caller has to choose
        // between two. Where absent and repeated must be told apart, headerCount does it.
        if (found.has_value())
            return std::nullopt;
        found = value;
    }
    return found;
}

int HttpRequest::headerCount (const juce::String& name) const
{
    int count = 0;
    for (const auto& entry : headers)
        count += entry.first.equalsIgnoreCase (name) ? 1 : 0;
    return count;
}

namespace
{
bool isTokenChar (char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
        || juce::String ("!#$%&'*+-.^_`|~").containsChar ((juce::juce_wchar) c);
}

// A byte of 0x80 or above fails whether char is signed (negative, so below 0x20) or unsigned
// (above 0x7f).
bool isVisible (char c) { return c > 0x20 && c < 0x7f; }
} // namespace

HeadState parseRequestHead (std::string_view bytes, HttpRequest& request, size_t& headLength)
{
    const auto end = bytes.find ("\r\n\r\n");
    if (end == std::string_view::npos)
        return bytes.size() >= maxRequestHeadBytes ? HeadState::tooLarge : HeadState::incomplete;
    // The limit includes the blank line: a terminator found at 16380 gives a head of 16384 bytes
    // and passes, one at 16381 does not.
    if (end + 4 > maxRequestHeadBytes)
        return HeadState::tooLarge;
    headLength = end + 4;

    HttpRequest parsed;
    auto head = bytes.substr (0, end);
    bool first = true;
    // The test of first sends even an empty head through the request-line checks, where it is
    // malformed for lack of spaces.
    while (! head.empty() || first)
    {
        const auto lineEnd = head.find ("\r\n");
        const auto line = head.substr (0, lineEnd);
        head = lineEnd == std::string_view::npos ? std::string_view() : head.substr (lineEnd + 2);
        // Lines are split at CR LF pairs only, so a lone CR or LF is still inside a line here and
        // is refused with the other control characters.
        for (char c : line)
            if ((unsigned char) c < 0x20 && c != '\t')
                return HeadState::malformed;

        if (first)
        {
            first = false;
            const auto a = line.find (' ');
            const auto b = a == std::string_view::npos ? a : line.find (' ', a + 1);
            // Exactly two spaces are allowed. In "GET /a HTTP/1.1" they sit at a = 3 and b = 6, so
            // the target is the 2 characters from index 4.
            if (b == std::string_view::npos || line.find (' ', b + 1) != std::string_view::npos)
                return HeadState::malformed;
            const auto method = line.substr (0, a), target = line.substr (a + 1, b - a - 1), version = line.substr (b + 1);
            if (method.empty() || target.empty())
                return HeadState::malformed;
            for (char c : method)
                if (! isTokenChar (c))
                    return HeadState::malformed;
            for (char c : target)
                if (! isVisible (c))
                    return HeadState::malformed;
            if (version != "HTTP/1.1" && version != "HTTP/1.0")
                return HeadState::malformed;
            parsed.method = juce::String (method.data(), method.size());
            parsed.target = juce::String (target.data(), target.size());
            parsed.version = juce::String (version.data(), version.size());
            continue;
        }

        const auto colon = line.find (':');
        if (colon == std::string_view::npos || colon == 0)
            return HeadState::malformed;
        // A space is no token character, so "Host : x" and continuation lines that begin with a
        // blank are refused here or by the colon test above.
        for (char c : line.substr (0, colon))
            if (! isTokenChar (c))
                return HeadState::malformed;
        auto value = line.substr (colon + 1);
        for (char c : value)
            if ((unsigned char) c >= 0x7f)
                return HeadState::malformed;
        parsed.headers.emplace_back (juce::String (line.data(), colon),
                                     juce::String (value.data(), value.size()).trim());
    }
    // The caller's request is replaced only once the whole head has passed; after any other result
    // it is as it was.
    request = std::move (parsed);
    return HeadState::complete;
}

bool isTokenShaped (const juce::String& text)
{
    return text.length() == 32 && text.containsOnly ("0123456789abcdef");
}

GateVerdict screenRequest (const HttpRequest& request, int port)
{
    GateVerdict verdict;
    auto refuse = [&verdict] (int status) { verdict.status = status; return verdict; };

    // Only the origin form: an absolute target ("http://elsewhere/...") would let the request name
    // another authority than the Host it was sent to.
    if (! request.target.startsWithChar ('/'))
        return refuse (400);

    const auto ownAuthority = "127.0.0.1:" + juce::String (port);
    const auto host = request.header ("Host");
    // The match is exact: localhost with the right port is refused as well, and so is a repeated
    // Host.
    if (! host.has_value() || *host != ownAuthority)
        return refuse (421);

    // Counted first because header() gives none for a repeated Origin too, which must not pass as
    // an absent one.
    if (request.headerCount ("Origin") > 0)
    {
        const auto origin = request.header ("Origin");
        if (! origin.has_value() || *origin != "http://" + ownAuthority)
            return refuse (403);
    }

    const bool isGet = request.method == "GET", isPost = request.method == "POST";
    if (request.method == "OPTIONS")
        return refuse (403); // a preflight is never granted
    if (! isGet && ! isPost)
        return refuse (405);

    const auto rest = request.target.substring (1);
    const auto slash = rest.indexOfChar ('/');
    // A target that stops after the token, without the slash that ends the root, is refused too.
    if (slash < 0 || ! isTokenShaped (rest.substring (0, slash)))
        return refuse (404);
    verdict.token = rest.substring (0, slash);
    const auto underRoot = rest.substring (slash + 1);

    if (isPost)
    {
        const auto type = request.header ("Content-Type");
        // Parameters are dropped before comparing, so "application/json; charset=utf-8" is
        // accepted.
        if (! type.has_value() || type->upToFirstOccurrenceOf (";", false, false).trim().toLowerCase() != "application/json")
            return refuse (415);
        const auto token = request.header (tokenHeader);
        if (! token.has_value() || *token != verdict.token)
            return refuse (403);
        if (request.headerCount ("Transfer-Encoding") > 0)
            return refuse (501);
        const auto length = request.header ("Content-Length");
        // Digits only, so no sign gets through, and at most 12 of them, which always fits the
        // 64-bit bodyLength. The empty check is needed because containsOnly accepts an empty
        // string.
        if (! length.has_value() || length->isEmpty() || ! length->containsOnly ("0123456789") || length->length() > 12)
            return refuse (411);
        verdict.bodyLength = length->getLargeIntValue();
        if (verdict.bodyLength > maxRequestBodyBytes)
            return refuse (413);

        // underRoot still holds any query, so an endpoint name followed by "?x" matches nothing
        // and ends in 404.
        if (underRoot == juce::String (endpointPrefix) + "init")
            verdict.endpoint = Endpoint::initialisation;
        else if (underRoot == juce::String (endpointPrefix) + "call")
            verdict.endpoint = Endpoint::call;
        else if (underRoot == juce::String (endpointPrefix) + "event")
            verdict.endpoint = Endpoint::event;
        else
            return refuse (404);
        return verdict;
    }

    if (request.headerCount ("Content-Length") > 0 || request.headerCount ("Transfer-Encoding") > 0)
        return refuse (400); // a GET carries no body
    if (underRoot == juce::String (endpointPrefix) + "events")
    {
        verdict.endpoint = Endpoint::stream;
        return verdict;
    }
    if (underRoot.startsWith (endpointPrefix))
        return refuse (404);
    verdict.endpoint = Endpoint::resource;
    // The bare root, "/<token>/", leaves underRoot empty and gives the path "/".
    verdict.path = "/" + underRoot;
    return verdict;
}

juce::String statusText (int status)
{
    switch (status)
    {
        case 200: return "OK";
        case 204: return "No Content";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 413: return "Payload Too Large";
        case 415: return "Unsupported Media Type";
        case 421: return "Misdirected Request";
        case 431: return "Request Header Fields Too Large";
        case 501: return "Not Implemented";
        case 503: return "Service Unavailable";
        default: return "Error";
    }
}
} // namespace vantor::web
