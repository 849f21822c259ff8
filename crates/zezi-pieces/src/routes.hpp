#pragma once
// Navigation routes as text: an item without a route has the empty one.

#include <optional>
#include <string>

namespace zezi_pieces::detail {

inline std::string route_text(const std::optional<std::string>& route)
{
    return route.value_or(std::string());
}

}  // namespace zezi_pieces::detail
