#pragma once

// Helpers for tests that talk to the loopback bridge as a browser would: raw HTTP over a socket from a
// client thread while the test thread runs the message loop.
#include <juce_events/juce_events.h>

#include "editor/os/Sockets.h"

#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace vantor::testing
{
/** Runs work on a client thread and the message loop here until it ends; returns its result. */
template <typename Work>
auto whilePumping (Work work, std::chrono::seconds limit = std::chrono::seconds (30))
{
    auto future = std::async (std::launch::async, std::move (work));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (future.wait_for (std::chrono::milliseconds (0)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return future.get();
}

/** Runs the message loop for a while. */
inline void pumpFor (std::chrono::milliseconds duration)
{
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end)
    {
        juce::dispatchNextMessageOnSystemQueue (true);
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
}

inline os::Socket connectLoopback (int port) { return os::connectToLoopback (port); }

inline void sendText (os::Socket socket, const std::string& text) { os::sendAll (socket, text.data(), text.size()); }

inline void closeConnection (os::Socket socket) { os::closeSocket (socket); }

/** Everything the server sends until it closes (or until the limit passes). */
inline std::string readAll (os::Socket socket, std::chrono::milliseconds limit = std::chrono::milliseconds (20000))
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        char buffer[65536];
        const auto got = os::receiveSome (socket, buffer, sizeof (buffer), 50);
        if (got == 0)
            continue;
        if (got < 0)
            break;
        text.append (buffer, (size_t) got);
    }
    return text;
}

/** Reads until text holds needle or the limit passes. */
inline std::string readUntil (os::Socket socket, const std::string& needle, std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find (needle) == std::string::npos && std::chrono::steady_clock::now() < end)
    {
        char buffer[8192];
        const auto got = os::receiveSome (socket, buffer, sizeof (buffer), 50);
        if (got == 0)
            continue;
        if (got < 0)
            break;
        text.append (buffer, (size_t) got);
    }
    return text;
}

struct HttpReply
{
    int status = 0;
    std::string head, body;
    bool hasHeader (const std::string& name) const
    {
        return juce::String (head).containsIgnoreCase (juce::String ("\r\n") + name + ":");
    }
};

inline HttpReply parseReply (const std::string& text)
{
    HttpReply reply;
    const auto split = text.find ("\r\n\r\n");
    reply.head = text.substr (0, split);
    reply.body = split == std::string::npos ? std::string() : text.substr (split + 4);
    if (text.rfind ("HTTP/1.1 ", 0) == 0 && text.size() >= 12)
        reply.status = std::stoi (text.substr (9, 3));
    return reply;
}

/** One raw request; the reply once the server closes. */
inline HttpReply httpExchange (int port, const std::string& request)
{
    const auto socket = connectLoopback (port);
    if (socket == os::noSocket)
        return {};
    sendText (socket, request);
    auto reply = parseReply (readAll (socket));
    closeConnection (socket);
    return reply;
}

/** A well-formed POST of a JSON body to a path under a token's root. */
inline std::string jsonPost (int port, const std::string& token, const std::string& endpoint, const std::string& body)
{
    return "POST /" + token + "/_bridge/" + endpoint + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port)
         + "\r\nContent-Type: application/json\r\nX-Vantor-Token: " + token + "\r\nContent-Length: "
         + std::to_string (body.size()) + "\r\n\r\n" + body;
}

inline std::string get (int port, const std::string& target)
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string (port) + "\r\n\r\n";
}
} // namespace vantor::testing
