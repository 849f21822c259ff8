/*
 * Checks what a client hands to its transport: the normalized URL, merged headers, timeouts,
 * cookies and the encoded body. Most tests go through the Prepared fixture, whose send_request
 * reports whether an exchange was started. If it was, exchange() shows the prepared request; if
 * not, the collected result holds the error. The redirect tests answer the first exchange and then
 * inspect the follow-up, and the file tests use a temporary directory that outlives the request.
 */
#include "http_harness.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zezi_http::test {
namespace {

// Reads a stream body to its end.
std::string drain(ExchangeBody const& body) {
    auto const& stream = std::get<ExchangeBody::Stream>(body.value);
    // Taking the reader empties the cell, so a given body can be drained only once.
    auto reader = stream.cell->take();
    EXPECT_TRUE(reader);
    std::string out;
    // With seven bytes per read, longer bodies arrive in many pieces that break in the middle of
    // lines.
    std::uint8_t buffer[7];
    for (;;) {
        auto n = reader->read(buffer);
        EXPECT_TRUE(n);
        // Zero bytes means the end of the body. A read error also leaves the loop, after the
        // expectation above has recorded the failure.
        if (!n || *n == 0)
            break;
        out.append(reinterpret_cast<char*>(buffer), *n);
    }
    return out;
}

// Holds one request with its harness and result. Members are destroyed in reverse order, so the
// handle goes before the result and the transport it was sent with.
struct Prepared {
    Harness h;
    Collected got;
    std::optional<RequestHandle> handle;

