/*
 * Builds the filters and queries that choose articles by scope and search, and runs those that
 * count, mark and prune them. A scope is a kind number with a key; scope_predicate turns it into
 * the filter that the timeline, the counts and the marking share. Marking and pruning first choose
 * keys and then work in batches, each flushed at its end. Pending changes are mostly flushed
 * before a read too, since SQL sees only what is stored.
 */
#include "vozidero_core/queries.hpp"

#include <algorithm>

#include "vozidero_core/actions.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/compile.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence/relations.hpp"

namespace vozidero {

namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

// An article matches through its own full-text index or through that of its body. Each side has to
// match the whole expression alone: with one of two words only in the article's own text and the
// other only in the body, the article is not found.
zp::Predicate full_text_search(std::string match)
{
    zp::Predicate own = zp::Matches{match, model_decls::article_full_text};
    zp::Predicate body = zp::Related{zp::RelationQuantifier::Any, 0, "articles", "body", "article_bodies",
                                     zp::box(zp::Matches{std::move(match), model_decls::body_full_text})};
    return zp::filter_or(std::move(own), std::move(body));
}

// Splits at Unicode white space.
std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    std::string current;
    std::size_t at = 0;
    while (at < text.size()) {
        // One code point: reuse trim_unicode to tell white space from the rest.
        std::size_t n = 1;
        const auto b = static_cast<unsigned char>(text[at]);
        // The lead byte gives the length of a UTF-8 sequence. A stray continuation byte passes as
        // one byte and a sequence cut off at the end is clipped, so the position moves on by at
        // least one and stays within the text.
        if (b >= 0xF0) n = 4; else if (b >= 0xE0) n = 3; else if (b >= 0xC0) n = 2;
        n = std::min(n, text.size() - at);
        const std::string_view cp = text.substr(at, n);
        if (trim_unicode(cp).empty()) {
            if (!current.empty()) words.push_back(std::move(current));
            current.clear();
        } else {
            current.append(cp);
        }
        at += n;
    }
    if (!current.empty()) words.push_back(std::move(current));
    return words;
}

}  // namespace

// The key matters only to kinds 4, 5 and 6, where it names a feed, a folder or a tag. A kind
// without a case, such as 0, selects every article.
zp::Predicate scope_predicate(std::uint8_t kind, std::int64_t key)
{
    switch (kind) {
        case 1:
            return zp::Eq{"is_read", zp::SqlValue::Int(0)};
        case 2:
            // The bound is fixed when the filter is built: a query kept past midnight still starts
            // at the earlier day's midnight.
            return zp::Ge{"published_at", zp::SqlValue::Int(local_midnight(now_unix_seconds()))};
        case 3:
            return zp::Eq{"is_starred", zp::SqlValue::Int(1)};
        case 4:
            return zp::Eq{"feed", zp::SqlValue::Int(key)};
        case 5:
            return zp::Related{zp::RelationQuantifier::Any, 0, "articles", "feed", "feeds",
                               zp::box(zp::Eq{"folder", zp::SqlValue::Int(key)})};
        case 6:
            return zp::Related{zp::RelationQuantifier::Any, 0, "articles", "tags", "tags",
                               zp::box(zp::KeyIn{{static_cast<std::uint64_t>(key)}})};
        default:
            return zp::MatchAll{};
    }
}

// Quotes each word, so that one like OR or NOT is looked up and not read as an operator, and lets
// the last match as a prefix, so that a half-typed word finds something: rust "async i becomes
// "rust" "async" "i"*.
std::string search_match_text(std::string_view text)
{
    std::vector<std::string> words;
    for (std::string word : words_of(text)) {
        // A quote inside a word would end its quoted string early. A word of nothing but quotes
        // becomes empty and is left out.
        std::erase(word, '"');
        if (!word.empty()) words.push_back(std::move(word));
    }
    if (words.empty()) return "\"\"";
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) out += ' ';
        out += '"' + words[i] + '"';
    }
    return out + "*";
}

zp::Query timeline_query(std::uint8_t kind, std::int64_t key, std::string_view search, std::uint64_t limit)
{
    zp::Query query = zp::query_filter(zp::Query{}, scope_predicate(kind, key));
    query = zp::query_order_by(std::move(query), zp::OrderTerm{"published_at", false, false});
    query.limit = limit;
    const std::string trimmed = trim_unicode(search);
    if (trimmed.empty()) return query;
    return zp::query_filter(std::move(query), full_text_search(search_match_text(trimmed)));
}

