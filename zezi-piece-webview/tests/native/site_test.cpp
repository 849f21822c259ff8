// Inline sites without a display: URLs, path resolution, file opening and types.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "native/site.hpp"
#include "native/webview_host.hpp"

namespace zezi_piece_webview::native {
namespace {

namespace fs = std::filesystem;
using Segments = std::optional<std::vector<std::string>>;

// Checks, with no display, the steps from a site name to its URLs, from a URL to path segments,
// from segments to an open descriptor and from a file name to a MIME type, plus the navigation
// verdicts for a page of such a site. Each test runs a table of inputs and expected results, with
// SCOPED_TRACE naming the failing row. The base URL is the prefix that within_site and
// decide_site_navigation compare against, and site_file_segments yields the kind of list
// open_site_file takes. Only the OpenSiteFile fixture touches the disk.
TEST(SiteUrls, BaseAndStartUrls)
{
    // Leading, trailing and doubled slashes vanish, so "/a//b/" gives "a/b/", and a base ends in
    // exactly one slash. Escaping works on bytes: "#" becomes %23 instead of starting a fragment,
    // and the two UTF-8 bytes C3 A9 become %C3%A9.
    const std::vector<std::pair<std::string, std::string>> bases{
        {"help", "zezi-site://assets/help/"},
        {"docs/help", "zezi-site://assets/docs/help/"},
        {"/a//b/", "zezi-site://assets/a/b/"},
        {"my site#1", "zezi-site://assets/my%20site%231/"},
        {"caf\xC3\xA9", "zezi-site://assets/caf%C3%A9/"},
    };
    for (const auto& [site, base] : bases) {
        SCOPED_TRACE(site);
        EXPECT_EQ(site_base_url(site), base);
    }
    // A null start page selects index.html; a given name is appended to the base.
    EXPECT_EQ(site_start_url("zezi-site://assets/help/", nullptr), "zezi-site://assets/help/index.html");
    EXPECT_EQ(site_start_url("zezi-site://assets/help/", ""), "zezi-site://assets/help/");
    EXPECT_EQ(site_start_url("zezi-site://assets/help/", "start.html"), "zezi-site://assets/help/start.html");
}

TEST(SiteUrls, OnlyTheSiteAndABlankPageAreWithin)
{
    const std::string base = "zezi-site://assets/help/";
    // The slash ending the base keeps "helpdesk/" out and also excludes "help" without a slash.
    // The comparison is case-sensitive, and about:blank counts only as the whole URL.
    const std::vector<std::pair<std::string, bool>> cases{
        {"zezi-site://assets/help/index.html", true},
        {"zezi-site://assets/help/a/b.html?x#y", true},
        {"zezi-site://assets/help/", true},
        {"about:blank", true},
        {"zezi-site://assets/helpdesk/index.html", false},
        {"zezi-site://assets/other/index.html", false},
        {"zezi-site://assets/help", false},
        {"ZEZI-SITE://assets/help/index.html", false},
        {"https://example.org/help/", false},
        {"about:blank#x", false},
    };
    for (const auto& [uri, within] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(within_site(uri, base), within);
    }
}

TEST(SiteFileSegments, DecodesPathsAndRejectsEverythingLeavingTheFolder)
{
    // Query and fragment are dropped before the path is judged. The dot check must see decoded
    // text, since %2e%2e means "..", and an encoded slash or NUL rejects the whole URL. Only a
    // segment that is exactly "." or ".." is refused, so "..a" and "b.." pass. A trailing slash
    // leaves an empty last segment, which names no file.
    const std::vector<std::pair<std::string, Segments>> cases{
        {"zezi-site://assets/help/index.html", std::vector<std::string>{"help", "index.html"}},
        {"zezi-site://assets/a.css?v=2#top", std::vector<std::string>{"a.css"}},
        {"zezi-site://assets/my%20site/caf%C3%A9.png",
         std::vector<std::string>{"my site", "caf\xC3\xA9.png"}},
        {"zezi-site://assets/..a/b..", std::vector<std::string>{"..a", "b.."}},
        {"zezi-site://assets/", std::nullopt},
        {"zezi-site://assets/help/", std::nullopt},
        {"zezi-site://assets/help//index.html", std::nullopt},
        {"zezi-site://assets/help/../secret", std::nullopt},
        {"zezi-site://assets/help/./index.html", std::nullopt},
        {"zezi-site://assets/%2e%2e/secret", std::nullopt},
        {"zezi-site://assets/help/..%2f..%2fsecret", std::nullopt},
        {"zezi-site://assets/help/a%00.html", std::nullopt},
        {"zezi-site://assets/help/a%2", std::nullopt},
        {"zezi-site://assets/help/a%zz", std::nullopt},
        {"zezi-site://other/help/index.html", std::nullopt},
        {"zezi-site://assets.evil/help/index.html", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& [uri, expected] : cases) {
        SCOPED_TRACE(uri);
        EXPECT_EQ(site_file_segments(uri), expected);
    }
}

TEST(SiteMimeType, ByExtensionInAnyCase)
{
    // The extension is what follows the last dot of the last path component: "v1.2/README" has
    // none, and "archive.tar.gz" is looked up as "gz". A name whose only dot comes first, such as
    // ".html", counts as having no extension.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"index.html", "text/html"},
        {"INDEX.HTM", "text/html"},
        {"site.css", "text/css"},
        {"app.js", "text/javascript"},
        {"data.json", "application/json"},
        {"logo.svg", "image/svg+xml"},
        {"photo.JPeG", "image/jpeg"},
        {"font.woff2", "font/woff2"},
        {"notes.txt", "text/plain"},
        {"archive.tar.gz", "application/octet-stream"},
        {"README", "application/octet-stream"},
        {".html", "application/octet-stream"},
        {"page.", "application/octet-stream"},
        {"css/.html", "application/octet-stream"},
        {"v1.2/README", "application/octet-stream"},
        {"v1.2/site.css", "text/css"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(std::string(site_mime_type(name)), type);
    }
}

// Gives each test a real tree in which "served" is the root handed to open_site_file and "outside"
// lies beside it, so a read that escapes the root would return "secret" instead of "none".
class OpenSiteFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps parallel runs apart. Tests within one process reuse the path, so
        // TearDown must remove the tree before the next SetUp creates its links again.
        temp = fs::temp_directory_path() / ("zezi-site-test-" + std::to_string(::getpid()));
        fs::create_directories(temp / "served/help/deep");
        fs::create_directories(temp / "outside");
        write(temp / "served/help/index.html", "index");
        write(temp / "served/help/deep/page.html", "deep");
        write(temp / "outside/secret.txt", "secret");
        // Both the absolute and the relative link point at a file that exists, so "none" for them
        // means the link was refused, not that its target was missing.
        fs::create_symlink(temp / "outside/secret.txt", temp / "served/help/link.txt");
        fs::create_symlink("../../outside/secret.txt", temp / "served/help/relative.txt");
        // Puts a link in the middle of a path, which checks the folders on the way as well as the
        // last component.
        fs::create_directory_symlink(temp / "outside", temp / "served/help/linked");
        fs::create_symlink("index.html", temp / "served/help/inside-link.html");
        // Opening a pipe for reading normally blocks until a writer appears, and none ever does
        // here: an open that waited would hang the test.
        ASSERT_EQ(::mkfifo((temp / "served/help/pipe").c_str(), 0600), 0);
        folder = ::open((temp / "served").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
    }
    void TearDown() override
    {
        ::close(folder);
        fs::remove_all(temp);
    }
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before a test reads it.
    static void write(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }
    // The file's text, or "none" when it does not open.
    std::string read(const std::vector<std::string>& segments) const
    {
        const int fd = open_site_file(folder, segments);
        if (fd < 0) return "none";
        // One read is enough because the longest text in the tree is six bytes. A failed read
        // yields an empty string, which stays distinct from "none".
        char buffer[64];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        ::close(fd);
        return std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    }

    fs::path temp;
    int folder = -1;
};

TEST_F(OpenSiteFile, ReadsFilesUnderTheFolderOnly)
{
    // These segments bypass site_file_segments, so open_site_file has to refuse ".." by itself. An
    // empty list names no file and opens nothing.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"help", "index.html"}, "index"},
        {{"help", "deep", "page.html"}, "deep"},
        {{"help", "missing.html"}, "none"},
        {{"help"}, "none"},  // a folder: no listing
        {{"help", "deep"}, "none"},
        {{"help", "link.txt"}, "none"},
        {{"help", "relative.txt"}, "none"},
        {{"help", "linked", "secret.txt"}, "none"},
        {{"help", "inside-link.html"}, "none"},  // no link is followed, even one staying inside
        {{"help", "pipe"}, "none"},
        {{"..", "outside", "secret.txt"}, "none"},
        {{"help", "..", "..", "outside", "secret.txt"}, "none"},
        {{}, "none"},
    };
    for (const auto& [segments, text] : cases) {
        SCOPED_TRACE(testing::PrintToString(segments));
        EXPECT_EQ(read(segments), text);
    }
    // With standard input closed, a folder on the way opens as descriptor 0.
    const int input = ::dup(0);
    // Without a saved copy, descriptor 0 could not be restored after the check.
    ASSERT_GE(input, 0);
    ::close(0);
    // POSIX open returns the lowest free number, so 0 is a valid descriptor here; treating it as a
    // failure would break these reads. The second path passes through two folders.
    EXPECT_EQ(read({"help", "index.html"}), "index");
    EXPECT_EQ(read({"help", "deep", "page.html"}), "deep");
    ::dup2(input, 0);
    ::close(input);
}

TEST(DecideSiteNavigation, LinksWithinTheSiteNavigateAndLeavingGoesToTheProgram)
{
    const std::string base = "zezi-site://assets/help/";
    struct Step {
        const char* name;
        bool own_load;  // the program asks for a load first
        WebKitNavigationType type;
        const char* uri;
        Verdict verdict;
    };
    // A clicked link is judged by its target: inside the site it navigates, elsewhere it goes to
    // the program. Other loads also need a pending load of the program's own, so a refresh is
    // refused even within the site.
    const std::vector<Step> steps{
        {"the entry page", true, WEBKIT_NAVIGATION_TYPE_OTHER, "zezi-site://assets/help/index.html",
         Verdict::Allow},
        {"a link within", false, WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, "zezi-site://assets/help/b.html",
         Verdict::Allow},
        {"a link to the web", false, WEBKIT_NAVIGATION_TYPE_LINK_CLICKED, "https://example.org/",
         Verdict::Link},
        {"a link to another site", false, WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
         "zezi-site://assets/other/a.html", Verdict::Link},
        {"the program's load elsewhere", true, WEBKIT_NAVIGATION_TYPE_OTHER, "https://example.org/",
         Verdict::Link},
        {"a refresh elsewhere", false, WEBKIT_NAVIGATION_TYPE_OTHER, "https://example.org/", Verdict::Refuse},
        {"a refresh within", false, WEBKIT_NAVIGATION_TYPE_OTHER, "zezi-site://assets/help/c.html",
         Verdict::Refuse},
        {"a form within", false, WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED, "zezi-site://assets/help/c.html",
         Verdict::Refuse},
        {"back within", false, WEBKIT_NAVIGATION_TYPE_BACK_FORWARD, "zezi-site://assets/help/index.html",
         Verdict::Allow},
        {"a blank page", true, WEBKIT_NAVIGATION_TYPE_OTHER, "about:blank", Verdict::Allow},
    };
    // One state serves all rows, so a count left over from one row would change the verdict of the
    // next.
    NavigationState state;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.own_load) ++state.own_loads_pending;
        EXPECT_EQ(decide_site_navigation(state, s.type, false, s.uri, base), s.verdict);
        // A pending load is used up even when the verdict is Link. If "the program's load
        // elsewhere" left its count at 1, the refresh after it would pass as the program's own.
        EXPECT_EQ(state.own_loads_pending, 0);
    }
}

}  // namespace
}  // namespace zezi_piece_webview::native
