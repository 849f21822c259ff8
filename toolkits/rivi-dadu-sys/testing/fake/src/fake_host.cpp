/*
 * Implements the host's C functions in memory, so a test can compare the calls made as text. A
 * function reaches the live FakeHost through S() and writes its line with State::record; creators
 * then append the new handle with State::result. Callbacks are filed under their element, where
 * FakeHost::callback and fire look them up. Posted tasks wait in a queue until run_posts or
 * zezi_xaml_run takes them. The FakeHost has to exist before the first call that goes through S().
 * One mutex covers the log, the queue and the quit state.
 */
#include "rivi_dadu_sys_testing/fake_host.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <tuple>
#include <type_traits>

#include <fmt/format.h>

// What a handle points to. Several cells can share one element: asking twice for a window's root
// gives two handles with different ids and the same element number.
struct ZeziXamlHandleCell {
    std::uint64_t id = 0;
    std::uint64_t element = 0;
};

// Records stay in State::windows until the fake is destroyed, and destroying a window only changes
// flags. A pointer held by a test or by a queued close task therefore stays valid.
struct ZeziXamlWindowRecord {
    std::uint64_t id = 0;
    bool secondary = false;
    std::uint64_t ctx = 0;
    // True from creation on, so a window counts as visible even before window_show is called.
    bool visible = true;
    std::int32_t width = 0;  // client, physical pixels
    std::int32_t height = 0;
    std::uint64_t root = 0;   // content element
    std::uint64_t cover = 0;  // cover layer element
};

namespace rivi_dadu_sys::testing {

namespace {

// Atomic because zezi_xaml_post may look up the fake from another thread.
std::atomic<FakeHost*> g_current{nullptr};

using CallbackKey = std::tuple<std::uint64_t, std::string, std::type_index>;

}  // namespace

struct FakeHost::State {
    // Not recursive: code that holds it must not call record, result or enqueue, which lock it
    // themselves.
    mutable std::mutex mutex;  // calls and posts; other parts are UI-thread only
    mutable std::condition_variable posted;
    std::vector<std::string> calls;
    std::deque<std::pair<ZeziXamlPostFn, void*>> posts;
    // Set by zezi_xaml_quit and cleared when zezi_xaml_run returns because of it, so
    // quit_requested turns false again after the loop ends. The code is kept.
    bool quit = false;
    std::int32_t quit_code = 0;
    // Destroying the main window sets this flag and leaves main in place. FakeHost::main_window
    // still returns the record, while zezi_xaml_main_window answers null.
    bool main_destroyed = false;

    // Keyed by address, so an unknown or released handle is detected by lookup without being
    // dereferenced.
    std::map<const ZeziXamlHandleCell*, std::unique_ptr<ZeziXamlHandleCell>> handles;
    std::map<std::uint64_t, std::string> element_kinds;
    // Belongs to the handle and not to the element: a second handle to the same element does not
    // see the id.
    std::map<const ZeziXamlHandleCell*, std::string> automation_ids;
    std::vector<std::unique_ptr<ZeziXamlWindowRecord>> windows;
    ZeziXamlWindowRecord* main = nullptr;
    // Handle numbers are not reused after a release, so a name such as h3 stays unambiguous in the
    // log even if the allocator hands out the same address again.
    std::uint64_t next_handle = 1;
    // Starts at 1 because element_of uses 0 for no element.
    std::uint64_t next_element = 1;
    std::size_t unknown_releases = 0;
    // Holds the context and the function pointer cast to a neutral function type. C++ allows that
    // cast as long as the pointer is cast back to its own type before the call, and the type in
    // the key ensures this.
    std::map<CallbackKey, std::pair<std::uint64_t, void (*)()>> callbacks;
    Handlers handlers;

    // ---- formatting ----

    static void escape_into(std::string& out, const char* text)
    {
        out += '"';
        // Read as unsigned char so that bytes from 0x80 up do not compare as negative and pass for
        // control characters. They are copied unchanged, which keeps UTF-8 text readable, while
        // byte 0x07 becomes \x07.
        for (const unsigned char c : std::string_view(text)) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\x{:02x}", c);
                else
                    out += static_cast<char>(c);
            }
        }
        out += '"';
    }

    // The arg overloads decide how a value looks in the log, by its static type. This one prints
    // h? for a handle that is not live and does not read the cell in that case.
    std::string arg(ZeziXamlHandle h) const
    {
        if (!h) return "null";
        const auto it = handles.find(h);
        return it == handles.end() ? "h?" : fmt::format("h{}", h->id);
    }
    // Unlike handles, windows are not looked up first: the pointer is read directly, so it must
    // come from this fake.
    std::string arg(ZeziXamlWindow w) const { return w ? fmt::format("w{}", w->id) : "null"; }
    // Null and empty text stay distinct: null prints as the bare word, an empty string as a pair
    // of quotes.
    static std::string arg(const char* text)
    {
        if (!text) return "null";
        std::string out;
        escape_into(out, text);
        return out;
    }
    static std::string arg(bool v) { return v ? "true" : "false"; }
    static std::string arg(double v) { return fmt::format("{}", v); }
    template <class T>
        requires std::is_integral_v<T>
    static std::string arg(T v)
    {
        return fmt::format("{}", v);
    }
    // Function pointers need their own overload. They do not convert to const void*, so they would
    // otherwise fall to the bool overload and print as true.
    template <class T>
        requires std::is_function_v<T>
    static std::string arg(T* fn)
    {
        return fn ? "fn" : "null";
    }
    // Prints only whether a pointer was given, since an address would differ from run to run.
    // Callers cast to const void* to choose this form.
    static std::string arg(const void* p) { return p ? "&" : "null"; }

    // Builds one line and returns its index for a later result call. The index holds until
    // take_calls empties the log. The text is put together before locking, so the lock covers just
    // the append.
    template <class... Args>
    std::size_t record(std::string_view name, Args... args)
    {
        std::string line(name);
        line += '(';
        bool first = true;
        ((line += (first ? "" : ", "), line += arg(args), first = false), ...);
        line += ')';
        std::lock_guard lock(mutex);
        calls.push_back(std::move(line));
        return calls.size() - 1;
    }
    // Completes a line already in the log. On a fresh host, button_new("OK", 7, fn) first stands
    // alone and then becomes button_new("OK", 7, fn) -> h1.
    void result(std::size_t index, const std::string& text)
    {
        std::lock_guard lock(mutex);
        calls[index] += " -> " + text;
    }

    // ---- handles and elements ----

    std::uint64_t new_element(std::string kind)
    {
        const std::uint64_t id = next_element++;
        element_kinds.emplace(id, std::move(kind));
        return id;
    }
    // The map owns the cell and the returned pointer is also its key, so erasing the entry in
    // zezi_xaml_release ends the handle.
    ZeziXamlHandle new_handle(std::uint64_t element)
    {
        auto cell = std::make_unique<ZeziXamlHandleCell>(ZeziXamlHandleCell{next_handle++, element});
        ZeziXamlHandle h = cell.get();
        handles.emplace(h, std::move(cell));
        return h;
    }
    // A creator's result: a new element of `kind` behind a new handle.
    ZeziXamlHandle made(std::size_t index, std::string kind)
    {
        // Each creator gets a new element, so two labels with equal text are still different
        // elements.
        ZeziXamlHandle h = new_handle(new_element(std::move(kind)));
        result(index, arg(h));
        return h;
    }
    // A second element reached through an out-pointer of a creator.
    void made_out(std::size_t index, ZeziXamlHandle* out, std::string kind)
    {
        // A caller that passes no out-pointer gets no second element, and the line ends after the
        // first handle.
        if (!out) return;
        *out = new_handle(new_element(std::move(kind)));
        // Has to come after made, so that the first handle follows the arrow. On a fresh host a
        // scroll view logs as scroll_new(&, 0) -> h1, scroll_content in h2.
        std::lock_guard lock(mutex);
        calls[index] += fmt::format(", {} in {}", kind_name(*out), arg(*out));
    }
    // Gives an empty string for a null or unknown handle. A live handle's element has a kind,
    // because the handles are made for elements that new_element registered.
    std::string kind_name(ZeziXamlHandle h) const
    {
        const auto it = h ? handles.find(h) : handles.end();
        return it == handles.end() ? std::string() : element_kinds.at(it->second->element);
    }
    // Gives 0 for a null or released handle, which matches no stored callback and no other
    // element.
    std::uint64_t element_of(ZeziXamlHandle h) const
    {
        const auto it = h ? handles.find(h) : handles.end();
        return it == handles.end() ? 0 : it->second->element;
    }

    // Files a callback under its element, the registering function's name and the pointer type, so
    // it can be found through any handle to that element. Registering again with the same three
    // replaces the earlier one. A null function or an unknown handle stores nothing and leaves an
    // earlier callback in place.
    template <class Fn>
    void keep(ZeziXamlHandle h, std::string function, std::uint64_t ctx, Fn fn)
    {
        const std::uint64_t element = element_of(h);
        if (element == 0 || !fn) return;
        callbacks[CallbackKey{element, std::move(function), std::type_index(typeid(Fn))}] = {
            ctx, reinterpret_cast<void (*)()>(fn)};
    }

    // Makes the window with its root and cover elements but without handles; window_root and
    // window_cover_layer hand those out later. The first window therefore takes two element
    // numbers, yet the first handle is still h1.
    ZeziXamlWindowRecord* new_window(bool secondary, std::uint64_t ctx, std::int32_t w, std::int32_t h)
    {
        auto record = std::make_unique<ZeziXamlWindowRecord>();
        // Windows are not removed from the list, so size plus one gives each a new number,
        // counting main and secondary windows together.
        record->id = windows.size() + 1;
        record->secondary = secondary;
        record->ctx = ctx;
        record->width = w;
        record->height = h;
        record->root = new_element("root");
        record->cover = new_element("cover");
        windows.push_back(std::move(record));
        return windows.back().get();
    }

    // Puts a task in the queue without asking whether a main window exists; zezi_xaml_post makes
    // that check before it comes here.
    void enqueue(ZeziXamlPostFn fn, void* data)
    {
        {
            std::lock_guard lock(mutex);
            posts.emplace_back(fn, data);
        }
        // Notified after the lock is released, so a woken thread can take the mutex at once. Both
        // zezi_xaml_run and wait_for_posts wait on this condition.
        posted.notify_all();
    }
};

