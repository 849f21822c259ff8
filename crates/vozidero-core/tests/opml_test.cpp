// Exporting the library as OPML and importing documents into it.

#include <fmt/format.h>

#include "support.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/opml.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/registry.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace vozidero::test {
namespace {

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

TEST(Opml, ImportThenExportRoundTripsTheSubscriptions)
{
    std::string exported;
    {
        TempHome home;
        with_open_store([&](ManualLoop& loop, const LibraryState& state) {
            with_store([](zp::ModelContainer& c) {
                const auto tech = ensure_folder(c, "Tech & \"Science\"");
                ensure_folder(c, "Empty");
                ensure_folder(c, "Alpha");
                ensure_feed(c, "https://a.example/feed?x=1&y=2", "A & \"B\"", tech);
                ensure_feed(c, "https://b.example/feed", "B", std::nullopt);
            });
            loop.run_until_idle();
            std::vector<std::string> folders;  // in the order they were made
            for (const FolderRow& f : state.folder_list.get_untracked()) folders.push_back(f.name);
            EXPECT_EQ(folders, (std::vector<std::string>{"Tech & \"Science\"", "Empty", "Alpha"}));
            auto text = export_opml();
            ASSERT_TRUE(text) << text.error();
            exported = *text;
            EXPECT_EQ(exported.find("Empty"), std::string::npos);
            EXPECT_EQ(state.feed_list.get_untracked().size(), 2u);
        });
    }
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        EXPECT_EQ(import_to_end(loop, exported), (ImportCounts{2, 0}));
        EXPECT_EQ(state.status.get_untracked(), "Imported 2 feeds");
        const auto feeds = state.feed_list.get_untracked();
        ASSERT_EQ(feeds.size(), 2u);
        EXPECT_EQ(feeds[0].title, "A & \"B\"");
        EXPECT_EQ(feeds[0].feed_url, "https://a.example/feed?x=1&y=2");
        EXPECT_EQ(feeds[0].folder, folder_key("Tech & \"Science\""));
        EXPECT_EQ(feeds[1].folder, std::nullopt);
        ASSERT_EQ(state.folder_list.get_untracked().size(), 1u);
        auto again = export_opml();
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, exported);
        EXPECT_EQ(import_to_end(loop, exported), (ImportCounts{0, 2}));
        EXPECT_EQ(state.status.get_untracked(), "Imported 0 feeds (2 already subscribed)");
    });
}

// Each new feed goes after the largest position stored; a feed already
// subscribed (stored at an earlier launch) keeps its place and takes none, and
// so does a feed listed twice.
TEST(Opml, ImportedFeedsFollowTheLastStoredPosition)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        with_store([](zp::ModelContainer& c) {
            ensure_feed(c, "https://b.example/feed", "B", std::nullopt);
            ensure_feed(c, "https://c.example/feed", "C", std::nullopt);
        });
        loop.run_until_idle();
    });
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        const std::string document =
            "<opml version=\"2.0\"><body><outline text=\"N\"><outline text=\"X\" xmlUrl=\"https://x.example/feed\"/>"
            "<outline text=\"B\" xmlUrl=\"https://b.example/feed\"/></outline>"
            "<outline text=\"Y\" xmlUrl=\"https://y.example/feed\"/>"
            "<outline text=\"Y again\" xmlUrl=\"https://y.example/feed\"/></body></opml>";
        EXPECT_EQ(import_to_end(loop, document), (ImportCounts{2, 2}));
        const auto positions = rows_of("SELECT feed_url, position FROM feeds ORDER BY position");
        EXPECT_EQ(positions, (std::vector<std::vector<V>>{{V::Text("https://b.example/feed"), V::Real(1.0)},
                                                          {V::Text("https://c.example/feed"), V::Real(2.0)},
                                                          {V::Text("https://x.example/feed"), V::Real(3.0)},
                                                          {V::Text("https://y.example/feed"), V::Real(4.0)}}));
        EXPECT_EQ(text_of("SELECT title FROM feeds WHERE feed_url = ?", {V::Text("https://b.example/feed")}), "B");
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE folder IS NOT NULL"), 1);
        EXPECT_EQ(container().write_failure, std::nullopt);
    });
}

// An earlier launch's library of feeds B and C (positions 1 and 2).
void seed_two_feeds()
{
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        with_store([](zp::ModelContainer& c) {
            ensure_feed(c, "https://b.example/feed", "B", std::nullopt);
            ensure_feed(c, "https://c.example/feed", "C", std::nullopt);
        });
        loop.run_until_idle();
    });
}

