#pragma once

// The part of a view session that the bridge's threads share with the message thread.
#include "editor/web/WebViewOptions.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vantor::web
{
/** One native call waiting for its completion. */
struct PendingCall
{
    std::mutex lock;
    std::condition_variable changed;
    std::optional<std::string> reply; // strict JSON (plain bytes: no shared buffer crosses threads)
    bool gone = false;                  // the session closed first: answered 410
};

struct SessionCore
{
    SessionCore (juce::String tokenToUse, Options optionsToUse, juce::String initialisationJson)
        : token (std::move (tokenToUse)), initialisation (std::move (initialisationJson)), options (std::move (optionsToUse)) {}

    const juce::String token;
    const juce::String initialisation; // strict JSON, written once on the message thread

    // Message thread only.
    Options options;

    // Shared, under lock.
    static constexpr size_t maxHeldMessages = 256;
    std::mutex lock;
    std::condition_variable changed;
    bool closed = false;
    std::deque<std::string> messages; // strict JSON lines for the event stream
    juce::uint64 streamGeneration = 0; // a newer stream supersedes an older one
    std::vector<std::shared_ptr<PendingCall>> pending;

    bool isClosed()
    {
        std::lock_guard guard (lock);
        return closed;
    }
};
} // namespace vantor::web
