/*
 * Adapts the backend's calls to the XAML host. Nearly every method hands its arguments to a free
 * function of this namespace or straight to a zezi_xaml_* call, so the behaviour behind a method
 * lies in the function it forwards to. The state used here is the renderer registry, taken at
 * construction and lent by pointer to creation, measuring and updating, and searched by kind when
 * a custom view is released. The handle that create_native returns is what the view methods later
 * take to name the element.
 */
#include "rivi_dadu/backend.hpp"

#include <utility>

#include "rivi_dadu/attach.hpp"
#include "rivi_dadu/canvas.hpp"
#include "rivi_dadu/create.hpp"
#include "rivi_dadu/drag_drop.hpp"
#include "rivi_dadu/geometry.hpp"
#include "rivi_dadu/images.hpp"
#include "rivi_dadu/labels.hpp"
#include "rivi_dadu/lists.hpp"
#include "rivi_dadu/menus.hpp"
#include "rivi_dadu/node_state.hpp"
#include "rivi_dadu/present.hpp"
#include "rivi_dadu/release.hpp"
#include "rivi_dadu/snapshot.hpp"
#include "rivi_dadu/text.hpp"
#include "rivi_dadu/toolbar.hpp"
#include "rivi_dadu/update.hpp"
#include "rivi_dadu/window.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu {

using zezi::XamlHandle;

XamlBackend::XamlBackend(RendererRegistry renderers) : m_renderers(std::move(renderers)) {}

// Builds the whole registry first and moves it into the new backend, so the constructor never sees
// a half-filled one.
std::unique_ptr<XamlBackend> xaml_backend_new()
{
    return std::make_unique<XamlBackend>(RendererRegistry::from(renderers()));
}

XamlHandle XamlBackend::create_native(std::string_view kind, const zezi::PropertyValue* props,
                                      zezi::NodeKey key)
{
    // The qualified name is needed: inside this class a plain create_native would find the member,
    // not the namespace function. The same holds for the other qualified calls below. The registry
    // is passed as a pointer and stays owned by the backend.
    return rivi_dadu::create_native(&m_renderers, kind, props, key);
}

void XamlBackend::insert_native_child(XamlHandle parent, XamlHandle child, std::uint64_t position)
{
    attach_native_child(parent, child, position);
}

void XamlBackend::remove_native_child(XamlHandle parent, XamlHandle child)
{
    rivi_dadu::remove_native_child(parent, child);
}

void XamlBackend::release_custom_native(std::string_view kind, XamlHandle view)
{
    // Does nothing when the kind has no entry or its entry has no release function, so a renderer
    // without clean-up of its own can leave that function empty.
    if (const RendererEntry* entry = m_renderers.find(kind); entry && entry->release) entry->release(view);
}

void XamlBackend::release_native(XamlHandle view)
{
    rivi_dadu::release_native(view);
}

void XamlBackend::set_automation_name(XamlHandle view, const zezi::AccessibilityInfo& info)
{
    rivi_dadu::set_automation_name(view, info);
}

zezi::AccessibilityInfo XamlBackend::native_accessibility_report(XamlHandle view)
{
    return rivi_dadu::native_accessibility_report(view);
}

zezi::Size XamlBackend::native_measure(XamlHandle view, std::string_view kind, zezi::SizeProposal proposal)
{
    return measure_native(&m_renderers, view, kind, proposal);
}

std::optional<double> XamlBackend::native_baseline(XamlHandle view, std::string_view, double, double height)
{
    // The host answers -1 for an element without text metrics.
    const double baseline = zezi_xaml_baseline(to_host(view), height);
    // The comparison is negated so that NaN is refused along with -1; a plain "baseline < 0" would
    // let NaN through. A baseline of 0 counts as a real answer.
    if (!(baseline >= 0)) return std::nullopt;
    return baseline;
}

// The animation argument has no name because it is not used: the frame goes to apply_frame without
// it, whereas opacity and transform pass theirs on.
void XamlBackend::set_native_frame(XamlHandle view, zezi::LayoutFrame frame, std::optional<zezi::Animation>)
{
    apply_frame(view, frame);
}

void XamlBackend::set_native_content_size(XamlHandle view, double width, double height)
{
    set_scroll_content_size(view, width, height);
}

void XamlBackend::set_offset(XamlHandle view, zezi::LayoutFrame rect, bool animated)
{
    rivi_dadu::set_offset(view, rect, animated);
}

void XamlBackend::update_native(XamlHandle view, std::string_view kind, const zezi::PropertyValue& value,
                                std::optional<zezi::Animation> animation)
{
    rivi_dadu::update_native(&m_renderers, view, kind, value, animation);
}

void XamlBackend::native_focus(XamlHandle view, zezi::NodeKey key, std::uint8_t state)
{
    apply_focus(view, key, state);
}

void XamlBackend::native_enable_gesture(XamlHandle view, zezi::NodeKey key, zezi::GestureKind gesture)
{
    enable_gesture(view, key, gesture);
}

void XamlBackend::native_set_opacity(XamlHandle view, double opacity,
                                     std::optional<zezi::Animation> animation)
{
    set_opacity(view, opacity, animation);
}

void XamlBackend::native_set_transform(XamlHandle view, const zezi::Transform& transform,
                                       std::optional<zezi::Animation> animation)
{
    set_transform(view, transform, animation);
}

