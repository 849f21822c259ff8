/*
 * Checks window start-up, the staging of fonts and images beside the executable, and operations on
 * secondary windows. Start-up and window tests read the fake host's call log, where order matters:
 * handlers are registered around the program's closure, and the window is shown only after it.
 * Staging tests work on real files in temporary folders, with a replacement readdir that can make
 * one directory listing fail. Tests that touch the toolkit's window state run on a fresh thread,
 * so they begin without windows recorded by an earlier test.
 */
#include "rivi_dadu/window.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/signal.hpp"
#include "rivi_dadu/drag_drop.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_spec/transfer.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

// A listing that fails with an I/O error once it has given one entry, as on a
// failing disk or network folder; armed by the test, for one failure.
namespace {
// Set by the test to arm the failure and cleared by readdir when it fails, so a test can also read
// it to learn whether the failure took place.
std::atomic<bool> g_fail_listing_after_entry{false};
// Set once an armed listing has returned a real entry; the next readdir call is then the one that
// fails.
std::atomic<bool> g_listing_gave_entry{false};
}  // namespace

// Defined in the test program under the C library's name, so directory iteration in this process,
// including that of std::filesystem, resolves to it. While the flag is not armed it passes the
// call straight through.
extern "C" dirent* readdir(DIR* dir)
{
    // RTLD_NEXT finds the definition after this one, the C library's own; calling readdir by name
    // here would recurse without end. The lookup is done once.
    static const auto real = reinterpret_cast<dirent* (*)(DIR*)>(dlsym(RTLD_NEXT, "readdir"));
    if (g_fail_listing_after_entry && g_listing_gave_entry) {
        // Both flags are cleared before returning, so the following root is listed normally.
        g_fail_listing_after_entry = false;
        g_listing_gave_entry = false;
        // readdir returns null at the normal end of a folder too; only errno tells the two apart,
        // so without this the listing would merely look short.
        errno = EIO;
        return nullptr;
    }
    dirent* entry = real(dir);
    // The dot entries are not counted because directory iterators skip them. Counting them could
    // make the listing fail before the caller had received a single file.
    if (entry && g_fail_listing_after_entry && std::strcmp(entry->d_name, ".") != 0 &&
        std::strcmp(entry->d_name, "..") != 0)
        g_listing_gave_entry = true;
    return entry;
}

