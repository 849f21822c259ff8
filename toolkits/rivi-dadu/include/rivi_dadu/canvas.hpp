#pragma once
// Canvas scenes: a canvas piece's command list, with its text families resolved
// like measured text, encoded and handed to the host's canvas, which rebuilds its
// whole drawing from it. Nothing is kept between renders. UI thread.

#include <vector>

#include "zezi_core/types.hpp"
#include "zezi_spec/scene.hpp"

namespace rivi_dadu {

// A copy of the list whose Text commands carry resolved families.
std::vector<zezi_spec::CanvasCommand> resolve_canvas_commands(const std::vector<zezi_spec::CanvasCommand>& commands);

void draw_canvas(zezi::XamlHandle canvas, const std::vector<zezi_spec::CanvasCommand>& commands);

}  // namespace rivi_dadu
