#pragma once
// The format and pixel size of encoded image bytes, read from the first header
// bytes without decoding the picture. Never reads past the given bytes.

#include <cstdint>
#include <optional>
#include <span>

namespace zezi_spec {

enum class ImageFormat : std::uint8_t { Png = 0, Jpeg = 1, WebP = 2, Gif = 3, Bmp = 4, Tiff = 5, Heif = 6, Unknown = 255 };

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

ImageFormat sniff_image_format(std::span<const std::uint8_t> bytes);

// The size when the header is long enough and well formed; TIFF, HEIF and unknown
// formats never have one.
std::optional<PixelSize> probe_image_size(std::span<const std::uint8_t> bytes);

}  // namespace zezi_spec
