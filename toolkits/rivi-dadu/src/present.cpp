/*
 * Shows alerts, prompts and file pickers through the host. present chooses the window to show
 * over, turns the result sink into the host's opaque handle, and picks the host call from the type
 * held in the request. cancel_presentation converts its number the same way, so the number used to
 * present also names what to cancel.
 */
#include "rivi_dadu/present.hpp"

#include <string>
#include <type_traits>
#include <variant>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_spec/present_texts.hpp"

namespace rivi_dadu {

namespace {

// The host hands the id back untouched as its opaque sink.
ZeziResultSink host_sink(std::uint64_t id)
{
    // The number only travels as a pointer-sized value and must not be followed as an address.
    // Where pointers have 32 bits, the upper half of the id would be lost.
    return reinterpret_cast<ZeziResultSink>(static_cast<std::uintptr_t>(id));
}

std::string text(const std::optional<std::string>& value)
{
    // A missing text becomes an empty string, so the host cannot tell the two apart.
    return to_c_string(value.value_or(std::string()));
}

// Over the main window while it is open, else over the newest ordinary window
// left: the main window may close before a later one, which is then the last.
ZeziHostWindow presenting_window()
{
    XamlState& state = xaml_state();
    // release_native clears main_root when the main window's root is released, which is what sends
    // later presentations to the secondary windows.
    if (state.main_root.borrow()->has_value()) return *state.main_window.borrow();
    const auto windows = state.secondary_windows.borrow();
    for (auto it = windows->rbegin(); it != windows->rend(); ++it)
        if (it->kind == 0) return it->window;
    // With no window of kind 0 left, the stored main window handle is used, whatever it holds.
    return *state.main_window.borrow();
}

}  // namespace

void present(zezi::ResultSink sink, const zezi::PresentRequest& request)
{
    const ZeziHostWindow window = presenting_window();
    const ZeziResultSink id = host_sink(sink);
    // Several arguments below are c_str() pointers into temporaries. Those strings last until the
    // host call returns, so the nesting must stay inside the call itself.
    std::visit(
        [&](const auto& spec) {
            using T = std::decay_t<decltype(spec)>;
            const std::string title = to_c_string(spec.title);
            if constexpr (std::is_same_v<T, zezi::present::Alert>) {
                // Labels and roles are built from the whole request, not from the alert alone, and
                // each list travels as a single string.
                const std::string labels = to_c_string(zezi_spec::dialog_button_labels(request));
                const std::string roles = to_c_string(zezi_spec::dialog_button_roles(request));
                (void)zezi_xaml_present_dialog(id, title.c_str(), text(spec.message).c_str(), labels.c_str(),
                                               roles.c_str(), window);
            } else if constexpr (std::is_same_v<T, zezi::present::Prompt>) {
                (void)zezi_xaml_present_prompt(
                    id, title.c_str(), text(spec.message).c_str(), to_c_string(spec.placeholder).c_str(),
                    to_c_string(spec.initial).c_str(), to_c_string(spec.confirm_label).c_str(),
                    to_c_string(spec.cancel_label).c_str(), window);
            } else if constexpr (std::is_same_v<T, zezi::present::OpenFile>) {
                const std::string filters = to_c_string(zezi_spec::picker_filters_text(request));
                zezi_xaml_present_file_open(id, title.c_str(), filters.c_str(), window);
            } else {
                // This branch takes every type not named above, so a new request type needs its
                // own branch before it.
                const std::string filters = to_c_string(zezi_spec::picker_filters_text(request));
                zezi_xaml_present_file_save(id, title.c_str(), to_c_string(spec.default_name).c_str(),
                                            filters.c_str(), window);
            }
        },
        request);
}

void cancel_presentation(std::uint64_t handle, std::uint64_t)
{
    zezi_xaml_cancel_pending(host_sink(handle));
}

}  // namespace rivi_dadu
