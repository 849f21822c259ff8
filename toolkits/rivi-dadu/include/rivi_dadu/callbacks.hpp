#pragma once
// The host's callbacks into the back end. Each one only turns the host's arguments
// into native events for the UI thread's event sink (or answers the host); it
// never touches the tree itself. Bodies run inside the FFI guard, so no failure
// unwinds into the host. The host calls all of them on the UI thread; texts it
// passes are copied, invalid UTF-8 replaced.
//
// Element callbacks carry the node's key as their context (`node_context`); the
// window-level ones carry the action id, the result sink or the secondary window's
// root node. A context whose node is gone still yields its event: the pump decides
// what a stale key gets.

#include <functional>
#include <optional>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/events.hpp"

namespace rivi_dadu {

// Replaces the thread's sink; events posted while none is installed are dropped.
void install_event_sink(std::function<void(std::optional<NodeKey>, zezi::NativeEventKind)> sink);

// Hands one event to the sink. The sink's slot is not borrowed during the call, so
// the sink may post further events or install another sink.
void post_piece_event(std::optional<NodeKey> target, zezi::NativeEventKind event);

// Window level.
void on_menu_action(std::uint64_t id) noexcept;
void on_label_link(std::uint64_t ctx, const char* link) noexcept;
void on_toolbar_action(std::uint64_t id, std::int32_t kind, std::int32_t value, const char* text) noexcept;
void on_main_activate(std::int32_t phase) noexcept;
std::int64_t on_present_result(ZeziResultSink sink, std::int32_t kind, std::int32_t value, const char* text) noexcept;
// Sizes arrive in physical pixels and are kept and posted in DIPs.
void on_main_resize(std::int32_t width, std::int32_t height) noexcept;
void on_main_close() noexcept;
void on_theme_changed() noexcept;
void on_window2_resize(std::uint64_t ctx, std::int32_t width, std::int32_t height) noexcept;
void on_window2_close(std::uint64_t ctx) noexcept;
void on_window2_activate(std::uint64_t ctx, std::int32_t active) noexcept;

// Elements.
void on_button_click(std::uint64_t ctx) noexcept;
void on_toggle(std::uint64_t ctx, std::int32_t on) noexcept;
void on_slider_change(std::uint64_t ctx, double value, std::int32_t final_value) noexcept;
void on_text_field_change(std::uint64_t ctx, const char* text) noexcept;
void on_text_area_change(std::uint64_t ctx, const char* text) noexcept;
// State 2 is Enter; otherwise the focus state.
void on_element_focus(std::uint64_t ctx, std::int32_t state) noexcept;
void on_selection(std::uint64_t ctx, std::int32_t index) noexcept;
// Navigation views: a chosen item goes to the view's menu node, sizes to its pane
// child (part 1) or its pages, the back button to the view's node.
void on_nav_select(std::uint64_t ctx, std::int32_t index) noexcept;
void on_nav_change(std::uint64_t ctx, std::int32_t part, std::int32_t width, std::int32_t height) noexcept;
void on_nav_back(std::uint64_t ctx) noexcept;
void on_inspector_change(std::uint64_t ctx, std::int32_t part, std::int32_t width, std::int32_t height) noexcept;
void on_gesture(std::uint64_t ctx, std::int32_t kind, double x, double y, double a, double b) noexcept;
std::int32_t on_canvas_key_query(std::uint64_t ctx) noexcept;
void on_canvas_key(std::uint64_t ctx, const char* key_name, std::int32_t modifiers) noexcept;

}  // namespace rivi_dadu
