// The windowed key select answers exactly what the plain key select answers: both run
// over a generated article store (real file, full-text triggers) for every scope,
// search and limit below, with publication times rising with the keys (where the
// window answers), falling and shuffled, and again after titles, read marks and
// rows changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "container_support.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/live_query.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;

constexpr std::int64_t kArticles = 3000;

enum class Layout { Rising, Falling, Shuffled };

const char* const kWords[] = {"weather", "wind", "rain", "sun", "wave", "river", "snow", "west", "calm", "Wésterly", "e-mail"};

// Feeds 1 to 6, feeds 1 to 3 in folder 1; about half the articles read, one in
// seven starred; a few without a title whose body alone holds the words.
void fill(ModelContainer& c, Layout layout)
{
    std::mt19937 rng(20261216 + static_cast<unsigned>(layout));
    exec_ok(c, "INSERT INTO folders (id, name, position) VALUES (1, 'F', 0)");
    for (int feed = 1; feed <= 6; ++feed)
        exec_ok(c, "INSERT INTO feeds (id, feed_url, title, folder, position) VALUES (?, ?, 'f', ?, ?)",
                {SqlValue::Int(feed), SqlValue::Text("u" + std::to_string(feed)),
                 feed <= 3 ? SqlValue::Int(1) : SqlValue::Null(), SqlValue::Int(feed)});
    std::vector<std::int64_t> times(kArticles);
    for (std::int64_t i = 0; i < kArticles; ++i) times[static_cast<std::size_t>(i)] = 10 * (i / 2);  // pairs tie
    if (layout == Layout::Falling) std::reverse(times.begin(), times.end());
    if (layout == Layout::Shuffled) std::shuffle(times.begin(), times.end(), rng);
    exec_ok(c, "BEGIN");
    for (std::int64_t id = 1; id <= kArticles; ++id) {
        std::string title = std::string(kWords[rng() % std::size(kWords)]) + " " + kWords[rng() % std::size(kWords)];
        const bool body_only = rng() % 11 == 0;
        // Some words only in the author or the summary.
        const SqlValue author = rng() % 13 == 0 ? SqlValue::Text(kWords[rng() % std::size(kWords)]) : SqlValue::Null();
        const SqlValue summary =
            rng() % 5 == 0 ? SqlValue::Text(std::string("about ") + kWords[rng() % std::size(kWords)]) : SqlValue::Null();
        exec_ok(c,
                "INSERT INTO articles (id, guid, feed, title, author, summary, published_at, is_read, is_starred, "
                "first_seen_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 0)",
                {SqlValue::Int(id), SqlValue::Text("g" + std::to_string(id)),
                 SqlValue::Int(static_cast<std::int64_t>(1 + rng() % 6)),
                 body_only ? SqlValue::Null() : SqlValue::Text(title), author, summary,
                 SqlValue::Int(times[static_cast<std::size_t>(id - 1)]), SqlValue::Int(static_cast<std::int64_t>(rng() % 2)),
                 SqlValue::Int(rng() % 7 == 0 ? 1 : 0)});
        if (body_only)
            exec_ok(c, "INSERT INTO article_bodies (article, content_html) VALUES (?, ?)",
                    {SqlValue::Int(id), SqlValue::Text("<p>" + title + "</p>")});
    }
    exec_ok(c, "COMMIT");
}

Predicate search(std::string match)
{
    Predicate own = Matches{match, vozidero::model_decls::article_full_text};
    Predicate body = Related{RelationQuantifier::Any, 0, "articles", "body", "article_bodies",
                             box(Matches{std::move(match), vozidero::model_decls::body_full_text})};
    return filter_or(std::move(own), std::move(body));
}

struct NamedScope {
    const char* name;
    Predicate (*make)();
};

