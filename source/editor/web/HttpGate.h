#pragma once

// What the loopback bridge lets through, as pure functions over one request head: every refusal is
// decided here, before any session, processor or file is looked at.
#include <juce_core/juce_core.h>

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantor::web
{
/** Largest request head and body the bridge reads; anything larger is refused unread. */
inline constexpr size_t maxRequestHeadBytes = 16384;
inline constexpr juce::int64 maxRequestBodyBytes = 16777216;
/** The header every POST carries. A custom header makes any cross-origin fetch a CORS preflight, and
    the bridge never grants one. */
inline constexpr const char* tokenHeader = "X-Vantor-Token";
/** The endpoints under a view's root; everything else under it is a resource. */
inline constexpr const char* endpointPrefix = "_bridge/";

struct HttpRequest
{
    juce::String method, target, version;
    std::vector<std::pair<juce::String, juce::String>> headers;

    /** The value of the one header of that name (case-insensitive); none when absent or repeated. */
    std::optional<juce::String> header (const juce::String& name) const;
    int headerCount (const juce::String& name) const;
};

enum class HeadState
{
    complete,
    incomplete, // no blank line yet
    tooLarge,
    malformed
};

/** Parses the head in bytes (request line, headers, blank line); headLength is where the body starts. */
HeadState parseRequestHead (std::string_view bytes, HttpRequest& request, size_t& headLength);

enum class Endpoint
{
    resource,       // GET <root><path>
    initialisation, // POST <root>_bridge/init
    call,           // POST <root>_bridge/call
    event,          // POST <root>_bridge/event
    stream          // GET <root>_bridge/events
};

struct GateVerdict
{
    int status = 0; // 0: let through; else the HTTP status of the refusal
    Endpoint endpoint = Endpoint::resource;
    juce::String token;
    juce::String path;           // under the root, with its leading "/" and query (resources only)
    juce::int64 bodyLength = 0;  // POST only
};

/** The rules, in order: origin-form target of printable ASCII; Host exactly "127.0.0.1:<port>"; no
    foreign Origin; no preflight or other methods; a token-shaped first segment; for POST a JSON
    content type, the token header equal to the path's token, a Content-Length within bounds and no
    transfer coding. */
GateVerdict screenRequest (const HttpRequest& request, int port);

/** 32 lower-case hexadecimal digits: the shape of a view token. */
bool isTokenShaped (const juce::String& text);

juce::String statusText (int status);
} // namespace vantor::web
