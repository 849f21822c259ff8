#pragma once
// A recording fake of the native back end, for headless tests of everything built
// on the UI tree.
//
//   auto backend = std::make_unique<zezi::testing::RecordingBackend>();
//   zezi::testing::RecordingBackend& fake = *backend;
//   const zezi::XamlHandle window = fake.make_root_view();
//   zezi::install_tree(zezi::tree_new(std::move(backend), window, 800, 600));
//   ... build ...
//   EXPECT_EQ(fake.native_children(window), (std::vector{label_view, button_view}));
//   EXPECT_EQ(fake.calls_named("insert_native_child"), ...);
//   EXPECT_TRUE(fake.violations().empty());
//
// What it does:
// - Records every call as one line of text, "op(arg, arg, ...)", in call order
//   (an `update_native` carrying a list command ends with the command, `describe`).
//   Handles print as their number, keys as "version:index", texts in quotes.
// - Hands out handles (1, 2, 3, ...) and models the native hierarchy: which view
//   is a native child of which, in what order; which views were released. Misuse
//   that a real toolkit would reject (inserting a view that already has a parent,
//   a position past the end, removing a view that is not a child, touching a
//   released view) is recorded in `violations()` instead of failing the call.
// - Answers from `script` (dark theme, measures, baselines, snapshots, window
//   creation, text metrics, pane toggle, fonts, selectable replacement, images).
// - Runs `on_call` at the start of every call with the operation's name, so a test
//   can raise a native event inside a call, as a real callback may.
// - Reacts like the real back end where it matters: `native_register_image` queues
//   `ImageReady` at once; `native_close_window` posts a `CloseRequested` for the
//   window's root to the UI loop; `finish_present` delivers a `PresentResult`.
//
// The fake lives as long as the tree that owns it (normally until the test's thread
// ends), so a test may keep a reference to it after installing the tree.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/backend.hpp"
#include "zezi_core/events.hpp"
#include "zezi_core/tree.hpp"

namespace zezi::testing {

class RecordingBackend final : public Backend {
public:
    struct Script {
        bool dark = false;
        // Answers `native_measure`; (0, 0) when unset.
        std::function<Size(XamlHandle, std::string_view kind, SizeProposal)> measure;
        std::optional<double> baseline;
        SnapshotResult snapshot = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
        SnapshotResult secondary_snapshot = std::vector<std::uint8_t>{0x89, 'P', 'N', 'G'};
        bool window_opens = true;
        std::optional<TextMetrics> text_metrics;
        bool pane_toggles = false;
        // Support levels by support kind, over the desktop back end's table (asked
        // while a piece builds; not recorded as calls).
        std::map<std::uint8_t, std::uint8_t> event_support;
        std::vector<std::string> fonts;
        // When set, `native_set_selectable` answers that it replaced the element by
        // this handle.
        std::optional<XamlHandle> selectable_replacement;
        // What registering image bytes gives; none: a failure with code 1.
        std::function<std::optional<ImageInfo>(std::span<const std::uint8_t>)> image_decoder;
    };
    Script script;
    std::function<void(std::string_view op)> on_call;
    // Runs with every property value handed over: a created element's props (when
    // there are any) and each `update_native` value, so a test can look at the
    // typed values it knows.
    std::function<void(XamlHandle view, const PropertyValue& value)> on_property;

    RecordingBackend() = default;
    ~RecordingBackend() override
    {
        if (on_destroy) on_destroy();
    }
    // Runs when the fake is destroyed (with its tree).
    std::function<void()> on_destroy;

    // A view that no `create_native` made: a window's root view.
    XamlHandle make_root_view();

    // The native hierarchy.
    std::vector<XamlHandle> native_children(XamlHandle parent) const;
    std::optional<XamlHandle> native_parent(XamlHandle view) const;
    bool is_released(XamlHandle view) const;
    std::vector<XamlHandle> released() const { return m_released; }
    // The view `create_native` made for a node, and the node a view was made for.
    std::optional<XamlHandle> view_of(NodeKey key) const;
    std::optional<NodeKey> key_of(XamlHandle view) const;
    std::string_view kind_of(XamlHandle view) const;
    std::optional<std::string> automation_name(XamlHandle view) const;

    // Recorded calls.
    const std::vector<std::string>& calls() const { return m_calls; }
    std::vector<std::string> calls_named(std::string_view op) const;
    void clear_calls() { m_calls.clear(); }
    std::vector<std::string> violations() const { return m_violations; }

    // Forwarded values, as received.
    std::vector<MenuEntry> menu_bar;
    std::map<std::uint64_t, std::vector<MenuEntry>> context_menus;  // by view
    std::vector<std::any> list_bindings;
    std::map<ResultSink, PresentRequest> pending_presents;
    std::map<std::uint64_t, ToolbarEntries> toolbars;  // by window root view
    std::vector<ToolbarUpdate> toolbar_updates;
    std::vector<std::pair<XamlHandle, DropTarget>> drop_targets;
    std::vector<std::pair<XamlHandle, DragPayloadProvider>> drag_sources;
    std::vector<std::uint64_t> registered_images() const;
    int quit_code = -1;

    // "Reload", "ScrollToRow(2)", ...: how `update_native` lines show a list command.
    static std::string describe(const ListCommand& command);