const NamedScope kScopes[] = {
    {"all", [] { return Predicate(MatchAll{}); }},
    {"unread", [] { return Predicate(Eq{"is_read", SqlValue::Int(0)}); }},
    {"starred", [] { return Predicate(Eq{"is_starred", SqlValue::Int(1)}); }},
    {"feed", [] { return Predicate(Eq{"feed", SqlValue::Int(3)}); }},
    {"folder",
     [] {
         return Predicate(
             Related{RelationQuantifier::Any, 0, "articles", "feed", "feeds", box(Eq{"folder", SqlValue::Int(1)})});
     }},
    {"unread or marked",
     [] {
         return filter_or(Predicate(Eq{"is_read", SqlValue::Int(0)}), Predicate(KeyIn{{7, 2990, 2999}}));
     }},
};

std::vector<std::int64_t> keys_of(ModelContainer& c, const CompileResult& compiled)
{
    std::vector<std::int64_t> keys;
    if (!compiled) {
        ADD_FAILURE() << query_error_message(compiled.error());
        return keys;
    }
    for (const auto& row : rows_of(c, compiled->sql, compiled->params)) keys.push_back(*row[0].as_int());
    return keys;
}

// How the statement chose: its own cut, read instead of its rows.
struct Cut {
    bool window = false;  // the window answered
    bool few = false;     // else the index's few matches were read by key
};

Cut cut_of(ModelContainer& c, const CompiledQuery& compiled)
{
    const std::string head = compiled.sql.substr(0, compiled.sql.rfind(" SELECT zezi_k FROM ("));
    const auto tail_params = static_cast<std::size_t>(
        std::count(compiled.sql.begin() + static_cast<std::ptrdiff_t>(head.size()), compiled.sql.end(), '?'));
    std::vector<SqlValue> params(compiled.params.begin(), compiled.params.end() - static_cast<std::ptrdiff_t>(tail_params));
    const auto rows = rows_of(c, head + " SELECT ok, few FROM zezi_cut", params);
    if (rows.size() != 1) {
        ADD_FAILURE() << "no cut";
        return {};
    }
    const auto is_one = [](const SqlValue& v) { return v.as_int() && *v.as_int() == 1; };
    return Cut{is_one(rows[0][0]), is_one(rows[0][1])};
}

struct Chosen {
    int window = 0;
    int by_key = 0;
};

// Every scope, search and limit answers as the plain select; how many of them the
// window answered and the read by key.
Chosen expect_as_plain(ModelContainer& c)
{
    Chosen chosen;
    const QueryCatalog catalog = take_query_catalog(c);
    for (const NamedScope& scope : kScopes) {
        for (const char* match : {"\"w\"*", "\"we\"*", "\"rain\"*", "\"sun\" \"w\"*", "\"zzz\"*", "\"c\"*",
                                  "\"westerly\"", "\"e-mail\"*", "\"wind rain\"*", "\"—\"*"}) {
            for (std::uint64_t limit : {1u, 40u, 500u}) {
                SCOPED_TRACE(std::string(scope.name) + " / " + match + " / " + std::to_string(limit));
                Query q{limit, filter_and(scope.make(), search(match)), {}};
                q = query_order_by(std::move(q), OrderTerm{"published_at", false});
                const auto plain = keys_of(c, build_key_select("articles", q, catalog));
                const auto windowed_sql = build_windowed_key_select("articles", q, catalog);
                EXPECT_TRUE(windowed_sql);
                if (!windowed_sql) continue;
                EXPECT_TRUE(windowed_sql->sql.starts_with("WITH zezi_window"));
                EXPECT_EQ(keys_of(c, windowed_sql), plain);
                const Cut cut = cut_of(c, *windowed_sql);
                chosen.window += cut.window;
                chosen.by_key += cut.few;
            }
        }
    }
    return chosen;
}

