#include "vozidero_core/writes.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "vozidero_core/keys.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/relations.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence/relations.hpp"
#include "work_memory.hpp"

namespace vozidero {

namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

constexpr std::string_view kCreate = "create";

zm::InternedKey ikey(std::int64_t key) { return static_cast<zm::InternedKey>(key); }

// The largest position + 1.0, or 1.0 for an empty table: of the stored rows and
// of those the model store holds whose write is still pending (a flush that
// failed leaves them out of the file, and a new row must still come after them).
template <class R>
double next_position(ModelContainer& c, std::string_view sql)
{
    flush_pending(c);
    std::optional<double> last = zp::query_position(c, sql, {});
    const auto handle = zp::store_map_get<R>(c);
    std::vector<zm::InternedKey> unstored;
    {
        const auto pending = c.pending.borrow();
        for (const zp::RowAddress& address : pending->order)
            if (address.model == handle.table_id && pending->rows.at(address).kind != zp::RowWrite::Kind::Delete)
                unstored.push_back(address.key);
    }
    for (const zm::InternedKey key : unstored)
        if (const auto row = zm::row_copy(handle, key)) last = std::max(last.value_or(row->position), row->position);
    return last ? *last + 1.0 : 1.0;
}

template <class R>
bool row_present(ModelContainer& c, std::int64_t key)
{
    return zp::get_or_load<R>(c, ikey(key)).has_value();
}

template <class R, class V>
void set_field(ModelContainer& c, std::int64_t key, std::string_view name, V R::*member, V value)
{
    auto handle = zp::store_map_get<R>(c);
    zm::table_update_row(zm::field_handle(handle, ikey(key), name, member), std::move(value));
}

zm::RelationField article_tags_field(ModelContainer& c, std::int64_t article)
{
    return zm::RelationField{zp::store_map_get<Article>(c).table_id, ikey(article), "tags", zm::field_id("tags")};
}

// Whether the whole of a table waits to be written (its pending rows are then not
// listed one by one).
bool whole_table_pending(ModelContainer& c, std::uint64_t model)
{
    const auto pending = c.pending.borrow();
    return std::find(pending->tables.begin(), pending->tables.end(), model) != pending->tables.end();
}

// A refresh brings thousands of articles that nothing reads meanwhile: once they
// are written, those nothing uses leave the model store, rather than filling it to
// its cap and staying there (rows with a write pending stay). Once the store holds
// two flushes' worth, so that the rows are looked over seldom.
void release_written_articles(ModelContainer& c)
{
    const auto articles = zp::store_map_get<Article>(c);
    if (zm::row_count(articles) < 2 * kFlushBatchRows) return;
    zp::evict_unused_rows(c, articles.table_id);
    zp::evict_unused_rows(c, zp::store_map_get<ArticleBody>(c).table_id);
    // The rows' memory and the flushes' statements leave free stretches all over
    // the heap, which the C library keeps resident until trimmed.
    trim_heap_off_loop();
}

std::string trim_ws(std::string_view text)
{
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\n\v\f\r");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void flush_pending(ModelContainer& c)
{
    if (!zp::writes_pending(c)) return;
    // A failed flush is on the error signal already; one that waits for the pacing of
    // retries runs nothing and must not wake the signal's readers again.
    (void)zp::container_flush(c);
}

bool flush_batch_full(ModelContainer& c)
{
    // After a failed flush the rows wait for the retry whatever their number:
    // writers go on adding to them, as they did before the failure.
    if (c.write_failure) return false;
    // A feed's row brings its sidebar row and counts along once written: it weighs
    // as much as ten article rows.
    constexpr std::size_t kFeedWeight = 10;
    const std::uint64_t feeds = zp::store_map_get<Feed>(c).table_id;
    const auto pending = c.pending.borrow();
    std::size_t& text = news_store_get()->pending_article_text;
    // Text noted for rows that went without a flush telling of it (as a store
    // closed) weighs nothing: a writer held back by it would wait for ever.
    if (pending->rows.empty()) text = 0;
    std::size_t weight = pending->rows.size() + text / kRowOfText;
    for (const zp::RowAddress& address : pending->order)
        if (address.model == feeds) weight += kFeedWeight - 1;
    return weight >= kFlushBatchRows;
}

std::int64_t ensure_folder(ModelContainer& c, std::string_view name)
{
    const std::int64_t key = folder_key(name);
    if (row_present<Folder>(c, key)) return key;
    const double position = next_position<Folder>(c, "SELECT position FROM folders ORDER BY position DESC LIMIT 1");
    Folder row{zm::RowId{key}, std::string(name), position};
    zm::table_insert_row(zp::store_map_get<Folder>(c), kCreate, ikey(key), std::move(row));
    return key;
}

std::int64_t ensure_tag(ModelContainer& c, std::string_view name)
{
    const std::int64_t key = tag_key(name);
    if (row_present<Tag>(c, key)) return key;
    zm::table_insert_row(zp::store_map_get<Tag>(c), kCreate, ikey(key), Tag{zm::RowId{key}, std::string(name)});
    return key;
}

std::int64_t ensure_feed(ModelContainer& c, std::string_view address, std::string_view title,
                         std::optional<std::int64_t> folder)
{
    const std::int64_t key = feed_key(address);
    if (row_present<Feed>(c, key)) return key;
    std::optional<double> next;
    return add_feed(c, address, title, folder, next);
}

std::int64_t add_feed(ModelContainer& c, std::string_view address, std::string_view title,
                      std::optional<std::int64_t> folder, std::optional<double>& next)
{
    const std::int64_t key = feed_key(address);
    Feed row;
    row.id = zm::RowId{key};
    row.feed_url = std::string(address);
    row.title = std::string(title);
    if (folder) row.folder = zm::One<Folder>::to(ikey(*folder));
    if (!next) next = next_position<Feed>(c, "SELECT position FROM feeds ORDER BY position DESC LIMIT 1");
    row.position = *next;
    *next += 1.0;
    zm::table_insert_row(zp::store_map_get<Feed>(c), kCreate, ikey(key), std::move(row));
    return key;
}

std::uint64_t insert_new_articles(ModelContainer& c, std::int64_t feed, std::string_view feed_address,
                                  std::span<const vozidero_feed::ArticleDraft> entries)
{
    // A feed unsubscribed while its document was on the way takes no articles.
    if (!row_present<Feed>(c, feed)) return 0;
    release_written_articles(c);
    const std::int64_t now = now_unix_seconds();
    std::vector<std::int64_t> keys;
    keys.reserve(entries.size());
    for (const auto& entry : entries) keys.push_back(article_key(feed_address, entry.guid));

    // One keyed probe (in chunks the binder accepts) for the whole document. It reads
    // only `articles`; an article whose write is still pending is stored once that
    // write is (unless it is a removal), so the pending writes of other feeds stay
    // pending: feeds written together go in one transaction with their metadata.
    auto articles = zp::store_map_get<Article>(c);
    if (whole_table_pending(c, articles.table_id)) flush_pending(c);
    std::vector<zm::InternedKey> interned(keys.begin(), keys.end());
    const zp::StoredKeysProbe probe(c, articles.table_id, interned);
    const auto stored = [&](zm::InternedKey key) {
        if (const auto pending = zp::pending_row_change(c, articles.table_id, key))
            return pending->kind != zp::RowWrite::Kind::Delete;
        return probe.stored(key);
    };

    auto bodies = zp::store_map_get<ArticleBody>(c);
    auto text = [](const std::optional<std::string>& field) { return field ? field->size() : 0; };
    std::size_t& pending_text = news_store_get()->pending_article_text;
    std::uint64_t created = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        const std::int64_t key = keys[i];
        if (stored(ikey(key))) continue;
        Article row;
        row.id = zm::RowId{key};
        row.guid = entry.guid;
        row.feed = zm::One<Feed>::to(ikey(feed));
        row.title = entry.title;
        row.url = entry.url;
        row.author = entry.author;
        row.summary = entry.summary;
        row.published_at = entry.published.value_or(now);
        row.first_seen_at = now;
        pending_text += text(entry.title) + text(entry.summary) + text(entry.content_html);
        zm::table_insert_row(articles, kCreate, ikey(key), std::move(row));
        if (entry.content_html && !entry.content_html->empty()) {
            ArticleBody body{zm::RowId{key}, zm::One<Article>::to(ikey(key)), *entry.content_html};
            zm::table_insert_row(bodies, kCreate, ikey(key), std::move(body));
        }
        ++created;
    }
    return created;
}

void record_fetch_failure(ModelContainer& c, std::int64_t feed, std::string text)
{
    if (!row_present<Feed>(c, feed)) return;
    set_field(c, feed, "last_error", &Feed::last_error, std::optional<std::string>(std::move(text)));
    set_field(c, feed, "last_fetched_at", &Feed::last_fetched_at, std::optional<std::int64_t>(now_unix_seconds()));
}

void record_partial_store(ModelContainer& c, std::int64_t feed, std::string text)
{
    if (!row_present<Feed>(c, feed)) return;
    set_field(c, feed, "last_error", &Feed::last_error, std::optional<std::string>(std::move(text)));
}

std::optional<std::string> feed_error(ModelContainer& c, std::int64_t feed)
{
    const auto ref = zp::get_or_load<Feed>(c, ikey(feed));
    if (!ref) return std::nullopt;
    const std::optional<Feed> row = zm::row_copy(ref->handle, ikey(feed));
    return row ? row->last_error : std::nullopt;
}

void replace_feed_error(ModelContainer& c, std::int64_t feed, std::string_view was,
                        std::optional<std::string> text)
{
    const auto ref = zp::get_or_load<Feed>(c, ikey(feed));
    if (!ref) return;
    const std::optional<Feed> row = zm::row_copy(ref->handle, ikey(feed));
    if (!row || row->last_error != was) return;
    set_field(c, feed, "last_error", &Feed::last_error, std::move(text));
}

void apply_feed_metadata(ModelContainer& c, std::int64_t feed, std::optional<std::string> title,
                         std::optional<std::string> site, std::optional<std::string> description,
                         std::optional<std::string> icon, std::optional<std::string> notice)
{
    if (!row_present<Feed>(c, feed)) return;
    if (title && !trim_ws(*title).empty()) set_field(c, feed, "title", &Feed::title, std::move(*title));
    set_field(c, feed, "site_url", &Feed::site_url, std::move(site));
    set_field(c, feed, "description", &Feed::description, std::move(description));
    set_field(c, feed, "icon_url", &Feed::icon_url, std::move(icon));
    set_field(c, feed, "last_fetched_at", &Feed::last_fetched_at, std::optional<std::int64_t>(now_unix_seconds()));
    set_field(c, feed, "last_error", &Feed::last_error, std::move(notice));
}

void update_read(ModelContainer& c, std::int64_t article, bool read)
{
    if (!row_present<Article>(c, article)) return;
    set_field(c, article, "is_read", &Article::is_read, read);
}

void update_starred(ModelContainer& c, std::int64_t article, bool starred)
{
    if (!row_present<Article>(c, article)) return;
    set_field(c, article, "is_starred", &Article::is_starred, starred);
}

std::optional<std::string> article_body_html(ModelContainer& c, std::int64_t article)
{
    auto row = zp::get_or_load<ArticleBody>(c, ikey(article));
    if (!row) return std::nullopt;
    return zm::row_copy(row->handle, ikey(article)).transform([](const ArticleBody& b) { return b.content_html; });
}

void set_article_tag(ModelContainer& c, std::int64_t article, std::int64_t tag, bool link)
{
    if (!row_present<Article>(c, article)) return;
    const zm::RelationField field = article_tags_field(c, article);
    if (link)
        zm::relate(field, ikey(tag));
    else
        zm::unrelate(field, ikey(tag));
}

bool article_has_tag(ModelContainer& c, std::int64_t article, std::int64_t tag)
{
    if (!row_present<Article>(c, article)) return false;
    return zp::relation_contains(article_tags_field(c, article), ikey(tag));
}

void delete_articles(ModelContainer& c, std::span<const std::int64_t> articles)
{
    const std::vector<zm::InternedKey> keys(articles.begin(), articles.end());
    // Their bodies first, in one go: taken one at a time by the articles' delete
    // rule, each would move every body row held after it.
    const std::uint64_t body_table = zp::store_map_get<ArticleBody>(c).table_id;
    std::vector<zm::InternedKey> bodies;
    for (const auto& [table, key] : zp::cascade_removals(c, zp::store_map_get<Article>(c).table_id, keys))
        if (table == body_table) bodies.push_back(key);
    zp::container_delete_rows<ArticleBody>(c, "delete", bodies);
    zp::container_delete_rows<Article>(c, "delete", keys);
}

void delete_feed(ModelContainer& c, std::int64_t feed)
{
    // Nothing holds a feed under a deny rule; a missing row changes nothing.
    (void)zp::container_delete<Feed>(c, ikey(feed));
}

}  // namespace vozidero