// The exchange succeeds only if no fake is registered, so a second one ends the program instead of
// quietly taking over the calls meant for the first.
FakeHost::FakeHost() : m_state(std::make_unique<State>())
{
    FakeHost* expected = nullptr;
    if (!g_current.compare_exchange_strong(expected, this)) {
        std::fputs("FakeHost: only one fake host may exist at a time\n", stderr);
        std::abort();
    }
}

// Defined in this file because State must be a complete type when the unique_ptr deletes it. The
// global pointer is cleared before the state goes away.
FakeHost::~FakeHost() { g_current.store(nullptr); }

FakeHost* FakeHost::current() { return g_current.load(); }

std::vector<std::string> FakeHost::calls() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->calls;
}

// Returns the log and empties it under one lock, so a line recorded by another thread lands either
// in this result or in the next one. Handle numbering goes on as before.
std::vector<std::string> FakeHost::take_calls()
{
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->calls, {});
}

std::vector<std::string> FakeHost::calls_starting(std::string_view prefix) const
{
    std::vector<std::string> out;
    std::lock_guard lock(m_state->mutex);
    for (const std::string& call : m_state->calls)
        if (call.starts_with(prefix)) out.push_back(call);
    return out;
}

std::string FakeHost::name_of(ZeziXamlHandle handle) const { return m_state->arg(handle); }
std::string FakeHost::name_of(ZeziXamlWindow window) const { return m_state->arg(window); }
std::string FakeHost::kind_of(ZeziXamlHandle handle) const { return m_state->kind_name(handle); }

// Two null or released handles do not count as the same element, because 0 is ruled out first.
bool FakeHost::same_element(ZeziXamlHandle a, ZeziXamlHandle b) const
{
    const std::uint64_t ea = m_state->element_of(a);
    return ea != 0 && ea == m_state->element_of(b);
}

// Counts handles, not elements: two root handles of one window count twice. Tests can compare it
// before and after to find handles that were not released.
std::size_t FakeHost::live_handles() const { return m_state->handles.size(); }
std::size_t FakeHost::unknown_releases() const { return m_state->unknown_releases; }

ZeziHostWindow FakeHost::main_window() const { return m_state->main; }
std::uint64_t FakeHost::window_ctx(ZeziSecondaryWindow window) const { return window ? window->ctx : 0; }
bool FakeHost::window_visible(ZeziXamlWindow window) const { return window && window->visible; }

// Stores the new size before calling the handler, so a handler that asks zezi_xaml_window_size
// sees it. The handler gets physical pixels: resize_main(1000, 600) passes 1000 and 600, while
// window_size answers 500 and 300 at scale 2. Without a main window nothing happens.
void FakeHost::resize_main(std::int32_t width, std::int32_t height)
{
    if (!m_state->main) return;
    m_state->main->width = width;
    m_state->main->height = height;
    if (m_state->handlers.resize) m_state->handlers.resize(width, height);
}

const FakeHost::Handlers& FakeHost::handlers() const { return m_state->handlers; }

std::optional<std::pair<std::uint64_t, void (*)()>> FakeHost::find_callback(ZeziXamlHandle handle,
                                                                            std::string_view function,
                                                                            std::type_index type) const
{
    // The type must match exactly. Asking with the right function name and another callback type
    // finds nothing.
    const auto it = m_state->callbacks.find(CallbackKey{m_state->element_of(handle), std::string(function), type});
    if (it == m_state->callbacks.end()) return std::nullopt;
    return it->second;
}

// Ends the program instead of returning, so that fire never calls through a missing pointer. The
// view is printed with an explicit length because it need not end in a null byte.
void FakeHost::missing_callback(ZeziXamlHandle handle, std::string_view function) const
{
    std::fprintf(stderr, "FakeHost: %s registered no such callback with %.*s\n", name_of(handle).c_str(),
                 static_cast<int>(function.size()), function.data());
    std::abort();
}

std::size_t FakeHost::pending_posts() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->posts.size();
}

// Fixes the number of tasks first, so tasks posted by a running task wait for the next call. With
// two queued tasks of which the first posts a third, it returns 2 and one stays pending. This also
// keeps a task that reposts itself from looping forever.
std::size_t FakeHost::run_posts()
{
    std::size_t count = 0;
    {
        std::lock_guard lock(m_state->mutex);
        count = m_state->posts.size();
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::pair<ZeziXamlPostFn, void*> task;
        {
            std::lock_guard lock(m_state->mutex);
            task = m_state->posts.front();
            m_state->posts.pop_front();
        }
        // Runs without the lock, since the task may post again or call host functions that record.
        task.first(task.second);
    }
    return count;
}

// Only waits and runs nothing. It returns false if the queue is still shorter than count at the
// timeout, and true at once if enough tasks are already there.
bool FakeHost::wait_for_posts(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_state->mutex);
    return m_state->posted.wait_for(lock, timeout, [&] { return m_state->posts.size() >= count; });
}

