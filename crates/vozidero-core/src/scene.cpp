/*
 * Builds the signals behind a news window and keeps them filled from the article store. The scope,
 * search and kept-read signals feed a live query, and an effect turns its keys into list rows; a
 * second effect turns the selected key into the record shown in the reader. Two further effects
 * clear the selection, when a search finds nothing and when the reader closes. Rows are read
 * through watched copies, so a change to a stored row runs the effect that read it again. Code
 * outside a window finds the scene through the owner contexts.
 */
#include "vozidero_core/scene.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence/timeline.hpp"

namespace vozidero {

namespace dv = duro_vereveza;
namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

// The feeds being unsubscribed leave the list at the press: a tracked read, so the
// timeline's query follows them.
zp::TimelineBuilder<Scope> timeline_builder(dv::Signal<std::vector<std::int64_t>> leaving)
{
    zp::TimelineBuilder<Scope> builder;
    builder.timeline_query = [leaving](const Scope& s, std::string_view search, std::uint64_t limit) {
        return leaving.with([&](const std::vector<std::int64_t>& gone) {
            return without_feeds(timeline_query(s.kind, s.key, search, limit), gone);
        });
    };
    builder.scope_predicate = [](const Scope& s) { return scope_predicate(s.kind, s.key); };
    // The key is ignored: kind 1 alone makes a scope the unread one, as in the all_unread value
    // below, which is also the scope a new scene starts with.
    builder.is_all_unread = [](const Scope& s) { return s.kind == 1; };
    builder.all_articles = Scope{0, 0};
    builder.all_unread = Scope{1, 0};
    return builder;
}

// A tracked copy of a row: the reading effect runs again when the row changes.
template <class R>
std::optional<R> watched_row(const zm::TableHandle<R>& handle, zm::InternedKey key)
{
    // The watch is set before the copy, so it is in place even when the copy comes back empty.
    zm::watch_ref(zm::ChildRef{handle.table_key, key});
    return zm::row_copy(handle, key);
}

}  // namespace

// Loads the articles in one batch and their feeds in a second, then builds rows in the order of
// the query's keys. A failed load is reported and does not stop the list; an article whose row
// cannot be read is skipped, so the result can be shorter than the key list.
std::vector<ArticleRow> timeline_rows(const zp::LiveQuery& query)
{
    std::vector<ArticleRow> out;
    with_store([&](zp::ModelContainer& c) {
        const std::vector<zm::InternedKey> keys = zp::live_query_rows(query);
        auto articles = zp::store_map_get<Article>(c);
        auto feeds = zp::store_map_get<Feed>(c);
        if (auto loaded = zp::load_rows_by_keys(c, articles.table_id, keys); !loaded) zp::report_error(c, loaded.error());
        // The feed keys come out of the article rows, so this has to follow the load of the
        // articles.
        const std::vector<zm::InternedKey> feed_keys = zm::referenced_keys(articles, keys, &Article::feed);
        if (auto loaded = zp::load_rows_by_keys(c, feeds.table_id, feed_keys); !loaded)
            zp::report_error(c, loaded.error());
        // Each feed's row is read once, not once for each of its articles listed.
        std::unordered_map<zm::InternedKey, std::optional<std::pair<std::int64_t, std::string>>> feed_of;
        for (zm::InternedKey key : keys) {
            auto article = watched_row(articles, key);
            if (!article) continue;
            ArticleRow row;
            row.key = article->id.value;
            if (article->feed.key) {
                // The entry starts empty and stays so if the feed has no row, so a missing feed is
                // not looked up again either. Articles of feeds 7, 7 and 9 cause two feed reads.
                auto [at, first] = feed_of.try_emplace(*article->feed.key);
                if (first)
                    if (auto feed = watched_row(feeds, *article->feed.key))
                        at->second.emplace(feed->id.value, std::move(feed->title));
                if (at->second) {
                    row.feed = at->second->first;
                    // Copied, not moved: later articles of the same feed take the title from this
                    // entry too.
                    row.feed_title = at->second->second;
                }
            }
            row.title = article->title;
            row.url = article->url;
            row.author = article->author;
            row.summary = article->summary;
            row.published_at = article->published_at;
            row.is_read = article->is_read;
            row.is_starred = article->is_starred;
            out.push_back(std::move(row));
        }
    });
    return out;
}

