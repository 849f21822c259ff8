#include "vozidero_core/effects.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_set>
#include <vector>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/signal.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace dv = duro_vereveza;
namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

// The query's rows, loaded in one go, in its order; each row read tracked.
template <class R>
std::vector<R> query_rows_of(const zp::LiveQuery& query)
{
    std::vector<R> out;
    with_store([&](zp::ModelContainer& c) {
        const std::vector<zm::InternedKey> keys = zp::live_query_rows(query);
        auto handle = zp::store_map_get<R>(c);
        if (auto loaded = zp::load_rows_by_keys(c, handle.table_id, keys); !loaded) zp::report_error(c, loaded.error());
        for (zm::InternedKey key : keys) {
            zm::watch_ref(zm::ChildRef{handle.table_key, key});
            if (auto row = zm::row_copy(handle, key)) out.push_back(std::move(*row));
        }
    });
    return out;
}

// The cached live count of tag `key`, created on first use, read tracked.
std::uint64_t cached_tag_count(zezi::BorrowCell<std::unordered_map<std::int64_t, zp::LiveQuery>>& cache,
                               std::int64_t key)
{
    zp::LiveQuery query;
    {
        auto map = cache.borrow_mut();
        auto it = map->find(key);
        if (it == map->end()) {
            const zp::ContainerRef container = store_container();
            if (!container) return 0;
            it = map->emplace(key, scope_count(container, 6, key)).first;
        }
        query = it->second;
    }
    return zp::live_query_read_count(query);
}

// The unread counts of every feed, read tracked; none before the store is open.
const std::unordered_map<std::int64_t, std::uint64_t>* feed_unread()
{
    const auto store = news_store_get();
    if (!store->unread_by_feed) return nullptr;
    return &zp::live_query_group_counts(*store->unread_by_feed);
}

std::uint64_t unread_of(const std::unordered_map<std::int64_t, std::uint64_t>* counts, std::int64_t feed)
{
    if (counts == nullptr) return 0;
    const auto at = counts->find(feed);
    return at == counts->end() ? 0 : at->second;
}

// One feed's sidebar row but its unread count: its fields, read tracked; none
// when the feed's row is gone.
std::optional<FeedRow> feed_row(std::int64_t key)
{
    std::optional<Feed> feed;
    with_store([&](zp::ModelContainer& c) {
        const auto k = static_cast<zm::InternedKey>(key);
        auto handle = zp::store_map_get<Feed>(c);
        zm::watch_ref(zm::ChildRef{handle.table_key, k});
        feed = zm::row_copy(handle, k);
        // A row the model store let go since the list loaded it.
        if (!feed && zp::get_or_load<Feed>(c, k)) feed = zm::row_copy(handle, k);
    });
    if (!feed) return std::nullopt;
    FeedRow row;
    row.key = key;
    row.title = std::move(feed->title);
    row.feed_url = std::move(feed->feed_url);
    row.site_url = std::move(feed->site_url);
    if (feed->folder && feed->folder->key) row.folder = static_cast<std::int64_t>(*feed->folder->key);
    row.has_error = feed->last_error.has_value();
    return row;
}

// The rows of the sidebar's feed list, kept between runs of the list effect so
// that a change to one feed costs that feed's row, not the whole list.
//
// Each listed feed has an effect of its own (priority 0: it runs before the list
// effect in a drain) that builds the feed's row with its tracked reads, keeps it,
// and on every later run notifies `changed`, which the list effect reads. A
// refresh that writes one feed and its articles so re-runs that feed's effect,
// then the list effect, which only copies the kept rows in the query's order
// with each feed's unread count from the feeds' grouped count, which it reads.
// The list effect visits the feeds that joined or left only when the query's
// answer changed. Rows are the ones a full rebuild makes: every other input of a
// row is a tracked read of that row's own effect.
class FeedRowSet {
public:
    FeedRowSet() : m_owner(dv::owner_new()), m_changed(dv::trigger_new()) {}