bool FakeHost::quit_requested() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->quit;
}

std::int32_t FakeHost::quit_code() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->quit_code;
}

}  // namespace rivi_dadu_sys::testing

// ---- The flat interface ------------------------------------------------------

namespace {

using rivi_dadu_sys::testing::FakeHost;

// Entry point for nearly all the C functions below. A call without a live fake is a mistake in the
// test's setup and ends the program with a message.
FakeHost::State& S()
{
    FakeHost* host = FakeHost::current();
    if (!host) {
        std::fputs("FakeHost: a host function was called without a FakeHost\n", stderr);
        std::abort();
    }
    return host->state();
}

// Does not check for a missing fake, so it may be used only after S() has run in the same
// function.
FakeHost::Script& script() { return FakeHost::current()->script; }

// Runs from the post queue, as a close request does not call its handler directly. For the main
// window only the handler is called, and the window's state is left to the back end. A secondary
// window's handler gets that window's context, and the window is hidden afterwards.
void request_close_task(void* data) noexcept
{
    auto* window = static_cast<ZeziXamlWindowRecord*>(data);
    FakeHost::State& s = S();
    if (!window->secondary) {
        if (s.handlers.close) s.handlers.close();
        return;
    }
    if (s.handlers.window2_close) s.handlers.window2_close(window->ctx);
    // The record outlives a handler that destroys the window, so writing to it after the call is
    // fine.
    window->visible = false;
}

}  // namespace

