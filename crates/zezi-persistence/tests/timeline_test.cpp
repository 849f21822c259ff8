// The timeline live query: the marked-list rule, the limit, and re-targeting by the
// window's signals.

#include <gtest/gtest.h>

#include "container_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "zezi_persistence/timeline.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Article;
using zezi_model::InternedKey;
namespace dv = duro_vereveza;

// Runs the timeline query on a store file with one feed and four articles, and checks which keys
// are listed and when the version moves. A Scope goes through builder() to become a Query, and the
// live query follows the scope, search and marked signals of the fixture. Signal and row changes
// are delivered by dv::drain_turn, so a test drains after a change before it reads rows or the
// version.
struct Scope {
    std::uint8_t kind = 0;  // 0 all, 1 all unread, 3 starred, 4 one feed
    std::optional<InternedKey> key;
    bool operator==(const Scope&) const = default;
};

Predicate scope_predicate(const Scope& s)
{
    switch (s.kind) {
    case 1: return Eq{"is_read", SqlValue::Int(0)};
    case 3: return Eq{"is_starred", SqlValue::Int(1)};
    // A missing key becomes feed 0 instead of throwing; Scope{4, 1} gives feed = 1.
    case 4: return Eq{"feed", SqlValue::Int(static_cast<std::int64_t>(s.key.value_or(0)))};
    default: return MatchAll{};
    }
}

TimelineBuilder<Scope> builder()
{
    TimelineBuilder<Scope> b;
    b.timeline_query = [](const Scope& s, std::string_view search, std::uint64_t limit) {
        Query q;
        q.predicate = scope_predicate(s);
        // With an empty search the predicate stays that of the scope alone.
        if (!search.empty()) q = query_filter(std::move(q), Contains{"title", std::string(search)});
        // The false asks for descending order, hence the expected lists run 4, 3, 1.
        q.order = {OrderTerm{"published_at", false}};
        q.limit = limit;
        return q;
    };
    b.scope_predicate = scope_predicate;
    b.is_all_unread = [](const Scope& s) { return s.kind == 1; };
    b.all_articles = Scope{0, std::nullopt};
    b.all_unread = Scope{1, std::nullopt};
    return b;
}

class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        insert_row(*c, make_feed(1));
        for (std::int64_t id = 1; id <= 4; ++id) insert_row(*c, make_article(id, 1));
        ASSERT_TRUE(container_flush(*c));
    }
    void mark_read(InternedKey key)
    {
        auto handle = store_map_get<Article>(*c);
        zezi_model::table_update_row(zezi_model::field_handle(handle, key, "is_read", &Article::is_read), true);
        dv::drain_turn();
    }
    // Replaces the scope signal, so a test must call this first and set scope afterwards, or the
    // live query won't see the change.
    LiveQuery timeline(Scope s)
    {
        scope = dv::signal_new(s);
        return timeline_live_query<Article>(c, scope, search, marked, builder());
    }

    // Members are destroyed in reverse order, so c is released before dir.
    TempDir dir;
    ContainerRef c;
    dv::Signal<Scope> scope;
    dv::Signal<std::string> search = dv::signal_new(std::string());
    dv::Signal<std::vector<InternedKey>> marked = dv::signal_new(std::vector<InternedKey>{});
};

TEST_F(TimelineTest, AllUnreadWithoutMarksListsOnlyUnread)
{
    // Read before the live query exists, so its very first result must already leave out 2.
    mark_read(2);
    auto live = timeline(Scope{1, std::nullopt});
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{4, 3, 1}));
}

TEST_F(TimelineTest, MarkedArticlesStayListedInAllUnreadUntilTheListIsCleared)
{
    auto live = timeline(Scope{1, std::nullopt});
    dv::signal_set(marked, std::vector<InternedKey>{3});
    dv::drain_turn();
    // Article 3 is marked and 2 is not, so reading both drops only 2.
    mark_read(3);
    mark_read(2);
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{4, 3, 1}));
    // No row changes here: clearing the list alone must make the query drop 3, which is already
    // read.
    dv::signal_set(marked, std::vector<InternedKey>{});
    dv::drain_turn();
    EXPECT_EQ(live_query_rows(live), (std::vector<InternedKey>{4, 1}));
}

TEST_F(TimelineTest, MarksPlayNoPartOutsideAllUnread)
{
    for (std::uint8_t kind : {0, 3, 4}) {
        SCOPED_TRACE(static_cast<int>(kind));
        const Scope s{kind, kind == 4 ? std::optional<InternedKey>(1) : std::nullopt};
        const Query plain = builder().timeline_query(s, "", kTimelineLimit);
        const Query built = build_timeline_query(s, "", std::vector<InternedKey>{2, 1}, builder());
        EXPECT_TRUE(built == plain);
    }
    // The marks come unsorted and with a duplicate; {3, 1, 3} must end up as KeyIn {1, 3}.
    const Query unread_marked = build_timeline_query(Scope{1, std::nullopt}, "", {3, 1, 3}, builder());
    // The expected query starts from all articles, because a base limited to unread would already
    // have lost the marked ones that were read.
    Query expected = builder().timeline_query(Scope{0, std::nullopt}, "", kTimelineLimit);
    expected.predicate = filter_and(std::move(expected.predicate),
                                    filter_or(Eq{"is_read", SqlValue::Int(0)}, KeyIn{{1, 3}}));
    EXPECT_TRUE(unread_marked == expected);
}

TEST_F(TimelineTest, OnlyTheFiveHundredNewestAreListed)
{
    // Together with the four from SetUp this makes 620 articles, so the newest 500 run from 620
    // down to 121.
    for (std::int64_t id = 5; id <= 620; ++id) insert_row(*c, make_article(id, 1));
    auto live = timeline(Scope{0, std::nullopt});
    const auto keys = live_query_rows(live);
    ASSERT_EQ(keys.size(), 500u);
    EXPECT_EQ(keys.front(), 620u);
    EXPECT_EQ(keys.back(), 121u);
}

TEST_F(TimelineTest, TheSameScopeAgainLeavesTheVersionAlone)
{
    auto live = timeline(Scope{4, 1});
    dv::signal_set(scope, Scope{4, 1});
    dv::drain_turn();
    // Setting an equal scope must not count as a change, so the version is still at its starting
    // 0.
    EXPECT_EQ(live_query_version(live), 0u);
    dv::signal_set(search, std::string("Title"));
    dv::drain_turn();
    const std::uint64_t searched = live_query_version(live);
    EXPECT_GE(searched, 1u);
    dv::signal_set(scope, Scope{3, std::nullopt});
    dv::drain_turn();
    EXPECT_GT(live_query_version(live), searched);
    // No step stars an article, so an empty list shows that the query has moved to the starred
    // scope.
    EXPECT_TRUE(live_query_rows(live).empty());
}

}  // namespace
}  // namespace zezi_persistence
