#pragma once
// Base64 as feeds carry it (Atom content of a media type that is neither text nor
// XML): RFC 4648's standard alphabet, with white space between the characters.

#include <optional>
#include <string>
#include <string_view>

namespace vozidero_feed {

// The decoded bytes, or none when the text is not base64. White space anywhere is
// skipped and missing "=" padding is tolerated.
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace vozidero_feed
