/*
 * Declares the adapter through which the UI tree drives native elements, windows, menus, images
 * and lists. An element begins with create_native, and the handle it returns is what the later
 * linking, measuring, framing, updating and release calls take. Calls that also take a node key or
 * root tie the element or window to its node, because host callbacks come back with that context
 * and are posted as events rather than returned here.
 */
#pragma once
// The native back end as the UI tree sees it: every operation of `zezi::Backend`
// carried out through the host's flat interface. The value holds the renderer
// registry; everything else the back end remembers lives in the thread's
// `XamlState`. Made once at start-up, before the window exists, and moved into the
// tree. UI thread.
//
//   auto tree = zezi::tree_new(rivi_dadu::xaml_backend_new(), window.root, width, height);

#include <memory>

#include "rivi_dadu/renderers.hpp"
#include "zezi_core/backend.hpp"

namespace rivi_dadu {

class XamlBackend final : public zezi::Backend {
public:
    explicit XamlBackend(RendererRegistry renderers);

    // Refers to the member itself, so the reference must not outlive the back end or be kept
    // across a move of it.
    const RendererRegistry& renderers() const { return m_renderers; }

    // The props pointer may be null for a node without props. The free create_native in create.hpp
    // needs the kind to be static text, so don't pass a view of a temporary string.
    zezi::XamlHandle create_native(std::string_view kind, const zezi::PropertyValue* props,
                                   zezi::NodeKey key) override;
    // The position counts native children of the parent. For attach_native_child it decides only
    // the pane slots: 0 in a navigation view, 1 for an unmarked inspector child.
    void insert_native_child(zezi::XamlHandle parent, zezi::XamlHandle child,
                             std::uint64_t position) override;
    void remove_native_child(zezi::XamlHandle parent, zezi::XamlHandle child) override;
    void release_custom_native(std::string_view kind, zezi::XamlHandle view) override;
    void release_native(zezi::XamlHandle view) override;
    void set_automation_name(zezi::XamlHandle view, const zezi::AccessibilityInfo& info) override;
    zezi::AccessibilityInfo native_accessibility_report(zezi::XamlHandle view) override;

    // Minimum sizes can override the proposal: a text area offered a width of 100 measures 160,
    // and one without a proposed width measures 300.
    zezi::Size native_measure(zezi::XamlHandle view, std::string_view kind,
                              zezi::SizeProposal proposal) override;
    std::optional<double> native_baseline(zezi::XamlHandle view, std::string_view kind, double width,
                                          double height) override;
    // Lengths reach the host as rounded 32-bit integers, so 10.6 becomes 11 and NaN becomes 0. For
    // a list, a changed width leads to a reload and a changed height only to a realisation.
    void set_native_frame(zezi::XamlHandle view, zezi::LayoutFrame frame,
                          std::optional<zezi::Animation> animation) override;
    void set_native_content_size(zezi::XamlHandle view, double width, double height) override;
    // Scrolls only vertically and by the least amount: with 0 to 100 in view, a band from 120 to
    // 150 moves the view by 50.
    void set_offset(zezi::XamlHandle view, zezi::LayoutFrame rect, bool animated) override;

    void update_native(zezi::XamlHandle view, std::string_view kind, const zezi::PropertyValue& value,
                       std::optional<zezi::Animation> animation) override;
    void native_focus(zezi::XamlHandle view, zezi::NodeKey key, std::uint8_t state) override;
    void native_enable_gesture(zezi::XamlHandle view, zezi::NodeKey key, zezi::GestureKind gesture) override;
    void native_set_opacity(zezi::XamlHandle view, double opacity,
                            std::optional<zezi::Animation> animation) override;
    void native_set_transform(zezi::XamlHandle view, const zezi::Transform& transform,
                              std::optional<zezi::Animation> animation) override;
    void native_set_cursor(zezi::XamlHandle view, const zezi::Cursor& cursor) override;
    void native_render_canvas(zezi::XamlHandle view, const zezi::DrawCommands& commands, double width,
                              double height) override;
    void native_drag_source(zezi::XamlHandle view, zezi::DragPayloadProvider provider) override;
    void native_drop_target(zezi::XamlHandle view, zezi::DropTarget target) override;
    zezi::SelectableAnswer native_set_selectable(zezi::XamlHandle view, bool selectable) override;

    // Has no effect until the main window exists, although the back end itself is made earlier.
    void native_set_menu_bar(std::span<const zezi::MenuEntry> entries) override;
    void native_set_context_menu(zezi::XamlHandle view, zezi::NodeKey key,
                                 std::span<const zezi::MenuEntry> entries) override;
    void native_set_toolbar(zezi::XamlHandle window_root, const zezi::ToolbarEntries& entries) override;
    void native_update_toolbar(zezi::XamlHandle window_root, const zezi::ToolbarUpdate& update) override;
    bool native_toggle_pane() override;

    std::optional<zezi::XamlHandle> native_open_window(zezi::NodeKey root, const zezi::WindowConfig& config,
                                                       std::uint8_t flags) override;
    void native_close_window(zezi::XamlHandle window_root) override;
    void native_activate_window(zezi::XamlHandle window_root) override;
    void native_set_window_title(zezi::XamlHandle window_root, std::string_view title) override;
    zezi::SnapshotResult snapshot_window() override;
    zezi::SnapshotResult native_snapshot_secondary(zezi::XamlHandle window_root) override;
    void present_native(zezi::ResultSink sink, const zezi::PresentRequest& request) override;
    void cancel_pending(std::uint64_t handle, std::uint64_t code) override;
    void quit(int exit_code) override;

    bool native_is_dark() override;
    void set_theme(std::uint8_t host_code) override;
    void native_open_uri(std::string_view uri) override;
    std::optional<zezi::TextMetrics> native_measure_text(std::string_view text, double size,
                                                         const zezi::FontSpec& font) override;
    std::vector<std::string> native_font_families() override;
    // The outcome arrives as an ImageReady event carrying the request, not as a return value.
    // Registering a key again replaces its earlier image.
    void native_register_image(std::uint64_t request, std::uint64_t image_key,
                               std::span<const std::uint8_t> bytes) override;
    std::optional<zezi::ImageInfo> native_image_info(std::uint64_t image_key) override;
    void native_unregister_image(std::uint64_t image_key) override;

    // The any must hold a std::shared_ptr to zezi::ListBinding; another type is ignored without an
    // error, leaving the list without a new source.
    void native_attach_list(zezi::XamlHandle view, std::any binding) override;
    void native_attach_outline(zezi::XamlHandle view, std::any binding) override;

private:
    RendererRegistry m_renderers;
};

// The back end with the renderers registered at link time.
std::unique_ptr<XamlBackend> xaml_backend_new();

}  // namespace rivi_dadu
