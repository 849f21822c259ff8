#include "native/webview_host.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>

#include "native/site.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "shim/host.hpp"
#include "zezi_piece_webview/eval_reply.hpp"

namespace zezi_piece_webview::native {
namespace {

struct WebViewHost {
    GtkWidget* element = nullptr;  // the overlay; the registry's key, not a reference
    GtkWidget* placeholder = nullptr;
    WebKitWebView* web = nullptr;  // the overlay's child; null until realised
    std::uint64_t ctx = 0;
    ZeziXamlUrlFn on_url = nullptr;
    ZeziXamlUrlFn on_link = nullptr;
    std::string pending_url;
    std::string last_error;
    NavigationState navigation;
    bool recovering = false;  // a reload after a dead web process, not yet committed
    GCancellable* cancellable = nullptr;  // cancels evaluations at tear-down
    std::string base_url;  // an inline site's; empty for a plain view
    int site_fd = -1;  // the folder an inline site is served from
};

std::map<GtkWidget*, WebViewHost>& registry()
{
    static std::map<GtkWidget*, WebViewHost> views;
    return views;
}

ZeziXamlEvalFn g_eval_handler = nullptr;

// The isolated script world every evaluation of the program runs in.
constexpr const char* kProgramWorld = "zezi-program";

WebViewHost* find(GtkWidget* element)
{
    const auto it = registry().find(element);
    return it == registry().end() ? nullptr : &it->second;
}

WebViewHost* find(ZeziXamlHandle handle) { return find(rivi_dadu_sys::widget_of(handle)); }

WebViewHost* find(WebKitWebView* web)
{
    if (!web) return nullptr;  // else it would match a view not yet realised
    for (auto& [element, view] : registry())
        if (view.web == web) return &view;
    return nullptr;
}

void answer(std::uint64_t ctx, std::uint64_t id, const std::string& reply)
{
    if (g_eval_handler) g_eval_handler(ctx, id, reply.c_str());
}

void report(WebViewHost& view, const std::string& text)
{
    view.last_error = text;
    std::fprintf(stderr, "zezi-piece-webview: %s\n", text.c_str());
    std::fflush(stderr);
    gtk_label_set_text(GTK_LABEL(view.placeholder), text.c_str());
    gtk_label_set_wrap(GTK_LABEL(view.placeholder), TRUE);
    if (view.web) gtk_widget_set_visible(GTK_WIDGET(view.web), FALSE);
}

void load(WebViewHost& view, const std::string& url)
{
    // The engine shows a blank page for an empty address without asking.
    if (!url.empty()) ++view.navigation.own_loads_pending;
    webkit_web_view_load_uri(view.web, url.c_str());
}

WebKitNetworkSession* network_session()
{
    static WebKitNetworkSession* session = [] {
        const std::string data = prepare_data_folder(g_get_tmp_dir());
        if (data.empty()) {
            std::fprintf(stderr, "zezi-piece-webview: %s\n",
                         "data folder is not private to the user; using a session without storage");
            std::fflush(stderr);
            return webkit_network_session_new_ephemeral();
        }
        const std::string cache = data + "/cache";
        return webkit_network_session_new(data.c_str(), cache.c_str());
    }();
    return session;
}

WebKitSettings* feed_settings()
{
    WebKitSettings* settings = webkit_settings_new();
    g_object_set(settings, "enable-javascript", TRUE, "enable-javascript-markup", FALSE,
                 "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
                 "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras", FALSE,
                 "hardware-acceleration-policy", WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER, nullptr);
    // Without page scripts, markup still has two ways into the top layer, which
    // is drawn over the whole view whatever box the page keeps it in: a popover a
    // button shows, and a button whose command shows a dialog as modal. Both are off.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view name = webkit_feature_get_identifier(feature);
        if (name == "PopoverAttribute" || name == "CommandAttributes")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
    return settings;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) noexcept
{
    auto* view = find(static_cast<GtkWidget*>(data));
    if (!view || type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    Verdict verdict = Verdict::Link;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        const WebKitNavigationType kind = webkit_navigation_action_get_navigation_type(action);
        const bool redirect = webkit_navigation_action_is_redirect(action);
        verdict = view->base_url.empty()
                      ? decide_navigation(view->navigation, kind, redirect)
                      : decide_site_navigation(view->navigation, kind, redirect, uri ? uri : "", view->base_url);
    }
    if (verdict == Verdict::Allow) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (verdict == Verdict::Link && view->on_link && uri) view->on_link(view->ctx, uri);
    return TRUE;
}

void on_load_changed(WebKitWebView* web, WebKitLoadEvent event, gpointer data) noexcept
{
    auto* view = find(static_cast<GtkWidget*>(data));
    if (!view) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
        view->navigation.own_load_in_flight = false;
        if (view->recovering) {
            view->recovering = false;
            gtk_widget_set_visible(GTK_WIDGET(web), TRUE);
        }
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    const char* uri = webkit_web_view_get_uri(web);
    if (view->on_url) view->on_url(view->ctx, uri ? uri : "");
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) noexcept
{
    if (!find(static_cast<GtkWidget*>(data))) return FALSE;
    std::fprintf(stderr, "zezi-piece-webview: navigation failed (WebErrorStatus %d): %s\n", error ? error->code : 0,
                 uri ? uri : "");
    std::fflush(stderr);
    return FALSE;  // the engine's error page; load-changed still reports the URL
}

void on_web_process_terminated(WebKitWebView* web, WebKitWebProcessTerminationReason reason, gpointer data) noexcept
{
    auto* view = find(static_cast<GtkWidget*>(data));
    if (!view) return;
    report(*view, web_process_error(reason));
    // One reload per failure: a process that dies again before a page commits
    // leaves the failure showing.
    if (view->recovering) return;
    view->recovering = true;
    const char* uri = webkit_web_view_get_uri(web);
    if (uri && *uri) load(*view, uri);
}

void finish_not_found(WebKitURISchemeRequest* request)
{
    GInputStream* empty = g_memory_input_stream_new();
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(empty, 0);
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(empty);
}

// Serves a site view's files from its own folder only.
void on_site_request(WebKitURISchemeRequest* request, gpointer) noexcept
{
    const WebViewHost* view = find(webkit_uri_scheme_request_get_web_view(request));
    const std::optional<std::vector<std::string>> segments =
        view && view->site_fd >= 0 ? site_file_segments(webkit_uri_scheme_request_get_uri(request)) : std::nullopt;
    const int fd = segments ? open_site_file(view->site_fd, *segments) : -1;
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0) ::close(fd);
        finish_not_found(request);
        return;
    }
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, st.st_size);
    webkit_uri_scheme_response_set_content_type(response, site_mime_type(segments->back()));
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

