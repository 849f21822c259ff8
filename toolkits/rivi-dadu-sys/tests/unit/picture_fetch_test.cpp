/*
 * Checks picture addresses, fetches over HTTP and reads from disk against exact expected results.
 * The fetch tests run a loopback server inside the test process, so a request made by
 * fetch_picture can be inspected afterwards through the server's request log. A refused or failed
 * input is expected to give an empty result rather than partial data. The leak test compares the
 * process's thread count before and after, polling because connections and threads end a little
 * after the call returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform_http_testing/loopback_server.hpp"
#include "shim/picture_fetch.hpp"

namespace rivi_dadu_sys {
namespace {

using zezi_platform::http::testing::Connection;
using zezi_platform::http::testing::LoopbackServer;
using zezi_platform::http::testing::ReceivedRequest;
using zezi_platform::http::testing::reply;

// Whether `done` holds within ten seconds.
bool eventually(const std::function<bool()>& done)
{
    // The steady clock keeps the ten seconds unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The threads of this process, as the kernel lists them.
std::size_t thread_count()
{
    std::size_t n = 0;
    // The kernel keeps one directory entry per thread here, so counting entries counts threads;
    // this works on Linux only.
    for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

TEST(PictureAddress, SchemeHostPortAndTarget)
{
    struct Case {
        const char* location;
        bool tls;
        const char* host;
        int port;
        const char* target;
    };
    // The fragment and the user:pw part are dropped, a missing port comes from the scheme (80 or
    // 443), and a query without a path gets "/" in front: "?q" becomes "/?q".
    for (const Case& c : {Case{"http://example.org", false, "example.org", 80, "/"},
                          Case{"https://example.org/a/b.png?x=1#top", true, "example.org", 443, "/a/b.png?x=1"},
                          Case{"http://user:pw@127.0.0.1:8080?q", false, "127.0.0.1", 8080, "/?q"}}) {
        const auto address = parse_picture_address(c.location);
        ASSERT_TRUE(address) << c.location;
        EXPECT_EQ(address->tls, c.tls) << c.location;
        EXPECT_EQ(address->host, c.host) << c.location;
        EXPECT_EQ(address->port, c.port) << c.location;
        EXPECT_EQ(address->target, c.target) << c.location;
    }
    // Refused in turn: another scheme, an upper-case scheme, an empty host, port 0, a port above
    // 65535, a port with a letter in it, and a file address.
    for (const char* refused : {"ftp://example.org/a.png", "HTTP://example.org/", "http:///a.png", "http://h:0/",
                                "http://h:70000/", "http://h:8x/", "file:///tmp/a.png"})
        EXPECT_FALSE(parse_picture_address(refused)) << refused;
    EXPECT_TRUE(is_picture_address("https://h"));
    EXPECT_FALSE(is_picture_address("Https://h"));
}

TEST(PictureFetch, OnlyAWholeAnswerOf200WithinTheLimit)
{
    LoopbackServer server;
    server.on("/pic", reply(200, "0123456789"));
    server.on("/gone", reply(404, "missing"));
    server.on("/empty", reply(200, ""));
    EXPECT_EQ(fetch_picture(server.url("/pic")), (std::vector<std::uint8_t>{'0', '1', '2', '3', '4', '5', '6', '7',
                                                                             '8', '9'}));
    EXPECT_TRUE(fetch_picture(server.url("/pic"), 10));
    // The limit is inclusive: the ten-byte body passes with 10 and fails with 9.
    EXPECT_FALSE(fetch_picture(server.url("/pic"), 9)) << "over the limit";
    EXPECT_FALSE(fetch_picture(server.url("/gone")));
    EXPECT_FALSE(fetch_picture(server.url("/empty")));
    EXPECT_EQ(server.requests().at(0).target, "/pic");
    EXPECT_EQ(server.requests().at(0).header("Accept"), "image/*");
}

TEST(PictureFetch, EachFetchLetsGoOfItsConnectionAndThreads)
{
    const std::size_t before = thread_count();
    // Declared outside the block so that it outlives the server, whose handler holds a reference
    // to it.
    std::atomic<int> closed{0};
    {
        LoopbackServer server;
        server.on("/pic", [&](const ReceivedRequest&, Connection& c) {
            c.respond(200, "0123456789");
            c.stall();  // until the client closes the connection
            ++closed;
        });
        for (int i = 0; i < 5; ++i) ASSERT_TRUE(fetch_picture(server.url("/pic")));
        EXPECT_TRUE(eventually([&] { return closed == 5; })) << closed << " of 5 connections closed";
    }
    // The server is gone by now, so its own threads should not remain in the count either.
    std::size_t after = 0;
    EXPECT_TRUE(eventually([&] { return (after = thread_count()) <= before; }))
        << after << " threads after five fetches, " << before << " before";
}

TEST(PictureFile, ReadWholeWithinTheLimit)
{
    const std::string path = ::testing::TempDir() + "picture_fetch_test.bin";
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path, std::ios::binary) << std::string(100'000, 'x');  // more than one read
    EXPECT_EQ(read_picture_file(path)->size(), 100'000u);
    EXPECT_TRUE(read_picture_file(path, 100'000));
    EXPECT_FALSE(read_picture_file(path, 99'999));
    std::ofstream(path, std::ios::binary | std::ios::trunc).flush();
    EXPECT_FALSE(read_picture_file(path)) << "empty";
    std::remove(path.c_str());
    EXPECT_FALSE(read_picture_file(path)) << "missing";
}

}  // namespace
}  // namespace rivi_dadu_sys