    std::vector<FeedRow> rows(const zp::LiveQuery& query)
    {
        m_changed.track();
        std::vector<zm::InternedKey> keys;
        if (!with_store([&](zp::ModelContainer&) { keys = zp::live_query_rows(query); })) return {};
        if (const std::uint64_t version = zp::live_query_version(query); version != m_version || m_first) {
            m_first = false;
            m_version = version;
            reconcile(keys);
        }
        std::vector<FeedRow> out;
        out.reserve(keys.size());
        const auto* unread = feed_unread();
        for (zm::InternedKey key : keys) {
            const auto found = m_entries.find(static_cast<std::int64_t>(key));
            if (found == m_entries.end() || !found->second->row) continue;
            out.push_back(*found->second->row);
            out.back().unread = unread_of(unread, out.back().key);
        }
        return out;
    }

private:
    struct Entry {
        dv::OwnerKey owner;
        std::optional<FeedRow> row;
        bool built = false;
    };

    // Drops the rows of feeds that left the answer and makes those of feeds that
    // joined it, loading the new feeds' rows in one query.
    void reconcile(const std::vector<zm::InternedKey>& keys)
    {
        std::unordered_set<std::int64_t> listed;
        for (zm::InternedKey key : keys) listed.insert(static_cast<std::int64_t>(key));
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (listed.contains(it->first)) {
                ++it;
                continue;
            }
            dv::owner_dispose(it->second->owner);
            it = m_entries.erase(it);
        }
        std::vector<zm::InternedKey> joined;
        for (zm::InternedKey key : keys)
            if (!m_entries.contains(static_cast<std::int64_t>(key))) joined.push_back(key);
        if (joined.empty()) return;
        with_store([&](zp::ModelContainer& c) {
            auto handle = zp::store_map_get<Feed>(c);
            if (auto loaded = zp::load_rows_by_keys(c, handle.table_id, joined); !loaded)
                zp::report_error(c, loaded.error());
        });
        for (zm::InternedKey key : joined) {
            auto entry = std::make_shared<Entry>();
            entry->owner = dv::owner_new_child_of(m_owner);
            m_entries.emplace(static_cast<std::int64_t>(key), entry);
            dv::with_owner(entry->owner, [&] {
                dv::effect_new(
                    [entry_ref = std::weak_ptr<Entry>(entry), key = static_cast<std::int64_t>(key),
                     changed = m_changed] {
                        const auto entry = entry_ref.lock();
                        if (!entry) return;
                        entry->row = feed_row(key);
                        if (std::exchange(entry->built, true)) changed.notify();
                    },
                    0);
            });
        }
    }

    dv::OwnerKey m_owner;
    dv::Trigger m_changed;
    std::unordered_map<std::int64_t, std::shared_ptr<Entry>> m_entries;
    std::uint64_t m_version = 0;
    bool m_first = true;
};

zp::Query ordered(std::initializer_list<zp::OrderTerm> terms)
{
    zp::Query query;
    for (const auto& term : terms) query = zp::query_order_by(std::move(query), term);
    return query;
}

template <class T>
void count_effect(const dv::Signal<T>& target, zp::LiveQuery query)
{
    dv::effect_new([target, query] { target.set(zp::live_query_read_count(query)); }, 1);
}

std::vector<FolderRow> folder_rows(const zp::LiveQuery& query)
{
    std::vector<FolderRow> out;
    for (Folder& folder : query_rows_of<Folder>(query)) out.push_back(FolderRow{folder.id.value, std::move(folder.name)});
    return out;
}

std::vector<TagRow> tag_rows(const zp::LiveQuery& query)
{
    std::vector<TagRow> out;
    auto store = news_store_get();
    for (Tag& tag : query_rows_of<Tag>(query)) {
        const std::uint64_t count = cached_tag_count(store->tag_count_cache, tag.id.value);
        out.push_back(TagRow{tag.id.value, std::move(tag.name), count});
    }
    return out;
}

}  // namespace

std::vector<FeedRow> feed_rows(const zp::LiveQuery& query)
{
    std::vector<FeedRow> out;
    std::vector<zm::InternedKey> keys;
    if (!with_store([&](zp::ModelContainer& c) {
            keys = zp::live_query_rows(query);
            auto handle = zp::store_map_get<Feed>(c);
            if (auto loaded = zp::load_rows_by_keys(c, handle.table_id, keys); !loaded)
                zp::report_error(c, loaded.error());
        }))
        return out;
    for (zm::InternedKey key : keys)
        if (auto row = feed_row(static_cast<std::int64_t>(key))) out.push_back(std::move(*row));
    const auto* unread = feed_unread();
    for (FeedRow& row : out) row.unread = unread_of(unread, row.key);
    return out;
}

