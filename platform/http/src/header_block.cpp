/*
 * Splits header text into name and value pairs and checks the parts of a request before they are
 * used. The two parsers differ in strictness: a block from a caller is refused whole at its first
 * malformed line, while a received head is read leniently and lines without a colon are passed
 * over. Both return pairs in their original order and keep duplicates.
 */
#include "header_block.hpp"

#include <algorithm>
#include <cctype>

namespace zezi_platform::http {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    // CR is trimmed at the back only. head_pairs relies on this, since it splits at LF and leaves
    // the CR on each line.
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool is_tchar(unsigned char c) {
    if (std::isalnum(c))
        return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast matters because std::tolower is undefined for negative values other than
               // EOF, which a plain char above 0x7F can be.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

bool valid_token(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return is_tchar(static_cast<unsigned char>(c));
    });
}

bool valid_host(std::string_view host) {
    // A colon or bracket is refused, so neither "host:80" nor a bracketed IPv6 address passes.
    // Bytes from 0x80 up are let through, which admits names written in UTF-8.
    return !host.empty() && host.size() <= 253 && std::all_of(host.begin(), host.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return std::isalnum(u) || c == '-' || c == '.' || c == '_' || u >= 0x80;
    });
}

bool valid_target(std::string_view target) {
    if (target == "*")
        return true;
    return !target.empty() && target.front() == '/' &&
           std::none_of(target.begin(), target.end(), [](char c) {
               // Without the cast, bytes from 0x80 up would be negative where char is signed and
               // would be refused as controls.
               const auto u = static_cast<unsigned char>(c);
               return u <= 0x20 || u == 0x7F;
           });
}

std::expected<std::vector<HeaderPair>, ErrorCode> parse_header_block(std::string_view block) {
    std::vector<HeaderPair> pairs;
    while (!block.empty()) {
        const auto end = block.find('\n');
        // When no LF is left, end is npos and substr takes the whole rest, so a last line without
        // a line end still counts.
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            continue;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            return std::unexpected(ErrorCode::invalid_argument);
        // The name is not trimmed, so "Name : x" fails the token check on its space. Splitting at
        // the first colon keeps later ones in the value: "Host: a:80" gives "Host" and "a:80".
        const std::string_view name = line.substr(0, colon);
        const std::string_view value = trim(line.substr(colon + 1));
        if (!valid_token(name))
            return std::unexpected(ErrorCode::invalid_argument);
        // The explicit length 3 keeps the NUL in the search set; a plain literal would end before
        // it.
        if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
            return std::unexpected(ErrorCode::invalid_argument);
        pairs.emplace_back(std::string(name), std::string(value));
    }
    return pairs;
}

std::vector<HeaderPair> head_pairs(std::string_view head) {
    std::vector<HeaderPair> pairs;
    bool first = true;
    while (!head.empty()) {
        const auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        head = end == std::string_view::npos ? std::string_view{} : head.substr(end + 1);
        if (first) {
            first = false;
            continue;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos)
            continue;
        pairs.emplace_back(std::string(trim(line.substr(0, colon))),
                           std::string(trim(line.substr(colon + 1))));
    }
    return pairs;
}

std::optional<std::uint32_t> status_of(std::string_view line) {
    if (!line.starts_with("HTTP/"))
        return std::nullopt;
    const auto space = line.find(' ');
    // Three characters must follow the space. In "HTTP/1.1 200 OK" the space is at 8, so at least
    // 12 characters are needed and the digits at 9 to 11 build 2, 20, 200.
    if (space == std::string_view::npos || line.size() < space + 4)
        return std::nullopt;
    std::uint32_t status = 0;
    for (std::size_t i = space + 1; i < space + 4; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(line[i])))
            return std::nullopt;
        status = status * 10 + static_cast<std::uint32_t>(line[i] - '0');
    }
    return status;
}

}  // namespace zezi_platform::http
