#pragma once
// The application's start-up values and the sidebar's vocabulary: the English
// message catalogue, the window configuration with `ZEZI_WINDOW`, the routes of
// the sidebar and their scopes, the smart-feed items and the feed and tag items
// made from the library's lists. Plain values and pure functions; the window
// code turns them into pieces. UI thread only where a function formats a message.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/timeline.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/queries.hpp"
#include "zezi_core/types.hpp"
#include "zezi_l10n/catalogs.hpp"

namespace vozidero_app {

// ---- Catalogue and window configuration

// The application's Fluent resource: English, CRLF line ends, registered as the
// only application catalogue.
[[nodiscard]] std::string_view app_catalogue_text();
// The one catalogue pair: "en" and the resource.
[[nodiscard]] std::span<const zezi_l10n::CatalogEntry> app_catalogs();
inline constexpr std::string_view kDefaultLocale = "en";

inline constexpr double kInitialWidth = 1440, kInitialHeight = 900;
inline constexpr double kMinimumWidth = 720, kMinimumHeight = 480;

// The framework's defaults with the application's sizes, default locale,
// catalogues (a `std::vector<zezi_l10n::CatalogEntry>` in `catalogues`) and
// `window_title_text` as the title callback.
[[nodiscard]] zezi::WindowConfig window_config();
// "app_title" in the current locale.
[[nodiscard]] std::string window_title_text();
// The program's version as the build gives it ("0.1.0").
[[nodiscard]] std::string_view app_version();
// "Vozidero version <app_version>" in the current locale, for the About dialog.
[[nodiscard]] std::string about_version_text();

// What a start says when another program holds its library in `folder` and does
// not answer (or cannot be reached: the folder cannot be written, so it has no
// socket there): a title, the message naming the folder, the button that closes it.
struct LibraryInUseNotice {
    std::string title;
    std::string message;
    std::string button;
};
[[nodiscard]] LibraryInUseNotice library_in_use_notice(const std::filesystem::path& folder,
                                                       bool folder_unwritable = false);

// What the person is asked when the last window is closed while changes wait that
// could not be written, told as `what` they are ("subscriptions", "articles",
// "folders", "tags", or "changes" of several kinds) and `count` of them: the
// window is kept open (the first button, the default) or closed anyway, losing them.
struct UnsavedCloseQuestion {
    std::string title;
    std::string message;
    std::string keep;
    std::string close;
};
[[nodiscard]] UnsavedCloseQuestion unsaved_close_question(std::string_view what, std::uint64_t count);

// A `ZEZI_WINDOW` value: split at the first lower-case "x", both sides trimmed and
// read as decimal numbers; the size when both are finite and above zero.
[[nodiscard]] std::optional<std::pair<double, double>> parse_window_size(std::string_view text);
// Replaces the configuration's initial size with `ZEZI_WINDOW` when that is set,
// valid UTF-8 and parses.
void apply_window_env(zezi::WindowConfig& config);

// ---- Sidebar routes

// "all" 0, "unread" 1, "today" 2, "starred" 3, "feed:<key>" 4, "tag:<key>" 6;
// anything else none. Exact and case-sensitive; the key is an unsigned decimal
// with an optional "+" that fits a store key.
[[nodiscard]] std::optional<vozidero::Scope> scope_from_route(std::string_view route);
// Empty below 1, else the decimal digits.
[[nodiscard]] std::string unread_badge_text(std::int64_t count);

inline constexpr std::string_view kStartRoute = "today";
inline constexpr std::string_view kSubscriptionsRoute = "subscriptions";
inline constexpr std::string_view kSettingsRoute = "settings";

// What the detail area shows for a route without a destination of its own.
enum class DetailPage : std::uint8_t { Reader, Settings, Subscriptions };
[[nodiscard]] DetailPage page_for_route(const std::optional<std::string>& route);
// The timeline column is hidden on the settings and subscriptions pages only.
[[nodiscard]] bool content_column_visible(const std::optional<std::string>& route);
// The selection as the navigation list reads it: none or empty gives no route.
[[nodiscard]] std::vector<std::string> selected_route_ids(const std::optional<std::string>& selection);

// Which library count a smart feed's badge shows.
enum class BadgeCount : std::uint8_t { None, Today, Unread, Starred };

// One sidebar item as data: route, title (a message id for smart feeds and the two
// pages, the text itself for feeds and tags), icon name, colour, badge.
struct SidebarItem {
    std::string route;
    std::string title;
    std::optional<std::string> icon;
    std::optional<Rgb8> colour;
    BadgeCount badge_count = BadgeCount::None;  // smart feeds: the reactive badge
    std::string badge;                          // feeds and tags: the fixed badge text
    bool operator==(const SidebarItem&) const = default;
};

inline constexpr std::string_view kSmartFeedsSection = "nav_smart_feeds";
inline constexpr std::string_view kFeedsSection = "nav_feeds_section";
inline constexpr std::string_view kTagsSection = "nav_tags_section";

// Today, All Unread, Starred, All Articles; titles are message ids.
[[nodiscard]] std::vector<SidebarItem> smart_feed_items();
// Subscriptions and Settings, without section, icon, colour or badge.
[[nodiscard]] std::vector<SidebarItem> page_items();
// One item per feed, in list order; a failing feed's title gets "⚠ " in front.
[[nodiscard]] std::vector<SidebarItem> feed_nav_items(const std::vector<vozidero::FeedRow>& feeds);
[[nodiscard]] std::vector<SidebarItem> tag_nav_items(const std::vector<vozidero::TagRow>& tags);
// The count a smart feed's badge shows (tracked read), as badge text.
[[nodiscard]] std::string smart_badge_text(BadgeCount count, const vozidero::LibraryState& library);

// The window's sidebar selection, so that its toolbar and the menu bar can tell
// whether an article list shows.
struct WindowPage {
    duro_vereveza::Signal<std::optional<std::string>> selection;
};
// Provides the page under the current owner (the window's).
void provide_window_page(duro_vereveza::Signal<std::optional<std::string>> selection);
// Whether the page shows an article list (tracked read of its selection).
[[nodiscard]] bool article_list_shown(const WindowPage& page);
// The page of the window in use (the active window, else the main one), when it
// provided one.
[[nodiscard]] std::optional<WindowPage> window_page_in_use();
// Whether an article list shows in the window in use (the active window, else
// the main one), which the menu bar the thread's windows share follows and the
// menu commands act on; true without a window or a page. A tracked read of which
// window is in use, of the pages provided and of that window's page.
[[nodiscard]] bool menu_list_shown();

// Starts the effect that makes the window's scope follow the sidebar selection:
// its first run only remembers; later a route that names a scope selects it, any
// other selection leaves the scope alone. Under the current owner, whose window's
// scope it turns.
void scope_selection_effect(duro_vereveza::Signal<std::optional<std::string>> selection);

}  // namespace vozidero_app
