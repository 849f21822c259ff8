#pragma once
// The answer to one automation request, and how it goes out on the wire.
//
// Every operation of the engine ends in exactly one `Reply`: `reply_ok()` when the
// step was carried out (and its check held), `reply_fail(text, retryable)` when it
// was not. A retryable failure may go away when the same step is tried again (an
// element not created yet, the program still starting); the dispatch retries
// those until the step's limit passes.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dodi_vedavi_engine {

enum class Retry : std::uint8_t { No, Yes };

struct Reply {
    bool ok = false;
    std::optional<std::string> error;
    bool retryable = false;
    std::optional<std::string> png_base64;
    bool screenshot_unsupported = false;
    friend bool operator==(const Reply&, const Reply&) = default;
};

Reply reply_ok();
Reply reply_fail(std::string_view text, Retry retry);

// One compact JSON object with the members in the order "ok", "error" (when
// present), "retryable", "png_base64" (when present), "screenshot_unsupported",
// then a line feed. A reply that cannot be encoded (a text that is not UTF-8)
// becomes `{"ok":false}` and a line feed.
std::string reply_line(const Reply& reply);

// RFC 4648 base64 with the standard alphabet and padding, no line breaks.
std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace dodi_vedavi_engine
