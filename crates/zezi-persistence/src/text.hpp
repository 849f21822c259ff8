#pragma once
// UTF-8 helpers shared by the driver (column reads, `zezi_fold`) and the in-memory
// predicate evaluator, which must lower-case exactly as `zezi_fold` does.

#include <cstddef>
#include <string>
#include <string_view>

namespace zezi_persistence::text {

// Whether `bytes` is well-formed UTF-8.
bool utf8_valid(std::string_view bytes);
// `bytes` decoded as UTF-8, each maximal invalid subsequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Full Unicode lower-casing (one character may become several; a final capital
// sigma becomes the final small sigma) of `bytes` decoded lossily.
std::string fold(std::string_view bytes);
// Unicode code points in valid UTF-8 text.
std::size_t char_count(std::string_view utf8);
// `text` without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);

}  // namespace zezi_persistence::text
