#pragma once

// The web view's options as the editor and the palette describe them: the browser's own settings plus
// what the page is given (initialisation items, native functions, event listeners, a resource
// provider). JUCE 7 offers only the browser settings; the rest travels over our loopback bridge.
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace vantor::web
{
/** One file as the resource provider hands it out. */
struct Resource
{
    std::vector<std::byte> data;
    juce::String mimeType;
};

using NativeFunctionCompletion = std::function<void (juce::var)>;
/** Runs on the message thread; the completion may be called later (also on the message thread). */
using NativeFunction = std::function<void (const juce::Array<juce::var>& arguments, NativeFunctionCompletion completion)>;
using EventListener = std::function<void (const juce::var& payload)>;
/** Given the path under the view's root (starting with "/", query included); none: not served. */
using ResourceProvider = std::function<std::optional<Resource> (const juce::String& url)>;

class Options
{
public:
    Options withBackend (juce::WebBrowserComponent::Options::Backend backend) const
    {
        auto copy = *this;
        copy.browser = browser.withBackend (backend);
        return copy;
    }
    Options withWinWebView2Options (const juce::WebBrowserComponent::Options::WinWebView2& options) const
    {
        auto copy = *this;
        copy.browser = browser.withWinWebView2Options (options);
        return copy;
    }
    Options withKeepPageLoadedWhenBrowserIsHidden() const
    {
        auto copy = *this;
        copy.browser = browser.withKeepPageLoadedWhenBrowserIsHidden();
        return copy;
    }
    Options withNativeIntegrationEnabled() const
    {
        auto copy = *this;
        copy.nativeIntegration = true;
        return copy;
    }
    Options withInitialisationData (const juce::String& name, const juce::var& value) const
    {
        auto copy = *this;
        copy.initialisationItems.emplace_back (name, value);
        return copy;
    }
    Options withNativeFunction (const juce::String& name, NativeFunction function) const
    {
        auto copy = *this;
        copy.nativeFunctions.emplace_back (name, std::move (function));
        return copy;
    }
    Options withEventListener (const juce::String& name, EventListener listener) const
    {
        auto copy = *this;
        copy.eventListeners.emplace_back (name, std::move (listener));
        return copy;
    }
    /** allowedOrigin: a foreign origin that may also read the resources; none here ever does. */
    Options withResourceProvider (ResourceProvider provider, std::optional<juce::String> allowedOriginToUse = {}) const
    {
        auto copy = *this;
        copy.resourceProvider = std::move (provider);
        copy.allowedOrigin = std::move (allowedOriginToUse);
        return copy;
    }

    const juce::WebBrowserComponent::Options& browserOptions() const noexcept { return browser; }
    bool nativeIntegrationEnabled() const noexcept { return nativeIntegration; }
    const std::vector<std::pair<juce::String, juce::var>>& initialisationData() const noexcept { return initialisationItems; }
    const std::vector<std::pair<juce::String, NativeFunction>>& functions() const noexcept { return nativeFunctions; }
    const std::vector<std::pair<juce::String, EventListener>>& listeners() const noexcept { return eventListeners; }
    const ResourceProvider& provider() const noexcept { return resourceProvider; }

private:
    juce::WebBrowserComponent::Options browser;
    bool nativeIntegration = false;
    std::vector<std::pair<juce::String, juce::var>> initialisationItems;
    std::vector<std::pair<juce::String, NativeFunction>> nativeFunctions;
    std::vector<std::pair<juce::String, EventListener>> eventListeners;
    ResourceProvider resourceProvider;
    std::optional<juce::String> allowedOrigin;
};
} // namespace vantor::web
