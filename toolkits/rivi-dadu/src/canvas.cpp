/*
 * Draws a command list on a canvas element: font families are resolved, then the commands are
 * encoded as numbers and joined texts and given to the host in one call.
 */
#include "rivi_dadu/canvas.hpp"

#include "rivi_dadu/text.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/panic.hpp"

namespace rivi_dadu {

std::vector<zezi_spec::CanvasCommand> resolve_canvas_commands(const std::vector<zezi_spec::CanvasCommand>& commands)
{
    // Works on a copy, as the caller's list must keep its own family names.
    std::vector<zezi_spec::CanvasCommand> copy = commands;
    for (zezi_spec::CanvasCommand& command : copy)
        if (auto* text = std::get_if<zezi_spec::command::Text>(&command); text && text->family)
            text->family = resolve_font_family(*text->family);
    return copy;
}

void draw_canvas(zezi::XamlHandle canvas, const std::vector<zezi_spec::CanvasCommand>& commands)
{
    const zezi_spec::EncodedScene scene = zezi_spec::encode_canvas_scene(resolve_canvas_commands(commands));
    // The host takes the count as a signed 32-bit number, so this check must precede the cast.
    if (scene.numbers.size() > static_cast<std::size_t>(INT32_MAX)) zezi::panic("canvas scene too large");
    const std::string texts = to_c_string(zezi_spec::join_scene_texts(scene.texts));
    zezi_xaml_canvas_render(to_host(canvas), scene.numbers.data(), static_cast<std::int32_t>(scene.numbers.size()),
                            texts.c_str());
}

}  // namespace rivi_dadu
