// The reader's real window on an X display: opened in this process to look at
// its panes and take a snapshot, and as the `vozidero` program itself. Snapshots
// are kept in "artefacts" under the test's working folder.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "duro_vereveza/hooks.hpp"
#include "rivi_dadu/backend.hpp"
#include "top_level_titles.hpp"
#include "vozidero_views/start.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using zezi_persistence::testing::TempDir;

// A private HOME, APPDATA and TMPDIR for the program's store and preferences,
// put back afterwards (the next test's folder is made under the old TMPDIR).
class PrivateHome {
public:
    PrivateHome()
    {
        for (const char* name : {"HOME", "APPDATA", "TMPDIR"}) {
            const char* value = std::getenv(name);
            m_saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("HOME", dir.path().c_str(), 1);
        ::setenv("APPDATA", (dir.path() / "appdata").c_str(), 1);
        fs::create_directories(dir.path() / "tmp");
        ::setenv("TMPDIR", (dir.path() / "tmp").c_str(), 1);
    }
    ~PrivateHome()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
    }
    PrivateHome(const PrivateHome&) = delete;
    PrivateHome& operator=(const PrivateHome&) = delete;

    TempDir dir;

private:
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

fs::path artefact(const std::string& name)
{
    const fs::path folder = fs::current_path() / "artefacts";
    fs::create_directories(folder);
    return folder / name;
}

std::vector<std::uint8_t> read_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Width and height from a PNG's header; none when the bytes are no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const std::vector<std::uint8_t>& png)
{
    static constexpr std::uint8_t kMagic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    if (png.size() < 24 || !std::equal(std::begin(kMagic), std::end(kMagic), png.begin())) return std::nullopt;
    auto be32 = [&](std::size_t at) {
        return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 |
               std::uint32_t{png[at + 3]};
    };
    return std::pair{be32(16), be32(20)};
}

bool has_title(const std::string& title)
{
    const std::vector<std::string> titles = top_level_titles();
    return std::find(titles.begin(), titles.end(), title) != titles.end();
}

// What the check task saw in the running window.
struct Seen {
    std::map<std::string, zezi::LayoutFrame> frames;
    std::vector<std::uint8_t> snapshot;
    bool titled = false;
    int polls = 0;
};

// The split view (its sidebar beside the columns), the timeline and the reader.
constexpr const char* kPaneIds[] = {"nav", "timeline", "reader-empty"};

bool panes_laid_out(Seen& seen)
{
    seen.frames.clear();
    for (const char* id : kPaneIds) {
        const auto frame = zezi::with_tree([&](zezi::UiTree& tree) -> std::optional<zezi::LayoutFrame> {
            const auto node = tree.find_by_id(id);
            return node ? tree.node_frame(*node) : std::nullopt;
        });
        if (!frame || !(frame->width > 0) || !(frame->height > 0)) return false;
        seen.frames[id] = *frame;
    }
    return true;
}

// Polls every 100 ms on the UI thread until the panes are laid out and the window
// is on the display (at most 300 polls), then records, snapshots and closes it.
void check_later(std::shared_ptr<Seen> seen)
{
    std::thread([seen] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        duro_vereveza::post_to_main([seen] {
            ++seen->polls;
            const bool ready = panes_laid_out(*seen) && has_title("Vozidero");
            if (!ready && seen->polls < 300) return check_later(seen);
            seen->titled = has_title("Vozidero");
            if (auto shot = zezi::with_tree([](zezi::UiTree& tree) { return tree.save_snapshot(); }))
                seen->snapshot = std::move(*shot);
            // As when the user closes the window: the program ends after its last window.
            zezi::dispatch_to_tree(zezi::node_key_to_u64(zezi::main_window()), zezi::ev::CloseRequested{});
        });
    }).detach();
}

TEST(Window, OpensTitledVozideroWithSidebarTimelineAndReader)
{
    PrivateHome home;
    auto seen = std::make_shared<Seen>();
    zezi::on_lifecycle(zezi::LifecyclePhase::DidLaunch, zezi::lifecycle_handler([seen] { check_later(seen); }));
    EXPECT_EQ(vozidero_views::app_main(rivi_dadu::xaml_backend_new()), 0);

    EXPECT_TRUE(seen->titled);
    for (const char* id : kPaneIds) EXPECT_TRUE(seen->frames.contains(id)) << id;
    const auto size = png_size(seen->snapshot);
    ASSERT_TRUE(size);
    EXPECT_GE(size->first, 720u);
    EXPECT_GE(size->second, 480u);
    std::ofstream(artefact("window.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(seen->snapshot.data()), static_cast<std::streamsize>(seen->snapshot.size()));
}

// Starts the program with `environment` added; its standard error goes to `err`.
pid_t start_program(const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                    const fs::path& err)
{
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    for (const auto& [name, value] : environment) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) ::dup2(fd, STDERR_FILENO);
    ::execl(VOZIDERO_EXECUTABLE, VOZIDERO_EXECUTABLE, static_cast<char*>(nullptr));
    ::_exit(127);
}

std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(Program, OpensTheWindowAndItsAutodriveSnapshotShowsIt)
{
    PrivateHome home;
    const fs::path shot = home.dir.path() / "shot.png";
    const pid_t pid = start_program({{"ZEZI_AUTODRIVE", "shot:" + shot.string()}, {"ZEZI_LOG", "warn"}},
                                    home.dir.path() / "stderr.txt");
    ASSERT_GT(pid, 0);
    // The snapshot is taken 800 ms after launch; wait for it, but not forever.
    std::optional<std::pair<std::uint32_t, std::uint32_t>> size;
    for (int i = 0; i < 600 && !size; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) FAIL() << "the program ended early: " << read_text(home.dir.path() / "stderr.txt");
        size = png_size(read_bytes(shot));
    }
    const bool titled = has_title("Vozidero");
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(size) << read_text(home.dir.path() / "stderr.txt");
    EXPECT_TRUE(titled);
    EXPECT_GE(size->first, 720u);
    EXPECT_GE(size->second, 480u);
    fs::copy_file(shot, artefact("program.png"), fs::copy_options::overwrite_existing);
}

TEST(Program, WithoutADisplayItSaysSoInOneLineAndFails)
{
    PrivateHome home;
    const fs::path err = home.dir.path() / "stderr.txt";
    const pid_t pid = start_program({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}, err);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_text(err), "vozidero: no display could be opened (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
}

}  // namespace
