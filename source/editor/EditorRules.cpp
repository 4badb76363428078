/*
 * Holds the editor's decisions about what its page may load and how large its windows are. A
 * request URL is decoded, checked segment by segment, matched to a known file type, resolved
 * through links and read only if it still lies in the project folder. The layout functions take
 * rectangles and stored sizes and return new ones without touching a window, so the caller has to
 * apply the result.
 */
#include "editor/EditorRules.h"
#include "editor/os/Files.h"

#include "framework/RegularFileRead.h"

#include <climits>
#include <cstdlib>

namespace vantor::editor
{
const char* const contentSecurityPolicyTag =
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' data: blob:; script-src 'self' "
    "'unsafe-inline'; style-src 'self' 'unsafe-inline'; connect-src 'self'; frame-src 'self'; object-src 'none'; "
    "base-uri 'self'\">";

// Matches exactly, dot included, so callers pass lowercase endings. The empty result doubles as a
// refusal: a file type missing from this table isn't served.
juce::String mimeTypeForExtension (const juce::String& extension)
{
    static const std::pair<const char*, const char*> table[] {
        { ".html", "text/html" },   { ".js", "text/javascript" }, { ".css", "text/css" },
        { ".json", "application/json" }, { ".svg", "image/svg+xml" }, { ".png", "image/png" },
        { ".webp", "image/webp" },  { ".jpg", "image/jpeg" },     { ".jpeg", "image/jpeg" },
        { ".woff2", "font/woff2" }, { ".woff", "font/woff" },
    };
    for (const auto& [ending, type] : table)
        if (extension == ending)
            return type;
    return {};
}

// Decodes in a single pass over UTF-8 bytes, so "%2541" becomes "%41" and stops there. A malformed
// escape such as "%4" or "%zz" stays as written.
juce::String decodeUrlPath (const juce::String& path)
{
    const auto text = path.toStdString();
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];
        if (c == '+')
            bytes += ' ';
        else if (c == '%' && i + 2 < text.size() + 0 && std::isxdigit ((unsigned char) text[i + 1])
                 && std::isxdigit ((unsigned char) text[i + 2]))
        {
            bytes += (char) std::strtol (text.substr (i + 1, 2).c_str(), nullptr, 16);
            i += 2;
        }
        else
            bytes += c;
    }
    // A decoded NUL would cut the text short and name another file than the URL: nothing is left.
    if (bytes.find ('\0') != std::string::npos)
        return {};
    // Converted only once the bytes are complete, because one character may span several escapes:
    // "%C3%A9" is a single letter.
    return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
}

namespace
{
/** The path with every link resolved; empty when it does not exist. */
juce::String canonicalPath (const juce::File& file)
{
    return os::resolvedPath (file);
}
} // namespace

std::optional<web::Resource> serveProjectResource (const juce::String& url, const juce::File& projectFolder)
{
    // The query is cut before decoding, so an escaped question mark can still be part of a file
    // name. The checks below run on decoded text, which is how "%2e%2e" is caught as "..".
    const auto path = decodeUrlPath (url.upToFirstOccurrenceOf ("?", false, false));
    if (! path.startsWithChar ('/') || path.containsChar ('\\'))
        return std::nullopt;
    for (const auto& segment : juce::StringArray::fromTokens (path, "/", {}))
        if (segment == "." || segment == "..")
            return std::nullopt;

    const auto relative = path == "/" ? juce::String ("rack/index.html") : path.substring (1);
    const auto mimeType = mimeTypeForExtension (juce::File::createFileWithoutCheckingPath (relative).getFileExtension().toLowerCase());
    if (mimeType.isEmpty())
        return std::nullopt;

    // Inside the project folder once every link is resolved: a link that leads out is refused.
    const auto root = canonicalPath (projectFolder);
    // getChildFile returns an absolute argument unchanged, as "//x/a.js" would give, so the prefix
    // test below is what keeps such a path out. Its trailing separator stops "/proj" from matching
    // "/project2".
    const auto file = canonicalPath (projectFolder.getChildFile (relative));
    if (root.isEmpty() || file.isEmpty() || ! file.startsWith (root + juce::File::getSeparatorString()))
        return std::nullopt;
    const auto read = readRegularFile (juce::File (file), maxServedFileBytes);
    if (! read.wasRead())
        return std::nullopt;
    const auto& bytes = read.bytes;

    web::Resource resource;
    resource.mimeType = mimeType;
    if (mimeType == "text/html")
    {
        // The policy goes directly after the head's opening tag, because a policy in a meta
        // element governs only what comes after it.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (bytes.getData()), (int) bytes.getSize())
                              .replace ("<head>", juce::String ("<head>") + contentSecurityPolicyTag);
        const auto* utf8 = text.toRawUTF8();
        const auto size = text.getNumBytesAsUTF8();
        resource.data.assign (reinterpret_cast<const std::byte*> (utf8), reinterpret_cast<const std::byte*> (utf8) + size);
    }
    else
    {
        const auto* raw = static_cast<const std::byte*> (bytes.getData());
        resource.data.assign (raw, raw + bytes.getSize());
    }
    return resource;
}

