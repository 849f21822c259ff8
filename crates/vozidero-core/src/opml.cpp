#include "vozidero_core/opml.hpp"

#include <vector>

#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_feed/opml.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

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

std::expected<ImportCounts, std::string> import_opml(std::string_view text)
{
    auto document = vf::read_opml(text);
    if (!document) return std::unexpected(vf::opml_error_text(document.error()));
    ImportCounts counts;
    with_store([&](zp::ModelContainer& c) {
        const std::vector<vf::OpmlImportItem> items = vf::opml_import_items(*document);
        std::vector<std::optional<std::int64_t>> folders;
        folders.reserve(items.size());
        for (const vf::OpmlImportItem& item : items)
            folders.push_back(item.path.empty() ? std::nullopt
                                                : std::optional<std::int64_t>(ensure_folder(c, item.path.back())));
        // Which feeds the library holds, read in one go after writing what is
        // pending: a look-up per feed would hold the loop for a long list. While
        // the probe lives, nothing reads the database again for the feeds it
        // found missing (up to the first flush, which none of this makes).
        std::vector<zm::InternedKey> keys;
        keys.reserve(items.size());
        for (const vf::OpmlImportItem& item : items) keys.push_back(zm::InternedKey(feed_key(item.feed.xml_url)));
        flush_pending(c);
        const zp::StoredKeysProbe stored(c, zp::store_map_get<Feed>(c).table_id, keys);
        std::optional<double> next;  // the next new feed's position, once read
        for (std::size_t i = 0; i < items.size(); ++i) {
            // A feed listed twice is held once its first entry is added.
            if (stored.stored(keys[i]) || zm::contains_row(zp::store_map_get<Feed>(c), keys[i])) {
                ++counts.already_subscribed;
                continue;
            }
            add_feed(c, items[i].feed.xml_url, vf::import_feed_title(items[i].feed), folders[i], next);
            ++counts.imported;
        }
    });
    library_state_get().status.set(vf::opml_import_status(counts.imported, counts.already_subscribed));
    return counts;
}

}  // namespace vozidero
