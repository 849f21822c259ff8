/*
 * Looks up assets, images and vector files by name under a list of root folders, and loads an
 * asset's bytes. Each lookup builds its roots afresh from environment variables and then from
 * folders beside the executable, so a changed variable takes effect on the next call. The first
 * match in root order wins, and a failed lookup or load gives none. Images and vectors fall back
 * to the name without its weight suffix, while assets are looked up only as named.
 */
#include "zezi_spec/assets.hpp"

#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zezi_base/utf8.hpp"

namespace zezi_spec {

namespace fs = std::filesystem;

namespace {

// Keeps both lists in the order given, environment before executable, which is what lets a
// variable override the bundled folders. Nothing here checks that a root exists; the callers find
// out when they test the joined path. Unset and non-UTF-8 variables are left out.
std::vector<fs::path> roots(std::initializer_list<const char*> variables, std::initializer_list<const char*> beside)
{
    std::vector<fs::path> out;
    for (const char* variable : variables) {
        const char* value = std::getenv(variable);
        if (value && zezi::is_valid_utf8(value)) out.emplace_back(value);
    }
    if (const std::optional<fs::path> dir = executable_dir())
        for (const char* relative : beside) out.push_back(*dir / relative);
    return out;
}

std::vector<fs::path> asset_roots()
{
    return roots({"ZEZI_ASSET_ROOT", "ZEZI_PIECE_ASSET_ROOT"}, {"../Resources/assets", "Resources/assets", "assets"});
}

// The error-code overload turns a missing file or a denied folder into false, so a lookup moves on
// to the next candidate instead of throwing. Symbolic links are followed.
bool regular_file(const fs::path& path)
{
    std::error_code error;
    return fs::is_regular_file(path, error);
}

bool ends_with_suffix(std::string_view name, std::string_view suffix)
{
    // Strictly longer, so that a name consisting of the suffix alone is not cut down to an empty
    // one, which would join to the root folder itself.
    return name.size() > suffix.size() && name.ends_with(suffix);
}

// The name without "__light" (tried first) or "__bold", when something remains.
std::optional<std::string_view> without_weight_suffix(std::string_view name)
{
    // One suffix at most is removed: "gear__bold" gives "gear", but "gear__bold__light" gives
    // "gear__bold".
    for (const std::string_view suffix : {std::string_view("__light"), std::string_view("__bold")})
        if (ends_with_suffix(name, suffix)) return name.substr(0, name.size() - suffix.size());
    return std::nullopt;
}

// Whether the last component holds a "." anywhere but first; ".." and a trailing
// separator have no last component.
bool has_extension(std::string_view name)
{
    if (name.empty() || name.ends_with('/') || name == ".." || name.ends_with("/..")) return false;
    const std::size_t slash = name.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    // Searching from the second character makes ".png" a name without an extension, while
    // "icon.png" has one.
    return file.find('.', 1) != std::string_view::npos;
}

struct Mapping {
    const void* address = nullptr;
    std::size_t length = 0;
    ~Mapping()
    {
        if (address) munmap(const_cast<void*>(address), length);
    }
};

}  // namespace

std::optional<fs::path> executable_dir()
{
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::optional<fs::path> find_asset_dir(std::string_view name)
{
    for (const fs::path& root : asset_roots()) {
        std::error_code error;
        // Fails for a path that does not exist and resolves links and "..", so the returned folder
        // is absolute.
        const fs::path canonical = fs::canonical(root / name, error);
        if (!error && fs::is_directory(canonical, error)) return canonical;
    }
    return std::nullopt;
}

std::optional<fs::path> find_asset_file(std::string_view name)
{
    for (const fs::path& root : asset_roots()) {
        const fs::path path = root / name;
        std::error_code error;
        // Looks at the entry itself without following a link, so a folder or a dangling link also
        // counts as found and ends the search; load_asset turns those down later.
        const fs::file_status status = fs::symlink_status(path, error);
        if (!error && status.type() != fs::file_type::not_found && status.type() != fs::file_type::none) return path;
    }
    return std::nullopt;
}

std::optional<AssetBytes> load_asset(std::string_view name)
{
    const std::optional<fs::path> path = find_asset_file(name);
    if (!path) return std::nullopt;
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    // Asks the open descriptor, not the path, so type and size belong to the very file being read
    // even if the path is replaced meanwhile. A folder can be opened read-only and is refused
    // here.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    const auto length = static_cast<std::size_t>(info.st_size);
    // An empty file is a success without bytes or owner, distinct from the none of a missing file.
    if (length == 0) return AssetBytes{{}, nullptr};
    if (static_cast<std::uintmax_t>(length) > kMappedAssetThreshold) {
        void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE, fd, 0);
        if (address == MAP_FAILED) return std::nullopt;
        auto mapping = std::make_shared<const Mapping>(Mapping{address, length});
        return AssetBytes{{static_cast<const std::uint8_t*>(address), length}, mapping};
    }
    auto data = std::make_shared<std::vector<std::uint8_t>>(length);
    std::size_t done = 0;
    // A read may deliver less than asked for, so each round continues at `done`. An error discards
    // the part already read.
    while (done < length) {
        const ssize_t got = ::read(fd, data->data() + done, length - done);
        if (got < 0) return std::nullopt;
        if (got == 0) break;  // shrunk meanwhile: keep what was there
        done += static_cast<std::size_t>(got);
    }
    // If the size was 1000 but only 600 bytes came, this drops the 400 zeros left at the end.
    data->resize(done);
    // Taken after the resize, which settles the length, and before `data` is moved; moving the
    // shared pointer leaves the buffer where it is.
    const std::span<const std::uint8_t> bytes(data->data(), data->size());
    return AssetBytes{bytes, std::move(data)};
}

std::optional<fs::path> find_image(std::string_view name)
{
    std::vector<std::string_view> candidates{name};
    if (const std::optional<std::string_view> shorter = without_weight_suffix(name)) candidates.push_back(*shorter);
    const bool extension = has_extension(name);
    constexpr std::array<const char*, 8> kExtensions{"png", "jpg", "jpeg", "gif", "bmp", "webp", "pdf", "svg"};
    const std::vector<fs::path> all_roots =
        roots({"ZEZI_IMAGE_ROOT", "ZEZI_VECTOR_RASTER_ROOT", "ZEZI_ASSET_ROOT"},
              {"../Resources/images", "../Resources/vectors/raster", "../Resources/assets", "images", "vectors/raster",
               "assets"});
    // The full name is tried in all roots before the shortened one, so "gear__bold.svg" in the
    // last root beats "gear.png" in the first.
    for (const std::string_view candidate : candidates) {
        for (const fs::path& root : all_roots) {
            const fs::path path = root / candidate;
            if (regular_file(path)) return path;
            // A name with an extension is tried only as it stands. The test was made on the full
            // name and holds for the shortened one too.
            if (extension) continue;
            for (const char* ext : kExtensions) {
                fs::path with = path;
                // Appends to the file name, where "/" would add a component: "gear" becomes
                // "gear.png".
                with += std::string(".") + ext;
                if (regular_file(with)) return with;
            }
        }
    }
    return std::nullopt;
}

std::optional<fs::path> find_vector_xaml(std::string_view name)
{
    const std::vector<fs::path> all_roots = roots({"ZEZI_VECTOR_XAML_ROOT"}, {"vectors/xaml"});
    const auto find = [&](std::string_view candidate) -> std::optional<fs::path> {
        for (const fs::path& root : all_roots) {
            fs::path path = root / candidate;
            // Added even after a dot: "a.b" becomes "a.b.xamlgeom", where replacing the extension
            // would lose the "b".
            path += ".xamlgeom";
            if (regular_file(path)) return path;
        }
        return std::nullopt;
    };
    if (std::optional<fs::path> found = find(name)) return found;
    if (const std::optional<std::string_view> shorter = without_weight_suffix(name)) return find(*shorter);
    return std::nullopt;
}

}  // namespace zezi_spec
