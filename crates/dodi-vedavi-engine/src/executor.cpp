// The executor's frame, the element operations and the operations on single
// elements: waiting, scrolling, gestures, keys, text and values, undo and focus.
#include "dodi_vedavi_engine/executor.hpp"

#include <fmt/format.h>

#include "duro_vereveza/effect.hpp"
#include "operations.hpp"
#include "text_forms.hpp"
#include "zezi_core/autodrive.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_l10n/message.hpp"

namespace dodi_vedavi_engine {

namespace {

// Hands the event over without waiting for its effects; callers follow it with `drain_turn` or
// `drained_ok` so that these have run before the reply.
void deliver(zezi::NodeKey node, zezi::NativeEventKind event)
{
    zezi::dispatch_to_tree(zezi::node_key_to_u64(node), std::move(event));
}

}  // namespace

Reply execute_step(dodi_vedavi::Step step)
{
    // Overload resolution picks the `ops::run` for the alternative the step holds, so a new kind
    // of step needs its own overload.
    return std::visit([](const auto& op) { return ops::run(op); }, step);
}

// Names match without regard to ASCII case, and unknown ones are ignored. Four names share the
// primary flag, so "Cmd" and "Shift" together set primary and shift.
zezi::ModifierFlags modifier_flags(std::span<const std::string> names)
{
    zezi::ModifierFlags flags;
    for (const std::string& name : names) {
        std::string lower = name;
        for (char& c : lower)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lower == "shift") flags.shift = true;
        if (lower == "ctrl" || lower == "cmd" || lower == "meta" || lower == "primary") flags.primary = true;
        if (lower == "alt" || lower == "option") flags.alt = true;
    }
    return flags;
}

std::uint8_t modifier_mask(zezi::ModifierFlags flags)
{
    // Shift is 1, primary 2 and alt 4, so shift with alt gives 5.
    return static_cast<std::uint8_t>((flags.shift ? 1 : 0) | (flags.primary ? 2 : 0) | (flags.alt ? 4 : 0));
}

std::string message_text(std::string_view id, const dodi_vedavi::ArgumentMap& args)
{
    zezi_l10n::Message message = zezi_l10n::message_new(id);
    for (const auto& [name, value] : args) {
        // Numbers pass as doubles, so an integer beyond 2^53 may lose its lowest digits. Strings
        // pass as their bare text and other values as their JSON text, such as true.
        if (value.is_number())
            message = zezi_l10n::message_arg(std::move(message), name, value.get<double>());
        else if (value.is_string())
            message.args.emplace_back(name, zezi_l10n::ArgValue{value.get<std::string>()});
        else
            message.args.emplace_back(name, zezi_l10n::ArgValue{value.dump()});
    }
    return zezi_l10n::message_format(message);
}

// A missing element is a retryable failure because it may appear in a later turn;
// `run_step_on_main` then repeats the whole step, with a fresh lookup, until its limit.
std::expected<zezi::NodeKey, Reply> resolve_element(std::string_view id)
{
    const std::optional<zezi::NodeKey> node = zezi::with_tree([&](zezi::UiTree& t) { return t.find_by_id(id); });
    if (!node) return std::unexpected(reply_fail("no element " + quote_text(id), Retry::Yes));
    return *node;
}

// The shared path of the operations that send one event. Nothing is delivered when the id is not
// found, so repeating after that failure cannot send the event twice.
Reply send_event_to_element(std::string_view id, zezi::NativeEventKind event)
{
    const auto node = resolve_element(id);
    if (!node) return node.error();
    deliver(*node, std::move(event));
    return drained_ok();
}

std::expected<zezi::NodeSnapshot, Reply> describe_element(std::string_view id)
{
    const auto node = resolve_element(id);
    if (!node) return std::unexpected(node.error());
    std::optional<zezi::NodeSnapshot> described =
        zezi::with_tree([&](zezi::UiTree& t) { return t.describe_node(*node); });
    // The id was found in an earlier tree access, yet the node may give no snapshot in this one;
    // the retry starts again from the id.
    if (!described) return std::unexpected(reply_fail("element vanished", Retry::Yes));
    return std::move(*described);
}

// Visible here means a frame with positive width and height; position and clipping are not
// examined, and a 0 by 20 frame fails. Waiting comes from the retryable reply, not from a loop
// here, which would hold up the main thread that has to lay the element out.
Reply require_visible_frame(std::string_view id)
{
    const auto node = resolve_element(id);
    if (!node) return node.error();
    const std::optional<zezi::LayoutFrame> frame =
        zezi::with_tree([&](zezi::UiTree& t) { return t.node_frame(*node); });
    if (frame && frame->width > 0 && frame->height > 0) return reply_ok();
    return reply_fail(quote_text(id) + " has no visible frame", Retry::Yes);
}

