#pragma once
// Test support for the navigation pieces: a short text for each navigation
// change a node receives, so tests compare whole sequences.

#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "zezi_pieces/nav_props.hpp"

namespace zezi_pieces::test {

// "Pushed(title)", "Popped", "Show(k)", "Title(t)", "Back(true)", "Mode(m)",
// "Gated(false)", "Stacked(true)"; none for any other value.
inline std::optional<std::string> describe_nav_change(const zezi::PropertyValue& value)
{
    auto* c = dynamic_cast<const NavChange*>(&value);
    if (!c) return std::nullopt;
    return std::visit(
        [](const auto& v) -> std::string {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, NavChange::PagePushed>) return "Pushed(" + v.title + ")";
            if constexpr (std::is_same_v<V, NavChange::PagePopped>) return "Popped";
            if constexpr (std::is_same_v<V, NavChange::ShowPage>) return fmt::format("Show({})", v.position);
            if constexpr (std::is_same_v<V, NavChange::Title>) return "Title(" + v.text + ")";
            if constexpr (std::is_same_v<V, NavChange::BackRequested>) return fmt::format("Back({})", v.requested);
            if constexpr (std::is_same_v<V, NavChange::DisplayMode>) return fmt::format("Mode({})", v.mode);
            if constexpr (std::is_same_v<V, NavChange::GatedShown>) return fmt::format("Gated({})", v.shown);
            if constexpr (std::is_same_v<V, NavChange::RouteStacked>) return fmt::format("Stacked({})", v.stacked);
        },
        c->value);
}

}  // namespace zezi_pieces::test
