#include "vozidero_core/effects.hpp"

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace dv = duro_vereveza;
namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

// Watches the whole table, reads the keys in the given order from the database
// (after writing what is pending) and loads them in one go; the rows still
// resident afterwards, in key order.
template <class R>
std::vector<R> table_rows(std::string_view sql)
{
    std::vector<R> out;
    with_store([&](zp::ModelContainer& c) {
        auto handle = zp::store_map_get<R>(c);
        zm::watch_ref(zm::ChildRef{zm::RowKey{}, handle.table_id});
        flush_pending(c);
        const std::vector<zm::InternedKey> keys = zp::query_rows(c, sql, {});
        if (auto loaded = zp::load_rows_by_keys(c, handle.table_id, keys); !loaded)
            zp::report_error(c, loaded.error());
        for (zm::InternedKey key : keys)
            if (auto row = zm::row_copy(handle, key)) out.push_back(std::move(*row));
    });
    return out;
}

}  // namespace

std::vector<FeedRow> feed_rows()
{
    std::vector<FeedRow> out;
    for (Feed& feed : table_rows<Feed>("SELECT id FROM feeds ORDER BY position ASC, title ASC")) {
        FeedRow row;
        row.key = feed.id.value;
        row.title = std::move(feed.title);
        row.feed_url = std::move(feed.feed_url);
        row.site_url = std::move(feed.site_url);
        if (feed.folder && feed.folder->key) row.folder = static_cast<std::int64_t>(*feed.folder->key);
        row.has_error = feed.last_error.has_value();
        out.push_back(std::move(row));
    }
    return out;
}

std::vector<FolderRow> folder_rows()
{
    std::vector<FolderRow> out;
    for (Folder& folder : table_rows<Folder>("SELECT id FROM folders ORDER BY position ASC, name ASC"))
        out.push_back(FolderRow{folder.id.value, std::move(folder.name)});
    return out;
}

std::vector<TagRow> tag_rows()
{
    std::vector<TagRow> out;
    for (Tag& tag : table_rows<Tag>("SELECT id FROM tags ORDER BY name ASC"))
        out.push_back(TagRow{tag.id.value, std::move(tag.name), 0});
    return out;
}

void install_library_effects()
{
    const LibraryState state = library_state_get();
    dv::with_owner(dv::root_owner(), [&] {
        dv::effect_new([list = state.feed_list] { list.set(feed_rows()); }, 1);
        dv::effect_new([list = state.folder_list] { list.set(folder_rows()); }, 1);
        dv::effect_new([list = state.tag_list] { list.set(tag_rows()); }, 1);
    });
}

}  // namespace vozidero