void XamlBackend::native_set_cursor(XamlHandle view, const zezi::Cursor& cursor)
{
    set_cursor(view, cursor);
}

// The pointer form of any_cast gives null for another type, where the reference form would throw.
// The two trailing numbers are not used, so the drawing depends on the command list alone.
void XamlBackend::native_render_canvas(XamlHandle view, const zezi::DrawCommands& commands, double, double)
{
    // The canvas piece's command list; anything else draws nothing.
    if (const auto* list = std::any_cast<std::vector<zezi_spec::CanvasCommand>>(&commands))
        draw_canvas(view, *list);
}

// The provider is moved on, so the registration gets it without copying what it has captured. The
// drop target below is handed over in the same way.
void XamlBackend::native_drag_source(XamlHandle view, zezi::DragPayloadProvider provider)
{
    register_drag_source(view, std::move(provider));
}

void XamlBackend::native_drop_target(XamlHandle view, zezi::DropTarget target)
{
    register_drop_target(view, std::move(target));
}

// Answers with two things: what the label call returned, and the same view handle that came in.
zezi::SelectableAnswer XamlBackend::native_set_selectable(XamlHandle view, bool selectable)
{
    return {set_label_selectable(view, selectable), view};
}

void XamlBackend::native_set_menu_bar(std::span<const zezi::MenuEntry> entries)
{
    set_menu_bar(entries);
}

void XamlBackend::native_set_context_menu(XamlHandle view, zezi::NodeKey key,
                                          std::span<const zezi::MenuEntry> entries)
{
    set_context_menu(view, key, entries);
}

void XamlBackend::native_set_toolbar(XamlHandle window_root, const zezi::ToolbarEntries& entries)
{
    set_toolbar(window_root, entries);
}

void XamlBackend::native_update_toolbar(XamlHandle window_root, const zezi::ToolbarUpdate& update)
{
    update_toolbar(window_root, update);
}

bool XamlBackend::native_toggle_pane()
{
    return toggle_pane();
}

std::optional<XamlHandle> XamlBackend::native_open_window(zezi::NodeKey root,
                                                          const zezi::WindowConfig& config,
                                                          std::uint8_t flags)
{
    return open_secondary_window(root, config, flags);
}

// The handle names the window by its root element, as in the activate, title and secondary
// snapshot calls.
void XamlBackend::native_close_window(XamlHandle window_root)
{
    close_secondary_window(window_root);
}

void XamlBackend::native_activate_window(XamlHandle window_root)
{
    activate_secondary_window(window_root);
}

void XamlBackend::native_set_window_title(XamlHandle window_root, std::string_view title)
{
    set_window_title_native(window_root, title);
}

zezi::SnapshotResult XamlBackend::snapshot_window()
{
    return snapshot_main_window();
}

zezi::SnapshotResult XamlBackend::native_snapshot_secondary(XamlHandle window_root)
{
    return snapshot_secondary_window(window_root);
}

void XamlBackend::present_native(zezi::ResultSink sink, const zezi::PresentRequest& request)
{
    present(sink, request);
}

void XamlBackend::cancel_pending(std::uint64_t handle, std::uint64_t code)
{
    cancel_presentation(handle, code);
}

void XamlBackend::quit(int exit_code)
{
    zezi_xaml_quit(exit_code);
}

bool XamlBackend::native_is_dark()
{
    return system_is_dark();
}

// The code goes to the host untranslated, so the caller has to supply the host's own numbering.
void XamlBackend::set_theme(std::uint8_t host_code)
{
    zezi_xaml_set_theme(host_code);
}

void XamlBackend::native_open_uri(std::string_view uri)
{
    open_uri(uri);
}

std::optional<zezi::TextMetrics> XamlBackend::native_measure_text(std::string_view text, double size,
                                                                  const zezi::FontSpec& font)
{
    return measure_text_run(text, size, font);
}

// Keeps just the names, in the order list_font_families gives them. Each name is moved out of its
// family, so the families must not be read again after the loop.
std::vector<std::string> XamlBackend::native_font_families()
{
    std::vector<std::string> names;
    for (zezi_spec::FontFamily& family : list_font_families()) names.push_back(std::move(family.name));
    return names;
}

// The span only refers to the caller's bytes and does not own them, so they must stay valid at
// least until this call returns.
void XamlBackend::native_register_image(std::uint64_t request, std::uint64_t image_key,
                                        std::span<const std::uint8_t> bytes)
{
    register_image(request, image_key, bytes);
}

std::optional<zezi::ImageInfo> XamlBackend::native_image_info(std::uint64_t image_key)
{
    return image_info(image_key);
}

void XamlBackend::native_unregister_image(std::uint64_t image_key)
{
    unregister_image(image_key);
}

// The binding is type-erased and moved on; nothing here looks at what it holds, so a binding of an
// unexpected type is not noticed at this point.
void XamlBackend::native_attach_list(XamlHandle view, std::any binding)
{
    attach_list(view, std::move(binding));
}

// Outlines ("zezi.tree") have no element of their own here: they are realised by
// a registered renderer or as a placeholder, so there is no binding to keep.
void XamlBackend::native_attach_outline(XamlHandle, std::any) {}

}  // namespace rivi_dadu
