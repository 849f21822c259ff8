#pragma once
// Fault injection for code above the driver: wraps a real `DbDriver` and fails chosen
// calls with a `Driver` error instead of passing them on.
//
//   auto driver = std::make_unique<FaultyDriver>(std::move(real));
//   driver->fail_sql("COMMIT");   // every call whose SQL is exactly "COMMIT"
//   driver->fail_call(3);         // the third call (1-based) of any operation

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zezi_persistence/driver.hpp"

namespace zezi_persistence::testing {

class FaultyDriver final : public DbDriver {
public:
    explicit FaultyDriver(std::unique_ptr<DbDriver> inner) : m_inner(std::move(inner)) {}

    // Fails every later call whose SQL text equals `sql` (begin/commit/rollback count
    // as "BEGIN", "COMMIT", "ROLLBACK").
    void fail_sql(std::string sql) { m_failing_sql.push_back(std::move(sql)); }
    // Fails the n-th call from now on counted from the wrapper's creation (1-based).
    void fail_call(std::uint64_t n) { m_failing_call = n; }
    void clear_faults() {
        m_failing_sql.clear();
        m_failing_call.reset();
    }
    // Every SQL text passed through, failed ones included.
    const std::vector<std::string>& log() const { return m_log; }
    std::uint64_t calls() const { return m_calls; }
    DbDriver& inner() { return *m_inner; }

    PersistResult<std::uint64_t> execute(std::string_view sql, std::span<const SqlValue> params) override;
    PersistResult<void> query(std::string_view sql, std::span<const SqlValue> params, RowCallback on_row) override;
    PersistResult<void> begin() override;
    PersistResult<void> commit() override;
    PersistResult<void> rollback() override;
    PersistResult<void> execute_batch(std::string_view sql) override;
    PersistResult<void> query_named(std::string_view sql, std::span<const SqlValue> params,
                                    NamedRowCallback on_row) override;
    // Passed on without counting, logging or failing.
    PersistResult<bool> set_triggers_enabled(bool enabled) override { return m_inner->set_triggers_enabled(enabled); }
    bool in_transaction() override { return m_inner->in_transaction(); }

    static constexpr std::string_view kInjectedMessage = "injected failure";

private:
    // Records the call; the injected error when it must fail.
    std::optional<PersistError> enter(std::string_view sql);

    std::unique_ptr<DbDriver> m_inner;
    std::vector<std::string> m_failing_sql;
    std::optional<std::uint64_t> m_failing_call;
    std::vector<std::string> m_log;
    std::uint64_t m_calls = 0;
};

}  // namespace zezi_persistence::testing
