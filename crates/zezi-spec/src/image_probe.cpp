/*
 * Recognises an image format from its leading bytes and reads the pixel size straight from the
 * header, without decoding pixels. The size probe sniffs first and then reads fixed offsets for
 * PNG, GIF and BMP, while WebP and JPEG go to their own readers. The integer readers index without
 * a bounds check, so each branch compares the buffer length with the furthest byte it needs before
 * it reads.
 */
#include "zezi_spec/image_probe.hpp"

#include <cstdlib>
#include <cstring>

#include "big_endian.hpp"

namespace zezi_spec {

namespace {

bool starts(std::span<const std::uint8_t> b, std::size_t at, const char* text)
{
    const std::size_t n = std::strlen(text);
    return b.size() >= at + n && std::memcmp(b.data() + at, text, n) == 0;
}

using detail::be16;
using detail::be32;
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) { return std::uint32_t{b[at + 1]} << 8 | b[at]; }
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at)
{
    return le16(b, at) | std::uint32_t{b[at + 2]} << 16;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) { return le16(b, at + 2) << 16 | le16(b, at); }

// Widening to 64 bits first lets the lowest 32-bit value be negated without overflow: 0xFFFFFFFF
// gives 1 and 0x80000000 gives 2147483648.
std::uint32_t abs_i32(std::uint32_t bits)
{
    const auto value = static_cast<std::int64_t>(static_cast<std::int32_t>(bits));
    return static_cast<std::uint32_t>(value < 0 ? -value : value);
}

std::optional<PixelSize> webp_size(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    if (n < 16 || !starts(b, 12, "VP8")) return std::nullopt;
    switch (b[15]) {
    case ' ':
        if (n < 30) return std::nullopt;
        // The low 14 bits hold the size; the top two are a scaling hint and are masked off.
        return PixelSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
    case 'L': {
        if (n < 25) return std::nullopt;
        // Both sizes are packed as 14-bit fields holding the size minus one, so all-zero bits mean
        // 1 by 1.
        const std::uint32_t bits = le32(b, 21);
        return PixelSize{1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF)};
    }
    case 'X':
        if (n < 30) return std::nullopt;
        return PixelSize{1 + le24(b, 24), 1 + le24(b, 27)};
    default: return std::nullopt;
    }
}

std::optional<PixelSize> jpeg_size(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    if (n < 11) return std::nullopt;
    // Starts just past the two-byte start-of-image marker.
    std::size_t p = 2;
    while (p + 9 <= n) {
        if (b[p] != 0xFF) {
            ++p;
            continue;
        }
        const std::uint8_t m = b[p + 1];
        // Fill bytes and markers without a length field. One step is enough, because a marker's
        // second byte is then skipped as a non-0xFF byte.
        if (m == 0xFF || m == 0x01 || (m >= 0xD0 && m <= 0xD9)) {
            ++p;
            continue;
        }
        // Frame headers carry the size. C4, C8 and CC lie in the same range but are not frame
        // headers. Height is stored before width, hence the swapped offsets.
        if (m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC) {
            if (p + 8 >= n) return std::nullopt;
            return PixelSize{be16(b, p + 7), be16(b, p + 5)};
        }
        if (p + 3 >= n) return std::nullopt;
        // The segment length counts its own two bytes but not the marker's. A length of 16 moves p
        // by 18, and even a length of 0 moves it by 2, so the loop ends.
        p += 2 + be16(b, p + 2);
    }
    return std::nullopt;
}

}  // namespace

ImageFormat sniff_image_format(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 8 && std::memcmp(b.data(), kPng, 8) == 0) return ImageFormat::Png;
    // Settles the shortest inputs here so that the three-byte JPEG test below stays in bounds.
    if (n < 3) return n == 2 && starts(b, 0, "BM") ? ImageFormat::Bmp : ImageFormat::Unknown;
    if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return ImageFormat::Jpeg;
    if (starts(b, 0, "GIF87a") || starts(b, 0, "GIF89a")) return ImageFormat::Gif;
    if (starts(b, 0, "BM")) return ImageFormat::Bmp;
    if (n < 4) return ImageFormat::Unknown;
    static constexpr std::uint8_t kTiffLe[4] = {0x49, 0x49, 0x2A, 0x00};
    static constexpr std::uint8_t kTiffBe[4] = {0x4D, 0x4D, 0x00, 0x2A};
    if (std::memcmp(b.data(), kTiffLe, 4) == 0 || std::memcmp(b.data(), kTiffBe, 4) == 0) return ImageFormat::Tiff;
    if (n >= 12 && starts(b, 0, "RIFF") && starts(b, 8, "WEBP")) return ImageFormat::WebP;
    if (n >= 12 && starts(b, 4, "ftyp") &&
        (starts(b, 8, "mif1") || starts(b, 8, "msf1") || starts(b, 8, "heic") || starts(b, 8, "heix")))
        return ImageFormat::Heif;
    return ImageFormat::Unknown;
}

std::optional<PixelSize> probe_image_size(std::span<const std::uint8_t> b)
{
    const std::size_t n = b.size();
    switch (sniff_image_format(b)) {
    case ImageFormat::Png:
        if (n < 24) return std::nullopt;
        return PixelSize{be32(b, 16), be32(b, 20)};
    case ImageFormat::Gif:
        if (n < 10) return std::nullopt;
        return PixelSize{le16(b, 6), le16(b, 8)};
    case ImageFormat::Bmp:
        if (n < 26) return std::nullopt;
        // A BMP height may be negative to mark rows stored top to bottom, so the sign is dropped.
        return PixelSize{abs_i32(le32(b, 18)), abs_i32(le32(b, 22))};
    case ImageFormat::WebP: return webp_size(b);
    case ImageFormat::Jpeg: return jpeg_size(b);
    default: return std::nullopt;
    }
}

}  // namespace zezi_spec
