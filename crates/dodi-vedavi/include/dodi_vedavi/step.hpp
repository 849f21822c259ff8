#pragma once
// The automation protocol's `Step`: one operation a test driver asks of the running
// application (wait for an element, tap it, type into it, check a route, take a
// screenshot), as decoded from a request line and as written back by the action
// recorder.
//
// Each operation is a plain struct whose fields carry the wire names; the index of
// an operation in the `Step` variant is its fixed number in the protocol. A field
// that the driver may leave out is a `std::optional` that tells "not given" apart
// from every given value (an empty text is given); a field with a default holds the
// default after decoding. Decoding and encoding are pure and may run on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dodi_vedavi/json_reader.hpp"

namespace dodi_vedavi {

// Named arguments of a localised message, sorted by name in byte order; a name
// given twice keeps its later value.
using ArgumentMap = Json::object_t;

// A point in an element's own coordinates, from its top-left corner.
struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// 0. Asks that an element be present with a visible frame.
struct WaitFor {
    static constexpr std::string_view wire_name = "wait_for";
    static constexpr std::string_view variant_name = "WaitFor";
    std::string id;
    std::optional<double> timeout_secs;
    bool operator==(const WaitFor&) const = default;
};

// 1. Asks that pending UI work be drained.
struct WaitIdle {
    static constexpr std::string_view wire_name = "wait_idle";
    static constexpr std::string_view variant_name = "WaitIdle";
    bool operator==(const WaitIdle&) const = default;
};

// 2. Reveals an element, or scrolls a scroll piece to an edge or offset.
struct ScrollTo {
    static constexpr std::string_view wire_name = "scroll_to";
    static constexpr std::string_view variant_name = "ScrollTo";
    std::string id;
    std::optional<std::string> edge;
    std::optional<double> x;
    std::optional<double> y;
    bool operator==(const ScrollTo&) const = default;
};

// 3. Taps an element, `at` in its own coordinates (absent: its centre).
struct Tap {
    static constexpr std::string_view wire_name = "tap";
    static constexpr std::string_view variant_name = "Tap";
    std::string id;
    std::optional<std::uint32_t> repeat;
    std::optional<Point> at;
    std::vector<std::string> modifiers;
    bool operator==(const Tap&) const = default;
};

// 4. Delivers one key press (no `id`: to the focused element).
struct Key {
    static constexpr std::string_view wire_name = "key";
    static constexpr std::string_view variant_name = "Key";
    std::string key;
    std::optional<std::string> id;
    std::vector<std::string> modifiers;
    bool operator==(const Key&) const = default;
};

// 5. A drag gesture on an element.
struct Drag {
    static constexpr std::string_view wire_name = "drag";
    static constexpr std::string_view variant_name = "Drag";
    std::string id;
    Point from;
    Point to;
    std::optional<std::uint32_t> steps;
    std::vector<std::string> modifiers;
    bool operator==(const Drag&) const = default;
};

// 6. Asks an element to perform its submit action.
struct Submit {
    static constexpr std::string_view wire_name = "submit";
    static constexpr std::string_view variant_name = "Submit";
    std::string id;
    bool operator==(const Submit&) const = default;
};

// 7. Enters a text, or the message `key` formatted with `args`.
struct Input {
    static constexpr std::string_view wire_name = "input";
    static constexpr std::string_view variant_name = "Input";
    std::string id;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<ArgumentMap> args;
    bool operator==(const Input&) const = default;
};

// 8. Gives a numeric element a new value.
struct SetValue {
    static constexpr std::string_view wire_name = "set_value";
    static constexpr std::string_view variant_name = "SetValue";
    std::string id;
    double value;
    bool operator==(const SetValue&) const = default;
};

// 9. Sets a toggle (no `value`: flips it).
struct Toggle {
    static constexpr std::string_view wire_name = "toggle";
    static constexpr std::string_view variant_name = "Toggle";
    std::string id;
    std::optional<bool> value;
    bool operator==(const Toggle&) const = default;
};

// 10. Activates a row of a list.
struct Activate {
    static constexpr std::string_view wire_name = "activate";
    static constexpr std::string_view variant_name = "Activate";
    std::string id;
    std::uint64_t index;
    bool operator==(const Activate&) const = default;
};

// 11. Selects a row or option.
struct Select {
    static constexpr std::string_view wire_name = "select";
    static constexpr std::string_view variant_name = "Select";
    std::string id;
    std::int64_t index;
    bool operator==(const Select&) const = default;
};

// 12. Moves a row of a list.
struct Reorder {
    static constexpr std::string_view wire_name = "reorder";
    static constexpr std::string_view variant_name = "Reorder";
    std::string id;
    std::uint64_t from;
    std::uint64_t to;
    bool operator==(const Reorder&) const = default;
};

// 13. Undoes the last change.
struct Undo {
    static constexpr std::string_view wire_name = "undo";
    static constexpr std::string_view variant_name = "Undo";
    bool operator==(const Undo&) const = default;
};

// 14. Redoes the last undone change.
struct Redo {
    static constexpr std::string_view wire_name = "redo";
    static constexpr std::string_view variant_name = "Redo";
    bool operator==(const Redo&) const = default;
};

// 15. Expands or collapses a row of an outline list.
struct Expand {
    static constexpr std::string_view wire_name = "expand";
    static constexpr std::string_view variant_name = "Expand";
    std::string id;
    std::string row;
    bool expanded = true;
    bool operator==(const Expand&) const = default;
};

// 16. Moves a row of an outline list.
struct TreeMove {
    static constexpr std::string_view wire_name = "tree_move";
    static constexpr std::string_view variant_name = "TreeMove";
    std::string id;
    std::string row;
    std::optional<std::string> parent;
    std::optional<std::uint64_t> index;
    bool operator==(const TreeMove&) const = default;
};

// 17. Deletes a row of a flat list.
struct DeleteRow {
    static constexpr std::string_view wire_name = "delete_row";
    static constexpr std::string_view variant_name = "DeleteRow";
    std::string id;
    std::uint64_t row;
    bool operator==(const DeleteRow&) const = default;
};

// 18. Runs a swipe action of a row (no `edge`: trailing).
struct SwipeRow {
    static constexpr std::string_view wire_name = "swipe_row";
    static constexpr std::string_view variant_name = "SwipeRow";
    std::string id;
    std::uint64_t row;
    std::optional<std::string> edge;
    std::uint64_t action = 0;
    std::optional<std::string> label;
    std::optional<std::string> key;
    bool operator==(const SwipeRow&) const = default;
};

// 19. Evaluates a script in a web view and checks the result.
struct WebEval {
    static constexpr std::string_view wire_name = "web_eval";
    static constexpr std::string_view variant_name = "WebEval";
    std::string id;
    std::string script;
    std::optional<std::string> contains;
    std::optional<std::string> text;
    std::optional<double> timeout_secs;
    bool operator==(const WebEval&) const = default;
};

// 20. Invokes a menu bar item by identifier, title or title message.
struct Menu {
    static constexpr std::string_view wire_name = "menu";
    static constexpr std::string_view variant_name = "Menu";
    std::optional<std::string> id;
    std::optional<std::string> item;
    std::optional<std::string> key;
    std::optional<std::vector<std::string>> path;
    bool operator==(const Menu&) const = default;
};

// 21. Invokes a toolbar item, optionally with a text, state or segment.
struct Toolbar {
    static constexpr std::string_view wire_name = "toolbar";
    static constexpr std::string_view variant_name = "Toolbar";
    std::string item;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<ArgumentMap> args;
    std::optional<bool> on;
    std::optional<std::uint64_t> index;
    bool operator==(const Toolbar&) const = default;
};

// 22. Checks that an element is present and visible.
struct AssertVisible {
    static constexpr std::string_view wire_name = "assert_visible";
    static constexpr std::string_view variant_name = "AssertVisible";
    std::string id;
    bool operator==(const AssertVisible&) const = default;
};

// 23. Checks that no element has the id.
struct AssertMissing {
    static constexpr std::string_view wire_name = "assert_missing";
    static constexpr std::string_view variant_name = "AssertMissing";
    std::string id;
    bool operator==(const AssertMissing&) const = default;
};

// 24. Checks the text an element shows.
struct AssertText {
    static constexpr std::string_view wire_name = "assert_text";
    static constexpr std::string_view variant_name = "AssertText";
    std::string id;
    std::optional<std::string> text;
    std::optional<std::string> key;
    std::optional<ArgumentMap> args;
    std::optional<double> timeout_secs;
    bool operator==(const AssertText&) const = default;
};

// 25. Checks the value an element shows.
struct AssertValue {
    static constexpr std::string_view wire_name = "assert_value";
    static constexpr std::string_view variant_name = "AssertValue";
    std::string id;
    Json value;
    bool operator==(const AssertValue&) const = default;
};

// 26. Checks that no piece is a placeholder but the kinds allowed.
struct AssertNoPlaceholders {
    static constexpr std::string_view wire_name = "assert_no_placeholders";
    static constexpr std::string_view variant_name = "AssertNoPlaceholders";
    std::vector<std::string> allow;
    bool operator==(const AssertNoPlaceholders&) const = default;
};

// 27. Closes a named window.
struct CloseWindow {
    static constexpr std::string_view wire_name = "close_window";
    static constexpr std::string_view variant_name = "CloseWindow";
    std::string window;
    bool operator==(const CloseWindow&) const = default;
};

// 28. Captures a window (no `window`: the main one).
struct Screenshot {
    static constexpr std::string_view wire_name = "screenshot";
    static constexpr std::string_view variant_name = "Screenshot";
    std::string name;
    std::optional<std::string> window;
    bool in_process = true;
    bool operator==(const Screenshot&) const = default;
};

// 29. A pause in the driver's script; answered at once.
struct Pause {
    static constexpr std::string_view wire_name = "pause";
    static constexpr std::string_view variant_name = "Pause";
    double secs;
    bool operator==(const Pause&) const = default;
};

// 30. Follows a deep link.
struct DeepLink {
    static constexpr std::string_view wire_name = "deep_link";
    static constexpr std::string_view variant_name = "DeepLink";
    std::string url;
    bool operator==(const DeepLink&) const = default;
};

// 31. Shows a route.
struct Navigate {
    static constexpr std::string_view wire_name = "navigate";
    static constexpr std::string_view variant_name = "Navigate";
    std::string route;
    bool operator==(const Navigate&) const = default;
};

// 32. Goes back one step (`native`: the back end's own back action).
struct NavBack {
    static constexpr std::string_view wire_name = "nav_back";
    static constexpr std::string_view variant_name = "NavBack";
    bool native = false;
    bool operator==(const NavBack&) const = default;
};

// 33. Checks the current route.
struct AssertRoute {
    static constexpr std::string_view wire_name = "assert_route";
    static constexpr std::string_view variant_name = "AssertRoute";
    std::string route;
    bool operator==(const AssertRoute&) const = default;
};

// 34. Checks that a modal is showing, optionally its title.
struct AssertPresented {
    static constexpr std::string_view wire_name = "assert_presented";
    static constexpr std::string_view variant_name = "AssertPresented";
    std::optional<std::string> title;
    bool operator==(const AssertPresented&) const = default;
};

// 35. Answers the modal that is showing.
struct Respond {
    static constexpr std::string_view wire_name = "respond";
    static constexpr std::string_view variant_name = "Respond";
    std::optional<std::int64_t> button;
    std::optional<std::string> text;
    std::optional<std::string> path;
    bool dismiss = false;
    bool operator==(const Respond&) const = default;
};

// 36. Checks accessibility properties (no `id`: of every element).
struct A11yAudit {
    static constexpr std::string_view wire_name = "a11y_audit";
    static constexpr std::string_view variant_name = "A11yAudit";
    std::optional<std::string> id;
    bool operator==(const A11yAudit&) const = default;
};

// 37. Gives or takes focus (no `focused`: gives it).
struct Focus {
    static constexpr std::string_view wire_name = "focus";
    static constexpr std::string_view variant_name = "Focus";
    std::string id;
    std::optional<bool> focused;
    bool operator==(const Focus&) const = default;
};

// 38. Checks focus (no `focused`: that it has focus).
struct AssertFocused {
    static constexpr std::string_view wire_name = "assert_focused";
    static constexpr std::string_view variant_name = "AssertFocused";
    std::string id;
    std::optional<bool> focused;
    bool operator==(const AssertFocused&) const = default;
};

// 39. Tells the driver the process is expected to end.
struct ExpectExit {
    static constexpr std::string_view wire_name = "expect_exit";
    static constexpr std::string_view variant_name = "ExpectExit";
    std::optional<double> within;
    bool operator==(const ExpectExit&) const = default;
};

// 40. Overrides the window's size classes ("auto": the measured ones).
struct SizeClass {
    static constexpr std::string_view wire_name = "size_class";
    static constexpr std::string_view variant_name = "SizeClass";
    std::string width;
    std::optional<std::string> height;
    bool operator==(const SizeClass&) const = default;
};

// 41. Checks the window's width class against a size.
struct Resize {
    static constexpr std::string_view wire_name = "resize";
    static constexpr std::string_view variant_name = "Resize";
    std::optional<double> width;
    std::optional<double> height;
    bool restore = false;
    bool operator==(const Resize&) const = default;
};
using Step = std::variant<
    WaitFor,
    WaitIdle,
    ScrollTo,
    Tap,
    Key,
    Drag,
    Submit,
    Input,
    SetValue,
    Toggle,
    Activate,
    Select,
    Reorder,
    Undo,
    Redo,
    Expand,
    TreeMove,
    DeleteRow,
    SwipeRow,
    WebEval,
    Menu,
    Toolbar,
    AssertVisible,
    AssertMissing,
    AssertText,
    AssertValue,
    AssertNoPlaceholders,
    CloseWindow,
    Screenshot,
    Pause,
    DeepLink,
    Navigate,
    NavBack,
    AssertRoute,
    AssertPresented,
    Respond,
    A11yAudit,
    Focus,
    AssertFocused,
    ExpectExit,
    SizeClass,
    Resize>;

// Reads one step (an object tagged by "op", or an array whose first element is the
// operation's name and whose others are its fields in order) from `reader`, leaving
// the reader after it. Members a step does not know are ignored; a member given
// twice, a missing required field and a value of the wrong kind fail with the
// protocol's texts. On failure nothing of the step is kept.
[[nodiscard]] Decoded<Step> decode_step(JsonReader& reader);

// The step as a JSON object: "op" and every field of the operation (a field not
// given is null; a float that JSON cannot hold is null), members sorted by name. The
// one member left out is "native" of nav_back when it is false.
Json encode_step(const Step& step);

}  // namespace dodi_vedavi
