#pragma once
// The menu bar (File, Go, Feed, Article, Help) and the feed context menu as data, the
// shell's menu model made from it with titles in the current locale, the effect
// that installs that model when it changes, and the commands behind the items
// that need no dialog. UI thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zezi_core/shell_types.hpp"

namespace vozidero_app {

enum class MenuCommand : std::uint8_t {
    NewFeed,
    NewFolder,
    Refresh,
    Import,
    Export,
    NextUnread,
    GoToday,
    GoUnread,
    GoStarred,
    RefreshFeed,
    MarkFeedRead,
    Unsubscribe,
    MarkRead,
    MarkUnread,
    ToggleRead,
    MarkAllRead,
    Star,
    Unstar,
    Tag,
    OpenInBrowser,
    About,
};

// The primary modifier (Ctrl) with a key text, and Shift and Alt when set.
struct Shortcut {
    std::string_view key;
    bool shift = false;
    bool alt = false;
    bool operator==(const Shortcut&) const = default;
};

struct AppMenuItem {
    enum class Kind : std::uint8_t { Action, Standard, Separator };
    Kind kind = Kind::Separator;
    std::string_view title_id;
    std::optional<Shortcut> shortcut;
    MenuCommand command = MenuCommand::Refresh;
    zezi::MenuRole standard = zezi::MenuRole::Close;  // for standard items
    bool enabled = true;
};

struct AppMenu {
    std::string_view title_id;
    std::optional<zezi::StandardMenu> tag;
    std::vector<AppMenuItem> items;
};

// File, Go, Feed, Article, Help with their items in order.
[[nodiscard]] std::vector<AppMenu> menu_bar_layout();
// Refresh, Mark All as Read (enabled only with unread articles), a separator, Unsubscribe.
[[nodiscard]] std::vector<AppMenuItem> feed_item_context_menu(std::int64_t unread);
// A timeline row's menu: Mark as Read, Mark as Unread, Star, Unstar, Tag…, all enabled.
[[nodiscard]] std::vector<AppMenuItem> article_row_context_menu();

// Whether the command acts on the current list's scope or on the open article
// (Next Unread, the Feed and Article menus' items).
[[nodiscard]] bool menu_command_needs_list(MenuCommand command);
// Whether the command has what it acts on: the item of a command that needs a
// list is disabled (its shortcut with it) while the window in use shows a page
// without an article list (tracked, `menu_list_shown`).
[[nodiscard]] bool menu_command_available(MenuCommand command);

// The shell's model: titles formatted in the current locale (a tracked read of
// it), each action item's id from `action_for` and enabled while its command is
// available (a tracked read of the window's page), standard items converted as
// the pieces convert them (their role's title, shortcut and built-in action).
using ActionFor = std::function<zezi::ActionId(MenuCommand)>;
[[nodiscard]] std::vector<zezi::MenuEntry> build_menu_bar(const ActionFor& action_for);

// Starts, under the current owner, the effect that builds the model on every
// locale change and installs it only when it differs from the one installed
// last (titles, shortcuts, roles, enabled items and structure; not action ids),
// so again when the window in use turns to or from a page without an article
// list, and when another window with another kind of page comes into use. A
// handler runs `run_menu_command`, then `dialog` for a command that needs one,
// when the command is available in the window in use at that moment.
void menu_bar_effect(std::function<void(MenuCommand)> dialog);

// Whether the command needs a dialog (the new-folder prompt, OPML import and
// export, the tag prompt, About); those are the window's to present.
[[nodiscard]] bool menu_command_needs_dialog(MenuCommand command);
// Runs what a command does without a dialog, for the current window: Feed items
// act on the current feed scope, Article items on the selected article, each
// doing nothing without one; New Folder shows the subscriptions page (its prompt
// is the window's); the other dialog commands do nothing here.
void run_menu_command(MenuCommand command);
// The feed context menu's commands for one feed.
void run_feed_command(MenuCommand command, std::int64_t feed);
// The article commands (read and star marks, toggle) for one article; Tag is the
// window's prompt and does nothing here.
void run_article_command(MenuCommand command, std::int64_t article);

}  // namespace vozidero_app
