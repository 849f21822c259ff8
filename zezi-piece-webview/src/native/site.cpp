/*
 * Translates between site names, zezi-site URLs and files under a served folder. A site name
 * becomes a base URL against which navigations are compared; a requested URL is split into decoded
 * segments, which are opened one by one below the folder's descriptor. Encoding and decoding must
 * stay inverse, or a file whose folder name needs escapes would not be found. Nothing is kept
 * between calls, and an opened descriptor passes to the caller.
 */
#include "native/site.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include "zezi_spec/assets.hpp"

namespace zezi_piece_webview::native {
namespace {

// What WebKit's URL parser escapes in a path, so that a base URL made here
// compares equal to the URLs WebKit reports; '%' too, so that decoding gives the
// name back.
bool escaped_in_path(unsigned char c)
{
    // Space and control bytes meet the first test, and each byte of a non-ASCII UTF-8 character
    // the second.
    return c <= 0x20 || c >= 0x7F ||
           std::string_view("\"#%<>?`{}").find(static_cast<char>(c)) != std::string_view::npos;
}

// A segment with its escapes decoded; none for a malformed escape, or one that
// decodes to "/" or NUL.
std::optional<std::string> percent_decoded(std::string_view text)
{
    // The text is a slice with no NUL after it, so its end is passed. GLib allocates the result,
    // hence g_free.
    char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), "/");
    if (!decoded) return std::nullopt;
    std::string out(decoded);
    g_free(decoded);
    return out;
}

// Closes its descriptor at the end of its scope, so that early returns leave none open. Copies are
// barred, as two owners would close the same number twice.
class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd()
    {
        if (m_fd >= 0) ::close(m_fd);
    }
    int get() const { return m_fd; }
    int release() { return std::exchange(m_fd, -1); }
    void reset(int fd)
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// One path segment naming an entry of its folder, nothing more.
bool plain_name(std::string_view segment)
{
    // The length 2 keeps the NUL in the set, which would otherwise end at "/".
    return !segment.empty() && segment != "." && segment != ".." &&
           segment.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

}  // namespace

std::string site_base_url(std::string_view site)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string url(kSiteOrigin);
    std::size_t start = 0;
    while (start <= site.size()) {
        const std::size_t slash = std::min(site.find('/', start), site.size());
        const std::string_view piece = site.substr(start, slash - start);
        start = slash + 1;
        if (piece.empty()) continue;
        for (const char ch : piece) {
            const auto c = static_cast<unsigned char>(ch);
            if (!escaped_in_path(c)) {
                url += ch;
                continue;
            }
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 0xF];
        }
        url += '/';
    }
    return url;
}

std::string site_start_url(const std::string& base, const char* entry)
{
    return base + (entry ? entry : "index.html");
}

// A base from site_base_url ends in "/", so the site help does not match a sibling named helper.
bool within_site(std::string_view uri, std::string_view base)
{
    return uri.starts_with(base) || uri == "about:blank";
}

std::optional<std::vector<std::string>> site_file_segments(std::string_view uri)
{
    if (!uri.starts_with(kSiteOrigin)) return std::nullopt;
    std::string_view path = uri.substr(kSiteOrigin.size());
    // Cut before decoding, so that a %3F in a file name stays part of the name.
    path = path.substr(0, path.find_first_of("?#"));
    if (path.empty() || path.ends_with('/')) return std::nullopt;
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = std::min(path.find('/', start), path.size());
        std::optional<std::string> segment = percent_decoded(path.substr(start, slash - start));
        start = slash + 1;
        // Checked after decoding, so that %2e%2e is refused like "..".
        if (!segment || !plain_name(*segment)) return std::nullopt;
        segments.push_back(std::move(*segment));
    }
    return segments;
}

// O_NOFOLLOW covers only the last part of a path, so each folder is opened on its own, starting
// from folder_fd, which stays the caller's. The segments help, img, a.png open two folders, then
// the file.
int open_site_file(int folder_fd, const std::vector<std::string>& segments)
{
    if (segments.empty() || !std::ranges::all_of(segments, plain_name)) return -1;
    Fd folder(-1);  // the current folder once below `folder_fd`
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const int at = folder.get() >= 0 ? folder.get() : folder_fd;
        const int next = ::openat(at, segments[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return -1;
        folder.reset(next);
    }
    const int at = folder.get() >= 0 ? folder.get() : folder_fd;
    // Non-blocking, so that a FIFO planted in the folder cannot stall the open.
    Fd file(::openat(at, segments.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    // The open descriptor is examined, not the name, so the type checked is that of the file
    // returned.
    if (file.get() < 0 || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    // Non-blocking mode was for the open only; the caller gets a descriptor without it.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return file.release();
}

const char* site_mime_type(std::string_view file_name)
{
    static constexpr std::array<std::pair<std::string_view, const char*>, 24> kTypes{{
        {"html", "text/html"},        {"htm", "text/html"},       {"xhtml", "application/xhtml+xml"},
        {"css", "text/css"},          {"js", "text/javascript"},  {"mjs", "text/javascript"},
        {"json", "application/json"}, {"xml", "application/xml"}, {"txt", "text/plain"},
        {"svg", "image/svg+xml"},     {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},       {"gif", "image/gif"},       {"webp", "image/webp"},
        {"ico", "image/x-icon"},      {"woff", "font/woff"},      {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},          {"otf", "font/otf"},        {"wasm", "application/wasm"},
        {"mp4", "video/mp4"},         {"webm", "video/webm"},     {"pdf", "application/pdf"},
    }};
    const std::size_t dot = file_name.rfind('.');
    const std::size_t slash = file_name.rfind('/');
    // A leading dot starts no extension: in .html dot is 0, and in docs/.html slash is 4 and dot
    // 5, so both get the fallback type.
    if (dot == std::string_view::npos || dot == 0 || (slash != std::string_view::npos && dot <= slash + 1))
        return "application/octet-stream";
    std::string extension(file_name.substr(dot + 1));
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
    for (const auto& [ext, type] : kTypes)
        if (ext == extension) return type;
    return "application/octet-stream";
}

// Empty when the executable's folder is unknown, which zezi_webview_xaml_new reports as a failure.
std::string default_site_folder()
{
    const std::optional<std::filesystem::path> dir = zezi_spec::executable_dir();
    return dir ? (*dir / "assets").string() : std::string();
}

}  // namespace zezi_piece_webview::native
