#pragma once
// Navigation routes as text: an item without a route has the empty one.

#include <optional>
#include <string>
#include <string_view>

namespace zezi_pieces::detail {

inline std::string_view route_view(const std::optional<std::string>& route)
{
    return route ? std::string_view(*route) : std::string_view();
}

inline std::string route_text(const std::optional<std::string>& route)
{
    return std::string(route_view(route));
}

}  // namespace zezi_pieces::detail
