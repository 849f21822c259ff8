#pragma once
// Parsing of the "Name: value" CR LF header blocks callers add to a request, and
// the head text the service keeps for queries.

#include <platform_http/service.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zezi_platform::http {

using HeaderPair = std::pair<std::string, std::string>;

// Pairs of a block; an empty line is skipped, a line without ":" or with an empty
// or malformed name, or a value holding CR, LF or NUL, is `invalid_argument`.
std::expected<std::vector<HeaderPair>, ErrorCode> parse_header_block(std::string_view block);

bool equals_ignoring_case(std::string_view a, std::string_view b);

// The header lines of a head (after its status line), trimmed.
std::vector<HeaderPair> head_pairs(std::string_view head);

// The status code of a status line ("HTTP/1.1 200 OK"), if it has one.
std::optional<std::uint32_t> status_of(std::string_view status_line);

// True when `host` is a name or address that fits in a URL's authority unchanged.
bool valid_host(std::string_view host);
// True for an HTTP token (method, header name).
bool valid_token(std::string_view token);
// True for a request target: starts with "/" or is "*", no spaces or controls.
bool valid_target(std::string_view target);

}  // namespace zezi_platform::http
