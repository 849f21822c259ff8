#pragma once
// Native events: what the back end's callbacks (and framework code that raises
// events itself) hand to `dispatch_to_tree`. A kind's number is its index in
// `NativeEventKind` and is part of the contract with the back end: 48 kinds,
// numbered 0 to 47. Kinds nothing in this program raises are named `ReservedNN`.
//
// Equality compares the kind and then the payload field by field (a NaN is never
// equal; texts by bytes); the pump uses it to recognise focus events.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zezi_core/types.hpp"

namespace zezi {

namespace ev {

struct Click { friend bool operator==(const Click&, const Click&) = default; };
struct TextChanged { std::string text; friend bool operator==(const TextChanged&, const TextChanged&) = default; };
struct Submit { friend bool operator==(const Submit&, const Submit&) = default; };
struct Toggled { std::uint8_t on = 0; friend bool operator==(const Toggled&, const Toggled&) = default; };
struct ValueChanged { double value = 0; friend bool operator==(const ValueChanged&, const ValueChanged&) = default; };
struct ValueCommitted { double value = 0; friend bool operator==(const ValueCommitted&, const ValueCommitted&) = default; };
struct Selected { std::uint64_t index = 0; friend bool operator==(const Selected&, const Selected&) = default; };
struct RowActivated { std::uint64_t row = 0; friend bool operator==(const RowActivated&, const RowActivated&) = default; };
// 0 undo, 1 redo.
struct HistoryCommand { std::uint8_t command = 0; friend bool operator==(const HistoryCommand&, const HistoryCommand&) = default; };
// 0 cut, 1 copy, 2 paste, 3 select all.
struct EditCommand { std::uint8_t command = 0; friend bool operator==(const EditCommand&, const EditCommand&) = default; };
struct RowsSelected { std::vector<std::uint64_t> rows; friend bool operator==(const RowsSelected&, const RowsSelected&) = default; };
struct FocusChanged { std::uint8_t focused = 0; friend bool operator==(const FocusChanged&, const FocusChanged&) = default; };
struct Tapped { double x = 0, y = 0; friend bool operator==(const Tapped&, const Tapped&) = default; };
struct LinkActivated { std::string link; friend bool operator==(const LinkActivated&, const LinkActivated&) = default; };
struct Held { double x = 0, y = 0; friend bool operator==(const Held&, const Held&) = default; };
// A context-menu request at (x, y) in the node; the back end's second pair of
// floats is carried but nothing reads it.
struct ContextRequested { double x = 0, y = 0, extra_x = 0, extra_y = 0; friend bool operator==(const ContextRequested&, const ContextRequested&) = default; };
// Phase 0 start, 1 move, 2 end.
struct Dragged { std::uint8_t phase = 0; double x = 0, y = 0, dx = 0, dy = 0; friend bool operator==(const Dragged&, const Dragged&) = default; };
struct Reserved17 { double a = 0; std::uint8_t b = 0; double c = 0, d = 0; friend bool operator==(const Reserved17&, const Reserved17&) = default; };
struct Reserved18 { std::uint8_t a = 0; double b = 0, c = 0, d = 0, e = 0; friend bool operator==(const Reserved18&, const Reserved18&) = default; };
struct Hovered { std::uint8_t phase = 0; double x = 0, y = 0; friend bool operator==(const Hovered&, const Hovered&) = default; };
struct Reserved20 { double a = 0, b = 0; friend bool operator==(const Reserved20&, const Reserved20&) = default; };
struct Resized { double width = 0, height = 0; friend bool operator==(const Resized&, const Resized&) = default; };
struct BackRequested { std::uint8_t code = 0; friend bool operator==(const BackRequested&, const BackRequested&) = default; };
// The display mode the navigation view switched to by itself.
struct DisplayModeReported { std::uint8_t mode = 0; friend bool operator==(const DisplayModeReported&, const DisplayModeReported&) = default; };
struct TextInput { std::uint8_t code = 0; std::string text; friend bool operator==(const TextInput&, const TextInput&) = default; };
struct Reserved25 { std::uint8_t a = 0; double b = 0, c = 0; friend bool operator==(const Reserved25&, const Reserved25&) = default; };
struct WindowResized { double width = 0, height = 0; friend bool operator==(const WindowResized&, const WindowResized&) = default; };
struct OpenRoute { std::string route; friend bool operator==(const OpenRoute&, const OpenRoute&) = default; };
struct PresentResult { std::uint64_t id = 0; zezi::PresentResult result; friend bool operator==(const PresentResult&, const PresentResult&) = default; };
struct ImageReady { std::uint64_t request = 0; ImageOutcome outcome; friend bool operator==(const ImageReady&, const ImageReady&) = default; };
// A text reply, or a code byte.
using ImageReplyValue = std::variant<std::string, std::uint8_t>;
struct ImageReply { std::uint64_t request = 0; ImageReplyValue reply; friend bool operator==(const ImageReply&, const ImageReply&) = default; };
// `name` is a fixed text of the sending piece ("webview:url", ...).
struct PieceEvent { double number = 0; std::string_view name; std::string payload; friend bool operator==(const PieceEvent&, const PieceEvent&) = default; };
struct MenuAction { std::uint64_t action = 0; friend bool operator==(const MenuAction&, const MenuAction&) = default; };
// A toolbar item's value: a text, an on/off flag, or an index.
using ToolbarValue = std::variant<std::string, bool, std::uint64_t>;
struct ToolbarAction { std::uint64_t item = 0; ToolbarValue value; friend bool operator==(const ToolbarAction&, const ToolbarAction&) = default; };
// A search field shown by the navigation view: its text, its selected scope.
struct SearchText { std::string text; friend bool operator==(const SearchText&, const SearchText&) = default; };
struct SearchScope { std::uint64_t scope = 0; friend bool operator==(const SearchScope&, const SearchScope&) = default; };
struct Reserved36 { std::uint64_t a = 0; friend bool operator==(const Reserved36&, const Reserved36&) = default; };
struct Lifecycle { LifecyclePhase phase = LifecyclePhase::WillLaunch; friend bool operator==(const Lifecycle&, const Lifecycle&) = default; };
struct CloseRequested { friend bool operator==(const CloseRequested&, const CloseRequested&) = default; };
struct WindowActivated { std::uint8_t active = 0; friend bool operator==(const WindowActivated&, const WindowActivated&) = default; };
struct RowMoved { std::uint64_t from = 0, to = 0; friend bool operator==(const RowMoved&, const RowMoved&) = default; };
struct RowDeleted { std::uint64_t row = 0; friend bool operator==(const RowDeleted&, const RowDeleted&) = default; };
struct RowSwipeAction { std::uint64_t row = 0; std::uint8_t edge = 0; std::uint64_t action = 0; friend bool operator==(const RowSwipeAction&, const RowSwipeAction&) = default; };
struct CoverDismissed { friend bool operator==(const CoverDismissed&, const CoverDismissed&) = default; };
struct Reserved44 { std::uint8_t a = 0; friend bool operator==(const Reserved44&, const Reserved44&) = default; };
struct RowExpanded { std::uint64_t row = 0; std::uint8_t expanded = 0; friend bool operator==(const RowExpanded&, const RowExpanded&) = default; };
struct Reserved46 { std::uint64_t a = 0; std::optional<std::uint64_t> b, c; friend bool operator==(const Reserved46&, const Reserved46&) = default; };
struct Reserved47 { std::vector<std::uint64_t> a; friend bool operator==(const Reserved47&, const Reserved47&) = default; };

}  // namespace ev

using NativeEventKind = std::variant<
    ev::Click, ev::TextChanged, ev::Submit, ev::Toggled, ev::ValueChanged, ev::ValueCommitted, ev::Selected,
    ev::RowActivated, ev::HistoryCommand, ev::EditCommand, ev::RowsSelected, ev::FocusChanged, ev::Tapped,
    ev::LinkActivated, ev::Held, ev::ContextRequested, ev::Dragged, ev::Reserved17, ev::Reserved18, ev::Hovered,
    ev::Reserved20, ev::Resized, ev::BackRequested, ev::DisplayModeReported, ev::TextInput, ev::Reserved25,
    ev::WindowResized, ev::OpenRoute, ev::PresentResult, ev::ImageReady, ev::ImageReply, ev::PieceEvent,
    ev::MenuAction, ev::ToolbarAction, ev::SearchText, ev::SearchScope, ev::Reserved36, ev::Lifecycle,
    ev::CloseRequested, ev::WindowActivated, ev::RowMoved, ev::RowDeleted, ev::RowSwipeAction,
    ev::CoverDismissed, ev::Reserved44, ev::RowExpanded, ev::Reserved46, ev::Reserved47>;

static_assert(std::variant_size_v<NativeEventKind> == 48);

// The kind's contract number, 0 to 47.
constexpr std::size_t event_kind_number(const NativeEventKind& kind) { return kind.index(); }

struct NativeEvent {
    std::optional<NodeKey> target;  // none for application-level events
    NativeEventKind kind;
};

// A piece's handler of the events targeted at its node.
using EventHandler = std::shared_ptr<const std::function<void(const NativeEventKind&)>>;

inline EventHandler make_handler(std::function<void(const NativeEventKind&)> f)
{
    return std::make_shared<const std::function<void(const NativeEventKind&)>>(std::move(f));
}

// Shown every event (target in its 64-bit form) before it is queued.
using EventObserver = std::function<void(std::uint64_t target, const NativeEventKind& kind)>;

}  // namespace zezi
