#pragma once
// Small text helpers shared by the codecs.

#include <string_view>

namespace zezi_spec::detail {

// Without ASCII white space at both ends.
inline std::string_view trim_space(std::string_view text)
{
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const std::size_t first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace zezi_spec::detail
