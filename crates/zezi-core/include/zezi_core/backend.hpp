#pragma once
// The seam between the UI tree and the native toolkit. The tree reaches native
// elements only through this interface; the GTK back end implements it, and tests
// use the recording fake (`zezi::testing::RecordingBackend`).
//
// Contract for implementers:
// - Every call runs on the UI thread while the tree is borrowed. No call reports
//   an error; the only results are the answers declared here.
// - A native callback may fire inside any call. It must only queue an event
//   (`dispatch_to_tree`), never call handlers: the tree is borrowed, so the event
//   is handled after the accessor releases the tree.
// - `remove_native_child` only detaches: the element stays alive, detached, until
//   `release_native` (the tree batches releases at the end of the next layout
//   pass, and may re-insert a detached element before then).
// - Kinds are static texts; props and property values are borrowed for the call.

#include <any>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/types.hpp"

namespace zezi {

class Backend {
public:
    virtual ~Backend() = default;

    // Elements.
    // Realises a node's native element (`props` may be null: no properties).
    virtual XamlHandle create_native(std::string_view kind, const PropertyValue* props, NodeKey key) = 0;
    // `position` is the index among the parent element's native children.
    virtual void insert_native_child(XamlHandle parent, XamlHandle child, std::uint64_t position) = 0;
    virtual void remove_native_child(XamlHandle parent, XamlHandle child) = 0;
    // The release callback of a custom renderer registered for `kind`, if any.
    virtual void release_custom_native(std::string_view kind, XamlHandle view) = 0;
    virtual void release_native(XamlHandle view) = 0;
    // Sets the automation name when the record has an identifier; nothing otherwise.
    virtual void set_automation_name(XamlHandle view, const AccessibilityInfo& info) = 0;
    // What the native element reports of itself to the platform's accessibility
    // (the accessibility audit compares it with the node's record).
    virtual AccessibilityInfo native_accessibility_report(XamlHandle view) = 0;

    // Geometry.
    virtual Size native_measure(XamlHandle view, std::string_view kind, SizeProposal proposal) = 0;
    // None when the kind has no text baseline (a negative host answer is none).
    virtual std::optional<double> native_baseline(XamlHandle view, std::string_view kind, double width,
                                                  double height) = 0;
    // Relative to the native parent; values rounded, clamped to i32, NaN as 0.
    virtual void set_native_frame(XamlHandle view, LayoutFrame frame, std::optional<Animation> animation) = 0;
    virtual void set_native_content_size(XamlHandle view, double width, double height) = 0;
    // Scrolls a scroll view to show `rect`.
    virtual void set_offset(XamlHandle view, LayoutFrame rect, bool animated) = 0;

    // Node state.
    virtual void update_native(XamlHandle view, std::string_view kind, const PropertyValue& value,
                               std::optional<Animation> animation) = 0;
    virtual void native_focus(XamlHandle view, NodeKey key, std::uint8_t state) = 0;
    virtual void native_enable_gesture(XamlHandle view, NodeKey key, GestureKind gesture) = 0;
    virtual void native_set_opacity(XamlHandle view, double opacity, std::optional<Animation> animation) = 0;
    virtual void native_set_transform(XamlHandle view, const Transform& transform,
                                      std::optional<Animation> animation) = 0;
    virtual void native_set_cursor(XamlHandle view, const Cursor& cursor) = 0;
    virtual void native_render_canvas(XamlHandle view, const DrawCommands& commands, double width,
                                      double height) = 0;
    virtual void native_drag_source(XamlHandle view, DragPayloadProvider provider) = 0;
    virtual void native_drop_target(XamlHandle view, DropTarget target) = 0;
    virtual SelectableAnswer native_set_selectable(XamlHandle view, bool selectable) = 0;

    // Menus and toolbar.
    // Installs on the main window and every open secondary window; kept for later ones.
    virtual void native_set_menu_bar(std::span<const MenuEntry> entries) = 0;
    virtual void native_set_context_menu(XamlHandle view, NodeKey key, std::span<const MenuEntry> entries) = 0;
    virtual void native_set_toolbar(XamlHandle window_root, const ToolbarEntries& entries) = 0;
    virtual void native_update_toolbar(XamlHandle window_root, const ToolbarUpdate& update) = 0;
    // Opens or closes the most recent navigation pane; false when there is none.
    virtual bool native_toggle_pane() = 0;
    // How fully the back end delivers a support kind (its own numbering, not the
    // event kinds): 0 fully, 1 in part, 2 never. The default is the desktop back
    // end's table; any kind above 45 answers 2.
    virtual std::uint8_t native_event_support(std::uint8_t support_kind);

    // Windows and modals.
    // The new window's root view, or none on failure. Its events carry `root`.
    virtual std::optional<XamlHandle> native_open_window(NodeKey root, const WindowConfig& config,
                                                         std::uint8_t flags) = 0;
    virtual void native_close_window(XamlHandle window_root) = 0;
    virtual void native_activate_window(XamlHandle window_root) = 0;
    virtual void native_set_window_title(XamlHandle window_root, std::string_view title) = 0;
    virtual SnapshotResult snapshot_window() = 0;
    virtual SnapshotResult native_snapshot_secondary(XamlHandle window_root) = 0;
    // The result arrives later as a `PresentResult` event.
    virtual void present_native(ResultSink sink, const PresentRequest& request) = 0;
    virtual void cancel_pending(std::uint64_t handle, std::uint64_t code) = 0;
    // Ends the loop after the current message.
    virtual void quit(int exit_code) = 0;

    // System and images.
    virtual bool native_is_dark() = 0;
    // Host code: 0 follow the system, 1 light, 2 dark.
    virtual void set_theme(std::uint8_t host_code) = 0;
    virtual void native_open_uri(std::string_view uri) = 0;
    virtual std::optional<TextMetrics> native_measure_text(std::string_view text, double size,
                                                           const FontSpec& font) = 0;
    virtual std::vector<std::string> native_font_families() = 0;
    // Registers the bytes and queues an `ImageReady` event (no target) at once.
    virtual void native_register_image(std::uint64_t request, std::uint64_t image_key,
                                       std::span<const std::uint8_t> bytes) = 0;
    virtual std::optional<ImageInfo> native_image_info(std::uint64_t image_key) = 0;
    virtual void native_unregister_image(std::uint64_t image_key) = 0;

    // Lists: the binding record is the list driver's; the back end keeps it.
    virtual void native_attach_list(XamlHandle view, std::any binding) = 0;
    virtual void native_attach_outline(XamlHandle view, std::any binding) = 0;
};

}  // namespace zezi
