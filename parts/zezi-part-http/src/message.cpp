/*
 * Gives the text form of HTTP methods and looks up headers by name. Names are compared without
 * regard to ASCII case, and lists keep their order and may hold duplicates.
 */
#include "zezi_part_http/message.hpp"

#include <array>

namespace zezi_http {

namespace {
// All method names in one string, in the order of the enum values; method_lengths must have the
// same order. Index 3 starts at 3 + 4 + 3 = 10 and is 6 long, which gives DELETE.
constexpr std::string_view method_pool = "GETPOSTPUTDELETEPATCHHEAD";
constexpr std::array<std::uint8_t, 6> method_lengths = {3, 4, 3, 6, 5, 4};

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
} // namespace

std::string_view method_text(HttpMethod method) {
    auto index = static_cast<std::size_t>(method);
    // A value outside the table falls back to GET.
    if (index >= method_lengths.size())
        index = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i)
        start += method_lengths[i];
    return method_pool.substr(start, method_lengths[index]);
}

bool header_name_eq(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i]))
            return false;
    return true;
}

// Returns the first match. The view points into the list and is valid only while that entry is
// unchanged.
std::optional<std::string_view> find_header(HeaderList const& headers, std::string_view name) {
    for (auto const& [n, v] : headers)
        if (header_name_eq(n, name))
            return std::string_view(v);
    return std::nullopt;
}

bool has_header(HeaderList const& headers, std::string_view name) {
    return find_header(headers, name).has_value();
}

// Appends without replacing, so a name that is already present is then sent twice.
HttpRequest header(HttpRequest request, std::string name, std::string value) {
    request.headers.emplace_back(std::move(name), std::move(value));
    return request;
}

} // namespace zezi_http