zp::Query without_feeds(zp::Query query, std::span<const std::int64_t> feeds)
{
    if (feeds.empty()) return query;
    std::vector<zp::SqlValue> keys;
    keys.reserve(feeds.size());
    for (const std::int64_t feed : feeds) keys.push_back(zp::SqlValue::Int(feed));
    return zp::query_filter(std::move(query), zp::NotIn{"feed", std::move(keys)});
}

zp::Query scope_count_query(std::uint8_t kind, std::int64_t key, bool unread)
{
    zp::Predicate filter = scope_predicate(kind, key);
    if (unread) filter = zp::filter_and(std::move(filter), zp::Predicate(zp::Eq{"is_read", zp::SqlValue::Int(0)}));
    return zp::query_filter(zp::Query{}, std::move(filter));
}

zp::LiveQuery scope_count(const zp::ContainerRef& c, std::uint8_t kind, std::int64_t key)
{
    return zp::live_query<Article>(c, scope_count_query(kind, key, false), std::nullopt, zp::LiveMode::Count);
}

// A count the caller already has is handed to the live query, so it has to be of this same scope's
// unread articles.
zp::LiveQuery scope_unread_count(const zp::ContainerRef& c, std::uint8_t kind, std::int64_t key,
                                 std::optional<std::uint64_t> known)
{
    zp::Query query = scope_count_query(kind, key, true);
    if (known) return zp::live_query_counted<Article>(c, std::move(query), *known);
    return zp::live_query<Article>(c, std::move(query), std::nullopt, zp::LiveMode::Count);
}

zp::LiveQuery feed_unread_counts(const zp::ContainerRef& c,
                                 std::optional<std::unordered_map<std::int64_t, std::uint64_t>> known)
{
    return zp::live_query_grouped_count<Article>(c, zp::query_filter(zp::Query{}, scope_predicate(1, 0)), "feed",
                                                 std::move(known));
}

// An empty result means that the counts could not be had, which is not the same as counts of zero.
// Each statement after the first runs only while those before it succeeded, so a failure is
// reported once, near the end, and no partly filled counts are returned.
std::optional<UnreadCounts> unread_counts(zp::ModelContainer& c)
{
    flush_pending(c);
    if (zp::writes_pending(c)) return std::nullopt;  // the flush failed: the rows differ from the model
    auto ints = [](const zp::SqlRow& row, std::size_t at) {
        const auto values = row.values();
        return at < values.size() ? values[at].as_int() : nullptr;
    };
    UnreadCounts counts;
    std::unordered_map<std::int64_t, std::uint64_t> in_feed;  // every article of each feed
    std::uint64_t articles = 0;
    auto driver = zp::driver_borrow_mut(c);
    // SQLite counts these in the indexes without handing over a row per article.
    auto r = (*driver)->query("SELECT feed, count(*) FROM articles GROUP BY feed", {}, [&](const zp::SqlRow& row) {
        const auto* feed = ints(row, 0);
        const auto* n = ints(row, 1);
        if (!n || *n < 0) return;
        articles += static_cast<std::uint64_t>(*n);
        if (feed) in_feed[*feed] = static_cast<std::uint64_t>(*n);
    });
    if (r)
        r = (*driver)->query("SELECT count(*) FROM articles WHERE is_read = 0", {}, [&](const zp::SqlRow& row) {
            if (const auto* n = ints(row, 0); n && *n > 0) counts.total = static_cast<std::uint64_t>(*n);
        });
    // The keys of the smaller side, the read articles or the unread ones, then
    // each feed's share of them; with none, no article needs to be visited.
    const bool by_read = counts.total * 2 > articles;
    // Of 1000 articles with 900 unread, 1800 > 1000 picks the 100 read keys; with 100 unread, 200
    // is not above 1000 and the 100 unread keys are taken.
    std::vector<std::int64_t> keys;
    if (r)
        r = (*driver)->query(by_read ? "SELECT id FROM articles WHERE is_read > 0"
                                     : "SELECT id FROM articles WHERE is_read = 0",
                             {}, [&](const zp::SqlRow& row) {
                                 if (const auto* id = ints(row, 0)) keys.push_back(*id);
                             });
    std::unordered_map<std::int64_t, std::uint64_t> share;
    if (r && !keys.empty()) {
        // The binary search made for each article below needs sorted keys, and the statements
        // above ask for no order.
        std::sort(keys.begin(), keys.end());
        r = (*driver)->query("SELECT feed, id FROM articles", {}, [&](const zp::SqlRow& row) {
            const auto* feed = ints(row, 0);
            const auto* id = ints(row, 1);
            if (feed && id && std::binary_search(keys.begin(), keys.end(), *id)) ++share[*feed];
        });
    }
    if (!r) {
        zp::report_error(c, r.error());
        return std::nullopt;
    }
    if (!by_read) {
        counts.by_feed = std::move(share);
        return counts;
    }
    // Here the share counts read articles, so a feed's unread ones are the rest: 50 articles with
    // 12 read leave 38. Taking the smaller number off keeps the unsigned subtraction from
    // wrapping. Feeds with nothing unread get no entry, as when the unread keys were counted.
    for (const auto& [feed, n] : in_feed) {
        const auto read = share.find(feed);
        const std::uint64_t unread = n - std::min(n, read == share.end() ? 0 : read->second);
        if (unread > 0) counts.by_feed.emplace(feed, unread);
    }
    return counts;
}