void install_library_effects()
{
    auto store = news_store_get();
    const zp::ContainerRef container = store_container();
    if (!container) zezi::panic("open");
    const LibraryState state = library_state_get();
    dv::with_owner(dv::root_owner(), [&] {
        zp::LiveQuery feeds = zp::live_query<Feed>(container, ordered({{"position", true}, {"title", true}}));
        // One pass counts the unread articles of the library and of every feed.
        std::optional<UnreadCounts> counts;
        if (!store->unread_total || !store->unread_by_feed)
            with_store([&](zp::ModelContainer& c) { counts = unread_counts(c); });
        if (!store->unread_total)
            store->unread_total = scope_unread_count(container, 0, 0, counts ? std::optional(counts->total) : std::nullopt);
        if (!store->unread_by_feed)
            store->unread_by_feed =
                feed_unread_counts(container, counts ? std::optional(std::move(counts->by_feed)) : std::nullopt);
        if (!store->starred_total) store->starred_total = scope_count(container, 3, 0);
        zp::LiveQuery today = scope_unread_count(container, 2, 0);
        zp::LiveQuery folders = zp::live_query<Folder>(container, ordered({{"position", true}, {"name", true}}));
        zp::LiveQuery tags = zp::live_query<Tag>(container, ordered({{"name", true}}));
        dv::effect_new(
            [list = state.feed_list, leaving = state.leaving, feeds, set = std::make_shared<FeedRowSet>()] {
                std::vector<FeedRow> rows = set->rows(feeds);
                leaving.with([&](const std::vector<std::int64_t>& gone) {
                    if (!gone.empty())
                        std::erase_if(rows, [&](const FeedRow& row) {
                            return std::find(gone.begin(), gone.end(), row.key) != gone.end();
                        });
                });
                list.set(std::move(rows));
            },
            1);
        dv::effect_new([list = state.folder_list, folders] { list.set(folder_rows(folders)); }, 1);
        dv::effect_new([list = state.tag_list, tags] { list.set(tag_rows(tags)); }, 1);
        // The counters leave out the articles of the feeds being unsubscribed from
        // the press on, as the lists do. Every article is of a feed, so the unread
        // count is the one before less (or plus) the unread articles of the feeds
        // that began (or ended) leaving: no statement at the press.
        dv::effect_new(
            [leaving = state.leaving, unread = *store->unread_total, by_feed = *store->unread_by_feed,
             starred = *store->starred_total, today, counted = std::vector<std::int64_t>{}]() mutable {
                leaving.with([&](const std::vector<std::int64_t>& gone) {
                    dv::untracked([&] {
                        const auto in = [](const std::vector<std::int64_t>& feeds, std::int64_t feed) {
                            return std::find(feeds.begin(), feeds.end(), feed) != feeds.end();
                        };
                        std::int64_t change = 0;
                        for (const std::int64_t feed : gone)
                            if (!in(counted, feed)) change -= static_cast<std::int64_t>(zp::live_query_group_count(by_feed, feed));
                        for (const std::int64_t feed : counted)
                            if (!in(gone, feed)) change += static_cast<std::int64_t>(zp::live_query_group_count(by_feed, feed));
                        const auto before = static_cast<std::int64_t>(zp::live_query_read_count(unread));
                        zp::live_query_set_counted_query(unread, without_feeds(scope_count_query(0, 0, true), gone),
                                                         static_cast<std::uint64_t>(std::max<std::int64_t>(0, before + change)));
                        zp::live_query_set_query(starred, without_feeds(scope_count_query(3, 0, false), gone));
                        zp::live_query_set_query(today, without_feeds(scope_count_query(2, 0, true), gone));
                    });
                    counted = gone;
                });
            },
            1);
        count_effect(state.unread_count, *store->unread_total);
        count_effect(state.starred_count, *store->starred_total);
        count_effect(state.today_count, today);
    });
}

}  // namespace vozidero