// The root must end in a slash for the folder prefixes to match. Below it, HTML pages open only
// from the two named folders: "docs/a.html" is refused, "docs/a.png" is allowed. Query and
// fragment are cut first so that they can't hide the ending.
bool allowsNavigation (const juce::String& url, const juce::String& root)
{
    if (url == "about:blank")
        return true;
    if (! url.startsWith (root))
        return false;
    const auto rest = url.substring (root.length())
                          .upToFirstOccurrenceOf ("?", false, false)
                          .upToFirstOccurrenceOf ("#", false, false);
    return rest.isEmpty() || rest.startsWith ("rack/") || rest.startsWith ("implementation/")
        || ! rest.endsWithIgnoreCase (".html");
}

//==============================================================================
OpenRackLayout layOutOpenRack (juce::Rectangle<int> area, bool standalone, const EditorGeometry& stored,
                               std::optional<juce::Rectangle<int>> editorOnScreen)
{
    OpenRackLayout layout;
    const int allowance = heightAllowance (standalone);
    // The widest rack whose height still fits the area after the allowance, kept to at least 1 so
    // that a tiny area gives no zero or negative width.
    const int largest = juce::jlimit (1, rackMaxWidth, (int) std::min ((area.getHeight() - allowance) * rackAspect, (double) area.getWidth()));
    // On a small screen the minimum shrinks with it, which keeps smallest <= largest for the clamp
    // at the end.
    const int smallest = std::min (largest, rackMinWidth);
    layout.limits = { smallest, juce::roundToInt (smallest / rackAspect), rackMaxWidth, rackMaxHeight };

    // The default is 85% of the largest fit, so 1000 gives 850; stored sizes replace it only from
    // zoom 70 up.
    int wanted = juce::roundToInt (0.85 * largest);
    if (stored.zoom >= 70)
    {
        wanted = stored.width;
        const int fromHeight = juce::roundToInt (stored.height * rackAspect);
        // The smaller of the two stored sizes wins, with one pixel of slack for rounding. With an
        // aspect of 2, a stored 1000 x 400 becomes 800 wide.
        if (stored.height > 0 && stored.width > fromHeight + 1)
            wanted = fromHeight;
    }

    if (editorOnScreen.has_value())
    {
        const auto inset = area.reduced (4);
        // Room is measured from the editor's current top left corner, which stays put: with an
        // inset right edge of 1916 and the editor at x 1000, 916 remain. The floor covers an
        // editor near or past the edge.
        const int right = std::max (smallest, inset.getRight() - editorOnScreen->getX());
        const int below = std::max (smallest, (int) ((inset.getBottom() - editorOnScreen->getY() - (standalone ? 8 : 60)) * rackAspect));
        wanted = std::min ({ wanted, right, below });
    }

    layout.width = wanted >= smallest ? std::min (largest, wanted) : smallest;
    layout.height = juce::roundToInt (layout.width / rackAspect);
    layout.geometry = { zoomForWidth (layout.width), layout.width, layout.height, stored.revision };
    return layout;
}

ModuleLayout layOutModule (bool expanded, int currentWidth, int lastSetWidth, int rememberedWidth,
                           std::optional<juce::Rectangle<int>> area, bool standalone)
{
    ModuleLayout layout;
    // A width that differs from the one last set came from outside this layout, so it becomes the
    // remembered one. With 600 last set and 800 remembered, a current 600 keeps 800, while 720
    // replaces it. A width cut to fit a small screen thus doesn't erase the preferred one.
    layout.rememberedWidth = currentWidth > 0 && currentWidth != lastSetWidth ? currentWidth : rememberedWidth;
    layout.aspect = expanded ? expandedAspect : collapsedAspect;

    int width = layout.rememberedWidth;
    if (area.has_value())
        width = std::min ({ width, area->getWidth(), (int) ((area->getHeight() - heightAllowance (standalone)) * layout.aspect) });
    // The minimum wins over the area, so on a very small screen the module may be larger than the
    // room.
    layout.width = juce::jlimit (moduleMinWidth, moduleMaxWidth, width);
    layout.height = juce::roundToInt (layout.width / layout.aspect);
    layout.limits = { moduleMinWidth, juce::roundToInt (moduleMinWidth / layout.aspect),
                      moduleMaxWidth, juce::roundToInt (moduleMaxWidth / layout.aspect) };
    return layout;
}

juce::Rectangle<int> paletteBounds (juce::Rectangle<int> editor, juce::Rectangle<int> area)
{
    const int w = std::min (paletteWidth, area.getWidth());
    const int h = std::min (editor.getHeight(), area.getHeight());
    int x = editor.getRight();
    const int roomRight = area.getRight() - editor.getRight(), roomLeft = editor.getX() - area.getX();
    // Switches to the left only when the right is too narrow and the left is roomier. For a
    // palette 300 wide with 120 free on the right and 1000 on the left, an editor at x 1000 puts
    // it at 700.
    if (roomRight < w && roomRight < roomLeft)
        x = editor.getX() - w;
    int y = editor.getY();
    // Width and height were capped to the area above, so this clamp always ends inside it,
    // overlapping the editor if neither side has room.
    y = y >= area.getY() ? std::min (area.getBottom() - h, y) : area.getY();
    x = x >= area.getX() ? std::min (area.getRight() - w, x) : area.getX();
    return { x, y, w, h };
}
} // namespace vantor::editor