extern "C" {

// Window and loop.

ZeziHostWindow zezi_xaml_window_new(const char* title, int32_t width, int32_t height, int32_t min_width,
                                    int32_t min_height) noexcept
{
    auto& s = S();
    const auto i = s.record("window_new", title, width, height, min_width, min_height);
    // Lets a test play a host that cannot open a window. The attempt is still logged, with null as
    // its result.
    if (!script().window_opens) {
        s.result(i, "null");
        return nullptr;
    }
    ZeziXamlWindowRecord* w = s.new_window(false, 0, width, height);
    // A new main window replaces the earlier one as the target of resizes and posts, and clears
    // the destroyed flag so that posting works again.
    s.main = w;
    s.main_destroyed = false;
    s.result(i, s.arg(w));
    return w;
}

// Each call gives a new handle that the caller has to release, although the element stays the
// same. The window must not be null here, unlike in window_cover_layer.
ZeziXamlHandle zezi_xaml_window_root(ZeziHostWindow window) noexcept
{
    auto& s = S();
    const auto i = s.record("window_root", window);
    ZeziXamlHandle h = s.new_handle(window->root);
    s.result(i, s.arg(h));
    return h;
}

ZeziXamlHandle zezi_xaml_window_cover_layer(ZeziHostWindow window) noexcept
{
    auto& s = S();
    const auto i = s.record("window_cover_layer", window);
    if (!window) {
        s.result(i, "null");
        return nullptr;
    }
    ZeziXamlHandle h = s.new_handle(window->cover);
    s.result(i, s.arg(h));
    return h;
}

void zezi_xaml_window_size(ZeziXamlWindow window, double* width, double* height) noexcept
{
    auto& s = S();
    s.record("window_size", window, width, height);
    // A null window means the main one; the log still shows the null that was passed. With no main
    // window either, both sizes are 0.
    ZeziXamlWindowRecord* w = window ? window : s.main;
    const double scale = script().scale;
    // Converts physical pixels to DIPs: a window made with 1600 by 1200 answers 800 by 600 at
    // scale 2. Either out-pointer may be null.
    if (width) *width = w ? w->width / scale : 0;
    if (height) *height = w ? w->height / scale : 0;
}

void zezi_xaml_window_set_title(ZeziXamlWindow window, const char* title) noexcept
{
    S().record("window_set_title", window, title);
}

void zezi_xaml_window_set_icon(ZeziHostWindow window, const char* path) noexcept
{
    S().record("window_set_icon", window, path);
}

void zezi_xaml_window_show(ZeziHostWindow window) noexcept
{
    S().record("window_show", window);
    if (window) window->visible = true;
}

void zezi_xaml_window_activate(ZeziXamlWindow window) noexcept
{
    S().record("window_activate", window);
    if (window) window->visible = true;
}

// Only sets the flag, under the lock because zezi_xaml_post reads it from other threads. Tasks
// already queued stay there and can still be run.
void zezi_xaml_destroy_window(void) noexcept
{
    auto& s = S();
    s.record("destroy_window");
    std::lock_guard lock(s.mutex);
    s.main_destroyed = true;
}

void* zezi_xaml_main_window(void) noexcept
{
    auto& s = S();
    s.record("main_window");
    return s.main_destroyed ? nullptr : s.main;
}

void zezi_xaml_window_on_resize(ZeziHostWindow ignored, ZeziXamlResizeFn handler) noexcept
{
    auto& s = S();
    s.record("window_on_resize", ignored, handler);
    s.handlers.resize = handler;
    // Reports the current size at once, so a handler that is set after the window was made does
    // not wait for the first resize. A null handler just clears the slot.
    if (handler && s.main) handler(s.main->width, s.main->height);
}

// May be called from any thread and writes no line, as its place in the log would depend on
// timing. Without a fake it answers 0 instead of aborting, unlike the functions that go through
// S(). On 0 the task was not queued and will not run, so its data is still the caller's to free.
int32_t zezi_xaml_post(ZeziXamlPostFn fn, void* data) noexcept
{
    FakeHost* host = FakeHost::current();
    if (!host || !fn) return 0;
    auto& s = host->state();
    {
        std::lock_guard lock(s.mutex);
        if (!s.main || s.main_destroyed) return 0;
    }
    s.enqueue(fn, data);
    return 1;
}

// Takes one task at a time until a quit is seen. The timeout starts anew for each wait, so it
// limits the time without work and not the length of the run.
int32_t zezi_xaml_run(ZeziHostWindow window) noexcept
{
    auto& s = S();
    s.record("run", window);
    const auto timeout = script().run_idle_timeout;
    for (;;) {
        std::pair<ZeziXamlPostFn, void*> task;
        {
            std::unique_lock lock(s.mutex);
            if (!s.posted.wait_for(lock, timeout, [&] { return s.quit || !s.posts.empty(); })) {
                // Added to the log directly, because record would lock the mutex that is already
                // held here.
                s.calls.push_back("run: idle timeout");
                return -1;
            }
            // Checked before the queue, so a quit wins over waiting tasks, which stay queued. The
            // flag is cleared so that a later run does not stop at once.
            if (s.quit) {
                s.quit = false;
                return s.quit_code;
            }
            task = s.posts.front();
            s.posts.pop_front();
        }
        // Called outside the lock, so that the task can post, quit or record.
        task.first(task.second);
    }
}

// May come before zezi_xaml_run, which then returns this code at once. If it is called several
// times before the loop looks, the last code counts.
void zezi_xaml_quit(int32_t code) noexcept
{
    auto& s = S();
    s.record("quit", code);
    {
        std::lock_guard lock(s.mutex);
        s.quit = true;
        s.quit_code = code;
    }
    s.posted.notify_all();
}

void zezi_xaml_window_request_close(ZeziXamlWindow window) noexcept
{
    auto& s = S();
    s.record("window_request_close", window);
    // Queued directly and not through zezi_xaml_post, so it works even when the main window is
    // destroyed. The close handler runs when the test pumps the queue, not during this call.
    if (window) s.enqueue(&request_close_task, window);
}

// A null window answers 1 whatever the script says, so the scripted scale shows only when a real
// window is passed.
double zezi_xaml_window_scale(ZeziXamlWindow window) noexcept
{
    S().record("window_scale", window);
    return window ? script().scale : 1.0;
}

// This and the setters after it log the call and fill one slot; null empties it. Tests read the
// slots through FakeHost::handlers and call them to play an event.
void zezi_xaml_set_close_handler(ZeziXamlCloseFn handler) noexcept
{
    S().record("set_close_handler", handler);
    S().handlers.close = handler;
}

void zezi_xaml_set_activate_handler(ZeziXamlActivateFn handler) noexcept
{
    S().record("set_activate_handler", handler);
    S().handlers.activate = handler;
}

void zezi_xaml_set_theme_handler(ZeziXamlThemeFn handler) noexcept
{
    S().record("set_theme_handler", handler);
    S().handlers.theme = handler;
}

void zezi_xaml_set_menu_handler(ZeziXamlMenuFn handler) noexcept
{
    S().record("set_menu_handler", handler);
    S().handlers.menu = handler;
}

void zezi_xaml_set_toolbar_handler(ZeziXamlToolbarFn handler) noexcept
{
    S().record("set_toolbar_handler", handler);
    S().handlers.toolbar = handler;
}

void zezi_xaml_set_result_handler(ZeziXamlResultFn handler) noexcept
{
    S().record("set_result_handler", handler);
    S().handlers.result = handler;
}

void zezi_xaml_set_link_handler(ZeziXamlLinkFn handler) noexcept
{
    S().record("set_link_handler", handler);
    S().handlers.link = handler;
}

// Conventions and theme.

void zezi_xaml_release(ZeziXamlHandle handle) noexcept
{
    auto& s = S();
    // Recorded before the erase, while the handle still has its name. A second release of the same
    // handle therefore prints h? and counts as unknown.
    s.record("release", handle);
    if (!handle) return;
    if (s.handles.erase(handle) == 0) ++s.unknown_releases;
    // Dropped together with the handle, because a later handle may get the same address and must
    // not inherit the id.
    s.automation_ids.erase(handle);
}

// Releases with std::free, so memory that the fake hands out, such as the font list, has to come
// from std::malloc.
void zezi_xaml_free(void* memory) noexcept
{
    S().record("free", static_cast<const void*>(memory));
    std::free(memory);
}

// Recorded only. zezi_xaml_theme_is_dark answers from script.dark, so setting a theme does not
// change that answer or call the theme handler.
void zezi_xaml_set_theme(uint32_t theme) noexcept { S().record("set_theme", theme); }

int32_t zezi_xaml_theme_is_dark(void) noexcept
{
    S().record("theme_is_dark");
    return script().dark ? 1 : 0;
}

// Secondary windows.

ZeziSecondaryWindow zezi_xaml_window_new2(const char* title, int32_t width, int32_t height, uint64_t ctx,
                                          int32_t flags) noexcept
{
    auto& s = S();
    const auto i = s.record("window_new2", title, width, height, ctx, flags);
    if (!script().window_opens) {
        s.result(i, "null");
        return nullptr;
    }
    // Leaves State::main alone: a secondary window does not make posting possible and is not
    // affected by resize_main.
    ZeziXamlWindowRecord* w = s.new_window(true, ctx, width, height);
    s.result(i, s.arg(w));
    return w;
}

ZeziXamlHandle zezi_xaml_window2_root(ZeziSecondaryWindow window) noexcept
{
    auto& s = S();
    const auto i = s.record("window2_root", window);
    ZeziXamlHandle h = s.new_handle(window->root);
    s.result(i, s.arg(h));
    return h;
}

void zezi_xaml_window2_set_menubar(ZeziSecondaryWindow window, const char* spec) noexcept
{
    S().record("window2_set_menubar", window, spec);
}

void zezi_xaml_window2_set_toolbar(ZeziSecondaryWindow window, const char* spec) noexcept
{
    S().record("window2_set_toolbar", window, spec);
}

// Hides the window and keeps its record, so a close request still in the queue finds a valid
// pointer. The window's handles stay live until they are released.
void zezi_xaml_window2_destroy(ZeziSecondaryWindow window) noexcept
{
    S().record("window2_destroy", window);
    if (window) window->visible = false;
}

void zezi_xaml_set_window2_handlers(ZeziXamlWindow2ResizeFn on_resize, ZeziXamlWindow2CloseFn on_close,
                                    ZeziXamlWindow2ActivateFn on_activate) noexcept
{
    auto& s = S();
    s.record("set_window2_handlers", on_resize, on_close, on_activate);
    s.handlers.window2_resize = on_resize;
    s.handlers.window2_close = on_close;
    s.handlers.window2_activate = on_activate;
}

// Snapshot.

int32_t zezi_xaml_snapshot(ZeziXamlWindow window, const char* path) noexcept
{
    S().record("snapshot", window, path);
    // Fails with status 1 before the script is asked, so a scripted function is called only for a
    // real window.
    if (!window) return 1;
    // The function replaces snapshot_status entirely and can write a file at the path, which
    // arrives as empty text when null was passed.
    if (script().snapshot) return script().snapshot(path ? path : "");
    return script().snapshot_status;
}

// Element basics.

ZeziXamlHandle zezi_xaml_container_new(void) noexcept
{
    auto& s = S();
    return s.made(s.record("container_new"), "container");
}

ZeziXamlHandle zezi_xaml_divider_new(void) noexcept
{
    auto& s = S();
    return s.made(s.record("divider_new"), "divider");
}

ZeziXamlHandle zezi_xaml_scroll_new(ZeziXamlHandle* content, int32_t horizontal) noexcept
{
    auto& s = S();
    const auto i = s.record("scroll_new", static_cast<const void*>(content), horizontal);
    ZeziXamlHandle h = s.made(i, "scroll");
    // Runs after made, so the scroll view gets the lower handle number and its content the next
    // one.
    s.made_out(i, content, "scroll_content");
    return h;
}

// The fake keeps no element tree: adding and removing children is visible only in the log, and
// neither call checks that the two belong together.
void zezi_xaml_append_child(ZeziXamlHandle parent, ZeziXamlHandle child) noexcept
{
    S().record("append_child", parent, child);
}

void zezi_xaml_remove_child(ZeziXamlHandle parent, ZeziXamlHandle child) noexcept
{
    S().record("remove_child", parent, child);
}

void zezi_xaml_cover_attach(ZeziXamlHandle layer, ZeziXamlHandle element) noexcept
{
    S().record("cover_attach", layer, element);
}

// Frames are logged as given and not stored, so the sizes that measure and actual_size answer come
// from the script alone.
void zezi_xaml_set_frame(ZeziXamlHandle element, int32_t x, int32_t y, int32_t width, int32_t height) noexcept
{
    S().record("set_frame", element, x, y, width, height);
}

void zezi_xaml_set_visible(ZeziXamlHandle element, int32_t visible) noexcept
{
    S().record("set_visible", element, visible);
}

void zezi_xaml_set_enabled(ZeziXamlHandle element, int32_t enabled) noexcept
{
    S().record("set_enabled", element, enabled);
}

void zezi_xaml_set_automation_id(ZeziXamlHandle element, const char* id) noexcept
{
    S().record("set_automation_id", element, id);
    // A null id is stored as empty text, which makes zezi_xaml_automation_id answer 0 and not -1.
    if (element) S().automation_ids[element] = id ? id : "";
}

// Returns the full length of the id even when the copy was cut, so a caller can tell that its
// buffer was too small. For the id "save-button" and a capacity of 5 it writes "save" and returns
// 11. A handle without an id gives -1.
int32_t zezi_xaml_automation_id(ZeziXamlHandle element, char* out, int32_t capacity) noexcept
{
    S().record("automation_id", element, capacity);
    // Ends the buffer first, so that the -1 path leaves empty text there.
    if (out && capacity > 0) *out = '\0';
    const auto it = S().automation_ids.find(element);
    if (it == S().automation_ids.end()) return -1;
    const std::string& id = it->second;
    if (out && capacity > 0) {
        // One byte is kept for the terminator, so at most capacity - 1 characters are copied.
        const std::size_t copied = std::min(id.size(), static_cast<std::size_t>(capacity - 1));
        std::memcpy(out, id.data(), copied);
        out[copied] = '\0';
    }
    return static_cast<int32_t>(id.size());
}

// Does not change what zezi_xaml_focus_within answers; that comes from the script.
void zezi_xaml_focus(ZeziXamlHandle element, uint8_t focused) noexcept { S().record("focus", element, focused); }

int32_t zezi_xaml_focus_within(ZeziXamlHandle element) noexcept
{
    S().record("focus_within", element);
    return script().focus_within && script().focus_within(element) ? 1 : 0;
}

// Both out-pointers must be valid, as they are set to 0 before the script is looked at. The log
// shows the available size and leaves the out-pointers out.
void zezi_xaml_measure(ZeziXamlHandle element, double available_width, double available_height, double* width,
                       double* height) noexcept
{
    S().record("measure", element, available_width, available_height);
    *width = 0;
    *height = 0;
    if (script().measure) std::tie(*width, *height) = script().measure(element, available_width, available_height);
}

// Without a script function the answer is -1, whatever height was passed.
double zezi_xaml_baseline(ZeziXamlHandle element, double height) noexcept
{
    S().record("baseline", element, height);
    return script().baseline ? script().baseline(element, height) : -1.0;
}

void zezi_xaml_actual_size(ZeziXamlHandle element, double* width, double* height) noexcept
{
    S().record("actual_size", element);
    *width = 0;
    *height = 0;
    if (script().actual_size) std::tie(*width, *height) = script().actual_size(element);
}

void zezi_xaml_scroll_reveal(ZeziXamlHandle scroll, int32_t top, int32_t height, int32_t animate) noexcept
{
    S().record("scroll_reveal", scroll, top, height, animate);
}

// Decoration.

void zezi_xaml_container_set_bg(ZeziXamlHandle container, uint32_t argb) noexcept
{
    S().record("container_set_bg", container, argb);
}

void zezi_xaml_container_set_card(ZeziXamlHandle container, double radius) noexcept
{
    S().record("container_set_card", container, radius);
}

void zezi_xaml_container_set_page_bg(ZeziXamlHandle container) noexcept
{
    S().record("container_set_page_bg", container);
}

void zezi_xaml_container_set_corner(ZeziXamlHandle container, double radius) noexcept
{
    S().record("container_set_corner", container, radius);
}

// Nothing is animated and no timer starts: the duration and easing are just part of the line. The
// same holds for set_opacity and set_transform.
void zezi_xaml_container_animate_bg(ZeziXamlHandle container, uint32_t argb, int32_t duration_ms,
                                    uint32_t easing) noexcept
{
    S().record("container_animate_bg", container, argb, duration_ms, easing);
}

void zezi_xaml_set_opacity(ZeziXamlHandle element, double opacity, int32_t duration_ms, uint32_t easing) noexcept
{
    S().record("set_opacity", element, opacity, duration_ms, easing);
}

void zezi_xaml_set_transform(ZeziXamlHandle element, double translate_x, double translate_y, double scale_x,
                             double scale_y, double rotation, int32_t duration_ms, int32_t easing) noexcept
{
    S().record("set_transform", element, translate_x, translate_y, scale_x, scale_y, rotation, duration_ms, easing);
}

// Dialogs, pickers and URIs.

int64_t zezi_xaml_present_dialog(ZeziResultSink sink, const char* title, const char* message, const char* buttons,
                                 const char* roles, ZeziHostWindow window) noexcept
{
    // The sink is logged as a number, so a test can match it to the request. No dialog opens and
    // no result arrives by itself; a test calls the stored result handler to play the user's
    // answer. The other requests below that take a sink work the same way.
    S().record("present_dialog", reinterpret_cast<std::uintptr_t>(sink), title, message, buttons, roles, window);
    return 0;
}

int64_t zezi_xaml_present_prompt(ZeziResultSink sink, const char* title, const char* message,
                                 const char* placeholder, const char* text, const char* ok, const char* cancel,
                                 ZeziHostWindow window) noexcept
{
    S().record("present_prompt", reinterpret_cast<std::uintptr_t>(sink), title, message, placeholder, text, ok,
               cancel, window);
    return 0;
}

void zezi_xaml_present_file_open(ZeziResultSink sink, const char* title, const char* filter,
                                 ZeziHostWindow window) noexcept
{
    S().record("present_file_open", reinterpret_cast<std::uintptr_t>(sink), title, filter, window);
}

void zezi_xaml_present_file_save(ZeziResultSink sink, const char* title, const char* default_name,
                                 const char* filter, ZeziHostWindow window) noexcept
{
    S().record("present_file_save", reinterpret_cast<std::uintptr_t>(sink), title, default_name, filter, window);
}

void zezi_xaml_cancel_pending(ZeziResultSink sink) noexcept
{
    S().record("cancel_pending", reinterpret_cast<std::uintptr_t>(sink));
}

// Nothing is opened; the address appears only in the log.
void zezi_xaml_open_uri(const char* uri) noexcept { S().record("open_uri", uri); }

int32_t zezi_xaml_show_notice(const char* title, const char* message, const char* button) noexcept
{
    S().record("show_notice", title, message, button);
    return 0;
}

// Labels and text.

ZeziXamlHandle zezi_xaml_label_new(const char* text) noexcept
{
    auto& s = S();
    return s.made(s.record("label_new", text), "label");
}

// The text is not kept with the element, so a test checks it by the recorded line.
void zezi_xaml_label_set_text(ZeziXamlHandle label, const char* text) noexcept
{
    S().record("label_set_text", label, text);
}

void zezi_xaml_label_runs_begin(ZeziXamlHandle label, uint64_t link_context) noexcept
{
    S().record("label_runs_begin", label, link_context);
}

void zezi_xaml_label_runs_add(ZeziXamlHandle label, const char* text, int32_t style, uint32_t foreground,
                              uint32_t background, int32_t size_permille, const char* link) noexcept
{
    S().record("label_runs_add", label, text, style, foreground, background, size_permille, link);
}

void zezi_xaml_label_set_color(ZeziXamlHandle label, uint32_t argb) noexcept
{
    S().record("label_set_color", label, argb);
}

void zezi_xaml_label_set_font(ZeziXamlHandle label, double size, int32_t weight, int32_t italic,
                              int32_t tabular) noexcept
{
    S().record("label_set_font", label, size, weight, italic, tabular);
}

void zezi_xaml_label_set_font_family(ZeziXamlHandle label, const char* family) noexcept
{
    S().record("label_set_font_family", label, family);
}

void zezi_xaml_label_set_lines(ZeziXamlHandle label, int32_t lines) noexcept
{
    S().record("label_set_lines", label, lines);
}

void zezi_xaml_label_set_option(ZeziXamlHandle label, int32_t selectable) noexcept
{
    S().record("label_set_option", label, selectable);
}

void zezi_xaml_label_set_alignment(ZeziXamlHandle label, int32_t alignment) noexcept
{
    S().record("label_set_alignment", label, alignment);
}

// Returns 0 when it filled the eight outputs. On 1, for a missing function or an empty result, out
// is not touched.
int32_t zezi_xaml_measure_text(const char* text, double size, int32_t weight, int32_t italic, const char* family,
                               double* out) noexcept
{
    S().record("measure_text", text, size, weight, italic, family);
    if (!script().measure_text) return 1;
    // Null text and null family reach the script function as empty views, and italic as a bool.
    // The log line above still shows what was passed.
    const auto values = script().measure_text(text ? text : "", size, weight, italic != 0, family ? family : "");
    if (!values || values->empty()) return 1;
    // A short answer is filled up with zeros and values after the eighth are ignored. A script
    // that returns {40, 16} gives 40, 16 and six zeros.
    for (std::size_t k = 0; k < 8; ++k) out[k] = k < values->size() ? (*values)[k] : 0.0;
    return 0;
}

char* zezi_xaml_font_families(void) noexcept
{
    S().record("font_families");
    const std::string& text = script().font_families;
    // A malloc copy including the terminator, which the caller owns and gives back through
    // zezi_xaml_free. It is null only if the allocation fails.
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// Input controls.

ZeziXamlHandle zezi_xaml_button_new(const char* title, uint64_t ctx, ZeziXamlClickFn on_click) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("button_new", title, ctx, on_click), "button");
    // The name used here is the one tests pass to fire: firing ZeziXamlClickFn with "button_new"
    // calls on_click with ctx.
    s.keep(h, "button_new", ctx, on_click);
    return h;
}

