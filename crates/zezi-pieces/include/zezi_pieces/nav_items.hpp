#pragma once
// The sidebar model of a navigation split view: static items and dynamic item
// sources in one ordered list, section headings attached to the first item of
// their section, route destinations, and the reads over the model.
//
//   NavEntries sidebar;
//   sidebar.sidebar_section("Library");
//   sidebar.sidebar_item("all", "All", "sidebar_all", [] { return PieceBox(Timeline()); });
//   sidebar.sidebar_items([feeds] { return feed_items(feeds.get()); });
//   auto model = nav_model_new(std::move(sidebar).take(), fallback);
//   NavItemColumns columns = nav_items_collect(*model);   // reads sources; tracked in an effect
//
// UI thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "zezi_pieces/nav_props.hpp"
#include "zezi_pieces/nav_scope.hpp"
#include "zezi_pieces/menus.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

using Destination = SharedFn<PieceBox>;
using FallbackBuilder = std::shared_ptr<const std::function<PieceBox(const std::optional<std::string>&)>>;

struct NavItem {
    std::optional<std::string> route;  // compared as the empty text when none
    TextSource title;
    std::optional<std::string> icon;
    std::optional<Color> tint;
    std::optional<std::string> second_icon;
    std::optional<Color> second_tint;
    std::optional<TextSource> badge;
    std::optional<TextSource> header;
    ItemMenu context_menu;
    bool flag = false;
    Destination destination;
};

NavItem nav_item_new(std::optional<std::string> route, TextSource title);
NavItem nav_item_with_icon(NavItem item, std::string name);
NavItem nav_item_with_tint(NavItem item, Color color);
NavItem nav_item_with_badge(NavItem item, TextSource text);
// Replaces the item's whole context menu with the converted definitions.
NavItem nav_item_context_menu(NavItem item, std::vector<MenuItem> menu);

// A dynamic item source with the heading that was pending when it was added.
struct NavDynamic {
    SharedFn<std::vector<NavItem>> items;
    std::optional<TextSource> header;
};
using NavEntry = std::variant<NavItem, NavDynamic>;

// The split view's builder state for its sidebar.
class NavEntries {
public:
    // The heading of the next item or source; replaces a heading still pending.
    void sidebar_section(TextSource title) { m_pending_header = std::move(title); }
    void sidebar_item(std::string route, TextSource title, std::optional<std::string> icon, Destination destination);
    void sidebar_items(SharedFn<std::vector<NavItem>> source);
    // Apply to the last entry when it is a static item; otherwise nothing.
    void sidebar_badge(SharedFn<std::string> badge);
    void sidebar_tint(Color color);
    std::vector<NavEntry> take() && { return std::move(m_entries); }

private:
    NavItem* last_item();
    std::vector<NavEntry> m_entries;
    std::optional<TextSource> m_pending_header;
};

// Shared by the split view, its effects and its page builders. Static entries
// no longer carry their destination: it lives in `destinations` under the route.
struct NavModel {
    std::unordered_map<std::string, Destination> destinations;
    std::vector<NavEntry> entries;
    FallbackBuilder fallback;
};

// Moves each static item's destination into the table (a later route wins).
std::shared_ptr<const NavModel> nav_model_new(std::vector<NavEntry> entries, FallbackBuilder fallback);

// Calls every source and reads every text; inside an effect the reads subscribe it.
NavItemColumns nav_items_collect(const NavModel& model);
// The title of the first static entry with this route (none as the empty text).
std::optional<TextSource> nav_route_title(const NavModel& model, std::string_view route);
// Whether the first item with this route (the one the menu selects) has its flag
// set; the sources before it are called untracked, those after it not at all.
bool nav_route_flag(const NavModel& model, std::string_view route);
// The first route equal to `key` (none as the empty text), or not found.
std::optional<std::optional<std::string>> nav_find_key(const SharedCell<std::vector<std::optional<std::string>>>& routes,
                                                       std::string_view key);

// The route's destination, else the fallback (given the route as it came), else
// the empty destination.
PieceBox nav_destination_build(const NavModel& model, const std::optional<std::string>& route);
// A layout node that passes its frame to its only child and measures zero without one.
PieceBox empty_destination();

}  // namespace zezi_pieces
