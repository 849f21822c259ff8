// The application's message catalogue: its exact bytes, and every id the views
// name resolves from it whatever locale is asked for.

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app_support.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_app/settings.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/store_notices.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app::test {
namespace {

// The messages in resource order with their English texts.
const std::vector<std::pair<std::string, std::string>> kMessages = {
    {"app_title", "Vozidero"},
    {"nav_all_unread", "All Unread"},
    {"nav_all_articles", "All Articles"},
    {"nav_starred", "Starred"},
    {"nav_subscriptions", "Subscriptions"},
    {"timeline_empty", "No articles"},
    {"timeline_empty_unread", "All caught up"},
    {"timeline_empty_search", "No articles match the search"},
    {"reader_empty", "Select an article"},
    {"reader_no_content", "This article has no content. Open it in your browser to read it."},
    {"search_placeholder", "Search articles"},
    {"subscribe_heading", "Add a subscription"},
    {"subscribe_placeholder", "Feed or site URL"},
    {"subscribe_action", "Subscribe"},
    {"refresh_action", "Refresh"},
    {"toggle_read", "Toggle Read/Unread"},
    {"refresh_progress", "Refreshing { $done } of { $total }\u2026"},
    {"refresh_progress_import", "{ $import }; refreshing { $done } of { $total }\u2026"},
    {"mark_all_read", "Mark All as Read"},
    {"mark_read", "Mark as Read"},
    {"mark_unread", "Mark as Unread"},
    {"star", "Star"},
    {"unstar", "Unstar"},
    {"unsubscribe", "Unsubscribe"},
    {"opml_heading", "Subscriptions file"},
    {"opml_import", "Import OPML\u2026"},
    {"opml_export", "Export OPML\u2026"},
    {"feeds_count", "{ $count } feeds"},
    {"nav_today", "Today"},
    {"nav_smart_feeds", "Smart Feeds"},
    {"nav_feeds_section", "Feeds"},
    {"menu_file", "File"},
    {"menu_go", "Go"},
    {"menu_new_feed", "New Feed\u2026"},
    {"menu_new_folder", "New Folder\u2026"},
    {"menu_refresh", "Refresh"},
    {"menu_import", "Import Subscriptions\u2026"},
    {"menu_export", "Export Subscriptions\u2026"},
    {"menu_next_unread", "Next Unread"},
    {"menu_feed", "Feed"},
    {"menu_refresh_feed", "Refresh Feed"},
    {"new_folder_title", "New Folder"},
    {"new_folder_placeholder", "Folder name"},
    {"unread_count", ""},  // the select expression below
    {"untitled", "Untitled"},
    {"menu_article", "Article"},
    {"menu_mark_read", "Mark as Read"},
    {"menu_mark_unread", "Mark as Unread"},
    {"menu_star", "Mark as Starred"},
    {"menu_unstar", "Mark as Unstarred"},
    {"menu_open_in_browser", "Open in Browser"},
    {"nav_tags_section", "Tags"},
    {"nav_settings", "Settings"},
    {"tag_action", "Tag\u2026"},
    {"tag_prompt_title", "Tag Article"},
    {"tag_prompt_placeholder", "Tag name (again to remove)"},
    {"menu_tag", "Tag Article\u2026"},
    {"menu_help", "Help"},
    {"menu_about", "About Vozidero"},
    {"about_version", "Vozidero version { $version }"},
    {"settings_heading", "Settings"},
    {"settings_retention_label", "Keep articles"},
    {"settings_retention_note",
     "Read articles older than this are removed at launch. Starred and tagged articles are always kept."},
    {"retention_30", "For one month"},
    {"retention_90", "For three months"},
    {"retention_180", "For six months"},
    {"retention_365", "For one year"},
    {"retention_forever", "Forever"},
    {"retention_pruned", "Removed { $n } old articles"},
    {"notice_dismiss", "Dismiss"},
    {"notice_unsaved_title", "Your changes are not being saved"},
    {"notice_unsaved_read_only", "The library file { $path } is read-only. They are saved as soon as it can be written "
                                 "again. If Vozidero is closed before then, they are lost."},
    {"notice_unsaved_full", "The disk that holds the library file { $path } is full. They are saved as soon as there is "
                            "room again. If Vozidero is closed before then, they are lost."},
    {"notice_unsaved_locked", "Another program holds the library file { $path }. They are saved as soon as it lets go. "
                              "If Vozidero is closed before then, they are lost."},
    {"notice_unsaved_other", "The library file { $path } cannot be written ({ $error }). They are saved as soon as it "
                             "can be. If Vozidero is closed before then, they are lost."},
    {"notice_unsaved_folder", "The folder of the library file { $path } cannot be written. They are saved as soon as "
                              "it can be. If Vozidero is closed before then, they are lost."},
    {"notice_unsaved_held_elsewhere",
     "Another Vozidero holds the library file { $path } now, and only that one saves changes to it. Close this window "
     "and go on in the other one: what is changed here is lost."},
    {"notice_damaged_title", "The library file is damaged"},
    {"notice_damaged_detail",
     "Some of what the library file { $path } holds cannot be read, and changes may not be saved."},
    {"notice_open_title", "The library could not be opened"},
    {"notice_open_not_library",
     "The file { $path } is damaged or is not a library. Nothing will be saved until it can be opened."},
    {"notice_open_folder",
     "A folder is in the place of the library file { $path }. Nothing will be saved until it can be opened."},
    {"notice_open_no_access", "The program may not read the folder of the library file { $path }. Nothing will be "
                              "saved until it can be opened."},
    {"notice_open_read_only", "The library file { $path } is read-only. Nothing will be saved until it can be opened."},
    {"notice_open_folder_read_only", "The folder of the library file { $path } cannot be written. Nothing will be "
                                     "saved until it can be opened."},
    {"notice_open_full", "The disk that holds the library file { $path } is full. Nothing will be saved until it can "
                         "be opened."},
    {"notice_open_other", "The library file { $path } could not be opened ({ $error }). Nothing will be saved until "
                          "it can be opened."},
    {"notice_refused_title", ""},  // the select expression below
    {"notice_refused_missing",
     "What they belong to is no longer in the library: another program may have removed it."},
    {"notice_refused_other", "The library refused them ({ $error })."},
    {"notice_refused_exists",
     "The library already holds the same address or name: another program may have stored it."},
    {"notice_open_newer", "The library file { $path } was written by a newer version of Vozidero. It was left as it "
                          "is, so that nothing that version stored is lost: open it with that version."},
    {"notice_prefs_title", "Old articles were not removed at launch"},
    {"notice_prefs_unreadable", "The preferences file { $path } cannot be read ({ $error }), so how long to keep "
                                "articles is not known. Nothing was removed."},
    {"retention_not_saved",
     "This choice was not saved: the preferences file { $path } cannot be written ({ $error })."},
    {"library_in_use_title", "Vozidero Is Already Running"},
    {"library_in_use",
     "Another Vozidero is using the library in { $folder } but does not answer, so this one cannot open it. Close the "
     "other one, then start Vozidero again."},
    {"library_in_use_unwritable",
     "Another Vozidero is using the library in { $folder }, but this one cannot reach it: the folder cannot be "
     "written. Go on in the other one, or close it and start Vozidero again."},
    {"library_in_use_close", "Close"},
    {"close_unsaved_title", "Your Changes Are Not Saved"},
    {"close_unsaved", ""},  // the select expression below
    {"close_unsaved_keep", "Keep Open"},
    {"close_unsaved_close", "Close Anyway"},
};

// Rebuilds the whole resource from kMessages and compares it as one string, so a change of order,
// wording or line ending fails. A new message needs an entry in kMessages at the same place as in
// the resource, and new totals below.
TEST(Catalogue, IsTheResourceByteForByte)
{
    std::string expected;
    for (const auto& [id, text] : kMessages) {
        // The three messages with a select expression span several lines, so their table entries
        // hold an empty text and only mark the place where the block belongs.
        if (id == "unread_count") {
            // This text is appended as it stands, with single braces. The blocks below that go
            // through fmt::format double each literal brace.
            expected += "unread_count = { $n ->\r\n    [0] No unread\r\n    [one] { $n } unread\r\n"
                        "   *[other] { $n } unread\r\n}\r\n";
            continue;
        }
        if (id == "notice_refused_title") {
            expected += "notice_refused_title = { $what ->\r\n";
            // Each row gives the selector key, the singular with its article and the plural.
            // Folders, for example, yields "A folder could not be kept" for one and "{ $count }
            // folders could not be kept" otherwise.
            for (const auto& [what, one, other] :
                 {std::tuple{"subscriptions", "A subscription", "subscriptions"},
                  std::tuple{"articles", "An article", "articles"}, std::tuple{"folders", "A folder", "folders"},
                  std::tuple{"tags", "A tag", "tags"}}) {
                expected += fmt::format("    [{}] {{ $count ->\r\n        [one] {} could not be kept\r\n"
                                        "       *[other] {{ $count }} {} could not be kept\r\n    }}\r\n",
                                        what, one, other);
            }
            // Stars and read marks belong to articles, so their wording counts articles and names
            // the mark. They need a loop of their own because the sentence is built differently.
            for (const auto& [what, part] : {std::pair{"stars", "star"}, std::pair{"read_marks", "read mark"}}) {
                // The arguments are numbered because the name of the mark is used in both plural
                // forms.
                expected += fmt::format("    [{0}] {{ $count ->\r\n        [one] The {1} of an article could not be "
                                        "kept\r\n       *[other] The {1} of {{ $count }} articles could not be "
                                        "kept\r\n    }}\r\n",
                                        what, part);
            }
            // The star makes this the default variant, taken for a selector value that none of the
            // others names. Its last line also closes the outer select.
            expected += "   *[changes] { $count ->\r\n        [one] One change could not be kept\r\n"
                        "       *[other] { $count } changes could not be kept\r\n    }\r\n}\r\n";
            continue;
        }
        if (id == "close_unsaved") {
            // The part that all forms share. It begins and ends with a space, so it fits between
            // the subject and "it is lost" or "they are lost" without more spacing.
            const std::string lost = " could not be written to the library file. If Vozidero is closed now, ";
            expected += "close_unsaved = { $what ->\r\n";
            for (const auto& [what, one] :
                 {std::pair{"subscriptions", "a subscription"}, std::pair{"articles", "an article"},
                  std::pair{"folders", "a folder"}, std::pair{"tags", "a tag"}}) {
                // The arguments follow the order of the text: key, singular, shared part, then key
                // and shared part again. The key doubles as the plural noun here, so tags gives
                // "Changes to { $count } tags".
                expected += fmt::format("    [{}] {{ $count ->\r\n        [one] A change to {}{}it is lost.\r\n"
                                        "       *[other] Changes to {{ $count }} {}{}they are lost.\r\n    }}\r\n",
                                        what, one, lost, what, lost);
            }
            // Joined with + instead of fmt::format, so the braces are single again.
            expected += "   *[changes] { $count ->\r\n        [one] One change" + lost + "it is lost.\r\n"
                        "       *[other] { $count } changes" + lost + "they are lost.\r\n    }\r\n}\r\n";
            continue;
        }
        // The remaining messages take one line each, ended by a carriage return and a line feed
        // like the lines of the blocks above.
        expected += id + " = " + text + "\r\n";
    }
    // Guards the table itself: an entry dropped from both the table and the resource would still
    // compare equal below.
    ASSERT_EQ(kMessages.size(), 103u);
    EXPECT_EQ(std::string(app_catalogue_text()), expected);
    // Counts bytes, not characters: an ellipsis takes three bytes in UTF-8 and a line end two.
    EXPECT_EQ(app_catalogue_text().size(), 8496u);
    std::size_t lines = 0, ellipses = 0;
    // Each search resumes two bytes on, just behind the line end that was found.
    for (std::size_t at = 0; (at = app_catalogue_text().find("\r\n", at)) != std::string_view::npos; at += 2) ++lines;
    // One byte on is enough here, because the three bytes of an ellipsis cannot overlap with those
    // of another.
    for (std::size_t at = 0; (at = app_catalogue_text().find("\u2026", at)) != std::string_view::npos; ++at)
        ++ellipses;
    // 100 messages of one line, plus 5 lines for unread_count, 30 for notice_refused_title and 22
    // for close_unsaved.
    EXPECT_EQ(lines, 157u);
    EXPECT_EQ(ellipses, 10u);
    // An assertion that ends the test, since the next lines index the first entry.
    ASSERT_EQ(app_catalogs().size(), 1u);
    EXPECT_EQ(app_catalogs()[0].tag, "en");
    // Compares addresses, not text: the catalogue must refer to the very buffer that
    // app_catalogue_text returns.
    EXPECT_EQ(app_catalogs()[0].ftl.data(), app_catalogue_text().data());
}

TEST(Catalogue, ParsesWithoutErrors)
{
    // The capture has to exist before the load, or what the load logs would go unseen.
    zezi::testing::LogCapture log(zezi::LogLevel::Warn);
    const auto bundles = zezi_l10n::load_catalogs(app_catalogs());
    EXPECT_TRUE(log.records().empty());
    // An empty log alone would also fit a load that did nothing, so the English bundle must be
    // there too.
    ASSERT_EQ(bundles.count("en"), 1u);
}

// Every id a view of the application names, from the tables and the code.
std::vector<std::string> ids_in_use()
{
    // These ids are named directly in code and so are listed by hand; those held in tables are
    // gathered below. An id that is newly used in code must be added here, or the resolving test
    // does not cover it. Repeated ids do no harm, as each is simply looked up again.
    std::vector<std::string> ids = {"app_title",     "search_placeholder",     "reader_empty",
                                    "untitled",      "timeline_empty",         "timeline_empty_unread", "timeline_empty_search",
                                    "unread_count",  "star",                   "unstar",
                                    "mark_read",     "mark_unread",            "tag_action",
                                    "feeds_count",   "subscribe_heading",      "subscribe_placeholder",
                                    "subscribe_action", "opml_heading",        "opml_import",
                                    "opml_export",   "refresh_progress",       "refresh_progress_import", "settings_heading",
                                    "settings_retention_label", "settings_retention_note", "retention_pruned",
                                    "retention_not_saved", "notice_prefs_title", "notice_prefs_unreadable",
                                    "new_folder_title", "new_folder_placeholder", "tag_prompt_title",
                                    "tag_prompt_placeholder", "about_version", "library_in_use_title", "library_in_use",
                                    "library_in_use_unwritable", "library_in_use_close", "close_unsaved_title", "close_unsaved",
                                    "close_unsaved_keep", "close_unsaved_close", std::string(kSmartFeedsSection),
                                    std::string(kFeedsSection), std::string(kTagsSection)};
    // The title of these items holds a message id, not the text shown.
    for (const auto& item : smart_feed_items()) ids.push_back(item.title);
    for (const auto& item : page_items()) ids.push_back(item.title);
    // Takes the title of each menu, but only the items that are actions; entries of other kinds
    // are passed over.
    for (const auto& menu : menu_bar_layout()) {
        ids.emplace_back(menu.title_id);
        for (const auto& item : menu.items)
            if (item.kind == AppMenuItem::Kind::Action) ids.emplace_back(item.title_id);
    }
    // The key 1 only fills the parameter: what is wanted is the ids of the menu's items, and no
    // store is opened here.
    for (const auto& item : feed_item_context_menu(1))
        if (item.kind == AppMenuItem::Kind::Action) ids.emplace_back(item.title_id);
    for (const auto& item : article_row_context_menu()) ids.emplace_back(item.title_id);
    for (const auto& item : kMainToolbarItems) ids.emplace_back(item.label_id);
    for (const auto& item : kReaderToolbarItems) ids.emplace_back(item.label_id);
    for (const auto& choice : kRetentionChoices) ids.emplace_back(choice.label_id);
    // The core lists the ids of its own notices, so a notice added to that list is covered without
    // a change here.
    for (const std::string_view id : vozidero::store_notice_ids()) ids.emplace_back(id);
    return ids;
}

TEST(Catalogue, EveryIdInUseResolvesAlsoUnderAnotherLocale)
{
    // The application brings only an English catalogue, so "de" and "ar" have to fall back to it.
    // Arabic adds a locale that is written from right to left.
    for (const char* locale : {"en", "de", "ar"}) {
        SCOPED_TRACE(locale);
        ::setenv("ZEZI_LOCALE", locale, 1);
        // Each locale gets a fresh thread and installs the catalogues anew, after the variable has
        // been set, so that no round works with what an earlier one installed.
        zezi::testing::on_fresh_thread([] {
            ManualLoop loop;
            zezi_l10n::install_locale_catalogs(kDefaultLocale, app_catalogs());
            for (const std::string& id : ids_in_use()) {
                // Names the id in a failure, since all ids share the same two checks; the trace
                // outside names the locale.
                SCOPED_TRACE(id);
                const std::string text = zezi_l10n::translate(id);
                // The id between these two angle brackets is the form that stands for a message
                // that was not found.
                EXPECT_NE(text, "\u27E8" + id + "\u27E9");
                EXPECT_FALSE(text.empty());
            }
            // The checks above accept any text that is not empty. This one shows that the text is
            // the English one under each locale.
            EXPECT_EQ(zezi_l10n::translate("nav_today"), "Today");
        });
    }
    ::unsetenv("ZEZI_LOCALE");
}

// The expected text is built from app_version, so a new version needs no change here.
TEST(Catalogue, AboutNamesTheBuildsVersion)
{
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        zezi_l10n::install_locale_catalogs(kDefaultLocale, app_catalogs());
        // Without this an empty version would pass, because the next line would have the same gap
        // on both sides.
        EXPECT_FALSE(app_version().empty());
        // Formatting puts invisible direction marks around a placed value. They are stripped so
        // that the text can be compared with a plain string.
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(about_version_text()), "Vozidero version " + std::string(app_version()));
    });
}