void zezi_xaml_button_set_title(ZeziXamlHandle button, const char* title) noexcept
{
    S().record("button_set_title", button, title);
}

void zezi_xaml_button_set_style(ZeziXamlHandle button, int32_t style, uint32_t background_argb,
                                uint32_t foreground_argb) noexcept
{
    S().record("button_set_style", button, style, background_argb, foreground_argb);
}

int32_t zezi_xaml_button_set_content(ZeziXamlHandle button, const char* title, const char* glyph, const char* image,
                                     const char* vector, int32_t icon_only) noexcept
{
    S().record("button_set_content", button, title, glyph, image, vector, icon_only);
    return 0;
}

ZeziXamlHandle zezi_xaml_toggle_new(int32_t on, uint64_t ctx, ZeziXamlToggleFn on_toggle) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("toggle_new", on, ctx, on_toggle), "toggle");
    s.keep(h, "toggle_new", ctx, on_toggle);
    return h;
}

// Does not call the toggle callback. Setters in this fake just log, so a change by the user has to
// be played with fire.
void zezi_xaml_toggle_set_on(ZeziXamlHandle toggle, int32_t on) noexcept { S().record("toggle_set_on", toggle, on); }

ZeziXamlHandle zezi_xaml_slider_new(double value, double minimum, double maximum, double step, uint64_t ctx,
                                    ZeziXamlSliderFn on_change) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("slider_new", value, minimum, maximum, step, ctx, on_change), "slider");
    s.keep(h, "slider_new", ctx, on_change);
    return h;
}

