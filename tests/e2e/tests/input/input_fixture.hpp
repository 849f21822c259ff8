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

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.hpp"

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
inline bool eventually(const std::function<bool()>& holds, double limit = 30)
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
        E2e::SetUp();
        if (HasFatalFailure()) return;
        if (!display().has_input()) GTEST_SKIP() << "the X server has no XTest";
        take_main_window();
    }

    // The program's one window becomes the one the input goes to (again after a
    // restart).
    void take_main_window()
    {
        ASSERT_TRUE(wait_for_windows(1));
        window = windows().front();
        display().focus(window);
    }

    // Waits for a second window of the program (a dialog) and gives it the
    // focus, as a window manager does for a window that maps; 0 when none came.
    XWindowId wait_for_dialog()
    {
        if (!wait_for_windows(2)) return 0;
        for (const XWindowId shown : windows())
            if (shown != window) {
                display().focus(shown);
                return shown;
            }
        return 0;
    }
    // Waits until only the main window is left and gives it the focus back.
    bool wait_for_main_alone()
    {
        if (!wait_for_windows(1)) return false;
        display().focus(window);
        return true;
    }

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
        const std::size_t before = display().popups_shown();
        click({corner->first + 60, corner->second + 21 + 30 * index + 13 * separators});
        return wait_popups([&](std::size_t shown) { return shown < before; });
    }

    // Waits until the window's rows of pixels from `top` to `bottom` hold still
    // for three looks in a row: what was rebuilt there has been laid out and
    // drawn. False when they never settle.
    bool wait_band_still(int top, int bottom)
    {
        std::vector<std::uint32_t> shown;
        int still = -1;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (still < 3) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const auto picture = display().capture(window);
            if (!picture || picture->height < bottom) return false;
            std::vector<std::uint32_t> band(picture->pixels.begin() + std::ptrdiff_t(top) * picture->width,
                                            picture->pixels.begin() + std::ptrdiff_t(bottom) * picture->width);
            still = band == shown ? still + 1 : 0;
            shown = std::move(band);
        }
        return true;
    }

    // Clicks once and checks that the program's state passes `check`: a person
    // does not click twice.
    bool click_leads_to(WindowPoint at, const dv::Step& check)
    {
        click(at);
        if (const auto reply = client().send(check); reply && reply->ok) return true;
        ADD_FAILURE() << "a click at " << at.x << ", " << at.y << " does not lead to " << dv::encode_step(check).dump();
        return false;
    }
    // Clicks a sidebar row and checks that the route it stands for shows.
    bool select_row(WindowPoint row, const std::string& route) { return click_leads_to(row, dv::AssertRoute{.route = route}); }

    // Clicks a timeline row until the reader shows the article titled `title`
    // (the list may still be building its rows under the pointer).
    bool open_row(int index, const std::string& title)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(timeline_row(index));
            const auto reply = client().send(
                dv::WebEval{.id = "reader-web", .script = reader_title, .contains = title, .timeout_secs = 5});
            if (reply && reply->ok) return true;
        }
        ADD_FAILURE() << "timeline row " << index << " does not open " << title;
        return false;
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

    XWindowId window = 0;

private:
    bool wait_popups(const std::function<bool(std::size_t)>& wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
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
