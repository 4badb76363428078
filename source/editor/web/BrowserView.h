#pragma once

// A web view with the page protocol: its session on the loopback bridge, and JUCE's browser showing the
// session's pages when a display server exists. Without one (tests, headless tools) the view keeps its
// session and its navigation rules but starts no browser child: JUCE's child would die without a
// display and take the process with it through a broken pipe.
#include "editor/web/ViewSession.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace vantor::web
{
class BrowserView : public juce::Component
{
public:
    explicit BrowserView (const Options& options);
    ~BrowserView() override;

    /** Loads a URL when the navigation filter allows it. */
    void goToURL (const juce::String& url);
    /** The navigation filter, asked for every page the view is about to load. */
    virtual bool pageAboutToLoad (const juce::String& url) { return true; }

    juce::String getResourceProviderRoot() const { return session.resourceRoot(); }
    ViewSession& getSession() noexcept { return session; }
    /** The last URL loaded (also without a browser child). */
    juce::String lastURL() const { return loaded; }
    bool hasNativeBrowser() const noexcept { return native != nullptr; }

    void emitEventIfBrowserIsVisible (const juce::String& eventName, const juce::var& payload)
    {
        session.emitEventIfBrowserIsVisible (eventName, payload);
    }
    /** Runs one of the page's allow-listed functions; other names are refused. */
    bool evaluatePageFunction (const juce::String& functionName) { return session.callPageFunction (functionName); }

    void resized() override;

    /** A display server this process can open windows on. VANTOR_WEBVIEW=off forces the headless form. */
    static bool canShowNativeBrowser();

private:
    class Native;
    ViewSession session;
    std::unique_ptr<Native> native;
    juce::String loaded;
};
} // namespace vantor::web
