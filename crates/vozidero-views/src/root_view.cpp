/*
 * Prepares the application once and builds the navigation for each window. root_view opens the
 * store first, then connects what depends on it, and records a builder so that later windows get
 * the same content. Building that content provides the window's scene and its toolbar and
 * subscribe-focus state as context, and only then makes the split view, whose parts look them up.
 * The sidebar's feed and tag lists are functions over the shared library state; feed items and
 * their menu action ids are kept between runs, so a change to one feed leaves the others alone.
 */
#include "vozidero_views/root_view.hpp"

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duro_vereveza/owner.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_views/menu_bar.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "vozidero_views/toolbar.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_model/store.hpp"
#include "zezi_pieces/menus.hpp"
#include "zezi_pieces/nav_split_view.hpp"

namespace vozidero_views {

namespace dv = duro_vereveza;
namespace zp = zezi_pieces;
using vozidero_app::MenuCommand;
using vozidero_app::SidebarItem;

namespace {

zp::Color colour_of(vozidero_app::Rgb8 rgb)
{
    return zp::Color{vozidero_app::unit_channel(rgb.red), vozidero_app::unit_channel(rgb.green),
                     vozidero_app::unit_channel(rgb.blue), 1.0};
}

// Undo and redo of the store's edits reach the window's history commands.
void attach_model_store(std::shared_ptr<zezi_model::ModelStore> store)
{
    // The commands go through the vozidero edit functions, while the availability and the titles
    // come from the store's own fields.
    auto history = std::make_shared<const zezi::UndoHistory>(zezi::UndoHistory{
        .undo = [] { vozidero::undo_edit(); },
        .redo = [] { vozidero::redo_edit(); },
        .can_undo = store->can_undo,
        .can_redo = store->can_redo,
        .undo_title = store->undo_label,
        .redo_title = store->redo_label,
    });
    zezi::bind_undo_history(std::move(history));
}

zp::PieceBox reader_destination() { return zp::box_piece(reader_pane().fill(true, true)); }

// Takes the title as finished text, which suits feed and tag names; the smart feeds and pages
// carry message ids and go through message_text instead.
zp::NavItem nav_item_of(const SidebarItem& item)
{
    zp::NavItem nav = zp::nav_item_new(item.route, zp::TextSource(item.title));
    if (item.icon) nav = zp::nav_item_with_icon(std::move(nav), *item.icon);
    if (item.colour) nav = zp::nav_item_with_tint(std::move(nav), colour_of(*item.colour));
    return zp::nav_item_with_badge(std::move(nav), zp::TextSource(item.badge));
}

// One id per feed and command while the feed is listed: the feed list is rebuilt
// on every count change, and its menus must not register anew each time. A feed's
// ids belong to an owner of its own under the window's, ended when the feed
// leaves the list.
class FeedMenuActions {
public:
    explicit FeedMenuActions(dv::OwnerKey window) : m_window(window) {}

    // Gives the same id for the same feed and command for as long as the feed is kept. The first
    // request for a feed makes its owner, and the first for a command registers the handler; later
    // ones only look the id up.
    zezi::ActionId action(std::int64_t feed, MenuCommand command)
    {
        auto [entry, new_feed] = m_feeds.try_emplace(feed);
        if (new_feed) entry->second.owner = dv::owner_new_child_of(m_window);
        const auto [it, fresh] = entry->second.ids.try_emplace(command, 0);
        // Registered under the feed's owner, not whichever is current, so that disposing that
        // owner in keep_only ends the handler. The handler holds the feed's key and the command by
        // value.
        if (fresh)
            it->second = dv::with_owner(entry->second.owner, [&] {
                return zezi::menu_registry_insert_scoped(
                    zezi::menu_handler([feed, command] { vozidero_app::run_feed_command(command, feed); }));
            });
        return it->second;
    }

    // Ends the actions of every feed that `listed` does not hold.
    void keep_only(const auto& listed)
    {
        for (auto it = m_feeds.begin(); it != m_feeds.end();) {
            if (listed.contains(it->first)) {
                ++it;
                continue;
            }
            // Disposed before the erase, which drops the only stored key of this owner; erase then
            // returns the next valid position.
            dv::owner_dispose(it->second.owner);
            it = m_feeds.erase(it);
        }
    }

private:
    struct FeedActions {
        dv::OwnerKey owner;
        std::map<MenuCommand, zezi::ActionId> ids;
    };

