/*
 * Applies one property change to a live native element. The kind string picks a branch, the branch
 * names the change type it accepts, and the matching helper turns the change into host calls.
 * Helpers for the smaller controls are local, the rest come from the toolkit's other headers, and
 * kinds outside the chain go to the registered renderers. List reloads and scrolls are posted to
 * the UI, while the other changes are applied before the call returns.
 */
#include "rivi_dadu/update.hpp"

#include <type_traits>
#include <variant>

#include "rivi_dadu/buttons.hpp"
#include "rivi_dadu/inputs.hpp"
#include "rivi_dadu/labels.hpp"
#include "rivi_dadu/lists.hpp"
#include "rivi_dadu/navigation.hpp"
#include "rivi_dadu/posting.hpp"
#include "rivi_dadu/props.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/autodrive.hpp"
#include "zezi_core/list.hpp"
#include "zezi_pieces/props.hpp"

#include "element_calls.hpp"

namespace rivi_dadu {

namespace {

// Runs `body` with the change when it has type C; a change of another type is ignored.
template <class C, class Body>
void with_change(const zezi::PropertyValue& change, Body&& body)
{
    // The pointer form of dynamic_cast gives null on a mismatch instead of throwing, so a branch
    // can try two types in turn on the same change.
    if (const C* c = dynamic_cast<const C*>(&change)) body(*c);
}

using detail::set_enabled;

void update_container(XamlHandle container, const zezi_pieces::ContainerChange& change,
                      std::optional<zezi::Animation> transition)
{
    // No background is sent as 0, whose alpha byte is zero too, so it stands for full
    // transparency.
    const std::uint32_t argb = change.background ? zezi_spec::color_to_argb(*change.background) : 0;
    // One host call serves both the animated and the immediate change: without a transition,
    // duration and easing are both 0.
    const std::int32_t duration = transition ? static_cast<std::int32_t>(transition->duration_ms) : 0;
    const std::uint32_t easing = transition ? transition->easing : 0;
    zezi_xaml_container_animate_bg(to_host(container), argb, duration, easing);
}

void update_toggle(XamlHandle toggle, const ToggleChange& change)
{
    // Whatever is not Enabled is taken to be On. std::get throws std::bad_variant_access for
    // another alternative, so a new one needs its own branch.
    if (const auto* enabled = std::get_if<ToggleChange::Enabled>(&change.change))
        set_enabled(toggle, enabled->enabled);
    else
        zezi_xaml_toggle_set_on(to_host(toggle), std::get<ToggleChange::On>(change.change).on ? 1 : 0);
}

void update_slider(XamlHandle slider, const SliderChange& change)
{
    // Same two-way choice as for the toggle. The value goes to the host unscaled, unlike progress,
    // which is sent in thousandths.
    if (const auto* enabled = std::get_if<SliderChange::Enabled>(&change.change))
        set_enabled(slider, enabled->enabled);
    else
        zezi_xaml_slider_set_value(to_host(slider), std::get<SliderChange::Value>(change.change).value);
}

void update_text_field(XamlHandle box, const zezi_pieces::TextFieldChange& change)
{
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // The branch is picked at compile time for each alternative. The last one takes all
            // that remain, so an added alternative compiles only if it has an `enabled` member.
            if constexpr (std::is_same_v<C, zezi_pieces::TextFieldChange::Text>) {
                // The control's own text coming back: sending it would move the caret.
                if (!c.from_control) zezi_xaml_textbox_set_text(to_host(box), to_c_string(c.text).c_str());
            } else if constexpr (std::is_same_v<C, zezi_pieces::TextFieldChange::Placeholder>) {
                // The temporary string lives until the end of this statement, so the pointer is
                // good during the call but not after it.
                zezi_xaml_textbox_set_placeholder(to_host(box), to_c_string(c.text).c_str());
            } else {
                set_enabled(box, c.enabled);
            }
        },
        change.change);
}

