// Any bytes through the image format sniffer and size probe: no read past the end
// (the sanitizers watch), and formats without a size never report one.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "zezi_spec/image_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    const zezi_spec::ImageFormat format = zezi_spec::sniff_image_format(bytes);
    const auto probed = zezi_spec::probe_image_size(bytes);
    if (probed && (format == zezi_spec::ImageFormat::Tiff || format == zezi_spec::ImageFormat::Heif ||
                   format == zezi_spec::ImageFormat::Unknown))
        std::abort();
    return 0;
}
