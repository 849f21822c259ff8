#pragma once
// The split view's search field: a text signal and optional placeholder, scopes
// and suggestions. It is shown either as the window toolbar's "zezi.search" item
// or inside the native navigation view, as the back end prefers. Text the user
// types comes back into the signal and is never sent back to the control;
// text the program writes reaches the control once.
//
//   view.search = SearchField(search_text);
//   view = std::move(view).with_search_placeholder("search_placeholder");
//
// UI thread only; everything the build makes belongs to the current owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/nav_props.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

using SuggestionSource = std::shared_ptr<const std::function<std::vector<std::string>(const std::string&)>>;

// 0 automatic, 1 window toolbar, 2 navigation view (any other value acts as 2).
enum class SearchPlacement : std::uint8_t { Automatic = 0, Toolbar = 1, NavigationView = 2 };

struct SearchField {
    explicit SearchField(duro_vereveza::Signal<std::string> text_) : text(text_) {}

    std::vector<TextSource> scopes;
    std::optional<TextSource> placeholder;
    duro_vereveza::Signal<std::string> text;
    std::optional<duro_vereveza::Signal<std::uint64_t>> scope;
    SuggestionSource suggestion_source;
    std::uint8_t placement = 0;
};

// The placement actually used: 2 when the back end shows search in its
// navigation view (support level 2 for event kind 41), else the toolbar.
std::uint8_t search_effective_placement(const SearchField& field);

// The configuration's current values, read untracked.
SearchProps search_props_resolve(const SearchField& field);

// Builds the field for the navigation node `nav`; the toolbar item (placement 1)
// is owned by `toolbar_owner`, the scope node it is contributed from.
void search_field_build(const SearchField& field, zezi::NodeKey nav, std::optional<zezi::NodeKey> toolbar_owner,
                        const SearchProps& props);

}  // namespace zezi_pieces
