#pragma once
// The fixture of the scenarios driven by a person's input: every action is an X
// event from the server's XTest extension (the pointer and the keyboard), aimed
// at the program's main window; automation steps only read the program's state
// and take pictures.
//
// Places in the window are points of the reader's fixed layout at the window
// size the fixture asks for (1280×800): the menu bar across the top, the toolbar
// with the search field under it, the sidebar's rows at a fixed pitch on the
// left, the timeline beside it. The items of an open menu are found from the
// menu's own window. A click that misses shows as a failed check of the state it
// should have changed, with a picture of the window.
//
// Before each action the scenario waits for what a person waits for: the window
// has the keyboard (`focus`, which asks again while it has not: a window manager
// may still be framing it), the program is idle and what the click aims at is
// drawn and still (`wait_band_still`). Scenarios under a window manager start it
// with `start_window_manager`, which leaves the main window framed, drawn and
// focused, and ends it with the scenario.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_e2e/window_manager.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero_e2e {

struct WindowPoint {
    int x = 0;
    int y = 0;
};

// The search field in the toolbar.
inline constexpr WindowPoint search_field{130, 45};
// The middle of a sidebar row by the rows above it (Today has none) and the
// section headings above it besides the first ("Smart Feeds").
constexpr WindowPoint sidebar_row(int rows_above, int headings_above)
{
    return {90, 210 + 40 * rows_above + 30 * headings_above};
}
// A timeline row's middle by its index (rows with a summary line).
constexpr WindowPoint timeline_row(int index) { return {420, 170 + 88 * index}; }
// The menu bar's titles.
inline constexpr WindowPoint file_menu{19, 11};
inline constexpr WindowPoint edit_menu{59, 11};

