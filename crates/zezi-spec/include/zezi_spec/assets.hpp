#pragma once
// Finding the program's assets, images and vector images by short relative names:
// each lookup tries its environment roots (a variable that is unset or not valid
// UTF-8 adds nothing; an empty one means the current folder), then folders beside
// the executable. Nothing is cached; every failure simply finds nothing.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace zezi_spec {

// The folder of the running executable, or none.
std::optional<std::filesystem::path> executable_dir();

// The canonical path of the first root joined with `name` that is a folder.
std::optional<std::filesystem::path> find_asset_dir(std::string_view name);
// The first root joined with `name` where any entry exists (file or folder).
std::optional<std::filesystem::path> find_asset_file(std::string_view name);

// An asset file's bytes, valid while `owner` lives. An empty file gives empty bytes.
struct AssetBytes {
    std::span<const std::uint8_t> bytes;
    std::shared_ptr<const void> owner;
};

// Files up to this size are read into memory; only larger ones are mapped, so a
// small file truncated meanwhile cannot fault the reader.
inline constexpr std::uintmax_t kMappedAssetThreshold = 8u << 20;

// The bytes of the file `find_asset_file` finds; none when it is no regular file
// or cannot be read.
std::optional<AssetBytes> load_asset(std::string_view name);

// A raster or document image: the name, then (for "x__light" or "x__bold") the name
// without the suffix, each in every root; a name without an extension also with
// "png", "jpg", "jpeg", "gif", "bmp", "webp", "pdf" and "svg".
std::optional<std::filesystem::path> find_image(std::string_view name);

// A vector image "<name>.xamlgeom", falling back to the name without a "__light"
// or "__bold" suffix.
std::optional<std::filesystem::path> find_vector_xaml(std::string_view name);

}  // namespace zezi_spec