void register_site_scheme()
{
    static const bool registered = [] {
        webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), kSiteScheme, on_site_request,
                                               nullptr, nullptr);
        return true;
    }();
    (void)registered;
}

void on_element_realize(GtkWidget* element, gpointer) noexcept
{
    auto* view = find(element);
    if (!view || view->web) return;
    register_site_scheme();
    WebKitSettings* settings = feed_settings();
    view->web = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", network_session(), "settings",
                                             settings, nullptr));
    g_object_unref(settings);
    // The engine paints no backdrop of its own, which would be white until a
    // page's first frame (seconds while its process starts): what is behind the
    // element, in the theme's colours, shows instead.
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view->web, &clear);
    // The overlay may dispose its children before its own destroy handler runs.
    g_object_add_weak_pointer(G_OBJECT(view->web), reinterpret_cast<gpointer*>(&view->web));
    g_signal_connect(view->web, "decide-policy", G_CALLBACK(on_decide_policy), element);
    g_signal_connect(view->web, "load-changed", G_CALLBACK(on_load_changed), element);
    g_signal_connect(view->web, "load-failed", G_CALLBACK(on_load_failed), element);
    g_signal_connect(view->web, "web-process-terminated", G_CALLBACK(on_web_process_terminated), element);
    gtk_overlay_add_overlay(GTK_OVERLAY(element), GTK_WIDGET(view->web));
    if (!view->pending_url.empty()) load(*view, std::exchange(view->pending_url, {}));
}

void on_element_destroy(GtkWidget* element, gpointer) noexcept
{
    auto* view = find(element);
    if (!view) return;
    g_cancellable_cancel(view->cancellable);
    g_object_unref(view->cancellable);
    if (view->site_fd >= 0) ::close(view->site_fd);
    if (view->web) {
        g_object_remove_weak_pointer(G_OBJECT(view->web), reinterpret_cast<gpointer*>(&view->web));
        g_signal_handlers_disconnect_by_data(view->web, element);
    }
    registry().erase(element);
}

struct EvalRequest {
    std::uint64_t ctx;
    std::uint64_t id;
};