void zezi_xaml_slider_set_value(ZeziXamlHandle slider, double value) noexcept
{
    S().record("slider_set_value", slider, value);
}

ZeziXamlHandle zezi_xaml_textbox_new(const char* text, const char* placeholder, uint64_t ctx,
                                     ZeziXamlTextFn on_change) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("textbox_new", text, placeholder, ctx, on_change), "textbox");
    s.keep(h, "textbox_new", ctx, on_change);
    return h;
}

void zezi_xaml_textbox_set_text(ZeziXamlHandle box, const char* text) noexcept
{
    S().record("textbox_set_text", box, text);
}

void zezi_xaml_textbox_set_placeholder(ZeziXamlHandle box, const char* text) noexcept
{
    S().record("textbox_set_placeholder", box, text);
}

// Logged and filed as textarea_new, which differs in word order from the C function's name; tests
// must use the logged form. The picker and web view functions follow the same pattern.
ZeziXamlHandle zezi_textarea_xaml_new(const char* placeholder, const char* text, uint64_t ctx,
                                      ZeziXamlTextFn on_change) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("textarea_new", placeholder, text, ctx, on_change), "textarea");
    s.keep(h, "textarea_new", ctx, on_change);
    return h;
}

void zezi_textarea_xaml_set_text(ZeziXamlHandle area, const char* text) noexcept
{
    S().record("textarea_set_text", area, text);
}

void zezi_textarea_xaml_set_flag1(ZeziXamlHandle area, int32_t editable) noexcept
{
    S().record("textarea_set_flag1", area, editable);
}

void zezi_textarea_xaml_set_flag2(ZeziXamlHandle area, int32_t selectable) noexcept
{
    S().record("textarea_set_flag2", area, selectable);
}

void zezi_textarea_xaml_set_flag3(ZeziXamlHandle area, int32_t spell_check) noexcept
{
    S().record("textarea_set_flag3", area, spell_check);
}

// Pickers and progress.

ZeziXamlHandle zezi_picker_xaml_new(uint32_t style, const char* items, int32_t selected, uint64_t ctx,
                                    ZeziXamlSelectFn on_select) noexcept
{
    // The items are logged as one text and not split, so the selected index is not checked against
    // them.
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("picker_new", style, items, selected, ctx, on_select), "picker");
    s.keep(h, "picker_new", ctx, on_select);
    return h;
}

void zezi_picker_xaml_set_items(ZeziXamlHandle picker, const char* items) noexcept
{
    S().record("picker_set_items", picker, items);
}

void zezi_picker_xaml_set_selected(ZeziXamlHandle picker, int32_t index) noexcept
{
    S().record("picker_set_selected", picker, index);
}

ZeziXamlHandle zezi_xaml_progress_new(int32_t determinate, int32_t value) noexcept
{
    auto& s = S();
    return s.made(s.record("progress_new", determinate, value), "progress");
}

void zezi_xaml_progress_set_value(ZeziXamlHandle progress, int32_t value) noexcept
{
    S().record("progress_set_value", progress, value);
}

// Lists.

ZeziXamlHandle zezi_xaml_list_new(ZeziXamlHandle* content) noexcept
{
    auto& s = S();
    const auto i = s.record("list_new", static_cast<const void*>(content));
    ZeziXamlHandle h = s.made(i, "list");
    // The rows' container is an element of its own with its own handle. list_enable_reorder is
    // given such a content handle, so its callbacks are found through the content and not through
    // the list.
    s.made_out(i, content, "list_content");
    return h;
}

void zezi_xaml_list_on_scroll(ZeziXamlHandle list, uint64_t ctx, ZeziXamlScrollFn on_scroll) noexcept
{
    auto& s = S();
    s.record("list_on_scroll", list, ctx, on_scroll);
    s.keep(list, "list_on_scroll", ctx, on_scroll);
}

void zezi_xaml_list_keynav(ZeziXamlHandle list, uint64_t ctx, ZeziXamlKeyFn on_key) noexcept
{
    auto& s = S();
    s.record("list_keynav", list, ctx, on_key);
    s.keep(list, "list_keynav", ctx, on_key);
}

void zezi_xaml_list_enable_reorder(ZeziXamlHandle content, uint64_t ctx, int32_t row_height,
                                   ZeziXamlCanMoveFn can_move, ZeziXamlMoveFn on_move) noexcept
{
    auto& s = S();
    s.record("list_enable_reorder", content, ctx, row_height, can_move, on_move);
    // Without a positive row height the call is logged but no callbacks are kept, so firing one
    // afterwards ends the program.
    if (row_height <= 0) return;
    // Both callbacks are filed under the same function name, and the callback type tells them
    // apart.
    s.keep(content, "list_enable_reorder", ctx, can_move);
    s.keep(content, "list_enable_reorder", ctx, on_move);
}

void zezi_xaml_list_resize(ZeziXamlHandle element, int32_t width, int32_t height) noexcept
{
    S().record("list_resize", element, width, height);
}