    dv::OwnerKey m_window;
    std::unordered_map<std::int64_t, FeedActions> m_feeds;
};

// Turns the menu description for this unread count into entries, with titles in the current
// locale. Separators take no action, so action_for is asked only for real items.
std::vector<zezi::MenuEntry> feed_menu_entries(std::int64_t unread, const auto& action_for)
{
    std::vector<zezi::MenuEntry> entries;
    for (const vozidero_app::AppMenuItem& item : vozidero_app::feed_item_context_menu(unread)) {
        if (item.kind == vozidero_app::AppMenuItem::Kind::Separator) {
            entries.push_back(zezi::MenuEntry::separator());
            continue;
        }
        zezi::MenuEntry entry = zezi::MenuEntry::item(zezi_l10n::translate(item.title_id), action_for(item.command));
        entry.enabled = item.enabled;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// The feeds section's items. A feed's item is made again only when its row or
// the locale (its menu titles) changed, so a count change of one feed does not
// format and translate every other feed's item.
class FeedItems {
public:
    explicit FeedItems(dv::OwnerKey window) : m_actions(window) {}

    std::vector<zp::NavItem> items(const std::vector<vozidero::FeedRow>& feeds)
    {
        // Reading the locale with get() also makes a tracked caller run again when it changes. The
        // kept items go, as their menus hold translated titles, but the action ids stay.
        if (std::string locale = zezi_l10n::current_locale_signal().get(); locale != m_locale) {
            m_locale = std::move(locale);
            m_kept.clear();
        }
        // Built afresh for this run, so feeds missing from the list are simply not carried over.
        // If feed 2 of three goes from 4 to 5 unread, items 1 and 3 are moved across and only item
        // 2 is made again, with its old action ids.
        std::unordered_map<std::int64_t, Kept> kept;
        kept.reserve(feeds.size());
        std::vector<zp::NavItem> nav;
        nav.reserve(feeds.size());
        for (const vozidero::FeedRow& feed : feeds) {
            // Taken out, so that a key listed twice makes its second item afresh.
            auto last = m_kept.extract(feed.key);
            // A reused entry keeps its earlier row, so the folder or address in it may be out of
            // date; only the fields same_item compares may be relied on.
            Kept entry = last && same_item(last.mapped().row, feed) ? std::move(last.mapped()) : Kept{feed, item_of(feed)};
            nav.push_back(entry.item);
            kept.insert_or_assign(feed.key, std::move(entry));
        }
        m_kept = std::move(kept);
        // Must follow the assignment: the loop has taken the still-listed feeds out of the old
        // map, so checking against that one would end the actions of feeds that remain.
        m_actions.keep_only(m_kept);
        return nav;
    }

private:
    struct Kept {
        vozidero::FeedRow row;
        zp::NavItem item;
    };

    // The fields an item is made from; a folder or address change leaves it as it is.
    static bool same_item(const vozidero::FeedRow& a, const vozidero::FeedRow& b)
    {
        // A field that comes to affect the item or its menu must be added here, or the sidebar
        // keeps showing the old item.
        return a.key == b.key && a.title == b.title && a.has_error == b.has_error && a.unread == b.unread;
    }

    zp::NavItem item_of(const vozidero::FeedRow& feed)
    {
        // One feed goes in as a list of one, and front() relies on an item coming back for it.
        zp::NavItem item = nav_item_of(vozidero_app::feed_nav_items({feed}).front());
        item.context_menu = feed_menu_entries(static_cast<std::int64_t>(feed.unread), [&](MenuCommand command) {
            return m_actions.action(feed.key, command);
        });
        return item;
    }

    FeedMenuActions m_actions;
    std::unordered_map<std::int64_t, Kept> m_kept;
    std::string m_locale;
};

class RootPiece {
public:
    zezi::NodeKey build(zezi::NodeKey parent) && { return window_content().build(parent); }
};

// Does its work in build, not when the piece is made, so each window creates its scene under the
// owner current at that moment.
class WindowContent {
public:
    zezi::NodeKey build(zezi::NodeKey parent) &&
    {
        const vozidero::NewsScene scene = vozidero::news_scene_new();
        // Provided before the navigation is made, because pieces such as the reader pane fetch the
        // scene from the context.
        dv::context_provide(scene);
        (void)vozidero_app::provide_toolbar_state();
        (void)vozidero_app::provide_subscribe_focus();
        return window_navigation(scene).build(parent);
    }
};

}  // namespace

zp::PieceBox root_view()
{
    // Comes first: the store handle and the pruning below need an open store. Without a handle, no
    // undo history is bound and start-up goes on.
    vozidero::open_store();
    if (std::shared_ptr<zezi_model::ModelStore> store = vozidero::model_store_handle())
        attach_model_store(std::move(store));
    vozidero::prune_at_launch();
    // Later windows run this builder, which makes only the window content, so opening the store,
    // pruning and starting the menu bar are not repeated.
    zezi::window_content_store(zezi::content_builder([](zezi::NodeKey root) { (void)RootPiece{}.build(root); }));
    zp::menu_handler_install();
    start_menu_bar();
    return zp::PieceBox(RootPiece{});
}

zp::PieceBox window_content() { return zp::PieceBox(WindowContent{}); }

zp::PieceBox window_navigation(const vozidero::NewsScene& scene)
{
    const vozidero::LibraryState library = vozidero::library_state_get();
    const dv::Signal<std::optional<std::string>> selection =
        dv::signal_new(std::optional<std::string>(vozidero_app::kStartRoute));
    // Sets the scope directly from the route the selection starts on, so the two agree before the
    // effect below takes over.
    if (const auto scope = vozidero_app::scope_from_route(vozidero_app::kStartRoute))
        vozidero::select_scope(scope->kind, scope->key);
    vozidero_app::scope_selection_effect(selection);
    vozidero_app::provide_window_page(selection);

    zp::NavSplitView view(selection);
    view.title = message_text("app_title");
    view.content_column = zp::share<zp::PieceBox()>([] { return timeline_view(); });
    view.content_width = 400;
    view.stacked_predicate = std::make_shared<const std::function<bool(const std::optional<std::string>&)>>(
        &vozidero_app::content_column_visible);
    view.gate_signal = scene.reader_open;
    // Feed and tag items carry no destination of their own, so their routes come here and end at
    // the reader pane.
    view.fallback_builder = std::make_shared<const std::function<zp::PieceBox(const std::optional<std::string>&)>>(
        &page_for_route);

    view.sidebar.sidebar_section(message_text(vozidero_app::kSmartFeedsSection));
    for (const SidebarItem& item : vozidero_app::smart_feed_items()) {
        view.sidebar.sidebar_item(item.route, message_text(item.title), item.icon,
                                  zp::share<zp::PieceBox()>(&reader_destination));
        // Neither this nor sidebar_badge names a route, so both must directly follow the
        // sidebar_item call they belong to.
        if (item.colour) view.sidebar.sidebar_tint(colour_of(*item.colour));
        if (item.badge_count != vozidero_app::BadgeCount::None)
            view.sidebar.sidebar_badge(zp::share<std::string()>(
                [count = item.badge_count, library] { return vozidero_app::smart_badge_text(count, library); }));
    }

    // Shared with the list function below, so the kept items survive between its runs and after
    // this function returns. The owner is taken now, while the window's is current, so the feeds'
    // actions end with the window.
    auto feed_items = std::make_shared<FeedItems>(dv::current_owner());
    view.sidebar.sidebar_section(message_text(vozidero_app::kFeedsSection));
    view.sidebar.sidebar_items(zp::share<std::vector<zp::NavItem>()>(
        [library, feed_items] { return feed_items->items(library.feed_list.get()); }));

    view.sidebar.sidebar_section(message_text(vozidero_app::kTagsSection));
    // Tag items have no context menu and so register nothing; the whole list can be made again on
    // each change.
    view.sidebar.sidebar_items(zp::share<std::vector<zp::NavItem>()>([library] {
        std::vector<zp::NavItem> nav;
        for (const SidebarItem& item : vozidero_app::tag_nav_items(library.tag_list.get())) nav.push_back(nav_item_of(item));
        return nav;
    }));

    // The route is copied into the function because the loop's item is gone by the time the page
    // is built.
    for (const SidebarItem& item : vozidero_app::page_items())
        view.sidebar.sidebar_item(item.route, message_text(item.title), std::nullopt,
                                  zp::share<zp::PieceBox()>([route = item.route] { return page_for_route(route); }));

    view.toolbar_items.push_back(zp::ToolbarItems(main_toolbar_items()));
    // Needs the toolbar state that WindowContent provides, so window_navigation cannot be built
    // without that context.
    view.search = zp::SearchField(vozidero_app::toolbar_state_current().search);
    return zp::box_piece(std::move(view).with_search_placeholder("search_placeholder").id("nav"));
}

zp::PieceBox page_for_route(const std::optional<std::string>& route)
{
    switch (vozidero_app::page_for_route(route)) {
    case vozidero_app::DetailPage::Settings: return settings_page();
    case vozidero_app::DetailPage::Subscriptions: return subscriptions_page();
    case vozidero_app::DetailPage::Reader: break;
    }
    return reader_destination();
}

}  // namespace vozidero_views
