// The subscriptions page's address handling, focus request and texts, and the
// export's status once the save dialog has answered.

#include <fstream>

#include "app_support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_app/dialogs.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app::test {
namespace {

TEST(Subscribe, BlankAddressDoesNothingAndStaysInTheField)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        // The last case holds a no-break space, so trimming only ASCII spaces and tabs would take
        // it for an address.
        for (const char* blank : {"", "   ", "\t\u00A0 "}) {
            SCOPED_TRACE(blank);
            const auto address = dv::signal_new(std::string(blank));
            EXPECT_FALSE(subscribe_pressed(address));
            EXPECT_EQ(address.get_untracked(), blank);
        }
        // The loop runs first, so that work queued by a press would have reached the list and the
        // status before they are checked.
        loop.run_until_idle();
        EXPECT_TRUE(library.feed_list.get_untracked().empty());
        EXPECT_EQ(library.status.get_untracked(), "");
    });
}

TEST(Subscribe, PaddedAddressGoesAsTypedAndEmptiesTheField)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        // An asset address: the first fetch reads the program's files, not the network.
        const auto address = dv::signal_new(std::string("  asset:demo/none.xml \t"));
        // The press returns true for an address that is not blank and empties the field at once,
        // before the loop has run.
        EXPECT_TRUE(subscribe_pressed(address));
        EXPECT_EQ(address.get_untracked(), "");
        // Here "none" is the name taken from none.xml, not a count. It is checked before the loop
        // runs, because the first fetch may change the status.
        EXPECT_EQ(library.status.get_untracked(), "Subscribed to none");
        loop.run_until_idle();
        const auto feeds = library.feed_list.get_untracked();
        ASSERT_EQ(feeds.size(), 1u);
        // The stored address has lost its padding, so the spaces and the tab never become part of
        // the feed's identity.
        EXPECT_EQ(feeds[0].feed_url, "asset:demo/none.xml");
        // The text has no separate singular form, so one feed reads "1 feeds".
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(feeds_count_text(library)), "1 feeds");
    });
}

TEST(Subscribe, StoreClosedStillEmptiesTheField)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        const auto address = dv::signal_new(std::string(" example.org "));
        // The result says that there was an address to act on, not that the subscription was
        // added: with the store closed it is still true, and only the status text tells of the
        // failure.
        EXPECT_TRUE(subscribe_pressed(address));
        EXPECT_EQ(address.get_untracked(), "");
        EXPECT_EQ(status_text(library), "Could not add the subscription.");
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(feeds_count_text(library)), "0 feeds");
    });
}

TEST(Subscribe, FocusRequestReachesTheWindowElseTheProgramStops)
{
    TempEnv env;
    zezi::testing::on_fresh_thread([] {
        ManualLoop loop;
        // Must come before the window provides the focus signal: with nothing provided, the
        // request panics instead of being silently dropped.
        EXPECT_THROW(request_subscribe_focus(), zezi::Panic);
        const dv::OwnerKey window = dv::owner_new_child_of(dv::root_owner());
        const SubscribeFocus focus = dv::with_owner(window, [] { return provide_subscribe_focus(); });
        EXPECT_FALSE(focus.requested.get_untracked());
        // The request is made from a child of the window's owner, as a part inside the window
        // would make it. It finds the signal by climbing the owners, so it need not be made in the
        // very owner that provided it.
        dv::with_owner(dv::owner_new_child_of(window), [] { request_subscribe_focus(); });
        EXPECT_TRUE(focus.requested.get_untracked());
    });
}

TEST(Subscribe, FailingFeedsShowTheirAddressInTheErrorColour)
{
    vozidero::FeedRow feed;
    EXPECT_EQ(feed_address_colour(feed), PaletteColour::SecondaryText);
    // The error flag alone switches the colour; the rest of the row keeps its defaults.
    feed.has_error = true;
    EXPECT_EQ(feed_address_colour(feed), PaletteColour::Error);
}

