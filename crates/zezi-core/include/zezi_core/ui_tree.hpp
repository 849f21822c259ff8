/*
 * Lists, as pure virtual calls, what can be asked of a node tree, with two plain records that
 * travel through them. Callers name nodes by key, not by pointer: create_node answers a key,
 * attach_child, insert_child or set_children place it under a parent, later calls change or read
 * it, and remove_node ends it. Answers come back as values or shared handles. List and outline
 * rows follow two parallel paths: a source is registered for the list or outline node, and its
 * rows are then acquired, set, laid out, resized and parked by that node's key and a row number.
 */
#pragma once
// `UiTree`: the contract between everything that builds or inspects the user
// interface and the one object that owns a UI thread's node tree. 114 operations
// in a fixed order (the slot number is in each comment); callers reach them only
// through the accessors of lib.hpp (`with_tree`, `try_with_tree`), which borrow the
// tree, call operations, release it and then pump queued native events.
//
// A key that names no live node makes an operation do nothing and answer its empty
// result unless noted. Operations never call back into the accessors.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "zezi_core/events.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/list.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

// One entry of `accessible_elements`: identifier, the node's record, its kind and
// what the native element reports of itself.
struct AccessibleElement {
    // An owned copy, so the entry stays usable after the tree is released. Unlike the optional
    // identifier inside `info`, this one has no separate state for "absent": a missing name and an
    // empty one would look the same here.
    std::string identifier;
    // The record that merge_accessibility builds up. A later text replaces an earlier one, but the
    // flag bytes are ORed, so a bit once set stays set: flags of 1 merged with 2 give 3, and a
    // merge with 0 leaves them at 3.
    AccessibilityInfo info;
    // Only a view, with no copy of the text. It stays valid however long the entry is kept because
    // kinds are static texts; a kind assembled at run time would leave it dangling.
    std::string_view kind;
    // Has the same type as `info`, so the two can be compared field by field. The defaulted
    // comparison tells an absent text from an empty one: no label here and an empty label in
    // `info` make the records unequal.
    AccessibilityInfo native_report;
};

// The undo state handed to `note_undo_state`.
struct UndoState {
    // Nothing in the struct ties this text to `can_undo`, so the flag, not an empty or filled
    // title, tells whether undo is possible.
    std::string undo_title;
    // The record carries the whole state, not a change to it: an UndoState built afresh with this
    // left out hands over an empty text, with no sign that an earlier title should be kept.
    std::string redo_title;
    // Starts false like `can_redo`, so a default-built state offers neither undo nor redo.
    bool can_undo = false;
    // Independent of `can_undo`, since both directions can be open at once: after three edits with
    // one undone both flags would be true, and after undoing the other two only this one.
    bool can_redo = false;
};

// An implementation must define every numbered operation before it can be instantiated. Parameter
// types show who keeps what: `props` in create_node is a plain pointer that transfers no
// ownership, set_property takes its value over through unique_ptr, and strings and vectors passed
// by value belong to the callee. Apart from kinds, a string_view argument is only lent, as is the
// UndoState reference, so whatever is needed after the call must be copied. The acquire calls nest
// two optionals: an empty outer one means no answer, while a pair with an empty inner one still
// carries a node key.
class UiTree {
public:
    // Virtual so that deleting an implementation through a UiTree pointer runs its own destructor;
    // without that the delete is undefined behaviour. It stands before operation 0 and has no
    // number, so the slot numbers count operations, not raw virtual table entries. An operation
    // put between two others would shift the number of each one behind it, and code that includes
    // this header must be rebuilt together after such a change.
    virtual ~UiTree() = default;