void on_script_result(GObject* source, GAsyncResult* result, gpointer data) noexcept
{
    const EvalRequest request = *static_cast<EvalRequest*>(data);
    delete static_cast<EvalRequest*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    std::string reply;
    if (!value) {
        const bool failed_in_page = error && error->domain == WEBKIT_JAVASCRIPT_ERROR;
        reply = make_eval_error(failed_in_page && error->message && *error->message ? error->message
                                : failed_in_page                                   ? "script failed"
                                                                                   : "no result (page discarded)");
    } else if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        reply = text ? text : "";
        g_free(text);
    } else {
        reply = make_eval_error("result was not a string");
    }
    if (error) g_error_free(error);
    if (value) g_object_unref(value);
    answer(request.ctx, request.id, reply);
}

// The page is one Tab stop among the window's panes: Tab and Shift+Tab move
// the keyboard on to the next or previous pane, not through the page's links.
gboolean on_pane_key(GtkEventControllerKey* keys, guint keyval, guint, GdkModifierType state, gpointer) noexcept
{
    if (keyval != GDK_KEY_Tab && keyval != GDK_KEY_ISO_Left_Tab && keyval != GDK_KEY_KP_Tab) return FALSE;
    if ((state & (GDK_CONTROL_MASK | GDK_ALT_MASK)) != 0) return FALSE;
    GtkWidget* element = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(keys));
    GtkRoot* root = gtk_widget_get_root(element);
    if (!root) return FALSE;
    const bool back = keyval == GDK_KEY_ISO_Left_Tab || (state & GDK_SHIFT_MASK) != 0;
    // The engine holds a focusable text view of its own: step past it, else the
    // first Tab would stay in the page. Bounded, as the chain wraps around in a
    // window with no other stop.
    for (int step = 0; step < 8; ++step) {
        if (!gtk_widget_child_focus(GTK_WIDGET(root), back ? GTK_DIR_TAB_BACKWARD : GTK_DIR_TAB_FORWARD)) break;
        GtkWidget* focus = gtk_root_get_focus(root);
        if (!focus || !gtk_widget_is_ancestor(focus, element)) break;
    }
    return TRUE;
}

// The page that has the keyboard shows it, after a click inside it as after Tab.
void ensure_focus_style()
{
    static bool installed = false;
    if (!installed)
        installed = rivi_dadu_sys::add_display_style(
            "overlay.zezi-web:focus-within { outline: 2px solid rgba(0, 120, 212, 0.9); outline-offset: "
            "-2px; }");
}

}  // namespace

std::string prepare_data_folder(const std::string& temp_folder)
{
    std::string path = temp_folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += "zezi-webview2";
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {};
    // Another user may have made the name first, or put a link there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
                      ((st.st_mode & 0077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    return ours ? path : std::string();
}

std::string web_process_error(WebKitWebProcessTerminationReason reason)
{
    const char* what = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                       : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API ? "was terminated"
                                                                         : "crashed";
    return fmt::format("WebKitGTK web process {}; install the libwebkitgtk-6.0-4 package", what);
}

Verdict decide_navigation(NavigationState& state, WebKitNavigationType type, bool redirect)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return Verdict::Link;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
    case WEBKIT_NAVIGATION_TYPE_RELOAD: state.own_load_in_flight = true; return Verdict::Allow;
    case WEBKIT_NAVIGATION_TYPE_OTHER:
        if (state.own_loads_pending > 0) {
            --state.own_loads_pending;
            state.own_load_in_flight = true;
            return Verdict::Allow;
        }
        return redirect && state.own_load_in_flight ? Verdict::Allow : Verdict::Refuse;
    default: return Verdict::Refuse;
    }
}

Verdict decide_site_navigation(NavigationState& state, WebKitNavigationType type, bool redirect,
                               std::string_view uri, std::string_view base)
{
    if (within_site(uri, base))
        return type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ? Verdict::Allow : decide_navigation(state, type, redirect);
    if (type == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) return Verdict::Link;
    if (type == WEBKIT_NAVIGATION_TYPE_OTHER && state.own_loads_pending > 0) {
        --state.own_loads_pending;
        return Verdict::Link;
    }
    return Verdict::Refuse;
}

}  // namespace zezi_piece_webview::native

using namespace zezi_piece_webview::native;
using zezi_piece_webview::make_eval_error;

