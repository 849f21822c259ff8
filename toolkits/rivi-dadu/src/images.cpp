/*
 * Registers encoded images with the host and keeps each one's size and format in a table of the
 * calling thread. Registration reports its outcome through an ImageReady event, while lookups read
 * only the table, so they must run on the thread that registered.
 */
#include "rivi_dadu/images.hpp"

#include <limits>
#include <unordered_map>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_spec/image_probe.hpp"

namespace rivi_dadu {

namespace {

using zezi_spec::ImageFormat;

zezi::BorrowCell<std::unordered_map<std::uint64_t, zezi::ImageInfo>>& image_registry()
{
    thread_local zezi::BorrowCell<std::unordered_map<std::uint64_t, zezi::ImageInfo>> images;
    return images;
}

bool has_alpha(ImageFormat format)
{
    // Judged by format, not by pixels: a fully opaque image in another format still counts as
    // having alpha.
    return format != ImageFormat::Jpeg && format != ImageFormat::Bmp;
}

}  // namespace

void register_image(std::uint64_t request, std::uint64_t image_key, std::span<const std::uint8_t> bytes)
{
    // Bytes the host's 32-bit length cannot describe count as refused.
    const bool fits = bytes.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // The size test comes first, so an oversized image never reaches the host and the cast keeps
    // its value.
    const bool accepted = fits && zezi_xaml_image_register(image_key, bytes.data(),
                                                           static_cast<std::int32_t>(bytes.size())) != 0;
    const ImageFormat format = zezi_spec::sniff_image_format(bytes);
    const std::optional<zezi_spec::PixelSize> size = zezi_spec::probe_image_size(bytes);
    if (!accepted || !size) {
        // Reached also when the host took the bytes but no size could be read, so the host's copy
        // must go.
        zezi_xaml_image_unregister(image_key);
        post_piece_event(std::nullopt, zezi::ev::ImageReady{request, zezi::ImageFailure{}});
        return;
    }
    const zezi::ImageInfo info{static_cast<double>(size->width), static_cast<double>(size->height), 1.0,
                               static_cast<std::uint8_t>(format), has_alpha(format)};
    (*image_registry().borrow_mut())[image_key] = info;
    // Sent after the info is stored, so whoever handles the event can already find it through
    // image_info.
    post_piece_event(std::nullopt, zezi::ev::ImageReady{request, info});
}

std::optional<zezi::ImageInfo> image_info(std::uint64_t image_key)
{
    const auto images = image_registry().borrow();
    const auto it = images->find(image_key);
    if (it == images->end()) return std::nullopt;
    return it->second;
}

void unregister_image(std::uint64_t image_key)
{
    image_registry().borrow_mut()->erase(image_key);
    zezi_xaml_image_unregister(image_key);
}

}  // namespace rivi_dadu
