#pragma once

// Helpers for tests that talk to the loopback bridge as a browser would: raw HTTP over a socket from a
// client thread while the test thread runs the message loop.
#include <juce_events/juce_events.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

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

inline int connectLoopback (int port)
{
    const int socket = ::socket (AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons ((uint16_t) port);
    if (::connect (socket, (sockaddr*) &address, sizeof (address)) != 0)
    {
        ::close (socket);
        return -1;
    }
    return socket;
}

inline void sendText (int socket, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size())
    {
        const auto n = ::send (socket, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += (size_t) n;
    }
}

/** Everything the server sends until it closes (or until the limit passes). */
inline std::string readAll (int socket, std::chrono::milliseconds limit = std::chrono::milliseconds (20000))
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end)
    {
        pollfd polled { socket, POLLIN, 0 };
        if (::poll (&polled, 1, 50) <= 0)
            continue;
        char buffer[65536];
        const auto got = ::recv (socket, buffer, sizeof (buffer), 0);
        if (got <= 0)
            break;
        text.append (buffer, (size_t) got);
    }
    return text;
}

/** Reads until text holds needle or the limit passes. */
inline std::string readUntil (int socket, const std::string& needle, std::chrono::milliseconds limit = std::chrono::milliseconds (10000))
{
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (text.find (needle) == std::string::npos && std::chrono::steady_clock::now() < end)
    {
        pollfd polled { socket, POLLIN, 0 };
        if (::poll (&polled, 1, 50) <= 0)
            continue;
        char buffer[8192];
        const auto got = ::recv (socket, buffer, sizeof (buffer), 0);
        if (got <= 0)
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
    const int socket = connectLoopback (port);
    if (socket < 0)
        return {};
    sendText (socket, request);
    auto reply = parseReply (readAll (socket));
    ::close (socket);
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
