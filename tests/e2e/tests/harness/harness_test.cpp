// Checks of the end-to-end harness itself, which run without the program: the
// request lines it writes decode as the server decodes them, replies and
// screenshots are read back, the served feeds are valid documents, and a program
// that ends at once is reported instead of waited for.
#include <gtest/gtest.h>

#include "vozidero_e2e/app_process.hpp"
#include "vozidero_e2e/control_client.hpp"
#include "vozidero_e2e/feed_server.hpp"
#include "vozidero_feed/convert.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero_e2e {
namespace {

namespace dv = dodi_vedavi;

// Each step goes out through request_line and comes back through decode_step, and has to compare
// equal to the one sent. A field lost or renamed on either side therefore fails here.
TEST(RequestLine, CarriesTheTokenAndAStepTheServerDecodes)
{
    // The steps set different fields and leave the rest at their defaults, down to Undo, which
    // sets none, so the comparison also covers the fields left unset.
    const std::vector<dv::Step> steps = {
        dv::Tap{.id = "refresh"},
        dv::Input{.id = "subscribe-url", .text = "http://127.0.0.1:1/a.rss"},
        dv::WebEval{.id = "reader-web", .script = "document.title", .contains = "Harbour"},
        dv::Screenshot{.name = "home"},
        dv::Undo{},
    };
    for (const auto& step : steps) {
        const std::string line = request_line("t0k", step);
        SCOPED_TRACE(line);
        // request_line returns the text without a line end.
        EXPECT_EQ(line.find('\n'), std::string::npos);
        const auto request = dv::Json::parse(line);
        EXPECT_EQ(request.at("token"), "t0k");
        // The step is written out as text again because JsonReader works on text, not on a parsed
        // Json value.
        const std::string step_text = request.at("step").dump();
        dv::JsonReader reader(step_text);
        const auto decoded = dv::decode_step(reader);
        ASSERT_TRUE(decoded) << decoded.error().description;
        EXPECT_EQ(*decoded, step);
    }
}

TEST(ParseReply, ReadsEveryReplyTheServerWrites)
{
    namespace engine = dodi_vedavi_engine;
    // reply_ok sets neither the screenshot nor the unsupported mark, so both are filled in by hand
    // to bring every field into the round trip.
    Reply shot = engine::reply_ok();
    shot.png_base64 = "iVBO";
    Reply unsupported = engine::reply_ok();
    unsupported.screenshot_unsupported = true;
    const Reply replies[] = {engine::reply_ok(), engine::reply_fail("no element \"x\"", engine::Retry::Yes),
                             engine::reply_fail("bad token", engine::Retry::No), shot, unsupported};
    for (const Reply& reply : replies) {
        std::string line = engine::reply_line(reply);
        SCOPED_TRACE(line);
        // parse_reply is given the line without its line end. The check stops the test before
        // pop_back could run on an empty string, which is undefined.
        ASSERT_TRUE(line.ends_with('\n'));
        line.pop_back();
        const auto parsed = parse_reply(line);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, reply);
    }
    EXPECT_EQ(describe(engine::reply_ok()), "ok");
    EXPECT_EQ(describe(engine::reply_fail("no element", engine::Retry::Yes)), "no element [retryable]");

    // In order: no text, characters after a complete object, an array in place of an object, a
    // missing "ok", and an "ok" that is a number rather than a boolean.
    for (const char* bad : {"", "{\"ok\":false}x", "[true]", "{\"error\":\"x\"}", "{\"ok\":1}"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_reply(bad));
    }
}

