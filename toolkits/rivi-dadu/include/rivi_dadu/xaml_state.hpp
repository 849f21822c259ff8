#pragma once
// The back end's per-thread record of native elements: small tables keyed by
// element or node that remember what the node tree does not (which node a label or
// cover belongs to, which content panel hides in a scroll viewer, ...), and the
// conversions every operation uses when it talks to the host.
//
// Only the UI thread touches the record; each table has its own borrow flag, so
// two tables can be used at once but one table cannot be borrowed for writing
// twice (a programming error). An operation borrows only the tables it needs, for
// as short a time as it can. Tables for list records and navigation hosts join
// the record with the list and navigation elements.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/events.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/nav_props.hpp"

namespace rivi_dadu {

using zezi::NodeKey;
using zezi::XamlHandle;

struct XamlHandleHash {
    std::size_t operator()(XamlHandle h) const noexcept { return std::hash<std::uint64_t>{}(h.value); }
};

// The host's handle behind the tree's handle value, and back.
inline ZeziXamlHandle to_host(XamlHandle h) { return reinterpret_cast<ZeziXamlHandle>(static_cast<std::uintptr_t>(h.value)); }
inline XamlHandle from_host(ZeziXamlHandle h) { return XamlHandle{reinterpret_cast<std::uintptr_t>(h)}; }

// Where queued native events go: (target node or none, event).
using EventSink = std::shared_ptr<const std::function<void(std::optional<NodeKey>, zezi::NativeEventKind)>>;

struct InspectorParts {
    XamlHandle content;
    XamlHandle pane;
    NodeKey node;
};

// A page of a navigation host; `node` is the zero key when the element is no page node's.
struct NavPage {
    XamlHandle element;
    NodeKey node{0, 0};
    std::string title;
};

// What a navigation view's element holds: the child handed to the view itself, the
// pages in its content panel, and how they are shown.
struct NavHost {
    std::optional<std::pair<XamlHandle, NodeKey>> pane_child;
    std::vector<NavPage> pages;
    XamlHandle view;
    XamlHandle content;
    NodeKey view_node{0, 0};  // the view's own node
    NodeKey node{0, 0};
    std::uint32_t selected_page = 0;
    bool stack_mode = false;  // only the top page shows, with a back button from the second on
    bool page_mode = false;   // only the selected page shows
    // The item lists and the badge list the host's view shows now, so that a menu
    // change that leaves the items as they are re-sends no items, and its badges
    // only when they differ.
    std::vector<std::string> item_lists;
    std::string badges;
    // The columns `item_lists` were made from (the badge and menu columns left
    // empty), none before the first lists: the same columns again give the same
    // lists, so a count change does not look every icon up anew.
    std::optional<zezi_pieces::NavItemColumns> item_columns;
    // The menu placeholders standing for this view.
    std::vector<XamlHandle> placeholders;
    std::string item_menus;  // as sent with the items, so unchanged menus are not sent again
    // Each item's menu and its spec as last written: a menu whose entries are
    // shared with the last one's has the same spec.
    std::vector<std::pair<zezi_pieces::ItemMenu, std::string>> menu_specs;
};

// A realised list: one cell per row, created the first time the row comes near
// the visible band and kept for the list's life; `bound` says whether the row has
// been drawn into its cell since the last reload. Both arrays only grow.
struct ListRecord {
    std::optional<std::uint64_t> anchor;  // start of a Shift range
    std::vector<std::optional<XamlHandle>> cells;
    std::vector<bool> bound;
    std::shared_ptr<const zezi::ListBinding> source;  // none until the tree registers one
    XamlHandle list;
    XamlHandle content;
    double row_height = 0;  // as configured; geometry uses at least 1
    NodeKey node;
    std::set<std::uint64_t> selected;
    std::int32_t realised_width = -1;
    std::int32_t width = -1;            // from the last frame; -1 unknown
    std::int32_t viewport_height = -1;  // from the last frame; -1 unknown
    bool realise_pending = false;
    bool reorderable = false;
    bool selectable = false;
    bool multi_select = false;
    bool activatable = false;
};

// A secondary window, known to the tree by its root node's element.
struct SecondaryWindow {
    ZeziSecondaryWindow window = nullptr;
    XamlHandle root;
    NodeKey node;  // the root node; the window's callbacks carry it
    std::uint8_t kind = 0;  // 0 an ordinary window, else an owned dialog-style one
};

struct XamlState {
    template <class K, class V>
    using ElementMap = std::unordered_map<K, V, XamlHandleHash>;
    template <class V>
    using NodeMap = std::unordered_map<NodeKey, V, zezi::NodeKeyHash>;

