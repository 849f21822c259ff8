/*
 * Finds the asset root of an inline site by locating the site's folder and climbing as many levels
 * as its path has pieces.
 */
#include "lib/site.hpp"

#include <filesystem>
#include <optional>

#include "lib/text.hpp"
#include "zezi_spec/assets.hpp"

namespace zezi_piece_webview::detail {

namespace fs = std::filesystem;

std::string find_site_root(std::string_view site)
{
    if (site.empty() || site.front() == '/') return {};
    for (const auto& piece : fs::path(site))
        if (piece == "." || piece == "..") return {};
    const std::optional<fs::path> found = zezi_spec::find_asset_dir(site);
    if (!found) return {};
    // Up one folder for every non-empty piece of the site path.
    fs::path root = *found;
    for (const auto& piece : fs::path(site)) {
        if (piece.empty()) continue;
        if (!root.has_relative_path()) return {};
        root = root.parent_path();
    }
    std::string_view folder = site;
    while (folder.ends_with('/')) folder.remove_suffix(1);
    // For "docs/help/" found at /app/assets/docs/help, the climb ends at /app/assets, and joining
    // docs/help gives the found path again. A folder found under another name differs here.
    if ((root / folder).lexically_normal() != *found) return {};
    return utf8_lossy(root.string());
}

}  // namespace zezi_piece_webview::detail
