#pragma once
// The renderer of kind "zezi.piece.webview": what the XAML back end calls for a
// web view node (create, command, preferred size), and the native callbacks the
// view reports through. The native calls are the flat interface's
// `zezi_webview_xaml_*` functions (rivi_dadu_sys/zezi_xaml.h). UI thread only.

#include <cstdint>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/types.hpp"

namespace zezi_piece_webview {

// Creates the native view for `WebProps`; props of another type stop the program
// with "zezi renderer: props are not WebProps". `ctx` comes back with every event.
zezi::XamlHandle webview_render(const zezi::PropertyValue* props, std::uint64_t ctx);
// Performs a `WebCommand`; any other value is ignored.
void webview_command_entry(zezi::XamlHandle view, const zezi::PropertyValue& command);
// The proposal itself (0 for an absent dimension): the view takes what it is offered.
zezi::Size webview_preferred_size(const zezi::PropertyValue* props, zezi::SizeProposal proposal);

// The native side's reports, each posted as a piece event to the node `ctx` names.
void on_webview_url(std::uint64_t ctx, const char* url) noexcept;
void on_webview_link(std::uint64_t ctx, const char* url) noexcept;
void on_webview_eval(std::uint64_t ctx, std::uint64_t id, const char* reply) noexcept;

}  // namespace zezi_piece_webview
