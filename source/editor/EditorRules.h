#pragma once

// The editor's rules as pure functions: what it serves to its pages, where its pages may navigate, how
// big its window is, and where the palette docks. Each is tested without a window or display.
#include "editor/web/WebViewOptions.h"
#include "state/HostState.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

namespace vantor::editor
{
/** The one meta element put after every "<head>" of a served HTML file. */
extern const char* const contentSecurityPolicyTag;
inline constexpr juce::int64 maxServedFileBytes = 16777216;

/** The MIME type of a lower-cased file extension (with its dot); empty when the file is not served. */
juce::String mimeTypeForExtension (const juce::String& extension);

/** "+" becomes a blank and every "%" followed by two hexadecimal digits the byte it names; the bytes
    are read as UTF-8. A path that decodes to a NUL byte decodes to nothing. */
juce::String decodeUrlPath (const juce::String& path);

/** A page file under projectFolder for a path under the view's root ("/" is the editor page), or none:
    the refusals are a path not starting with "/", a backslash, a "." or ".." segment, an extension
    outside the table, a file outside the project folder once links are resolved, a missing file, one
    larger than 16 MiB or one that cannot be read whole. */
std::optional<web::Resource> serveProjectResource (const juce::String& url, const juce::File& projectFolder);

/** Whether a view whose resources live under root may load url: "about:blank", the root itself, pages
    under "rack/" and "implementation/", and anything under the root that is not an HTML page. */
bool allowsNavigation (const juce::String& url, const juce::String& root);

//==============================================================================
inline constexpr double rackAspect = 740.0 / 527.0;
inline constexpr int rackMaxWidth = 2880, rackMaxHeight = 2051, rackMinWidth = 1008;
inline constexpr double expandedAspect = 1.55, collapsedAspect = 185.0 / 29.0;
inline constexpr int moduleMinWidth = 640, moduleMaxWidth = 1920, moduleInitialWidth = 1024;

/** Height the host's own window furniture takes around the editor. */
inline int heightAllowance (bool standalone) { return standalone ? 8 : 170; }
inline int zoomForWidth (int width) { return juce::jlimit (70, 200, juce::roundToInt (width / 14.4)); }

struct SizeLimits
{
    int minWidth = 0, minHeight = 0, maxWidth = 0, maxHeight = 0;
};

struct OpenRackLayout
{
    SizeLimits limits;
    int width = 0, height = 0;
    EditorGeometry geometry; // what the editor hands back to the processor
};

/** The open rack's size on a display's user area, from the stored geometry; editorOnScreen is the
    editor's screen bounds when it is on screen. */
OpenRackLayout layOutOpenRack (juce::Rectangle<int> userArea, bool standalone, const EditorGeometry& stored,
                               std::optional<juce::Rectangle<int>> editorOnScreen);

struct ModuleLayout
{
    SizeLimits limits;
    double aspect = 0.0;
    int width = 0, height = 0;
    int rememberedWidth = 0; // the width a user resize left, kept across expand and collapse
};

/** A single-module product's size: expanded panel or collapsed strip. currentWidth is the editor's
    width now; a width other than lastSetWidth is a user resize and becomes the remembered width. */
ModuleLayout layOutModule (bool expanded, int currentWidth, int lastSetWidth, int rememberedWidth,
                           std::optional<juce::Rectangle<int>> userArea, bool standalone);

/** The palette's bounds beside an editor with screen bounds editor on a display with user area area. */
juce::Rectangle<int> paletteBounds (juce::Rectangle<int> editor, juce::Rectangle<int> area);
inline constexpr int paletteWidth = 360;
} // namespace vantor::editor