// Gives SQLite's query planner fixed figures, as for a library of a million articles, instead of
// measuring the table. Figures already there for any index of the articles are left as they are.
void seed_planner_statistics(zp::ModelContainer& c)
{
    constexpr std::int64_t kRows = 1'000'000;
    // Rows per distinct value of each indexed article column.
    auto rows_per_value = [](std::string_view column) -> std::int64_t {
        if (column == "feed") return 100;
        if (column == "is_read") return kRows / 2;
        if (column == "is_starred") return 1000;  // few articles are starred
        return 1;
    };
    auto run = [&](std::string_view sql, std::vector<zp::SqlValue> values = {}) {
        auto r = zp::container_execute(c, sql, values);
        if (!r) zp::report_error(c, r.error());
        return r.has_value();
    };
    // Collects all the texts before returning, so that the driver is no longer borrowed when the
    // loops below run further statements.
    auto texts = [&](std::string_view sql, std::vector<zp::SqlValue> values) {
        std::vector<std::string> out;
        auto driver = zp::driver_borrow_mut(c);
        auto r = (*driver)->query(sql, values, [&](const zp::SqlRow& row) {
            const zp::SqlValue v = row.get(0);
            if (const auto* t = v.as_text()) out.push_back(*t);
        });
        if (!r) zp::report_error(c, r.error());
        return out;
    };
    // Creates sqlite_stat1 when missing; analysing the schema table reads no rows.
    if (!run("ANALYZE sqlite_schema")) return;
    if (!texts("SELECT idx FROM sqlite_stat1 WHERE tbl = 'articles'", {}).empty()) return;
    for (const std::string& index : texts("SELECT name FROM pragma_index_list('articles')", {})) {
        // The figures are the number of rows, then for each leading run of the index's columns how
        // many rows share its values. An index on is_read and published_at gets 1000000 500000 1;
        // one on feed and is_read gets 1000000 100 100, as a further column never widens a group.
        std::string stat = std::to_string(kRows);
        std::int64_t rows = kRows;  // rows that share the values of the columns so far
        for (const std::string& column :
             texts("SELECT name FROM pragma_index_info(?) ORDER BY seqno", {zp::SqlValue::Text(index)})) {
            rows = std::min(rows, rows_per_value(column));
            stat += ' ';
            stat += std::to_string(rows);
        }
        if (!run("INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES ('articles', ?, ?)",
                 {zp::SqlValue::Text(index), zp::SqlValue::Text(stat)}))
            return;
    }
    // Loads the new figures into the planner.
    (void)run("ANALYZE sqlite_schema");
}

// Flushes first so that the SQL sees the latest changes. A query that cannot be compiled is
// reported and gives no keys.
std::vector<std::int64_t> query_article_keys(zp::ModelContainer& c, const zp::Query& query)
{
    flush_pending(c);
    auto compiled = zp::build_key_select("articles", query, zp::take_query_catalog(c));
    if (!compiled) {
        zp::report_error(c, zp::PersistError{zp::query_error_message(compiled.error()), zp::PersistErrorKind::Schema});
        return {};
    }
    std::vector<std::int64_t> keys;
    for (zm::InternedKey k : zp::query_rows(c, compiled->sql, compiled->params))
        keys.push_back(static_cast<std::int64_t>(k));
    return keys;
}

