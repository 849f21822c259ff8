#pragma once
// The canvas: a "zezi.canvas" node whose content is a list of drawing commands
// written by a paint function for the node's size.
//
//   canvas_build(parent, hints, std::make_shared<PaintFn>([tint](const Bounds& b, DrawCommands& out) {
//       out.push_back(zezi_spec::command::Fill{zezi_spec::shape::Rect{0, 0, b.width, b.height},
//                                              zezi_spec::paint::Solid{tint.get()}});
//   }));
//
// The paint runs in an effect, so every signal it reads repaints the canvas, and
// so does a size change of the node; the tree gets a list only when it differs
// from the one it got last (`draw_commands_eq`).

#include <functional>
#include <memory>
#include <vector>

#include "zezi_core/layout.hpp"
#include "zezi_core/types.hpp"
#include "zezi_spec/scene.hpp"

namespace zezi_pieces {

using DrawCommands = std::vector<zezi_spec::CanvasCommand>;
// In the node's own coordinates: x and y are always 0.
using Bounds = zezi_spec::Bounds;
using PaintFn = std::function<void(const Bounds& bounds, DrawCommands& out)>;

// The node's property at creation: the empty list. Later lists go through the
// tree's canvas rendering, not as properties.
struct CanvasProps final : zezi::PropertyValue {
    DrawCommands commands;
};

// Element-wise equality; numbers compare by value, so a NaN never equals, and
// scatter records compare by content.
// The node's size as bounds at (0, 0); empty before layout gave it a frame.
Bounds node_bounds(zezi::NodeKey node);

bool draw_commands_eq(const DrawCommands& a, const DrawCommands& b);

zezi::NodeKey canvas_build(zezi::NodeKey parent, zezi::LayoutHints hints, std::shared_ptr<const PaintFn> paint);

}  // namespace zezi_pieces