// A file's whole text (empty when it cannot be read).
inline std::string file_text(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits up to `limit` seconds for `holds`, looking as often as the server
// retries a step.
inline bool eventually(const std::function<bool()>& holds, double limit = patience_secs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

class InputE2e : public E2e {
protected:
    void SetUp() override
    {
        // Whatever the scenario before left held or where it left the pointer.
        if (!display().has_input()) GTEST_SKIP() << "the X server has no XTest";
        display().let_go();
        E2e::SetUp();
        if (HasFatalFailure()) return;
        take_main_window();
    }

    void TearDown() override
    {
        if (holder) (void)(*zezi_persistence::driver_borrow_mut(*holder))->execute("ROLLBACK", {});
        holder.reset();
        E2e::TearDown();
        manager.reset();
    }

    // Another program takes the library's write lock and holds it until the
    // scenario ends: the program's next write fails once its wait for the lock ends.
    void hold_write_lock()
    {
        auto opened = vozidero::open_news_database(home.path() / ".marrowby-vellis" / "vellis2.sqlite3");
        ASSERT_TRUE(opened) << zezi_persistence::error_display(opened.error());
        holder = std::move(*opened);
        const auto begun = (*zezi_persistence::driver_borrow_mut(*holder))->execute("BEGIN IMMEDIATE", {});
        ASSERT_TRUE(begun) << zezi_persistence::error_display(begun.error());
    }

    // The program's one window becomes the one the input goes to (again after a
    // restart), once it has the keyboard and the program is idle.
    void take_main_window()
    {
        ASSERT_TRUE(wait_for_windows(1));
        window = windows().front();
        ASSERT_TRUE(focus(window));
        ASSERT_TRUE(step(dv::WaitIdle{}));
    }

    // Gives the window the keyboard and waits until it has it; records a failure
    // when it never does.
    bool focus(XWindowId target)
    {
        if (display().focus(target, std::chrono::milliseconds(static_cast<int>(patience_secs * 1000)))) return true;
        ADD_FAILURE() << "the window never gets the keyboard focus";
        return false;
    }

    // Starts a window manager (Openbox) for the rest of the scenario and waits
    // until it has framed the main window, which is drawn, still and focused.
    void start_window_manager()
    {
        auto started = WindowManager::start(display());
        ASSERT_TRUE(started) << started.error();
        manager = std::move(*started);
        ASSERT_TRUE(eventually([&] { return display().framed(window); }));
        ASSERT_TRUE(wait_band_still(0, 60));
        ASSERT_TRUE(focus(window));
    }

    // Waits for a second window of the program (a dialog) and gives it the
    // focus, as a window manager does for a window that maps; 0 when none came.
    XWindowId wait_for_dialog()
    {
        if (!wait_for_windows(2)) return 0;
        for (const XWindowId shown : windows())
            if (shown != window) return focus(shown) ? shown : 0;
        return 0;
    }
    // Waits until only the main window is left and gives it the focus back.
    bool wait_for_main_alone() { return wait_for_windows(1) && focus(window); }

    // Opens a menu with a click (a menu-bar title, or a secondary click for a
    // context menu) and waits until it shows; false when it does not.
    bool open_menu(WindowPoint at, unsigned button = 1)
    {
        const std::size_t before = display().popups_shown();
        click(at, button);
        return wait_popups([&](std::size_t shown) { return shown > before; });
    }
    // Chooses an item of the menu that shows, by its place among the items and
    // the separators above it (items are 30 pixels apart below the menu's top
    // margin, a separator adds 13), and waits until the menu has gone.
    bool choose(int index, int separators = 0)
    {
        const auto corner = display().popup_corner(window);
        if (!corner) {
            ADD_FAILURE() << "no menu shows";
            return false;
        }
        const WindowPoint item{corner->first + 60, corner->second + 21 + 30 * index + 13 * separators};
        // A person reads the item before choosing it: a menu's window shows before
        // its items are laid out, and a click then reaches none.
        if (!wait_still({.left = item.x - 50, .top = item.y - 10, .right = item.x + 60, .bottom = item.y + 10}, true)) {
            ADD_FAILURE() << "the menu's item is not drawn";
            return false;
        }
        const std::size_t before = display().popups_shown();
        click(item);
        return wait_popups([&](std::size_t shown) { return shown < before; });
    }

    // Waits until the program is idle and the window's (by default the main
    // window's) rows of pixels from `top` to `bottom` hold still for three looks in
    // a row: what was rebuilt there has been laid out and drawn. False when they
    // never settle.
    bool wait_band_still(int top, int bottom, XWindowId in = 0)
    {
        return wait_still({.left = 0, .top = top, .right = -1, .bottom = bottom}, false, in);
    }
    // Waits until the program is idle and the main window around `at`, the middle
    // of a timeline row, holds still and shows more than a background: the row a
    // person clicks there is drawn (a list shown anew is laid out after its rows
    // are made, and a click before that reaches no row).
    bool wait_row_drawn(WindowPoint at)
    {
        return wait_still({.left = at.x - 160, .top = at.y - 30, .right = at.x + 200, .bottom = at.y + 30}, true);
    }

    // Waits until the menu-bar title at `at` is drawn and still: a click before
    // the window has drawn its menu bar opens no menu.
    bool wait_title_drawn(WindowPoint at)
    {
        return wait_still({.left = at.x - 30, .top = std::max(0, at.y - 10), .right = at.x + 30, .bottom = at.y + 10}, true);
    }

    // Clicks once, with the program idle, and checks that the program's state
    // passes `check`: a person does not click twice.
    bool click_leads_to(WindowPoint at, const dv::Step& check)
    {
        if (!step(dv::WaitIdle{})) return false;
        click(at);
        if (const auto reply = await_step(check); reply && reply->ok) return true;
        ADD_FAILURE() << "a click at " << at.x << ", " << at.y << " does not lead to " << dv::encode_step(check).dump();
        return false;
    }
    // Clicks a sidebar row and checks that the route it stands for shows.
    bool select_row(WindowPoint row, const std::string& route) { return click_leads_to(row, dv::AssertRoute{.route = route}); }

    // Clicks a timeline row, once it is drawn and still and the program is idle,
    // and checks that the reader shows the article titled `title`.
    bool open_row(int index, const std::string& title)
    {
        if (!wait_row_drawn(timeline_row(index))) {
            ADD_FAILURE() << "timeline row " << index << " is not drawn";
            return false;
        }
        return click_leads_to(timeline_row(index),
                              dv::WebEval{.id = "reader-web", .script = reader_title, .contains = title, .timeout_secs = 20});
    }

    // The first feed's three articles listed, the first one open from a click.
    void open_first_article()
    {
        ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
        ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(feeds.rss_url())));
        ASSERT_TRUE(step(dv::WaitFor{.id = row_id(feeds.rss, 2), .timeout_secs = 30}));
        ASSERT_TRUE(open_row(0, feeds.rss.entries[0].title));
    }
    // A key moves the list's selection to the article at `index`, which opens.
    bool key_opens(const std::string& key, std::size_t index)
    {
        return chord(key) && expect_page(reader_title, feeds.rss.entries.at(index).title);
    }

    // A stand-in for the web browser, set up before the launch: the desktop's
    // handler of web addresses (found through the home's XDG folders) writes the
    // address it is given to `opened`.
    void add_browser_stand_in()
    {
        add_browser("#!/bin/sh\nprintf '%s' \"$1\" > '" + opened.string() + ".part'\nmv '" + opened.string() +
                    ".part' '" + opened.string() + "'\n");
    }

    // The desktop's handler of web addresses is `script`, a shell script given the
    // address as its argument.
    void add_browser(const std::string& script)
    {
        const auto applications = home.path() / ".local" / "share" / "applications";
        std::filesystem::create_directories(applications);
        std::filesystem::create_directories(home.path() / ".config");
        const auto path = home.path() / "browser.sh";
        std::ofstream(path) << script;
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        std::ofstream(applications / "e2e-browser.desktop")
            << "[Desktop Entry]\nType=Application\nName=Browser\nExec=" << path.string()
            << " %u\nMimeType=x-scheme-handler/http;\n";
        std::ofstream(home.path() / ".config" / "mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n";
    }

    void click(WindowPoint at, unsigned button = 1) { display().click(window, at.x, at.y, button); }
    bool chord(const std::string& keys) { return display().chord(keys); }
    bool type(const std::string& text) { return display().type(text); }

    // Subscribes as a user does with the keyboard alone: New Feed… (Ctrl+N) shows
    // the subscriptions page with the address field focused, the address is typed
    // and Enter adds it.
    bool subscribe_by_typing(const std::string& url)
    {
        return chord("ctrl+n") && step(dv::AssertFocused{.id = "subscribe-url"}) && type(url) && chord("Return");
    }

    // The one feed at `url` subscribed by typing and listed from its sidebar row.
    void list_only_feed(const std::string& url)
    {
        ASSERT_TRUE(subscribe_by_typing(url));
        ASSERT_TRUE(expect_text("status", "Subscribed to 127.0.0.1:" + std::to_string(feeds.server.port())));
        // The status and the count of feeds come before the feed's row: a click
        // before the row is drawn reaches nothing.
        ASSERT_TRUE(expect_text("feeds-count", "1 feeds"));
        ASSERT_TRUE(wait_row_drawn(sidebar_row(4, 1)));
        ASSERT_TRUE(select_row(sidebar_row(4, 1), feed_route(url)));
    }

    // The three feeds subscribed (the failing one last).
    void subscribe_feeds()
    {
        const std::string host = "127.0.0.1:" + std::to_string(feeds.server.port());
        for (const std::string& url : {feeds.rss_url(), feeds.atom_url()}) {
            ASSERT_TRUE(subscribe_by_typing(url));
            ASSERT_TRUE(expect_text("status", "Subscribed to " + host));
        }
        ASSERT_TRUE(subscribe_by_typing(feeds.failing_url()));
        ASSERT_TRUE(expect_text("feeds-count", "3 feeds"));
    }

    // The three feeds subscribed and All Articles listed, with the first
    // articles of both feeds that work unread.
    void list_all_articles()
    {
        ASSERT_NO_FATAL_FAILURE(subscribe_feeds());
        ASSERT_TRUE(select_row(sidebar_row(3, 0), "all"));
        ASSERT_TRUE(step(dv::WaitFor{.id = dot_id(feeds.rss, 0), .timeout_secs = 30}));
        ASSERT_TRUE(step(dv::WaitFor{.id = dot_id(feeds.atom, 0), .timeout_secs = 30}));
    }

    XWindowId window = 0;
    // The other program's hold of the library (`hold_write_lock`).
    zezi_persistence::ContainerRef holder;
    // The window manager of `start_window_manager`, ended after the program.
    std::unique_ptr<WindowManager> manager;
    // Where the browser stand-in writes the address it was given.
    std::filesystem::path opened = home.path() / "opened-address";

private:
    // A part of a window's picture; `right` -1 is the picture's right edge.
    struct Area {
        int left = 0;
        int top = 0;
        int right = -1;
        int bottom = 0;
    };
    // Waits until the program is idle and `area` of the window holds still for
    // three looks in a row, and with `drawn` holds more than one colour.
    bool wait_still(Area area, bool drawn, XWindowId in = 0)
    {
        if (!step(dv::WaitIdle{})) return false;
        std::vector<std::uint32_t> shown;
        int still = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience_secs);
        while (still < 3 || (drawn && std::ranges::all_of(shown, [&](std::uint32_t p) { return p == shown.front(); }))) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto picture = display().capture(in != 0 ? in : window);
            if (!picture) return false;
            const int right = area.right < 0 ? picture->width : area.right;
            if (picture->height < area.bottom || picture->width < right) return false;
            std::vector<std::uint32_t> part;
            for (int y = area.top; y < area.bottom; ++y) {
                const auto row = picture->pixels.begin() + std::ptrdiff_t(y) * picture->width;
                part.insert(part.end(), row + area.left, row + right);
            }
            still = part == shown ? still + 1 : 0;
            shown = std::move(part);
        }
        return true;
    }

    bool wait_popups(const std::function<bool(std::size_t)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience_secs);
        while (!wanted(display().popups_shown())) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "the menu did not open or close";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
};

}  // namespace vozidero_e2e