    zezi::BorrowCell<std::vector<std::pair<XamlHandle, NodeKey>>> open_covers;
    zezi::BorrowCell<std::pair<double, double>> main_window_size;
    zezi::BorrowCell<std::optional<EventSink>> event_sink;
    zezi::BorrowCell<ElementMap<XamlHandle, ListRecord>> lists;
    zezi::BorrowCell<ElementMap<XamlHandle, NodeKey>> labels;
    // Navigation list -> (item count, header count).
    zezi::BorrowCell<ElementMap<XamlHandle, std::pair<std::uint32_t, std::uint32_t>>> nav_lists;
    zezi::BorrowCell<ElementMap<XamlHandle, NodeKey>> page_nodes;
    // Navigation view element -> its host record.
    zezi::BorrowCell<ElementMap<XamlHandle, NavHost>> nav_hosts;
    zezi::BorrowCell<NodeMap<XamlHandle>> nav_views;
    zezi::BorrowCell<std::optional<XamlHandle>> current_nav_view;
    // Menu placeholder -> the navigation view it stands for; none once that view
    // is released.
    zezi::BorrowCell<ElementMap<XamlHandle, std::optional<XamlHandle>>> menu_placeholders;
    zezi::BorrowCell<std::unordered_set<XamlHandle, XamlHandleHash>> host_placed;
    // Scroll viewer -> its content panel.
    zezi::BorrowCell<ElementMap<XamlHandle, XamlHandle>> scroll_contents;
    zezi::BorrowCell<std::set<std::pair<XamlHandle, zezi::GestureKind>>> gesture_registrations;
    zezi::BorrowCell<ElementMap<XamlHandle, InspectorParts>> inspectors;
    // Element -> (inspector node, pane side).
    zezi::BorrowCell<ElementMap<XamlHandle, std::pair<NodeKey, bool>>> inspector_sides;
    // Inspector node -> (content child, pane child).
    zezi::BorrowCell<NodeMap<std::pair<std::optional<NodeKey>, std::optional<NodeKey>>>> inspector_children;
    zezi::BorrowCell<NodeMap<XamlHandle>> list_contexts;
    // Family name as requested -> the text handed to the host.
    zezi::BorrowCell<std::unordered_map<std::string, std::string>> font_families;
    zezi::BorrowCell<ElementMap<XamlHandle, NodeKey>> covers;
    // The main window once start-up made it; its scale turns resize pixels into DIPs.
    zezi::BorrowCell<ZeziHostWindow> main_window{nullptr};
    // The main window's root element; releasing it destroys the main window.
    zezi::BorrowCell<std::optional<XamlHandle>> main_root;
    // Open secondary windows, in opening order.
    zezi::BorrowCell<std::vector<SecondaryWindow>> secondary_windows;
    // The menu bar spec last set on the main window; empty before one is set.
    zezi::BorrowCell<std::string> menu_bar_spec;
};

// The calling thread's record, created on first use.
XamlState& xaml_state();

// The context registered with every host callback of a node's element.
inline std::uint64_t node_context(std::optional<NodeKey> key) { return zezi::node_key_to_u64(key); }

// A length in DIPs for the host: rounded half away from zero, clamped to int32,
// NaN as 0.
std::int32_t length_i32(double value);
// The same, cut toward zero instead of rounded (list rows, window sizes).
std::int32_t length_i32_truncated(double value);
// A fraction in thousandths: clamped to 0..1, times 1000, rounded; NaN as 0.
std::int32_t thousandths(double fraction);
// A text for the host: its NUL characters removed; `.c_str()` is what is passed.
std::string to_c_string(std::string_view text);

}  // namespace rivi_dadu
