// Whether the editor opens its native web view: never when switched off, on Linux only with an X
// display to open, on Windows whenever the desktop has a display (it has no DISPLAY variable).
#include "editor/web/BrowserView.h"
#include "state/LibraryFixtures.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

namespace vantor::test
{
TEST (BrowserView, NativeViewFollowsTheSwitchAndThePlatformsDisplay)
{
    const juce::ScopedJuceInitialiser_GUI gui;
    const bool desktopHasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    {
        const ScopedEnvironment off ("VANTOR_WEBVIEW", juce::String ("off"));
        EXPECT_FALSE (web::BrowserView::canShowNativeBrowser());
    }
    const ScopedEnvironment noXDisplay ("DISPLAY", std::nullopt);
#if defined(_WIN32)
    EXPECT_EQ (web::BrowserView::canShowNativeBrowser(), desktopHasDisplay) << "Windows has no DISPLAY variable";
#else
    (void) desktopHasDisplay;
    EXPECT_FALSE (web::BrowserView::canShowNativeBrowser()) << "no X display to open";
#endif
}
} // namespace vantor::test
