/*
 * Turns route texts such as "a/b" into selections on registered navigation levels, and renders the
 * active levels back into a route. Pages register levels through nav_push_from_piece; applying a
 * route offers its first segment to the levels and keeps the remaining ones pending, so that
 * levels registered later can consume them. Changes go to a single observer, which is called only
 * when the route differs from the last one reported. This state is kept per thread, except for one
 * deep link shared by the process behind a mutex. Level callbacks can change the registrations, so
 * the code iterates over copied handles and holds no borrow while calling them.
 */
#include "zezi_core/nav.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/thread_state.hpp"
#include "zezi_core/windows.hpp"
#include "shell_state.hpp"
#include "thread_parts.hpp"

namespace zezi {

namespace {

using LevelHandle = std::shared_ptr<const NavLevel>;
using duro_vereveza::OwnerKey;

struct LevelEntry {
    std::uint64_t id = 0;
    // The owner of the window whose page registered the level; the null owner
    // for one built outside any window.
    OwnerKey window;
    LevelHandle level;
};

struct NavState {
    BorrowCell<std::vector<LevelEntry>> levels;
    // While set, routes see only the levels of this window.
    std::optional<OwnerKey> window_scope;
    // Route segments not yet taken by a level, next one first.
    BorrowCell<std::vector<std::string>> pending;
    // The route last passed to report, used to suppress repeats.
    BorrowCell<std::string> last_route;
    std::uint64_t next_id = 1;
    BorrowCell<std::shared_ptr<const RouteObserver>> observer;
    BorrowCell<std::optional<std::string>> deep_link;
};

NavState& nav() { return ThreadSlot<NavState>::get(); }

// The deep link held for the whole process, whichever thread received it.
std::mutex& process_link_lock()
{
    static std::mutex lock;
    return lock;
}
// Every use of the returned reference happens with process_link_lock held.
std::optional<std::string>& process_link()
{
    static std::optional<std::string> link;
    return link;
}

// Treats an empty route as no route, so that it cannot hide a link from a later source.
std::optional<std::string> non_empty(std::optional<std::string> route)
{
    if (route && route->empty()) return std::nullopt;
    return route;
}

}  // namespace

namespace detail {

void nav_state_create() { (void)nav(); }

void nav_release()
{
    // Checked before nav() is called, so a slot that is not alive is left untouched during
    // release.
    if (ThreadSlot<NavState>::state() != SlotState::Alive) return;
    NavState& state = nav();
    release_cell(state.levels);
    release_cell(state.pending);
    release_cell(state.last_route);
    release_cell(state.observer);
    release_cell(state.deep_link);
}

}  // namespace detail

namespace {

// Returns shared handles, oldest first and limited to the window scope if one is set. The copies
// keep levels alive and the loop valid while callbacks register or unregister others.
std::vector<LevelHandle> registration_order()
{
    std::vector<LevelHandle> out;
    auto levels = nav().levels.borrow();
    const std::optional<OwnerKey> scope = nav().window_scope;
    out.reserve(levels->size());
    for (const LevelEntry& entry : *levels)
        if (!scope || entry.window == *scope) out.push_back(entry.level);
    return out;
}

// Deepest level first, and the newest first among equals: the reversal runs before a stable sort.
// Levels A, B and C registered with depths 0, 1 and 1 come out as C, B, A.
std::vector<LevelHandle> inner_first()
{
    std::vector<LevelHandle> out = registration_order();
    std::reverse(out.begin(), out.end());
    std::stable_sort(out.begin(), out.end(), [](const LevelHandle& a, const LevelHandle& b) { return a->depth > b->depth; });
    return out;
}

std::vector<LevelHandle> outer_first(std::vector<LevelHandle> levels)
{
    std::stable_sort(levels.begin(), levels.end(),
                     [](const LevelHandle& a, const LevelHandle& b) { return a->depth < b->depth; });
    return levels;
}

// Levels that follow the given one from outer to inner. A sibling of equal depth registered later
// counts as following: with A, B and C at depths 0, 1 and 1, only C follows B. A level missing
// from the snapshot yields an empty list.
std::vector<LevelHandle> levels_after(const std::vector<LevelHandle>& snapshot, const LevelHandle& level)
{
    const std::vector<LevelHandle> ordered = outer_first(snapshot);
    auto it = std::find(ordered.begin(), ordered.end(), level);
    if (it == ordered.end()) return {};
    return {std::next(it), ordered.end()};
}

// Offers pending segments to one level until it refuses one or none are left. A refused segment
// stays at the front for the next level.
void feed_level(const NavLevel& level)
{
    for (;;) {
        std::string segment;
        {
            auto pending = nav().pending.borrow();
            if (pending->empty()) return;
            // Copied so that the borrow ends before push, which may build pages that feed from the
            // same queue.
            segment = pending->front();
        }
        if (!level.push(segment)) return;
        auto pending = nav().pending.borrow_mut();
        // Checked again because the queue may have been emptied during push.
        if (!pending->empty()) pending->erase(pending->begin());
    }
}

bool select_first(const std::vector<LevelHandle>& levels, const std::string& segment)
{
    for (const LevelHandle& level : levels)
        if (level->select(segment)) return true;
    return false;
}

LevelHandle first_showing(const std::vector<LevelHandle>& levels, const std::string& segment)
{
    for (const LevelHandle& level : levels)
        if (level->current() == segment) return level;
    return nullptr;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stores the route before calling the observer, so a nested report of the same route ends at once.
// The label plays no part in the comparison: the same route with another label is not reported.
void report(const std::string& route, const std::optional<std::string>& label)
{
    {
        auto last = nav().last_route.borrow_mut();
        if (*last == route) return;
        *last = route;
    }
    // The copied pointer keeps the observer alive even if it replaces itself during the call, and
    // the borrow has ended by then.
    const std::shared_ptr<const RouteObserver> observer = *nav().observer.borrow();
    if (observer) (*observer)(route, label);
}

}  // namespace

std::string route_from_text(std::string_view piece)
{
    std::string bytes;
    bytes.reserve(piece.size());
    for (std::size_t i = 0; i < piece.size(); ++i) {
        // At least three bytes must remain, so both digits are in range. "%2F" gives 2 * 16 + 15 =
        // 47, which is '/'; an incomplete or non-hex escape is kept as written.
        if (piece[i] == '%' && piece.size() - i >= 3) {
            const int a = hex_value(piece[i + 1]);
            const int b = hex_value(piece[i + 2]);
            if (a >= 0 && b >= 0) {
                bytes += static_cast<char>(a * 16 + b);
                i += 2;
                continue;
            }
        }
        bytes += piece[i];
    }
    // Checked only after all escapes are decoded, since one character may span several of them, as
    // in "%C3%A9".
    return utf8_lossy(bytes);
}

// Escapes the bytes that have a meaning in a route, and '%' itself so that decoding restores the
// text: "a/b" becomes "a%2Fb". Other bytes pass through, including non-ASCII ones.
std::string route_to_text(std::string_view segment)
{
    std::string out;
    out.reserve(segment.size());
    for (const char c : segment) {
        if (c == '%' || c == '&' || c == '/' || c == '=' || c == '?')
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// Ignores everything from the first '?' and drops empty segments, so "/a//b?x=1" gives "a" and
// "b". Decoding follows the split, which keeps an escaped slash inside its segment.
std::vector<std::string> route_parse(std::string_view text)
{
    const std::string_view path = text.substr(0, text.find('?'));
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) segments.push_back(route_from_text(path.substr(start, end - start)));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::string route_render(const std::vector<std::string>& segments)
{
    std::string out;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += route_to_text(segments[i]);
    }
    return out;
}

// Forgets levels and pending segments and restarts the ids; the observer, last route and deep link
// stay.
void nav_reset()
{
    NavState& state = nav();
    state.levels.borrow_mut()->clear();
    state.next_id = 1;
    state.pending.borrow_mut()->clear();
}

// Registers a level and at once offers it the pending segments, which is how a route reaches pages
// that are built only after their parent was selected. The returned id is what nav_unregister
// expects.
std::uint64_t nav_push_from_piece(NavLevel level)
{
    NavState& state = nav();
    const std::uint64_t id = state.next_id++;
    auto handle = std::make_shared<const NavLevel>(std::move(level));
    const OwnerKey window = duro_vereveza::context_use<detail::WindowOwnerMark>()
                                .value_or(detail::WindowOwnerMark{duro_vereveza::kNullOwner})
                                .owner;
    state.levels.borrow_mut()->push_back(LevelEntry{id, window, handle});
    // Runs after the level is listed, so code triggered by push already sees it.
    feed_level(*handle);
    return id;
}

void nav_unregister(std::uint64_t id)
{
    std::erase_if(*nav().levels.borrow_mut(), [id](const LevelEntry& entry) { return entry.id == id; });
}

namespace {

// Applies a route without telling the observer. For several segments, true means that the first
// one was matched; later ones may still be pending for levels yet to be registered.
bool apply_route_unreported(std::string_view route)
{
    std::vector<std::string> segments = route_parse(route);
    // Segments left from an earlier route must not leak into this one.
    nav().pending.borrow_mut()->clear();
    bool result = false;
    // A single segment goes to the innermost level that accepts it. An empty route is offered as
    // an empty segment.
    if (segments.size() <= 1) {
        result = select_first(inner_first(), segments.empty() ? std::string() : segments.front());
    } else {
        const std::string first = segments.front();
        std::vector<std::string> rest(segments.begin() + 1, segments.end());
        const std::vector<LevelHandle> a = registration_order();
        // The first segment is already on show, so that level is not selected again and only the
        // levels after it are reset and fed. For "shop/item/3" with "shop" showing, "item" and "3"
        // are pending.
        if (const LevelHandle showing = first_showing(a, first)) {
            *nav().pending.borrow_mut() = std::move(rest);
            const std::vector<LevelHandle> after = levels_after(a, showing);
            // Resets from the innermost level outwards, before any feeding. The list is read again
            // afterwards because selecting may have added or removed levels.
            for (auto it = after.rbegin(); it != after.rend(); ++it) (void)(*it)->select(std::string());
            const std::vector<LevelHandle> b = registration_order();
            if (const LevelHandle again = first_showing(b, first))
                for (const LevelHandle& level : levels_after(b, again)) feed_level(*level);
            result = true;
        } else {
            *nav().pending.borrow_mut() = std::move(rest);
            LevelHandle taker;
            // The pending segments are set before this loop because select may build pages whose
            // levels consume them while registering.
            for (const LevelHandle& level : a) {
                if (level->select(first)) {
                    taker = level;
                    break;
                }
            }
            if (!taker) {
                nav().pending.borrow_mut()->clear();
            } else {
                const std::vector<LevelHandle> b = registration_order();
                // The taker may have been unregistered by its own selection, in which case no
                // level is fed here.
                if (std::find(b.begin(), b.end(), taker) != b.end())
                    for (const LevelHandle& level : levels_after(b, taker))
                        if (level->is_active()) feed_level(*level);
                result = true;
            }
        }
    }
    return result;
}

// The window a requested route acts on: the one the menu commands act on (the
// active window, else the main one) when any of its pages registered a level;
// else none, and the route goes to every window's levels, the newest first.
std::optional<OwnerKey> requested_route_window()
{
    const OwnerKey window = current_window_owner();
    if (window == duro_vereveza::kNullOwner) return std::nullopt;
    auto levels = nav().levels.borrow();
    const bool known =
        std::any_of(levels->begin(), levels->end(), [&](const LevelEntry& entry) { return entry.window == window; });
    if (!known) return std::nullopt;
    return window;
}

// Limits what routes see to one window's levels for its lifetime.
class WindowScope {
public:
    explicit WindowScope(std::optional<OwnerKey> window) : m_saved(std::exchange(nav().window_scope, window)) {}
    // Puts back the earlier scope rather than clearing it, so scopes can nest.
    ~WindowScope() { nav().window_scope = m_saved; }
    WindowScope(const WindowScope&) = delete;
    WindowScope& operator=(const WindowScope&) = delete;

private:
    std::optional<OwnerKey> m_saved;
};

}  // namespace

bool nav_apply_route(std::string_view route)
{
    // Reporting follows even a failed match, and stays silent if the route did not change.
    const bool result = apply_route_unreported(route);
    nav_report_current();
    return result;
}

bool nav_back()
{
    bool went = false;
    // The innermost level that can go back does so, and outer ones are not asked.
    for (const LevelHandle& level : inner_first()) {
        if (level->back()) {
            went = true;
            break;
        }
    }
    nav_report_current();
    return went;
}

// No route at all when no level is registered, but an empty string when levels exist and the
// active ones contribute nothing. Active levels add their path segments from outer to inner.
std::optional<std::string> nav_snapshot_routes()
{
    if (nav().levels.borrow()->empty()) return std::nullopt;
    std::vector<std::string> segments;
    for (const LevelHandle& level : outer_first(registration_order())) {
        if (!level->is_active()) continue;
        for (std::string& s : level->path()) segments.push_back(std::move(s));
    }
    return route_render(segments);
}

void nav_report_current() { report(nav_snapshot_routes().value_or(std::string()), std::nullopt); }

void nav_report_selection(std::string_view route, std::optional<std::string> label)
{
    report(std::string(route), label);
}

// Replaces the observer and takes the current route as already reported, so a new observer is
// first called on the next change.
void nav_set_route_observer(std::optional<RouteObserver> observer)
{
    std::shared_ptr<const RouteObserver> handle;
    if (observer) handle = std::make_shared<const RouteObserver>(std::move(*observer));
    std::shared_ptr<const RouteObserver> previous = std::exchange(*nav().observer.borrow_mut(), std::move(handle));
    // The old observer is destroyed here, after the mutable borrow has ended.
    previous.reset();
    const std::string current = nav_snapshot_routes().value_or(std::string());
    *nav().last_route.borrow_mut() = current;
}

void nav_open_route(std::string_view route)
{
    bool matched = false;
    {
        const WindowScope scope(requested_route_window());
        // A window already at this route is left alone. The texts are compared as written, so "a/"
        // differs from the rendered "a" and is applied.
        if (nav_snapshot_routes() == std::optional<std::string>(std::string(route))) return;
        matched = apply_route_unreported(route);
    }
    // The observer hears the route of every window, as after any other change.
    nav_report_current();
    if (!matched) ZEZI_WARN("revo_duvi::nav", "requested route {} did not match", quoted(route));
}

// Reads the link from the environment; an unset, empty or invalid UTF-8 value counts as none.
std::optional<std::string> deep_link_route()
{
    const char* value = std::getenv("ZEZI_DEEPLINK");
    if (!value || !*value) return std::nullopt;
    if (!is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

void set_pending_deep_link(std::optional<std::string> route)
{
    const std::lock_guard hold(process_link_lock());
    process_link() = std::move(route);
}

// Reads and clears under one lock, so two threads cannot both take the same link.
std::optional<std::string> take_pending_deep_link()
{
    const std::lock_guard hold(process_link_lock());
    return std::exchange(process_link(), std::nullopt);
}

void set_thread_deep_link(std::optional<std::string> route) { *nav().deep_link.borrow_mut() = std::move(route); }

// The environment comes first, then the process-wide link, then the one for this thread. Nothing
// is consumed, so it can be asked repeatedly.
std::optional<std::string> start_route()
{
    if (std::optional<std::string> route = deep_link_route()) return route;
    {
        const std::lock_guard hold(process_link_lock());
        if (std::optional<std::string> route = non_empty(process_link())) return route;
    }
    return non_empty(*nav().deep_link.borrow());
}

bool deep_link_pending() { return start_route().has_value(); }

std::optional<std::string> nav_restore_lookup(std::string_view) { return std::nullopt; }
void nav_restore_save(std::string_view, std::string_view) {}

// Applies the start route, tells the tree the resulting route, then keeps it informed at turn
// ends.
void nav_launch()
{
    if (const std::optional<std::string> route = start_route()) {
        if (!nav_apply_route(*route))
            ZEZI_WARN("revo_duvi", "launch deep link {} did not match a route", quoted(*route));
    }
    // Applied once: a later launch step does not see it again.
    (void)take_pending_deep_link();
    std::string text = nav_snapshot_routes().value_or(std::string());
    with_tree([&](UiTree& t) { t.note_route(text); });
    // Shared storage for the last noted route, so the callback can update it between turns and
    // calls note_route only on a change.
    auto held = std::make_shared<std::string>(std::move(text));
    duro_vereveza::on_turn_end([held] {
        std::string now = nav_snapshot_routes().value_or(std::string());
        if (now == *held) return;
        *held = now;
        with_tree([&](UiTree& t) { t.note_route(now); });
    });
}

std::string quoted(std::string_view text)
{
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace zezi
