#include "vozidero_core/opml.hpp"

#include <algorithm>
#include <vector>

#include "bulk_edits.hpp"
#include "duro_vereveza/hooks.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_feed/opml.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace dv = duro_vereveza;
namespace vf = vozidero_feed;
namespace zm = zezi_model;
namespace zp = zezi_persistence;

std::expected<std::string, std::string> export_opml()
{
    const LibraryState state = library_state_get();
    std::vector<vf::OpmlExportFolder> folders;
    for (const FolderRow& row : state.folder_list.get_untracked()) folders.push_back({row.key, row.name});
    std::vector<vf::OpmlExportFeed> feeds;
    for (const FeedRow& row : state.feed_list.get_untracked())
        feeds.push_back({row.title, row.feed_url, row.site_url, row.folder});
    return vf::write_opml(vf::opml_export_document(folders, feeds));
}

std::expected<void, std::string> import_opml(std::string_view text, ImportDone done, ImportFetch fetch)
{
    auto document = vf::read_opml(text);
    if (!document) return std::unexpected(vf::opml_error_text(document.error()));
    std::vector<ImportedFeed> feeds;
    for (vf::OpmlImportItem& item : vf::opml_import_items(*document)) {
        std::string title = vf::import_feed_title(item.feed);
        feeds.push_back(ImportedFeed{std::move(item.feed.xml_url), std::move(title),
                                     item.path.empty() ? std::nullopt : std::optional(std::move(item.path.back()))});
    }
    queue_import(std::move(feeds), std::move(done), fetch);
    return {};
}

ImportCounts write_import_batch(zp::ModelContainer& c, std::span<const ImportedFeed> feeds,
                                std::vector<std::int64_t>& created_out)
{
    // Folders first: a new one reads the next position after writing what is
    // pending. Nested folders collapse into the innermost, made also for a feed
    // subscribed already.
    std::vector<std::optional<std::int64_t>> folders;
    folders.reserve(feeds.size());
    for (const ImportedFeed& feed : feeds)
        folders.push_back(feed.folder ? std::optional(ensure_folder(c, *feed.folder)) : std::nullopt);
    // Which feeds the library holds, read in one go after writing what is
    // pending: a look-up per feed would hold the loop for a long list. While the
    // probe lives, nothing reads the database again for the feeds it found
    // missing (up to the next flush, which none of this makes).
    std::vector<zm::InternedKey> keys;
    keys.reserve(feeds.size());
    for (const ImportedFeed& feed : feeds) keys.push_back(zm::InternedKey(feed_key(feed.address)));
    flush_pending(c);
    const auto table = zp::store_map_get<Feed>(c);
    ImportCounts counts;
    std::vector<zm::InternedKey> added;
    {
        const zp::StoredKeysProbe stored(c, table.table_id, keys);
        std::optional<double> next;  // the next new feed's position, once read
        for (std::size_t i = 0; i < feeds.size(); ++i) {
            // A feed whose removal is not written yet is in the file, but no
            // longer subscribed; one listed twice is held once its first entry is added.
            const auto pending = zp::pending_row_change(c, table.table_id, keys[i]);
            const bool removed = pending && pending->kind == zp::RowWrite::Kind::Delete;
            if ((stored.stored(keys[i]) && !removed) || zm::contains_row(table, keys[i])) {
                ++counts.already_subscribed;
                continue;
            }
            add_feed(c, feeds[i].address, feeds[i].title, folders[i], next);
            added.push_back(keys[i]);
        }
    }
    // The library may refuse a new feed for good (another program stored its
    // address under another key): the flush lets it go, and it is not imported.
    // One the flush stored may have left the model store since; one it could not
    // write stays held until it can. The whole batch is written now, also when a
    // refusal has its rows written one by one, so that the count follows it.
    if (zp::writes_pending(c)) (void)zp::flush_changes(c, zp::FlushReach::Whole);
    std::vector<zm::InternedKey> unheld;
    std::vector<std::int64_t> created;
    for (const zm::InternedKey key : added) {
        if (zm::contains_row(table, key)) {
            ++counts.imported;
            created.push_back(static_cast<std::int64_t>(key));
        } else {
            unheld.push_back(key);
        }
    }
    if (!unheld.empty()) {
        const zp::StoredKeysProbe stored(c, table.table_id, unheld);
        for (const zm::InternedKey key : unheld)
            if (stored.stored(key)) {
                ++counts.imported;
                created.push_back(static_cast<std::int64_t>(key));
            }
    }
    created_out.insert(created_out.end(), created.begin(), created.end());
    return counts;
}

void report_import(ImportCounts counts, ImportDone done, std::vector<std::int64_t> fetch)
{
    std::string text = vf::opml_import_status(counts.imported, counts.already_subscribed, count_text);
    library_state_get().status.set(text);
    if (!done && fetch.empty()) return;
    // The feed list holds the new feeds in the task after the one that wrote them.
    dv::post_to_main([counts, done = std::move(done), fetch = std::move(fetch), text = std::move(text)]() mutable {
        if (done) done(counts);
        refresh_feeds(std::move(fetch), std::move(text));
    });
}

}  // namespace vozidero
