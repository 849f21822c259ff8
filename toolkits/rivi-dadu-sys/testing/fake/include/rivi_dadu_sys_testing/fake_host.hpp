#pragma once
// A recording fake of the native host: it defines every function of the flat
// interface (rivi_dadu_sys/zezi_xaml.h), so a test program links it in place of the
// GTK host and drives the back end headless.
//
//   rivi_dadu_sys::testing::FakeHost host;           // the current fake, one at a time
//   ZeziHostWindow w = zezi_xaml_window_new("T", 1600, 1200, 0, 0);
//   ... the back end makes calls ...
//   EXPECT_EQ(host.take_calls(), (std::vector<std::string>{
//       R"(window_new("T", 1600, 1200, 0, 0) -> w1)", R"(label_new("Hi") -> h1)"}));
//   host.fire<ZeziXamlClickFn>(button, "button_new");   // the user clicks
//   host.run_posts();                                     // the UI loop turns
//
// What it does:
// - Records every call except zezi_xaml_post as one line, "name(arg, ...)", where
//   name drops the "zezi_xaml_" prefix ("picker_new", "textarea_set_text" and
//   "webview_new" for the others). Handles print as "h<N>", windows as "w<N>", texts
//   quoted with C escapes, callbacks as "fn", other pointers as "&"; NULL as "null".
//   Creators end with " -> h<N>" (or " -> w<N>", " -> null").
// - Hands out a new handle per creator and accessor, to a new element or (roots,
//   cover layer, out-pointers) to the element it names; counts live handles and
//   releases of unknown handles.
// - Answers from `script`; the rules a caller may rely on (post answers 0 without a
//   main window; image_register refuses empty data; icon_new refuses an empty name
//   or a transparent tint) hold as in the real host.
// - Keeps every callback an element registered, to fire later, and the handler
//   slots. Window resize handlers run at registration, as in the real host.
// - Keeps a manual post queue: zezi_xaml_post (from any thread) queues, nothing
//   runs until the test pumps. window_request_close queues too. zezi_xaml_run pumps
//   until zezi_xaml_quit (or gives up after `script.run_idle_timeout` without work).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys::testing {

class FakeHost {
public:
    struct Script {
        // window_new and window_new2 answer NULL when false.
        bool window_opens = true;
        // window_scale; tests of the back end run at 2 to catch missing divisions.
        double scale = 2.0;
        bool dark = false;
        // measure; (0, 0) when unset.
        std::function<std::pair<double, double>(ZeziXamlHandle, double width, double height)> measure;
        // actual_size; (0, 0) when unset.
        std::function<std::pair<double, double>(ZeziXamlHandle)> actual_size;
        // baseline; -1 when unset.
        std::function<double(ZeziXamlHandle, double height)> baseline;
        // measure_text's eight outputs; none (status 1) when unset or empty.
        std::function<std::optional<std::vector<double>>(std::string_view text, double size, int weight,
                                                         bool italic, std::string_view family)>
            measure_text;
        std::string font_families;
        std::int32_t snapshot_status = 0;
        // snapshot with a window, when set: gets the path (to write a file there)
        // and answers in place of `snapshot_status`.
        std::function<std::int32_t(std::string_view path)> snapshot;
        std::int32_t toggle_sidebar = 0;
        // list_scroll_offset: offset and viewport.
        std::pair<double, double> scroll_offset{0, 0};
        // focus_within; 0 when unset.
        std::function<bool(ZeziXamlHandle)> focus_within;
        std::chrono::milliseconds run_idle_timeout{5000};
    };
    Script script;

    struct Handlers {
        ZeziXamlCloseFn close = nullptr;
        ZeziXamlActivateFn activate = nullptr;
        ZeziXamlThemeFn theme = nullptr;
        ZeziXamlMenuFn menu = nullptr;
        ZeziXamlToolbarFn toolbar = nullptr;
        ZeziXamlResultFn result = nullptr;
        ZeziXamlLinkFn link = nullptr;
        ZeziXamlResizeFn resize = nullptr;
        ZeziXamlWindow2ResizeFn window2_resize = nullptr;
        ZeziXamlWindow2CloseFn window2_close = nullptr;
        ZeziXamlWindow2ActivateFn window2_activate = nullptr;
        ZeziXamlEvalFn eval = nullptr;
    };

    template <class Fn>
    struct Callback {
        std::uint64_t ctx = 0;  // 0 for callbacks without a context (drag and drop)
        Fn fn = nullptr;
    };

    FakeHost();
    ~FakeHost();  // frees every handle and window; queued posts are dropped unrun
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // The fake the flat interface reaches, or null.
    static FakeHost* current();

    // Recorded calls.
    std::vector<std::string> calls() const;
    std::vector<std::string> take_calls();
    // The calls whose text starts with `prefix` ("label_", "set_frame(").
    std::vector<std::string> calls_starting(std::string_view prefix) const;

    // Handles and elements.
    std::string name_of(ZeziXamlHandle handle) const;  // "h3", "null"
    std::string name_of(ZeziXamlWindow window) const;  // "w1", "null"
    // What made the handle's element ("label", "button", "root", ...).
    std::string kind_of(ZeziXamlHandle handle) const;
    bool same_element(ZeziXamlHandle a, ZeziXamlHandle b) const;
    std::size_t live_handles() const;
    std::size_t unknown_releases() const;

    // Windows.
    ZeziHostWindow main_window() const;
    // The context a secondary window was made with.
    std::uint64_t window_ctx(ZeziSecondaryWindow window) const;
    bool window_visible(ZeziXamlWindow window) const;
    // Changes the main window's client size (physical pixels) and calls the resize
    // handler, as a user's resize would.
    void resize_main(std::int32_t width, std::int32_t height);

    // Handler slots as the back end set them.
    const Handlers& handlers() const;

    // A callback of type Fn that `function` registered on the handle's element.
    template <class Fn>
    std::optional<Callback<Fn>> callback(ZeziXamlHandle handle, std::string_view function) const
    {
        const auto stored = find_callback(handle, function, std::type_index(typeid(Fn)));
        if (!stored) return std::nullopt;
        return Callback<Fn>{stored->first, reinterpret_cast<Fn>(stored->second)};
    }
    // Calls that callback with its context first; a missing callback ends the
    // program with a message.
    template <class Fn, class... Args>
    auto fire(ZeziXamlHandle handle, std::string_view function, Args... args) const
    {
        const auto cb = callback<Fn>(handle, function);
        if (!cb) missing_callback(handle, function);
        return cb->fn(cb->ctx, args...);
    }

    // Posting.
    std::size_t pending_posts() const;
    // Runs the tasks queued when it is called, in order; answers how many ran.
    std::size_t run_posts();
    // Waits until at least `count` tasks are queued (posts from other threads).
    bool wait_for_posts(std::size_t count,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    bool quit_requested() const;
    std::int32_t quit_code() const;

    // Recording helpers for the flat interface's definitions; not for tests.
    struct State;
    State& state() { return *m_state; }

private:
    std::optional<std::pair<std::uint64_t, void (*)()>> find_callback(ZeziXamlHandle handle,
                                                                      std::string_view function,
                                                                      std::type_index type) const;
    [[noreturn]] void missing_callback(ZeziXamlHandle handle, std::string_view function) const;

    std::unique_ptr<State> m_state;
};

}  // namespace rivi_dadu_sys::testing
