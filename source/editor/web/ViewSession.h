#pragma once

// One web view's session on the loopback bridge: its token, its root URL, and what the page may call.
// Made, used and closed on the message thread; the bridge's own threads reach it only through the
// shared core, and reach the options only by posting to the message thread.
#include "editor/web/WebViewOptions.h"

#include <memory>

namespace vantor::web
{
struct SessionCore;

class ViewSession
{
public:
    /** Registers with the process-wide bridge (started on first use) under a fresh 128-bit token. */
    explicit ViewSession (Options options);
    /** Closes: native calls still waiting are answered 410 and the event stream ends. */
    ~ViewSession();

    juce::String token() const;
    /** "http://127.0.0.1:<port>/<token>/" */
    juce::String resourceRoot() const;

    /** Sends one event to the page (strict JSON); held for a page that has not connected yet. */
    void emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload);
    /** Asks the page to run one of its allow-listed functions ("QWPaletteOpen", "QWPaletteClose");
        any other name is refused and nothing is sent. */
    bool callPageFunction (const juce::String& functionName);

    /** Native calls received and not yet answered (for tests and the harness log). */
    int pendingCalls() const;

    static bool isAllowListedPageFunction (const juce::String& functionName);

private:
    std::shared_ptr<SessionCore> core;
    JUCE_DECLARE_NON_COPYABLE (ViewSession)
};

/** The bridge's loopback port (starting the bridge when it is not running yet). */
int bridgePort();
/** Connections open right now (for tests). */
int bridgeConnections();
} // namespace vantor::web
