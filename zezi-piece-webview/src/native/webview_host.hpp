#pragma once
// The native web view on WebKitGTK, behind the flat interface's
// zezi_webview_xaml_* functions.
//
// Element: a GtkOverlay whose main child is a placeholder label (empty, or a
// failure text) and whose overlay child is the WebKitWebView, made when the
// element is first realised; navigations asked for before that replace the
// pending URL. The view lives as long as its element: detaching and re-attaching
// keep it, destroying the element tears it down.
// The engine paints no backdrop: before a page's first frame, and where a page
// paints no background, what is behind the element shows.
//
// Feed pages are untrusted: scripts in markup never run (program evaluation still
// does), no window opens, file pages get no universal access, and only the
// program's own loads, back/forward, reloads and their server redirects navigate:
// a link activated in the page goes to on_link, anything else (meta refresh, form
// submission) is refused. A view given an inline site serves it from a folder
// (site.hpp) and lets links within the site navigate.

#include <string>
#include <string_view>

#include <webkit/webkit.h>

namespace zezi_piece_webview::native {

// The engine's data folder: "zezi-webview2" under the temporary folder, created
// private to the user (0700). Answers empty when the path exists but is not a
// folder owned by the user (the session is then ephemeral).
std::string prepare_data_folder(const std::string& temp_folder);

// The text shown and reported for a dead web process.
std::string web_process_error(WebKitWebProcessTerminationReason reason);

// What a navigation decision does.
enum class Verdict { Allow, Refuse, Link };
struct NavigationState {
    // The program's loads not yet decided. The engine asks about every load it is
    // given, in order, even one a later load has already replaced.
    int own_loads_pending = 0;
    bool own_load_in_flight = false;  // an allowed load not yet committed
};
// Decides one navigation action and updates `state`.
Verdict decide_navigation(NavigationState& state, WebKitNavigationType type, bool redirect);
// The same for a view showing the inline site under `base` (site.hpp): links
// within the site navigate in place; a link, or the program's own load, leaving
// it goes to on_link; any other navigation leaving it is refused.
Verdict decide_site_navigation(NavigationState& state, WebKitNavigationType type, bool redirect,
                               std::string_view uri, std::string_view base);

}  // namespace zezi_piece_webview::native
