#pragma once
// The read side of the article store: the filter of a scope, the timeline query,
// the live counts of the sidebar and the counters, and marking a whole scope.

#include <cstdint>
#include <string>
#include <string_view>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "zezi_persistence/live_query.hpp"
#include "zezi_persistence/queries.hpp"

namespace vozidero {

// A kind (0 all, 1 All Unread, 2 Today, 3 Starred, 4 feed, 5 folder, 6 tag) and,
// for kinds 4 to 6, a row key.
struct Scope {
    std::uint8_t kind = 1;
    std::int64_t key = 0;
    bool operator==(const Scope&) const = default;
};

inline constexpr std::uint64_t kTimelineRows = 500;
inline constexpr std::size_t kBulkBatch = 2000;
// A deleted article costs a few times a marked one (its index and full-text
// entries, its body and links, its row kept for undo): prunes take fewer a task.
inline constexpr std::size_t kPruneBatch = 1000;
// An unsubscribe deletes a feed's articles with their bodies: about two rows each,
// as many rows a task as an undo's replay removes.
inline constexpr std::size_t kRemovalBatch = kBulkBatch / 4;
// An import's new feed costs far more than its row: the feed list's and the
// sidebar's rows come with it.
inline constexpr std::size_t kImportBatch = 250;

[[nodiscard]] zezi_persistence::Predicate scope_predicate(std::uint8_t kind, std::int64_t key);
// The scope's articles newest first, at most `limit`, matching the search when its
// trimmed text is not empty (in the article's texts or its body).
[[nodiscard]] zezi_persistence::Query timeline_query(std::uint8_t kind, std::int64_t key, std::string_view search,
                                                     std::uint64_t limit);
// Each word a phrase (double quotes removed), the last a prefix.
[[nodiscard]] std::string search_match_text(std::string_view text);

// The query without the articles of `feeds` (the feeds being unsubscribed, which
// every list and count leaves from the press on); as it is when there are none.
[[nodiscard]] zezi_persistence::Query without_feeds(zezi_persistence::Query query, std::span<const std::int64_t> feeds);
// The articles `scope_count` counts, or with `unread` those `scope_unread_count` counts.
[[nodiscard]] zezi_persistence::Query scope_count_query(std::uint8_t kind, std::int64_t key, bool unread);
[[nodiscard]] zezi_persistence::LiveQuery scope_count(const zezi_persistence::ContainerRef& c, std::uint8_t kind,
                                                      std::int64_t key);
// With `known`, the caller has just counted the scope's unread articles in the
// store as it stands, and the live count starts from that figure.
[[nodiscard]] zezi_persistence::LiveQuery scope_unread_count(const zezi_persistence::ContainerRef& c,
                                                             std::uint8_t kind, std::int64_t key,
                                                             std::optional<std::uint64_t> known = std::nullopt);

// The unread articles of every feed in one live count grouped by feed; with
// `known`, the caller has just counted them in the store as it stands (feeds left
// out have none).
[[nodiscard]] zezi_persistence::LiveQuery feed_unread_counts(
    const zezi_persistence::ContainerRef& c,
    std::optional<std::unordered_map<std::int64_t, std::uint64_t>> known = std::nullopt);

struct UnreadCounts {
    std::uint64_t total = 0;
    std::unordered_map<std::int64_t, std::uint64_t> by_feed;  // the feeds that have any
};
// The unread articles of the library and of every feed (none when the store
// failed, reported on its error signal), after writing what is pending, counted
// in the indexes (the read mark's and the feed's) without reading article rows:
// the keys of the smaller side, read or unread, are matched with the feeds' in
// one pass, which a library with nothing read needs not make. A count statement
// per feed reads every row of its feed, so the sidebar's first counts would read
// the whole library row by row.
[[nodiscard]] std::optional<UnreadCounts> unread_counts(zezi_persistence::ModelContainer& c);

// Sets `is_read` on every article of the scope whose mark differs, in batches of
// 2000 written to the database one after another; how many changed.
std::uint64_t set_read_in_scope(zezi_persistence::ModelContainer& c, std::uint8_t kind, std::int64_t key, bool read);
// The steps of `set_read_in_scope`, for callers that write the batches in turns
// of their own. A scope's marking chooses its articles a batch at a time, each
// after writing what is pending: the articles whose mark differs from `read`, in
// key order after the last batch's, and last the newest 500 (the timeline's),
// chosen when the marking begins. Each batch's rows are loaded, the mark set on
// those whose mark still differs, and the batch written in one transaction.
struct ScopeMarking {
    std::uint8_t kind = 0;
    std::int64_t key = 0;
    bool read = true;
    std::vector<std::int64_t> newest;  // sorted; written last
    std::optional<std::int64_t> after;  // the last key chosen in key order
    bool keyed_done = false;  // no article is left in key order
};
[[nodiscard]] ScopeMarking scope_marking_new(zezi_persistence::ModelContainer& c, std::uint8_t kind, std::int64_t key,
                                             bool read);
// The marking's next batch of at most 2000 keys; none once every batch is chosen.
[[nodiscard]] std::vector<std::int64_t> next_marking_batch(zezi_persistence::ModelContainer& c, ScopeMarking& marking);
void set_read_on_batch(zezi_persistence::ModelContainer& c, std::span<const std::int64_t> keys, bool read);

// The steps of a prune of the articles that are read, not starred, carry no tag
// and were both published and first seen more than `days` days ago, as for the
// marking: the time before which articles are old enough for a prune of `days`
// days; the keys of the articles to delete, after writing
// what is pending; then per batch of at most 1000 of them, after writing what is
// pending, those that still meet the rule (read, not starred, untagged, older
// than `cut`) deleted under "prune" and the batch written in one transaction.
// A batch does not run while writes are still pending after its flush (the
// database refused them): the rule read from the database would miss them. It
// answers whether it ran.
[[nodiscard]] std::int64_t prune_cut(std::uint32_t days);
[[nodiscard]] std::vector<std::int64_t> articles_to_prune(zezi_persistence::ModelContainer& c, std::int64_t cut);
[[nodiscard]] bool prune_batch(zezi_persistence::ModelContainer& c, std::span<const std::int64_t> keys,
                               std::int64_t cut);

// How many of the feed's articles the file holds (those waiting to be written
// are not counted), from the feed's index alone.
[[nodiscard]] std::uint64_t stored_feed_articles(zezi_persistence::ModelContainer& c, std::int64_t feed);

// The feed's articles, after writing what is pending, in the order an unsubscribe removes them: those without a mark of the
// person's first, then the read ones, then the starred or tagged ones, each in key
// order (a batch then changes the pages of one stretch of the tables). Its undo
// puts them back the other way round, the marked ones in its first step.
[[nodiscard]] std::vector<std::int64_t> feed_articles_marked_last(zezi_persistence::ModelContainer& c,
                                                                  std::int64_t feed);

// Gives the article table planner statistics when it has none, so that counts and
// timelines take the selective index from the first query on, whatever the data
// (without statistics SQLite reads every unread article to count one feed's). The
// figures describe the columns' spread, not the current rows: feeds hold about a
// hundred articles, the read mark splits them in two, few are starred, publication
// times are nearly unique. Statistics that ANALYZE writes later are kept.
void seed_planner_statistics(zezi_persistence::ModelContainer& c);

// The keys a query selects, after writing what is pending; a failure goes to the
// error signal and gives none.
[[nodiscard]] std::vector<std::int64_t> query_article_keys(zezi_persistence::ModelContainer& c,
                                                           const zezi_persistence::Query& query);

}  // namespace vozidero
