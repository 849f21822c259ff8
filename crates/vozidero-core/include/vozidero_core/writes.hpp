#pragma once
// The write side of the article store: find-or-create of folders, tags and feeds
// under their stable keys, the insertion of newly fetched articles, a feed's fetch
// outcome, single-article marks and body reads. All on the UI thread, through the
// model store; the container writes the changes to the database after the drain.
// None reports an error to its caller: store failures go to the container's error
// signal, and a missing row makes an update do nothing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vozidero_feed/convert.hpp"
#include "zezi_persistence/container.hpp"

namespace vozidero {

using zezi_persistence::ModelContainer;

std::int64_t ensure_folder(ModelContainer& c, std::string_view name);
std::int64_t ensure_tag(ModelContainer& c, std::string_view name);
std::int64_t ensure_feed(ModelContainer& c, std::string_view address, std::string_view title,
                         std::optional<std::int64_t> folder);
// Stores a feed the caller found missing, for many feeds in one go (an import):
// `next`, when known, is the position the next new feed takes (the largest stored
// position + 1), and moves on by one with each feed created, so the feeds before
// it need not be written and the feeds read back for each one.
std::int64_t add_feed(ModelContainer& c, std::string_view address, std::string_view title,
                      std::optional<std::int64_t> folder, std::optional<double>& next);

// Creates the entries not stored yet (one keyed query for all), with a body when
// they have content; answers how many were created (none for a feed not stored).
std::uint64_t insert_new_articles(ModelContainer& c, std::int64_t feed, std::string_view feed_address,
                                  std::span<const vozidero_feed::ArticleDraft> entries);

void record_fetch_failure(ModelContainer& c, std::int64_t feed, std::string text);
// The feed's error line as the store holds it; none for a feed not stored.
std::optional<std::string> feed_error(ModelContainer& c, std::int64_t feed);
// Only the error line: the feed's articles are stored in part.
void record_partial_store(ModelContainer& c, std::int64_t feed, std::string text);
// Only the error line, and only while it still says `was`: it becomes `text`.
void replace_feed_error(ModelContainer& c, std::int64_t feed, std::string_view was,
                        std::optional<std::string> text);
// A fetch that gave a feed: its fields, and its last error becomes `notice` (what the
// reader left out of the document, if anything).
void apply_feed_metadata(ModelContainer& c, std::int64_t feed, std::optional<std::string> title,
                         std::optional<std::string> site, std::optional<std::string> description,
                         std::optional<std::string> icon, std::optional<std::string> notice = std::nullopt);

void update_read(ModelContainer& c, std::int64_t article, bool read);
void update_starred(ModelContainer& c, std::int64_t article, bool starred);

// Links (or unlinks) the tag through the article's `tags` relation; a missing
// article is left alone.
void set_article_tag(ModelContainer& c, std::int64_t article, std::int64_t tag, bool link);
// Whether the article's `tags` relation holds the tag (false for a missing article).
[[nodiscard]] bool article_has_tag(ModelContainer& c, std::int64_t article, std::int64_t tag);
// Deletes the feed through the container: its articles, their bodies and their tag
// memberships go with it; tags stay. A refusal goes nowhere.
void delete_feed(ModelContainer& c, std::int64_t feed);
// Deletes the articles in one go (those gone already are left alone): their bodies
// and tag memberships go with them. What the delete rules read is read for all of
// them at once, so the cost grows with the rows taken.
void delete_articles(ModelContainer& c, std::span<const std::int64_t> articles);

std::optional<std::string> article_body_html(ModelContainer& c, std::int64_t article);

// Writes what is pending, so that a query sees it; a failure goes to the error
// signal. After a failure, nothing is tried until the container's retry pacing allows.
void flush_pending(ModelContainer& c);

// Whether the rows waiting to be written make as much as one flush writes within a
// loop task's share (kFlushBatchRows, new articles' text weighing a row each
// kRowOfText), and the last flush did not fail: a writer of many rows adds no more
// to them in this task, and the flush after the task writes them in one transaction.
[[nodiscard]] bool flush_batch_full(ModelContainer& c);
// About 15 ms of a flush into the article store of a few tens of thousands of
// articles, with their indexes and full-text tables (the loop task that writes the
// rows takes as long again): every transaction writes each page it touches to the
// log, so fewer, larger ones write each index page fewer times.
inline constexpr std::size_t kFlushBatchRows = 800;
// A flush's time grows with its articles' text as well (bound into its statements,
// split into full-text terms, laid out on pages): this much text weighs a row, so
// that 800 rows of articles of 50 kB are no longer one flush of 40 MB, and articles
// of 2 kB of words, as real feeds' bodies are, go 200 a flush rather than 400.
inline constexpr std::size_t kRowOfText = 1024;

}  // namespace vozidero