namespace {

// Selects only articles whose mark would change: marking as read takes those with is_read = 0,
// marking as unread those with 1.
zp::Query marking_query(std::uint8_t kind, std::int64_t key, bool read)
{
    return zp::query_filter(zp::Query{}, zp::filter_and(scope_predicate(kind, key),
                                                        zp::Predicate(zp::Eq{"is_read", zp::SqlValue::Int(read ? 0 : 1)})));
}

}  // namespace

ScopeMarking scope_marking_new(zp::ModelContainer& c, std::uint8_t kind, std::int64_t key, bool read)
{
    // The newest, which the scope's timeline lists, go last: the timeline keeps
    // its rows until the last batch instead of listing others after every batch.
    // The rest go in key order, so that a batch writes few pages.
    zp::Query newest = zp::query_order_by(marking_query(kind, key, read), zp::OrderTerm{"published_at", false, false});
    newest.limit = kTimelineRows;
    ScopeMarking marking{kind, key, read, query_article_keys(c, newest), std::nullopt, false};
    // Sorted because next_marking_batch looks keys up here by binary search.
    std::sort(marking.newest.begin(), marking.newest.end());
    return marking;
}

// Walks the scope by key behind a cursor, leaving out the newest list, and hands that list out as
// the last batch; an empty batch means the marking is finished. The cursor relies on keys arriving
// in ascending order. It also moves past an article whose mark could not be stored, so the walk
// does not choose it again.
std::vector<std::int64_t> next_marking_batch(zp::ModelContainer& c, ScopeMarking& marking)
{
    std::vector<std::int64_t> batch;
    // Keys of the newest list are dropped after the query, so one round can leave the batch short:
    // if 100 are wanted and 30 of them are dropped, the next round asks for 30 more.
    while (!marking.keyed_done && batch.size() < kBulkBatch) {
        const std::size_t wanted = kBulkBatch - batch.size();
        zp::Query query = marking_query(marking.kind, marking.key, marking.read);
        if (marking.after)
            query = zp::query_filter(std::move(query), zp::Gt{"id", zp::SqlValue::Int(*marking.after)});
        query.limit = wanted;
        const std::vector<std::int64_t> keys = query_article_keys(c, query);
        // Fewer keys than asked for means none are left. When the last ones fill the request
        // exactly, one more query finds nothing and ends the walk.
        marking.keyed_done = keys.size() < wanted;
        if (!keys.empty()) marking.after = keys.back();
        for (std::int64_t k : keys)
            if (!std::binary_search(marking.newest.begin(), marking.newest.end(), k)) batch.push_back(k);
    }
    if (!batch.empty()) return batch;
    return std::exchange(marking.newest, {});
}

void set_read_on_batch(zp::ModelContainer& c, std::span<const std::int64_t> keys, bool read)
{
    auto handle = zp::store_map_get<Article>(c);
    std::vector<zm::InternedKey> batch(keys.begin(), keys.end());
    // The update below works on rows in the model store, so the batch is loaded there first.
    if (auto loaded = zp::load_rows_by_keys(c, handle.table_id, batch); !loaded) zp::report_error(c, loaded.error());
    // An article gone since the keys were chosen, or already marked, is left alone.
    (void)zm::table_update_rows(handle, batch, "is_read", &Article::is_read, read);
    flush_pending(c);
}

// Runs every batch within one call, without a return to the loop between them. The result counts
// the keys chosen, which can exceed the articles changed.
std::uint64_t set_read_in_scope(zp::ModelContainer& c, std::uint8_t kind, std::int64_t key, bool read)
{
    ScopeMarking marking = scope_marking_new(c, kind, key, read);
    std::uint64_t chosen = 0;
    for (std::vector<std::int64_t> keys = next_marking_batch(c, marking); !keys.empty();
         keys = next_marking_batch(c, marking)) {
        set_read_on_batch(c, keys, read);
        chosen += keys.size();
    }
    return chosen;
}

// The days are widened before the multiplication, as a 32-bit product would overflow from 49711
// days on. For 30 days the cut lies 2592000 seconds back.
std::int64_t prune_cut(std::uint32_t days) { return now_unix_seconds() - static_cast<std::int64_t>(days) * 86400; }

