/*
 * Gives storage tests their scratch folders, working-folder switch, immutable flag, GoogleTest
 * printers and a driver wrapper that injects failures. The folder and flag helpers act in their
 * constructors and undo it in their destructors, so a scratch folder has to outlive whatever still
 * points into it. Each wrapped driver call first passes one shared gate that counts and logs it,
 * and it reaches the inner driver only when the gate returns no error.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "zezi_persistence_testing/faulty_driver.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace zezi_persistence::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zezi-persistence-XXXXXX").string();
    // mkdtemp replaces the X's inside the buffer itself, so the string must be writable and m_path
    // can only be taken from it afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_path = pattern;
}

TempDir::~TempDir() {
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

namespace {

bool set_immutable(const std::filesystem::path& path, bool on) {
    const pid_t child = ::fork();
    // The child leaves through _exit, so the parent's exit handlers and unflushed output do not
    // run a second time.
    if (child == 0) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        int flags = 0;
        bool ok = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Starts from the flags just read, so the file's other flags survive the change.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // A failed fork gives -1 and ends here as false, before any wait.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// m_path is declared before m_made and so is set first; the flag call reads the member, not the
// moved-from argument.
ImmutableFile::ImmutableFile(std::filesystem::path path) : m_path(std::move(path)), m_made(set_immutable(m_path, true)) {}

ImmutableFile::~ImmutableFile() { release(); }

bool ImmutableFile::release() {
    // A failed clear leaves m_made true, so a later call tries again.
    if (m_made && set_immutable(m_path, false)) m_made = false;
    return !m_made;
}

ScopedWorkingDir::ScopedWorkingDir(const std::filesystem::path& dir) : m_previous(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
}

ScopedWorkingDir::~ScopedWorkingDir() {
    std::error_code ignored;
    std::filesystem::current_path(m_previous, ignored);
}

std::optional<PersistError> FaultyDriver::enter(std::string_view sql) {
    ++m_calls;
    m_log.emplace_back(sql);
    // m_calls is already raised, so call numbers start at 1, and a failing call is counted and
    // logged too.
    bool fail = (m_failing_call && *m_failing_call == m_calls) ||
                std::find(m_failing_sql.begin(), m_failing_sql.end(), sql) != m_failing_sql.end();
    if (!fail) return std::nullopt;
    return PersistError{fmt::format("{} in `{}`", kInjectedMessage, sql), PersistErrorKind::Driver};
}

PersistResult<std::uint64_t> FaultyDriver::execute(std::string_view sql, std::span<const SqlValue> params) {
    if (auto e = enter(sql)) return std::unexpected(std::move(*e));
    return m_inner->execute(sql, params);
}

PersistResult<void> FaultyDriver::query(std::string_view sql, std::span<const SqlValue> params, RowCallback on_row) {
    if (auto e = enter(sql)) return std::unexpected(std::move(*e));
    return m_inner->query(sql, params, on_row);
}

PersistResult<void> FaultyDriver::begin() {
    if (auto e = enter("BEGIN")) return std::unexpected(std::move(*e));
    return m_inner->begin();
}

PersistResult<void> FaultyDriver::commit() {
    if (auto e = enter("COMMIT")) return std::unexpected(std::move(*e));
    return m_inner->commit();
}

PersistResult<void> FaultyDriver::rollback() {
    if (auto e = enter("ROLLBACK")) return std::unexpected(std::move(*e));
    return m_inner->rollback();
}

PersistResult<void> FaultyDriver::execute_batch(std::string_view sql) {
    if (auto e = enter(sql)) return std::unexpected(std::move(*e));
    return m_inner->execute_batch(sql);
}

PersistResult<void> FaultyDriver::query_named(std::string_view sql, std::span<const SqlValue> params,
                                              NamedRowCallback on_row) {
    if (auto e = enter(sql)) return std::unexpected(std::move(*e));
    return m_inner->query_named(sql, params, on_row);
}

}  // namespace zezi_persistence::testing

#include "zezi_persistence_testing/printers.hpp"

namespace zezi_persistence {
void PrintTo(const SqlValue& value, std::ostream* out) { *out << value_debug(value); }
void PrintTo(const PersistError& error, std::ostream* out) { *out << error_display(error); }
}  // namespace zezi_persistence
