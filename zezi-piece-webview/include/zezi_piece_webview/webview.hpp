#pragma once
// The web view piece: one node of kind "zezi.piece.webview" showing a browser.
//
//   auto url = duro_vereveza::signal_new(std::string("https://example.org/"));
//   auto load = duro_vereveza::trigger_new();
//   NodeKey node = webview_new(url).load_trigger(load).on_link(handler).build(parent);
//   url.set("https://example.org/next"); load.notify();   // navigates
//
// The view writes its current address back into `url` after every completed
// navigation; that write does not navigate again (the load effect reads `url`
// without subscribing). Links activated in the page reach `on_link`; without a
// handler they open in the system browser (http, https and mailto only).
// The view is clear where its page paints no background, and until the page's
// first frame: what is behind it shows.
// UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/piece.hpp"

namespace zezi_piece_webview {

using zezi::NodeKey;

inline constexpr const char* kWebViewKind = "zezi.piece.webview";

// A link handler's answer. A value other than 1 or 2 acts as OpenExternal.
enum class LinkAction : std::uint8_t { OpenExternal = 0, NavigateInPlace = 1, Ignore = 2 };
using LinkHandler = std::shared_ptr<const std::function<LinkAction(const std::string& url)>>;

// The props of a web view node. `number` and `flag` are carried along unread.
struct WebProps final : zezi::PropertyValue {
    std::string url;
    std::string site;
    std::string entry;
    std::uint64_t number = 0;
    std::uint8_t flag = 0;
};

// One command to the node's native view.
struct WebCommand final : zezi::PropertyValue {
    struct Navigate {
        std::string url;
    };
    struct Back {};
    struct Forward {};
    struct Stop {};
    struct Reload {};
    struct Eval {
        std::string script;
        std::uint64_t id = 0;
    };
    using Variant = std::variant<Navigate, Back, Forward, Stop, Reload, Eval>;

    explicit WebCommand(Variant c) : command(std::move(c)) {}
    Variant command;
};

class WebView : public zezi_pieces::Decoratable<WebView> {
public:
    explicit WebView(duro_vereveza::Signal<std::string> url) : m_url(url) {}
    WebView(WebView&&) = default;
    WebView& operator=(WebView&&) = default;

    WebView load_trigger(duro_vereveza::Trigger t) && { m_load = t; return std::move(*this); }
    WebView back_trigger(duro_vereveza::Trigger t) && { m_back = t; return std::move(*this); }
    WebView forward_trigger(duro_vereveza::Trigger t) && { m_forward = t; return std::move(*this); }
    WebView stop_trigger(duro_vereveza::Trigger t) && { m_stop = t; return std::move(*this); }
    WebView reload_trigger(duro_vereveza::Trigger t) && { m_reload = t; return std::move(*this); }
    WebView node_handle(duro_vereveza::Signal<NodeKey> s) && { m_node_handle = s; return std::move(*this); }
    WebView on_link(LinkHandler h) && { m_on_link = std::move(h); return std::move(*this); }
    WebView inline_site(std::string path, std::string entry, std::uint8_t flag) &&
    {
        m_site = std::move(path);
        m_entry = std::move(entry);
        m_flag = flag;
        m_has_site = true;
        return std::move(*this);
    }
    WebView number(std::uint64_t n) && { m_number = n; return std::move(*this); }

    NodeKey build(NodeKey parent) &&;

private:
    duro_vereveza::Signal<std::string> m_url;
    std::optional<duro_vereveza::Trigger> m_load, m_back, m_forward, m_stop, m_reload;
    std::optional<duro_vereveza::Signal<NodeKey>> m_node_handle;
    LinkHandler m_on_link;
    bool m_has_site = false;
    std::string m_site;
    std::string m_entry;
    std::uint8_t m_flag = 0;
    std::optional<std::uint64_t> m_number;
};

// A piece with every optional field absent. Also (re)registers the evaluation
// operation "zezi.webview.eval" for the kind (eval.hpp).
WebView webview_new(duro_vereveza::Signal<std::string> url);

inline NodeKey webview_build(WebView piece, NodeKey parent) { return std::move(piece).build(parent); }

}  // namespace zezi_piece_webview
