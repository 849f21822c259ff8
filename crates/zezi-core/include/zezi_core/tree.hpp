#pragma once
// `NativeTree`: the node tree of one UI thread and the one implementation of
// `UiTree`. Nodes live in a generational slot arena; nodes with a native view are
// realised through the `Backend`, and the tree keeps the native hierarchy in step
// with the logical one.
//
// Invariants:
// - every live key in a node's `children` has that node as its `parent`;
// - a node with a native view is, natively, a child of the view of its native
//   ancestor (the nearest ancestor with a view, else the main root), at the index
//   given by counting the native views before it in tree order under that ancestor;
// - `animation_count` is the number of live nodes with an animation;
// - every structural change sets `needs_layout`.
//
// Removed nodes' native elements are released in one batch at the end of the next
// `run_layout`. Workload: thousands of nodes; stale keys cost one comparison.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "duro_vereveza/slot_arena.hpp"
#include "zezi_core/backend.hpp"
#include "zezi_core/ui_tree.hpp"

namespace zezi {

struct MeasureCacheEntry {
    std::uint64_t key_width = 0;
    std::uint64_t key_height = 0;
    Size size;
};

struct BaselineCache {
    std::uint64_t key_width = 0;
    std::uint64_t key_height = 0;
    std::uint8_t state = 2;  // 0 none, 1 value, 2 empty
    double value = 0;
};

struct TreeNode {
    std::optional<XamlHandle> native;
    std::optional<LayoutFrame> frame;
    std::optional<Size> content_size;
    BaselineCache baseline_cache;
    std::optional<Animation> animation;
    std::vector<NodeKey> children;
    std::vector<MeasureCacheEntry> measure_cache;  // at most 4
    NodeSnapshot snapshot;                          // text, items, value, selected, on, enabled, focused
    std::optional<std::string> identifier;
    std::optional<std::string> parked_identifier;
    AccessibilityInfo accessibility;
    std::string_view kind;
    NodeKey parent = kNullNode;
    std::shared_ptr<LayoutBehaviour> layout;
    OwnerKey owner;
    LayoutHints hints;
    bool needs_measure = true;
    bool layout_boundary = false;
    bool tweaked = false;
    // Bookkeeping of the tree: the view this node's native view sits in now, so a
    // view is never inserted twice nor removed from a parent it is not in.
    std::optional<XamlHandle> native_parent;
};

class NativeTree final : public UiTree {
public:
    // Tree record; the layout engine, lists and tests read these directly.
    std::unique_ptr<Backend> backend;
    duro_vereveza::SlotArena<TreeNode, NodeKey> nodes;
    std::vector<LayoutRoot> layout_roots;  // the first is the main window's root
    std::vector<std::pair<std::string_view, XamlHandle>> released_views;
    std::unordered_map<NodeKey, std::vector<EventHandler>, NodeKeyHash> handlers;
    std::unordered_map<NodeKey, ListState, NodeKeyHash> lists;
    std::unordered_map<NodeKey, OutlineState, NodeKeyHash> outlines;
    std::uint64_t animation_count = 0;
    bool needs_layout = true;

    explicit NativeTree(std::unique_ptr<Backend> backend);
    ~NativeTree() override;

    // Internal steps shared with the layout engine and the list operations.
    TreeNode* node(NodeKey key) { return nodes.get(key); }
    // Nearest ancestor with a native view, starting at `start`; falls back to the
    // main root. Stops the program when there is no layout root.
    NodeKey native_ancestor_key(NodeKey start);
    // The native views to attach for `key`: itself, or its native frontier.
    std::vector<NodeKey> native_views_of(NodeKey key);
    std::uint64_t count_native_before(NodeKey ancestor, NodeKey frontier_node);
    void mark_dirty_upward(NodeKey key);
    void dispose_subtree(NodeKey key);
    std::optional<Animation> effective_animation(NodeKey key);

    // The layout engine (node caches and frames). Only `run_layout`, the row-cell
    // layout of lists and the behaviours' context call these.
    Size measure_node(NodeKey key, SizeProposal proposal);
    void arrange_node(NodeKey key, LayoutFrame frame, double parent_x, double parent_y, bool layout_root);
    std::optional<double> node_baseline(NodeKey key, double width, double height);

