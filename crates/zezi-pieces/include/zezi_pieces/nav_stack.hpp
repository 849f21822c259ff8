#pragma once
// A navigation stack: a root page and, while `presented` is true, one pushed page
// above it showing the destination of the stack's route. The native back button,
// a back request of the core navigation or the application clearing `presented`
// dismisses the pushed page. The header title is the pushed page's title while
// it is shown, else the root's.
//
// A stack is realised as its own navigation view (`nav_stack_build`) or as pages
// of the enclosing navigation (`nav_stack_page_build`, its pushed page going onto
// that navigation's node); `nav_stack_or_page` picks one by the display mode and
// the window's size and rebuilds when the choice changes. UI thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_pieces/nav_items.hpp"
#include "zezi_pieces/nav_scope.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/source.hpp"
#include "zezi_pieces/toolbar.hpp"

namespace zezi_pieces {

// The stack's description; copies share the closures, signal and handles.
struct NavStack {
    std::string title;
    // Added to the window toolbar for the root page when the stack is its own view.
    std::vector<ToolbarItems> toolbar;
    std::optional<std::string> route;
    std::optional<TextSource> title_source;  // the root's reactive header title
    std::optional<TextSource> detail_title;  // the pushed page's title
    duro_vereveza::Signal<bool> presented;
    SharedFn<PieceBox> root;
    std::shared_ptr<const NavModel> model;
    NavScopeFrame scope;  // the enclosing navigation, for the page realisation
};

// Its own "zezi.nav" node in the one-column mode; answers that node.
NodeKey nav_stack_build(NavStack stack, NodeKey parent);
// The root content under `parent`, the pushed page on the enclosing navigation.
NodeKey nav_stack_page_build(NavStack stack, NodeKey parent);
PieceBox nav_stack_or_page(NavStack stack, duro_vereveza::Signal<std::uint8_t> mode, NodeKey window_root);
// Whether the stack gets its own view: in a pane mode while the window is
// compact or has no size yet.
bool stack_standalone(duro_vereveza::Signal<std::uint8_t> mode, NodeKey window_root);
// The header title; the reads are tracked.
std::string nav_stack_title(const NavStack& stack);

}  // namespace zezi_pieces
