/*
 * Runs a small UI script taken from an environment variable: steps separated by semicolons, each
 * either saving a snapshot or acting on an element found by id. autodrive_start waits on a
 * separate thread, then posts the script to the main thread, where autodrive_run splits it and
 * hands each step to snapshot_step or element_step. Element steps read the tree through with_tree
 * and send their events after that call has returned. A step that cannot be carried out is
 * skipped, and the steps after it still run.
 */
#include "zezi_core/autodrive.hpp"

#include "zezi_base/utf8.hpp"

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "duro_vereveza/hooks.hpp"
#include "zezi_base/log.hpp"
#include "zezi_core/events.hpp"
#include "zezi_core/lib.hpp"

namespace zezi {

namespace {

// Strips one leading plus because std::from_chars does not accept it, then requires the number to
// use up the whole text. "+1.5" gives 1.5, while "++1", "1.5x" and an empty text give nothing.
std::optional<double> parse_double(std::string_view text)
{
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+')
        return std::nullopt;
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An optional single sign, then decimal digits only; anything else is -1.
std::int64_t parse_index(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return -1;
    std::uint64_t magnitude = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently and
        // turn an overlong number into a small valid one.
        if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return -1;
        magnitude = magnitude * 10 + digit;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative range reaches one further than the positive one. That last magnitude does
        // not fit in int64 before negation, so the minimum is returned directly.
        if (magnitude > kMax + 1) return -1;
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                     : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > kMax) return -1;
    return static_cast<std::int64_t>(magnitude);
}


void send(NodeKey target, NativeEventKind kind) { dispatch_to_tree(node_key_to_u64(target), std::move(kind)); }

// The snapshot is taken inside with_tree and the file is written afterwards, so the tree is not
// held during disk output. An existing file is truncated.
void snapshot_step(std::string_view path)
{
    const SnapshotResult shot = with_tree([](UiTree& t) { return t.save_snapshot(); });
    if (!shot) {
        ZEZI_WARN("revo_duvi", "zezi autodrive: snapshot failed: {}", shot.error());
        return;
    }
    std::ofstream out{std::string(path), std::ios::binary | std::ios::trunc};
    if (out) out.write(reinterpret_cast<const char*>(shot->data()), static_cast<std::streamsize>(shot->size()));
}

// Without an action the step only checks that the id exists, logging a warning if it does not. An
// unknown action, or one that lacks its value, sends nothing.
void element_step(std::string_view id, std::optional<std::string_view> action, std::optional<std::string_view> value)
{
    const std::optional<NodeKey> element = with_tree([&](UiTree& t) { return t.find_by_id(id); });
    if (!element) {
        ZEZI_WARN("revo_duvi", "zezi autodrive: id {} not found", id);
        return;
    }
    if (!action) return;
    const NodeKey key = *element;
    const auto frame = [&] { return with_tree([&](UiTree& t) { return t.node_frame(key); }); };
    if (*action == "press") {
        send(key, ev::Click{});
    } else if (*action == "tap") {
        // The tap lands in the middle of the element: a 100 by 40 frame gives (50, 20). An element
        // with no frame yet gets no tap.
        if (const auto f = frame()) send(key, ev::Tapped{f->width / 2, f->height / 2});
    } else if (*action == "text") {
        if (value) input_text(key, *value);
    } else if (*action == "value") {
        // A value that is not a number is sent as 0 instead of dropping the event.
        if (value) send(key, ev::ValueChanged{parse_double(*value).value_or(0)});
    } else if (*action == "toggle") {
        if (value) send(key, ev::Toggled{static_cast<std::uint8_t>(*value == "true" ? 1 : 0)});
    } else if (*action == "select") {
        // A bad index comes back as -1, and the cast turns that into the largest 64-bit unsigned
        // value.
        if (value) send(key, ev::Selected{static_cast<std::uint64_t>(parse_index(*value))});
    } else if (*action == "drag") {
        const auto f = frame();
        if (!f) return;
        double dx = 0, dy = 0;
        if (value) {
            const std::size_t colon = value->find(':');
            if (colon != std::string_view::npos) {
                const auto x = parse_double(value->substr(0, colon));
                const auto y = parse_double(value->substr(colon + 1));
                // Both halves must parse, otherwise the offset stays 0,0 and the drag is still
                // sent without movement.
                if (x && y) {
                    dx = *x;
                    dy = *y;
                }
            }
        }
        const double cx = f->width / 2, cy = f->height / 2;
        // One drag becomes three events numbered 0, 1 and 2. For a 100 by 40 frame and the value
        // "30:-10" they are at (50, 20), (80, 10) and (80, 10), the last two carrying the offset
        // (30, -10).
        send(key, ev::Dragged{0, cx, cy, 0, 0});
        send(key, ev::Dragged{1, cx + dx, cy + dy, dx, dy});
        send(key, ev::Dragged{2, cx + dx, cy + dy, dx, dy});
    }
}

}  // namespace

// Picks the property type by the node's kind; a node of another kind, or one without a kind, is
// left unchanged.
void set_input_text(NodeKey node, std::string_view text)
{
    with_tree([&](UiTree& t) {
        const std::optional<std::string_view> kind = t.piece_kind(node);
        if (kind == "zezi.text_area")
            t.set_property(node, std::make_unique<TextAreaValue>(std::string(text)), false);
        else if (kind == "zezi.text_field")
            t.set_property(node, std::make_unique<TextFieldValue>(std::string(text), false), false);
    });
}

// Updates the node before sending the event, so handling of TextChanged starts with the tree
// already changed.
void input_text(NodeKey node, std::string_view text)
{
    set_input_text(node, text);
    send(node, ev::TextChanged{std::string(text)});
}

void autodrive_run(std::string_view script)
{
    std::size_t start = 0;
    // With "a;b" the steps end at 1 and 3, so start becomes 2 and then 4, which ends the loop.
    // When no semicolon is left, the min turns npos into the script's length.
    while (start <= script.size()) {
        const std::size_t end = std::min(script.find(';', start), script.size());
        const std::string_view step = script.substr(start, end - start);
        start = end + 1;
        if (step.empty()) continue;
        const std::size_t first = step.find(':');
        const std::string_view field1 = step.substr(0, first);
        if (field1 == "shot") {
            // Everything after the first colon is the path, so a path may itself contain colons.
            snapshot_step(first == std::string_view::npos ? std::string_view() : step.substr(first + 1));
            continue;
        }
        std::optional<std::string_view> action;
        std::optional<std::string_view> value;
        if (first != std::string_view::npos) {
            const std::string_view rest = step.substr(first + 1);
            const std::size_t second = rest.find(':');
            action = rest.substr(0, second);
            // The value keeps its own colons: "box:drag:30:-10" gives the action "drag" and the
            // value "30:-10".
            if (second != std::string_view::npos) value = rest.substr(second + 1);
        }
        element_step(field1, action, value);
    }
}

void autodrive_start()
{
    const char* value = std::getenv("ZEZI_AUTODRIVE");
    if (!value || !is_valid_utf8(value)) return;
    // The thread owns a copy of the script and is detached, so nothing waits for it. After 800 ms
    // it only posts; the steps themselves run on the main thread.
    std::thread([script = std::string(value)]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        duro_vereveza::post_to_main([script = std::move(script)] { autodrive_run(script); });
    }).detach();
}

}  // namespace zezi
