// The split view's build on the recording back end (its levels: no back
// requests or reported modes, the rest at 2).
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_pieces/nav_split_view.hpp"
#include "nav_support.hpp"
#include "piece_support.hpp"

namespace zezi_pieces::test {
namespace {

using duro_vereveza::signal_new;
using Log = std::vector<std::string>;

TEST(NavSplitView, DefaultSelectionRoutesAndBack)
{
    on_fresh_thread([] {
        PieceEnv env;
        Log log;
        std::optional<std::uint8_t> initial_mode;
        env.ft.fake.on_property = [&](zezi::XamlHandle, const zezi::PropertyValue& value) {
            if (auto* p = dynamic_cast<const NavProps*>(&value)) initial_mode = p->display_mode;
            if (auto text = describe_nav_change(value)) log.push_back(*text);
            if (auto* m = dynamic_cast<const NavMenuChange*>(&value))
                if (auto* sel = std::get_if<NavMenuChange::Selection>(&m->value))
                    log.push_back("Menu(" + (sel->selected ? std::to_string(*sel->selected) : "-") + ")");
        };
        auto selection = signal_new(std::optional<std::string>());
        NavSplitView view(selection);
        view.title = "Reader";
        for (const char* route : {"a", "b"})
            view.sidebar.sidebar_item(route, std::string("T") + route, std::nullopt,
                                      std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        const NodeKey nav = std::move(view).build(env.ft.root);
        env.loop.run_until_idle();
        EXPECT_EQ(env.kind(nav), "zezi.nav");
        EXPECT_EQ(initial_mode, 0);
        EXPECT_EQ(selection.get_untracked(), "a");
        EXPECT_EQ(std::exchange(log, {}), (Log{"Pushed(Ta)", "Menu(0)"}));

        EXPECT_TRUE(zezi::nav_apply_route("b"));
        env.loop.run_until_idle();
        EXPECT_EQ(selection.get_untracked(), "b");
        EXPECT_EQ(std::exchange(log, {}), (Log{"Popped", "Pushed(Tb)", "Menu(1)"}));
        EXPECT_FALSE(zezi::nav_apply_route("unknown"));

        // The native back button runs the newest back action: the selection clears.
        zezi::testing::RecordingBackend::emit(nav, zezi::ev::BackRequested{0});
        env.loop.run_until_idle();
        EXPECT_EQ(selection.get_untracked(), std::nullopt);
        EXPECT_EQ(std::exchange(log, {}), (Log{"Popped", "Menu(-)"}));
        EXPECT_EQ(env.kids(nav).size(), 1u);  // the sidebar page
    });
}

}  // namespace
}  // namespace zezi_pieces::test
