// Reference resolution against the examples of RFC 3986 section 5.4.

#include <gtest/gtest.h>

#include "url.hpp"

namespace vozidero_feed {
namespace {

// Passes references to url::resolve and compares the resulting strings, first a table of
// references against one base, then single cases whose bases have no path, no host part or no
// scheme. Each case is a separate call with its own base and reference, so no state passes between
// them.
TEST(UrlResolve, Rfc3986Examples)
{
    // The base has a path parameter and a query, so the cases show what survives: "?y" keeps d;p
    // and replaces q, "#s" keeps both, and "g" drops both.
    const std::string base = "http://a/b/c/d;p?q";
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // Abnormal examples.
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http:g"},
        // White space around an address in a feed is not part of it.
        {"  \n g \t", "http://a/b/c/g"},
    };
    for (const auto& [reference, expected] : cases) {
        // The cases share one check, so the trace names the reference that failed; EXPECT_EQ lets
        // the rest still run.
        SCOPED_TRACE(reference);
        EXPECT_EQ(url::resolve(base, reference), expected);
    }
}

TEST(UrlResolve, BaseWithoutPathOrScheme)
{
    // The base ends at its host, so the result gains the slash that starts the path.
    EXPECT_EQ(url::resolve("https://h.example", "a"), "https://h.example/a");
    EXPECT_EQ(url::resolve("asset:demo/feeds/a.xml", "b.xml"), "asset:demo/feeds/b.xml");
    // With a base that is no address, the reference comes back unchanged, whether rooted as here
    // or relative as below.
    EXPECT_EQ(url::resolve("not a url", "/x"), "/x");
    EXPECT_EQ(url::resolve("", "rel/x"), "rel/x");
}

}  // namespace
}  // namespace vozidero_feed
