// Sidebar items, the model, its reads and route destinations.
#include "zezi_pieces/nav_items.hpp"

#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"

#include "routes.hpp"

namespace zezi_pieces {

namespace {

using detail::route_view;

// Collects sidebar entries, turns them into a model and answers questions about it. Entries are
// either static items or sources that produce items when called, and they keep the order in which
// they were added. Building the model moves the destinations of static items into a map keyed by
// route, which is where page building looks first. Collecting flattens all entries into parallel
// columns, calling every source anew.
template <class T>
std::optional<std::string> current_text(const std::optional<Source<T>>& source)
{
    if (!source) return std::nullopt;
    return source->get();
}

// A static item is copied; an item a source returned gives up its values (`Item`
// is then `NavItem`, moved from).
template <class Item>
void append_columns(NavItemColumns& columns, Item&& item, std::optional<TextSource> header)
{
    // Each call pushes exactly once to every column, so one index means the same item in all of
    // them. Forwarding the item repeatedly is fine because each line moves out a different member.
    columns.routes.push_back(std::forward<Item>(item).route);
    columns.titles.push_back(item.title.get());
    columns.icons.push_back(std::forward<Item>(item).icon);
    columns.badges.push_back(current_text(item.badge));
    columns.second_icons.push_back(std::forward<Item>(item).second_icon);
    columns.second_tints.push_back(item.second_tint);
    columns.headers.push_back(current_text(header));
    columns.tints.push_back(item.tint);
    columns.context_menus.push_back(std::forward<Item>(item).context_menu);
}

class EmptyDestination : public Decoratable<EmptyDestination> {
public:
    EmptyDestination() = default;
    EmptyDestination(EmptyDestination&&) = default;
    NodeKey build(NodeKey parent) &&
    {
        return zezi::create_layout_node(parent, std::make_shared<zezi::RootLayout>(), zezi::LayoutHints{}, false);
    }
};

}  // namespace

NavItem nav_item_new(std::optional<std::string> route, TextSource title)
{
    NavItem item{.title = std::move(title)};
    item.route = std::move(route);
    return item;
}

NavItem nav_item_with_icon(NavItem item, std::string name)
{
    item.icon = std::move(name);
    return item;
}

NavItem nav_item_with_tint(NavItem item, Color color)
{
    item.tint = color;
    return item;
}

NavItem nav_item_with_badge(NavItem item, TextSource text)
{
    item.badge = std::move(text);
    return item;
}

NavItem nav_item_context_menu(NavItem item, std::vector<MenuItem> menu)
{
    item.context_menu = context_menu_entries(std::move(menu));
    return item;
}

void NavEntries::sidebar_item(std::string route, TextSource title, std::optional<std::string> icon,
                              Destination destination)
{
    NavItem item = nav_item_new(std::move(route), std::move(title));
    item.icon = std::move(icon);
    item.destination = std::move(destination);
    // A pending header is used up by the first entry added after it; the entries that follow get
    // none until another header is set.
    item.header = std::exchange(m_pending_header, std::nullopt);
    m_entries.emplace_back(std::move(item));
}

void NavEntries::sidebar_items(SharedFn<std::vector<NavItem>> source)
{
    // The header is kept beside the source, since its items are not known yet.
    m_entries.emplace_back(NavDynamic{std::move(source), std::exchange(m_pending_header, std::nullopt)});
}

// Null when there are no entries or when the last one is a source, so a badge or tint set right
// after sidebar_items changes nothing.
NavItem* NavEntries::last_item() { return m_entries.empty() ? nullptr : std::get_if<NavItem>(&m_entries.back()); }

void NavEntries::sidebar_badge(SharedFn<std::string> badge)
{
    if (NavItem* item = last_item()) item->badge = TextSource(std::move(badge));
}

void NavEntries::sidebar_tint(Color color)
{
    if (NavItem* item = last_item()) item->tint = color;
}

std::shared_ptr<const NavModel> nav_model_new(std::vector<NavEntry> entries, FallbackBuilder fallback)
{
    auto model = std::make_shared<NavModel>();
    model->fallback = std::move(fallback);
    for (NavEntry& entry : entries) {
        // Destinations leave the item and live only in the map afterwards. If two static items
        // share a route, both stay in the list but the later destination replaces the earlier one.
        if (auto* item = std::get_if<NavItem>(&entry); item && item->destination)
            model->destinations[std::string(route_view(item->route))] =
                std::exchange(item->destination, nullptr);
        model->entries.push_back(std::move(entry));
    }
    return model;
}

// Titles, badges and headers are read with get(), and sources are called directly, so a caller
// that tracks its reads depends on all of them.
NavItemColumns nav_items_collect(const NavModel& model)
{
    NavItemColumns columns;
    for (const NavEntry& entry : model.entries) {
        if (const auto* item = std::get_if<NavItem>(&entry)) {
            append_columns(columns, *item, item->header);
            continue;
        }
        const auto& dynamic = std::get<NavDynamic>(entry);
        std::vector<NavItem> items = (*dynamic.items)();
        for (std::size_t i = 0; i < items.size(); ++i) {
            // The header is moved out before the item itself is given up on the append below.
            std::optional<TextSource> header = std::move(items[i].header);
            // The source's header goes to its first item only, and only if that item has none.
            // With header "Files" and plain items A and B, the column gets "Files" and then none;
            // a source that returns no items shows no header.
            if (i == 0 && !header) header = dynamic.header;
            append_columns(columns, std::move(items[i]), std::move(header));
        }
    }
    return columns;
}

// Looks at static items only, so a route that comes solely from a source yields no title. The
// first match wins.
std::optional<TextSource> nav_route_title(const NavModel& model, std::string_view route)
{
    for (const NavEntry& entry : model.entries)
        if (const auto* item = std::get_if<NavItem>(&entry); item && route_view(item->route) == route)
            return item->title;
    return std::nullopt;
}

// The first match in entry order decides, and an unknown route counts as false. Sources are called
// as they are reached, so those behind a match are not run.
bool nav_route_flag(const NavModel& model, std::string_view route)
{
    for (const NavEntry& entry : model.entries) {
        if (const auto* item = std::get_if<NavItem>(&entry)) {
            if (route_view(item->route) == route) return item->flag;
            continue;
        }
        // Untracked, so asking for a flag does not make the caller depend on the signals the
        // source reads.
        const std::vector<NavItem> items =
            duro_vereveza::untracked([&] { return (*std::get<NavDynamic>(entry).items)(); });
        for (const NavItem& item : items)
            if (route_view(item.route) == route) return item.flag;
    }
    return false;
}

// The outer optional tells whether the key was found and the inner one is the stored route, which
// may itself be none. Callers must test the two separately.
std::optional<std::optional<std::string>> nav_find_key(const SharedCell<std::vector<std::optional<std::string>>>& routes,
                                                       std::string_view key)
{
    auto list = routes->borrow();
    for (const std::optional<std::string>& route : *list)
        if (route_view(route) == key) return route;
    return std::nullopt;
}

// Tries the destination map, then the fallback, which receives the original optional route, and
// finally an empty piece, so the caller always gets something to build.
PieceBox nav_destination_build(const NavModel& model, const std::optional<std::string>& route)
{
    if (!model.destinations.empty()) {
        if (auto it = model.destinations.find(std::string(route_view(route))); it != model.destinations.end())
            return (*it->second)();
    }
    if (model.fallback) return (*model.fallback)(route);
    return empty_destination();
}

PieceBox empty_destination() { return PieceBox(EmptyDestination()); }

}  // namespace zezi_pieces
