#include "vozidero_core/effects.hpp"

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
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

// The cached live count of `key`, created on first use (from `known` when it
// holds the count).
std::uint64_t cached_count(zezi::BorrowCell<std::unordered_map<std::int64_t, zp::LiveQuery>>& cache,
                           std::int64_t key, bool unread_of_feed, std::optional<std::uint64_t> known = std::nullopt)
{
    auto map = cache.borrow_mut();
    auto it = map->find(key);
    if (it == map->end()) {
        const zp::ContainerRef container = store_container();
        if (!container) return 0;
        it = map->emplace(key, unread_of_feed ? scope_unread_count(container, 4, key, known)
                                              : scope_count(container, 6, key))
                 .first;
    }
    return zp::live_query_read_count(it->second);
}

// The first unread counts of the sidebar's feeds, taken in one pass when no feed
// has a live count yet and there are several; none otherwise. Feeds added later
// count for themselves, which costs less than a pass over the library.
std::optional<std::unordered_map<std::int64_t, std::uint64_t>> first_unread_counts(NewsStore& store,
                                                                                   const std::vector<Feed>& feeds)
{
    if (feeds.size() < 2 || !store.unread_count_cache.borrow()->empty()) return std::nullopt;
    std::optional<std::unordered_map<std::int64_t, std::uint64_t>> counts;
    with_store([&](zp::ModelContainer& c) { counts = unread_counts_by_feed(c); });
    return counts;
}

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

}  // namespace

std::vector<FeedRow> feed_rows(const zp::LiveQuery& query)
{
    std::vector<FeedRow> out;
    auto store = news_store_get();
    std::vector<Feed> feeds = query_rows_of<Feed>(query);
    const auto first_counts = first_unread_counts(*store, feeds);
    for (Feed& feed : feeds) {
        FeedRow row;
        row.key = feed.id.value;
        row.title = std::move(feed.title);
        row.feed_url = std::move(feed.feed_url);
        row.site_url = std::move(feed.site_url);
        if (feed.folder && feed.folder->key) row.folder = static_cast<std::int64_t>(*feed.folder->key);
        row.has_error = feed.last_error.has_value();
        std::optional<std::uint64_t> known;
        if (first_counts) {
            const auto found = first_counts->find(row.key);
            known = found == first_counts->end() ? 0 : found->second;
        }
        row.unread = cached_count(store->unread_count_cache, row.key, true, known);
        out.push_back(std::move(row));
    }
    return out;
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
        const std::uint64_t count = cached_count(store->tag_count_cache, tag.id.value, false);
        out.push_back(TagRow{tag.id.value, std::move(tag.name), count});
    }
    return out;
}

void install_library_effects()
{
    auto store = news_store_get();
    const zp::ContainerRef container = store_container();
    if (!container) zezi::panic("open");
    const LibraryState state = library_state_get();
    dv::with_owner(dv::root_owner(), [&] {
        zp::LiveQuery unread = scope_unread_count(container, 0, 0);
        zp::LiveQuery starred = scope_count(container, 3, 0);
        if (!store->unread_total) store->unread_total = unread;
        if (!store->starred_total) store->starred_total = starred;
        zp::LiveQuery today = scope_unread_count(container, 2, 0);
        zp::LiveQuery feeds = zp::live_query<Feed>(container, ordered({{"position", true}, {"title", true}}));
        zp::LiveQuery folders = zp::live_query<Folder>(container, ordered({{"position", true}, {"name", true}}));
        zp::LiveQuery tags = zp::live_query<Tag>(container, ordered({{"name", true}}));
        dv::effect_new([list = state.feed_list, feeds] { list.set(feed_rows(feeds)); }, 1);
        dv::effect_new([list = state.folder_list, folders] { list.set(folder_rows(folders)); }, 1);
        dv::effect_new([list = state.tag_list, tags] { list.set(tag_rows(tags)); }, 1);
        count_effect(state.unread_count, *store->unread_total);
        count_effect(state.starred_count, *store->starred_total);
        count_effect(state.today_count, today);
    });
}

}  // namespace vozidero
