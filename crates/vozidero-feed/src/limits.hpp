#pragma once
// How much one feed document may give, so that refreshing one feed stays within a few
// hundred megabytes whatever the document holds (a 64 MiB body of tiny items would
// otherwise make millions of entries). Real feeds stay far below both limits.

#include <cstddef>
#include <expected>
#include <string_view>

#include "vozidero_feed/convert.hpp"

namespace vozidero_feed {

struct DocumentLimits {
    std::size_t entries = 50'000;
    // What the kept drafts may hold: their texts plus a fixed amount per draft.
    std::size_t draft_bytes = std::size_t{160} << 20;
};

// parse_feed with other limits than the standard ones.
std::expected<ParsedFeed, FetchError> parse_feed(std::string_view bytes, std::string_view feed_url,
                                                 const DocumentLimits& limits, std::string_view charset = {});

}  // namespace vozidero_feed