extern "C" {

ZeziXamlHandle zezi_webview_xaml_new(const char* url, uint64_t ctx, ZeziXamlUrlFn on_url, const char* site,
                                     const char* entry, const char* root, ZeziXamlUrlFn on_link) noexcept
{
    const bool inline_site = site && *site;
    const std::string base = inline_site ? site_base_url(site) : std::string();
    const std::string start = inline_site ? site_start_url(base, entry) : std::string(url ? url : "");
    GtkWidget* element = gtk_overlay_new();
    // The placeholder shows failures only. The engine draws nothing before a
    // page's first frame, so anything else there would show through while the
    // page loads.
    GtkWidget* placeholder = gtk_label_new("");
    gtk_widget_set_margin_start(placeholder, 8);
    gtk_widget_set_margin_end(placeholder, 8);
    gtk_widget_set_margin_top(placeholder, 8);
    gtk_widget_set_margin_bottom(placeholder, 8);
    gtk_widget_set_opacity(placeholder, 0.6);
    gtk_label_set_ellipsize(GTK_LABEL(placeholder), PANGO_ELLIPSIZE_END);
    gtk_overlay_set_child(GTK_OVERLAY(element), placeholder);
    ensure_focus_style();
    gtk_widget_add_css_class(element, "zezi-web");
    GtkEventController* keys = gtk_event_controller_key_new();
    gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
    g_signal_connect(keys, "key-pressed", G_CALLBACK(on_pane_key), nullptr);
    gtk_widget_add_controller(element, keys);
    ZeziXamlHandle handle = rivi_dadu_sys::make_handle(element);

    WebViewHost& view = registry()[element];
    view.element = element;
    view.placeholder = placeholder;
    view.ctx = ctx;
    view.on_url = on_url;
    view.on_link = on_link;
    view.pending_url = start;
    view.base_url = base;
    view.cancellable = g_cancellable_new();
    g_signal_connect(element, "realize", G_CALLBACK(on_element_realize), nullptr);
    g_signal_connect(element, "destroy", G_CALLBACK(on_element_destroy), nullptr);
    if (inline_site) {
        const std::string folder = root && *root ? std::string(root) : default_site_folder();
        view.site_fd = folder.empty() ? -1 : ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (view.site_fd < 0) {
            // The view stays a placeholder showing why: it has nothing to serve.
            view.pending_url.clear();
            report(view, fmt::format("WebKitGTK asset folder mapping failed ({}): {}",
                                     std::strerror(folder.empty() ? ENOENT : errno), folder));
        }
    }
    return handle;
}

void zezi_webview_xaml_navigate(ZeziXamlHandle handle, const char* url) noexcept
{
    auto* view = find(handle);
    if (!view) return;
    const std::string target = url ? url : "";
    if (!view->web) {
        view->pending_url = target;
        return;
    }
    load(*view, target);
}

void zezi_webview_xaml_back(ZeziXamlHandle handle) noexcept
{
    auto* view = find(handle);
    if (view && view->web && webkit_web_view_can_go_back(view->web)) webkit_web_view_go_back(view->web);
}

void zezi_webview_xaml_forward(ZeziXamlHandle handle) noexcept
{
    auto* view = find(handle);
    if (view && view->web && webkit_web_view_can_go_forward(view->web)) webkit_web_view_go_forward(view->web);
}

void zezi_webview_xaml_reload(ZeziXamlHandle handle) noexcept
{
    auto* view = find(handle);
    if (view && view->web) webkit_web_view_reload(view->web);
}

void zezi_webview_xaml_stop(ZeziXamlHandle handle) noexcept
{
    auto* view = find(handle);
    if (view && view->web) webkit_web_view_stop_loading(view->web);
}

void zezi_webview_xaml_eval(ZeziXamlHandle handle, uint64_t id, const char* script) noexcept
{
    auto* view = find(handle);
    if (!view) {
        answer(0, id, make_eval_error("no engine"));
        return;
    }
    if (!view->web) {
        answer(view->ctx, id, make_eval_error(view->last_error.empty() ? "no engine" : view->last_error));
        return;
    }
    // In a script world of the program's own, apart from the page's: what the
    // page's markup defines on its own world's objects never meets the program's
    // scripts, nor what they keep there the page's.
    webkit_web_view_evaluate_javascript(view->web, script ? script : "", -1, kProgramWorld, nullptr,
                                        view->cancellable, on_script_result, new EvalRequest{view->ctx, id});
}

void zezi_webview_xaml_set_eval_handler(ZeziXamlEvalFn handler) noexcept { g_eval_handler = handler; }

}  // extern "C"
