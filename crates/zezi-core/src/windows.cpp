/*
 * Keeps the records of windows and covers and takes them from opening to teardown. Opening creates
 * an owner, enters the record, adds an event handler, builds the content under that owner and lays
 * it out; where no native window can be opened, a cover inside the main window takes its place.
 * Closing is usually a request first, with the teardown following from a later event or posted
 * task, and the program quits when no remaining window keeps it running. The records sit in shared
 * shell state behind borrow cells, so they are copied or moved out before other code is called.
 */
#include "zezi_core/windows.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/toolbar.hpp"
#include "shell_state.hpp"

namespace zezi {

using detail::shell;
using detail::WindowRecord;

namespace {

// Answer for "no such window", and the value the main window's key is tested against.
constexpr NodeKey kNoWindow{0, 0};

// Runs `change` on the window records and tells the readers of
// `current_window_owner_tracked` when the window it answers is another after it.
template <class F>
void changing_current(F&& change)
{
    // Owners are compared, so a change that leaves the same window current notifies nobody.
    // `change` must end its borrow of the records before it returns, because the owner is read
    // again right after it.
    const OwnerKey before = current_window_owner();
    std::forward<F>(change)();
    if (current_window_owner() == before) return;
    // Empty until `current_window_owner_tracked` is first called; without it there is no reader to
    // tell.
    const std::optional<duro_vereveza::Trigger> trigger = shell().current_window_trigger;
    if (trigger) trigger->notify();
}

void window_insert(WindowRecord record)
{
    const OwnerKey owner = record.owner;
    // Provided before any content is built, so code running under this owner can find out which
    // window it belongs to.
    duro_vereveza::with_owner(owner, [&] { duro_vereveza::context_provide(detail::WindowOwnerMark{owner}); });
    changing_current([&] {
        auto windows = shell().windows.borrow_mut();
        // A new window becomes the active one, so the others are cleared first.
        for (WindowRecord& w : *windows) w.active = 0;
        record.close_callbacks = std::make_shared<BorrowCell<std::vector<std::function<void()>>>>();
        record.auxiliary_copy = record.auxiliary;
        record.active = 1;
        windows->push_back(std::move(record));
    });
}

// Returns a copy so that the caller can work with the tree and the shell without holding the
// borrow. The `dismissed` cell in a cover's copy is still the shared one.
std::optional<WindowRecord> window_copy(NodeKey id)
{
    auto windows = shell().windows.borrow();
    auto it = std::find_if(windows->begin(), windows->end(), [&](const WindowRecord& w) { return w.id == id; });
    if (it == windows->end()) return std::nullopt;
    return *it;
}

void post_closed(NodeKey id)
{
    // Put off to a task of its own, so the teardown does not remove a node while that node's event
    // handler is still running.
    duro_vereveza::post_to_main([id] { window_closed(id); });
}

// Whether closing the window would end the program: no other window keeps it
// running (covers and auxiliary windows never do).
bool closing_ends_program(NodeKey id)
{
    // With one native window and one cover, closing the native window answers true, since the
    // cover does not count; closing the cover answers false. An unknown id also answers false.
    auto windows = shell().windows.borrow();
    bool found = false;
    for (const WindowRecord& w : *windows) {
        const bool keeps_running = w.auxiliary == 0 && w.kind != WindowKind::Cover;
        if (w.id == id) found = keeps_running;
        else if (keeps_running) return false;
    }
    return found;
}

// A native close request, carried out in a task of its own unless the close
// guard holds back the last window.
void post_close_requested(NodeKey id)
{
    duro_vereveza::post_to_main([id] {
        if (closing_ends_program(id)) {
            // The guard is copied out, so the cell is not borrowed while it runs. It is asked only
            // when the program would end; an empty guard allows the close, and an answer of false
            // leaves the window open.
            const WindowCloseGuard guard = *shell().close_guard.borrow();
            if (guard && !guard(id)) return;
        }
        window_closed(id);
    });
}

void request_and_run_layout()
{
    with_tree([](UiTree& tree) {
        // The request must come first: `run_layout` returns at once when none is pending.
        tree.request_layout();
        tree.run_layout();
    });
}

void build_content(OwnerKey owner, NodeKey root, const ContentBuilder& content)
{
    // What the content creates under `owner` goes when `close_window_record` disposes of that
    // owner.
    duro_vereveza::with_owner(owner, [&] { with_toolbar_window_root(root, [&] { (*content)(root); }); });
}

void start_dismissal(NodeKey cover)
{
    // Only begins the dismissal. The record stays until the back end reports `CoverDismissed`,
    // which posts the actual close.
    with_tree([&](UiTree& tree) { tree.set_property(cover, std::make_unique<CoverProperty>(), false); });
}

// A cover whose dismissal has started is no longer the current window.
void mark_dismissed(const std::shared_ptr<BorrowCell<bool>>& dismissed)
{
    changing_current([&] { *dismissed->borrow_mut() = true; });
}

EventHandler window_event_handler(NodeKey id)
{
    return make_handler([id](const NativeEventKind& kind) {
        if (const auto* resized = std::get_if<ev::WindowResized>(&kind)) {
            with_tree([&](UiTree& tree) { tree.set_root_size(id, resized->width, resized->height); });
            const SizeClasses classes = size_classes_of(resized->width, resized->height);
            set_size_classes(id, classes.height_class, classes.width_class);
        } else if (std::holds_alternative<ev::CloseRequested>(kind)) {
            post_close_requested(id);
        } else if (const auto* activation = std::get_if<ev::WindowActivated>(&kind)) {
            changing_current([&] {
                auto windows = shell().windows.borrow_mut();
                for (WindowRecord& w : *windows) {
                    // Deactivation clears only this window's mark, activation clears the others
                    // too. Between one window losing activation and the next gaining it none may
                    // be active, and `current_window_owner` then falls back to the main window.
                    if (w.id == id) {
                        w.active = activation->active != 0 ? 1 : 0;
                    } else if (activation->active != 0) {
                        w.active = 0;
                    }
                }
            });
        }
    });
}

// The cover's size as the back end last reported it; the cover's layout reads it.
using SizeCell = std::shared_ptr<BorrowCell<std::optional<Size>>>;

EventHandler cover_event_handler(NodeKey cover, SizeCell size, std::shared_ptr<BorrowCell<bool>> dismissed)
{
    return make_handler([cover, size, dismissed](const NativeEventKind& kind) {
        if (const auto* resized = std::get_if<ev::Resized>(&kind)) {
            const Size reported{resized->width, resized->height};
            {
                // The inner block ends the borrow before the layout, which reads the same cell. An
                // unchanged size returns here and starts no layout.
                auto cell = size->borrow_mut();
                if (*cell == reported) return;
                *cell = reported;
            }
            with_tree([&](UiTree& tree) {
                tree.invalidate_layout(cover);
                tree.request_layout();
                tree.run_layout();
            });
        } else if (std::holds_alternative<ev::BackRequested>(kind)) {
            // A second back request during the dismissal is ignored, so the dismissal is started
            // once.
            if (*dismissed->borrow()) return;
            mark_dismissed(dismissed);
            start_dismissal(cover);
        } else if (std::holds_alternative<ev::CoverDismissed>(kind)) {
            // Closes the record only if the dismissal was begun through `mark_dismissed`.
            if (*dismissed->borrow()) post_closed(cover);
        }
    });
}

}  // namespace

void window_config_store(const WindowConfig& config)
{
    // Declared before the borrow and so destroyed after it: the old value is let go once the cell
    // is free again. The two functions below rely on the same order, which matters there because a
    // stored function's captures may run code when destroyed.
    std::optional<WindowConfig> previous;
    auto stored = shell().window_config.borrow_mut();
    previous = std::exchange(*stored, config);
}

void window_content_store(ContentBuilder content)
{
    ContentBuilder previous;
    auto stored = shell().window_content.borrow_mut();
    previous = std::exchange(*stored, std::move(content));
}

void window_close_guard_store(WindowCloseGuard guard)
{
    WindowCloseGuard previous;
    auto stored = shell().close_guard.borrow_mut();
    previous = std::exchange(*stored, std::move(guard));
}

// The caller supplies the node and the owner; no content is built here. `main_window` is what
// `current_window_owner` falls back on when no window is active.
void window_register_main(NodeKey id, OwnerKey owner)
{
    window_insert(WindowRecord{std::nullopt, WindowKind::Native, std::nullopt, std::nullopt, id, owner});
    with_tree([&](UiTree& tree) { tree.add_handler(id, window_event_handler(id)); });
    shell().main_window = id;
}

NodeKey main_window() { return shell().main_window; }

NodeKey window_open()
{
    // Content and config are copied out, so neither cell is borrowed while the content runs.
    // Without stored content no window is opened.
    ContentBuilder content = *shell().window_content.borrow();
    if (!content) return kNoWindow;
    const std::optional<WindowConfig> stored = *shell().window_config.borrow();

    const std::optional<LayoutFrame> frame =
        with_tree([](UiTree& tree) { return tree.node_frame(tree.root_node()); });
    WindowConfig config;
    // Only the minimum size, title and extra text come from the stored config. The size follows
    // the main root's present frame, or 800 by 600 if it has none.
    if (stored) {
        config.min_size = stored->min_size;
        config.title = stored->title;
        config.extra_text = stored->extra_text;
    }
    config.width = frame ? frame->width : 800;
    config.height = frame ? frame->height : 600;
    config.fit_flag = 0;

    // Made before the outcome is known, because each outcome uses it, the cover included.
    const OwnerKey owner = duro_vereveza::owner_new_child_of(duro_vereveza::root_owner());
    const OpenWindowResult opened = with_tree([&](UiTree& tree) { return tree.open_window(config, 0); });
    switch (opened.outcome) {
    case OpenWindowResult::Outcome::Opened: {
        const NodeKey id = opened.key;
        window_insert(WindowRecord{std::nullopt, WindowKind::Native, std::nullopt, std::nullopt, id, owner});
        with_tree([&](UiTree& tree) { tree.add_handler(id, window_event_handler(id)); });
        build_content(owner, id, content);
        request_and_run_layout();
        return id;
    }
    case OpenWindowResult::Outcome::Other: {
        // The window has a key but its content is not built yet: the builder waits in the record,
        // and no layout is run.
        const NodeKey id = opened.key;
        window_insert(WindowRecord{std::nullopt, WindowKind::Pending, detail::PendingWindow{config.title, content},
                                   std::nullopt, id, owner});
        with_tree([&](UiTree& tree) { tree.add_handler(id, window_event_handler(id)); });
        return id;
    }
    case OpenWindowResult::Outcome::Failed:
        break;
    }
    return window_open_cover(std::nullopt, 0, owner, std::move(content));
}

// Opens a window's content as a child of the main root and returns the cover's node. The cover is
// a layout root as well, so it is measured to its own size, starting from the main root's frame,
// or 0 by 0 if there is none.
NodeKey window_open_cover(std::optional<std::string> identifier, std::uint8_t auxiliary, OwnerKey owner,
                          ContentBuilder content)
{
    SizeCell size = std::make_shared<BorrowCell<std::optional<Size>>>();
    const NodeKey root = with_tree([](UiTree& tree) { return tree.root_node(); });
    const NodeKey cover = with_tree([&](UiTree& tree) {
        return tree.create_node("zezi.cover", nullptr, std::make_shared<CoverLayout>(size), LayoutHints{}, true, true,
                                owner);
    });
    with_tree([&](UiTree& tree) { tree.attach_child(root, cover); });
    const std::optional<LayoutFrame> frame = with_tree([&](UiTree& tree) { return tree.node_frame(root); });
    with_tree([&](UiTree& tree) {
        tree.add_layout_root(cover, frame ? frame->width : 0, frame ? frame->height : 0);
    });
    // Shared by the record and the event handler, so a close through `window_close` and one
    // through a back request see the same state.
    auto dismissed = std::make_shared<BorrowCell<bool>>(false);
    window_insert(WindowRecord{std::move(identifier), WindowKind::Cover, std::nullopt,
                               detail::CoverState{cover, dismissed}, cover, owner, nullptr, auxiliary, auxiliary});
    with_tree([&](UiTree& tree) { tree.add_handler(cover, cover_event_handler(cover, size, dismissed)); });
    build_content(owner, cover, content);
    with_tree([&](UiTree& tree) {
        tree.invalidate_layout(cover);
        tree.request_layout();
        tree.run_layout();
    });
    return cover;
}

// A native window is only asked to close and its record stays for now; a pending one is torn down
// at once; a cover starts its dismissal unless one is under way. An unknown id does nothing.
void window_close(NodeKey id)
{
    const std::optional<WindowRecord> record = window_copy(id);
    if (!record) return;
    switch (record->kind) {
    case WindowKind::Native:
        with_tree([&](UiTree& tree) { tree.close_window(id); });
        return;
    case WindowKind::Pending:
        window_closed(id);
        return;
    case WindowKind::Cover:
        if (*record->cover->dismissed->borrow()) return;
        mark_dismissed(record->cover->dismissed);
        start_dismissal(id);
        return;
    }
}

namespace {

// `ending`: the program is ending and this is one of the windows left over; the
// caller dispatches `WillTerminate` and quits once, after all of them.
void close_window_record(NodeKey id, bool ending)
{
    // Moved out of the list under the borrow and used after it, so the teardown below runs with
    // the records free and this window no longer among them. A second close of the same id finds
    // nothing and stops.
    std::optional<WindowRecord> record;
    changing_current([&] {
        auto windows = shell().windows.borrow_mut();
        auto it = std::find_if(windows->begin(), windows->end(), [&](const WindowRecord& w) { return w.id == id; });
        if (it == windows->end()) return;
        record = std::move(*it);
        windows->erase(it);
    });
    if (!record) return;
    toolbar_forget_host(id);
    toolbar_unregister_stale(toolbar_take_installed(id), {});
    // Disposed of before the nodes are removed below, so cleanup code can still reach them.
    duro_vereveza::owner_dispose(record->owner);
    ambient_forget(id);
    if (record->kind == WindowKind::Cover) {
        with_tree([&](UiTree& tree) { tree.remove_layout_root(id); });
    } else {
        // The first child is asked for anew each time, because removing one changes which is
        // first.
        while (const std::optional<NodeKey> child = with_tree([&](UiTree& tree) { return tree.first_child(id); })) {
            with_tree([&](UiTree& tree) { tree.remove_node(*child); });
        }
        with_tree([&](UiTree& tree) { tree.remove_window_root(id); });
    }
    request_and_run_layout();
    {
        // Run after the window has left the records and the tree and the layout has been redone.
        auto callbacks = record->close_callbacks->borrow();
        for (const auto& callback : *callbacks) callback();
    }
    // An auxiliary window does not end the program, and with `ending` set the outer call does the
    // quitting.
    if (record->auxiliary != 0 || ending) return;
    // Covers live inside the main window: they never keep the program running on
    // their own, and go with the last window.
    std::vector<NodeKey> remaining;
    bool keeps_running = false;
    {
        auto windows = shell().windows.borrow();
        for (const WindowRecord& w : *windows) {
            // Keys are gathered so that the borrow ends before the calls below, which change the
            // records. If the main window closes with two covers left, both are closed with
            // `ending` set, then `WillTerminate` is sent and the program quits, once.
            remaining.push_back(w.id);
            if (w.auxiliary == 0 && w.kind != WindowKind::Cover) keeps_running = true;
        }
    }
    if (keeps_running) return;
    for (const NodeKey other : remaining) close_window_record(other, true);
    lifecycle_dispatch(LifecyclePhase::WillTerminate);
    with_tree([](UiTree& tree) { tree.quit_app(); });
}

}  // namespace

void window_closed(NodeKey id) { close_window_record(id, false); }

// Records without an identifier do not match. If several share one, the window opened first is
// found.
NodeKey window_find(std::string_view identifier)
{
    auto windows = shell().windows.borrow();
    for (const WindowRecord& w : *windows) {
        if (w.identifier && *w.identifier == identifier) return w.id;
    }
    return kNoWindow;
}

NodeKey window_root_for(std::string_view identifier)
{
    std::optional<WindowRecord> found;
    {
        auto windows = shell().windows.borrow();
        for (const WindowRecord& w : *windows) {
            if (w.identifier && *w.identifier == identifier) {
                found = w;
                break;
            }
        }
    }
    if (!found) return kNoWindow;
    // A cover lives inside the main window, so its root is the main root node and not the cover's
    // own key.
    if (found->kind == WindowKind::Cover) return with_tree([](UiTree& tree) { return tree.root_node(); });
    return found->id;
}

// The first active window whose dismissal has not begun wins, then the main window, then the null
// owner. Opening a cover clears the other active marks, so once that cover is dismissed the answer
// is the main window until another is activated.
OwnerKey current_window_owner()
{
    auto windows = shell().windows.borrow();
    for (const WindowRecord& w : *windows) {
        if (w.active != 1) continue;
        if (w.cover && *w.cover->dismissed->borrow()) continue;
        return w.owner;
    }
    const NodeKey main = shell().main_window;
    for (const WindowRecord& w : *windows) {
        if (w.id == main && main != kNoWindow) return w.owner;
    }
    return duro_vereveza::kNullOwner;
}

OwnerKey current_window_owner_tracked()
{
    detail::ShellState& s = shell();
    // Created on first use and under the root owner, so it outlives the component that happened to
    // ask first. `changing_current` notifies it.
    if (!s.current_window_trigger)
        s.current_window_trigger =
            duro_vereveza::with_owner(duro_vereveza::root_owner(), [] { return duro_vereveza::trigger_new(); });
    s.current_window_trigger->track();
    return current_window_owner();
}

// Keys in the order the windows were opened, covers and pending windows included.
std::vector<NodeKey> window_ids()
{
    std::vector<NodeKey> ids;
    auto windows = shell().windows.borrow();
    for (const WindowRecord& w : *windows) ids.push_back(w.id);
    return ids;
}

}  // namespace zezi