    // Sends the request and answers whether it reached the transport.
    bool send_request(HttpRequest request, ClientConfig* config = nullptr) {
        // A given config is moved from and cannot be used again. It should come from this
        // fixture's own h.config(), since the exchange is counted on h.transport.
        auto client = config ? new_client(std::move(*config)) : h.client();
        handle.emplace(send(client, std::move(request), got.completion()));
        return h.transport->exchange_count() == 1;
    }
    // Call this only after a send that reached the transport. It refers to the latest exchange,
    // which after a redirect is the follow-up.
    ExchangeRequest const& exchange() { return h.last()->request(); }
};

TEST(ExchangePreparation, BadUrlCarriesTheTextAsGiven) {
    char const* const bad[] = {"", "   ", "not a url", "http://", "ftp://127.0.0.1/file", "ws://127.0.0.1/",
                               "mailto:someone@example.com", " http://exa mple.com/ ", "http://[::1/"};
    for (char const* url : bad) {
        SCOPED_TRACE(url);
        Prepared p;
        EXPECT_FALSE(p.send_request(HttpRequest(HttpMethod::Get, url)));
        EXPECT_EQ(p.got.only(), std::unexpected(HttpError::bad_url(url)));
    }
}

TEST(ExchangePreparation, UrlIsTrimmedAndNormalized) {
    struct Case {
        char const* given;
        char const* sent;
    };
    // Outer spaces are cut while an inner one becomes %20. Scheme and host are lower-cased, the
    // scheme's default port is dropped, /x/../y collapses to /y, and an empty path becomes a
    // slash.
    Case const cases[] = {
        {"  http://127.0.0.1/a b  ", "http://127.0.0.1/a%20b"},
        {"HTTP://LocalHost:80/x/../y", "http://localhost/y"},
        {"https://127.0.0.1:443", "https://127.0.0.1/"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.given);
        Prepared p;
        ASSERT_TRUE(p.send_request(HttpRequest(HttpMethod::Get, c.given)));
        EXPECT_EQ(p.exchange().url, c.sent);
    }
}

TEST(ExchangePreparation, DefaultHeadersYieldToTheRequestsCaseInsensitively) {
    Prepared p;
    ClientConfig config = p.h.config();
    config.default_headers = {{"User-Agent", "zezi"}, {"Accept", "*/*"}, {"X-Default", "d"}};
    HttpRequest request(HttpMethod::Get, "http://127.0.0.1/");
    request = header(std::move(request), "user-agent", "mine");
    request = header(std::move(request), "X-Dup", "1");
    request = header(std::move(request), "X-Dup", "2");
    ASSERT_TRUE(p.send_request(std::move(request), &config));
    // The default User-Agent gives way to the request's "user-agent". The remaining defaults come
    // first, followed by the request's own headers in their order, with both X-Dup entries kept.
    HeaderList const expected = {
        {"Accept", "*/*"}, {"X-Default", "d"}, {"user-agent", "mine"}, {"X-Dup", "1"}, {"X-Dup", "2"}};
    EXPECT_EQ(p.exchange().headers, expected);
}

TEST(ExchangePreparation, HeadersWithLineBreaksOrNulAreRefusedBeforeSending) {
    struct Case {
        char const* name;
        std::string header_name;
        std::string value;
    };
    // A line break inside a header would start a new header line on the wire, so a single CR or LF
    // is enough to refuse it, in names as well as values. Strings holding NUL are built with a
    // length, or they would be cut short.
    Case const cases[] = {
        {"CR LF in a value", "X-A", "ok\r\nInjected: yes"},
        {"LF in a value", "X-A", "a\nb"},
        {"CR in a value", "X-A", "a\rb"},
        {"NUL in a value", "X-A", std::string("a\0b", 3)},
        {"LF in a name", "X-\nA", "v"},
        {"NUL in a name", std::string("X\0A", 3), "v"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Prepared p;
        EXPECT_FALSE(p.send_request(header(HttpRequest(HttpMethod::Get, "http://127.0.0.1/"), c.header_name, c.value)));
        EXPECT_EQ(p.got.only(), std::unexpected(HttpError::io("a request header contains CR, LF or NUL")));
    }
    // A client default with a line break is refused the same way.
    Prepared p;
    ClientConfig config = p.h.config();
    config.default_headers = {{"X-Default", "a\r\nb"}};
    EXPECT_FALSE(p.send_request(HttpRequest(HttpMethod::Get, "http://127.0.0.1/"), &config));
}

TEST(ExchangePreparation, MethodTimeoutAndOptionsAreCopied) {
    Prepared p;
    HttpRequest request(HttpMethod::Head, "http://127.0.0.1/");
    request.protocols = {"chat", "superchat"};
    request.transport_hint = 0.5f;
    request.options = {0, 1, 1};
    ASSERT_TRUE(p.send_request(std::move(request)));
    EXPECT_EQ(p.exchange().method, "HEAD");
    // The request set no exchange timeout of its own, so these 30 seconds are filled in during
    // preparation.
    EXPECT_EQ(p.exchange().exchange_timeout, Duration::from_secs(30));
    EXPECT_EQ(p.exchange().protocols, (std::vector<std::string>{"chat", "superchat"}));
    EXPECT_EQ(p.exchange().transport_hint, 0.5f);
    EXPECT_EQ(p.exchange().options, (RequestOptions{0, 1, 1}));

    Prepared q;
    HttpRequest limited(HttpMethod::Get, "http://127.0.0.1/");
    limited.exchange_timeout = Duration{2, 500};
    ASSERT_TRUE(q.send_request(std::move(limited)));
    // A timeout set on the request takes precedence over that value.
    EXPECT_EQ(q.exchange().exchange_timeout, (Duration{2, 500}));
}

// Owns a fresh directory and deletes it with its contents on destruction. Tests declare it before
// the request, so the files are still there while a body is read.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/zezi-http-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(m_path); }
    std::string file(std::string const& name, std::string const& content) {
        std::string path = m_path + "/" + name;
        // The temporary stream is closed at the end of this statement, so the content is written
        // before the path is handed out.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

TEST(ExchangePreparation, MultipartBytesAndLengthAreExact) {
    TempDir dir;
    std::string file = dir.file("data.bin", "FILE-CONTENT");
    std::vector<MultipartPart> parts;
    parts.push_back({"plain", std::nullopt, std::nullopt, {PartData::Bytes{Bytes{'v', '1'}}}});
    // Quotes and backslashes appear in both the field name and the file name, since each has to be
    // escaped within its quoted string.
    parts.push_back({"q\"uo\\te", std::string("a\"b\\c.txt"), std::string("text/plain"),
                     {PartData::Bytes{Bytes{'x'}}}});
    parts.push_back({"upload", std::string("data.bin"), std::nullopt, {PartData::File{file}}});
    Prepared p;
    HttpRequest request(HttpMethod::Post, "http://127.0.0.1/form");
    request.body = HttpBody::multipart("BOUND", std::move(parts));
    ASSERT_TRUE(p.send_request(std::move(request)));

    // Each part is a boundary line, its headers, an empty line and the data followed by CRLF. A
    // Content-Type line appears only for the part that gave one. The closing boundary carries two
    // extra dashes.
    std::string const expected = "--BOUND\r\n"
                                 "Content-Disposition: form-data; name=\"plain\"\r\n"
                                 "\r\n"
                                 "v1\r\n"
                                 "--BOUND\r\n"
                                 "Content-Disposition: form-data; name=\"q\\\"uo\\\\te\"; "
                                 "filename=\"a\\\"b\\\\c.txt\"\r\n"
                                 "Content-Type: text/plain\r\n"
                                 "\r\n"
                                 "x\r\n"
                                 "--BOUND\r\n"
                                 "Content-Disposition: form-data; name=\"upload\"; filename=\"data.bin\"\r\n"
                                 "\r\n"
                                 "FILE-CONTENT\r\n"
                                 "--BOUND--\r\n";
    auto const& stream = std::get<ExchangeBody::Stream>(p.exchange().body.value);
    // The total is announced before anything is read, so it has to include the size of the file
    // and the added escape characters.
    EXPECT_EQ(stream.length, expected.size());
    EXPECT_EQ(drain(p.exchange().body), expected);
    // The request had no content type, so one naming the boundary is added.
    EXPECT_EQ(find_header(p.exchange().headers, "content-type"), "multipart/form-data; boundary=BOUND");
}

TEST(ExchangePreparation, MultipartWithoutPartsIsTheClosingLineAlone) {
    Prepared p;
    HttpRequest request(HttpMethod::Post, "http://127.0.0.1/form");
    request.body = HttpBody::multipart("b0und", {});
    request.headers = {{"CONTENT-TYPE", "multipart/mixed; boundary=b0und"}};
    ASSERT_TRUE(p.send_request(std::move(request)));
    auto const& stream = std::get<ExchangeBody::Stream>(p.exchange().body.value);
    // The boundary "b0und" has 5 bytes; two dashes on each side and CRLF add 6, making 11.
    EXPECT_EQ(stream.length, 5u + 6u);
    EXPECT_EQ(drain(p.exchange().body), "--b0und--\r\n");
    HeaderList const expected = {{"CONTENT-TYPE", "multipart/mixed; boundary=b0und"}};
    EXPECT_EQ(p.exchange().headers, expected); // the caller's content type stays alone
}

TEST(ExchangePreparation, MultipartIsEncodedAfreshForEveryExchange) {
    Prepared p;
    HttpRequest request(HttpMethod::Post, "http://127.0.0.1/form");
    request.body = HttpBody::multipart("B", {{"n", std::nullopt, std::nullopt, {PartData::Bytes{Bytes{'1'}}}}});
    ASSERT_TRUE(p.send_request(std::move(request)));
    std::string first = drain(p.exchange().body);
    // A 307 repeats the request with its method and body. The first stream was already drained, so
    // equal bytes in the second exchange can only come from a new encoding of the parts.
    p.h.last()->head(307, {{"Location", "/again"}});
    ASSERT_EQ(p.h.transport->exchange_count(), 2u);
    EXPECT_EQ(drain(p.h.last()->request().body), first);
}

TEST(ExchangePreparation, MissingFilesFailWithIoBeforeSending) {
    TempDir dir;
    std::string missing = dir.path() + "/absent";
    // A missing file gives this same text whether it is the whole body or one part of a form, and
    // in both cases no exchange is started.
    std::string const text = "No such file or directory (os error 2)";
    {
        Prepared p;
        HttpRequest request(HttpMethod::Put, "http://127.0.0.1/");
        request.body = HttpBody::file(missing);
        EXPECT_FALSE(p.send_request(std::move(request)));
        EXPECT_EQ(p.got.only(), std::unexpected(HttpError::io(text)));
    }
    {
        Prepared p;
        HttpRequest request(HttpMethod::Post, "http://127.0.0.1/");
        request.body = HttpBody::multipart("B", {{"f", std::nullopt, std::nullopt, {PartData::File{missing}}}});
        EXPECT_FALSE(p.send_request(std::move(request)));
        EXPECT_EQ(p.got.only(), std::unexpected(HttpError::io(text)));
    }
}

TEST(ExchangePreparation, FileBodyCarriesItsSize) {
    TempDir dir;
    std::string file = dir.file("up.txt", "0123456789");
    Prepared p;
    HttpRequest request(HttpMethod::Put, "http://127.0.0.1/");
    request.body = HttpBody::file(file);
    ASSERT_TRUE(p.send_request(std::move(request)));
    // The exchange is given the path and the size, here 10 bytes, rather than the file's content.
    auto const& body = std::get<ExchangeBody::File>(p.exchange().body.value);
    EXPECT_EQ(body.path, file);
    EXPECT_EQ(body.size, 10u);
}

TEST(ExchangePreparation, SharedBodyIsSharedNotCopied) {
    Prepared p;
    HttpRequest request(HttpMethod::Post, "http://127.0.0.1/");
    request.body = HttpBody::shared(std::string_view("abc"));
    // The address is noted before the request is moved away, so that it can be compared with the
    // buffer the exchange holds.
    auto const* bytes = std::get<HttpBody::Shared>(request.body.value).bytes.get();
    ASSERT_TRUE(p.send_request(std::move(request)));
    EXPECT_EQ(std::get<ExchangeBody::Shared>(p.exchange().body.value).bytes.get(), bytes);
}

TEST(ExchangePreparation, CookiesComeFromASharedJarOnly) {
    struct Case {
        char const* name;
        CookiePolicy::Kind kind;
        HeaderList own;
        std::optional<std::string> cookie;
    };
    Case const cases[] = {
        {"shared jar adds its cookie", CookiePolicy::Kind::Shared, {}, "sid=42"},
        {"a request cookie wins", CookiePolicy::Kind::Shared, {{"cookie", "mine=1"}}, "mine=1"},
        {"disabled adds none", CookiePolicy::Kind::Disabled, {}, std::nullopt},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto jar = std::make_shared<CookieJar>();
        auto url = parse_url("http://127.0.0.1/");
        ASSERT_TRUE(url);
        // The jar is filled as if by an earlier response. Path=/ makes the cookie apply to /x as
        // well.
        store_response_cookies(*jar, *url, {{"Set-Cookie", "sid=42; Path=/"}});
        Prepared p;
        ClientConfig config = p.h.config();
        config.cookie_policy = c.kind == CookiePolicy::Kind::Shared ? CookiePolicy::shared(jar)
                                                                    : CookiePolicy::disabled();
        HttpRequest request(HttpMethod::Get, "http://127.0.0.1/x");
        request.headers = c.own;
        ASSERT_TRUE(p.send_request(std::move(request), &config));
        auto cookie = find_header(p.exchange().headers, "Cookie");
        EXPECT_EQ(cookie ? std::optional<std::string>(*cookie) : std::nullopt, c.cookie);
        // find_header sees only the first match, so the count is what proves that the jar's cookie
        // was not added next to the request's own.
        EXPECT_EQ(std::ranges::count_if(p.exchange().headers,
                                        [](Header const& h) { return header_name_eq(h.first, "cookie"); }),
                  c.cookie ? 1 : 0);
    }
}

TEST(ExchangePreparation, CookieSetByARedirectGoesWithTheFollowUp) {
    Harness h;
    Collected got;
    auto handle = send(h.client(), HttpRequest(HttpMethod::Get, "http://127.0.0.1/login"), got.completion());
    // The cookie must be stored before the follow-up is prepared, or the request for /home would
    // go out without it.
    h.last()->head(302, {{"Set-Cookie", "session=abc; Path=/"}, {"Location", "/home"}});
    ASSERT_EQ(h.transport->exchange_count(), 2u);
    // last() is called again because it now refers to the second exchange.
    EXPECT_EQ(find_header(h.last()->request().headers, "Cookie"), "session=abc");
}

} // namespace
} // namespace zezi_http::test