namespace {

using namespace rivi_dadu;
namespace fs = std::filesystem;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::LogCapture;
using zezi::testing::on_fresh_thread;
using zezi_persistence::testing::TempDir;

// Leaves min_size unset, which the host sees as a minimum of 0 by 0.
zezi::WindowConfig config(double w, double h)
{
    zezi::WindowConfig c;
    c.title = "Reader";
    c.width = w;
    c.height = h;
    return c;
}

// The stream is a temporary and closes when the statement ends, so the text can be read back at
// once. The parent folder must already exist.
void write_file(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// A file that cannot be opened reads as an empty string, so a missing copy shows up as a failed
// comparison.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartUp, HandlersAroundTheClosureThenShowAndRun)
{
    on_fresh_thread([] {
        FakeHost host;
        host.script.scale = 1;
        std::vector<std::string> at_closure;
        std::optional<MainWindow> given;
        std::pair<double, double> size;
        // Fractions show where lengths are cut: the host gets 1440, 900, 480 and 320, while the
        // closure gets the untouched 1440.7 and 900.2.
        zezi::WindowConfig c = config(1440.7, 900.2);
        c.min_size = std::pair{480.9, 320.0};
        const int status = run_xaml_window(c, [&](MainWindow window, double w, double h) {
            // Emptying the log here splits it in two: what was called before the closure, and what
            // followed from the quit request onwards.
            at_closure = host.take_calls();
            given = window;
            size = {w, h};
            // Asked for before the loop starts, so the run call at the end of start-up returns and
            // its status 0 becomes the result.
            zezi_xaml_quit(0);
        });
        EXPECT_EQ(status, 0);
        EXPECT_THAT(at_closure, ElementsAre(R"(window_new("Reader", 1440, 900, 480, 320) -> w1)",
                                            "set_menu_handler(fn)", "set_link_handler(fn)",
                                            "set_toolbar_handler(fn)", "set_activate_handler(fn)",
                                            "set_result_handler(fn)", "window_root(w1) -> h1"));
        // The resize handler runs at registration, asking for the scale and the size.
        std::vector<std::string> names;
        // Keeps only the name before the parenthesis, since this half of the test is about order
        // and not arguments.
        for (const std::string& call : host.take_calls()) names.push_back(call.substr(0, call.find('(')));
        EXPECT_THAT(names, ElementsAre("quit", "window_on_resize", "window_scale", "window_size",
                                       "set_close_handler", "set_theme_handler", "set_window2_handlers",
                                       "window_show", "run"));
        ASSERT_TRUE(given);
        EXPECT_EQ(given->window, host.main_window());
        EXPECT_EQ(host.name_of(to_host(given->root)), "h1");
        EXPECT_EQ(size, (std::pair{1440.7, 900.2}));
        EXPECT_EQ(*xaml_state().main_window.borrow(), host.main_window());
    });
}

TEST(StartUp, WindowLengthsAreTruncatedAndNanIsZero)
{
    on_fresh_thread([] {
        FakeHost host;
        // Makes start-up stop right after window_new, so that call, with its converted sizes, is
        // the whole log. NaN becomes 0, and 3e10 is held at 2147483647, the largest 32-bit int,
        // because converting either directly would be undefined.
        host.script.window_opens = false;
        (void)run_xaml_window(config(std::numeric_limits<double>::quiet_NaN(), 3e10), [](MainWindow, double, double) {});
        EXPECT_THAT(host.calls(), ElementsAre(R"(window_new("Reader", 0, 2147483647, 0, 0) -> null)"));
    });
}

TEST(StartUp, AWindowThatCannotBeMadeEndsStartUpWithAFailureStatus)
{
    on_fresh_thread([] {
        FakeHost host;
        host.script.window_opens = false;
        LogCapture log;
        // A probe for the closure's lifetime: the copy captured below raises the count to 2, and
        // it returns to 1 only when the closure has been destroyed.
        auto captured = std::make_shared<int>(0);
        bool ran = false;
        const int status = run_xaml_window(config(800, 600),
                                           [&ran, captured](MainWindow, double, double) { ran = true; });
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(ran);
        EXPECT_EQ(captured.use_count(), 1);  // the closure was dropped
        EXPECT_EQ(host.calls().size(), 1u);  // no handler registered
        EXPECT_TRUE(log.contains("rivi-dadu: could not create the XAML window (see error above)"));
    });
}

// A drop handler runs program code outside the event pump: a stop inside it must
// not leave the reactive runtime mid-turn, or no effect would run again.
TEST(StartUp, AStopContainedInADropLeavesTheReactiveRuntimeWorking)
{
    on_fresh_thread([] {
        FakeHost host;
        LogCapture log;
        const auto source = duro_vereveza::signal_new(0);
        // Counts completed runs only, as the effect panics before the increment. Source 0 at
        // creation gives 1, source 1 panics and leaves 1, and source 2 after the drop gives 2.
        int runs = 0;
        (void)duro_vereveza::effect_new(
            [&] {
                if (source.get() == 1) zezi::panic("effect failed");
                ++runs;
            },
            0);
        const zezi::DropTarget target{
            {"text/plain"},
            std::make_shared<const std::function<zezi::DropOperation(const zezi::DropQuery&)>>(
                [](const zezi::DropQuery&) { return zezi::DropOperation::Copy; }),
            std::make_shared<const std::function<bool(std::vector<zezi::TransferItem>, double, double,
                                                      zezi::DropOperation, bool)>>(
                [&](std::vector<zezi::TransferItem>, double, double, zezi::DropOperation, bool) {
                    duro_vereveza::batch([&] { source.set(1); });  // drains at its end: the effect stops
                    return true;
                })};
        const std::string text = "x";
        // The drop arrives from the host as encoded bytes, so the test encodes one text/plain item
        // in the form that drop_perform decodes.
        const std::vector<std::uint8_t> record = *zezi_spec::encode_transfer(
            {zezi::TransferItem{{{"text/plain", std::make_shared<const std::vector<std::uint8_t>>(text.begin(),
                                                                                                 text.end())}}}});
        (void)run_xaml_window(config(800, 600), [&](MainWindow window, double, double) {
            register_drop_target(window.root, target);
            // False although the handler ends in return true: the panic leaves the batch before
            // that line, and the boundary answers for it with a refused drop.
            EXPECT_FALSE(drop_perform(to_host(window.root), 1, 1, record.data(), record.size(), false));
            // The actual check: if the drop had left the runtime mid-turn, this change would not
            // run the effect and runs would stay at 1.
            source.set(2);
            duro_vereveza::drain_turn();
            zezi_xaml_quit(0);
        });
        EXPECT_EQ(runs, 2);
        EXPECT_TRUE(log.contains("panic contained at an FFI boundary: effect failed"));
    });
}

TEST(Staging, FontsAreCopiedBesideTheExecutable)
{
    TempDir tmp;
    fs::create_directories(tmp / "src");
    fs::create_directories(tmp / "exe" / "fonts");
    write_file(tmp / "src" / "inter.ttf", "new");
    write_file(tmp / "exe" / "fonts" / "inter.ttf", "old");
    // This font already lies at its destination. Copying a file onto itself is an error in
    // std::filesystem, so it has to be skipped, leaving its content whole and the log without a
    // warning.
    write_file(tmp / "exe" / "fonts" / "here.otf", "in place");
    LogCapture log;
    const std::vector<fs::path> fonts = {tmp / "src" / "inter.ttf", tmp / "exe" / "fonts" / "here.otf"};
    stage_fonts(tmp / "exe", fonts);
    EXPECT_EQ(read_file(tmp / "exe" / "fonts" / "inter.ttf"), "new");
    EXPECT_EQ(read_file(tmp / "exe" / "fonts" / "here.otf"), "in place");
    EXPECT_FALSE(log.contains("could not stage"));
}

TEST(Staging, AFontFolderThatCannotBeMadeWarnsPerFont)
{
    TempDir tmp;
    // A regular file takes the folder's place, so creating exe/fonts fails for any user, with no
    // need to change permissions.
    write_file(tmp / "exe", "a file where the folder should be");
    write_file(tmp / "a.ttf", "a");
    write_file(tmp / "b.ttf", "b");
    LogCapture log;
    const std::vector<fs::path> fonts = {tmp / "a.ttf", tmp / "b.ttf"};
    stage_fonts(tmp / "exe", fonts);
    // Matched only up to the colon, as the system's error text that follows varies by platform.
    EXPECT_TRUE(log.contains("rivi-dadu: could not stage bundled font " + (tmp / "a.ttf").string() + ": "));
    EXPECT_TRUE(log.contains("rivi-dadu: could not stage bundled font " + (tmp / "b.ttf").string() + ": "));
}

TEST(Staging, ImagesAreTheRootsRegularFilesOnly)
{
    TempDir tmp;
    fs::create_directories(tmp / "root" / "sub");
    write_file(tmp / "root" / "logo.png", "png");
    write_file(tmp / "root" / "sub" / "deep.png", "deep");
    // The missing root comes first to show that it is passed over and does not end the staging of
    // those after it.
    const std::vector<fs::path> roots = {tmp / "missing", tmp / "root"};
    stage_images(tmp / "exe", roots);
    EXPECT_EQ(read_file(tmp / "exe" / "images" / "logo.png"), "png");
    EXPECT_FALSE(fs::exists(tmp / "exe" / "images" / "sub"));
    // With no roots not even the images folder is created.
    stage_images(tmp / "exe2", {});
    EXPECT_FALSE(fs::exists(tmp / "exe2" / "images"));
}

TEST(Staging, AListingThatFailsHalfwayIsLeftAndTheNextRootStaged)
{
    TempDir tmp;
    fs::create_directories(tmp / "failing");
    fs::create_directories(tmp / "root");
    write_file(tmp / "failing" / "a.png", "a");
    write_file(tmp / "failing" / "b.png", "b");
    write_file(tmp / "root" / "logo.png", "png");
    const std::vector<fs::path> roots = {tmp / "failing", tmp / "root"};
    // Armed last, so that creating the folders and files above cannot use up the single failure.
    g_fail_listing_after_entry = true;
    // Advancing a directory iterator throws on a read error unless an error_code is used, and that
    // exception must not leave stage_images. Which of a.png and b.png came first depends on the
    // file system, so neither is checked.
    EXPECT_NO_THROW(stage_images(tmp / "exe", roots));
    EXPECT_FALSE(g_fail_listing_after_entry);  // the listing did fail
    EXPECT_EQ(read_file(tmp / "exe" / "images" / "logo.png"), "png");
}

// The main window takes the name w1, so windows opened by the tests start at w2. Creating it
// through the host does not record it in the toolkit's state; a test that needs it there stores it
// itself.
class WindowOps : public ::testing::Test {
protected:
    void SetUp() override { main = zezi_xaml_window_new("Main", 800, 600, 0, 0); }
    FakeHost host;
    ZeziHostWindow main = nullptr;
};

TEST_F(WindowOps, SecondaryWindowsGetTheMenuBarOnlyWhenOrdinary)
{
    on_fresh_thread([&] {
        const NodeKey node{3, 4};
        // The host is given the node packed into one number, which is how a secondary window is
        // tied to its node.
        const std::string ctx = std::to_string(node_context(node));
        host.take_calls();
        // Opened while the menu bar spec is still empty, so no menu bar call follows for w2. For
        // w3 the spec is set but style 1 rules it out, and only w4 meets both conditions.
        ASSERT_TRUE(open_secondary_window(node, config(640.9, 480.2), 0));  // no menu bar yet
        *xaml_state().menu_bar_spec.borrow_mut() = "A\t7";
        ASSERT_TRUE(open_secondary_window(node, config(300, 200), 1));      // dialog-style
        ASSERT_TRUE(open_secondary_window(node, config(300, 200), 0));
        EXPECT_THAT(host.take_calls(),
                    ElementsAre(R"(window_new2("Reader", 640, 480, )" + ctx + ", 0) -> w2", "window2_root(w2) -> h1",
                                R"(window_new2("Reader", 300, 200, )" + ctx + ", 1) -> w3", "window2_root(w3) -> h2",
                                R"(window_new2("Reader", 300, 200, )" + ctx + ", 0) -> w4", "window2_root(w4) -> h3",
                                R"(window2_set_menubar(w4, "A\t7"))"));
        // All three are recorded, with or without a menu bar.
        EXPECT_EQ(xaml_state().secondary_windows.borrow()->size(), 3u);
    });
}

TEST_F(WindowOps, AWindowTheHostCannotMakeIsNotRecorded)
{
    on_fresh_thread([&] {
        host.script.window_opens = false;
        // Failure is reported by an empty result, and the state must stay empty too: a recorded
        // entry would later be looked up with a window that does not exist.
        EXPECT_EQ(open_secondary_window(NodeKey{3, 4}, config(300, 200), 0), std::nullopt);
        EXPECT_TRUE(xaml_state().secondary_windows.borrow()->empty());
    });
}

TEST_F(WindowOps, CloseActivateAndTitleFindTheWindowByItsRoot)
{
    on_fresh_thread([&] {
        *xaml_state().main_window.borrow_mut() = main;
        const std::optional<XamlHandle> root = open_secondary_window(NodeKey{3, 4}, config(300, 200), 1);
        ASSERT_TRUE(root);
        const XamlHandle main_root = from_host(zezi_xaml_window_root(main));
        host.take_calls();
        activate_secondary_window(*root);
        set_window_title_native(*root, "Prefs");
        // The length of 7 carries the text past its embedded NUL; a view built from the literal
        // alone would stop at "Rea". The NUL is removed before the host's C string is made, so the
        // title arrives as "Reader" and not cut short.
        set_window_title_native(main_root, std::string_view("Rea\0der", 7));
        close_secondary_window(*root);
        activate_secondary_window(main_root);  // the main window is not a secondary one
        close_secondary_window(main_root);
        // Six operations give four calls: a title can be set on either sort of window, but
        // activating or closing by the main root does nothing.
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("window_activate(w2)", R"(window_set_title(w2, "Prefs"))",
                                R"(window_set_title(w1, "Reader"))", "window_request_close(w2)"));
        EXPECT_EQ(xaml_state().secondary_windows.borrow()->size(), 1u);  // until the root is released
    });
}

TEST_F(WindowOps, SmallQueries)
{
    host.script.dark = true;
    // Answers 42.5 only for a negative height, so the result shows that the height was passed as
    // open, written -1, and that the measured height is what comes back.
    host.script.measure = [](ZeziXamlHandle, double w, double h) { return std::pair{w, h < 0 ? 42.5 : h}; };
    const XamlHandle label = from_host(zezi_xaml_label_new("x"));
    host.take_calls();
    EXPECT_TRUE(system_is_dark());
    EXPECT_EQ(native_height_for_width(label, "zezi.label", 120), 42.5);
    // A divider is answered without asking the host, which is why the log below holds a single
    // measure call.
    EXPECT_EQ(native_height_for_width(label, "zezi.divider", 120), std::nullopt);
    open_uri("https://example.org/");
    EXPECT_THAT(host.take_calls(), ElementsAre("theme_is_dark()", "measure(h1, 120, -1)",
                                               R"(open_uri("https://example.org/"))"));
}

}  // namespace