void update_list(XamlHandle list, const zezi::ListCommand& command)
{
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            // UpdateRows is handled as a full reload; nothing inside the command is read.
            if constexpr (std::is_same_v<C, zezi::ListCommand::Reload> ||
                          std::is_same_v<C, zezi::ListCommand::UpdateRows>) {
                // The handle is captured by value because the task may outlive this call's
                // parameters.
                post_to_ui(zezi::PostedTask([list] { list_reload(list); }));
            } else if constexpr (std::is_same_v<C, zezi::ListCommand::ScrollToEnd>) {
                post_to_ui(zezi::PostedTask([list] { list_reveal_end(list); }));
            } else if constexpr (std::is_same_v<C, zezi::ListCommand::ScrollToRow>) {
                // The row is copied into the task, which must not refer to a command that may be
                // gone by then.
                post_to_ui(zezi::PostedTask([list, row = c.row] { list_reveal_row(list, row); }));
            } else if constexpr (std::is_same_v<C, zezi::ListCommand::SetSelection>) {
                // Applied at once, so a selection does not queue behind a reload posted just
                // before it. Commands not matched by any branch do nothing.
                list_set_selection(list, c.rows);
            }
        },
        command.command);
}

}  // namespace

// `renderers` may be null; a kind outside the chain is then ignored. Built-in kinds are tested
// first, so a renderer registered under one of those names gets no updates from here.
void update_native(const RendererRegistry* renderers, XamlHandle element, std::string_view kind,
                   const zezi::PropertyValue& change, std::optional<zezi::Animation> transition)
{
    // Capturing by reference is enough in these lambdas, since with_change runs the body before it
    // returns.
    if (kind == "zezi.container")
        with_change<zezi_pieces::ContainerChange>(
            change, [&](const auto& c) { update_container(element, c, transition); });
    else if (kind == "zezi.label")
        with_change<zezi_pieces::LabelUpdate>(change, [&](const auto& c) { update_label(element, c); });
    else if (kind == "zezi.button")
        with_change<zezi_pieces::ButtonUpdate>(change, [&](const auto& c) { update_button(element, c); });
    else if (kind == "zezi.image")
        with_change<ImageChange>(change, [&](const auto& c) { update_image(element, c); });
    else if (kind == "zezi.toggle")
        with_change<ToggleChange>(change, [&](const auto& c) { update_toggle(element, c); });
    else if (kind == "zezi.slider")
        with_change<SliderChange>(change, [&](const auto& c) { update_slider(element, c); });
    else if (kind == "zezi.text_field") {
        with_change<zezi_pieces::TextFieldChange>(change,
                                                  [&](const auto& c) { update_text_field(element, c); });
        // Text typed by the automation engine, which speaks the tree's own value type.
        with_change<zezi::TextFieldValue>(change, [&](const auto& c) {
            // Wrapped as a Text change, so it takes the same path as a program's change, including
            // the test that holds back the control's own text.
            update_text_field(
                element, zezi_pieces::TextFieldChange(zezi_pieces::TextFieldChange::Text{c.text, c.flag}));
        });
    } else if (kind == "zezi.text_area") {
        with_change<TextAreaChange>(change, [&](const auto& c) { update_text_area(element, c); });
        with_change<zezi::TextAreaValue>(change, [&](const auto& c) {
            update_text_area(element, TextAreaChange(TextAreaChange::Text{c.text}));
        });
    } else if (kind == "zezi.picker")
        with_change<zezi_pieces::PickerChange>(change, [&](const auto& c) { update_picker(element, c); });
    else if (kind == "zezi.progress")
        with_change<zezi_pieces::ProgressChange>(change, [&](const auto& c) {
            // A fraction becomes a whole number from 0 to 1000: 0.5 is sent as 500 and 1.2 as
            // 1000.
            zezi_xaml_progress_set_value(to_host(element), thousandths(c.value));
        });
    else if (kind == "zezi.list")
        with_change<zezi::ListCommand>(change, [&](const auto& c) { update_list(element, c); });
    else if (kind == "zezi.nav")
        with_change<zezi_pieces::NavChange>(change, [&](const auto& c) { update_nav_view(element, c); });
    else if (kind == "zezi.nav_menu")
        with_change<zezi_pieces::NavMenuChange>(change, [&](const auto& c) { update_nav_menu(element, c); });
    else if (kind == "zezi.cover")
        with_change<zezi_pieces::CoverChange>(change, [&](const auto& c) { update_cover(element, c); });
    else if (kind == "zezi.inspector")
        with_change<InspectorChange>(change, [&](const auto& c) { update_inspector(element, c); });
    else if (renderers) {
        // An unknown kind and an entry without a command both end here quietly. The command gets
        // the change uncast and has to check its type itself.
        if (const RendererEntry* entry = renderers->find(kind); entry && entry->command)
            entry->command(element, change);
    }
}

}  // namespace rivi_dadu
