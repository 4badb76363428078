// The editor's pure rules: what it serves, where its pages may go, its sizes and the palette's place.
#include "editor/EditorRules.h"

#include <gtest/gtest.h>

namespace vantor
{
namespace
{
using namespace editor;

// Builds the string from pointer and length, since the served bytes carry no terminator. The tests
// use it to compare whole bodies.
std::string text (const web::Resource& resource)
{
    return std::string (reinterpret_cast<const char*> (resource.data.data()), resource.data.size());
}

// Gives each test its own temporary tree: project is the folder resources are served from, while
// outside.js and elsewhere are its siblings, so a request reaches them only by leaving the
// project. The members are initialised in the order they are declared, so folder has to stay above
// project and outside, which are derived from it.
class ServedResources : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createDirectory also makes missing parents, so this call brings folder and project into
        // being. It has to come before the writes, which need their folder to exist.
        project.getChildFile ("rack").createDirectory();
        project.getChildFile ("implementation").createDirectory();
        write ("rack/index.html", "<html><head><title>a</title></head><body></body></html>");
        write ("rack/two heads.html", "<head>1</head><head>2</head><HEAD>3</HEAD>");
        write ("rack/plain.html", "<html><body>no head here</body></html>");
        write ("rack/app.js", "console.log(1);");
        write ("rack/notes.txt", "text");
        write ("rack/README", "no extension");
        // The upper-case extension is deliberate: PathTable expects image/png for it, so the type
        // lookup for served files must ignore case.
        write ("rack/Shout.PNG", "\x89PNG");
        write ("implementation/x.css", "a{}");
        // Has a servable extension, so when a request for it is refused the reason is its place
        // and not its type.
        outside.replaceWithText ("secret");
        folder.getChildFile ("elsewhere").createDirectory();
#if ! defined(_WIN32) // symbolic links need a privilege that Wine and Windows do not grant here
        // createSymbolicLink makes its argument a link to the file it is called on.
        ASSERT_TRUE (outside.createSymbolicLink (project.getChildFile ("rack/escape.js"), true));
        // A link whose target stays within the project. It is served while escape.js is refused,
        // which shows that the target's place decides, not the mere fact of being a link.
        ASSERT_TRUE (project.getChildFile ("rack/app.js").createSymbolicLink (project.getChildFile ("rack/inside.js"), true));
        ASSERT_TRUE (folder.getChildFile ("elsewhere").createSymbolicLink (project.getChildFile ("linked"), true));
#endif
        // The same file can be reached as project/linked/page.js through the directory link, so a
        // check of the last path component alone would miss it.
        folder.getChildFile ("elsewhere/page.js").replaceWithText ("outside");
        juce::FileOutputStream big (project.getChildFile ("rack/big.png"));
        // Seeking to the limit and writing one byte gives a file one byte longer than the limit,
        // without writing all the content before it.
        big.setPosition ((juce::int64) maxServedFileBytes);
        big.writeByte (0); // 16 MiB + 1
        big.flush();
        juce::FileOutputStream edge (project.getChildFile ("rack/edge.png"));
        // Starting one byte earlier puts the last byte exactly on the limit. The two files bracket
        // it: edge.png is served and big.png refused, so the limit itself is still allowed.
        edge.setPosition ((juce::int64) maxServedFileBytes - 1);
        edge.writeByte (0); // exactly 16 MiB
        edge.flush();
    }
    // By default JUCE does not follow symbolic links here, so the links themselves are removed.
    // Project, outside and elsewhere all sit under folder and go with it.
    void TearDown() override { folder.deleteRecursively(); }
    void write (const char* path, const char* content) { project.getChildFile (path).replaceWithText (content); }

    // createTempFile only picks an unused name and creates nothing; the directory appears in
    // SetUp.
    juce::File folder = juce::File::createTempFile ("served");
    juce::File project = folder.getChildFile ("project");
    juce::File outside = folder.getChildFile ("outside.js");
};

