#pragma once
// The decorator values of the standard decorators. A decorator changes how a
// piece is laid out or presented without the piece knowing: the builder methods
// of `Decoratable` (piece.hpp) store one of these values, and when the piece is
// boxed each value wraps the piece built so far.
//
// A decorator value type D supplies
//     zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
// which builds `inner` (inside a node of its own, or first and then acting on the
// node it returned) and returns the key of the outermost node. Further decorators
// follow the same scheme and join `Decoratable` with a one-line builder method.

#include <functional>
#include <optional>
#include <string>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

class PieceBox;

struct Insets {
    double top = 0;
    double leading = 0;
    double bottom = 0;
    double trailing = 0;
};

// Fixed lengths (an absent one follows the proposal). A layout boundary keeps
// invalidation inside the frame from re-measuring its ancestors.
struct FixedFrame {
    std::optional<double> width;
    std::optional<double> height;
    bool layout_boundary = false;
};

// Takes all offered length on the flagged axes (a layout node).
struct FillDecorator {
    bool horizontal = false;
    bool vertical = false;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// Insets around the piece (a layout node).
struct PaddingDecorator {
    Insets insets;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// A fixed width and/or height (a layout node).
struct FrameDecorator {
    FixedFrame frame;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// A solid background (a "zezi.container"); a reactive colour is bound, and its
// first run pushes the colour once more.
struct BackgroundDecorator {
    Source<Color> color;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// The container's opacity, set once at the build and again on every change.
struct OpacityDecorator {
    Source<double> opacity;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// Rounded corners that clip the content (a "zezi.container").
struct CornerRadiusDecorator {
    double radius = 0;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// Names the piece's node for the automation engine.
struct IdDecorator {
    std::string identifier;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// A computed identifier, re-applied whenever the closure's reads change it.
struct IdWithDecorator {
    SharedFn<std::string> identifier;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

// Two-way focus: the node's focus events call `set_focused`; a change of
// `focused` posts one focus request for the node, unless the node is already in
// that state (a false value at the build requests nothing).
struct FocusDecorator {
    std::function<void(bool)> set_focused;
    std::function<bool()> focused;
    zezi::NodeKey build_around(PieceBox inner, zezi::NodeKey parent) &&;
};

}  // namespace zezi_pieces
