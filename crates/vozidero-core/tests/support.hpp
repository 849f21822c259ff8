#pragma once
// Shared pieces of the news-core tests: a private HOME per test, the store opened
// there on a manual UI loop, and small readers of the raw database.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "vozidero_core/library.hpp"
#include "vozidero_core/opml.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_persistence/driver.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero::test {

namespace zp = zezi_persistence;
using V = zp::SqlValue;

// Points HOME at a fresh folder for the test's life (each test runs in its own process).
struct TempHome {
    zp::testing::TempDir dir;
    TempHome() { ::setenv("HOME", dir.path().c_str(), 1); }
    std::filesystem::path database() const { return dir.path() / ".marrowby-vellis" / "vellis2.sqlite3"; }
};

// Runs `body(loop, state)` on a thread of its own with a manual UI loop and the
// store opened.
template <class F>
void with_open_store(F&& body)
{
    zezi::testing::on_fresh_thread([&] {
        zezi::testing::ManualLoop loop;
        open_store();
        ASSERT_TRUE(model_store_handle());
        body(loop, library_state_get());
    });
}

inline zp::ModelContainer& container()
{
    auto store = news_store_get();
    auto slot = store->container.borrow();
    EXPECT_TRUE(*slot);
    return **slot;
}

// The container's pacing of retries after failed writes on a clock the test
// moves: `pass()` ends any wait.
class PacingClock {
public:
    explicit PacingClock(zp::ModelContainer& c)
    {
        if (!c.retry_pacing) c.retry_pacing = zp::RetryPacing{};
        c.retry_pacing->clock = [now = m_now] { return *now; };
    }
    void pass(std::chrono::milliseconds wait = std::chrono::hours(1)) { *m_now += wait; }

private:
    std::shared_ptr<std::chrono::steady_clock::time_point> m_now =
        std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(1));
};

inline std::vector<std::vector<zp::SqlValue>> rows_of(std::string_view sql, std::vector<zp::SqlValue> params = {})
{
    auto& c = container();
    flush_pending(c);
    std::vector<std::vector<zp::SqlValue>> rows;
    auto driver = zp::driver_borrow_mut(c);
    auto r = (*driver)->query(sql, params, [&](const zp::SqlRow& row) {
        rows.emplace_back(row.values().begin(), row.values().end());
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : zp::error_display(r.error()));
    return rows;
}

inline std::int64_t count_of(std::string_view sql, std::vector<zp::SqlValue> params = {})
{
    auto rows = rows_of(sql, std::move(params));
    if (rows.size() != 1 || rows[0].empty() || !rows[0][0].as_int()) return -1;
    return *rows[0][0].as_int();
}

inline std::optional<std::string> text_of(std::string_view sql, std::vector<zp::SqlValue> params = {})
{
    auto rows = rows_of(sql, std::move(params));
    if (rows.size() != 1 || rows[0].empty()) return std::nullopt;
    if (const auto* s = rows[0][0].as_text()) return *s;
    return std::nullopt;
}

// Runs `program` on a fresh thread of a forked process, which is killed with
// SIGKILL once the program has called `ready` (that call waits for the kill), so
// that a later start finds the library as the kill left it. The program ends its
// process with a code of its own (`::_exit`) when what it waits for does not come.
inline ::testing::AssertionResult killed_when_ready(
    const std::function<void(const std::function<void()>& ready)>& program)
{
    int report[2];
    if (::pipe(report) != 0) return ::testing::AssertionFailure() << "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        zezi::testing::on_fresh_thread([&] {
            program([&] {
                const char written = 1;
                if (::write(report[1], &written, 1) != 1) ::_exit(5);
                for (;;) ::pause();
            });
        });
        ::_exit(6);
    }
    ::close(report[1]);
    char written = 0;
    const ssize_t got = ::read(report[0], &written, 1);
    ::close(report[0]);
    if (got == 1) ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child) return ::testing::AssertionFailure() << "the program was lost";
    if (got != 1)
        return ::testing::AssertionFailure()
               << "the program ended before it was ready: " << WEXITSTATUS(status);
    if (!WIFSIGNALED(status)) return ::testing::AssertionFailure() << "the program was not killed";
    return ::testing::AssertionSuccess();
}

// The import of `document` run to its end: the counts its completion got, or the
// document's error text.
inline std::expected<ImportCounts, std::string> import_to_end(zezi::testing::ManualLoop& loop,
                                                                std::string_view document)
{
    std::optional<ImportCounts> counts;
    if (auto queued = import_opml(document, [&](ImportCounts got) { counts = got; }); !queued)
        return std::unexpected(queued.error());
    loop.run_until_idle();
    if (!counts) return std::unexpected(std::string("the import never ended"));
    return *counts;
}

}  // namespace vozidero::test
