/*
 * Connects the renderer list to the native web view: properties and commands go in as C strings
 * and handles, and native callbacks come out as piece events. Rendering passes the node's key as
 * ctx, which each callback hands back to name its node. The three kinds of event share one channel
 * and are told apart by number: 0 for an address, -1 for a link, the request id for an evaluation
 * reply.
 */
#include "zezi_piece_webview/renderer.hpp"

#include <cstdint>
#include <mutex>
#include <string>

#include "lib/site.hpp"
#include "lib/text.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_piece_webview/eval.hpp"
#include "zezi_piece_webview/webview.hpp"

namespace zezi_piece_webview {
namespace {

ZeziXamlHandle to_host(zezi::XamlHandle h)
{
    return reinterpret_cast<ZeziXamlHandle>(static_cast<std::uintptr_t>(h.value));
}

zezi::XamlHandle from_host(ZeziXamlHandle h)
{
    return zezi::XamlHandle{static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h))};
}

// Through the back end's event sink, like every other native callback's event.
void post_piece_event(std::uint64_t ctx, zezi::ev::PieceEvent event)
{
    rivi_dadu::post_piece_event(zezi::node_key_from_u64(ctx), std::move(event));
}

}  // namespace

// The C strings passed on live only for this call, so the native side must copy what it keeps. The
// evaluation handler is installed once, before the first view is made here, so that no reply finds
// it missing.
zezi::XamlHandle webview_render(const zezi::PropertyValue* props, std::uint64_t ctx)
{
    const auto* web = dynamic_cast<const WebProps*>(props);
    if (!web) zezi::panic("zezi renderer: props are not WebProps");
    static std::once_flag eval_handler_installed;
    std::call_once(eval_handler_installed, [] { zezi_webview_xaml_set_eval_handler(on_webview_eval); });
    const std::string url = detail::c_text(web->url);
    const std::string site = detail::c_text(web->site);
    const std::string entry = detail::c_text(web->entry);
    std::string root;
    if (!web->site.empty()) {
        root = detail::c_text(detail::find_site_root(web->site));
        // The native side then serves its default folder.
        if (root.empty())
            ZEZI_WARN("zezi_piece_webview::xaml_impl",
                      "zezi-piece-webview: inline site {} not found in the staged assets", web->site);
    }
    return from_host(zezi_webview_xaml_new(url.c_str(), ctx, on_webview_url, site.c_str(), entry.c_str(),
                                           root.c_str(), on_webview_link));
}

// A property of another type is ignored here, where webview_render panics.
void webview_command_entry(zezi::XamlHandle view, const zezi::PropertyValue& command)
{
    const auto* web = dynamic_cast<const WebCommand*>(&command);
    if (!web) return;
    const ZeziXamlHandle h = to_host(view);
    std::visit(
        [&]<class C>(const C& c) {
            if constexpr (std::is_same_v<C, WebCommand::Navigate>) {
                zezi_webview_xaml_navigate(h, detail::c_text(c.url).c_str());
            } else if constexpr (std::is_same_v<C, WebCommand::Back>) {
                zezi_webview_xaml_back(h);
            } else if constexpr (std::is_same_v<C, WebCommand::Forward>) {
                zezi_webview_xaml_forward(h);
            } else if constexpr (std::is_same_v<C, WebCommand::Stop>) {
                zezi_webview_xaml_stop(h);
            } else if constexpr (std::is_same_v<C, WebCommand::Reload>) {
                zezi_webview_xaml_reload(h);
            } else {
                // What is left is an evaluation. webview_eval_op has escaped the control bytes of
                // its script, NUL included, so c_text does not empty it.
                zezi_webview_xaml_eval(h, c.id, detail::c_text(c.script).c_str());
            }
        },
        web->command);
}

// An unset side counts as 0: a proposed width of 300 with no height gives 300 by 0.
zezi::Size webview_preferred_size(const zezi::PropertyValue*, zezi::SizeProposal proposal)
{
    return zezi::Size{proposal.width.value_or(0), proposal.height.value_or(0)};
}

void on_webview_url(std::uint64_t ctx, const char* url) noexcept
{
    if (!url) return;
    post_piece_event(ctx, zezi::ev::PieceEvent{0, "webview:url", detail::utf8_lossy(url)});
}

void on_webview_link(std::uint64_t ctx, const char* url) noexcept
{
    if (!url) return;
    post_piece_event(ctx, zezi::ev::PieceEvent{-1, "webview:link", detail::utf8_lossy(url)});
}

// A null reply becomes empty text, which parse_eval_reply turns into an error, so the request
// still ends.
void on_webview_eval(std::uint64_t ctx, std::uint64_t id, const char* reply) noexcept
{
    std::string text = reply ? detail::utf8_lossy(reply) : std::string();
    // A node that left the tree gets no events; its request is answered here so
    // that no caller waits for ever.
    const auto alive = zezi::try_with_tree([&](zezi::UiTree& tree) {
        const auto node = zezi::node_key_from_u64(ctx);
        return node && tree.contains_node(*node);
    });
    // When try_with_tree yields no value, nothing is known about the node, and the reply is posted
    // as an event.
    if (alive.has_value() && !*alive) {
        deliver_eval_result(id, text);
        return;
    }
    // Ids start at 1, so they cannot be taken for the 0 and -1 above; a double holds them exactly
    // up to 2^53.
    post_piece_event(ctx, zezi::ev::PieceEvent{static_cast<double>(id), "webview:eval", std::move(text)});
}

}  // namespace zezi_piece_webview
