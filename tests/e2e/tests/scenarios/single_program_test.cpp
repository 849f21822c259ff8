// One program per library: the program started again while it runs on the same
// library never opens the library a second time. It has the running program show
// a new window and ends; when it cannot reach the running program it says why in
// a window of its own and ends once that is closed. The running program's hold
// goes with it, also when it is killed.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "e2e_fixture.hpp"
#include "vozidero_e2e/window_manager.hpp"

namespace vozidero_e2e {
namespace {

// What a later start did until it ended (or the limit passed).
struct Watched {
    bool ended = false;
    // It had the library's database open at some point: a second writer.
    bool opened_library = false;
};

bool has_library_open(pid_t pid)
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::error_code unreadable;
        const std::filesystem::path target = std::filesystem::read_symlink(entry.path(), unreadable);
        const std::string name = target.filename().string();
        if (!unreadable && (name == "vellis2.sqlite3" || name == "vellis2.sqlite3-wal" ||
                            name == "vellis2.sqlite3-shm"))
            return true;
    }
    return false;
}

// Looks at the later start's open files until it ends, opens the library or the
// limit passes; `until` may end the watch early (a window of its own shows).
template <class Until>
Watched watch(AppProcess& app, double limit, Until until)
{
    Watched watched;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (std::chrono::steady_clock::now() < deadline) {
        if (has_library_open(app.pid())) {
            watched.opened_library = true;
            return watched;
        }
        if (!app.running()) {
            watched.ended = true;
            return watched;
        }
        if (until()) return watched;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return watched;
}

Watched watch_until_exit(AppProcess& app, double limit)
{
    return watch(app, limit, [] { return false; });
}

class SingleProgram : public E2e {
protected:
    std::filesystem::path store() const { return home.path() / ".marrowby-vellis"; }

    // Starts the program again; it must end at once with status 0, without having
    // opened the library or shown a window, and the running program shows one
    // window more than before.
    void start_again_for_a_window(const std::string& name, std::size_t windows_before)
    {
        std::unique_ptr<AppProcess> again = start_again(name);
        ASSERT_TRUE(again);
        const Watched watched = watch_until_exit(*again, 60);
        EXPECT_FALSE(watched.opened_library) << "the later start opened the library a second time";
        ASSERT_TRUE(watched.ended) << "the later start still runs";
        EXPECT_EQ(again->exit_status(), 0);
        EXPECT_TRUE(display().windows_of(again->pid()).empty());
        ASSERT_TRUE(wait_for_windows(windows_before + 1));
    }

    // Waits for a later start's one window, the "already running" notice, without
    // the library having been opened by it.
    void wait_for_running_notice(AppProcess& again, XWindowId& notice)
    {
        std::vector<XWindowId> shown;
        const Watched watched = watch(again, 60, [&] {
            shown = display().windows_of(again.pid());
            return !shown.empty();
        });
        EXPECT_FALSE(watched.opened_library) << "the later start opened the library a second time";
        ASSERT_FALSE(watched.ended) << "the later start ended without a word";
        ASSERT_EQ(shown.size(), 1u) << "the later start shows no window";
        EXPECT_EQ(display().window_title(shown.front()), "Vozidero Is Already Running");
        notice = shown.front();
    }
};

TEST_F(SingleProgram, ASecondStartShowsANewWindowOfTheRunningProgramAndEnds)
{
    const std::string url = feeds.server.url(feeds.rss.path);
    ASSERT_TRUE(subscribe(url));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
    ASSERT_TRUE(expect_text("scope-title", feeds.rss.title, 30));
    ASSERT_TRUE(wait_for_windows(1));
    const XWindowId first = windows().front();

    ASSERT_NO_FATAL_FAILURE(start_again_for_a_window("second", 1));
    const std::vector<XWindowId> both = windows();
    const XWindowId second = both.front() == first ? both.back() : both.front();
    // The new window is the running program's, over the same library: routes now
    // reach it, and it lists the feed the first window subscribed to.
    ASSERT_TRUE(step(dv::WaitFor{.id = "scope-title"}));
    ASSERT_TRUE(step(dv::Navigate{.route = feed_route(url)}));
    EXPECT_TRUE(step(dv::WaitFor{.id = row_id(feeds.rss, 0)}));
    capture("new-window", second);

    // Each later start gives one more window.
    ASSERT_NO_FATAL_FAILURE(start_again_for_a_window("third", 2));
    EXPECT_TRUE(running());
}

TEST_F(SingleProgram, AfterTheProgramWasKilledItStartsAgainAndASecondStartReachesIt)
{
    ASSERT_TRUE(wait_for_windows(1));
    ASSERT_EQ(::kill(pid(), SIGKILL), 0);
    (void)wait_exit(30);
    ASSERT_FALSE(running());
    // The killed program's socket stays behind; its lock went with it.
    EXPECT_TRUE(std::filesystem::exists(store() / "vellis2.sqlite3.socket"));

    ASSERT_NO_FATAL_FAILURE(restart());
    ASSERT_TRUE(wait_for_windows(1));
    ASSERT_NO_FATAL_FAILURE(start_again_for_a_window("second", 1));
    EXPECT_TRUE(running());
    screenshot("after-second-start");
}

// Under a window manager, which puts a window where it likes unless the window
// says that it asked for its place: the notice, shown before any window of its
// own, opens in the middle of the screen.
TEST_F(SingleProgram, ASecondStartThatCannotReachTheRunningProgramSaysWhyAndEnds)
{
    ASSERT_TRUE(wait_for_windows(1));
    auto manager = WindowManager::start(display());
    ASSERT_TRUE(manager) << manager.error();
    // The running program still holds the library, but its socket is gone (as a
    // cleaner of old files might take it).
    ASSERT_TRUE(std::filesystem::remove(store() / "vellis2.sqlite3.socket"));

    std::unique_ptr<AppProcess> again = start_again("second");
    ASSERT_TRUE(again);
    XWindowId notice{};
    ASSERT_NO_FATAL_FAILURE(wait_for_running_notice(*again, notice));
    // It is drawn a moment after it shows: until then the screen shows the main
    // window's corner under it.
    const auto under = display().capture(windows().front());
    for (int tries = 0; tries < 100 && under; ++tries) {
        const auto picture = display().capture(notice);
        if (!picture || picture->width > under->width || picture->height > under->height) break;
        bool same = true;
        for (int y = 0; y < picture->height && same; ++y)
            for (int x = 0; x < picture->width && same; ++x) same = picture->at(x, y) == under->at(x, y);
        if (!same) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    capture("notice", notice);
    EXPECT_FALSE(has_library_open(again->pid())) << "the later start opened the library a second time";
    // Its middle is the screen's, less the manager's title bar above it.
    const ScreenArea screen = display().screen();
    std::optional<ScreenArea> placed;
    const auto centred = [&] {
        placed = display().area_on_screen(notice);
        return placed && std::abs(placed->x + placed->width / 2 - screen.width / 2) <= 8 &&
               std::abs(placed->y + placed->height / 2 - screen.height / 2) <= 40;
    };
    for (int tries = 0; tries < 600 && !centred(); ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(placed);
    EXPECT_TRUE(centred()) << "the notice is at " << placed->x << ", " << placed->y << " (" << placed->width << " by "
                           << placed->height << ") on a screen of " << screen.width << " by " << screen.height;

    // Closed as a window manager closes it, the notice ends the later start with a
    // failing status; the running program goes on with its one window.
    ASSERT_TRUE(close_window(notice));
    ASSERT_TRUE(again->wait_exit(std::chrono::seconds(30)));
    EXPECT_EQ(again->exit_status(), 1);
    EXPECT_TRUE(running());
    EXPECT_TRUE(wait_for_windows(1));
    std::ifstream log(artefacts / "second.log");
    const std::string said((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_NE(said.find("does not answer"), std::string::npos) << said;
}

TEST_F(SingleProgram, ASecondStartWhileTheProgramIsStoppedSaysWhyAndGetsNoWindowLater)
{
    ASSERT_TRUE(wait_for_windows(1));
    ASSERT_EQ(::kill(pid(), SIGSTOP), 0);
    // Running again on every way out, so that the fixture can end it.
    const struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{pid()};

    std::unique_ptr<AppProcess> again = start_again("second");
    ASSERT_TRUE(again);
    XWindowId notice{};
    ASSERT_NO_FATAL_FAILURE(wait_for_running_notice(*again, notice));
    ASSERT_TRUE(close_window(notice));
    ASSERT_TRUE(again->wait_exit(std::chrono::seconds(30)));
    EXPECT_EQ(again->exit_status(), 1);

    // Running again, the program finds the request of the start that gave up: it
    // opens no window for it. Requests are taken in turn, so once the next start
    // has its window, that one was seen.
    ASSERT_EQ(::kill(pid(), SIGCONT), 0);
    ASSERT_NO_FATAL_FAILURE(start_again_for_a_window("third", 1));
    ASSERT_TRUE(step(dv::WaitFor{.id = "scope-title"}));
    EXPECT_EQ(windows().size(), 2u);
}

}  // namespace
}  // namespace vozidero_e2e
