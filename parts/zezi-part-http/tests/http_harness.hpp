// Shared pieces of the client tests: a client on the fake transport and a
// manual timer clock, and recorders for outcomes and body events.
#pragma once

#include "zezi_part_http/client.hpp"
#include "zezi_part_http/request.hpp"
#include "zezi_part_http_testing/fake_transport.hpp"
#include "zezi_async_testing/manual_clock.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zezi_http::test {

using testing::FakeExchange;
using testing::FakeTransport;

inline std::string text(Bytes const& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Harness {
    std::shared_ptr<FakeTransport> transport;
    zezi_async::testing::ManualTimers timers;

    explicit Harness(TransportCapabilities caps = testing::client_side_capabilities())
        : transport(std::make_shared<FakeTransport>(caps)) {}
    // Runs before the members are destroyed, so the exchanges are abandoned while the transport
    // and the timers still exist.
    ~Harness() { transport->abandon_all(); }

    // Each call gives a separate configuration, but all of them share this harness's transport and
    // clock, so `last` sees the exchanges of any client made from it.
    ClientConfig config() {
        ClientConfig c = default_config();
        c.transport = transport;
        c.timers = timers.shared();
        return c;
    }
    std::shared_ptr<Client const> client() { return new_client(config()); }
    std::shared_ptr<FakeExchange> exchange(std::size_t i) { return transport->exchange(i); }
    std::shared_ptr<FakeExchange> last() { return transport->last(); }
};

// Collects what `collect_body` hands over; thread-safe.
struct Collected {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::expected<HttpResponse, HttpError>> results;

    // The callback holds a pointer to this object, which must therefore outlive the request.
    Completion completion() {
        return collect_body([this](std::expected<HttpResponse, HttpError> r) {
            std::lock_guard lock(mutex);
            results.push_back(std::move(r));
            cv.notify_all();
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return results.size();
    }
    std::expected<HttpResponse, HttpError> only() {
        std::lock_guard lock(mutex);
        // Records a failure and goes on; the made-up error below avoids reading the front of an
        // empty vector. A copy is returned, so a test can call this more than once.
        EXPECT_EQ(results.size(), 1u);
        if (results.empty())
            return std::unexpected(HttpError::io("no result"));
        return results.front();
    }
};

// Records the raw outcome of `send`, keeping the body handle for the test.
struct Outcomes {
    std::mutex mutex;
    std::vector<ResponseHead> heads;
    std::vector<BodyHandle> bodies;
    std::vector<HttpError> errors;

    Completion completion() {
        return [this](SendOutcome outcome) {
            std::lock_guard lock(mutex);
            if (auto* r = std::get_if<Response>(&outcome)) {
                heads.push_back(std::move(r->head));
                bodies.push_back(std::move(r->body));
            } else {
                errors.push_back(std::get<HttpError>(std::move(outcome)));
            }
        };
    }
    std::size_t calls() {
        std::lock_guard lock(mutex);
        // Bodies are left out because `take_body` removes them; each successful outcome still has
        // its head.
        return heads.size() + errors.size();
    }
    // Hands ownership to the caller, and dropping the handle unread cancels the request. `at`
    // throws if no body has come or all were taken.
    BodyHandle take_body() {
        std::lock_guard lock(mutex);
        BodyHandle body = std::move(bodies.at(0));
        bodies.erase(bodies.begin());
        return body;
    }
};

// A body consumer that records every event; `stop_after` answers stop after
// that many chunks.
struct BodyLog {
    std::mutex mutex;
    std::vector<std::string> events; // "chunk:<bytes>", "end", "error:<text>"
    int released = 0;
    std::optional<int> stop_after;

    BodySink sink() {
        // Counts how often the sink is destroyed. A move leaves the source with a null `log`, so
        // however often the sink is moved, only its last holder counts: one sink gives one
        // release. The destructor locks the mutex, so a sink must not be destroyed by a thread
        // that holds it.
        struct Releaser {
            BodyLog* log;
            Releaser(BodyLog* l) : log(l) {}
            Releaser(Releaser&& o) noexcept : log(std::exchange(o.log, nullptr)) {}
            ~Releaser() {
                if (log) {
                    std::lock_guard lock(log->mutex);
                    ++log->released;
                }
            }
        };
        return [this, r = Releaser(this), chunks = 0](BodyEvent event) mutable {
            std::lock_guard lock(mutex);
            if (auto* c = std::get_if<BodyChunk>(&event)) {
                events.push_back("chunk:" + text(c->bytes));
                ++chunks;
                // With `stop_after` at 1 the first chunk makes `chunks` 1 and the answer false,
                // which means stop; without a value the answer to a chunk is always true.
                return !(stop_after && chunks >= *stop_after);
            }
            if (std::holds_alternative<BodyEnd>(event))
                events.push_back("end");
            else
                events.push_back("error:" + to_string(std::get<BodyError>(event).error));
            return false;
        };
    }
    std::vector<std::string> get() {
        std::lock_guard lock(mutex);
        return events;
    }
    int releases() {
        std::lock_guard lock(mutex);
        return released;
    }
};

} // namespace zezi_http::test