namespace ops {

Reply run(const dv::WaitFor& op) { return require_visible_frame(op.id); }

Reply run(const dv::WaitIdle&) { return drained_ok(); }

Reply scroll_to_target(zezi::NodeKey node, const zezi::ScrollTarget& target, std::string_view id)
{
    // A target the node cannot take yet is retryable, since the piece may be realized by a later
    // turn.
    if (!zezi::with_tree([&](zezi::UiTree& t) { return t.scroll_to(node, target, false); }))
        return reply_fail(fmt::format("scroll_to: {} is not a realized scroll piece", quote_text(id)), Retry::Yes);
    return drained_ok();
}

Reply run(const dv::ScrollTo& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    // An edge wins over a point, and a point over a plain reveal. An unknown edge is final,
    // because waiting cannot make the name valid.
    if (op.edge) {
        if (*op.edge == "top") return scroll_to_target(*node, zezi::ScrollTop{}, op.id);
        if (*op.edge == "bottom") return scroll_to_target(*node, zezi::ScrollBottom{}, op.id);
        if (*op.edge == "leading") return scroll_to_target(*node, zezi::ScrollLeading{}, op.id);
        if (*op.edge == "trailing") return scroll_to_target(*node, zezi::ScrollTrailing{}, op.id);
        return reply_fail(
            fmt::format("scroll_to: unknown edge {} (top|bottom|leading|trailing)", quote_text(*op.edge)), Retry::No);
    }
    // One coordinate is enough and the other becomes 0: x 40 alone scrolls to (40, 0).
    if (op.x || op.y) return scroll_to_target(*node, zezi::ScrollPoint{op.x.value_or(0), op.y.value_or(0)}, op.id);
    // With neither edge nor point, the scroll around the element moves to reveal it.
    if (!zezi::with_tree([&](zezi::UiTree& t) { return t.scroll_reveal(*node, false); }))
        return reply_fail(fmt::format("scroll_to: {} has no enclosing scroll", quote_text(op.id)), Retry::Yes);
    return drained_ok();
}

Reply run(const dv::Tap& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    dv::Point point;
    if (op.at) {
        point = *op.at;
    } else if (const auto frame = zezi::with_tree([&](zezi::UiTree& t) { return t.node_frame(*node); })) {
        // The default point is the middle of the frame in the element's own coordinates: a 120 by
        // 40 frame gives (60, 20).
        point = dv::Point{frame->width / 2, frame->height / 2};
    }
    // The override stays set through the drain, so effects run under it, and is cleared before the
    // reply so that later steps do not inherit it.
    if (!op.modifiers.empty()) zezi::set_modifier_override(modifier_flags(op.modifiers));
    // A repeat of 0 counts as 1.
    const std::uint32_t taps = op.repeat ? std::max<std::uint32_t>(*op.repeat, 1) : 1;
    for (std::uint32_t i = 0; i < taps; ++i) {
        // Click comes before Tapped because the recorder recognises the pair in this order and
        // keeps it as one action.
        deliver(*node, zezi::ev::Click{});
        deliver(*node, zezi::ev::Tapped{point.x, point.y});
    }
    duro_vereveza::drain_turn();
    zezi::set_modifier_override(std::nullopt);
    return reply_ok();
}

Reply run(const dv::Key& op)
{
    std::optional<zezi::NodeKey> target;
    if (op.id) {
        const auto node = resolve_element(*op.id);
        if (!node) return node.error();
        target = *node;
    } else {
        // Without an id the key goes to the focused node. Having none is retryable, as focus may
        // still arrive.
        target = zezi::focused_node();
        if (!target) return reply_fail("nothing has focus — name an `id`, or `focus:` a piece first", Retry::Yes);
    }
    // The modifiers travel inside the event as bits, so unlike Tap and Drag there is no override
    // to clear.
    deliver(*target, zezi::ev::TextInput{modifier_mask(modifier_flags(op.modifiers)), op.key});
    return drained_ok();
}

Reply run(const dv::Drag& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    if (!op.modifiers.empty()) zezi::set_modifier_override(modifier_flags(op.modifiers));
    // The first number is the phase: 0 starts the drag, 1 moves it and 2 ends it. The last two are
    // the offset from the starting point.
    deliver(*node, zezi::ev::Dragged{0, op.from.x, op.from.y, 0, 0});
    duro_vereveza::drain_turn();
    // Zero steps become one, so at least one move lies between start and end.
    const std::uint32_t steps = op.steps ? std::max<std::uint32_t>(*op.steps, 1) : 4;
    // Moves are drained one by one, so the effects of one are in place before the next. From (0,
    // 0) to (100, 40) in the default 4 steps they fall at (25, 10), (50, 20), (75, 30) and (100,
    // 40); the end event then repeats the last position.
    for (std::uint32_t k = 1; k <= steps; ++k) {
        const double fraction = static_cast<double>(k) / steps;
        const double x = op.from.x + (op.to.x - op.from.x) * fraction;
        const double y = op.from.y + (op.to.y - op.from.y) * fraction;
        deliver(*node, zezi::ev::Dragged{1, x, y, x - op.from.x, y - op.from.y});
        duro_vereveza::drain_turn();
    }
    deliver(*node, zezi::ev::Dragged{2, op.to.x, op.to.y, op.to.x - op.from.x, op.to.y - op.from.y});
    duro_vereveza::drain_turn();
    zezi::set_modifier_override(std::nullopt);
    return reply_ok();
}

Reply run(const dv::Submit& op) { return send_event_to_element(op.id, zezi::ev::Submit{}); }

Reply run(const dv::Input& op)
{
    // A message key wins over literal text; with neither, the empty text is entered.
    const std::string text = op.key ? message_text(*op.key, op.args.value_or(dv::ArgumentMap{})) : op.text.value_or("");
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    zezi::input_text(*node, text);
    return drained_ok();
}

Reply run(const dv::SetValue& op)
{
    // The change is drained before the commit, and the id is looked up again for the commit, so an
    // element replaced by the change's effects still gets it. If that second lookup fails, a retry
    // sends the change again too.
    Reply first = send_event_to_element(op.id, zezi::ev::ValueChanged{op.value});
    if (!first.ok) return first;
    return send_event_to_element(op.id, zezi::ev::ValueCommitted{op.value});
}

Reply run(const dv::Toggle& op)
{
    bool state = false;
    if (op.value) {
        state = *op.value;
    } else {
        // Without a value the step flips the state found in the tree now, so its result depends on
        // what came before.
        const auto described = describe_element(op.id);
        if (!described) return described.error();
        state = !described->on;
    }
    return send_event_to_element(op.id, zezi::ev::Toggled{static_cast<std::uint8_t>(state)});
}

Reply run(const dv::Activate& op) { return send_event_to_element(op.id, zezi::ev::RowActivated{op.index}); }

Reply run(const dv::Select& op)
{
    return send_event_to_element(op.id, zezi::ev::Selected{static_cast<std::uint64_t>(op.index)});
}

Reply run(const dv::Reorder& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    // The move goes through `list_reorder` and not through an event; its error text becomes part
    // of a final reply.
    const auto moved = zezi::list_reorder(*node, op.from, op.to);
    if (!moved)
        return reply_fail(fmt::format("reorder {} {}->{}: {}", quote_text(op.id), op.from, op.to, moved.error()),
                          Retry::No);
    return reply_ok();
}

namespace {
// Command 0 undoes and 1 redoes. A refusal is not retried.
Reply history(std::uint8_t command)
{
    if (!zezi::undo_redo(command)) return reply_fail("no undo stack installed", Retry::No);
    return drained_ok();
}
}  // namespace

Reply run(const dv::Undo&) { return history(0); }
Reply run(const dv::Redo&) { return history(1); }

Reply run(const dv::Focus& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    // Leaving `focused` out means giving focus.
    const std::uint8_t state = op.focused.value_or(true) ? 1 : 0;
    zezi::with_tree([&](zezi::UiTree& t) { t.focus_node(*node, state); });
    return drained_ok();
}

Reply run(const dv::AssertFocused& op)
{
    const bool expected = op.focused.value_or(true);
    const auto described = describe_element(op.id);
    if (!described) return described.error();
    if (described->focused == expected) return reply_ok();
    // A mismatch is retryable, so the assertion waits for focus to change, up to the default 5
    // seconds.
    return reply_fail(fmt::format("{}: expected focused={}, found focused={}", quote_text(op.id), flag_text(expected),
                                  flag_text(described->focused)),
                      Retry::Yes);
}

// Pause and ExpectExit have no work to do here and are answered at once, without draining.
Reply run(const dv::Pause&) { return reply_ok(); }
Reply run(const dv::ExpectExit&) { return reply_ok(); }

}  // namespace ops

}  // namespace dodi_vedavi_engine
