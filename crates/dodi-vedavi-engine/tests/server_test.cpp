// The control server: request decoding, reply lines, tokens and ports, and a real
// loopback connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <cstring>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dodi_vedavi_engine/dispatch.hpp"
#include "dodi_vedavi_engine/server.hpp"
#include "engine_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_base/utf8.hpp"

namespace dodi_vedavi_engine {
namespace {

using dodi_vedavi::Step;

// Gives the error text, or a marker that matches none of the expected messages, so a line that
// decodes by mistake shows up as a readable mismatch.
std::string decode_failure(std::string_view line)
{
    const auto request = parse_request(line);
    return request ? std::string("(decoded)") : request.error().description;
}

// In the object form the members may come in any order and an unknown one such as "id" is ignored.
// The array form goes by position, token first. The step itself may be an array too.
TEST(ParseRequest, AcceptsTheObjectAndArrayForms)
{
    for (const std::string_view line : {
             R"({"token":"t","step":{"op":"wait_idle"}})",
             R"({"step":{"op":"wait_idle"},"id":7,"token":"t"})",
             R"(["t",{"op":"wait_idle"}])",
             R"(  {"token" : "t", "step" : ["wait_idle"]}  )",
         }) {
        SCOPED_TRACE(line);
        const auto request = parse_request(line);
        // The request is dereferenced below, so a failed decode has to end the test here, with the
        // reason.
        ASSERT_TRUE(request) << request.error().description;
        EXPECT_EQ(request->token, "t");
        EXPECT_TRUE(std::holds_alternative<dodi_vedavi::WaitIdle>(request->step));
    }
}

// The column counts the characters read when the problem is noticed. A missing field is noticed at
// the closing brace: the line of 27 characters without a token reports column 27. A duplicate is
// noticed right after its name, so the second "token" ends at column 20. If both fields are
// missing, the token is the one named.
TEST(ParseRequest, FailuresNameTheProblemAndPosition)
{
    const struct {
        std::string_view line;
        std::string_view failure;
    } cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {R"({"step":{"op":"wait_idle"}})", "missing field `token` at line 1 column 27"},
        {R"({"step":{"op":"wait_idle"},"bad":1})", "missing field `token` at line 1 column 35"},
        {R"({"token":"t"})", "missing field `step` at line 1 column 13"},
        {R"({})", "missing field `token` at line 1 column 2"},
        {R"({"token":"t","token":"u","step":{"op":"wait_idle"}})", "duplicate field `token` at line 1 column 20"},
        {R"({"token":"t","step":{"op":"wait_idle"},"step":{"op":"wait_idle"}})",
         "duplicate field `step` at line 1 column 45"},
        {R"(["t"])", "invalid length 1, expected struct Request with 2 elements at line 1 column 5"},
        {R"([])", "invalid length 0, expected struct Request with 2 elements at line 1 column 2"},
        {R"(["t",{"op":"wait_idle"},3])", "trailing characters at line 1 column 24"},
        {R"("abc")", "invalid type: string \"abc\", expected struct Request at line 1 column 5"},
        {R"(5)", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
        {R"({"token":5,"step":{"op":"wait_idle"}})", "invalid type: integer `5`, expected a string at line 1 column 10"},
        {R"({"token":"t","step":{"op":"wait_idle"}} x)", "trailing characters at line 1 column 41"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(decode_failure(c.line), c.failure);
    }
}

TEST(ParseRequest, TheRequestCountsAsTheFirstOfTheNestingLimit)
{
    const std::string deep = R"({"token":"t","step":{"op":"wait_idle","x":)";
    // The request and step objects are two levels, so 125 arrays make 127, which is accepted, and
    // 126 arrays make 128, which is refused. The arrays sit in an unknown member, so ignored
    // values count towards the depth too.
    std::string ok = deep + std::string(125, '[') + std::string(125, ']') + "}}";
    EXPECT_TRUE(parse_request(ok)) << decode_failure(ok);
    std::string too_deep = deep + std::string(126, '[') + std::string(126, ']') + "}}";
    EXPECT_TRUE(decode_failure(too_deep).starts_with("recursion limit exceeded")) << decode_failure(too_deep);
}

// Fixes the order within answer_line: trim, decode, compare the token, then run the step. The
// counter proves that none of the refused lines reached the runner.
TEST(AnswerLine, DecodesBeforeCheckingTheTokenAndRunsOnlyGoodRequests)
{
    int runs = 0;
    const auto run = [&](Step) {
        ++runs;
        return reply_ok();
    };
    // Trimming leaves an empty text, hence the error at column 0.
    EXPECT_EQ(answer_line("\r\n", "t", run),
              reply_fail("bad request: EOF while parsing a value at line 1 column 0", Retry::No));
    // Both the token and the step are wrong here, and the answer is about the step, so decoding
    // comes before the token check. Only the first 12 characters, the prefix itself, are compared.
    EXPECT_EQ(answer_line(R"({"token":"x","step":{"op":"nope"}})", "t", run).error->substr(0, 12), "bad request:");
    EXPECT_EQ(answer_line(R"({"token":"x","step":{"op":"wait_idle"}})", "t", run), reply_fail("bad token", Retry::No));
    EXPECT_EQ(answer_line(R"({"token":"","step":{"op":"wait_idle"}})", "t", run), reply_fail("bad token", Retry::No));
    EXPECT_EQ(runs, 0);
    // The line ends in U+3000, an ideographic space that JSON doesn't count as white space. Unless
    // it were trimmed first, it would be an error for trailing characters.
    EXPECT_EQ(answer_line(" \t{\"token\":\"t\",\"step\":{\"op\":\"wait_idle\"}}\u3000\n", "t", run), reply_ok());
    EXPECT_EQ(runs, 1);
}

TEST(Tokens, CompareEveryByteAndTheLength)
{
    EXPECT_TRUE(tokens_equal("secret", "secret"));
    EXPECT_TRUE(tokens_equal("", ""));
    EXPECT_FALSE(tokens_equal("secreT", "secret"));
    EXPECT_FALSE(tokens_equal("secret", "secret2"));
    EXPECT_FALSE(tokens_equal("", "secret"));
    // The explicit lengths keep the NUL bytes in the views; built from the bare literal, a view
    // would end at the first NUL and equal "a".
    EXPECT_FALSE(tokens_equal(std::string_view("a\0b", 3), "a"));
    // A longer text whose extra bytes are NUL still differs in length.
    EXPECT_FALSE(tokens_equal(std::string_view("a\0", 2), "a"));
}

// The whole text must be a number that fits 16 bits, with at most a leading plus. So 65536 fails
// by one, "8o" isn't cut down to 8, and the twenty-digit number is refused instead of wrapping
// round. Port 0 is accepted.
TEST(Ports, ParseOnlyPlainDecimalNumbers)
{
    const struct {
        std::string_view text;
        std::optional<std::uint16_t> port;
    } cases[] = {
        {"8080", 8080}, {"+8080", 8080}, {"0", 0},        {"65535", 65535}, {"65536", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt}, {" 80", std::nullopt},
        {"80 ", std::nullopt}, {"8o", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_port(c.text), c.port);
    }
}

// The error and png_base64 members are left out when they have no value, while the others are
// written every time. Each reply ends with one newline, which is how a client finds its end.
TEST(ReplyLine, WritesTheMembersInTheirOrder)
{
    EXPECT_EQ(reply_line(reply_ok()), "{\"ok\":true,\"retryable\":false,\"screenshot_unsupported\":false}\n");
    EXPECT_EQ(reply_line(reply_fail("bad token", Retry::No)),
              "{\"ok\":false,\"error\":\"bad token\",\"retryable\":false,\"screenshot_unsupported\":false}\n");
    EXPECT_EQ(reply_line(reply_fail("the app is still starting", Retry::Yes)),
              "{\"ok\":false,\"error\":\"the app is still starting\",\"retryable\":true,"
              "\"screenshot_unsupported\":false}\n");
    Reply shot = reply_ok();
    shot.png_base64 = "iVBO";
    EXPECT_EQ(reply_line(shot),
              "{\"ok\":true,\"retryable\":false,\"png_base64\":\"iVBO\",\"screenshot_unsupported\":false}\n");
    // Quotes, backslashes and control characters are escaped, but é goes out as plain UTF-8.
    EXPECT_EQ(reply_line(reply_fail("quote \" back \\ tab\t é", Retry::No)),
              "{\"ok\":false,\"error\":\"quote \\\" back \\\\ tab\\t é\",\"retryable\":false,"
              "\"screenshot_unsupported\":false}\n");
    // A lone 0xff byte is not UTF-8 and can't be put in a JSON string, so the reply shrinks to a
    // bare failure without the message.
    EXPECT_EQ(reply_line(reply_fail("\xff", Retry::No)), "{\"ok\":false}\n");
}

// The inputs of one to six bytes cover each remainder of three: one spare byte gives two padding
// signs, two give one, none gives none. The last case has bytes above 127 and yields the slash of
// the standard alphabet.
TEST(Base64, EncodesWithPadding)
{
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
        EXPECT_EQ(base64_encode(bytes), c.out);
    }
}

// The space between x and y stays, while the no-break space and the paragraph separator at the end
// go. An invalid byte isn't white space, so it is kept, and the space after it is still removed.
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEnds)
{
    EXPECT_EQ(trim_unicode_space(" \t\r\n x y \u00a0\u2029"), "x y");
    EXPECT_EQ(trim_unicode_space("\r\n"), "");
    EXPECT_EQ(trim_unicode_space("\xff "), "\xff");
}

// ---------------------------------------------------------------- loopback

// A server on an ephemeral loopback port, serving on its own thread until the
// fixture ends.
class LoopbackServer : public ::testing::Test {
protected:
    // Port 0 lets the system pick a free port, which is then read back. The port is stored before
    // the thread starts, so connect() needs no lock. Call this once per test: assigning over a
    // running std::thread would end the process. The options move into the thread's closure and so
    // live as long as the serving does.
    void start(ServeOptions options)
    {
        auto listener = listen_loopback(0);
        ASSERT_TRUE(listener) << listener.error();
        m_listener = std::move(*listener);
        m_port = bound_port(m_listener.get());
        m_thread = std::thread([this, options = std::move(options)] { serve_connections(m_listener.get(), options); });
    }
    void TearDown() override
    {
        // The thread doesn't exist if a test never called start() or listening failed. Otherwise
        // shutting the listener down ends the serving, and the join must come before the members
        // go, since the thread uses the listener's descriptor and m_steps.
        if (!m_thread.joinable()) return;
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_thread.join();
    }