namespace {

// Takes an article only when it is read, has no star or tag, and was both published and first seen
// before the cut. With a cut 30 days back, one published a year ago but first seen yesterday
// stays, as does one exactly at the cut.
zp::Predicate prune_rule(std::int64_t cut)
{
    zp::Predicate filter = zp::Eq{"is_read", zp::SqlValue::Int(1)};
    // "Not starred" as `<> 1` and the keys in publication order: so the planner
    // takes the read mark and publication time index, which holds the few old
    // read articles side by side, rather than the starred index (`= 0` is nearly
    // every article) or the read mark's (in key order, half the library).
    filter = zp::filter_and(std::move(filter), zp::Predicate(zp::Ne{"is_starred", zp::SqlValue::Int(1)}));
    filter = zp::filter_and(std::move(filter), zp::Predicate(zp::Lt{"published_at", zp::SqlValue::Int(cut)}));
    filter = zp::filter_and(std::move(filter), zp::Predicate(zp::Lt{"first_seen_at", zp::SqlValue::Int(cut)}));
    return zp::filter_and(std::move(filter),
                          zp::Predicate(zp::Related{zp::RelationQuantifier::Empty, 0, "articles", "tags", "tags",
                                                    zp::box(zp::MatchAll{})}));
}

}  // namespace

// Only chooses, oldest first; prune_batch tests the keys against the rule again before it deletes.
std::vector<std::int64_t> articles_to_prune(zp::ModelContainer& c, std::int64_t cut)
{
    zp::Query query = zp::query_filter(zp::Query{}, prune_rule(cut));
    query = zp::query_order_by(std::move(query), zp::OrderTerm{"published_at", true, false});
    return query_article_keys(c, query);
}

// Returns false, with nothing deleted, when pending changes could not be written first. The result
// is true even if the rule no longer takes any of the keys.
bool prune_batch(zp::ModelContainer& c, std::span<const std::int64_t> keys, std::int64_t cut)
{
    // The user may have starred, tagged or marked unread some of them since they
    // were chosen: only those the rule still takes go. The rule is read from the
    // database, so nothing goes while a write of the user's is not stored there.
    flush_pending(c);
    if (zp::writes_pending(c)) return false;
    zp::Predicate chosen = zp::KeyIn{std::vector<std::uint64_t>(keys.begin(), keys.end())};
    const std::vector<std::int64_t> still =
        query_article_keys(c, zp::query_filter(zp::Query{}, zp::filter_and(std::move(chosen), prune_rule(cut))));
    const std::vector<zm::InternedKey> batch(still.begin(), still.end());
    zp::container_delete_rows<Article>(c, "prune", batch);
    {
        // Nothing was pending before the removals: every row pending now is theirs.
        const auto store = news_store_get();
        // Replaces the previous batch's addresses. They have to be collected before the flush
        // below, while the removals are still pending.
        store->pruned.clear();
        for (const auto& [address, write] : c.pending.borrow()->rows) store->pruned.insert(address);
    }
    flush_pending(c);
    return true;
}

// Counts only what the database holds, without flushing first. A failed read is reported and gives
// 0.
std::uint64_t stored_feed_articles(zp::ModelContainer& c, std::int64_t feed)
{
    const zp::SqlValue params[] = {zp::SqlValue::Int(feed)};
    std::uint64_t count = 0;
    auto driver = zp::driver_borrow_mut(c);
    auto r = (*driver)->query("SELECT count(*) FROM articles WHERE feed = ?", params, [&](const zp::SqlRow& row) {
        const zp::SqlValue value = row.get(0);
        if (const auto* n = value.as_int(); n && *n > 0) count = static_cast<std::uint64_t>(*n);
    });
    if (!r) zp::report_error(c, r.error());
    return count;
}

// The first two sort terms are 0 or 1 and 0 comes first: plain unread articles, plain read ones,
// then the starred or tagged unread and the starred or tagged read, each group by key. So a plain
// read article 9 comes before a starred article 7.
std::vector<std::int64_t> feed_articles_marked_last(zp::ModelContainer& c, std::int64_t feed)
{
    flush_pending(c);
    const zp::SqlValue params[] = {zp::SqlValue::Int(feed)};
    std::vector<std::int64_t> keys;
    for (zm::InternedKey k : zp::query_rows(c,
                                            "SELECT id FROM articles WHERE feed = ? ORDER BY is_starred = 1 OR "
                                            "EXISTS (SELECT 1 FROM article_tags WHERE article_id = articles.id), "
                                            "is_read = 1, id",
                                            params))
        keys.push_back(static_cast<std::int64_t>(k));
    return keys;
}

}  // namespace vozidero
