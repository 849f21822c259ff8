#include "vozidero_core/opml.hpp"

#include <vector>

#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_feed/opml.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace vf = vozidero_feed;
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
        std::optional<double> next;  // the next new feed's position, once read
        for (const vf::OpmlImportItem& item : vf::opml_import_items(*document)) {
            std::optional<std::int64_t> folder;
            if (!item.path.empty()) folder = ensure_folder(c, item.path.back());
            const std::int64_t key = feed_key(item.feed.xml_url);
            if (zp::get_or_load<Feed>(c, static_cast<zezi_model::InternedKey>(key))) {
                ++counts.already_subscribed;
                continue;
            }
            ensure_feed(c, item.feed.xml_url, vf::import_feed_title(item.feed), folder, next);
            ++counts.imported;
        }
    });
    library_state_get().status.set(vf::opml_import_status(counts.imported, counts.already_subscribed));
    return counts;
}

}  // namespace vozidero