std::string document_of(const std::vector<std::string>& addresses)
{
    std::string document = "<opml version=\"2.0\"><body>";
    for (const std::string& address : addresses)
        document += fmt::format("<outline text=\"{0}\" xmlUrl=\"{0}\"/>", address);
    return document + "</body></opml>";
}

std::vector<std::string> stored_addresses_in_place_order()
{
    std::vector<std::string> out;
    for (const auto& row : rows_of("SELECT feed_url FROM feeds ORDER BY position, id")) out.push_back(*row[0].as_text());
    return out;
}

// While the library cannot be written (the file read-only from the start), an
// import of a list longer than a batch gives each feed a place of its own after
// the feeds stored before, in the document's order: the places come from the
// feeds the model store holds, those not yet written included.
TEST(Opml, AnImportWhoseWritesFailGivesEachFeedAPlaceOfItsOwn)
{
    TempHome home;
    seed_two_feeds();
    zp::testing::ImmutableFile locked(home.database());
    if (!locked.made()) GTEST_SKIP() << "no immutable files here";
    std::vector<std::string> addresses;
    for (std::size_t i = 0; i < 2 * kImportBatch + 100; ++i) addresses.push_back(fmt::format("https://f.example/{}", i));
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        zp::ModelContainer& c = container();
        PacingClock pacing(c);
        EXPECT_EQ(import_to_end(loop, document_of(addresses)), (ImportCounts{addresses.size(), 0}));
        EXPECT_NE(c.write_failure, std::nullopt);
        ASSERT_TRUE(locked.release());
        pacing.pass();
        flush_pending(c);  // what the retry's timer runs when the wait ends
        EXPECT_EQ(c.write_failure, std::nullopt);
        std::vector<std::string> expected{"https://b.example/feed", "https://c.example/feed"};
        expected.insert(expected.end(), addresses.begin(), addresses.end());
        EXPECT_EQ(stored_addresses_in_place_order(), expected);
        EXPECT_EQ(count_of("SELECT count(DISTINCT position) FROM feeds"), static_cast<std::int64_t>(expected.size()));
        loop.run_until_idle();
        std::vector<std::string> listed;
        for (const FeedRow& row : state.feed_list.get_untracked()) listed.push_back(row.feed_url);
        EXPECT_EQ(listed, expected);
    });
}

// While the library cannot be written, new feeds and folders are placed after the
// largest position of the rows still waiting, not after the last of them to have
// changed first: a stored row renamed after the new ones were made comes after
// them in that order, with a smaller position.
TEST(Opml, APlaceWhileWritesFailFollowsTheLargestPendingPosition)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        with_store([](zp::ModelContainer& c) {
            ensure_folder(c, "F1");
            ensure_folder(c, "F2");
            ensure_feed(c, "https://b.example/feed", "B", std::nullopt);
            ensure_feed(c, "https://c.example/feed", "C", std::nullopt);
        });
        loop.run_until_idle();
    });
    zp::testing::ImmutableFile locked(home.database());
    if (!locked.made()) GTEST_SKIP() << "no immutable files here";
    with_open_store([&](ManualLoop&, const LibraryState&) {
        zp::ModelContainer& c = container();
        PacingClock pacing(c);
        ensure_folder(c, "G1");
        ensure_folder(c, "G2");
        ensure_feed(c, "https://x.example/feed", "X", std::nullopt);
        ensure_feed(c, "https://y.example/feed", "Y", std::nullopt);
        EXPECT_NE(c.write_failure, std::nullopt);
        const auto first_folder = static_cast<zm::InternedKey>(folder_key("F1"));
        ASSERT_TRUE(zp::get_or_load<Folder>(c, first_folder));
        zm::table_update_row(zm::field_handle(zp::store_map_get<Folder>(c), first_folder, "name", &Folder::name),
                             std::string("F1 renamed"));
        const auto first_feed = static_cast<zm::InternedKey>(feed_key("https://b.example/feed"));
        ASSERT_TRUE(zp::get_or_load<Feed>(c, first_feed));
        zm::table_update_row(zm::field_handle(zp::store_map_get<Feed>(c), first_feed, "title", &Feed::title),
                             std::string("B renamed"));
        const std::int64_t folder = ensure_folder(c, "G3");
        const std::int64_t feed = ensure_feed(c, "https://z.example/feed", "Z", std::nullopt);
        EXPECT_EQ(zm::row_copy(zp::store_map_get<Folder>(c), static_cast<zm::InternedKey>(folder))->position, 5.0);
        EXPECT_EQ(zm::row_copy(zp::store_map_get<Feed>(c), static_cast<zm::InternedKey>(feed))->position, 5.0);
    });
}

