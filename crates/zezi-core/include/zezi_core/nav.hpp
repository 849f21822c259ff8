#pragma once
// Navigation routes of the UI thread: the levels that navigation pieces register,
// the route text format, applying routes, going back, the current route and its
// observer, and the launch deep link (`ZEZI_DEEPLINK`).
//
// A route is a path of segments separated by "/", optionally followed by "?" and
// a query that navigation ignores. Segments escape "%", "&", "/", "=" and "?" as
// "%XX". Every level callback and the observer run with no navigation state
// borrowed, so they may call navigation operations again (a `push` that builds a
// page registers that page's level, which takes the pending segments at once).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezi {

struct NavLevel {
    // Make the segment current (true), or false when there is no such destination;
    // the empty text resets the level.
    std::function<bool(const std::string&)> select;
    std::function<bool()> back;
    std::function<std::string()> current;
    // Accept one further segment below what the level shows now.
    std::function<bool(const std::string&)> push;
    std::function<std::vector<std::string>()> path;
    std::function<bool()> is_active;
    std::uint64_t depth = 0;
};

// Told about route changes: the route text and an optional label.
using RouteObserver = std::function<void(const std::string& route, const std::optional<std::string>& label)>;

std::vector<std::string> route_parse(std::string_view text);
std::string route_render(const std::vector<std::string>& segments);
std::string route_from_text(std::string_view piece);
std::string route_to_text(std::string_view segment);

// Prepares the navigation state for a new tree (run by `install_tree`): forgets
// the levels and pending segments, ids start at 1 again.
void nav_reset();
std::uint64_t nav_push_from_piece(NavLevel level);
void nav_unregister(std::uint64_t id);
bool nav_apply_route(std::string_view route);
bool nav_back();
std::optional<std::string> nav_snapshot_routes();
// Reports the current route to the observer when it changed (run by the event
// pump at the start of each run and after its closing drain).
void nav_report_current();
void nav_report_selection(std::string_view route, std::optional<std::string> label);
void nav_set_route_observer(std::optional<RouteObserver> observer);
// A route requested while the program runs (a menu command): applied to the
// levels that the pages of the window `current_window_owner` answers registered,
// or to every window's when that one has none; a WARN line when nothing matched.
void nav_open_route(std::string_view route);
// `ZEZI_DEEPLINK` when set, valid UTF-8 and not empty.
std::optional<std::string> deep_link_route();
// The deep link held for the process (under a process-wide lock) by whoever
// received it; the launch step takes and drops it once it has been applied.
void set_pending_deep_link(std::optional<std::string> route);
std::optional<std::string> take_pending_deep_link();
// The deep link held for the calling thread.
void set_thread_deep_link(std::optional<std::string> route);
// The route to open at launch: `deep_link_route`, else the process's pending deep
// link, else the thread's; empty ones count as none.
std::optional<std::string> start_route();
// Whether `start_route` gives a route.
bool deep_link_pending();
// No restoration store exists: lookups find nothing, saves do nothing.
std::optional<std::string> nav_restore_lookup(std::string_view key);
void nav_restore_save(std::string_view key, std::string_view value);
// The launch step: applies `start_route`, drops the process's pending deep link,
// hands the current route to the tree and keeps handing it over at every turn end
// when it changed.
void nav_launch();

// A text between double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

}  // namespace zezi
