/*
 * Checks how a window snapshot travels through a temporary file: a private folder is made, the
 * host is asked to write an image there, the bytes are read back and the folder is removed.
 * Scripted host results steer the success and failure paths, and the temp folder override lets the
 * tests look for leftovers. Errors come back as text in the result.
 */
#include "rivi_dadu/snapshot.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"
#include "zezi_spec/support.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using zezi_persistence::testing::TempDir;
namespace fs = std::filesystem;

// Used after a snapshot to show that nothing was left behind in the temp folder.
std::vector<std::string> entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// Where the host was asked to write.
std::string path_of(const std::string& call)
{
    // The match starts at the comma, so adding 3 skips the comma, the space and the opening quote.
    // In snapshot(h1, "/t/a.png") the comma is at 11, the path starts at 14 and the last quote is
    // at 22, which gives 8 characters. The call must contain a quoted argument.
    const std::size_t open = call.find(", \"") + 3;
    return call.substr(open, call.rfind('"') - open);
}

TEST(Snapshot, NoWindowBeforeTheMainWindow)
{
    with_host([](HostEnv& env) {
        EXPECT_EQ(snapshot_main_window(), zezi::SnapshotResult(std::unexpected(std::string("no window"))));
        // With no main window to fall back on, an unknown root gives the same error as the main
        // snapshot, and the host is not asked at all.
        EXPECT_EQ(snapshot_secondary_window(XamlHandle{5}),
                  zezi::SnapshotResult(std::unexpected(std::string("no window"))));
        EXPECT_TRUE(env.host.calls().empty());
    });
}

TEST(Snapshot, BytesReadBackFromAPrivateFolderThatIsRemovedAfterwards)
{
    TempDir tmp;
    with_host([&](HostEnv& env) {
        zezi_spec::set_temp_dir_override(tmp.path());
        env.open_main();
        std::string seen;
        mode_t mode = 0;
        // This plays the host's part of writing the image. It runs in the middle of
        // snapshot_main_window, the moment when the private folder exists and its permissions can
        // be read.
        env.host.script.snapshot = [&](std::string_view path) {
            seen = path;
            struct stat st {};
            ::stat(fs::path(path).parent_path().c_str(), &st);
            // The mask drops the file type bits and keeps the permission bits, so the value can be
            // compared with 0700.
            mode = st.st_mode & 0777;
            // The stream is a temporary that closes at the end of this statement, so the four
            // bytes are on disk before success is reported.
            std::ofstream(std::string(path), std::ios::binary) << "PNG\x01";
            return 0;
        };
        const zezi::SnapshotResult result = snapshot_main_window();
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(*result, (std::vector<std::uint8_t>{'P', 'N', 'G', 1}));
        EXPECT_EQ(fs::path(seen).filename(), "rivi-dadu-snap-" + std::to_string(::getpid()) + ".png");
        // The file sits two levels below the override: a folder made for this snapshot, then a
        // file named after the process id.
        EXPECT_EQ(fs::path(seen).parent_path().parent_path(), tmp.path());
        EXPECT_THAT(fs::path(seen).parent_path().filename().string(), StartsWith("rivi-dadu-snap-"));
        // Mode 0700 gives access to the owner and to nobody else.
        EXPECT_EQ(mode, 0700u);
        EXPECT_THAT(entries(tmp.path()), IsEmpty());
    });
}

TEST(Snapshot, FailuresBecomeErrorTexts)
{
    TempDir tmp;
    with_host([&](HostEnv& env) {
        zezi_spec::set_temp_dir_override(tmp.path());
        env.open_main();
        env.host.script.snapshot_status = 5;
        // Any status but 0 seen here, positive or negative, becomes an error that quotes the
        // number.
        EXPECT_EQ(snapshot_main_window(),
                  zezi::SnapshotResult(std::unexpected(std::string("snapshot failed (rc=5)"))));
        env.host.script.snapshot_status = -2;
        EXPECT_EQ(snapshot_main_window(),
                  zezi::SnapshotResult(std::unexpected(std::string("snapshot failed (rc=-2)"))));
        // A host that reports success without writing: the read error's text.
        env.host.script.snapshot_status = 0;
        const zezi::SnapshotResult unread = snapshot_main_window();
        ASSERT_FALSE(unread.has_value());
        EXPECT_EQ(unread.error(), std::error_code(ENOENT, std::generic_category()).message());
        // Three failed snapshots have run by now, and their folders must be gone just as after a
        // success.
        EXPECT_THAT(entries(tmp.path()), IsEmpty());

        // The parent folder does not exist, so the private folder cannot be made; this failure has
        // its own prefix to tell it from a host or read error.
        zezi_spec::set_temp_dir_override(tmp / "missing");
        const zezi::SnapshotResult no_folder = snapshot_main_window();
        ASSERT_FALSE(no_folder.has_value());
        EXPECT_THAT(no_folder.error(), StartsWith("snapshot folder: "));
    });
}

TEST(Snapshot, ASecondaryWindowUsesItsOwnHandle)
{
    TempDir tmp;
    with_host([&](HostEnv& env) {
        zezi_spec::set_temp_dir_override(tmp.path());
        env.open_main();
        const SecondaryWindow second = env.open_secondary(0, NodeKey{3, 1});
        // Status 4 makes both snapshots fail, which does not matter here: the test looks at which
        // window was passed, not at the results.
        env.host.script.snapshot_status = 4;
        (void)snapshot_secondary_window(second.root);
        (void)snapshot_secondary_window(XamlHandle{12345});
        const std::vector<std::string> calls = env.host.take_calls();
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_THAT(calls[0], StartsWith("snapshot(" + env.host.name_of(second.window) + ", "));
        // The handle 12345 belongs to no secondary window, so the request falls back to the main
        // window, which is open this time.
        EXPECT_THAT(calls[1], StartsWith("snapshot(" + env.host.name_of(env.main) + ", "));
        EXPECT_NE(path_of(calls[0]), "");
    });
}

}  // namespace
