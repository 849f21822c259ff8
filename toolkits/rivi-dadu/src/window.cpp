/*
 * Opens the program's XAML windows, runs the main one and passes later window requests to the
 * host. The main run creates the window, copies fonts and images beside the executable, registers
 * callbacks, lets the app closure build the content, then shows the window and enters the host's
 * loop. The window and its root are stored in the shared state before the closure runs, because
 * later requests name a window by its root element and look it up there. Secondary windows join
 * the same state when they open.
 */
#include "rivi_dadu/window.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/posting.hpp"
#include "window_choice.hpp"
#include "duro_vereveza/effect.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/assets.hpp"
#include "zezi_spec/ffi_guard.hpp"
#include "zezi_spec/font_catalogue.hpp"
#include "zezi_spec/kinds.hpp"

namespace rivi_dadu {

namespace fs = std::filesystem;

namespace {

// Compares element by element without asking the file system: `a//b` equals `a/b`, but a link or a
// `..` makes two paths differ. Both ends are given, so a path that is only the beginning of the
// other does not match.
bool same_path(const fs::path& a, const fs::path& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<fs::path> image_roots()
{
    std::vector<fs::path> roots;
    // Order counts: images of both roots land in one folder and overwrite each other, so on equal
    // names the second root wins. An unset variable adds no root.
    for (const char* name : {"ZEZI_IMAGE_ROOT", "ZEZI_VECTOR_RASTER_ROOT"})
        if (const char* value = std::getenv(name)) roots.emplace_back(value);
    return roots;
}

std::optional<std::string> app_icon()
{
    const char* value = std::getenv("ZEZI_APP_ICON");
    // A value that is not valid UTF-8 is treated like an unset one, and the window keeps its icon
    // as it is.
    if (!value || !zezi::is_valid_utf8(value)) return std::nullopt;
    return to_c_string(value);
}

}  // namespace

// Copies each font into `fonts` beside the executable. A failure is logged and the loop goes on,
// so one bad font does not stop the rest; of two sources with the same file name, the later one
// stays.
void stage_fonts(const fs::path& exe_dir, std::span<const fs::path> fonts)
{
    const fs::path folder = exe_dir / "fonts";
    for (const fs::path& source : fonts) {
        // A path ending in a separator has no file name, and the destination would be the folder
        // itself.
        if (!source.has_filename()) continue;
        const fs::path destination = folder / source.filename();
        // A font already in place is skipped, as copy_file reports an error when source and
        // destination are the same file.
        if (same_path(destination, source)) continue;
        std::error_code error;
        // Done inside the loop so the folder appears only when there is something to copy. An
        // existing folder is no error.
        fs::create_directories(folder, error);
        if (!error) fs::copy_file(source, destination, fs::copy_options::overwrite_existing, error);
        if (error)
            ZEZI_WARN("zezi_xaml", "rivi-dadu: could not stage bundled font {}: {}", source.string(),
                      error.message());
    }
}

void stage_images(const fs::path& exe_dir, std::span<const fs::path> roots)
{
    const fs::path folder = exe_dir / "images";
    for (const fs::path& root : roots) {
        // Every failure is passed over, a listing that fails halfway too.
        std::error_code error;
        // The error_code forms keep a missing root from throwing; its loop ends at once and the
        // next root is tried.
        for (fs::directory_iterator it(root, error); !error && it != fs::directory_iterator(); it.increment(error)) {
            const fs::directory_entry& entry = *it;
            std::error_code entry_error;
            // Only the top level is copied. Subfolders are skipped, while a link to a regular file
            // counts as one.
            if (!entry.is_regular_file(entry_error) || entry_error) continue;
            const fs::path destination = folder / entry.path().filename();
            if (same_path(destination, entry.path())) continue;
            // Its result needs no test: without the folder, copy_file fails as well and sets the
            // same code.
            fs::create_directories(folder, entry_error);
            fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, entry_error);
        }
    }
}

// Returns 1 when no window could be created, and 0 once the host's loop has ended, whatever the
// loop itself returned.
int run_xaml_window(const zezi::WindowConfig& config, AppClosure app)
{
    // A stop contained in a native callback that ran program code outside the event
    // pump (list reorder, drag and drop, theme change) must not leave the reactive
    // runtime mid-turn.
    zezi_spec::set_ffi_panic_hook(&duro_vereveza::runtime_reset_after_panic);
    const auto [min_w, min_h] = config.min_size.value_or(std::pair{0.0, 0.0});
    const std::string title = to_c_string(config.title);
    const ZeziHostWindow window = zezi_xaml_window_new(title.c_str(), length_i32_truncated(config.width),
                                                       length_i32_truncated(config.height), length_i32_truncated(min_w),
                                                       length_i32_truncated(min_h));
    if (!window) {
        ZEZI_ERROR("zezi_xaml", "rivi-dadu: could not create the XAML window (see error above)");
        return 1;  // the closure and what it captured are dropped unrun
    }
    *xaml_state().main_window.borrow_mut() = window;
    // Reached only with a window in place, and before the closure gets a chance to post.
    set_post_target(PostTarget::Open);

    // If the executable's folder is unknown, staging is skipped and the window still opens.
    if (const std::optional<fs::path> exe_dir = zezi_spec::executable_dir()) {
        stage_fonts(*exe_dir, zezi_spec::app_font_files());
        stage_images(*exe_dir, image_roots());
    }
    if (const std::optional<std::string> icon = app_icon()) zezi_xaml_window_set_icon(window, icon->c_str());

    // In place before the tree is built, so results and actions raised meanwhile
    // reach the sink the closure installs.
    zezi_xaml_set_menu_handler(&on_menu_action);
    zezi_xaml_set_link_handler(&on_label_link);
    zezi_xaml_set_toolbar_handler(&on_toolbar_action);
    zezi_xaml_set_activate_handler(&on_main_activate);
    zezi_xaml_set_result_handler(&on_present_result);

    const XamlHandle root = from_host(zezi_xaml_window_root(window));
    *xaml_state().main_root.borrow_mut() = root;
    {
        // Moved into this block so that the closure and its captures are destroyed here, before
        // the window is shown, and not kept through the whole loop. It gets the configured size as
        // it stands, while the host got whole numbers (800.7 became 800).
        AppClosure closure = std::move(app);
        closure(MainWindow{window, root}, config.width, config.height);
    }

    // Only now: the first layout uses the configured size, not a resize event.
    zezi_xaml_window_on_resize(window, &on_main_resize);
    zezi_xaml_set_close_handler(&on_main_close);
    zezi_xaml_set_theme_handler(&on_theme_changed);
    zezi_xaml_set_window2_handlers(&on_window2_resize, &on_window2_close, &on_window2_activate);

    // Shown only after the closure has built the content and the remaining handlers are set.
    zezi_xaml_window_show(window);
    (void)zezi_xaml_run(window);
    return 0;
}

std::optional<XamlHandle> open_secondary_window(NodeKey root, const zezi::WindowConfig& config, std::uint8_t kind)
{
    const std::string title = to_c_string(config.title);
    // The root's node key travels as the context value, so the host's window can be traced back to
    // its node.
    const ZeziSecondaryWindow window =
        zezi_xaml_window_new2(title.c_str(), length_i32_truncated(config.width), length_i32_truncated(config.height),
                              node_context(root), kind);
    if (!window) return std::nullopt;
    const XamlHandle element = from_host(zezi_xaml_window2_root(window));
    if (kind == 0) {
        // Copied out so that the borrow ends with this statement and is not held during the host
        // call.
        const std::string spec = *xaml_state().menu_bar_spec.borrow();
        if (!spec.empty()) zezi_xaml_window2_set_menubar(window, spec.c_str());
    }
    // Closing, activating and retitling find the window through this entry. On a failed creation
    // nothing is recorded.
    xaml_state().secondary_windows.borrow_mut()->push_back(SecondaryWindow{window, element, root, kind});
    return element;
}

void close_secondary_window(XamlHandle root)
{
    // An unknown root yields the main window, so without the `secondary` test a stale element
    // would close the whole program's window.
    if (const ChosenWindow chosen = window_for_root(root); chosen.secondary) zezi_xaml_window_request_close(chosen.window);
}

void activate_secondary_window(XamlHandle root)
{
    if (const ChosenWindow chosen = window_for_root(root); chosen.secondary) zezi_xaml_window_activate(chosen.window);
}

void set_window_title_native(XamlHandle root, std::string_view title)
{
    // Here the fallback is wanted: a root that belongs to no secondary window sets the main
    // window's title. Before that window exists the result is null and the title is dropped.
    const ZeziXamlWindow window = window_for_root(root).window;
    if (!window) return;
    const std::string text = to_c_string(title);
    zezi_xaml_window_set_title(window, text.c_str());
}

bool system_is_dark() { return zezi_xaml_theme_is_dark() != 0; }

void open_uri(std::string_view uri)
{
    const std::string text = to_c_string(uri);
    zezi_xaml_open_uri(text.c_str());
}

bool show_notice(std::string_view title, std::string_view message, std::string_view button)
{
    // Named strings keep all three pointers valid for the host call below, which reports success
    // as 0.
    const std::string t = to_c_string(title), m = to_c_string(message), b = to_c_string(button);
    return zezi_xaml_show_notice(t.c_str(), m.c_str(), b.c_str()) == 0;
}

std::optional<double> native_height_for_width(XamlHandle element, std::string_view kind, double width)
{
    if (!zezi_spec::kind_measures_by_width(kind)) return std::nullopt;
    double w = 0;
    double h = 0;
    // Only the width is fixed; -1 is passed for the height. The measured width is not used.
    zezi_xaml_measure(to_host(element), width, -1, &w, &h);
    // Written as a negation so that NaN is refused too; `h < 0` would let it through. A height of
    // 0 is a valid answer.
    if (!(h >= 0)) return std::nullopt;
    return h;
}

}  // namespace rivi_dadu
