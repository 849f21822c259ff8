// Any text as the host's installed-font list: every decoded family has a name,
// every face a name and a weight class of 0 to 8, and no two faces of a family
// share class and slant.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "zezi_spec/font_families.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& family : zezi_spec::decode_font_families(text)) {
        if (family.name.empty()) std::abort();
        for (std::size_t i = 0; i < family.faces.size(); ++i) {
            const auto& face = family.faces[i];
            if (face.name.empty() || face.weight_class > 8) std::abort();
            for (std::size_t k = 0; k < i; ++k)
                if (family.faces[k].weight_class == face.weight_class && family.faces[k].italic == face.italic)
                    std::abort();
        }
    }
    return 0;
}
