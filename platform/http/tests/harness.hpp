/*
 * Turns the service's asynchronous notifications into steps a test can write in sequence. The
 * session's status callback stores each notification in the recorder, and a step starts one
 * operation, then takes the next notification of that handle and checks its status. A test opens a
 * request, fetches its head, reads its body and closes it, in that order, because each step
 * expects its own notification to be the oldest one not yet taken. The fixture opens the session
 * before each test and closes it afterwards, while the recorder used by the callback still exists.
 */
#pragma once
// A session on the real service with every notification recorded, and steps that
// wait (bounded) for the notifications they expect.

#include <platform_http/service.hpp>
#include <platform_http_testing/loopback_server.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace zezi_platform::http::test {

// A default one is what a timed-out wait hands back: handle 0 and status `handle_closing`.
struct Event {
    Handle handle = 0;
    std::uint64_t context = 0;
    Status status = Status::handle_closing;
    Info info;

    // Zero also stands for a notification that carries no count, so check the status before taking
    // zero as the end of a body.
    std::size_t bytes() const {
        if (auto* r = std::get_if<ReadCount>(&info))
            return r->bytes;
        if (auto* w = std::get_if<WsRead>(&info))
            return w->bytes;
        return 0;
    }
    // Throws `std::bad_variant_access` unless the notification came from a WebSocket read;
    // `failure` does the same for anything but a failure.
    WsBufferType ws_type() const { return std::get<WsRead>(info).type; }
    Failure failure() const { return std::get<Failure>(info); }
};

class Recorder {
public:
    void record(Handle h, std::uint64_t context, Status status, const Info& info) {
        std::lock_guard lock(m_mutex);
        m_all.push_back(Event{h, context, status, info});
        m_unread.push_back(m_all.back());
        m_changed.notify_all();
    }

    // The next notification of `h` not taken yet, waiting up to ten seconds.
    Event next(Handle h) {
        // The wait gives up the mutex while it sleeps, which lets `record` get in.
        std::unique_lock lock(m_mutex);
        Event found;
        // The search runs before the first sleep, so a notification that came early is found at
        // once. With A, B, A unread, asking for B takes the middle one and leaves both of A's in
        // order.
        const bool got = m_changed.wait_for(lock, std::chrono::seconds(10), [&] {
            for (auto it = m_unread.begin(); it != m_unread.end(); ++it) {
                if (it->handle == h) {
                    found = *it;
                    m_unread.erase(it);
                    return true;
                }
            }
            return false;
        });
        // The failure is not fatal: the caller goes on with the default event, but the test is
        // already marked as failed.
        if (!got)
            ADD_FAILURE() << "no notification for handle " << h;
        return found;
    }

    // Reads the full history, so notifications already taken by `next` are included.
    std::vector<Status> statuses(Handle h) const {
        std::lock_guard lock(m_mutex);
        std::vector<Status> out;
        for (const auto& e : m_all)
            if (e.handle == h)
                out.push_back(e.status);
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Event> m_all;
    std::deque<Event> m_unread;
};

// A view, not a copy: the text must outlive its use.
inline std::span<const std::byte> as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

class ServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // libcurl reads these variables, and a proxy set on the developer's machine would divert
        // the loopback requests.
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        open_session(nullptr);
    }

    void TearDown() override {
        ASSERT_TRUE(service.close(session));
        EXPECT_EQ(recorder.next(session).status, Status::handle_closing);
    }

    void open_session(std::shared_ptr<const ClientIdentity> identity) {
        SessionConfig config;
        config.trusted_roots_pem = testing::TestPki::get().ca_pem;
        session = service.open_session("zezi-test-agent", config).value();
        ASSERT_TRUE(service.set_status_callback(
            session, [this](Handle h, std::uint64_t c, Status s, const Info& i) { recorder.record(h, c, s, i); }));
        if (identity) {
            ASSERT_TRUE(service.set_client_identity(session, std::move(identity)));
        }
    }

    // Connection and request for `path` on the server.
    Handle open(const testing::LoopbackServer& server, std::string_view method, std::string_view path,
                Security security = Security::plain, std::string_view host = "127.0.0.1") {
        const Handle connection = service.connect(session, host, server.port()).value();
        connections.push_back(connection);
        const Handle request = service.open_request(connection, method, path, security).value();
        // `fetch_head` passes the same 7 when sending, and `close_request` expects it back in the
        // closing notification.
        EXPECT_TRUE(service.set_option(request, Option::context, 7));
        return request;
    }

    void set_timeouts(Handle request, std::uint32_t ms) {
        ASSERT_TRUE(service.set_timeouts(request, Timeouts{ms, ms, ms, ms}));
    }

    // Sends a request without body and waits for its head; the status, or the
    // failure's code.
    std::expected<std::uint32_t, ErrorCode> fetch_head(Handle request) {
        EXPECT_TRUE(service.send_request(request, 0, 7));
        Event e = recorder.next(request);
        // A request can fail while being sent or while its head is awaited, so both waits look for
        // a failure first.
        if (e.status == Status::request_failed)
            return std::unexpected(e.failure().code);
        EXPECT_EQ(e.status, Status::request_sent);
        EXPECT_TRUE(service.receive_response(request));
        e = recorder.next(request);
        if (e.status == Status::request_failed)
            return std::unexpected(e.failure().code);
        EXPECT_EQ(e.status, Status::head_ready);
        return service.query_status(request).value();
    }

    // Reads the body to its end; the failure's code otherwise.
    std::expected<std::string, ErrorCode> read_all(Handle request) {
        std::string body;
        while (true) {
            // Each read overwrites the shared buffer, so its bytes are appended before the next
            // read starts.
            EXPECT_TRUE(service.read_body(request, buffer));
            const Event e = recorder.next(request);
            if (e.status == Status::request_failed)
                return std::unexpected(e.failure().code);
            EXPECT_EQ(e.status, Status::read_done);
            if (e.bytes() == 0)
                return body;
            EXPECT_LE(e.bytes(), buffer.size());
            body.append(reinterpret_cast<const char*>(buffer.data()), e.bytes());
        }
    }

    void close_request(Handle request) {
        ASSERT_TRUE(service.close(request));
        // A notification left untaken by an earlier step would turn up here and fail the check.
        const Event e = recorder.next(request);
        EXPECT_EQ(e.status, Status::handle_closing);
        EXPECT_EQ(e.context, 7u);
    }

    Service& service = curl_service();
    Recorder recorder;
    Handle session = 0;
    std::vector<Handle> connections;
    std::vector<std::byte> buffer = std::vector<std::byte>(65536);
};

}  // namespace zezi_platform::http::test
