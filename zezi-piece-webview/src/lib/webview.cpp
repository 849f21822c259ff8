/*
 * Builds the node for a web view and ties it to reactive state in both directions. Outward, a
 * trigger that fires sends a command to the node as a property; inward, one handler sorts the
 * node's events by number into evaluation replies, link clicks and address reports. The load
 * command reads the url signal only when its trigger fires, so writing a reported address back
 * into the signal sends no navigation by itself.
 */
#include "zezi_piece_webview/webview.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_piece_webview/eval.hpp"

namespace zezi_piece_webview {
namespace {

void send_command(NodeKey node, WebCommand::Variant command)
{
    zezi::with_tree([&](zezi::UiTree& tree) {
        tree.set_property(node, std::make_unique<WebCommand>(std::move(command)), false);
    });
}

// An effect that sends a command each time `trigger` fires; its first run only
// subscribes.
void arm_trigger(duro_vereveza::Trigger trigger, std::function<void()> send)
{
    duro_vereveza::effect_new(
        [trigger, send = std::move(send), armed = false]() mutable {
            trigger.track();
            if (!armed) {
                armed = true;
                return;
            }
            // Untracked, so that signals read while sending do not become dependencies and run the
            // effect again.
            duro_vereveza::untracked([&] { send(); });
        },
        0);
}

std::uint64_t request_id(double number)
{
    constexpr double top = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    // The largest 64-bit value rounds up to 2^64 as a double, and converting a number that large
    // back is undefined, so it is capped first. The caller passes only numbers of 1 or more.
    if (number >= top) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
}

}  // namespace

WebView webview_new(duro_vereveza::Signal<std::string> url)
{
    register_eval_op();
    return WebView(url);
}

// Uses up the builder, so the effects and the handler capture the node key and copies of what they
// need, not this.
NodeKey WebView::build(NodeKey parent) &&
{
    const duro_vereveza::Signal<std::string> url = m_url;
    WebProps props;
    props.url = url.get();
    if (m_has_site) {
        props.site = m_site;
        props.entry = m_entry;
        props.flag = m_flag;
    }
    props.number = m_number.value_or(0);
    const NodeKey node = zezi::create_native_node(parent, kWebViewKind, &props, zezi::LayoutHints{});

    if (m_load) arm_trigger(*m_load, [node, url] { send_command(node, WebCommand::Navigate{url.get_untracked()}); });
    if (m_back) arm_trigger(*m_back, [node] { send_command(node, WebCommand::Back{}); });
    if (m_forward) arm_trigger(*m_forward, [node] { send_command(node, WebCommand::Forward{}); });
    if (m_stop) arm_trigger(*m_stop, [node] { send_command(node, WebCommand::Stop{}); });
    if (m_reload) arm_trigger(*m_reload, [node] { send_command(node, WebCommand::Reload{}); });

    if (m_node_handle) m_node_handle->set(node);

    // Evaluation results are answered even after the owner is gone, so that every
    // request gets its one reply; the other events follow the owner.
    const duro_vereveza::OwnerKey owner = duro_vereveza::current_owner();
    zezi::with_tree([&](zezi::UiTree& tree) {
        tree.add_handler(node, zezi::make_handler([owner, node, url, on_link = m_on_link](const zezi::NativeEventKind& event) {
            const auto* piece = std::get_if<zezi::ev::PieceEvent>(&event);
            if (!piece) return;
            // Tested before the owner check: replies carry ids from 1 up, while the 0 of an
            // address and the -1 of a link fall through.
            if (piece->number >= 1) {
                deliver_eval_result(request_id(piece->number), piece->payload);
                return;
            }
            if (!duro_vereveza::owner_is_alive(owner)) return;
            duro_vereveza::with_owner(owner, [&] {
                if (piece->number == -1) {
                    // With no link callback the action is OpenExternal, which the default case
                    // handles along with any value not listed.
                    const LinkAction action = on_link ? (*on_link)(piece->payload) : LinkAction::OpenExternal;
                    switch (static_cast<std::uint8_t>(action)) {
                    case static_cast<std::uint8_t>(LinkAction::Ignore): break;
                    case static_cast<std::uint8_t>(LinkAction::NavigateInPlace):
                        send_command(node, WebCommand::Navigate{piece->payload});
                        break;
                    default: zezi::with_tree([&](zezi::UiTree& tree) { tree.open_external(piece->payload); }); break;
                    }
                    return;
                }
                url.set(piece->payload);
            });
        }));
    });
    return node;
}

}  // namespace zezi_piece_webview
