// Exporting the library as OPML and importing documents into it.

#include "support.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/opml.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace vozidero::test {
namespace {

using zezi::testing::ManualLoop;
using zezi::testing::on_fresh_thread;

template <class F>
void with_open_store(F&& body)
{
    on_fresh_thread([&] {
        ManualLoop loop;
        open_store();
        ASSERT_TRUE(model_store_handle());
        body(loop, library_state_get());
    });
}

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
