#pragma once
// A web view piece on the recording back end, whose renderer calls reach the
// recording FakeHost: the back end's create and property calls for a web view
// node go to the renderer as the real back end's registry would route them.

#include <map>
#include <string>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_piece_webview/eval.hpp"
#include "zezi_piece_webview/renderer.hpp"
#include "zezi_piece_webview/webview.hpp"

namespace zezi_piece_webview::test {

using zezi::testing::on_fresh_thread;

struct WebEnv {
    zezi::testing::ManualLoop loop;
    zezi::testing::FakeTree ft = zezi::testing::install_recording_tree(800, 600);
    rivi_dadu_sys::testing::FakeHost host;
    std::map<std::uint64_t, zezi::XamlHandle> native;  // recording view -> host handle
    duro_vereveza::OwnerKey owner = duro_vereveza::owner_new();

    WebEnv()
    {
        // As the application's start-up does: the back end's events go to the tree.
        rivi_dadu::install_event_sink([](std::optional<NodeKey> target, zezi::NativeEventKind event) {
            zezi::dispatch_to_tree(zezi::node_key_to_u64(target), std::move(event));
        });
        ft.fake.on_property = [this](zezi::XamlHandle view, const zezi::PropertyValue& value) {
            if (ft.fake.kind_of(view) != kWebViewKind) return;
            if (dynamic_cast<const WebProps*>(&value)) {
                native[view.value] = webview_render(&value, zezi::node_key_to_u64(ft.fake.key_of(view)));
                return;
            }
            webview_command_entry(native.at(view.value), value);
        };
    }
    ~WebEnv() { rivi_dadu::install_event_sink({}); }

    NodeKey build(WebView piece)
    {
        return duro_vereveza::with_owner(owner, [&] { return std::move(piece).build(ft.root); });
    }
    // A plain view on `url`, built and settled, its creation calls taken.
    NodeKey build_settled(std::string url)
    {
        const NodeKey node = build(webview_new(duro_vereveza::signal_new(std::move(url))));
        settle();
        host_calls();
        return node;
    }
    ZeziXamlHandle handle_of(NodeKey node)
    {
        const zezi::XamlHandle h = native.at(ft.fake.view_of(node)->value);
        return reinterpret_cast<ZeziXamlHandle>(static_cast<std::uintptr_t>(h.value));
    }
    std::string name_of(NodeKey node) { return host.name_of(handle_of(node)); }
    // The host's calls since the last look, without the eval handler's installation.
    std::vector<std::string> host_calls()
    {
        std::vector<std::string> out;
        for (std::string& call : host.take_calls())
            if (!call.starts_with("webview_set_eval_handler")) out.push_back(std::move(call));
        return out;
    }
    void settle() { loop.run_until_idle(); }
};

}  // namespace zezi_piece_webview::test
