/*
 * Ties a sidebar route, a short string such as "feed:12", to what a window shows, and holds the
 * English texts and the window's start settings. Sidebar items are built with such routes; the
 * route selected in a window decides its page, whether the article list is there, and which scope
 * the timeline turns to. Each window provides its selection under its own owner. One trigger at
 * the root owner tells the menus when that happens, so that menus built before the page exists are
 * still brought up to date.
 */
#include "vozidero_app/lib.hpp"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include <fmt/format.h>

#include "effects.hpp"
#include "text.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/reading.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app {

namespace {

// Every line ends in CR LF, the last one too; the byte count is part of the
// contract with translators' tooling, so tests pin it.
constexpr std::string_view kCatalogue =
    "app_title = Vozidero\r\n"
    "nav_all_unread = All Unread\r\n"
    "nav_all_articles = All Articles\r\n"
    "nav_starred = Starred\r\n"
    "nav_subscriptions = Subscriptions\r\n"
    "timeline_empty = No articles\r\n"
    "timeline_empty_unread = All caught up\r\n"
    "timeline_empty_search = No articles match the search\r\n"
    "reader_empty = Select an article\r\n"
    "reader_no_content = This article has no content. Open it in your browser to read it.\r\n"
    "search_placeholder = Search articles\r\n"
    "subscribe_heading = Add a subscription\r\n"
    "subscribe_placeholder = Feed or site URL\r\n"
    "subscribe_action = Subscribe\r\n"
    "refresh_action = Refresh\r\n"
    "toggle_read = Toggle Read/Unread\r\n"
    "refresh_progress = Refreshing { $done } of { $total }…\r\n"
    "refresh_progress_import = { $import }; refreshing { $done } of { $total }…\r\n"
    "mark_all_read = Mark All as Read\r\n"
    "mark_read = Mark as Read\r\n"
    "mark_unread = Mark as Unread\r\n"
    "star = Star\r\n"
    "unstar = Unstar\r\n"
    "unsubscribe = Unsubscribe\r\n"
    "opml_heading = Subscriptions file\r\n"
    "opml_import = Import OPML…\r\n"
    "opml_export = Export OPML…\r\n"
    "feeds_count = { $count } feeds\r\n"
    "nav_today = Today\r\n"
    "nav_smart_feeds = Smart Feeds\r\n"
    "nav_feeds_section = Feeds\r\n"
    "menu_file = File\r\n"
    "menu_go = Go\r\n"
    "menu_new_feed = New Feed…\r\n"
    "menu_new_folder = New Folder…\r\n"
    "menu_refresh = Refresh\r\n"
    "menu_import = Import Subscriptions…\r\n"
    "menu_export = Export Subscriptions…\r\n"
    "menu_next_unread = Next Unread\r\n"
    "menu_feed = Feed\r\n"
    "menu_refresh_feed = Refresh Feed\r\n"
    "new_folder_title = New Folder\r\n"
    "new_folder_placeholder = Folder name\r\n"
    "unread_count = { $n ->\r\n"
    "    [0] No unread\r\n"
    "    [one] { $n } unread\r\n"
    "   *[other] { $n } unread\r\n"
    "}\r\n"
    "untitled = Untitled\r\n"
    "menu_article = Article\r\n"
    "menu_mark_read = Mark as Read\r\n"
    "menu_mark_unread = Mark as Unread\r\n"
    "menu_star = Mark as Starred\r\n"
    "menu_unstar = Mark as Unstarred\r\n"
    "menu_open_in_browser = Open in Browser\r\n"
    "nav_tags_section = Tags\r\n"
    "nav_settings = Settings\r\n"
    "tag_action = Tag…\r\n"
    "tag_prompt_title = Tag Article\r\n"
    "tag_prompt_placeholder = Tag name (again to remove)\r\n"
    "menu_tag = Tag Article…\r\n"
    "menu_help = Help\r\n"
    "menu_about = About Vozidero\r\n"
    "about_version = Vozidero version { $version }\r\n"
    "settings_heading = Settings\r\n"
    "settings_retention_label = Keep articles\r\n"
    "settings_retention_note = Read articles older than this are removed at launch. Starred and tagged articles are always kept.\r\n"
    "retention_30 = For one month\r\n"
    "retention_90 = For three months\r\n"
    "retention_180 = For six months\r\n"
    "retention_365 = For one year\r\n"
    "retention_forever = Forever\r\n"
    "retention_pruned = Removed { $n } old articles\r\n"
    "notice_dismiss = Dismiss\r\n"
    "notice_unsaved_title = Your changes are not being saved\r\n"
    "notice_unsaved_read_only = The library file { $path } is read-only. They are saved as soon as it can be written again. If Vozidero is closed before then, they are lost.\r\n"
    "notice_unsaved_full = The disk that holds the library file { $path } is full. They are saved as soon as there is room again. If Vozidero is closed before then, they are lost.\r\n"
    "notice_unsaved_locked = Another program holds the library file { $path }. They are saved as soon as it lets go. If Vozidero is closed before then, they are lost.\r\n"
    "notice_unsaved_other = The library file { $path } cannot be written ({ $error }). They are saved as soon as it can be. If Vozidero is closed before then, they are lost.\r\n"
    "notice_unsaved_folder = The folder of the library file { $path } cannot be written. They are saved as soon as it can be. If Vozidero is closed before then, they are lost.\r\n"
    "notice_unsaved_held_elsewhere = Another Vozidero holds the library file { $path } now, and only that one saves changes to it. Close this window and go on in the other one: what is changed here is lost.\r\n"
    "notice_damaged_title = The library file is damaged\r\n"
    "notice_damaged_detail = Some of what the library file { $path } holds cannot be read, and changes may not be saved.\r\n"
    "notice_open_title = The library could not be opened\r\n"
    "notice_open_not_library = The file { $path } is damaged or is not a library. Nothing will be saved until it can be opened.\r\n"
    "notice_open_folder = A folder is in the place of the library file { $path }. Nothing will be saved until it can be opened.\r\n"
    "notice_open_no_access = The program may not read the folder of the library file { $path }. Nothing will be saved until it can be opened.\r\n"
    "notice_open_read_only = The library file { $path } is read-only. Nothing will be saved until it can be opened.\r\n"
    "notice_open_folder_read_only = The folder of the library file { $path } cannot be written. Nothing will be saved until it can be opened.\r\n"
    "notice_open_full = The disk that holds the library file { $path } is full. Nothing will be saved until it can be opened.\r\n"
    "notice_open_other = The library file { $path } could not be opened ({ $error }). Nothing will be saved until it can be opened.\r\n"
    "notice_refused_title = { $what ->\r\n"
    "    [subscriptions] { $count ->\r\n"
    "        [one] A subscription could not be kept\r\n"
    "       *[other] { $count } subscriptions could not be kept\r\n"
    "    }\r\n"
    "    [articles] { $count ->\r\n"
    "        [one] An article could not be kept\r\n"
    "       *[other] { $count } articles could not be kept\r\n"
    "    }\r\n"
    "    [folders] { $count ->\r\n"
    "        [one] A folder could not be kept\r\n"
    "       *[other] { $count } folders could not be kept\r\n"
    "    }\r\n"
    "    [tags] { $count ->\r\n"
    "        [one] A tag could not be kept\r\n"
    "       *[other] { $count } tags could not be kept\r\n"
    "    }\r\n"
    "    [stars] { $count ->\r\n"
    "        [one] The star of an article could not be kept\r\n"
    "       *[other] The star of { $count } articles could not be kept\r\n"
    "    }\r\n"
    "    [read_marks] { $count ->\r\n"
    "        [one] The read mark of an article could not be kept\r\n"
    "       *[other] The read mark of { $count } articles could not be kept\r\n"
    "    }\r\n"
    "   *[changes] { $count ->\r\n"
    "        [one] One change could not be kept\r\n"
    "       *[other] { $count } changes could not be kept\r\n"
    "    }\r\n"
    "}\r\n"
    "notice_refused_missing = What they belong to is no longer in the library: another program may have removed it.\r\n"
    "notice_refused_other = The library refused them ({ $error }).\r\n"
    "notice_refused_exists = The library already holds the same address or name: another program may have stored it.\r\n"
    "notice_open_newer = The library file { $path } was written by a newer version of Vozidero. It was left as it is, so that nothing that version stored is lost: open it with that version.\r\n"
    "notice_prefs_title = Old articles were not removed at launch\r\n"
    "notice_prefs_unreadable = The preferences file { $path } cannot be read ({ $error }), so how long to keep articles is not known. Nothing was removed.\r\n"
    "retention_not_saved = This choice was not saved: the preferences file { $path } cannot be written ({ $error }).\r\n"
    "library_in_use_title = Vozidero Is Already Running\r\n"
    "library_in_use = Another Vozidero is using the library in { $folder } but does not answer, so this one cannot open it. Close the other one, then start Vozidero again.\r\n"
    "library_in_use_unwritable = Another Vozidero is using the library in { $folder }, but this one cannot reach it: the folder cannot be written. Go on in the other one, or close it and start Vozidero again.\r\n"
    "library_in_use_close = Close\r\n"
    "close_unsaved_title = Your Changes Are Not Saved\r\n"
    "close_unsaved = { $what ->\r\n"
    "    [subscriptions] { $count ->\r\n"
    "        [one] A change to a subscription could not be written to the library file. If Vozidero is closed now, it is lost.\r\n"
    "       *[other] Changes to { $count } subscriptions could not be written to the library file. If Vozidero is closed now, they are lost.\r\n"
    "    }\r\n"
    "    [articles] { $count ->\r\n"
    "        [one] A change to an article could not be written to the library file. If Vozidero is closed now, it is lost.\r\n"
    "       *[other] Changes to { $count } articles could not be written to the library file. If Vozidero is closed now, they are lost.\r\n"
    "    }\r\n"
    "    [folders] { $count ->\r\n"
    "        [one] A change to a folder could not be written to the library file. If Vozidero is closed now, it is lost.\r\n"
    "       *[other] Changes to { $count } folders could not be written to the library file. If Vozidero is closed now, they are lost.\r\n"
    "    }\r\n"
    "    [tags] { $count ->\r\n"
    "        [one] A change to a tag could not be written to the library file. If Vozidero is closed now, it is lost.\r\n"
    "       *[other] Changes to { $count } tags could not be written to the library file. If Vozidero is closed now, they are lost.\r\n"
    "    }\r\n"
    "   *[changes] { $count ->\r\n"
    "        [one] One change could not be written to the library file. If Vozidero is closed now, it is lost.\r\n"
    "       *[other] { $count } changes could not be written to the library file. If Vozidero is closed now, they are lost.\r\n"
    "    }\r\n"
    "}\r\n"
    "close_unsaved_keep = Keep Open\r\n"
    "close_unsaved_close = Close Anyway\r\n";

// The array has static storage, so the span that app_catalogs returns stays valid for the whole
// run. A further locale is a further entry here; window_config copies the whole array.
constexpr zezi_l10n::CatalogEntry kCatalogs[] = {{"en", kCatalogue}};

// Reads one side of a size, or gives nothing when the text is not one plain number. Space around
// it is dropped: " +800 " gives 800. Zero still passes here, and so do "inf" and "nan", which
// from_chars reads as numbers; parse_window_size turns them away.
std::optional<double> parse_side(std::string_view text)
{
    const std::string trimmed = vozidero::trim_unicode(text);
    std::string_view digits = trimmed;
    // from_chars takes no leading plus, so one is removed by hand. What is left must not begin
    // with a sign, which refuses "+-5" as well as "-5".
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty() || digits.starts_with('+') || digits.starts_with('-')) return std::nullopt;
    double value = 0;
    // from_chars ignores the locale, so "800.5" is a number and "800,5" is not, whatever the
    // system's language.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The error code catches text without a number and values out of range, such as "1e999". The
    // end test catches a number with something after it: for "80a", end points at the "a".
    if (ec != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

}  // namespace

std::string_view app_catalogue_text() { return kCatalogue; }

std::span<const zezi_l10n::CatalogEntry> app_catalogs() { return kCatalogs; }

zezi::WindowConfig window_config()
{
    zezi::WindowConfig config;
    config.title = "Zezi";
    config.width = kInitialWidth;
    config.height = kInitialHeight;
    config.min_size = std::pair{kMinimumWidth, kMinimumHeight};
    config.default_locale = std::string(kDefaultLocale);
    config.catalogues = std::vector<zezi_l10n::CatalogEntry>(std::begin(kCatalogs), std::end(kCatalogs));
    // A function rather than a finished string: the title is looked up anew at each call.
    config.title_fn = std::make_shared<const std::function<std::string()>>(window_title_text);
    return config;
}

std::string window_title_text() { return zezi_l10n::message_format(zezi_l10n::message_new("app_title")); }

std::string_view app_version() { return VOZIDERO_VERSION; }

std::string about_version_text()
{
    zezi_l10n::Message message = zezi_l10n::message_new("about_version");
    message.args.emplace_back("version", zezi_l10n::ArgValue{std::string(app_version())});
    return zezi_l10n::message_format(message);
}

// The message selects twice: what picks the kind of thing, count the singular or plural within it.
// "tags" with 1 speaks of a change to a tag, with 3 of changes to 3 tags. A kind without a branch
// of its own, such as "stars", falls to the default one and reads "3 changes".
UnsavedCloseQuestion unsaved_close_question(std::string_view what, std::uint64_t count)
{
    // The count goes in as a number, not as text, because the plural form is chosen from it.
    zezi_l10n::Message message =
        zezi_l10n::message_arg(zezi_l10n::message_new("close_unsaved"), "count", static_cast<double>(count));
    message.args.emplace_back("what", zezi_l10n::ArgValue{std::string(what)});
    // Filled by position: title, question, the label that keeps the program open, the label that
    // closes it. All are strings, so the compiler would not notice two of them changing places.
    return {zezi_l10n::translate("close_unsaved_title"), zezi_l10n::message_format(message),
            zezi_l10n::translate("close_unsaved_keep"), zezi_l10n::translate("close_unsaved_close")};
}

LibraryInUseNotice library_in_use_notice(const std::filesystem::path& folder, bool folder_unwritable)
{
    // Both messages take the same { $folder } argument, so the flag has no effect beyond this
    // choice.
    zezi_l10n::Message message = zezi_l10n::message_new(folder_unwritable ? "library_in_use_unwritable" : "library_in_use");
    message.args.emplace_back("folder", zezi_l10n::ArgValue{folder.string()});
    return {zezi_l10n::translate("library_in_use_title"), zezi_l10n::message_format(message),
            zezi_l10n::translate("library_in_use_close")};
}

// Reads "800x600" as width 800 and height 600; " 800 x 600 " gives the same. A result has both
// sides finite and above zero, so callers need no check of their own.
std::optional<std::pair<double, double>> parse_window_size(std::string_view text)
{
    // Split at the first small x. A second one stays in the height: "800x600x2" leaves "600x2",
    // which parse_side refuses.
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parse_side(text.substr(0, x));
    const auto height = parse_side(text.substr(x + 1));
    // An infinite side would read as "greater than zero" but is no window size.
    if (!width || !height || !std::isfinite(*width) || !std::isfinite(*height)) return std::nullopt;
    if (!(*width > 0) || !(*height > 0)) return std::nullopt;
    return std::pair{*width, *height};
}

// Replaces the start size wholly or not at all: a value that is unset, not UTF-8 or not a size
// leaves both sides as they were. It has to run after window_config, whose width and height it
// overwrites, and it does not compare the size with min_size.
void apply_window_env(zezi::WindowConfig& config)
{
    const char* value = std::getenv("ZEZI_WINDOW");
    // The null test comes first: getenv gives null for an unset variable, and parse_window_size
    // would build a string view from it, which is undefined.
    if (!value || !zezi::is_valid_utf8(value)) return;
    if (const auto size = parse_window_size(value)) {
        config.width = size->first;
        config.height = size->second;
    }
}

// Gives the kind and key by which the core selects a scope: 0 all, 1 unread, 2 today, 3 starred, 4
// one feed, 6 one tag. The first four have no key and carry 0; "feed:12" gives {4, 12}. An unknown
// route, or a key that cannot be parsed, gives nothing, and go_to and scope_selection_effect then
// leave the scope alone. The strings have to match the ids that the item functions below build.
std::optional<vozidero::Scope> scope_from_route(std::string_view route)
{
    using vozidero::Scope;
    if (route == "all") return Scope{0, 0};
    if (route == "unread") return Scope{1, 0};
    if (route == "today") return Scope{2, 0};
    if (route == "starred") return Scope{3, 0};
    if (route.starts_with("feed:"))
        if (const auto key = detail::parse_store_key(route.substr(5))) return Scope{4, *key};
    if (route.starts_with("tag:"))
        if (const auto key = detail::parse_store_key(route.substr(4))) return Scope{6, *key};
    return std::nullopt;
}

// Zero gives empty text, not "0", and so does a negative count. 1200 gives "1200", without
// grouping.
std::string unread_badge_text(std::int64_t count) { return count < 1 ? std::string() : fmt::format("{}", count); }

// An absent route equals neither constant and so ends at the reader, as do the routes of feeds and
// tags.
DetailPage page_for_route(const std::optional<std::string>& route)
{
    if (route == kSettingsRoute) return DetailPage::Settings;
    if (route == kSubscriptionsRoute) return DetailPage::Subscriptions;
    return DetailPage::Reader;
}

// The article list goes with the reader page alone, so a page added to page_for_route hides it
// without a change here.
bool content_column_visible(const std::optional<std::string>& route)
{
    return page_for_route(route) == DetailPage::Reader;
}

// No route and an empty route both give an empty list, so the result does not hold an empty id.
std::vector<std::string> selected_route_ids(const std::optional<std::string>& selection)
{
    if (!selection || selection->empty()) return {};
    return {*selection};
}

// The ids are routes that scope_from_route has to know. The badge text is left empty because these
// items name a count instead, which smart_badge_text turns into text.
std::vector<SidebarItem> smart_feed_items()
{
    return {
        {"today", "nav_today", "sidebar_today", Rgb8{255, 159, 10}, BadgeCount::Today, {}},
        {"unread", "nav_all_unread", "sidebar_unread", Rgb8{10, 132, 255}, BadgeCount::Unread, {}},
        {"starred", "nav_starred", "sidebar_starred", Rgb8{232, 148, 10}, BadgeCount::Starred, {}},
        {"all", "nav_all_articles", "sidebar_all", Rgb8{94, 92, 230}, BadgeCount::None, {}},
    };
}

// These open pages, not timelines, so they have no icon, colour or count.
std::vector<SidebarItem> page_items()
{
    return {
        {std::string(kSubscriptionsRoute), "nav_subscriptions", std::nullopt, std::nullopt, BadgeCount::None, {}},
        {std::string(kSettingsRoute), "nav_settings", std::nullopt, std::nullopt, BadgeCount::None, {}},
    };
}

// Key 12 gives the id "feed:12", which scope_from_route reads back as {4, 12}. Unlike the smart
// feeds, the badge text is made here from the row, hence BadgeCount::None: the items are a
// snapshot, to be built again when a title, error or count changes.
std::vector<SidebarItem> feed_nav_items(const std::vector<vozidero::FeedRow>& feeds)
{
    std::vector<SidebarItem> items;
    items.reserve(feeds.size());
    for (const auto& feed : feeds)
        items.push_back({fmt::format("feed:{}", feed.key),
                         feed.has_error ? fmt::format("\u26A0 {}", feed.title) : feed.title, "sidebar_feed",
                         Rgb8{48, 176, 199}, BadgeCount::None,
                         unread_badge_text(static_cast<std::int64_t>(feed.unread))});
    return items;
}

std::vector<SidebarItem> tag_nav_items(const std::vector<vozidero::TagRow>& tags)
{
    std::vector<SidebarItem> items;
    items.reserve(tags.size());
    // The badge shows the row's own count. The id is read back as a scope of kind 6.
    for (const auto& tag : tags)
        items.push_back({fmt::format("tag:{}", tag.key), tag.name, "sidebar_starred", Rgb8{232, 148, 10},
                         BadgeCount::None, unread_badge_text(static_cast<std::int64_t>(tag.count))});
    return items;
}

// Reads just the count that the item names, through its signal, so an effect that calls this for
// Today does not depend on the other two counts. None reads no signal and gives empty text.
std::string smart_badge_text(BadgeCount count, const vozidero::LibraryState& library)
{
    switch (count) {
    case BadgeCount::Today: return unread_badge_text(static_cast<std::int64_t>(library.today_count.get()));
    case BadgeCount::Unread: return unread_badge_text(static_cast<std::int64_t>(library.unread_count.get()));
    case BadgeCount::Starred: return unread_badge_text(static_cast<std::int64_t>(library.starred_count.get()));
    case BadgeCount::None: break;
    }
    return {};
}

namespace {

// Notified when a window provides its page, which a window in use may not have
// done yet when it was read. Kept at the root owner.
struct PagesProvided {
    duro_vereveza::Trigger trigger;
};

// Gives the one trigger that the windows share, made at the first call. Both the search and the
// making run under the root owner: provided under a window's owner, the trigger would not be found
// from other windows, and each would wait on one of its own.
duro_vereveza::Trigger pages_provided()
{
    namespace dv = duro_vereveza;
    return dv::with_owner(dv::root_owner(), [] {
        if (const auto found = dv::context_use<PagesProvided>()) return found->trigger;
        const PagesProvided pages{dv::trigger_new()};
        dv::context_provide(pages);
        return pages.trigger;
    });
}

}  // namespace

// Has to be called under the window's own owner, because the page is stored with the current owner
// and window_page_in_use looks for it under the window's.
void provide_window_page(duro_vereveza::Signal<std::optional<std::string>> selection)
{
    duro_vereveza::context_provide(WindowPage{selection});
    // Comes after the page is provided: effects that asked menu_list_shown run again on this and
    // must find the page in place.
    pages_provided().notify();
}

bool article_list_shown(const WindowPage& page) { return content_column_visible(page.selection.get()); }

// The page at this moment, for a command that is being carried out; menu_list_shown is the form
// that follows changes. Nothing comes back when there is no live window or its page is not
// provided yet.
std::optional<WindowPage> window_page_in_use()
{
    namespace dv = duro_vereveza;
    const dv::OwnerKey window = zezi::current_window_owner();
    if (!dv::owner_is_alive(window)) return std::nullopt;
    return dv::with_owner(window, [] { return dv::context_use<WindowPage>(); });
}

// Makes the calling effect depend on what can change the answer: a page being provided, another
// window coming into use, and the selection of that window's page. Without a window or a page it
// says yes, so menu items that need the list stay enabled until a page without one is selected.
bool menu_list_shown()
{
    namespace dv = duro_vereveza;
    // Tracked before the first return: a run that finds no window or no page still has to happen
    // again once a page is provided.
    pages_provided().track();
    const dv::OwnerKey window = zezi::current_window_owner_tracked();
    if (!dv::owner_is_alive(window)) return true;
    const std::optional<WindowPage> page = dv::with_owner(window, [] { return dv::context_use<WindowPage>(); });
    return !page || article_list_shown(*page);
}

// Makes the timeline follow one window's sidebar. Call it under that window's owner, which is kept
// here for the later runs.
void scope_selection_effect(duro_vereveza::Signal<std::optional<std::string>> selection)
{
    namespace dv = duro_vereveza;
    // Later runs are not under the window's owner: a sidebar that turns by itself
    // (its feed gone in another window) turns its own window's scope, not the
    // scope of the window in use.
    const dv::OwnerKey window = dv::current_owner();
    detail::on_change_effect([selection] { return selection.get(); },
                             [window](const std::optional<std::string>& route) {
                                 // With no selection, or a route that names no scope, the timeline
                                 // keeps the scope it had.
                                 if (!route) return;
                                 if (const auto scope = scope_from_route(*route))
                                     dv::with_owner(window, [&] { vozidero::select_scope(scope->kind, scope->key); });
                             });
}

}  // namespace vozidero_app
