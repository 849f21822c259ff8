// Any text through the OPML reader; whatever it reads must write, and the written
// document must read back.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vozidero_feed/opml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto document = vozidero_feed::read_opml(text);
    if (!document) {
        (void)vozidero_feed::opml_error_text(document.error());
        return 0;
    }
    for (const auto& item : vozidero_feed::opml_import_items(*document))
        (void)vozidero_feed::import_feed_title(item.feed);
    const auto written = vozidero_feed::write_opml(*document);
    if (!written) return 0;  // names that are not UTF-8
    if (!vozidero_feed::read_opml(*written)) std::abort();
    return 0;
}
