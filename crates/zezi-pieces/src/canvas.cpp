// The canvas node and its paint effect.
#include "zezi_pieces/canvas.hpp"

#include <algorithm>
#include <utility>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"

namespace zezi_pieces {

namespace {

// Paints a canvas node through an effect that reruns when the node is resized or something the
// paint function read changes. canvas_build creates the node, hooks its resize events to a trigger
// and starts the effect. Each run reads the node's bounds, collects a fresh command list and hands
// it to the tree only when it differs from the list sent last, which the shared effect state
// keeps. Scatter commands compare by content when both pointers are set.
bool command_eq(const zezi_spec::CanvasCommand& a, const zezi_spec::CanvasCommand& b)
{
    using Scatter = zezi_spec::command::Scatter;
    const auto* sa = std::get_if<Scatter>(&a);
    const auto* sb = std::get_if<Scatter>(&b);
    if (sa && sb) return *sa && *sb ? **sa == **sb : *sa == *sb;
    return a == b;
}

struct PaintEffect {
    PaintEffect(duro_vereveza::Trigger t, zezi::NodeKey n, std::shared_ptr<const PaintFn> p)
        : trigger(std::move(t)), node(n), paint(std::move(p))
    {
    }
    duro_vereveza::Trigger trigger;
    zezi::NodeKey node;
    std::shared_ptr<const PaintFn> paint;
    zezi::BorrowCell<std::optional<DrawCommands>> last;
};

void repaint(PaintEffect& state)
{
    // Tracked before painting, so a resize reruns the effect even if the paint function reads no
    // signal.
    state.trigger.track();
    const Bounds bounds = node_bounds(state.node);
    DrawCommands commands;
    (*state.paint)(bounds, commands);
    {
        auto last = state.last.borrow();
        if (*last && draw_commands_eq(**last, commands)) return;
    }
    // Untracked, so that nothing the tree reads while rendering becomes a dependency of this
    // effect. The tree gets a copy because the list itself is kept for the next comparison.
    duro_vereveza::untracked([&] {
        zezi::with_tree([&](zezi::UiTree& tree) { tree.render_canvas(state.node, zezi::DrawCommands(commands)); });
    });
    *state.last.borrow_mut() = std::move(commands);
}

}  // namespace

Bounds node_bounds(zezi::NodeKey node)
{
    const std::optional<zezi::LayoutFrame> frame =
        zezi::with_tree([&](zezi::UiTree& tree) { return tree.node_frame(node); });
    // A node without a frame yet paints with default bounds.
    return frame ? Bounds{0, 0, frame->width, frame->height} : Bounds{};
}

bool draw_commands_eq(const DrawCommands& a, const DrawCommands& b)
{
    return std::ranges::equal(a, b, command_eq);
}

zezi::NodeKey canvas_build(zezi::NodeKey parent, zezi::LayoutHints hints, std::shared_ptr<const PaintFn> paint)
{
    const CanvasProps props;
    const zezi::NodeKey node = zezi::create_native_node(parent, "zezi.canvas", &props, hints);
    duro_vereveza::Trigger trigger = duro_vereveza::trigger_new();
    // Only a size change repaints; the new size is read from the frame.
    zezi::on_node_event(node, [trigger](const zezi::NativeEventKind& event) {
        if (std::holds_alternative<zezi::ev::Resized>(event)) trigger.notify();
    });
    auto state = std::make_shared<PaintEffect>(trigger, node, std::move(paint));
    piece_effect(Priority::Binding, [state] { repaint(*state); });
    return node;
}

}  // namespace zezi_pieces
