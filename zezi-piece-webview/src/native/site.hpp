#pragma once
// Inline sites: a web view given a site shows pages served from a folder on disk.
//
// WebKitGTK cannot take over "https" for one host, so the folder is served under
// the custom scheme "zezi-site" with the fixed host "assets": the site "help"
// has the base URL "zezi-site://assets/help/" and its pages stay under it. The
// scheme's handler answers a view only from the folder that view was given
// (views without a site get 404 for every such URL), so a feed page cannot reach
// the program's files through it.
//
// Only files under the served folder are read: every path segment is opened
// relative to the folder's descriptor without following links, so neither "..",
// an encoded separator nor a symbolic link leads out of it; anything else,
// folders included (no listings), is answered 404.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_piece_webview::native {

inline constexpr const char* kSiteScheme = "zezi-site";
inline constexpr std::string_view kSiteOrigin = "zezi-site://assets/";

// "zezi-site://assets/" + the site's segments, each percent-encoded as WebKit
// writes URL paths, + "/".
std::string site_base_url(std::string_view site);
// The base URL followed by `entry`, "index.html" when `entry` is null.
std::string site_start_url(const std::string& base, const char* entry);
// Whether a navigation to `uri` stays on the site: under `base`, or "about:blank".
bool within_site(std::string_view uri, std::string_view base);

// The decoded path segments of a file URL under kSiteOrigin (query and fragment
// dropped); none for another origin, an empty path, a folder (trailing "/"), an
// empty, "." or ".." segment, or one holding "/" or NUL once decoded.
std::optional<std::vector<std::string>> site_file_segments(std::string_view uri);

// Opens the regular file `segments` names under the folder `folder_fd`, following
// no symbolic link on the way; -1 when there is none.
int open_site_file(int folder_fd, const std::vector<std::string>& segments);

// The MIME type served for a file name, by its extension (any case);
// "application/octet-stream" for an unknown one.
const char* site_mime_type(std::string_view file_name);

// The folder served when a site comes without one: "assets" beside the executable.
std::string default_site_folder();

}  // namespace zezi_piece_webview::native