TEST(Export, StatusOnlyWhenTheFileHoldsTheDocument)
{
    TempEnv env;
    in_window(Store::Closed, [&](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        // With the store closed and no feeds, there is still a document to export, just one
        // without subscriptions.
        const auto document = export_document();
        ASSERT_TRUE(document);
        EXPECT_NE(document->find("<opml"), std::string::npos);

        const std::filesystem::path saved = env.dir.path() / "Vozidero-Subscriptions.opml";
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before export_finished reads it back. Binary mode keeps line ends as they are,
        // so that the bytes equal the document on each platform.
        std::ofstream(saved, std::ios::binary) << *document;
        export_finished(saved, *document);
        EXPECT_EQ(library.status.get_untracked(), "Exported subscriptions");

        // Cancelled: the earlier text is cleared.
        export_finished(std::nullopt, *document);
        EXPECT_EQ(library.status.get_untracked(), "");

        // The dialog answered a path but the write failed or was cut short.
        const std::filesystem::path missing = env.dir.path() / "no-such-folder" / "x.opml";
        // Half a document is a file that exists and can be read, so this case passes only if the
        // contents are compared and not just the presence of the file.
        const std::filesystem::path partial = env.dir.path() / "partial.opml";
        std::ofstream(partial, std::ios::binary) << document->substr(0, document->size() / 2);
        // The third path is the temporary folder itself: it exists, but it is not a file that can
        // hold the document.
        for (const auto& path : {missing, partial, env.dir.path()}) {
            SCOPED_TRACE(path.string());
            export_finished(path, *document);
            EXPECT_EQ(library.status.get_untracked(), "Export failed: the file could not be written");
        }

        // A feed title that is not UTF-8 makes no document, and the status says why.
        vozidero::FeedRow feed;
        // In UTF-8 the byte 0xE9 opens a three byte sequence, and here nothing follows it. It
        // comes after C, a and f, hence offset 3 in the message.
        feed.title = "Caf\xE9";
        feed.feed_url = "https://example.org/feed.xml";
        // The row is put straight into the signal while the store is closed: export_document takes
        // its feeds from library.feed_list.
        library.feed_list.set({feed});
        EXPECT_FALSE(export_document());
        EXPECT_EQ(library.status.get_untracked(),
                  "Export failed: non-UTF-8 output: invalid byte 0xE9 at offset 3 of a text");
    });
}

}  // namespace
}  // namespace vozidero_app::test

namespace vozidero_app::test {
namespace {

// Builds a list with one outline per address, all titled "t". The addresses go in unescaped, so
// they must not contain a quote, an ampersand or an angle bracket.
std::string opml_with(std::initializer_list<const char*> urls)
{
    std::string doc = "<?xml version=\"1.0\"?><opml version=\"1.1\"><head><title>x</title></head><body>";
    for (const char* url : urls) doc += std::string("<outline text=\"t\" type=\"rss\" xmlUrl=\"") + url + "\"/>";
    return doc + "</body></opml>";
}

TEST(Import, OutcomesOfTheOpenDialog)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        // The text set beforehand shows that a cancelled import leaves the status alone, whereas a
        // cancelled export clears it.
        library.status.set("earlier");
        import_finished(std::nullopt);  // cancelled
        EXPECT_EQ(library.status.get_untracked(), "earlier");

        // The outer optional tells whether a file was picked at all; the expected inside it holds
        // either the file's contents or the reason it could not be read.
        import_finished(PickedFile(std::unexpected(std::string("Permission denied"))));
        EXPECT_EQ(library.status.get_untracked(), "Could not read the file: Permission denied");

        // This is well-formed XML but has no body to take feeds from. Only the start of the
        // message is compared, as the reason after it is not what is tested.
        import_finished(PickedFile(std::string("<opml version=\"1.1\"></opml>")));
        EXPECT_TRUE(library.status.get_untracked().starts_with("Import failed: "));

        // Ill-formed UTF-8 is replaced, not refused; the new feeds are refreshed.
        std::string doc = opml_with({"asset:demo/one.xml", "asset:demo/two.xml"});
        // "<title>x" is 8 characters long, so the byte lands right after the x. 0xFF never occurs
        // in UTF-8, and in the title it leaves both feed addresses untouched.
        doc.insert(doc.find("<title>x") + 8, "\xFF");
        import_finished(PickedFile(doc));
        // Checked before the loop runs, since the refresh that follows writes its own result to
        // the status.
        EXPECT_EQ(library.status.get_untracked(), "Imported 2 feeds");
        loop.run_until_idle();
        ASSERT_EQ(library.feed_list.get_untracked().size(), 2u);
        for (const auto& feed : library.feed_list.get_untracked()) {
            SCOPED_TRACE(feed.feed_url);
            EXPECT_TRUE(feed.has_error);  // fetched: the demo files do not exist
        }
    });
}

// A list longer than a loop task writes is refreshed once its last feed is
// written: the refresh takes every feed of it, not those of the first batch.
TEST(Import, ALongListIsRefreshedWholeOnceItIsWritten)
{
    // The outlines carry no type attribute here, so an xmlUrl is enough for an outline to count as
    // a feed.
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        constexpr int kFeeds = 600;
        std::string doc = "<?xml version=\"1.0\"?><opml version=\"1.1\"><body>";
        for (int i = 0; i < kFeeds; ++i)
            doc += "<outline text=\"t\" xmlUrl=\"asset:demo/missing-" + std::to_string(i) + ".xml\"/>";
        import_finished(PickedFile(doc + "</body></opml>"));
        // Right after the import no refresh is under way, because the feeds are not all written
        // yet.
        EXPECT_FALSE(library.refresh_progress.get_untracked());
        // Both numbers have to be 600. A refresh started after the first batch would name a
        // smaller total, and the loop below would never see this text.
        const std::string refreshed = "Refreshed 0 of 600 feeds \u2014 600 failed";
        // Fetches finish outside the loop, so each round runs what is ready and then waits up to
        // 100 ms for more. 400 rounds bound the waiting to about 40 seconds, after which the check
        // below reports the status reached.
        for (int i = 0; i < 400 && library.status.get_untracked() != refreshed; ++i) {
            loop.run_until_idle();
            loop.wait_for_pending(1, std::chrono::milliseconds(100));
        }
        EXPECT_EQ(library.status.get_untracked(), refreshed);
        EXPECT_EQ(library.feed_list.get_untracked().size(), static_cast<std::size_t>(kFeeds));
    });
}

