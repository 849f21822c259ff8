/*
 * Checks the plain value types of the HTTP part: how errors and methods are written as text, what
 * a fresh request or response contains, and how headers are appended and looked up. The tests work
 * on values alone and send nothing through a client. The clone test covers the one piece of shared
 * state, the body storage that a copied request has in common with its original.
 */
#include "zezi_part_http/error.hpp"
#include "zezi_part_http/message.hpp"

#include <gtest/gtest.h>

namespace zezi_http {
namespace {

TEST(HttpErrorText, EveryVariantPrintsItsDisplayForm) {
    struct Case {
        HttpError error;
        char const* text;
    };
    Case const cases[] = {
        {HttpError::bad_url("ftp://x"), R"(BadUrl("ftp://x"))"},
        {HttpError::timeout(), "Timeout"},
        {HttpError::dns(), "Dns"},
        {HttpError::connect(), "Connect"},
        {HttpError::tls("winhttp secure failure 12175"), R"(Tls("winhttp secure failure 12175"))"},
        {HttpError::io("the WebSocket is closed"), R"(Io("the WebSocket is closed"))"},
        {HttpError::cancelled(), "Cancelled"},
        {HttpError::unsupported(), "Unsupported"},
        {HttpError::too_many_redirects(), "TooManyRedirects"},
        {HttpError::status_code(503), "Status(503)"},
        {HttpError::status_code(0), "Status(0)"},
        {HttpError::io(R"(say "hi")"), R"(Io("say \"hi\""))"},
        {HttpError::io("back\\slash"), R"(Io("back\\slash"))"},
        {HttpError::io("line\nbreak\ttab\r"), R"(Io("line\nbreak\ttab\r"))"},
        {HttpError::io(std::string("nul\0x", 5)), R"(Io("nul\0x"))"},
        {HttpError::io("bell\x07"), R"(Io("bell\u{7}"))"},
        {HttpError::io("caf\xc3\xa9"), "Io(\"caf\xc3\xa9\")"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(to_string(c.error), c.text);
        EXPECT_EQ(fmt::format("{}", c.error), c.text);
    }
}

// The numbers 0, 5 and 9 are fixed, so an enumerator inserted or moved ahead of them breaks this
// test.
TEST(HttpErrorText, VariantsAreNumberedInTheirFixedOrder) {
    EXPECT_EQ(static_cast<int>(HttpError::bad_url("").kind), 0);
    EXPECT_EQ(static_cast<int>(HttpError::io("").kind), 5);
    EXPECT_EQ(static_cast<int>(HttpError::status_code(1).kind), 9);
}

TEST(HttpMethodText, SixMethodsCutFromThePool) {
    struct Case {
        HttpMethod method;
        char const* text;
    };
    Case const cases[] = {{HttpMethod::Get, "GET"},     {HttpMethod::Post, "POST"},
                          {HttpMethod::Put, "PUT"},     {HttpMethod::Delete, "DELETE"},
                          {HttpMethod::Patch, "PATCH"}, {HttpMethod::Head, "HEAD"}};
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(method_text(c.method), c.text);
    }
}

TEST(HttpRequestHeaders, AppendKeepsOrderDuplicatesAndCase) {
    // The calls nest, so the innermost append runs first: Accept leads the list and X-Empty ends
    // it. Empty names and values are kept.
    auto request = header(header(header(header(HttpRequest(HttpMethod::Get, "http://a/"), "Accept", "a"), "accept", "b"),
                                 "", ""),
                          "X-Empty", "");
    HeaderList const expected = {{"Accept", "a"}, {"accept", "b"}, {"", ""}, {"X-Empty", ""}};
    EXPECT_EQ(request.headers, expected);
    // Lookup ignores case and returns the first match, hence "a" and not the later "b".
    EXPECT_EQ(find_header(request.headers, "ACCEPT"), "a");
    EXPECT_FALSE(find_header(request.headers, "Accept-Language"));
    // Both names have six letters and differ in the last one, so comparing lengths or a prefix
    // would not be enough.
    EXPECT_FALSE(header_name_eq("Accept", "Accepu"));
}

TEST(HttpRequestDefaults, NewRequestHasNothingButMethodAndUrl) {
    HttpRequest request(HttpMethod::Post, "http://127.0.0.1/x");
    EXPECT_EQ(request.method, HttpMethod::Post);
    EXPECT_EQ(request.url, "http://127.0.0.1/x");
    EXPECT_TRUE(request.headers.empty());
    EXPECT_TRUE(request.protocols.empty());
    EXPECT_TRUE(request.body.is_empty());
    EXPECT_FALSE(request.timeout);
    EXPECT_FALSE(request.exchange_timeout);
    EXPECT_FALSE(request.upload_progress);
    EXPECT_FALSE(request.transport_hint);
    EXPECT_EQ(request.options, (RequestOptions{1, 1, 0}));
}

struct OnceReader : BodyReader {
    std::expected<std::size_t, std::string> read(std::span<std::uint8_t>) override { return 0; }
};

TEST(HttpRequestClone, SharesBufferAndStreamCell) {
    HttpRequest request(HttpMethod::Put, "http://127.0.0.1/");
    request.body = HttpBody::stream(std::make_unique<OnceReader>(), std::nullopt);
    HttpRequest copy = request;
    auto& a = std::get<HttpBody::Stream>(request.body.value);
    auto& b = std::get<HttpBody::Stream>(copy.body.value);
    // Copying a request copies a reference to the stream cell, not the reader. Taking the reader
    // through the copy therefore leaves the original with null, and just one of the two can send
    // the body.
    EXPECT_NE(b.cell->take(), nullptr);
    EXPECT_EQ(a.cell->take(), nullptr);

    request.body = HttpBody::shared(std::string_view("abc"));
    copy = request;
    // Comparing addresses rather than contents proves that the copy points at the same buffer.
    EXPECT_EQ(std::get<HttpBody::Shared>(copy.body.value).bytes.get(),
              std::get<HttpBody::Shared>(request.body.value).bytes.get());
}

TEST(HttpResponseDefaults, NoTransferInfoUnlessReported) {
    HttpResponse response;
    EXPECT_FALSE(response.info);
    EXPECT_EQ(TransferInfo{}.redirects, 0u);
}

} // namespace
} // namespace zezi_http