// Checks only whether a URL is served and with which type; the bodies are compared in the policy
// test below.
TEST_F (ServedResources, PathTable)
{
    struct Case
    {
        const char* url;
        const char* mimeType; // nullptr: refused
    };
    // Rows down to edge.png are served, the rest refused. A query is ignored, and both %20 and +
    // stand for a space, as only "two heads.html" exists on disk. Dot segments are refused for
    // themselves, plain or percent-encoded: "/rack/../rack/app.js" would lead back to an existing
    // file and still gets nothing. Backslashes, a doubled leading slash, an encoded zero byte, a
    // drive letter and a missing leading slash are refused too, as are directories and unlisted
    // extensions.
    const Case cases[] {
        { "/", "text/html" },
        { "/rack/index.html", "text/html" },
        { "/rack/index.html?individual=1", "text/html" },
        { "/rack/two%20heads.html", "text/html" },
        { "/rack/two+heads.html", "text/html" },
        { "/rack/app.js", "text/javascript" },
        { "/rack/Shout.PNG", "image/png" },
        { "/implementation/x.css", "text/css" },
        { "/rack/inside.js", "text/javascript" },
        { "/rack/edge.png", "image/png" },
        { "rack/app.js", nullptr },
        { "/rack/../rack/app.js", nullptr },
        { "/rack/%2e%2e/rack/app.js", nullptr },
        { "/rack/%2E%2E/%2E%2E/outside.js", nullptr },
        { "/./rack/app.js", nullptr },
        { "/rack/%2e/app.js", nullptr },
        { "/rack\\app.js", nullptr },
        { "/rack%5capp.js", nullptr },
        { "//etc/passwd.js", nullptr },
        { "/rack/app.js%00.png", nullptr },
        { "/rack/notes.txt", nullptr },
        { "/rack/README", nullptr },
        { "/rack/missing.js", nullptr },
        { "/rack/big.png", nullptr },
        { "/rack/escape.js", nullptr },
        { "/linked/page.js", nullptr },
        { "/rack", nullptr },
        { "/C:/rack/app.js", nullptr },
    };
    for (const auto& c : cases)
    {
#if defined(_WIN32)
        // Windows: the rows about symbolic links are skipped (the fixture cannot make links there).
        if (juce::StringArray { "/rack/inside.js", "/rack/escape.js", "/linked/page.js" }.contains (c.url))
            continue;
#endif
        const auto served = serveProjectResource (c.url, project);
        if (c.mimeType == nullptr)
            EXPECT_FALSE (served.has_value()) << c.url;
        else
        {
            // ASSERT and not EXPECT, because the next line dereferences the optional; a failure
            // ends the test and the later rows do not run.
            ASSERT_TRUE (served.has_value()) << c.url;
            EXPECT_EQ (served->mimeType, c.mimeType) << c.url;
        }
    }
}

TEST_F (ServedResources, ExtensionTable)
{
    // Extensions are passed with their dot. An empty type means there is none, which goes with
    // notes.txt and README being refused in PathTable. The lookup is a fixed list: ".htm" gets
    // nothing although ".html" does.
    const std::pair<const char*, const char*> table[] {
        { ".html", "text/html" }, { ".js", "text/javascript" }, { ".css", "text/css" }, { ".json", "application/json" },
        { ".svg", "image/svg+xml" }, { ".png", "image/png" }, { ".webp", "image/webp" }, { ".jpg", "image/jpeg" },
        { ".jpeg", "image/jpeg" }, { ".woff2", "font/woff2" }, { ".woff", "font/woff" },
        { ".htm", "" }, { ".txt", "" }, { ".wasm", "" }, { ".map", "" }, { "", "" },
    };
    for (const auto& [extension, type] : table)
        EXPECT_EQ (mimeTypeForExtension (extension), juce::String (type)) << extension;
}

TEST_F (ServedResources, PolicyGoesAfterEveryHeadAndNowhereElse)
{
    const juce::String tag (contentSecurityPolicyTag);
    // Pins the exact length, so any edit of the policy text that adds or removes a character has
    // to change this number as well.
    EXPECT_EQ (tag.length(), 227);
    EXPECT_TRUE (tag.startsWith ("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'self' data: blob:;"));
    EXPECT_TRUE (tag.endsWith ("base-uri 'self'\">"));

    // "/" yields the content of rack/index.html, with the tag directly after the opening head and
    // thus ahead of everything else in it.
    EXPECT_EQ (text (*serveProjectResource ("/", project)),
               "<html><head>" + tag.toStdString() + "<title>a</title></head><body></body></html>");
    // Both lower-case heads get the tag, while the upper-case one stays as it is: the search for
    // the head is case-sensitive, unlike the extension lookup.
    EXPECT_EQ (text (*serveProjectResource ("/rack/two%20heads.html", project)),
               "<head>" + tag.toStdString() + "1</head><head>" + tag.toStdString() + "2</head><HEAD>3</HEAD>");
    EXPECT_EQ (text (*serveProjectResource ("/rack/plain.html", project)), "<html><body>no head here</body></html>");
    EXPECT_EQ (text (*serveProjectResource ("/rack/app.js", project)), "console.log(1);") << "only HTML is touched";
}

