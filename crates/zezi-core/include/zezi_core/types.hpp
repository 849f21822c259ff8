#pragma once
// Value types shared by the UI tree, its back end and everything that builds or
// inspects the user interface. Plain data; the operations that use them live in
// tree.hpp, ui_tree.hpp, backend.hpp and lib.hpp.
//
// Lengths are device-independent pixels held as doubles. Piece kinds are static
// texts ("zezi.label", "zezi.list_cell", ...): a `std::string_view` of a kind must
// name storage that lives for the whole program.

#include <any>
#include <array>
#include <compare>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "duro_vereveza/keys.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_core/transfer.hpp"

namespace zezi {

using duro_vereveza::OwnerKey;

// Names a node of the UI tree: (version, index) into the tree's slot arena. A key
// whose node is gone finds nothing; operations given one do nothing.
struct NodeKey {
    std::uint32_t version = 0;
    std::uint32_t index = 0;
    friend auto operator<=>(const NodeKey&, const NodeKey&) = default;
};

// The parent of every root node.
inline constexpr NodeKey kNullNode{1, 0xFFFF'FFFFu};
// A key crossing a boundary as one number: all bits set means "no node".
inline constexpr std::uint64_t kNoTarget = ~std::uint64_t{0};

// Version in the high 32 bits, index in the low 32 bits; none is all bits set.
constexpr std::uint64_t node_key_to_u64(std::optional<NodeKey> key)
{
    if (!key) return kNoTarget;
    return (std::uint64_t{key->version} << 32) | key->index;
}

// The reverse; the version's lowest bit is forced to 1 (live keys are odd).
constexpr std::optional<NodeKey> node_key_from_u64(std::uint64_t value)
{
    if (value == kNoTarget) return std::nullopt;
    return NodeKey{static_cast<std::uint32_t>(value >> 32) | 1u, static_cast<std::uint32_t>(value)};
}

struct NodeKeyHash {
    std::size_t operator()(NodeKey key) const noexcept
    {
        return std::hash<std::uint64_t>{}(node_key_to_u64(key));
    }
};

// The opaque handle of a native element, handed out by the back end.
struct XamlHandle {
    std::uint64_t value = 0;
    friend auto operator<=>(const XamlHandle&, const XamlHandle&) = default;
};

struct Size {
    double width = 0;
    double height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

// An absent dimension leaves that axis unconstrained.
struct SizeProposal {
    std::optional<double> width;
    std::optional<double> height;
    friend bool operator==(const SizeProposal&, const SizeProposal&) = default;
};

struct LayoutFrame {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    friend bool operator==(const LayoutFrame&, const LayoutFrame&) = default;
};

// Per-node layout hints. The first four fields change only through
// `set_layout_hints`; the four flags after them are read by the layout behaviours.
struct LayoutHints {
    std::uint16_t word = 0;
    std::uint8_t byte_a = 255;
    std::uint8_t byte_b = 255;
    bool flag = false;
    bool fill_width = false;
    bool fill_height = false;
    bool spacer = false;
    bool flatten = false;
    friend bool operator==(const LayoutHints&, const LayoutHints&) = default;
};

// A packed hint update: 0 in `word` and 255 in a byte keep the current value; the
// flag can only be set.
struct HintUpdate {
    std::uint16_t word = 0;
    std::uint8_t byte_a = 255;
    std::uint8_t byte_b = 255;
    bool flag = false;
};

// The animation with which native changes are applied. Absence is
// `std::optional<Animation>`; the timing fields go to the back end as they are.
struct Animation {
    std::uint32_t easing = 0;
    std::uint32_t duration_ms = 0;
    std::array<std::uint32_t, 3> timing{};
    friend bool operator==(const Animation&, const Animation&) = default;
};

// A node's accessibility record. Merging replaces each text the new record has,
// replaces the role when it has one, and ORs the flag bytes.
struct AccessibilityInfo {
    std::optional<std::string> label;
    std::optional<std::string> value;
    std::optional<std::string> hint;
    std::optional<std::string> identifier;
    std::optional<std::uint8_t> role;
    std::uint8_t flags = 0;
    std::uint8_t traits = 0;
    friend bool operator==(const AccessibilityInfo&, const AccessibilityInfo&) = default;
};

// Set in `flags` by the pieces whose native controls the accessibility audit
// checks (buttons, text fields, pickers).
inline constexpr std::uint8_t accessibility_audited = 1;

void accessibility_merge(AccessibilityInfo& into, AccessibilityInfo from);

// The automation state of a node. `value` is a 64-bit word: a slider or progress
// value as the bits of a double, or the selected index as an integer for pickers
// and navigation menus.
struct NodeSnapshot {
    std::string text;
    std::vector<std::string> items;
    std::uint64_t value = 0;
    std::int64_t selected = 0;
    bool on = false;
    bool enabled = true;
    bool focused = false;
    friend bool operator==(const NodeSnapshot&, const NodeSnapshot&) = default;
};

std::uint64_t snapshot_word(double value);
std::uint64_t snapshot_word(std::int64_t index);
double snapshot_float(std::uint64_t word);

// Snapshot rules shared by the pieces' property types (see `PropertyValue`).
// A picker's initial state: items, selection, and the selected item's text when
// the index is below the item count.
void snapshot_picker_initial(NodeSnapshot& s, std::vector<std::string> items, std::int64_t selected);
// A picker's selection change; then `text` = the item at max(selected, 0).
void snapshot_picker_select(NodeSnapshot& s, std::int64_t selected);
// A picker's item change; `text` follows as for a selection.
void snapshot_picker_items(NodeSnapshot& s, std::vector<std::string> items);
// Progress: a value clears `on`; none means indeterminate (`value` 0, `on` set).
void snapshot_progress(NodeSnapshot& s, std::optional<double> value);
// A navigation menu's selection: `selected` = `value` = the index, -1 for none.
void snapshot_selection(NodeSnapshot& s, std::optional<std::int64_t> index);

// A piece's properties, or one property change. The tree only reads them: to take
// a node's initial snapshot at creation and to update the snapshot on a change;
// the back end applies them to native elements (it knows the concrete types).
// Types that carry no automation state keep the default no-op rules.
class PropertyValue {
public:
    virtual ~PropertyValue() = default;
    virtual void initial_snapshot(NodeSnapshot&) const {}
    virtual void update_snapshot(NodeSnapshot&) const {}
};

enum class GestureKind : std::uint8_t { Tap = 0, LongPress = 1, Drag = 2, Hover = 3, Pinch = 4, Pan = 5 };
std::string_view gesture_name(GestureKind kind);

struct ScrollTop {};
struct ScrollBottom {};
struct ScrollLeading {};
struct ScrollTrailing {};
struct ScrollPoint {
    double x = 0;
    double y = 0;
};
struct ScrollElement {
    std::string identifier;
};
using ScrollTarget = std::variant<ScrollTop, ScrollBottom, ScrollLeading, ScrollTrailing, ScrollPoint, ScrollElement>;

// Translation, scale and two further words as the pieces build them.
struct Transform {
    double x = 0;
    double y = 0;
    double scale = 1;
    std::uint64_t extra_a = 0;
    std::uint64_t extra_b = 0;
    friend bool operator==(const Transform&, const Transform&) = default;
};

// A named cursor of the pieces, or a cursor name.
using Cursor = std::variant<std::uint8_t, std::string>;

// A host's toolbar as the shell services hand it to the tree (shell_types.hpp).
using ToolbarEntries = std::vector<ToolbarRecord>;
using PresentRequest = PresentSpec;
// Drawing commands the tree only forwards between the canvas piece and the back end.
using DrawCommands = std::any;

// Answer of the back end's `native_set_selectable`.
struct SelectableAnswer {
    bool replaced = false;
    XamlHandle handle;
};

// A window's configuration: the application's, as the back end's start-up hands
// it over, and each new window's. The tree reads the title and the size; the rest
// is carried along for the back end.
struct WindowConfig {
    std::string title;
    double width = 0;
    double height = 0;
    std::optional<std::pair<double, double>> min_size;
    std::optional<std::string> extra_text;
    std::optional<std::string> default_locale;
    std::any catalogues;
    std::shared_ptr<const std::function<std::string()>> title_fn;
    std::uint8_t fit_flag = 0;
};

struct OpenWindowResult {
    enum class Outcome : std::uint8_t { Opened = 0, Other = 1, Failed = 2 };
    Outcome outcome = Outcome::Failed;
    NodeKey key;
};

// The outcome of a modal presentation: an integer (such as a button index), one
// text, a list of texts, or none.
using PresentResult = std::variant<std::int64_t, std::string, std::vector<std::string>, std::monostate>;
// Where a presentation's result goes: the presentation id.
using ResultSink = std::uint64_t;

enum class LifecyclePhase : std::uint8_t {
    WillLaunch = 0,
    DidLaunch = 1,
    DidBecomeActive = 2,
    WillResignActive = 3,
    WillEnterForeground = 4,
    DidEnterBackground = 5,
    DidReceiveMemoryWarning = 6,
    WillTerminate = 7,
};

struct ImageInfo {
    double width = 0;
    double height = 0;
    double scale = 1.0;
    std::uint8_t format = 0;
    bool flag = false;
    friend bool operator==(const ImageInfo&, const ImageInfo&) = default;
};

struct ImageFailure {
    std::uint8_t code = 0;
    friend bool operator==(const ImageFailure&, const ImageFailure&) = default;
};
using ImageOutcome = std::variant<ImageInfo, ImageFailure>;

using TextMetrics = std::array<double, 8>;

struct FontSpec {
    std::optional<std::string> family;
    std::uint8_t style = 0;
    std::uint8_t weight = 3;
};

// PNG bytes, or an error text.
using SnapshotResult = std::expected<std::vector<std::uint8_t>, std::string>;

struct LayoutRoot {
    NodeKey key;
    double width = 0;
    double height = 0;
};

}  // namespace zezi