// While the library cannot be written, the person unsubscribes from B and then
// imports a list that holds it: B's removal is not written yet, so the file still
// holds it, but it is no longer subscribed: the import subscribes to it again, and
// it is in the file once the file can be written, and in the sidebar.
TEST(Opml, AFeedWhoseRemovalIsNotWrittenYetIsImportedAgain)
{
    TempHome home;
    seed_two_feeds();
    zp::testing::ImmutableFile locked(home.database());
    if (!locked.made()) GTEST_SKIP() << "no immutable files here";
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        zp::ModelContainer& c = container();
        PacingClock pacing(c);
        // The window the person unsubscribes in.
        dv::with_owner(dv::root_owner(), [] { dv::context_provide(news_scene_new()); });
        unsubscribe(feed_key("https://b.example/feed"));
        loop.run_until_idle();
        EXPECT_EQ(state.feed_list.get_untracked().size(), 1u);
        EXPECT_NE(c.write_failure, std::nullopt);
        const std::vector<std::string> list{"https://b.example/feed", "https://x.example/feed", "https://y.example/feed"};
        EXPECT_EQ(import_to_end(loop, document_of(list)), (ImportCounts{3, 0}));
        EXPECT_EQ(state.status.get_untracked(), "Imported 3 feeds");
        ASSERT_TRUE(locked.release());
        pacing.pass();
        flush_pending(c);  // what the retry's timer runs when the wait ends
        EXPECT_EQ(c.write_failure, std::nullopt);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds WHERE feed_url = 'https://b.example/feed'"), 1);
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 4);
        loop.run_until_idle();
        std::vector<std::string> listed;
        for (const FeedRow& row : state.feed_list.get_untracked()) listed.push_back(row.feed_url);
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(listed, (std::vector<std::string>{"https://b.example/feed", "https://c.example/feed",
                                                    "https://x.example/feed", "https://y.example/feed"}));
    });
}

// Another program stored a feed of the list under a key of its own while this one
// runs: the library refuses the import's feed of that address, and it is not
// counted as imported, also when the rows beside a refusal are written a few at a
// loop task (here as few as can be, as on a busy machine).
TEST(Opml, AFeedTheLibraryRefusesIsNotCountedAsImported)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        container().row_by_row_task = std::chrono::milliseconds(0);
        {
            auto other = zp::sqlite_open(zp::SqliteOptions{.location = home.database()});
            ASSERT_TRUE(other);
            ASSERT_TRUE((*other)->execute("INSERT INTO feeds (id, feed_url, title, position) VALUES "
                                          "(7, 'https://x.example/feed', 'Theirs', 9)",
                                          {}));
        }
        const std::vector<std::string> list{"https://x.example/feed", "https://y.example/feed"};
        EXPECT_EQ(import_to_end(loop, document_of(list)), (ImportCounts{1, 0}));
        EXPECT_EQ(state.status.get_untracked(), "Imported 1 feed");
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 2);
        EXPECT_EQ(text_of("SELECT title FROM feeds WHERE feed_url = 'https://x.example/feed'"), "Theirs");
    });
}

TEST(Opml, ExportPassesTheWriterErrorOn)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState&) {
        with_store([](zp::ModelContainer& c) { ensure_feed(c, "https://a.example/", "bad \xff title", std::nullopt); });
        loop.run_until_idle();
        auto text = export_opml();
        ASSERT_FALSE(text);
        EXPECT_TRUE(text.error().starts_with("non-UTF-8 output")) << text.error();
    });
}

TEST(Opml, UnreadableDocumentsCreateNothing)
{
    TempHome home;
    with_open_store([&](ManualLoop& loop, const LibraryState& state) {
        EXPECT_EQ(import_opml("<opml><body/></opml>", [](ImportCounts) { ADD_FAILURE() << "an import ended"; }),
                  std::unexpected(std::string("not an OPML document (no <body> of outlines)")));
        auto malformed = import_opml("</x>");
        ASSERT_FALSE(malformed);
        EXPECT_TRUE(malformed.error().starts_with("malformed OPML: "));
        loop.run_until_idle();
        EXPECT_EQ(state.status.get_untracked(), "");
        EXPECT_EQ(count_of("SELECT count(*) FROM feeds"), 0);
    });
}

}  // namespace
}  // namespace vozidero::test
