#pragma once
// A fresh UI thread with the fake host, optionally a main window known to the
// back end, and an event sink that records what the back end posts.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace rivi_dadu::testing {

using Posted = std::pair<std::optional<zezi::NodeKey>, zezi::NativeEventKind>;

struct HostEnv {
    rivi_dadu_sys::testing::FakeHost host;
    ZeziHostWindow main = nullptr;
    std::vector<Posted> posted;

    // Makes the main window and hands it to the back end; the calls are dropped.
    ZeziHostWindow open_main()
    {
        main = zezi_xaml_window_new("Main", 800, 600, 0, 0);
        *xaml_state().main_window.borrow_mut() = main;
        (void)host.take_calls();
        return main;
    }

    // A secondary window of `kind` rooted at a fresh element.
    SecondaryWindow open_secondary(std::uint8_t kind, NodeKey node)
    {
        const ZeziSecondaryWindow w = zezi_xaml_window_new2("Second", 400, 300, node_context(node), kind);
        const SecondaryWindow record{w, from_host(zezi_xaml_window2_root(w)), node, kind};
        xaml_state().secondary_windows.borrow_mut()->push_back(record);
        (void)host.take_calls();
        return record;
    }

    std::string name(XamlHandle h) const { return host.name_of(to_host(h)); }
};

// Runs `body(env)` on a fresh UI thread with the sink installed.
template <class Body>
void with_host(Body body)
{
    zezi::testing::on_fresh_thread([&] {
        HostEnv env;
        install_event_sink([&env](std::optional<zezi::NodeKey> target, zezi::NativeEventKind event) {
            env.posted.emplace_back(target, std::move(event));
        });
        body(env);
    });
}

}  // namespace rivi_dadu::testing