    /*  0 */ virtual NodeKey create_node(std::string_view kind, const PropertyValue* props,
                                         std::shared_ptr<LayoutBehaviour> layout, LayoutHints hints,
                                         bool realise, bool layout_boundary, OwnerKey owner) = 0;
    /*  1 */ virtual void attach_child(NodeKey parent, NodeKey child) = 0;
    /*  2 */ virtual void insert_child(NodeKey parent, NodeKey child, std::uint64_t position) = 0;
    /*  3 */ virtual void set_children(NodeKey node, std::vector<NodeKey> children) = 0;
    /*  4 */ virtual void remove_node(NodeKey node) = 0;
    /*  5 */ virtual bool contains_node(NodeKey node) = 0;
    /*  6 */ virtual bool system_prefers_dark() = 0;
    /*  7 */ virtual void set_theme(std::uint8_t choice) = 0;
    /*  8 */ virtual void noop_8() = 0;
    /*  9 */ virtual void add_handler(NodeKey node, EventHandler handler) = 0;
    /* 10 */ virtual std::vector<EventHandler> handlers_of(NodeKey node) = 0;
    /* 11 */ virtual void set_node_id(NodeKey node, std::string identifier) = 0;
    /* 12 */ virtual void set_layout_hints(NodeKey node, HintUpdate update) = 0;
    /* 13 */ virtual void merge_accessibility(NodeKey node, AccessibilityInfo info) = 0;
    /* 14 */ virtual void enable_gestures(NodeKey node, GestureKind gesture) = 0;
    /* 15 */ virtual void focus_node(NodeKey node, std::uint8_t state) = 0;
    /* 16 */ virtual void set_focusable(NodeKey node) = 0;
    /* 17 */ virtual void note_focus_change(NodeKey node, bool focused) = 0;
    /* 18 */ virtual void set_node_selection(NodeKey node, std::optional<std::int64_t> index) = 0;
    /* 19 */ virtual void set_node_value(NodeKey node, double value, std::string text) = 0;
    /* 20 */ virtual void set_menu_bar(std::vector<MenuEntry> entries) = 0;
    /* 21 */ virtual void set_context_menu(NodeKey node, std::vector<MenuEntry> entries) = 0;
    /* 22 */ virtual void set_toolbar_items(NodeKey window_root, ToolbarEntries entries) = 0;
    /* 23 */ virtual void update_toolbar(NodeKey window_root, ToolbarUpdate update) = 0;
    /* 24 */ virtual bool scroll_to(NodeKey node, ScrollTarget target, bool animated) = 0;
    /* 25 */ virtual bool scroll_reveal(NodeKey node, bool animated) = 0;
    /* 26 */ virtual void set_property(NodeKey node, std::unique_ptr<PropertyValue> value, bool relayout) = 0;
    /* 27 */ virtual void render_canvas(NodeKey node, DrawCommands commands) = 0;
    /* 28 */ virtual void set_animation(NodeKey node, std::optional<Animation> animation) = 0;
    /* 29 */ virtual void set_opacity(NodeKey node, double opacity) = 0;
    /* 30 */ virtual void set_transform(NodeKey node, Transform transform) = 0;
    /* 31 */ virtual void set_selectable(NodeKey node, bool selectable) = 0;
    /* 32 */ virtual void set_cursor(NodeKey node, Cursor cursor) = 0;
    /* 33 */ virtual void mark_tweaked(NodeKey node) = 0;
    /* 34 */ virtual void invalidate_layout(NodeKey node) = 0;
    /* 35 */ virtual void request_layout() = 0;
    /* 36 */ virtual void run_layout() = 0;
    /* 37 */ virtual void set_viewport_size(double width, double height) = 0;
    /* 38 */ virtual void note_route(std::string_view route) = 0;
    /* 39 */ virtual std::uint64_t child_count(NodeKey node) = 0;
    /* 40 */ virtual std::optional<NodeKey> first_child(NodeKey node) = 0;
    /* 41 */ virtual std::optional<std::string_view> piece_kind(NodeKey node) = 0;
    /* 42 */ virtual std::optional<std::string> node_id(NodeKey node) = 0;
    /* 43 */ virtual std::optional<std::any> native_view_any(NodeKey node) = 0;
    /* 44 */ virtual std::optional<LayoutFrame> node_frame(NodeKey node) = 0;
    /* 45 */ virtual std::optional<NodeSnapshot> describe_node(NodeKey node) = 0;
    /* 46 */ virtual std::optional<AccessibilityInfo> node_accessibility(NodeKey node) = 0;
    /* 47 */ virtual std::optional<AccessibilityInfo> native_accessibility(NodeKey node) = 0;
    /* 48 */ virtual std::vector<AccessibleElement> accessible_elements() = 0;
    /* 49 */ virtual std::optional<NodeKey> find_by_id(std::string_view identifier) = 0;
    /* 50 */ virtual bool toggle_sidebar(NodeKey node) = 0;
    /* 51 */ virtual bool none_51() = 0;
    /* 52 */ virtual SnapshotResult save_snapshot() = 0;
    /* 53 */ virtual SnapshotResult save_snapshot_2() = 0;
    /* 54 */ virtual void request_image(std::uint64_t request, std::uint64_t image_key,
                                        std::vector<std::uint8_t> bytes) = 0;
    /* 55 */ virtual std::optional<ImageInfo> image_info(std::uint64_t image_key) = 0;
    /* 56 */ virtual std::uint64_t const_56() = 0;
    /* 57 */ virtual void noop_57() = 0;
    /* 58 */ virtual std::string empty_58() = 0;
    /* 59 */ virtual void release_image(std::uint64_t image_key) = 0;
    /* 60 */ virtual std::optional<std::any> none_60() = 0;
    /* 61 */ virtual std::vector<std::string> font_families() = 0;
    /* 62 */ virtual std::optional<TextMetrics> measure_text(std::string_view text, double size, FontSpec font) = 0;
    /* 63 */ virtual bool windows_supported() = 0;
    /* 64 */ virtual NodeKey root_node() = 0;
    /* 65 */ virtual OpenWindowResult open_window(WindowConfig config, std::uint8_t flags) = 0;
    /* 66 */ virtual bool set_window_root(NodeKey node, XamlHandle view, double width, double height) = 0;
    /* 67 */ virtual void remove_window_root(NodeKey node) = 0;
    /* 68 */ virtual void set_root_size(NodeKey node, double width, double height) = 0;
    /* 69 */ virtual void set_root_size_2(NodeKey node, double width, double height) = 0;
    /* 70 */ virtual void add_layout_root(NodeKey node, double width, double height) = 0;
    /* 71 */ virtual void remove_layout_root(NodeKey node) = 0;
    /* 72 */ virtual void close_window(NodeKey window_root) = 0;
    /* 73 */ virtual void quit_app() = 0;
    /* 74 */ virtual void activate_window(NodeKey window_root) = 0;
    /* 75 */ virtual void set_window_title(NodeKey window_root, std::string title) = 0;
    /* 76 */ virtual SnapshotResult snapshot_window(NodeKey window_root) = 0;
    /* 77 */ virtual std::uint8_t event_support(std::uint8_t support_kind) = 0;
    /* 78 */ virtual bool lifecycle_phase_supported(std::uint8_t phase) = 0;
    /* 79 */ virtual void present(ResultSink sink, PresentRequest request) = 0;
    /* 80 */ virtual void dismiss_present(std::uint64_t handle, std::uint64_t code) = 0;
    /* 81 */ virtual void open_external(std::string url) = 0;
    /* 82 */ virtual void noop_82() = 0;
    /* 83 */ virtual void register_list(NodeKey list, ListSource source) = 0;
    /* 84 */ virtual std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> acquire_list_cell(
        NodeKey list, std::uint64_t row, XamlHandle cell) = 0;
    /* 85 */ virtual void set_list_row(NodeKey list, std::uint64_t row, NodeKey root, OwnerKey owner,
                                       RowUpdate update) = 0;
    /* 86 */ virtual void layout_list_row(NodeKey list, std::uint64_t row) = 0;
    /* 87 */ virtual void set_list_row_width(NodeKey list, std::uint64_t row, double width) = 0;
    /* 88 */ virtual std::vector<std::uint64_t> list_rows(NodeKey list) = 0;
    /* 89 */ virtual void park_list_row(NodeKey list, std::uint64_t row) = 0;
    /* 90 */ virtual void list_reload(NodeKey list) = 0;
    /* 91 */ virtual void list_update_rows(NodeKey list, std::vector<std::array<std::uint64_t, 3>> changes) = 0;
    /* 92 */ virtual void note_undo_state(const UndoState& state) = 0;
    /* 93 */ virtual void noop_93() = 0;
    /* 94 */ virtual std::optional<std::any> none_94() = 0;
    /* 95 */ virtual void list_scroll_to_end(NodeKey list) = 0;
    /* 96 */ virtual void list_scroll_to_row(NodeKey list, std::uint64_t row) = 0;
    /* 97 */ virtual void list_set_selection(NodeKey list, std::vector<std::uint64_t> rows) = 0;
    /* 98 */ virtual std::shared_ptr<ListSource> list_state(NodeKey list) = 0;
    /* 99 */ virtual void register_tree(NodeKey outline, OutlineSource source) = 0;
    /*100 */ virtual std::optional<std::pair<std::optional<RowUpdate>, NodeKey>> acquire_outline_cell(
        NodeKey outline, std::uint64_t row, XamlHandle cell) = 0;
    /*101 */ virtual void set_outline_row(NodeKey outline, std::uint64_t row, NodeKey root, OwnerKey owner,
                                          RowUpdate update) = 0;
    /*102 */ virtual void layout_outline_row(NodeKey outline, std::uint64_t row) = 0;
    /*103 */ virtual void set_outline_row_width(NodeKey outline, std::uint64_t row, double width) = 0;
    /*104 */ virtual void park_outline_row(NodeKey outline, std::uint64_t row) = 0;
    /*105 */ virtual void tree_reload(NodeKey outline) = 0;
    /*106 */ virtual void tree_send_pair(NodeKey outline, std::uint64_t word, std::uint32_t value) = 0;
    /*107 */ virtual void tree_send_ids(NodeKey outline, std::vector<std::uint64_t> ids) = 0;
    /*108 */ virtual void tree_send_id(NodeKey outline, std::uint64_t word) = 0;
    /*109 */ virtual std::shared_ptr<OutlineSource> tree_state(NodeKey outline) = 0;
    /*110 */ virtual void set_drag_source(NodeKey node, DragPayloadProvider provider) = 0;
    /*111 */ virtual void set_drop_target(NodeKey node, DropTarget target) = 0;
    /*112 */ virtual void discard_node_value(NodeKey node, std::shared_ptr<const void> value) = 0;
    // Forgets a realised row: its owner is disposed and its nodes go with their
    // native views; the cell's own view stays the native list's. Realising the
    // row again builds it anew.
    /*113 */ virtual void drop_list_row(NodeKey list, std::uint64_t row) = 0;
};

}  // namespace zezi