TEST (EditorNavigation, Table)
{
    // The root consists of host, port and a long path segment, and ends in a slash. The table
    // changes the segment and the port one at a time, and either change is enough for a refusal.
    const juce::String root = "http://127.0.0.1:4242/0123456789abcdef0123456789abcdef/";
    // Under the root, a path ending in .html in any case passes only below rack/ or
    // implementation/, while the images pass elsewhere too. The ending is judged without query and
    // fragment, so "other/page.HTML?x#y" is refused, and only the last extension counts, so
    // "page.html.png" passes as an image. Outside the root, about:blank is the one row allowed.
    const std::pair<juce::String, bool> cases[] {
        { "about:blank", true },
        { root, true },
        { root + "?x=1", true },
        { root + "rack/index.html", true },
        { root + "rack/index.html?individual=1#top", true },
        { root + "rack/carbon-browser.html", true },
        { root + "implementation/deep/page.HTML", true },
        { root + "other/page.html", false },
        { root + "page.html", false },
        { root + "other/page.HTML?x#y", false },
        { root + "other/image.png", true },
        { root + "rack/img/a.png", true },
        { root + "other/page.html.png", true },
        { "http://127.0.0.1:4242/ffffffffffffffffffffffffffffffff/rack/index.html", false },
        { "http://127.0.0.1:4243/0123456789abcdef0123456789abcdef/rack/index.html", false },
        { "https://example.com/", false },
        { "file:///etc/passwd", false },
        { "about:srcdoc", false },
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ (allowsNavigation (url, root), allowed) << url;
}

TEST (EditorSizing, OpenRackTable)
{
    const juce::Rectangle<int> fullHd (0, 0, 1920, 1080);
    struct Case
    {
        const char* why;
        juce::Rectangle<int> area;
        bool standalone;
        // The fields are zoom, width, height and revision, in that order. An empty record means
        // nothing was stored.
        EditorGeometry stored;
        std::optional<juce::Rectangle<int>> onScreen;
        int width, height, minWidth, minHeight;
    };
    // On 1920 x 1080 the largest opening size is 1277 x 909, seen in the zoom 200 row, and 85 % of
    // it gives 1085 x 773. A stored 1250 x 800 keeps its height, and the width falls to 1123 to
    // hold the aspect. Standalone gets a larger share of the same area, hence 1279. With the
    // window at x = 700, 1220 pixels remain to its right and the width becomes 1216. On the small
    // display the largest, 744 x 530, lies under 1008 x 718 and so replaces it as the minimum.
    const Case cases[] {
        { "nothing stored: 85 % of the largest", fullHd, false, {}, {}, 1085, 773, 1008, 718 },
        { "zoom 69 counts as nothing stored", fullHd, false, { 69, 1200, 855, 0 }, {}, 1085, 773, 1008, 718 },
        { "stored size", fullHd, false, { 83, 1200, 855, 0 }, {}, 1200, 855, 1008, 718 },
        { "stored width cut to the stored height", fullHd, false, { 100, 1250, 800, 0 }, {}, 1123, 800, 1008, 718 },
        { "stored width limited by the largest", fullHd, false, { 200, 2880, 2051, 0 }, {}, 1277, 909, 1008, 718 },
        { "below the smallest: the smallest", fullHd, false, { 70, 700, 499, 0 }, {}, 1008, 718, 1008, 718 },
        { "standalone allowance", fullHd, true, {}, {}, 1279, 911, 1008, 718 },
        { "small display: smallest is the largest", { 0, 0, 1000, 700 }, false, {}, {}, 744, 530, 744, 530 },
        { "on screen: room to the right", fullHd, false, { 100, 1440, 1026, 0 }, juce::Rectangle<int> (700, 0, 100, 100), 1216, 866, 1008, 718 },
        { "on screen: room below", fullHd, false, { 100, 1440, 1026, 0 }, juce::Rectangle<int> (0, 300, 100, 100), 1008, 718, 1008, 718 },
    };
    for (const auto& c : cases)
    {
        const auto layout = layOutOpenRack (c.area, c.standalone, c.stored, c.onScreen);
        EXPECT_EQ (layout.width, c.width) << c.why;
        EXPECT_EQ (layout.height, c.height) << c.why;
        EXPECT_EQ (layout.limits.minWidth, c.minWidth) << c.why;
        EXPECT_EQ (layout.limits.minHeight, c.minHeight) << c.why;
        // The maximum stays 2880 x 2051 in every row: the display restricts the opening size and
        // can lower the minimum, but does not touch this limit.
        EXPECT_EQ (layout.limits.maxWidth, 2880) << c.why;
        EXPECT_EQ (layout.limits.maxHeight, 2051) << c.why;
        EXPECT_EQ (layout.geometry.width, c.width) << c.why;
        // The zoom handed back is worked out from the opening width, not copied from the record,
        // so a record cut to fit does not keep its old zoom.
        EXPECT_EQ (layout.geometry.zoom, zoomForWidth (c.width)) << c.why;
    }
    EXPECT_EQ (layOutOpenRack (fullHd, false, { 90, 1300, 926, 7 }, {}).geometry.revision, 7) << "the revision read goes back";
    // Zoom is the width as a percentage of 1440: 1085 gives 75.3, so 75, and 2880 gives 200. A
    // width of 640 would be 44 and is raised to the lowest zoom, 70.
    EXPECT_EQ (zoomForWidth (1085), 75);
    EXPECT_EQ (zoomForWidth (640), 70);
    EXPECT_EQ (zoomForWidth (2880), 200);
}

TEST (EditorSizing, SingleModuleTable)
{
    const juce::Rectangle<int> fullHd (0, 0, 1920, 1080);
    struct Case
    {
        const char* why;
        bool expanded;
        // currentWidth is 0 for a new editor. A current width that differs from lastSet counts as
        // a resize by the user and replaces the remembered one.
        int currentWidth, lastSet, remembered;
        std::optional<juce::Rectangle<int>> area;
        int width, height, remembers;
    };
    // Height follows width: 1024 gives 161 collapsed and 661 expanded. At 1900 the expanded panel
    // would be too tall, so the height stops at 910 and the width shrinks to 1410. The remembered
    // width is stored before any limit applies: 1900, 500 and 2400 come back unchanged although
    // 1410, 640 and 1920 are used, so a cramped display does not overwrite the user's choice.
    const Case cases[] {
        { "new editor: the collapsed strip", false, 0, 0, 1024, fullHd, 1024, 161, 1024 },
        { "expanded", true, 1024, 1024, 1024, fullHd, 1024, 661, 1024 },
        { "a user resize is remembered", true, 1300, 1024, 1024, fullHd, 1300, 839, 1300 },
        { "the height limits the expanded panel", true, 1900, 1024, 1024, fullHd, 1410, 910, 1900 },
        { "never below 640", false, 500, 1024, 1024, fullHd, 640, 100, 500 },
        { "never above 1920", false, 0, 0, 2400, std::nullopt, 1920, 301, 2400 },
        { "narrow display", false, 0, 0, 1024, juce::Rectangle<int> (0, 0, 800, 600), 800, 125, 1024 },
    };
    for (const auto& c : cases)
    {
        const auto layout = layOutModule (c.expanded, c.currentWidth, c.lastSet, c.remembered, c.area, false);
        EXPECT_EQ (layout.width, c.width) << c.why;
        EXPECT_EQ (layout.height, c.height) << c.why;
        EXPECT_EQ (layout.rememberedWidth, c.remembers) << c.why;
        EXPECT_EQ (layout.limits.minWidth, 640) << c.why;
        EXPECT_EQ (layout.limits.maxWidth, 1920) << c.why;
        // The height limits are those of the narrowest and widest strip or panel, 640 and 1920
        // wide, so they must change whenever the view expands or collapses. They do not depend on
        // the display.
        EXPECT_EQ (layout.limits.minHeight, c.expanded ? 413 : 100) << c.why;
        EXPECT_EQ (layout.limits.maxHeight, c.expanded ? 1239 : 301) << c.why;
    }
}

TEST (PalettePlacement, Table)
{
    const juce::Rectangle<int> area (0, 0, 1920, 1080);
    struct Case
    {
        const char* why;
        juce::Rectangle<int> editor, area, palette;
    };
    // The palette is 360 wide and takes the editor's top and height. It goes right if it fits (100
    // + 1085 = 1185), else left (835 - 360 = 475). With 120 pixels on the right and none on the
    // left it is pushed in to 1920 - 360 = 1560 and overlaps the editor. Height is capped at the
    // display's, and the top is moved so that the palette stays inside: 1080 - 500 = 580. The
    // second display shows that the area's own origin counts, not zero.
    const Case cases[] {
        { "room on the right", { 100, 50, 1085, 773 }, area, { 1185, 50, 360, 773 } },
        { "at the right edge, more room left", { 835, 50, 1085, 773 }, area, { 475, 50, 360, 773 } },
        { "little room either side, less on the left: kept inside on the right", { 0, 50, 1800, 773 }, area, { 1560, 50, 360, 773 } },
        { "narrow display: as wide as the display", { 0, 0, 300, 200 }, { 0, 0, 300, 600 }, { 0, 0, 300, 200 } },
        { "taller than the display", { 100, 0, 800, 2000 }, area, { 900, 0, 360, 1080 } },
        { "above the display", { 100, -40, 800, 500 }, area, { 900, 0, 360, 500 } },
        { "below the bottom", { 100, 900, 800, 500 }, area, { 900, 580, 360, 500 } },
        { "second display", { 2000, 100, 800, 500 }, { 1920, 0, 1280, 1024 }, { 2800, 100, 360, 500 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (paletteBounds (c.editor, c.area), c.palette) << c.why;
}
} // namespace
} // namespace vantor
