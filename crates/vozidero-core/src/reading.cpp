#include "vozidero_core/reading.hpp"

#include <algorithm>

#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

std::optional<bool> stored_is_read(std::int64_t key)
{
    std::optional<bool> out;
    with_store([&](zp::ModelContainer& c) {
        const auto k = static_cast<zm::InternedKey>(key);
        if (auto ref = zp::get_or_load<Article>(c, k))
            if (auto row = zm::row_copy(ref->handle, k)) out = row->is_read;
    });
    return out;
}

}  // namespace

void select_scope(std::uint8_t kind, std::int64_t key)
{
    const NewsScene scene = scene_current();
    scene.scope.set(Scope{kind, key});
    scene.selected.set(std::nullopt);
    scene.reader_open.set(false);
    scene.kept_read.set({});
}

void set_search_text(std::string_view text)
{
    const NewsScene scene = scene_current();
    scene.search.set(std::string(text));
    scene.kept_read.set({});
}

void open_article(std::int64_t key)
{
    const NewsScene scene = scene_current();
    scene.selected.set(key);
    scene.reader_open.set(true);
    if (stored_is_read(key) == false) set_read(key, true);
}

void set_read(std::int64_t key, bool read)
{
    const NewsScene scene = scene_current();
    if (read && scene.scope.get_untracked().kind == 1) {
        auto kept = scene.kept_read.get_untracked();
        const auto k = static_cast<zm::InternedKey>(key);
        if (std::find(kept.begin(), kept.end(), k) == kept.end()) {
            kept.push_back(k);
            scene.kept_read.set(std::move(kept));
        }
    }
    with_store([&](zp::ModelContainer& c) { update_read(c, key, read); });
}

void toggle_read(std::int64_t key)
{
    const auto read = stored_is_read(key);
    set_read(key, read ? !*read : true);
}

void set_starred(std::int64_t key, bool starred)
{
    with_store([&](zp::ModelContainer& c) { update_starred(c, key, starred); });
}

void mark_scope_read(bool read)
{
    const Scope scope = scene_current().scope.get_untracked();
    with_store([&](zp::ModelContainer& c) { set_read_in_scope(c, scope.kind, scope.key, read); });
}

void mark_feed_read(std::int64_t feed, bool read)
{
    with_store([&](zp::ModelContainer& c) { set_read_in_scope(c, 4, feed, read); });
}

bool next_unread()
{
    const NewsScene scene = scene_current();
    const std::vector<ArticleRow> rows = scene.timeline.get_untracked();
    const std::optional<std::int64_t> selected = scene.selected.get_untracked();
    const auto candidate = [&](const ArticleRow& row) { return !row.is_read && row.key != selected; };
    std::optional<std::int64_t> found;
    if (selected) {
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const ArticleRow& r) { return r.key == *selected; });
        const bool listed = at != rows.end();
        auto after = listed ? std::find_if(at + 1, rows.end(), candidate) : std::find_if(rows.begin(), rows.end(), candidate);
        if (after != rows.end())
            found = after->key;
        else if (listed)
            if (auto before = std::find_if(rows.begin(), at + 1, candidate); before != at + 1) found = before->key;
    } else if (auto first = std::find_if(rows.begin(), rows.end(), [](const ArticleRow& r) { return !r.is_read; });
               first != rows.end()) {
        found = first->key;
    }
    if (found) {
        open_article(*found);
        return true;
    }
    std::optional<std::int64_t> oldest;
    with_store([&](zp::ModelContainer& c) {
        zp::Query query = zp::query_filter(zp::Query{}, scope_predicate(1, 0));
        query = zp::query_order_by(std::move(query), zp::OrderTerm{"published_at", true, false});
        query.limit = 1;
        const auto keys = query_article_keys(c, query);
        if (!keys.empty()) oldest = keys.front();
    });
    if (oldest) {
        select_scope(1, 0);
        open_article(*oldest);
        return true;
    }
    library_state_get().status.set("No unread articles");
    return false;
}

}  // namespace vozidero