TEST(WindowedKeySelect, AnswersAsThePlainSelectOverAGeneratedStore)
{
    for (Layout layout : {Layout::Rising, Layout::Falling, Layout::Shuffled}) {
        SCOPED_TRACE(static_cast<int>(layout));
        TempDir dir;
        auto c = open_store(dir / "store.db");
        ASSERT_TRUE(c);
        fill(*c, layout);
        const Chosen chosen = expect_as_plain(*c);
        // Where keys follow time the window answers most searches; rarer words are
        // read by key in every layout.
        if (layout == Layout::Rising) {
            EXPECT_GT(chosen.window, 15);
        }
        EXPECT_GT(chosen.by_key, 10);
        // Titles rewritten, read marks moved: the answers follow the rows as they are now.
        exec_ok(*c, "UPDATE articles SET title = 'calm river' WHERE id % 3 = 0");
        exec_ok(*c, "UPDATE articles SET title = 'west wind', is_read = 1 - is_read WHERE id % 7 = 0");
        exec_ok(*c, "DELETE FROM articles WHERE id % 11 = 0");
        (void)expect_as_plain(*c);
    }
}

// How the statement reads each kind of search: a scope with fewer candidates than
// the window holds is answered by the window whatever the search matches; past the
// window, few index matches are read by key and many are tested in order.
TEST(WindowedKeySelect, ChoosesTheWindowTheReadByKeyOrTheWalk)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    fill(*c, Layout::Shuffled);
    const QueryCatalog catalog = take_query_catalog(*c);
    enum class Read { Window, ByKey, Walk };
    struct Case {
        const char* what;
        Predicate (*scope)();
        std::uint64_t limit;
        const char* match;
        Read read;
    };
    // Feed 3 holds about 500 articles, the unread about 1500, the starred about 430;
    // "westerly" is in about a fifth of the articles.
    const auto feed = [] { return Predicate(Eq{"feed", SqlValue::Int(3)}); };
    const auto unread = [] { return Predicate(Eq{"is_read", SqlValue::Int(0)}); };
    const auto starred = [] { return Predicate(Eq{"is_starred", SqlValue::Int(1)}); };
    const Case cases[] = {
        {"small scope, no match", feed, 500, "\"zzz\"*", Read::Window},
        {"small scope, some matches", feed, 500, "\"westerly\"", Read::Window},
        {"full window, enough matches", unread, 40, "\"w\"*", Read::Window},
        {"full window, no match", unread, 40, "\"zzz\"*", Read::ByKey},
        {"full window, many matches elsewhere", starred, 40, "\"westerly\"", Read::Walk},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        Query q{test.limit, filter_and(test.scope(), search(test.match)), {}};
        q = query_order_by(std::move(q), OrderTerm{"published_at", false});
        const auto windowed = build_windowed_key_select("articles", q, catalog);
        ASSERT_TRUE(windowed);
        const Cut cut = cut_of(*c, *windowed);
        EXPECT_EQ(cut.window ? Read::Window : cut.few ? Read::ByKey : Read::Walk, test.read);
        EXPECT_EQ(keys_of(*c, windowed), keys_of(*c, build_key_select("articles", q, catalog)));
    }
}

TEST(WindowedKeySelect, OtherQueriesCompileAsThePlainSelect)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    ASSERT_TRUE(c);
    const QueryCatalog catalog = take_query_catalog(*c);
    const auto ordered = [](Query q) { return query_order_by(std::move(q), OrderTerm{"published_at", false}); };
    const Query cases[] = {
        ordered(Query{std::nullopt, search("\"w\"*"), {}}),                                    // no limit
        ordered(Query{500, Eq{"is_read", SqlValue::Int(0)}, {}}),                              // no match
        ordered(Query{500, Not{box(search("\"w\"*"))}, {}}),                                   // under NOT
        ordered(Query{500, filter_and(search("\"w\"*"), search("\"r\"*")), {}}),               // two matches
        query_order_by(Query{500, Matches{"\"w\"*", vozidero::model_decls::article_full_text}, {}},
                       OrderTerm{"", false, true}),                                            // rank order
    };
    for (const Query& q : cases) {
        const auto windowed = build_windowed_key_select("articles", q, catalog);
        const auto plain = build_key_select("articles", q, catalog);
        ASSERT_TRUE(windowed && plain);
        EXPECT_EQ(windowed->sql, plain->sql);
        EXPECT_EQ(windowed->params, plain->params);
    }
}

}  // namespace
}  // namespace zezi_persistence