TEST(Base64Decode, GivesTheBytesOrNothing)
{
    // The optional keeps two outcomes apart: empty text decodes to an empty string, while
    // malformed text gives nullopt. The malformed ones are a length that is not a multiple of
    // four, a lone digit holding only six bits, padding before the end, and a character outside
    // the alphabet.
    const struct {
        const char* text;
        std::optional<std::string> bytes;
    } cases[] = {
        {"", std::string()},
        {"Zg==", std::string("f")},
        {"Zm8=", std::string("fo")},
        {"Zm9v", std::string("foo")},
        {"iVBORw0KGgo=", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"Zm9", std::nullopt},
        {"Z===", std::nullopt},
        {"Zg==Zm9v", std::nullopt},
        {"Zm9v!A==", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
    // Every byte value comes back from the engine's encoding.
    std::vector<std::uint8_t> bytes(256);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i);
    // The lengths cover each kind of padding: 3 and 255 divide by three and need none, 2 needs one
    // sign, and 1 and 256 (85 × 3 + 1) need two.
    for (std::size_t length : {0, 1, 2, 3, 255, 256}) {
        SCOPED_TRACE(length);
        const std::span<const std::uint8_t> part(bytes.data(), length);
        EXPECT_EQ(base64_decode(dodi_vedavi_engine::base64_encode(part)), std::string(part.begin(), part.end()));
    }
}

TEST(FeedServer, ServesDocumentsTheReaderParses)
{
    FeedServer feeds;
    const struct {
        std::string text;
        std::string url;
        const FeedDocument* document;
    } cases[] = {{feeds.rss_text(), feeds.rss_url(), &feeds.rss}, {feeds.atom_text(), feeds.atom_url(), &feeds.atom}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // The text goes straight to the parser, without a request to the server; the address is
        // passed along beside it.
        const auto parsed = vozidero_feed::parse_feed(c.text, c.url);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->title, c.document->title);
        // The loop below indexes both lists by the same number, so a differing count has to end
        // the test first.
        ASSERT_EQ(parsed->entries.size(), c.document->entries.size());
        for (std::size_t i = 0; i < parsed->entries.size(); ++i) {
            EXPECT_EQ(parsed->entries[i].title, c.document->entries[i].title);
            ASSERT_TRUE(parsed->entries[i].url);
            EXPECT_TRUE(parsed->entries[i].url->starts_with("http://127.0.0.1:"));
            ASSERT_TRUE(parsed->entries[i].published);
            // The marker may be in the content or, when an entry has none, in the summary. An
            // entry with neither is searched as empty text.
            EXPECT_NE(parsed->entries[i].content_html.value_or(parsed->entries[i].summary.value_or(""))
                          .find(c.document->entries[i].body_marker),
                      std::string::npos);
        }
    }
}

TEST(AppProcess, AProgramThatEndsAtOnceIsReportedNotWaitedFor)
{
    zezi_persistence::testing::TempDir home;
    // Leaving out `connect` makes launch wait for a control server, which /bin/true never starts.
    const auto app = AppProcess::launch({.program = "/bin/true", .home = home.path(), .log = home / "log.txt"});
    ASSERT_FALSE(app);
    EXPECT_NE(app.error().find("ended before its control server answered"), std::string::npos) << app.error();
}

TEST(AppProcess, WithoutAControlServerTheProcessIsAnsweredAndItsExitStatusKept)
{
    zezi_persistence::testing::TempDir home;
    // One program succeeds and one fails, so a status that was always reported as 0 would be
    // noticed.
    for (const auto& [program, status] : {std::pair{"/bin/true", 0}, std::pair{"/bin/false", 1}}) {
        SCOPED_TRACE(program);
        const auto app =
            AppProcess::launch({.program = program, .home = home.path(), .log = home / "log.txt", .connect = false});
        ASSERT_TRUE(app) << app.error();
        // The exit is awaited before the status is read; thirty seconds is only the upper limit.
        ASSERT_TRUE((*app)->wait_exit(std::chrono::seconds(30)));
        EXPECT_EQ((*app)->exit_status(), status);
    }
}

TEST(AppProcess, FreshFoldersAreMadeUnderHome)
{
    zezi_persistence::testing::TempDir home;
    // The launch is expected to fail, yet the folders must be there afterwards. "logs" comes from
    // the log path given here, so a missing parent of the log file is made too.
    ASSERT_FALSE(AppProcess::launch({.program = "/bin/true", .home = home.path(), .log = home / "logs" / "log.txt"}));
    for (const char* sub : {".config", ".local/share", ".cache", "tmp", "run", "logs"}) {
        SCOPED_TRACE(sub);
        EXPECT_TRUE(std::filesystem::is_directory(home / sub));
    }
}

}  // namespace
}  // namespace vozidero_e2e
