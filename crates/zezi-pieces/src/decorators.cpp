// The decorators' builds, and the boxing that applies them.
#include "zezi_pieces/decorators.hpp"

#include <memory>
#include <utility>

#include "duro_vereveza/hooks.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/piece.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

using zezi::NodeKey;

// Builds boxed pieces and wraps them in decorators, each box being usable for one build only.
// Decorators that change layout or appearance create a node of their own, build the inner piece
// inside it and answer the new node. Those for ids and focus add no node: they build the inner
// piece straight into the parent, then act on the node it answers. Reactive values are followed by
// bindings or effects set up after the node exists.
NodeKey PieceBox::build(NodeKey parent) &&
{
    if (!m_piece) zezi::panic("zezi_pieces: built an empty PieceBox (moved from, or built before)");
    // Released on the way out, also when the build fails.
    const std::unique_ptr<Erased> piece = std::move(m_piece);
    return std::move(*piece).build(parent);
}

// Wraps in list order, so the first decorator ends up innermost. Padding followed by a background
// gives a background that also covers the padding.
PieceBox detail::apply_decorators(PieceBox inner, std::vector<DecoratorBox> decorators)
{
    for (DecoratorBox& decorator : decorators) inner = std::move(decorator).wrap(std::move(inner));
    return inner;
}

namespace {

// The layout-node decorators: the node, then the inner piece inside it.
NodeKey around_layout_node(PieceBox inner, NodeKey parent, std::shared_ptr<zezi::LayoutBehaviour> layout,
                           zezi::LayoutHints hints, bool layout_boundary)
{
    const NodeKey node = zezi::create_layout_node(parent, std::move(layout), hints, layout_boundary);
    std::move(inner).build(node);
    return node;
}

NodeKey around_container(PieceBox inner, NodeKey parent, const ContainerProps& props)
{
    const NodeKey node = detail::container_node(parent, props, std::make_shared<zezi::DecoratorLayout>());
    std::move(inner).build(node);
    return node;
}

}  // namespace

NodeKey FillDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    return around_layout_node(std::move(inner), parent, std::make_shared<zezi::FillLayout>(horizontal, vertical),
                              detail::fill_hints(horizontal, vertical), false);
}

NodeKey PaddingDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    return around_layout_node(
        std::move(inner), parent,
        std::make_shared<zezi::PaddingLayout>(insets.top, insets.leading, insets.bottom, insets.trailing), {}, false);
}

NodeKey FrameDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    return around_layout_node(std::move(inner), parent, std::make_shared<zezi::FrameLayout>(frame.width, frame.height),
                              {}, frame.layout_boundary);
}

NodeKey BackgroundDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    ContainerProps props;
    // The container is created with the current colour, so it has one before the binding takes
    // over. The read is untracked to keep the surrounding build from depending on the colour.
    props.background = color.get_untracked();
    const NodeKey node = around_container(std::move(inner), parent, props);
    bind(std::move(color), std::optional<Color>(), [node](const Color& c) {
        // Carries just the background, the one property this binding is responsible for.
        auto change = std::make_unique<ContainerChange>();
        change->background = c;
        zezi::with_tree([&](zezi::UiTree& tree) { tree.set_property(node, std::move(change), false); });
    });
    return node;
}

NodeKey OpacityDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    const NodeKey node = around_container(std::move(inner), parent, ContainerProps{});
    auto set = [node](double value) { zezi::with_tree([&](zezi::UiTree& tree) { tree.set_opacity(node, value); }); };
    // A fixed opacity is set once; a reactive one is followed from its first run.
    if (const double* fixed = opacity.fixed()) {
        set(*fixed);
    } else {
        bind(std::move(opacity), std::optional<double>(), set);
    }
    return node;
}

// The radius is a plain value, applied at creation and not followed afterwards.
NodeKey CornerRadiusDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    ContainerProps props;
    props.corner_radius = radius;
    return around_container(std::move(inner), parent, props);
}

NodeKey IdDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    const NodeKey node = std::move(inner).build(parent);
    // Set after the build because the node is the inner piece's own. This id is given once, while
    // IdWithDecorator keeps its id current.
    zezi::with_tree([&](zezi::UiTree& tree) { tree.set_node_id(node, std::move(identifier)); });
    return node;
}

NodeKey IdWithDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    const NodeKey node = std::move(inner).build(parent);
    bind(Source<std::string>(std::move(identifier)), std::optional<std::string>(), [node](const std::string& id) {
        zezi::with_tree([&](zezi::UiTree& tree) { tree.set_node_id(node, id); });
    });
    return node;
}

NodeKey FocusDecorator::build_around(PieceBox inner, NodeKey parent) &&
{
    const NodeKey node = std::move(inner).build(parent);
    // What the node's own focus events last said, so that a request for the state
    // the node is already in is not posted.
    auto has_focus = std::make_shared<bool>(false);
    // The flag is updated before set_focused is called. If that call changes the state the effect
    // below reads, the effect finds the node already as wanted and posts no request back.
    zezi::on_node_event(node, [has_focus, set_focused = std::move(set_focused)](const zezi::NativeEventKind& event) {
        const auto* change = std::get_if<zezi::ev::FocusChanged>(&event);
        if (!change) return;
        *has_focus = change->focused != 0;
        set_focused(*has_focus);
    });

    struct State {
        std::function<bool()> focused;
        std::shared_ptr<bool> has_focus;
        NodeKey node;
        bool first_run = true;
        // Empty until the first run, so that run gets past the comparison whichever value it
        // reads.
        std::optional<bool> last;
    };
    auto state = std::make_shared<State>(State{std::move(focused), has_focus, node, true, std::nullopt});
    piece_effect(Priority::Binding, [state] {
        const bool value = state->focused();
        if (state->last == value) return;
        // Only the focused callable is tracked; the work that follows adds no dependencies.
        duro_vereveza::untracked([&] {
            const bool first = std::exchange(state->first_run, false);
            // A first value of false requests nothing, so building a piece does not take focus
            // away. A first value of true does ask for focus, and later both directions are
            // requested if the node's reported state differs.
            if ((value || !first) && value != *state->has_focus) {
                // Posted to the main loop rather than done within the effect, so focus moves after
                // the running code has returned.
                duro_vereveza::post_to_main([node = state->node, value] {
                    zezi::with_tree([&](zezi::UiTree& tree) { tree.focus_node(node, value ? 1 : 0); });
                });
            }
        });
        // Recorded even when no request was posted, since the value has been dealt with either
        // way.
        state->last = value;
    });
    return node;
}

}  // namespace zezi_pieces