std::optional<ReaderRecord> reader_record(std::int64_t key)
{
    std::optional<ReaderRecord> out;
    with_store([&](zp::ModelContainer& c) {
        const auto k = static_cast<zm::InternedKey>(key);
        // This leaves only the lambda; the function then returns the empty record.
        if (!zp::get_or_load<Article>(c, k)) return;
        auto article = watched_row(zp::store_map_get<Article>(c), k);
        if (!article) return;
        ReaderRecord record;
        record.key = key;
        if (article->feed.key) {
            // Set from the article's own reference, before the feed is loaded: the check against
            // the feeds being unsubscribed works even if the feed's row cannot be read.
            record.feed = static_cast<std::int64_t>(*article->feed.key);
            if (zp::get_or_load<Feed>(c, *article->feed.key))
                if (auto feed = watched_row(zp::store_map_get<Feed>(c), *article->feed.key)) {
                    record.feed_title = feed->title;
                    record.feed_url = feed->feed_url;
                    record.feed_site_url = feed->site_url;
                }
        }
        record.body_html = article_body_html(c, key);
        record.title = article->title;
        record.url = article->url;
        record.author = article->author;
        record.summary = article->summary;
        record.published_at = article->published_at;
        record.is_read = article->is_read;
        record.is_starred = article->is_starred;
        out = std::move(record);
    });
    return out;
}

NewsScene news_scene_new()
{
    // The values are matched to the members by position, so their order here must follow the
    // declaration of NewsScene.
    NewsScene scene{
        dv::signal_new(Scope{1, 0}),
        dv::signal_new(std::vector<ArticleRow>{}),
        dv::signal_new(std::optional<std::int64_t>{}),
        dv::signal_new(std::optional<ReaderRecord>{}),
        dv::signal_new(false),
        dv::signal_new(std::string{}),
        dv::signal_new(std::vector<zm::InternedKey>{}),
    };
    zp::ContainerRef container;
    {
        auto store = news_store_get();
        container = *store->container.borrow();
    }
    // Without an open library the scene is still usable: its signals keep these starting values
    // and no effect is created.
    if (!container) return scene;
    zp::LiveQuery timeline = zp::timeline_live_query<Article, Scope>(container, scene.scope, scene.search, scene.kept_read,
                                                                     timeline_builder(library_state_get().leaving));
    dv::effect_new([target = scene.timeline, timeline] { target.set(timeline_rows(timeline)); }, 1);
    dv::effect_new(
        [selected = scene.selected, reader = scene.reader, leaving = library_state_get().leaving] {
            const auto key = selected.get();
            std::optional<ReaderRecord> record = key ? reader_record(*key) : std::nullopt;
            // An article of a feed being unsubscribed leaves the reader at the press.
            if (record && record->feed)
                leaving.with([&](const std::vector<std::int64_t>& gone) {
                    // Only the record is dropped, the selection stays. With feeds 4 and 9 leaving,
                    // an article of feed 9 empties the reader and one of feed 5 stays.
                    if (std::find(gone.begin(), gone.end(), *record->feed) != gone.end()) record.reset();
                });
            reader.set(std::move(record));
        },
        1);
    // A search that finds nothing leaves nothing to read: the article open before it
    // leaves the reader, as a change of scope takes it.
    dv::effect_new(
        [timeline = scene.timeline, search = scene.search, selected = scene.selected, open = scene.reader_open] {
            const bool none = timeline.with([](const std::vector<ArticleRow>& rows) { return rows.empty(); });
            // Text of nothing but spaces counts as no search, so an empty scope alone does not
            // close the open article.
            if (!none || search.with([](const std::string& text) { return trim_unicode(text).empty(); })) return;
            dv::untracked([&] {
                selected.set(std::nullopt);
                open.set(false);
            });
        },
        1);
    dv::effect_new(
        [open = scene.reader_open, selected = scene.selected, last = std::optional<bool>()]() mutable {
            // The last value lives in the closure between runs and is empty at first, so the
            // initial closed state does not count as a closing. For runs that see false, true,
            // false, only the third clears the selection.
            const bool now = open.get();
            const bool changed = last && *last != now;
            last = now;
            if (changed && !now) dv::untracked([&] { selected.set(std::nullopt); });
        },
        1);
    return scene;
}

// Looks in the current owner first, then in the window's, then in the root's. It panics if none
// has a scene, so callers need no check for an empty result.
NewsScene scene_current()
{
    if (auto found = dv::context_use<NewsScene>()) return *found;
    // Effects and menu actions run outside the window's owner: the active (else
    // the main) window's scene is the one they act on.
    const dv::OwnerKey window = zezi::current_window_owner();
    // The window's owner may already be gone, so it is entered only while alive; otherwise the
    // root owner is tried.
    if (dv::owner_is_alive(window))
        if (auto found = dv::with_owner(window, [] { return dv::context_use<NewsScene>(); })) return *found;
    if (auto found = dv::with_owner(dv::root_owner(), [] { return dv::context_use<NewsScene>(); })) return *found;
    zezi::panic("no window is open, so there is no NewsScene to act on");
}

}  // namespace vozidero