// Checks both wordings of the notice, with the folder put in its place in each.
TEST(Catalogue, TheLibraryInUseNoticeNamesTheFolder)
{
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        zezi_l10n::install_locale_catalogs(kDefaultLocale, app_catalogs());
        const LibraryInUseNotice notice = library_in_use_notice("/home/ana/.marrowby-vellis");
        EXPECT_EQ(notice.title, "Vozidero Is Already Running");
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(notice.message),
                  "Another Vozidero is using the library in /home/ana/.marrowby-vellis but does not answer, so this "
                  "one cannot open it. Close the other one, then start Vozidero again.");
        EXPECT_EQ(notice.button, "Close");
        // The second argument picks the wording for a folder that cannot be written; the call
        // above leaves it out and gets the one about no answer.
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(library_in_use_notice("/home/ana/.marrowby-vellis", true).message),
                  "Another Vozidero is using the library in /home/ana/.marrowby-vellis, but this one cannot reach "
                  "it: the folder cannot be written. Go on in the other one, or close it and start Vozidero again.");
    });
}

// The question counts what the person changed as the refused notice does: the
// things of one kind by their name, several kinds as changes.
TEST(Catalogue, TheUnsavedCloseQuestionCountsTheChangesAsThePersonKnowsThem)
{
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        zezi_l10n::install_locale_catalogs(kDefaultLocale, app_catalogs());
        // The title and the two button texts have no arguments in the catalogue, so they are
        // checked once here and only the message goes through the cases below.
        const UnsavedCloseQuestion one = unsaved_close_question("changes", 1);
        EXPECT_EQ(one.title, "Your Changes Are Not Saved");
        EXPECT_EQ(one.keep, "Keep Open");
        EXPECT_EQ(one.close, "Close Anyway");
        // Written out in full instead of being taken from the catalogue, so that the test compares
        // with what a person reads.
        const std::string lost_it = " could not be written to the library file. If Vozidero is closed now, it is lost.";
        const std::string lost_them =
            " could not be written to the library file. If Vozidero is closed now, they are lost.";
        // One call and its outcome: what is the selector key as the catalogue spells it, and count
        // chooses between singular and plural.
        struct Case {
            const char* what;
            std::uint64_t count;
            std::string message;
        };
        // Each kind appears with one and with several, because the singular names the thing with
        // its article while the plural uses the number: articles gives "an article" for 1 and "51
        // articles" for 51.
        const Case cases[] = {
            {"changes", 1, "One change" + lost_it},
            {"changes", 3, "3 changes" + lost_them},
            {"subscriptions", 1, "A change to a subscription" + lost_it},
            {"subscriptions", 2, "Changes to 2 subscriptions" + lost_them},
            {"articles", 1, "A change to an article" + lost_it},
            {"articles", 51, "Changes to 51 articles" + lost_them},
            {"folders", 1, "A change to a folder" + lost_it},
            {"folders", 4, "Changes to 4 folders" + lost_them},
            {"tags", 1, "A change to a tag" + lost_it},
            {"tags", 5, "Changes to 5 tags" + lost_them},
        };
        for (const Case& c : cases) {
            // The cases share one source line, so a failure is told apart by a trace such as "tags
            // 5".
            SCOPED_TRACE(std::string(c.what) + " " + std::to_string(c.count));
            EXPECT_EQ(zezi_l10n::strip_bidi_isolates(unsaved_close_question(c.what, c.count).message), c.message);
        }
    });
}

