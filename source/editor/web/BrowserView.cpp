/*
 * Shows a session's pages in JUCE's browser, or keeps the session alone when no browser can run.
 * Navigation goes through pageAboutToLoad both for goToURL and for loads the browser itself
 * begins, so a subclass filters both in one place. A refused URL changes neither the browser nor
 * the remembered address.
 */
#include "editor/web/BrowserView.h"

namespace vantor::web
{
class BrowserView::Native final : public juce::WebBrowserComponent
{
public:
    Native (BrowserView& ownerToUse, const juce::WebBrowserComponent::Options& options)
        : juce::WebBrowserComponent (options), owner (ownerToUse) {}

    bool pageAboutToLoad (const juce::String& url) override { return owner.pageAboutToLoad (url); }
    void newWindowAttemptingToLoad (const juce::String&) override {} // pages open no windows

private:
    BrowserView& owner;
};

bool BrowserView::canShowNativeBrowser()
{
    if (juce::SystemStats::getEnvironmentVariable ("VANTOR_WEBVIEW", {}) == "off")
        return false;
#if JUCE_LINUX
    // An X display (Windows has no such variable: its desktop is always there when displays are).
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return false;
#endif
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

BrowserView::BrowserView (const Options& options) : session (options)
{
    if (canShowNativeBrowser())
    {
        native = std::make_unique<Native> (*this, options.browserOptions());
        addAndMakeVisible (*native);
    }
}

// Defined here because unique_ptr needs the complete Native to delete it. Members go in reverse
// order, so the browser ends before the session it shows.
BrowserView::~BrowserView() = default;

void BrowserView::goToURL (const juce::String& url)
{
    if (! pageAboutToLoad (url))
        return;
    loaded = url;
    if (native != nullptr)
        native->goToURL (url);
}

void BrowserView::resized()
{
    if (native != nullptr)
        native->setBounds (getLocalBounds());
}
} // namespace vantor::web
