/*
 * Turns a kind name and its props into a host element. create_native looks for a built-in element
 * first, then for a registered renderer, and ends with a placeholder label, so an unknown kind
 * still shows something. Interactive elements are given the node's context number, which the host
 * sends back in callbacks to name the node. Scroll areas and lists also leave entries in the
 * shared state, because later work needs more than their outer handle. The end of the code writes
 * and reads automation identifiers.
 */
#include "rivi_dadu/create.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "rivi_dadu/buttons.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/inputs.hpp"
#include "rivi_dadu/labels.hpp"
#include "rivi_dadu/lists.hpp"
#include "rivi_dadu/navigation.hpp"
#include "rivi_dadu/props.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_pieces/list.hpp"
#include "zezi_pieces/props.hpp"
#include "zezi_spec/kinds.hpp"

#include "element_calls.hpp"

namespace rivi_dadu {

namespace {

using zezi_spec::PieceKind;

// The default row height of a list without a fixed one.
constexpr double kDefaultRowHeight = 44.0;
// The least slider step the host is given.
constexpr double kMinimumStep = 1e-9;

// Gives null both for missing props and for props of another type. Callers cannot tell the two
// apart and treat them alike.
template <class P>
const P* props_as(const zezi::PropertyValue* props)
{
    return dynamic_cast<const P*>(props);
}

// Uses the same context number as the control's own callback, so focus and value events reach the
// same node.
void enable_focus(XamlHandle element, std::uint64_t ctx)
{
    zezi_xaml_enable_focus(to_host(element), ctx, &on_element_focus);
}

using detail::set_enabled;

XamlHandle create_container(const zezi_pieces::ContainerProps* props)
{
    const XamlHandle container = from_host(zezi_xaml_container_new());
    // A container works without props, so null simply gives the plain element.
    if (!props) return container;
    if (props->card) zezi_xaml_container_set_card(to_host(container), props->corner_radius);
    if (props->background)
        zezi_xaml_container_set_bg(to_host(container), zezi_spec::color_to_argb(*props->background));
    // A card has already received its radius in the call above, so this is for plain containers
    // only.
    if (props->corner_radius > 0 && !props->card)
        zezi_xaml_container_set_corner(to_host(container), props->corner_radius);
    return container;
}

XamlHandle create_toggle(const ToggleProps& props, std::uint64_t ctx)
{
    const XamlHandle toggle = from_host(zezi_xaml_toggle_new(props.on ? 1 : 0, ctx, &on_toggle));
    enable_focus(toggle, ctx);
    set_enabled(toggle, props.enabled);
    return toggle;
}

double slider_step(const SliderProps& props)
{
    // Without a step of its own, the range is split into a thousand parts: 0 to 50 gives 0.05.
    const double step = props.step ? *props.step : (props.maximum - props.minimum) / 1000;
    // NaN needs its own test because std::max(NaN, x) returns NaN. An empty or reversed range
    // gives a step of zero or less, which is raised to the minimum.
    return std::isnan(step) ? kMinimumStep : std::max(step, kMinimumStep);
}

XamlHandle create_slider(const SliderProps& props, std::uint64_t ctx)
{
    const XamlHandle slider = from_host(zezi_xaml_slider_new(props.value, props.minimum, props.maximum,
                                                             slider_step(props), ctx, &on_slider_change));
    enable_focus(slider, ctx);
    set_enabled(slider, props.enabled);
    return slider;
}

XamlHandle create_text_field(const zezi_pieces::TextFieldProps& props, std::uint64_t ctx)
{
    const XamlHandle box = from_host(zezi_xaml_textbox_new(
        to_c_string(props.text).c_str(), to_c_string(props.placeholder).c_str(), ctx, &on_text_field_change));
    enable_focus(box, ctx);
    set_enabled(box, props.enabled);
    return box;
}

XamlHandle create_scroll(const zezi_pieces::ScrollProps* props)
{
    // Without props the axis code is 0.
    const std::int32_t axis = props ? static_cast<std::int32_t>(props->axis) : 0;
    ZeziXamlHandle content = nullptr;
    const XamlHandle scroll = from_host(zezi_xaml_scroll_new(&content, axis));
    // A scroll area has two handles, the outer element and the content inside it. Only the outer
    // one is returned, so the content is stored under it for code that has to reach it later. An
    // old entry for the same handle is replaced.
    xaml_state().scroll_contents.borrow_mut()->insert_or_assign(scroll, from_host(content));
    return scroll;
}

XamlHandle create_progress(const zezi_pieces::ProgressProps& props)
{
    // The first argument tells a bar with a value from one without. The test is on the presence of
    // a value, so a progress of 0 still counts as known.
    if (props.value) return from_host(zezi_xaml_progress_new(1, thousandths(*props.value)));
    return from_host(zezi_xaml_progress_new(0, 0));
}

XamlHandle create_canvas(std::uint64_t ctx)
{
    const XamlHandle canvas = from_host(zezi_xaml_canvas_new(ctx, &on_canvas_key_query, &on_canvas_key));
    enable_focus(canvas, ctx);
    return canvas;
}

XamlHandle create_list(const zezi_pieces::ListProps& props, NodeKey node)
{
    const std::uint64_t ctx = node_context(node);
    ZeziXamlHandle content = nullptr;
    const XamlHandle list = from_host(zezi_xaml_list_new(&content));
    const bool fixed = props.row_height.tag == zezi_pieces::RowHeight::Fixed;
    // A list without a fixed height is set up with 44, and the same number goes into both the
    // reordering and the registration.
    const double row_height = fixed ? props.row_height.height : kDefaultRowHeight;
    // Reordering is attached to the content element, so it is skipped if the host returned none.
    if (content && props.movable)
        zezi_xaml_list_enable_reorder(content, ctx, length_i32_truncated(row_height), &on_list_can_move,
                                      &on_list_move);
    register_list(ListSetup{list, from_host(content), row_height, props.selectable, props.multi_select,
                            props.movable, ctx, props.activatable});
    // Maps the node to its list handle, so that code which knows only the node can find the
    // element. A second list for the same node replaces the first entry.
    xaml_state().list_contexts.borrow_mut()->insert_or_assign(node, list);
    // The scroll and key callbacks are attached after the registration, so the list is already
    // known when their first report arrives.
    zezi_xaml_list_on_scroll(to_host(list), ctx, &on_list_scroll);
    // The keys move the selection of a selectable list; Enter activates the selected row of an activatable one.
    // Such a list takes the keyboard focus, and tells it as the other controls do.
    if (props.selectable) {
        zezi_xaml_list_keynav(to_host(list), ctx, &on_list_key);
        enable_focus(list, ctx);
    }
    return list;
}

// A built-in element for a recognised kind whose props fit; none sends the kind to
// a renderer or a placeholder.
std::optional<XamlHandle> create_builtin(PieceKind kind, const zezi::PropertyValue* props, NodeKey node,
                                         bool& wrong_props)
{
    const std::uint64_t ctx = node_context(node);
    // Props of the wrong type for a kind that needs them.
    const auto mismatch = [&]() -> std::optional<XamlHandle> {
        // The flag tells create_native not to offer the kind to a renderer; the empty result alone
        // would mean "try one".
        wrong_props = true;
        return std::nullopt;
    };
    switch (kind) {
        case PieceKind::Container:
            // Props that are missing or of another type are no mismatch here: the container is
            // created plain. Scroll areas do the same.
            return create_container(props_as<zezi_pieces::ContainerProps>(props));
        case PieceKind::Label:
            if (const auto* p = props_as<zezi_pieces::LabelProps>(props)) return create_label(*p, node);
            return mismatch();
        case PieceKind::Button:
            if (const auto* p = props_as<zezi_pieces::ButtonProps>(props)) return create_button(*p, node);
            return mismatch();
        case PieceKind::Toggle:
            if (const auto* p = props_as<ToggleProps>(props)) return create_toggle(*p, ctx);
            return mismatch();
        case PieceKind::Slider:
            if (const auto* p = props_as<SliderProps>(props)) return create_slider(*p, ctx);
            return mismatch();
        case PieceKind::TextField:
            if (const auto* p = props_as<zezi_pieces::TextFieldProps>(props))
                return create_text_field(*p, ctx);
            return mismatch();
        // These check their props themselves.
        case PieceKind::TextArea:
            return create_text_area(props, node);
        case PieceKind::Picker:
            return create_picker(props, node);
        case PieceKind::Divider:
            return from_host(zezi_xaml_divider_new());
        case PieceKind::Scroll:
            return create_scroll(props_as<zezi_pieces::ScrollProps>(props));
        case PieceKind::Progress:
            if (const auto* p = props_as<zezi_pieces::ProgressProps>(props)) return create_progress(*p);
            return mismatch();
        case PieceKind::Image:
            if (const auto* p = props_as<ImageProps>(props)) return create_image(*p);
            return mismatch();
        case PieceKind::Canvas:
            return create_canvas(ctx);
        case PieceKind::List:
            if (const auto* p = props_as<zezi_pieces::ListProps>(props)) return create_list(*p, node);
            return mismatch();
        case PieceKind::Nav:
            if (const auto* p = props_as<zezi_pieces::NavProps>(props)) return create_nav_view(*p, node);
            return mismatch();
        case PieceKind::NavPage:
            return create_nav_page(node);
        case PieceKind::NavMenu:
            if (const auto* p = props_as<zezi_pieces::NavMenuProps>(props)) return create_nav_menu(*p, node);
            return mismatch();
        case PieceKind::Cover:
            return create_cover(node);
        case PieceKind::Inspector:
            return create_inspector(props, node);
        case PieceKind::InspectorPane:
            return create_inspector_pane(props, node);
        // Recognised, but realised by renderers only.
        case PieceKind::ListCell:
        case PieceKind::Tree:
            // The flag stays false, so create_native goes on to the renderers.
            return std::nullopt;
    }
    return std::nullopt;  // a value outside the enumeration
}

}  // namespace

XamlHandle create_native(const RendererRegistry* renderers, std::string_view kind,
                         const zezi::PropertyValue* props, NodeKey node)
{
    bool wrong_props = false;
    if (const std::optional<PieceKind> number = zezi_spec::piece_kind_number(kind)) {
        // A built-in element wins over a renderer registered under the same name.
        if (const std::optional<XamlHandle> element = create_builtin(*number, props, node, wrong_props))
            return *element;
    }
    // A renderer would get the same unsuitable props, so a mismatch goes straight to the
    // placeholder: a button kind with label props shows its name in brackets. The registry may be
    // null, which skips this step too.
    if (!wrong_props && renderers) {
        if (const RendererEntry* entry = renderers->find(kind); entry && entry->create)
            return entry->create(props, node_context(node));
    }
    return create_placeholder(kind);
}

XamlHandle create_placeholder(std::string_view kind)
{
    zezi_spec::report_placeholder(kind, "xaml");
    // The kind is set in mathematical angle brackets, U+27E8 and U+27E9, which tell the
    // placeholder from an ordinary label.
    const std::string text = "\u27E8" + std::string(kind) + "\u27E9";
    return from_host(zezi_xaml_label_new(to_c_string(text).c_str()));
}

void set_automation_name(XamlHandle element, const zezi::AccessibilityInfo& info)
{
    // Only the identifier is used from the info; without one, the element keeps the id it has.
    if (info.identifier) zezi_xaml_set_automation_id(to_host(element), to_c_string(*info.identifier).c_str());
}

zezi::AccessibilityInfo native_accessibility_report(XamlHandle element)
{
    zezi::AccessibilityInfo report;
    // Room for 63 bytes and a terminator. An id of 64 bytes reports a length of 64, which is not
    // below the size, so the second call gets 65.
    std::string id(64, '\0');
    std::int32_t length = zezi_xaml_automation_id(to_host(element), id.data(), static_cast<std::int32_t>(id.size()));
    if (length >= static_cast<std::int32_t>(id.size())) {
        // Longer than the first guess: ask again with room for all of it.
        id.assign(static_cast<std::size_t>(length) + 1, '\0');
        length = zezi_xaml_automation_id(to_host(element), id.data(), static_cast<std::int32_t>(id.size()));
    }
    // A negative length leaves the identifier unset, while a length of 0 is reported as an empty
    // one.
    if (length < 0) return report;
    // The cap matters if the id has grown between the two calls: the length may then exceed the
    // buffer, and resize would otherwise pad the text with zero bytes.
    id.resize(std::min(static_cast<std::size_t>(length), id.size() - 1));
    report.identifier = std::move(id);
    return report;
}

}  // namespace rivi_dadu
