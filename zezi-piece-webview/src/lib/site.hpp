#pragma once
// Where an inline site's files are served from.

#include <string>
#include <string_view>

namespace zezi_piece_webview::detail {

// The asset root holding the site folder `site` (a path relative to the staged
// assets), as text; empty when the site is not found. A site path that is
// absolute, holds a "." or ".." piece, or reaches its folder through a link finds
// nothing: the folder served must be the one the assets hold the site in.
std::string find_site_root(std::string_view site);

}  // namespace zezi_piece_webview::detail