    NodeKey create_node(std::string_view kind, const PropertyValue* props, std::shared_ptr<LayoutBehaviour> layout,
                        LayoutHints hints, bool realise, bool layout_boundary, OwnerKey owner) override;
    void attach_child(NodeKey parent, NodeKey child) override;
    void insert_child(NodeKey parent, NodeKey child, std::uint64_t position) override;
    void set_children(NodeKey node, std::vector<NodeKey> children) override;
    void remove_node(NodeKey node) override;
    bool contains_node(NodeKey node) override;
    bool system_prefers_dark() override;
    void set_theme(std::uint8_t choice) override;
    void noop_8() override {}
    void add_handler(NodeKey node, EventHandler handler) override;
    std::vector<EventHandler> handlers_of(NodeKey node) override;
    void set_node_id(NodeKey node, std::string identifier) override;
    void set_layout_hints(NodeKey node, HintUpdate update) override;
    void merge_accessibility(NodeKey node, AccessibilityInfo info) override;
    void enable_gestures(NodeKey node, GestureKind gesture) override;
    void focus_node(NodeKey node, std::uint8_t state) override;
    void set_focusable(NodeKey node) override;
    void note_focus_change(NodeKey node, bool focused) override;
    void set_node_selection(NodeKey node, std::optional<std::int64_t> index) override;
    void set_node_value(NodeKey node, double value, std::string text) override;
    void set_menu_bar(std::vector<MenuEntry> entries) override;
    void set_context_menu(NodeKey node, std::vector<MenuEntry> entries) override;
    void set_toolbar_items(NodeKey window_root, ToolbarEntries entries) override;
    void update_toolbar(NodeKey window_root, ToolbarUpdate update) override;
    bool scroll_to(NodeKey node, ScrollTarget target, bool animated) override;
    bool scroll_reveal(NodeKey node, bool animated) override;
    void set_property(NodeKey node, std::unique_ptr<PropertyValue> value, bool relayout) override;
    void render_canvas(NodeKey node, DrawCommands commands) override;
    void set_animation(NodeKey node, std::optional<Animation> animation) override;
    void set_opacity(NodeKey node, double opacity) override;
    void set_transform(NodeKey node, Transform transform) override;
    void set_selectable(NodeKey node, bool selectable) override;
    void set_cursor(NodeKey node, Cursor cursor) override;
    void mark_tweaked(NodeKey node) override;
    void invalidate_layout(NodeKey node) override;
    void request_layout() override;
    void run_layout() override;
    void set_viewport_size(double width, double height) override;
    void note_route(std::string_view) override {}
    std::uint64_t child_count(NodeKey node) override;
    std::optional<NodeKey> first_child(NodeKey node) override;
    std::optional<std::string_view> piece_kind(NodeKey node) override;
    std::optional<std::string> node_id(NodeKey node) override;
    std::optional<std::any> native_view_any(NodeKey node) override;
    std::optional<LayoutFrame> node_frame(NodeKey node) override;
    std::optional<NodeSnapshot> describe_node(NodeKey node) override;
    std::optional<AccessibilityInfo> node_accessibility(NodeKey node) override;
    std::optional<AccessibilityInfo> native_accessibility(NodeKey node) override;
    std::vector<AccessibleElement> accessible_elements() override;
    std::optional<NodeKey> find_by_id(std::string_view identifier) override;
    bool toggle_sidebar(NodeKey node) override;
    bool none_51() override { return false; }
    SnapshotResult save_snapshot() override;
    SnapshotResult save_snapshot_2() override { return save_snapshot(); }
    void request_image(std::uint64_t request, std::uint64_t image_key, std::vector<std::uint8_t> bytes) override;
    std::optional<ImageInfo> image_info(std::uint64_t image_key) override;
    std::uint64_t const_56() override { return 2; }
    void noop_57() override {}
    std::string empty_58() override { return {}; }
    void release_image(std::uint64_t image_key) override;
    std::optional<std::any> none_60() override { return std::nullopt; }
    std::vector<std::string> font_families() override;
    std::optional<TextMetrics> measure_text(std::string_view text, double size, FontSpec font) override;
    bool windows_supported() override { return true; }
    NodeKey root_node() override;
    OpenWindowResult open_window(WindowConfig config, std::uint8_t flags) override;
    bool set_window_root(NodeKey node, XamlHandle view, double width, double height) override;
    void remove_window_root(NodeKey node) override;
    void set_root_size(NodeKey node, double width, double height) override;
    void set_root_size_2(NodeKey node, double width, double height) override { set_root_size(node, width, height); }
    void add_layout_root(NodeKey node, double width, double height) override;
    void remove_layout_root(NodeKey node) override;
    void close_window(NodeKey window_root) override;
    void quit_app() override;
    void activate_window(NodeKey window_root) override;
    void set_window_title(NodeKey window_root, std::string title) override;
    SnapshotResult snapshot_window(NodeKey window_root) override;
    std::uint8_t event_support(std::uint8_t support_kind) override;
    bool lifecycle_phase_supported(std::uint8_t phase) override;
    void present(ResultSink sink, PresentRequest request) override;
    void dismiss_present(std::uint64_t handle, std::uint64_t code) override;
    void open_external(std::string url) override;
    void noop_82() override {}
    void register_list(NodeKey list, ListSource source) override;
    std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> acquire_list_cell(NodeKey list, std::uint64_t row,
                                                                                   XamlHandle cell) override;
    void set_list_row(NodeKey list, std::uint64_t row, NodeKey root, OwnerKey owner, RowUpdate update) override;
    void layout_list_row(NodeKey list, std::uint64_t row) override;
    void set_list_row_width(NodeKey list, std::uint64_t row, double width) override;
    std::vector<std::uint64_t> list_rows(NodeKey list) override;
    void park_list_row(NodeKey list, std::uint64_t row) override;
    void drop_list_row(NodeKey list, std::uint64_t row) override;
    void list_reload(NodeKey list) override;
    void list_update_rows(NodeKey list, std::vector<std::array<std::uint64_t, 3>> changes) override;
    void note_undo_state(const UndoState&) override {}
    void noop_93() override {}
    std::optional<std::any> none_94() override { return std::nullopt; }
    void list_scroll_to_end(NodeKey list) override;
    void list_scroll_to_row(NodeKey list, std::uint64_t row) override;
    void list_set_selection(NodeKey list, std::vector<std::uint64_t> rows) override;
    std::shared_ptr<ListSource> list_state(NodeKey list) override;
    void register_tree(NodeKey outline, OutlineSource source) override;
    std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> acquire_outline_cell(NodeKey outline,
                                                                                      std::uint64_t row,
                                                                                      XamlHandle cell) override;
    void set_outline_row(NodeKey outline, std::uint64_t row, NodeKey root, OwnerKey owner,
                         RowUpdate update) override;
    void layout_outline_row(NodeKey outline, std::uint64_t row) override;
    void set_outline_row_width(NodeKey outline, std::uint64_t row, double width) override;
    void park_outline_row(NodeKey outline, std::uint64_t row) override;
    void tree_reload(NodeKey outline) override;
    void tree_send_pair(NodeKey outline, std::uint64_t word, std::uint32_t value) override;
    void tree_send_ids(NodeKey outline, std::vector<std::uint64_t> ids) override;
    void tree_send_id(NodeKey outline, std::uint64_t word) override;
    std::shared_ptr<OutlineSource> tree_state(NodeKey outline) override;
    void set_drag_source(NodeKey node, DragPayloadProvider provider) override;
    void set_drop_target(NodeKey node, DropTarget target) override;
    void discard_node_value(NodeKey, std::shared_ptr<const void>) override {}

private:
    void attach_at(NodeKey parent, NodeKey child, std::uint64_t position);
    void unlink_from_parent(NodeKey child);
    void detach_native_views(NodeKey key);
    void insert_native_views(NodeKey native_ancestor, NodeKey key);
    // First native view along a single-child chain; a stale key (or stale child)
    // ends the search silently, any other failure warns.
    struct NativeSearch {
        enum class Outcome : std::uint8_t { Found, Stale, Missing };
        Outcome outcome;
        NodeKey key;
    };
    NativeSearch first_native_under(NodeKey key);
    void send_list_command(NodeKey list, ListCommand command);
    void send_outline_command(NodeKey outline, OutlineCommand command);
};

// A tree whose arena holds the main root ("zezi.container", native view `root`,
// the reactive root owner) and whose one layout root is (root, width, height).
std::unique_ptr<NativeTree> tree_new(std::unique_ptr<Backend> backend, XamlHandle root, double width, double height);

}  // namespace zezi