// Both out-pointers are written without a check. A null list answers 0 and 0; any other handle
// gets the scripted pair, whichever list it names.
void zezi_xaml_list_scroll_offset(ZeziXamlHandle list, double* offset, double* viewport) noexcept
{
    S().record("list_scroll_offset", list);
    *offset = 0;
    *viewport = 0;
    if (list) std::tie(*offset, *viewport) = script().scroll_offset;
}

void zezi_xaml_list_cell_click(ZeziXamlHandle cell, uint64_t ctx, int32_t index, ZeziXamlCellFn on_click) noexcept
{
    auto& s = S();
    s.record("list_cell_click", cell, ctx, index, on_click);
    // The index is logged but not kept with the callback, so a test passes the values after the
    // context itself when it fires.
    s.keep(cell, "list_cell_click", ctx, on_click);
}

void zezi_xaml_cell_set_selected(ZeziXamlHandle cell, int32_t selected) noexcept
{
    S().record("cell_set_selected", cell, selected);
}

void zezi_xaml_list_cell_set_row(ZeziXamlHandle cell, uint64_t row_key) noexcept
{
    S().record("list_cell_set_row", cell, row_key);
}

// Navigation.

ZeziXamlHandle zezi_xaml_nav_new(uint64_t ctx, ZeziXamlSelectFn on_select, ZeziXamlChangeFn on_change,
                                 ZeziXamlBackFn on_back, ZeziXamlHandle* content, int32_t flags) noexcept
{
    auto& s = S();
    const auto i = s.record("nav_new", ctx, on_select, on_change, on_back, static_cast<const void*>(content), flags);
    ZeziXamlHandle h = s.made(i, "nav");
    s.made_out(i, content, "nav_content");
    // The callbacks share one function name and are chosen by type. This needs distinct types: of
    // two callbacks with the same type, the later one would replace the earlier.
    s.keep(h, "nav_new", ctx, on_select);
    s.keep(h, "nav_new", ctx, on_change);
    s.keep(h, "nav_new", ctx, on_back);
    return h;
}

void zezi_xaml_nav_set_back_visible(ZeziXamlHandle nav, int32_t visible) noexcept
{
    S().record("nav_set_back_visible", nav, visible);
}

void zezi_xaml_nav_set_title(ZeziXamlHandle nav, const char* title) noexcept
{
    S().record("nav_set_title", nav, title);
}

void zezi_xaml_nav_set_items(ZeziXamlHandle nav, const char* titles, const char* icon_images,
                             const char* icon_vectors, const char* icon_tints, const char* trailing_images,
                             const char* trailing_vectors, const char* trailing_tints, const char* headers) noexcept
{
    S().record("nav_set_items", nav, titles, icon_images, icon_vectors, icon_tints, trailing_images, trailing_vectors,
               trailing_tints, headers);
}

// The fake holds no item list, so positions and counts are logged without a range check.
void zezi_xaml_nav_splice_items(ZeziXamlHandle nav, uint32_t at, uint32_t removed, uint32_t count,
                                const char* titles, const char* icon_images, const char* icon_vectors,
                                const char* icon_tints, const char* trailing_images, const char* trailing_vectors,
                                const char* trailing_tints, const char* headers) noexcept
{
    S().record("nav_splice_items", nav, at, removed, count, titles, icon_images, icon_vectors, icon_tints,
               trailing_images, trailing_vectors, trailing_tints, headers);
}

void zezi_xaml_nav_set_item(ZeziXamlHandle nav, uint32_t index, const char* title, const char* icon_image,
                            const char* icon_vector, const char* icon_tint, const char* trailing_image,
                            const char* trailing_vector, const char* trailing_tint) noexcept
{
    S().record("nav_set_item", nav, index, title, icon_image, icon_vector, icon_tint, trailing_image, trailing_vector,
               trailing_tint);
}

void zezi_xaml_nav_set_badges(ZeziXamlHandle nav, const char* badges) noexcept
{
    S().record("nav_set_badges", nav, badges);
}

void zezi_xaml_nav_set_item_menus(ZeziXamlHandle nav, const char* menus) noexcept
{
    S().record("nav_set_item_menus", nav, menus);
}

void zezi_xaml_nav_set_pane_header(ZeziXamlHandle nav, ZeziXamlHandle element) noexcept
{
    S().record("nav_set_pane_header", nav, element);
}

void zezi_xaml_nav_set_pane_mode(ZeziXamlHandle nav, int32_t mode) noexcept
{
    S().record("nav_set_pane_mode", nav, mode);
}

void zezi_xaml_nav_set_selected(ZeziXamlHandle nav, int32_t index) noexcept
{
    S().record("nav_set_selected", nav, index);
}

// Answers the scripted value each time and keeps no open or closed state.
int32_t zezi_xaml_toggle_sidebar(void) noexcept
{
    S().record("toggle_sidebar");
    return script().toggle_sidebar;
}

ZeziXamlHandle zezi_xaml_navlist_new(uint64_t ctx, ZeziXamlSelectFn on_select) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("navlist_new", ctx, on_select), "navlist");
    s.keep(h, "navlist_new", ctx, on_select);
    return h;
}

void zezi_xaml_navlist_set_items(ZeziXamlHandle navlist, const char* titles, const char* headers) noexcept
{
    S().record("navlist_set_items", navlist, titles, headers);
}

void zezi_xaml_navlist_set_selected(ZeziXamlHandle navlist, int32_t index) noexcept
{
    S().record("navlist_set_selected", navlist, index);
}

ZeziXamlHandle zezi_xaml_inspector_new(uint64_t ctx, double width, int32_t open, int32_t side,
                                       ZeziXamlChangeFn on_change, ZeziXamlHandle* content,
                                       ZeziXamlHandle* pane) noexcept
{
    auto& s = S();
    const auto i = s.record("inspector_new", ctx, width, open, side, on_change, static_cast<const void*>(content),
                            static_cast<const void*>(pane));
    ZeziXamlHandle h = s.made(i, "inspector");
    // Appended in this order, so on a fresh host the line ends with h1, inspector_content in h2,
    // inspector_pane in h3. An out-pointer that is null takes no number, and the pane would then
    // be h2.
    s.made_out(i, content, "inspector_content");
    s.made_out(i, pane, "inspector_pane");
    s.keep(h, "inspector_new", ctx, on_change);
    return h;
}

void zezi_xaml_inspector_set_open(ZeziXamlHandle inspector, int32_t open) noexcept
{
    S().record("inspector_set_open", inspector, open);
}

// Images.

int32_t zezi_xaml_image_register(uint64_t key, const uint8_t* data, int32_t len) noexcept
{
    S().record("image_register", key, static_cast<const void*>(data), len);
    return data && len > 0 ? 1 : 0;
}

void zezi_xaml_image_unregister(uint64_t key) noexcept { S().record("image_unregister", key); }

// Makes an image for any key, registered or not, because the fake does not remember registrations.
ZeziXamlHandle zezi_xaml_image_new_cached(uint64_t key, int32_t stretch) noexcept
{
    auto& s = S();
    return s.made(s.record("image_new_cached", key, stretch), "image");
}

ZeziXamlHandle zezi_xaml_image_new_bytes(const uint8_t* data, int32_t len, int32_t stretch) noexcept
{
    auto& s = S();
    return s.made(s.record("image_new_bytes", static_cast<const void*>(data), len, stretch), "image");
}

ZeziXamlHandle zezi_xaml_image_new_uri(const char* location, int32_t stretch) noexcept
{
    auto& s = S();
    return s.made(s.record("image_new_uri", location, stretch), "image");
}