    // Injects a native event as a callback body would (`dispatch_to_tree`).
    static void emit(std::optional<NodeKey> target, NativeEventKind kind);
    // Completes a presentation: raises its `PresentResult` event (no target).
    void finish_present(ResultSink sink, PresentResult result);

    XamlHandle create_native(std::string_view kind, const PropertyValue* props, NodeKey key) override;
    void insert_native_child(XamlHandle parent, XamlHandle child, std::uint64_t position) override;
    void remove_native_child(XamlHandle parent, XamlHandle child) override;
    void release_custom_native(std::string_view kind, XamlHandle view) override;
    void release_native(XamlHandle view) override;
    void set_automation_name(XamlHandle view, const AccessibilityInfo& info) override;
    // The automation name the view was given, as its identifier.
    AccessibilityInfo native_accessibility_report(XamlHandle view) override;
    Size native_measure(XamlHandle view, std::string_view kind, SizeProposal proposal) override;
    std::optional<double> native_baseline(XamlHandle view, std::string_view kind, double width,
                                          double height) override;
    void set_native_frame(XamlHandle view, LayoutFrame frame, std::optional<Animation> animation) override;
    void set_native_content_size(XamlHandle view, double width, double height) override;
    void set_offset(XamlHandle view, LayoutFrame rect, bool animated) override;
    void update_native(XamlHandle view, std::string_view kind, const PropertyValue& value,
                       std::optional<Animation> animation) override;
    void native_focus(XamlHandle view, NodeKey key, std::uint8_t state) override;
    void native_enable_gesture(XamlHandle view, NodeKey key, GestureKind gesture) override;
    void native_set_opacity(XamlHandle view, double opacity, std::optional<Animation> animation) override;
    void native_set_transform(XamlHandle view, const Transform& transform,
                              std::optional<Animation> animation) override;
    void native_set_cursor(XamlHandle view, const Cursor& cursor) override;
    void native_render_canvas(XamlHandle view, const DrawCommands& commands, double width, double height) override;
    void native_drag_source(XamlHandle view, DragPayloadProvider provider) override;
    void native_drop_target(XamlHandle view, DropTarget target) override;
    SelectableAnswer native_set_selectable(XamlHandle view, bool selectable) override;
    void native_set_menu_bar(std::span<const MenuEntry> entries) override;
    void native_set_context_menu(XamlHandle view, NodeKey key, std::span<const MenuEntry> entries) override;
    void native_set_toolbar(XamlHandle window_root, const ToolbarEntries& entries) override;
    void native_update_toolbar(XamlHandle window_root, const ToolbarUpdate& update) override;
    bool native_toggle_pane() override;
    std::uint8_t native_event_support(std::uint8_t support_kind) override;
    std::optional<XamlHandle> native_open_window(NodeKey root, const WindowConfig& config,
                                                 std::uint8_t flags) override;
    void native_close_window(XamlHandle window_root) override;
    void native_activate_window(XamlHandle window_root) override;
    void native_set_window_title(XamlHandle window_root, std::string_view title) override;
    SnapshotResult snapshot_window() override;
    SnapshotResult native_snapshot_secondary(XamlHandle window_root) override;
    void present_native(ResultSink sink, const PresentRequest& request) override;
    void cancel_pending(std::uint64_t handle, std::uint64_t code) override;
    void quit(int exit_code) override;
    bool native_is_dark() override;
    void set_theme(std::uint8_t host_code) override;
    void native_open_uri(std::string_view uri) override;
    std::optional<TextMetrics> native_measure_text(std::string_view text, double size, const FontSpec& font) override;
    std::vector<std::string> native_font_families() override;
    void native_register_image(std::uint64_t request, std::uint64_t image_key,
                               std::span<const std::uint8_t> bytes) override;
    std::optional<ImageInfo> native_image_info(std::uint64_t image_key) override;
    void native_unregister_image(std::uint64_t image_key) override;
    void native_attach_list(XamlHandle view, std::any binding) override;
    void native_attach_outline(XamlHandle view, std::any binding) override;

private:
    struct View {
        std::string kind;
        std::optional<NodeKey> key;
        std::optional<XamlHandle> parent;
        std::vector<XamlHandle> children;
        std::optional<std::string> automation_name;
        bool released = false;
    };
    void record(std::string_view op, std::string line);
    View* live_view(XamlHandle handle, std::string_view op);
    XamlHandle new_view(std::string kind, std::optional<NodeKey> key);

    std::uint64_t m_next = 1;
    std::map<std::uint64_t, View> m_views;
    std::map<NodeKey, XamlHandle> m_by_key;
    std::vector<std::string> m_calls;
    std::vector<std::string> m_violations;
    std::vector<XamlHandle> m_released;
    std::map<std::uint64_t, ImageInfo> m_images;
    std::vector<std::pair<XamlHandle, NodeKey>> m_windows;  // secondary windows: root view, root key
};

// A tree over a fresh fake, installed on the calling thread: the fake, the tree
// itself (for inspecting its record; change it only through the accessors), the
// main window's root view and the root node.
struct FakeTree {
    RecordingBackend& fake;
    NativeTree& tree;
    XamlHandle window;
    NodeKey root;
};
FakeTree install_recording_tree(double width = 800, double height = 600);

}  // namespace zezi::testing