    zezi::UniqueFd connect()
    {
        zezi::UniqueFd fd(::socket(AF_INET, SOCK_STREAM, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(m_port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connection is recorded without stopping here, because a function that returns a
        // value can't use ASSERT. The caller gets the descriptor either way.
        EXPECT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        return fd;
    }
    static void send_text(int fd, std::string_view text)
    {
        while (!text.empty()) {
            // One send may take just part of the text, so the loop goes on with the rest.
            // MSG_NOSIGNAL turns writing to a closed connection into an error return; without it
            // SIGPIPE would end the test process.
            const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
            if (sent <= 0) return;  // the server closed: the next read tells
            text.remove_prefix(static_cast<std::size_t>(sent));
        }
    }
    // The next line from the server, or none when it closed the connection.
    static std::optional<std::string> read_line(int fd)
    {
        // Reading one byte at a time leaves everything after the newline in the socket, so the
        // next call starts at the next reply. A partial line is dropped if the connection closes.
        std::string line;
        for (;;) {
            pollfd entry{fd, POLLIN, 0};
            // The ten seconds apply to each wait, not to the whole line. Running out of time fails
            // the test, so a hanging server can't pass for one that closed the connection.
            if (::poll(&entry, 1, 10'000) <= 0) {
                ADD_FAILURE() << "no answer within 10 s";
                return std::nullopt;
            }
            char c;
            // Zero means an orderly close and a negative result an error such as a reset. Tests
            // treat both as closed.
            if (::recv(fd, &c, 1, 0) <= 0) return std::nullopt;
            if (c == '\n') return line;
            line += c;
        }
    }

    // Incremented from the server's side and read on the test thread, hence atomic.
    std::atomic<int> m_steps{0};
    // Options whose runner counts the steps and does nothing else. The runner captures the
    // fixture, which is valid because TearDown joins the server thread first.
    ServeOptions counting(std::string token)
    {
        ServeOptions options;
        options.token = std::move(token);
        options.run_step = [this](Step) {
            ++m_steps;
            return reply_ok();
        };
        return options;
    }

private:
    zezi::UniqueFd m_listener;
    std::uint16_t m_port = 0;
    std::thread m_thread;
};

// Written without the newline, which read_line() strips.
const std::string ok_line = "{\"ok\":true,\"retryable\":false,\"screenshot_unsupported\":false}";
const std::string bad_token_line =
    "{\"ok\":false,\"error\":\"bad token\",\"retryable\":false,\"screenshot_unsupported\":false}";

TEST_F(LoopbackServer, AnswersEachLineInOrderAndRefusesWrongTokens)
{
    start(counting("secret"));
    const zezi::UniqueFd client = connect();
    // Four requests go out in one piece, so the server has to split them itself. The second ends
    // in CR LF, the third has an empty token, and the last has no newline.
    send_text(client.get(),
              "{\"token\":\"secret\",\"step\":{\"op\":\"wait_idle\"}}\n"
              "{\"token\":\"wrong\",\"step\":{\"op\":\"wait_idle\"}}\r\n"
              "{\"token\":\"\",\"step\":{\"op\":\"wait_idle\"}}\n"
              "[\"secret\",{\"op\":\"wait_idle\"}]");
    ::shutdown(client.get(), SHUT_WR);  // the last line ends with the stream
    EXPECT_EQ(read_line(client.get()), ok_line);
    EXPECT_EQ(read_line(client.get()), bad_token_line);
    EXPECT_EQ(read_line(client.get()), bad_token_line);
    EXPECT_EQ(read_line(client.get()), ok_line);
    EXPECT_EQ(read_line(client.get()), std::nullopt);
    // The two requests with wrong tokens were answered but never run.
    EXPECT_EQ(m_steps.load(), 2);
}

TEST_F(LoopbackServer, ClosesOnBadBytesOverlongLinesAndSilence)
{
    ServeOptions options = counting("t");
    // The limits are small enough to be crossed quickly: 5000 spaces exceed the line limit, while
    // 4000 spaces and the 39 characters of the good request stay below it.
    options.max_line = 4096;
    options.idle_limit = std::chrono::milliseconds(50);
    start(std::move(options));
    const std::string good = "{\"token\":\"t\",\"step\":{\"op\":\"wait_idle\"}}\n";
    {
        const zezi::UniqueFd client = connect();
        // A good request follows the bad line on purpose. If the server skipped the bad line and
        // carried on, the client would get an answer instead of the end of the stream.
        send_text(client.get(), "{\"token\":\"\xff\"}\n" + good);
        EXPECT_EQ(read_line(client.get()), std::nullopt);
    }
    {
        const zezi::UniqueFd client = connect();
        send_text(client.get(), std::string(5000, ' ') + good);
        EXPECT_EQ(read_line(client.get()), std::nullopt);
    }
    {
        const zezi::UniqueFd client = connect();  // sends nothing
        // The server's limit of 50 ms is far below the ten seconds read_line() waits, so the close
        // arrives without a recorded failure.
        EXPECT_EQ(read_line(client.get()), std::nullopt);
    }
    const zezi::UniqueFd client = connect();
    send_text(client.get(), std::string(4000, ' ') + good);
    EXPECT_EQ(read_line(client.get()), ok_line);
    // Of the three good requests sent, only the one on the last connection ran.
    EXPECT_EQ(m_steps.load(), 1);
}

// A driver may pause between steps as long as it likes, and a step may carry a
// text of several megabytes: the server's own options close neither.
TEST_F(LoopbackServer, KeepsQuietConnectionsAndReadsLinesOfManyMegabytes)
{
    // No idle limit is set by default, so the closing on silence tested above has to be asked for.
    EXPECT_EQ(ServeOptions{}.idle_limit, std::nullopt);
    start(counting("t"));
    const zezi::UniqueFd client = connect();
    // Six mebibytes, carried in a member the decoder doesn't know, so the line is long while the
    // request stays ordinary.
    const std::string pad(6 << 20, 'x');
    send_text(client.get(), "{\"token\":\"t\",\"pad\":\"" + pad + "\",\"step\":{\"op\":\"wait_idle\"}}\n");
    EXPECT_EQ(read_line(client.get()), ok_line);
    // The connection must still be usable after the huge line.
    send_text(client.get(), "{\"token\":\"t\",\"step\":{\"op\":\"wait_idle\"}}\n");
    EXPECT_EQ(read_line(client.get()), ok_line);
    EXPECT_EQ(m_steps.load(), 2);
}

// A busy port: one WARN however many attempts fail, then an ERROR when the
// limit passes; a port freed while retrying is bound without an ERROR.
TEST(Bind, WarnsOnceWhileThePortIsBusyAndGivesUpWithAnError)
{
    using namespace std::chrono_literals;
    // Holding this listener keeps the port busy for the first half of the test.
    auto blocker = listen_loopback(0);
    ASSERT_TRUE(blocker) << blocker.error();
    const std::uint16_t port = bound_port(blocker->get());
    // The wording of the system's error differs between platforms, so the expected lines take it
    // from the same function.
    const std::string busy = std::strerror(EADDRINUSE);
    zezi::testing::LogCapture log(zezi::LogLevel::Warn);
    EXPECT_EQ(bind_with_retries(port, BindSchedule{0ms, std::chrono::duration<double>(0.2), 10ms}), std::nullopt);
    // Comparing the complete list of lines, and not just looking for these two, is what shows that
    // the repeated attempts in 0.2 seconds logged a single warning.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  fmt::format("WARN  dodi_vedavi: dodi-vedavi: 127.0.0.1:{} still busy ({}) — waiting for it", port, busy),
                  fmt::format("ERROR dodi_vedavi: dodi-vedavi: bind 127.0.0.1:{} failed after 0.2s: {} — this app has "
                              "NO dodivedavi engine; anything driving this port is reaching a DIFFERENT process",
                              port, busy)}));
    EXPECT_EQ(fmt::format("{}", BindSchedule{}.limit), "15s");

    log.clear();
    // Releases the port after 100 ms by putting an empty descriptor in place of the listener. The
    // test thread doesn't touch blocker meanwhile. The 30-second limit leaves a slow machine ample
    // time.
    std::thread freeing([&] {
        std::this_thread::sleep_for(100ms);
        blocker = zezi::UniqueFd();
    });
    const std::optional<zezi::UniqueFd> bound = bind_with_retries(port, BindSchedule{0ms, std::chrono::duration<double>(30.0), 5ms});
    // The join comes before the assertion, since leaving the test with a joinable thread would end
    // the process.
    freeing.join();
    ASSERT_TRUE(bound);
    EXPECT_EQ(bound_port(bound->get()), port);
    // The log was cleared above, so this warning belongs to the second attempt at binding.
    EXPECT_EQ(log.count(zezi::LogLevel::Warn), 1u);
    EXPECT_EQ(log.count(zezi::LogLevel::Error), 0u);
}

// Random request lines (JSON-like fragments, random bytes, broken UTF-8): every
// line is answered or closes the connection, and the server still answers a
// good request afterwards. `ZEZI_LONG_TESTS=1` sends 20,000 instead of 2,000.
TEST_F(LoopbackServer, SurvivesRandomRequestLines)
{
    start(counting("t"));
    const int lines = std::getenv("ZEZI_LONG_TESTS") ? 20'000 : 2'000;
    // The fixed seed produces the same lines on every run, so a failure can be repeated.
    std::mt19937 random(20261216);
    // Valid fragments are mixed with broken ones: a lone surrogate escape, a byte that never
    // occurs in UTF-8, the start of an unfinished three-byte character, unclosed quotes and a
    // number too big for 64 bits.
    const std::vector<std::string> pieces = {
        "{", "}", "[", "]", ",", ":", "\"token\"", "\"step\"", "\"t\"", "\"op\"", "\"tap\"", "\"wait_idle\"",
        "\"id\"", "1", "-0.5e3", "true", "null", "\\u00e9", "\"\\ud800\"", " ", "\t", "\r", "\xc3\xa9", "\xff",
        "\xe2\x82", "\"", "\\", "9999999999999999999999", "[[[[[[", "]]]]", "{\"op\":\"key\",\"key\":\"a\"}",
    };
    zezi::UniqueFd client = connect();
    int answered = 0;
    for (int i = 0; i < lines; ++i) {
        std::string line;
        // Between 0 and 11 parts. An empty line is possible and, being valid UTF-8, must be
        // answered as well.
        const int parts = static_cast<int>(random() % 12);
        for (int p = 0; p < parts; ++p) {
            if (random() % 8 == 0)
                line += static_cast<char>(random() % 256);
            else
                line += pieces[random() % pieces.size()];
        }
        // A newline inside the text would make two requests of it, and from then on each answer
        // would be read for the wrong line.
        std::erase(line, '\n');
        send_text(client.get(), line + "\n");
        const std::optional<std::string> answer = read_line(client.get());
        if (!answer) {
            // Closing is accepted for invalid UTF-8 alone; any other line must get a reply, even
            // if it is an error. After a close the test goes on with a new connection.
            ASSERT_FALSE(zezi::is_valid_utf8(line)) << "closed on a valid line: " << line;
            client = connect();
            continue;
        }
        // Throws if the reply is not JSON, which fails the test.
        const nlohmann::json reply = nlohmann::json::parse(*answer);
        ASSERT_TRUE(reply.contains("ok")) << *answer;
        ++answered;
    }
    // Guards against a run that passes because nearly every connection was closed.
    EXPECT_GT(answered, lines / 2);
    send_text(client.get(), "{\"token\":\"t\",\"step\":{\"op\":\"wait_idle\"}}\n");
    EXPECT_EQ(read_line(client.get()), ok_line);
}

// The whole road of a request: the line arrives on the server thread, the step
// runs on the UI thread against the tree, and the answer goes back out.
TEST_F(LoopbackServer, RunsStepsOnTheUiThreadThroughTheDispatch)
{
    test::on_fresh_thread([this] {
        test::EngineEnv env;
        const zezi::NodeKey go = env.element("go");
        ServeOptions options;
        options.token = "t";
        // Called on the server's side, this hands the step to the UI thread and returns its reply,
        // so it depends on the loop below being run.
        options.run_step = [](Step step) { return run_step_on_main(std::move(step)); };
        start(std::move(options));
        // The client needs a thread of its own. This one has to run the loop, and if it blocked in
        // read_line() it would wait for an answer that only it can produce.
        auto answers = std::async(std::launch::async, [this] {
            const zezi::UniqueFd client = connect();
            send_text(client.get(),
                      "{\"token\":\"t\",\"step\":{\"op\":\"tap\",\"id\":\"go\",\"at\":[1,2]}}\n"
                      "{\"token\":\"t\",\"step\":{\"op\":\"wait_for\",\"id\":\"nope\",\"timeout_secs\":0.2}}\n");
            std::vector<std::optional<std::string>> lines;
            lines.push_back(read_line(client.get()));
            lines.push_back(read_line(client.get()));
            return lines;
        });
        // Alternates between checking for the client's result and running pending work. The wait
        // for work is capped at 20 ms, so the loop also notices when the client has finished and
        // nothing more is coming.
        while (answers.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
            env.loop.wait_for_pending(1, std::chrono::milliseconds(20));
            env.loop.run_until_idle();
        }
        // The second step waits 0.2 seconds for an element that never appears and then reports the
        // failed lookup as retryable.
        EXPECT_EQ(answers.get(), (std::vector<std::optional<std::string>>{
                                     ok_line, "{\"ok\":false,\"error\":\"no element \\\"nope\\\"\",\"retryable\":true,"
                                              "\"screenshot_unsupported\":false}"}));
        // One tap gives two events, the click first, and the point of the second comes from the
        // step's "at".
        EXPECT_EQ(env.events(go), (test::Events{zezi::ev::Click{}, zezi::ev::Tapped{1, 2}}));
    });
}

}  // namespace
}  // namespace dodi_vedavi_engine
