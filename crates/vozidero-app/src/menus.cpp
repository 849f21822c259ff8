/*
 * Describes the menus as plain data, turns the data into the shell's entries and carries out the
 * commands. menu_bar_layout names titles and commands, build_menu_bar translates them and asks its
 * caller for an action per command, and menu_bar_effect supplies the actions and builds the bar
 * again when the language, the window in use or its page changes. At a press the handler checks
 * that the command is available, passes it to run_menu_command and then, where one is needed,
 * calls for the dialog.
 */
#include "vozidero_app/menus.hpp"

#include <memory>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_app/reader.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/scene.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/menus.hpp"

namespace vozidero_app {

namespace {

using Kind = AppMenuItem::Kind;
using C = MenuCommand;

AppMenuItem action(std::string_view title, C command, std::optional<Shortcut> shortcut = std::nullopt)
{
    return AppMenuItem{Kind::Action, title, shortcut, command};
}
AppMenuItem standard(zezi::MenuRole role, std::optional<Shortcut> shortcut = std::nullopt)
{
    return AppMenuItem{.kind = Kind::Standard, .shortcut = shortcut, .standard = role};
}
// Works as long as a default AppMenuItem has the kind Separator.
AppMenuItem separator() { return AppMenuItem{}; }

// The primary modifier is added to each shortcut, so the layout gives just the key and any Shift
// or Alt: "r" alone becomes Ctrl+R where Ctrl is the primary one.
zezi::Accelerator accelerator_of(const Shortcut& shortcut)
{
    return zezi::Accelerator{.key = std::string(shortcut.key), .primary = true, .shift = shortcut.shift, .alt = shortcut.alt};
}

zezi::MenuEntry entry_of(const AppMenuItem& item, const ActionFor& action_for)
{
    switch (item.kind) {
    case Kind::Separator: return zezi::MenuEntry::separator();
    case Kind::Standard: {
        // The pieces' conversion gives a standard item its translated title, its
        // default shortcut and the thread's built-in action (New Window's opens a
        // window), so a click and an automation step reach the same handler.
        zezi_pieces::MenuItem standard_item = zezi_pieces::menu_item_standard(item.standard);
        if (item.shortcut) standard_item = zezi_pieces::menu_item_with_accelerator(std::move(standard_item), accelerator_of(*item.shortcut));
        std::vector<zezi::MenuEntry> converted = zezi_pieces::menu_bar_entries({std::move(standard_item)});
        return std::move(converted.front());
    }
    case Kind::Action: break;
    }
    zezi::MenuEntry e = zezi::MenuEntry::item(zezi_l10n::translate(item.title_id), action_for(item.command));
    // Inside an effect this also subscribes, through menu_list_shown, so the bar is built again
    // when the window in use turns to another page.
    e.enabled = item.enabled && menu_command_available(item.command);
    if (item.shortcut) e.accelerator = accelerator_of(*item.shortcut);
    return e;
}

void go_to(std::string_view route)
{
    zezi::nav_open_route(route);
    if (const auto scope = scope_from_route(route)) vozidero::select_scope(scope->kind, scope->key);
}

// Kind 4 is a single feed, as scope_from_route makes it. In any other scope there is no current
// feed, and the three commands of the Feed menu do nothing.
std::optional<std::int64_t> current_feed()
{
    const vozidero::Scope scope = vozidero::scene_current().scope.get_untracked();
    if (scope.kind != 4) return std::nullopt;
    return scope.key;
}

std::optional<std::int64_t> selected_article() { return vozidero::scene_current().selected.get_untracked(); }

}  // namespace

// Two items share the title mark_all_read but differ in reach: the one in the Feed menu needs a
// single feed as the scope, the one in the Article menu marks whatever the scope is, a tag
// included.
std::vector<AppMenu> menu_bar_layout()
{
    return {
        {"menu_file",
         zezi::StandardMenu::File,
         {action("menu_new_feed", C::NewFeed, Shortcut{"n"}), action("menu_new_folder", C::NewFolder, Shortcut{"n", true}),
          // New Feed… has Ctrl+N, so New Window takes Ctrl+Alt+N instead of its default.
          standard(zezi::MenuRole::NewWindow, Shortcut{.key = "n", .alt = true}), separator(), action("menu_refresh", C::Refresh, Shortcut{"r"}),
          separator(), action("menu_import", C::Import, Shortcut{"i", true}),
          action("menu_export", C::Export, Shortcut{"e", true}), separator(), standard(zezi::MenuRole::Close)}},
        {"menu_go",
         std::nullopt,
         {action("menu_next_unread", C::NextUnread, Shortcut{"/"}), separator(),
          action("nav_today", C::GoToday, Shortcut{"1"}), action("nav_all_unread", C::GoUnread, Shortcut{"2"}),
          action("nav_starred", C::GoStarred, Shortcut{"3"})}},
        {"menu_feed",
         std::nullopt,
         {action("menu_refresh_feed", C::RefreshFeed, Shortcut{"r", true}), action("mark_all_read", C::MarkFeedRead),
          separator(), action("unsubscribe", C::Unsubscribe)}},
        {"menu_article",
         std::nullopt,
         {action("menu_mark_read", C::MarkRead, Shortcut{"u", true}),
          action("menu_mark_unread", C::MarkUnread, Shortcut{"u"}), action("toggle_read", C::ToggleRead),
          action("mark_all_read", C::MarkAllRead, Shortcut{"k"}), separator(),
          action("menu_star", C::Star, Shortcut{"l", true}), action("menu_unstar", C::Unstar, Shortcut{"l"}),
          action("menu_tag", C::Tag, Shortcut{"t"}), separator(),
          action("menu_open_in_browser", C::OpenInBrowser, Shortcut{"Return"})}},
        // In place of the standard Help menu, whose About item has no action.
        {"menu_help", zezi::StandardMenu::Help, {action("menu_about", C::About)}},
    };
}

// The commands carry no feed, so whoever runs them has to give run_feed_command the key of the
// row. At 0 unread the mark item is disabled; entry_of can disable an item further but not enable
// it.
std::vector<AppMenuItem> feed_item_context_menu(std::int64_t unread)
{
    AppMenuItem mark = action("mark_all_read", C::MarkFeedRead);
    mark.enabled = unread > 0;
    return {action("refresh_action", C::RefreshFeed), mark, separator(), action("unsubscribe", C::Unsubscribe)};
}

// The article's key comes from the caller here too. Tag does nothing in run_article_command, as it
// needs a dialog.
std::vector<AppMenuItem> article_row_context_menu()
{
    return {action("mark_read", C::MarkRead), action("mark_unread", C::MarkUnread), action("star", C::Star),
            action("unstar", C::Unstar), action("tag_action", C::Tag)};
}

std::vector<zezi::MenuEntry> build_menu_bar(const ActionFor& action_for)
{
    std::vector<zezi::MenuEntry> model;
    for (const AppMenu& menu : menu_bar_layout()) {
        std::vector<zezi::MenuEntry> children;
        for (const AppMenuItem& item : menu.items) children.push_back(entry_of(item, action_for));
        model.push_back(zezi::MenuEntry::submenu(zezi_l10n::translate(menu.title_id), std::move(children), menu.tag));
    }
    return model;
}

void menu_bar_effect(std::function<void(MenuCommand)> dialog)
{
    // The shell drops the handlers of a replaced model itself.
    auto installed = std::make_shared<std::vector<zezi::MenuEntry>>();
    // Shared, because each handler holds it and outlives the run of the effect that made it.
    auto on_dialog = std::make_shared<const std::function<void(MenuCommand)>>(std::move(dialog));
    duro_vereveza::effect_new(
        [installed, on_dialog] {
            (void)zezi_l10n::current_locale_signal().get();
            // Collected as the handlers are registered, because it is known only after the
            // comparison below whether this model will be installed or its handlers have to go.
            std::vector<zezi::ActionId> ids;
            std::vector<zezi::MenuEntry> model = build_menu_bar([&](MenuCommand command) {
                ids.push_back(zezi::menu_registry_insert(zezi::menu_handler([command, on_dialog] {
                    // The window the command acts on decides, not the state the
                    // items were last built in: a shortcut can come before the
                    // bar follows a change of windows, and an automation step
                    // reaches a disabled item.
                    if (!duro_vereveza::untracked([command] { return menu_command_available(command); })) return;
                    // The command goes before its dialog: New Folder first opens the subscriptions
                    // page, then asks for the name.
                    run_menu_command(command);
                    if (menu_command_needs_dialog(command)) (*on_dialog)(command);
                })));
                return ids.back();
            });
            // An equal model changes nothing: its fresh handlers go again.
            if (!installed->empty() && zezi::menu_model_same_shape(model, *installed)) {
                zezi::menu_registry_remove_all(ids);
                return;
            }
            *installed = model;
            // Untracked, so that signals read during the install do not become reasons to build
            // the bar again. The copy for the next comparison is taken before the move empties the
            // model.
            duro_vereveza::untracked([&] { zezi::menu_bar_install(std::move(model)); });
        },
        1);
}

// These act on the list, its scope, or the article selected or open in the reader. A command not
// named here counts as available on each page, so a new one of this sort has to be added.
bool menu_command_needs_list(MenuCommand command)
{
    switch (command) {
    case C::NextUnread:
    case C::RefreshFeed:
    case C::MarkFeedRead:
    case C::Unsubscribe:
    case C::MarkRead:
    case C::MarkUnread:
    case C::ToggleRead:
    case C::MarkAllRead:
    case C::Star:
    case C::Unstar:
    case C::Tag:
    case C::OpenInBrowser: return true;
    default: return false;
    }
}

bool menu_command_available(MenuCommand command)
{
    return !menu_command_needs_list(command) || menu_list_shown();
}

// New Folder also has a step of its own in run_menu_command; for the other four the dialog is the
// whole command.
bool menu_command_needs_dialog(MenuCommand command)
{
    return command == C::NewFolder || command == C::Import || command == C::Export || command == C::Tag ||
           command == C::About;
}

// Acts on the state of the moment, read untracked. It does not ask whether the command is
// available: the menu bar's handler does that before it calls, and any other caller has to do it
// too. With no feed, article or link to act on, nothing happens.
void run_menu_command(MenuCommand command)
{
    switch (command) {
    case C::NewFeed:
        zezi::nav_open_route(kSubscriptionsRoute);
        request_subscribe_focus();
        return;
    case C::Refresh: vozidero::refresh_all(); return;
    case C::NextUnread: (void)vozidero::next_unread(); return;
    case C::GoToday: go_to("today"); return;
    case C::GoUnread: go_to("unread"); return;
    case C::GoStarred: go_to("starred"); return;
    case C::RefreshFeed:
    case C::MarkFeedRead:
    case C::Unsubscribe:
        if (const auto feed = current_feed()) run_feed_command(command, *feed);
        return;
    case C::MarkRead:
    case C::MarkUnread:
    case C::ToggleRead:
    case C::Star:
    case C::Unstar:
        if (const auto key = selected_article()) run_article_command(command, *key);
        return;
    case C::MarkAllRead: vozidero::mark_scope_read(true); return;
    case C::OpenInBrowser:
        if (auto link = browser_link_of(vozidero::scene_current().reader.get_untracked()))
            zezi::with_tree([&](zezi::UiTree& tree) { tree.open_external(std::move(*link)); });
        return;
    case C::NewFolder: zezi::nav_open_route(kSubscriptionsRoute); return;
    case C::Import:
    case C::Export:
    case C::Tag:
    case C::About: return;
    }
}

void run_article_command(MenuCommand command, std::int64_t article)
{
    switch (command) {
    case C::MarkRead:
    // The pair shares one call and the command gives the value: true for Mark as Read, false for
    // Mark as Unread. The stars below work alike.
    case C::MarkUnread: vozidero::set_read(article, command == C::MarkRead); return;
    case C::ToggleRead: vozidero::toggle_read(article); return;
    case C::Star:
    case C::Unstar: vozidero::set_starred(article, command == C::Star); return;
    default: return;
    }
}

void run_feed_command(MenuCommand command, std::int64_t feed)
{
    switch (command) {
    case C::RefreshFeed: vozidero::refresh_feed(feed); return;
    case C::MarkFeedRead: vozidero::mark_feed_read(feed, true); return;
    case C::Unsubscribe: {
        // The feed leaves the sidebar at the press: a sidebar that shows it turns
        // to All Unread with the timeline, so that header, list and reader name
        // one scope (else it would fall back to its first item).
        const std::optional<WindowPage> page = window_page_in_use();
        // Compared in the form that feed_nav_items gives its ids, "feed:12" for key 12. A window
        // on another route stays there. Through scope_selection_effect, the new selection also
        // turns the scope.
        if (page && page->selection.get_untracked() == std::optional<std::string>("feed:" + std::to_string(feed)))
            page->selection.set(std::string("unread"));
        vozidero::unsubscribe(feed);
        return;
    }
    default: return;
    }
}

}  // namespace vozidero_app
