#pragma once
// A fresh folder under the temp folder for one test's databases, removed with
// everything in it when the object goes.

#include <filesystem>

namespace zezi_persistence::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::filesystem::path& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// Makes `dir` the working folder for the object's life.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::filesystem::path& dir);
    ~ScopedWorkingDir();
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

private:
    std::filesystem::path m_previous;
};

// Makes a file or folder immutable, which even root cannot write past, until
// `release` or the object goes. A child process sets and clears the flag, so that
// no descriptor of a database is opened and closed here (closing one drops this
// process's locks on the file). `made` is false where the file system has no such
// flag or the test may not set it.
class ImmutableFile {
public:
    explicit ImmutableFile(std::filesystem::path path);
    ~ImmutableFile();
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;

    bool made() const { return m_made; }
    // Writable again; true when it is.
    bool release();

private:
    std::filesystem::path m_path;
    bool m_made = false;
};

}  // namespace zezi_persistence::testing