// The page's status line through an import of 1,200 feeds, its undo and its
// redo says what is true at each point, its numbers written as the feed count
// writes them: how far the fetching of the imported feeds is while they are
// fetched, how it went, that the import was undone, that it was made again.
TEST(Import, TheStatusLineSaysWhatIsTrueThroughAnImportItsUndoAndItsRedo)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        // Above 999, so that the texts must show the thousands separator.
        constexpr int kFeeds = 1200;
        // Reads the line as the page shows it, through status_text and not the bare status signal,
        // because the progress of a refresh is part of that line.
        const auto line = [&] { return zezi_l10n::strip_bidi_isolates(status_text(library)); };
        const auto pump_until = [&](auto done) {
            for (int i = 0; i < 400 && !done(); ++i) {
                loop.run_until_idle();
                loop.wait_for_pending(1, std::chrono::milliseconds(100));
            }
            // Asks once more after the last round, so the caller can tell a condition that was met
            // from rounds that ran out.
            return done();
        };
        std::string doc = "<?xml version=\"1.0\"?><opml version=\"1.1\"><body>";
        for (int i = 0; i < kFeeds; ++i)
            doc += "<outline text=\"t\" xmlUrl=\"asset:demo/missing-" + std::to_string(i) + ".xml\"/>";
        import_finished(PickedFile(doc + "</body></opml>"));
        // A loop task at a time: the refresh of feeds that fail at once is quick.
        for (int i = 0; i < 100000 && !library.refresh_progress.get_untracked(); ++i)
            if (!loop.run_next()) loop.wait_for_pending(1, std::chrono::milliseconds(100));
        // Asserted because the next line dereferences the progress.
        ASSERT_TRUE(library.refresh_progress.get_untracked());
        const auto progress = *library.refresh_progress.get_untracked();
        // The count done is formatted without a separator, which matches the page only below
        // 1,000. Stopping at the first task that shows progress keeps it low.
        EXPECT_EQ(line(), fmt::format("Imported 1,200 feeds; refreshing {} of 1,200\u2026", progress.done));
        // The progress becomes empty when the refresh ends, and only then does the line give the
        // final result.
        ASSERT_TRUE(pump_until([&] { return !library.refresh_progress.get_untracked(); }));
        EXPECT_EQ(line(), "Refreshed 0 of 1,200 feeds \u2014 1,200 failed");
        EXPECT_EQ(zezi_l10n::strip_bidi_isolates(feeds_count_text(library)), "1,200 feeds");

        vozidero::undo_edit();
        EXPECT_TRUE(pump_until([&] { return library.feed_list.get_untracked().empty(); }));
        // The list can be empty before the undo has written its status, so the loop runs to idle
        // once more before the line is read. The redo below does the same.
        loop.run_until_idle();
        EXPECT_EQ(line(), "Undid the import of 1,200 feeds");

        vozidero::redo_edit();
        EXPECT_TRUE(pump_until([&] { return library.feed_list.get_untracked().size() == kFeeds; }));
        loop.run_until_idle();
        EXPECT_EQ(line(), "Imported 1,200 feeds") << "every feed was fetched before the undo: none is fetched again";
    });
}

TEST(Prompts, NewFolderTrimsAndTagPassesTheAnswerOn)
{
    TempEnv env;
    in_window(Store::Open, [](ManualLoop& loop, const vozidero::NewsScene&, const vozidero::LibraryState& library) {
        new_folder_answered(std::nullopt);
        new_folder_answered("  \t ");
        // Runs the loop after both the cancelled and the blank answer, so that a folder queued by
        // either would show in the list.
        loop.run_until_idle();
        EXPECT_TRUE(library.folder_list.get_untracked().empty());
        new_folder_answered("  Work  ");
        loop.run_until_idle();
        ASSERT_EQ(library.folder_list.get_untracked().size(), 1u);
        // The spaces around the name are gone in the stored folder, and the status below quotes
        // the trimmed name too.
        EXPECT_EQ(library.folder_list.get_untracked()[0].name, "Work");
        EXPECT_EQ(library.status.get_untracked(), "Created folder \u201cWork\u201d");
        tag_prompt_answered(1, std::nullopt);  // cancelled: nothing
        loop.run_until_idle();
        EXPECT_TRUE(library.tag_list.get_untracked().empty());
    });
}

}  // namespace
}  // namespace vozidero_app::test
