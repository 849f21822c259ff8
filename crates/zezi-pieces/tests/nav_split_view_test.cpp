// The split view's build on the recording back end (its levels: no back
// requests or reported modes, the rest at 2).
#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/toolbar.hpp"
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

// A split view with a search field and one toolbar item, and what reached the
// window toolbar.
struct ToolbarEnv : PieceEnv {
    duro_vereveza::Signal<std::optional<std::string>> selection = signal_new(std::optional<std::string>("a"));
    duro_vereveza::Signal<std::string> text = signal_new(std::string("old"));
    NodeKey nav;

    explicit ToolbarEnv(bool with_search, bool toggle = true)
    {
        NavSplitView view(selection);
        view.sidebar.sidebar_item("a", "A", std::nullopt,
                                  std::make_shared<const std::function<PieceBox()>>([] { return PieceBox(Leaf()); }));
        ToolbarItem refresh;
        refresh.id = "refresh";
        refresh.label = TextSource("Refresh");
        view.toolbar_items.push_back(ToolbarItems(std::vector{refresh}));
        view.sidebar_toggle = toggle;
        if (with_search) view.search = SearchField(text);
        nav = std::move(view).with_search_placeholder("zezi-toggle-sidebar").build(ft.root);
        loop.run_until_idle();
    }

    const zezi::ToolbarEntries& records() { return ft.fake.toolbars.at(ft.window.value); }
    std::vector<std::string> ids()
    {
        std::vector<std::string> out;
        for (const zezi::ToolbarRecord& r : records()) out.push_back(r.id);
        return out;
    }
    const zezi::ToolbarRecord& record(std::string_view id)
    {
        for (const zezi::ToolbarRecord& r : records())
            if (r.id == id) return r;
        throw std::runtime_error("no toolbar record");
    }
};

TEST(NavSplitViewToolbar, ToggleSearchAndItemsReachTheWindowToolbar)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        std::vector<std::string> ids = env.ids();
        std::ranges::sort(ids);
        EXPECT_EQ(ids, (std::vector<std::string>{"refresh", "zezi.search", "zezi.sidebar-toggle"}));
        const zezi::ToolbarRecord& search = env.record("zezi.search");
        EXPECT_EQ(search.placement, 4);
        const auto* field = std::get_if<zezi::tb::Search>(&search.content);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->text, "old");
        EXPECT_FALSE(field->placeholder.empty());
        EXPECT_EQ(search.label, field->placeholder);
    });
    on_fresh_thread([] {
        ToolbarEnv env(false, false);
        EXPECT_EQ(env.ids(), (std::vector<std::string>{"refresh"}));
    });
}

TEST(NavSplitViewToolbar, TypedTextIsNotEchoedProgramTextIsSentOnce)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        const zezi::ActionId action = env.record("zezi.search").action;
        env.ft.fake.toolbar_updates.clear();

        zezi::toolbar_invoke_action(action, zezi::ToolbarValue(std::string("typed")));
        env.loop.run_until_idle();
        EXPECT_EQ(env.text.get_untracked(), "typed");
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());

        zezi::toolbar_invoke_action(action, zezi::ToolbarValue(true));  // not a text: ignored
        env.loop.run_until_idle();
        EXPECT_EQ(env.text.get_untracked(), "typed");

        env.text.set("typed");  // unchanged: nothing to send
        env.loop.run_until_idle();
        EXPECT_TRUE(env.ft.fake.toolbar_updates.empty());

        env.text.set("from program");
        env.loop.run_until_idle();
        ASSERT_EQ(env.ft.fake.toolbar_updates.size(), 1u);
        EXPECT_EQ(env.ft.fake.toolbar_updates[0],
                  (zezi::ToolbarUpdate{"zezi.search", zezi::tu::SetText{"from program"}}));
    });
}

TEST(NavSplitViewToolbar, ARebuiltBarShowsTheTypedText)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        zezi::toolbar_invoke_action(env.record("zezi.search").action, zezi::ToolbarValue(std::string("typed")));
        env.loop.run_until_idle();
        // Another part of the window adds an item: the whole bar is installed again.
        zezi::ToolbarRecord extra;
        extra.id = "extra";
        zezi::toolbar_add_items_ungated(zezi::ToolbarTarget{0, env.ft.root}, {extra});
        env.loop.run_until_idle();
        const std::vector<std::string> ids = env.ids();
        ASSERT_NE(std::ranges::find(ids, "extra"), ids.end());
        EXPECT_EQ(std::get<zezi::tb::Search>(env.record("zezi.search").content).text, "typed");
    });
}

TEST(NavSplitViewToolbar, SearchEventsFromTheNavigationViewWriteTheText)
{
    on_fresh_thread([] {
        ToolbarEnv env(true);
        zezi::testing::RecordingBackend::emit(env.nav, zezi::ev::SearchText{"from view"});
        env.loop.run_until_idle();
        EXPECT_EQ(env.text.get_untracked(), "from view");
    });
}

}  // namespace
}  // namespace zezi_pieces::test