// Formats messages with numbers directly, without the functions that the views use, to check the
// choice of a variant and how a number is written.
TEST(Catalogue, SelectsAndPlacesNumbers)
{
    // Removes ZEZI_LOCALE from the environment before the thread starts, so that a value set
    // outside cannot influence the result, and puts it back at the end.
    TempEnv env;
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        zezi_l10n::install_locale_catalogs(kDefaultLocale, app_catalogs());
        // Takes any number of named values, so one helper serves messages with one argument and
        // with two.
        const auto format = [](std::string_view id, std::vector<std::pair<std::string, double>> args) {
            auto message = zezi_l10n::message_new(id);
            // message_arg takes the message over and returns it with the value added, so the
            // result has to be assigned back before the next argument.
            for (const auto& [name, value] : args) message = zezi_l10n::message_arg(std::move(message), name, value);
            return zezi_l10n::strip_bidi_isolates(zezi_l10n::message_format(message));
        };
        // Zero matches the exact variant [0]. By the English plural rules alone it would fall
        // under other and read "0 unread".
        EXPECT_EQ(format("unread_count", {{"n", 0}}), "No unread");
        EXPECT_EQ(format("unread_count", {{"n", 1}}), "1 unread");
        EXPECT_EQ(format("unread_count", {{"n", 2}}), "2 unread");
        // The values are doubles, yet whole numbers must appear without a decimal point: 3, not
        // 3.0.
        EXPECT_EQ(format("refresh_progress", {{"done", 3}, {"total", 10}}), "Refreshing 3 of 10\u2026");
        EXPECT_EQ(format("feeds_count", {{"count", 1}}), "1 feeds");
        EXPECT_EQ(format("retention_pruned", {{"n", 12}}), "Removed 12 old articles");
    });
}

}  // namespace
}  // namespace vozidero_app::test
