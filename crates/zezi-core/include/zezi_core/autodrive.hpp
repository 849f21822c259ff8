#pragma once
// The autodrive runner: plays `ZEZI_AUTODRIVE`, a script of UI steps, once after
// start-up. Steps are separated by ";" and split at ":" into an element identifier,
// an action and its value ("save:press;name:text:Hello"), or are "shot:<path>"
// snapshot steps. Each action becomes the native events a real user action would
// raise, dispatched to the element, so handlers, effects and layout run as usual.

#include <string>
#include <string_view>

#include "zezi_core/types.hpp"

namespace zezi {

// The text property of "zezi.text_area" and "zezi.text_field" elements as input
// sets it (a text field's value also carries a flag, false here).
struct TextAreaValue final : PropertyValue {
    std::string text;
    explicit TextAreaValue(std::string t) : text(std::move(t)) {}
    void update_snapshot(NodeSnapshot& s) const override { s.text = text; }
};
struct TextFieldValue final : PropertyValue {
    std::string text;
    bool flag = false;
    TextFieldValue(std::string t, bool f) : text(std::move(t)), flag(f) {}
    void update_snapshot(NodeSnapshot& s) const override { s.text = text; }
};

// Writes the text into a text area's or text field's property (other kinds are
// left alone) under one tree borrow.
void set_input_text(NodeKey node, std::string_view text);
// `set_input_text`, then a `TextChanged` event with the text for the node.
void input_text(NodeKey node, std::string_view text);

// Runs the steps in order on the UI thread.
void autodrive_run(std::string_view script);
// When `ZEZI_AUTODRIVE` is set (empty counts) and valid UTF-8: a detached thread
// waits 800 ms, then hands `autodrive_run` with the script to the main poster.
void autodrive_start();

}  // namespace zezi