void zezi_xaml_image_set_cached(ZeziXamlHandle image, uint64_t key) noexcept
{
    S().record("image_set_cached", image, key);
}

void zezi_xaml_image_set_bytes(ZeziXamlHandle image, const uint8_t* data, int32_t len) noexcept
{
    S().record("image_set_bytes", image, static_cast<const void*>(data), len);
}

void zezi_xaml_image_set_uri(ZeziXamlHandle image, const char* location) noexcept
{
    S().record("image_set_uri", image, location);
}

ZeziXamlHandle zezi_xaml_icon_new(const char* name, int32_t ignored, uint32_t tint) noexcept
{
    auto& s = S();
    const auto i = s.record("icon_new", name, ignored, tint);
    // A tint below 0x1000000 has an alpha byte of 0. So 0x00FF0000 is refused and 0x01000000 is
    // the lowest value that passes.
    if (!name || !*name || tint < 0x1000000u) {
        s.result(i, "null");
        return nullptr;
    }
    return s.made(i, "icon");
}

// Refuses null or empty text but, unlike icon_new, accepts any tint. The text itself is not
// parsed.
ZeziXamlHandle zezi_xaml_vector_new(const char* text, int32_t stretch, uint32_t tint, int32_t tint_on) noexcept
{
    auto& s = S();
    const auto i = s.record("vector_new", text, stretch, tint, tint_on);
    if (!text || !*text) {
        s.result(i, "null");
        return nullptr;
    }
    return s.made(i, "vector");
}

// Menus and toolbar.

void zezi_xaml_set_menubar(ZeziHostWindow window, const char* spec) noexcept
{
    S().record("set_menubar", window, spec);
}

void zezi_xaml_set_context_menu(ZeziXamlHandle element, const char* spec) noexcept
{
    S().record("set_context_menu", element, spec);
}

void zezi_xaml_set_toolbar(ZeziHostWindow window, const char* spec) noexcept
{
    S().record("set_toolbar", window, spec);
}

void zezi_xaml_toolbar_set_checked(ZeziXamlWindow window, const char* key, int32_t on) noexcept
{
    S().record("toolbar_set_checked", window, key, on);
}

void zezi_xaml_toolbar_set_enabled(ZeziXamlWindow window, const char* key, int32_t enabled) noexcept
{
    S().record("toolbar_set_enabled", window, key, enabled);
}

void zezi_xaml_toolbar_set_selected(ZeziXamlWindow window, const char* key, int32_t index) noexcept
{
    S().record("toolbar_set_selected", window, key, index);
}

void zezi_xaml_toolbar_set_suggestions(ZeziXamlWindow window, const char* key, const char* list) noexcept
{
    S().record("toolbar_set_suggestions", window, key, list);
}

void zezi_xaml_toolbar_set_text(ZeziXamlWindow window, const char* key, const char* text) noexcept
{
    S().record("toolbar_set_text", window, key, text);
}

// Canvas and input.

ZeziXamlHandle zezi_xaml_canvas_new(uint64_t ctx, ZeziXamlCanvasKeyFn on_key, ZeziXamlCanvasTextFn on_text) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("canvas_new", ctx, on_key, on_text), "canvas");
    // The key and text callbacks share the name canvas_new and are told apart by their types.
    s.keep(h, "canvas_new", ctx, on_key);
    s.keep(h, "canvas_new", ctx, on_text);
    return h;
}

void zezi_xaml_canvas_render(ZeziXamlHandle canvas, const double* scene, int32_t count, const char* texts) noexcept
{
    std::string numbers;
    // Writes the scene's values into the log, where a pointer would show only as &. For {1.5, 2.5}
    // the text is "1.5 2.5". A null scene gives empty text, while the count is logged as it was
    // passed.
    for (int32_t k = 0; k < count && scene; ++k) numbers += fmt::format("{}{}", k ? " " : "", scene[k]);
    S().record("canvas_render", canvas, numbers.c_str(), count, texts);
}

void zezi_xaml_enable_gesture(ZeziXamlHandle element, uint64_t ctx, int32_t kind,
                              ZeziXamlGestureFn on_gesture) noexcept
{
    auto& s = S();
    s.record("enable_gesture", element, ctx, kind, on_gesture);
    // The kind is not part of the key, so a second gesture with the same callback type on one
    // element replaces the first in the fake.
    s.keep(element, "enable_gesture", ctx, on_gesture);
}

void zezi_xaml_set_cursor(ZeziXamlHandle element, int32_t code) noexcept { S().record("set_cursor", element, code); }

void zezi_xaml_enable_focus(ZeziXamlHandle element, uint64_t ctx, ZeziXamlFocusFn on_focus) noexcept
{
    auto& s = S();
    s.record("enable_focus", element, ctx, on_focus);
    s.keep(element, "enable_focus", ctx, on_focus);
}

// Drag and drop.

void zezi_xaml_drag_source(ZeziXamlHandle element, ZeziXamlPayloadFn get_payload,
                           ZeziXamlFreeFn free_payload) noexcept
{
    auto& s = S();
    s.record("drag_source", element, get_payload, free_payload);
    // Drag and drop callbacks have no context, so 0 is stored in its place. FakeHost::fire passes
    // the context first, so these are fetched with FakeHost::callback and called through fn.
    s.keep(element, "drag_source", 0, get_payload);
    s.keep(element, "drag_source", 0, free_payload);
}

void zezi_xaml_drop_target(ZeziXamlHandle element, ZeziXamlAcceptsFn accepts, ZeziXamlDropFn drop) noexcept
{
    auto& s = S();
    s.record("drop_target", element, accepts, drop);
    s.keep(element, "drop_target", 0, accepts);
    s.keep(element, "drop_target", 0, drop);
}

void zezi_xaml_cell_drag(ZeziXamlHandle cell, uint64_t ctx, int32_t index) noexcept
{
    S().record("cell_drag", cell, ctx, index);
}

// Web view.

ZeziXamlHandle zezi_webview_xaml_new(const char* url, uint64_t ctx, ZeziXamlUrlFn on_url, const char* site,
                                     const char* entry, const char* root, ZeziXamlUrlFn on_link) noexcept
{
    auto& s = S();
    ZeziXamlHandle h = s.made(s.record("webview_new", url, ctx, on_url, site, entry, root, on_link), "webview");
    // Both callbacks share a type; they are kept under the argument's name.
    s.keep(h, "webview_new:on_url", ctx, on_url);
    // A test has to name the callback it wants, as in "webview_new:on_link"; plain "webview_new"
    // finds nothing.
    s.keep(h, "webview_new:on_link", ctx, on_link);
    return h;
}

void zezi_webview_xaml_navigate(ZeziXamlHandle view, const char* url) noexcept
{
    S().record("webview_navigate", view, url);
}

void zezi_webview_xaml_back(ZeziXamlHandle view) noexcept { S().record("webview_back", view); }
void zezi_webview_xaml_forward(ZeziXamlHandle view) noexcept { S().record("webview_forward", view); }
void zezi_webview_xaml_reload(ZeziXamlHandle view) noexcept { S().record("webview_reload", view); }
void zezi_webview_xaml_stop(ZeziXamlHandle view) noexcept { S().record("webview_stop", view); }

// The parameter hides the script() function here. Nothing is evaluated: a test takes the id from
// the log and calls the stored eval handler with an answer.
void zezi_webview_xaml_eval(ZeziXamlHandle view, uint64_t id, const char* script) noexcept
{
    S().record("webview_eval", view, id, script);
}

void zezi_webview_xaml_set_eval_handler(ZeziXamlEvalFn handler) noexcept
{
    S().record("webview_set_eval_handler", handler);
    S().handlers.eval = handler;
}

}  // extern "C"
