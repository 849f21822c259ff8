/*
 * Checks that release_native removes an element from the tables of XamlState and gives its handle
 * back to the host, together with the panel or window that belongs to it. The tests fill the
 * tables by hand, clear the recorded calls, release one element, then compare the host calls and
 * the entries that survive. Their bodies run through on_fresh_thread, so that entries from another
 * test do not mix in.
 */
#include "rivi_dadu/release.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_spec/support.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;

// GoogleTest builds a new fixture for each test, so the host starts without handles and names its
// first one h1, which the last test relies on.
class Release : public ::testing::Test {
protected:
    FakeHost host;
};

// Puts `e` (and, as a survivor, `other`) in every element-keyed table.
void enter_everywhere(XamlState& s, XamlHandle e, XamlHandle other, XamlHandle content)
{
    const NodeKey node{3, 1};
    const NodeKey inspector{3, 2};
    // Both elements get the same kinds of entries, so a release that emptied a whole table instead
    // of erasing by key would fail the checks on the survivor.
    for (const XamlHandle h : {e, other}) {
        s.labels.borrow_mut()->emplace(h, node);
        s.nav_lists.borrow_mut()->emplace(h, std::pair{1u, 1u});
        s.page_nodes.borrow_mut()->emplace(h, node);
        s.inspector_sides.borrow_mut()->emplace(h, std::pair{node, true});
        // The value is other in both rows, so e appears here as a key alone and its release must
        // leave the row of other in place.
        s.menu_placeholders.borrow_mut()->emplace(h, other);
        s.host_placed.borrow_mut()->insert(h);
        // Two kinds per element make four registrations in total; releasing e must take both of
        // its own and leave two.
        s.gesture_registrations.borrow_mut()->insert({h, zezi::GestureKind::Tap});
        s.gesture_registrations.borrow_mut()->insert({h, zezi::GestureKind::Drag});
        s.open_covers.borrow_mut()->push_back({h, node});
        s.covers.borrow_mut()->emplace(h, node);
    }
    // From here on the entries belong to e alone, so the test can expect these tables to be empty
    // afterwards. inspector_children is keyed by the inspector's node, not by an element, so its
    // row can be found just through the node stored in InspectorParts.
    s.inspectors.borrow_mut()->emplace(e, InspectorParts{XamlHandle{}, XamlHandle{}, inspector});
    s.inspector_children.borrow_mut()->emplace(inspector, std::pair{node, std::nullopt});
    s.scroll_contents.borrow_mut()->emplace(e, content);
    // This table maps a node to an element. The row names other, so it must outlive the release of
    // e.
    s.list_contexts.borrow_mut()->emplace(NodeKey{3, 6}, other);
    *s.current_nav_view.borrow_mut() = e;
}

TEST_F(Release, TheElementLeavesEveryTableAndItsContentPanelIsReleased)
{
    on_fresh_thread([&] {
        ZeziXamlHandle content = nullptr;
        // One call yields two handles: the scroll element is returned and its content panel is
        // written to content.
        const XamlHandle scroll = from_host(zezi_xaml_scroll_new(&content, 0));
        const XamlHandle other = from_host(zezi_xaml_container_new());
        XamlState& s = xaml_state();
        enter_everywhere(s, scroll, other, from_host(content));
        std::vector<XamlHandle> hooked;
        // The hook records what it is told about, to show which elements are announced when they
        // are removed.
        zezi_spec::add_node_removal_hook(std::make_shared<const std::function<void(XamlHandle)>>(
            [&](XamlHandle h) { hooked.push_back(h); }));
        // The names are read before the release, so the expectations do not depend on looking up
        // handles that are gone.
        const std::string content_name = host.name_of(content);
        const std::string scroll_name = host.name_of(to_host(scroll));
        host.take_calls();

        release_native(scroll);

        // The content panel has to go before the scroll element it belongs to.
        EXPECT_THAT(host.take_calls(), ElementsAre("release(" + content_name + ")", "release(" + scroll_name + ")"));
        // The hook ran once, for the scroll element; its content panel is released without an
        // announcement.
        EXPECT_THAT(hooked, ElementsAre(scroll));
        EXPECT_FALSE(s.labels.borrow()->contains(scroll));
        EXPECT_FALSE(s.nav_lists.borrow()->contains(scroll));
        EXPECT_FALSE(s.page_nodes.borrow()->contains(scroll));
        EXPECT_TRUE(s.inspectors.borrow()->empty());
        EXPECT_TRUE(s.inspector_children.borrow()->empty());
        EXPECT_FALSE(s.inspector_sides.borrow()->contains(scroll));
        EXPECT_FALSE(s.menu_placeholders.borrow()->contains(scroll));
        EXPECT_FALSE(s.host_placed.borrow()->contains(scroll));
        EXPECT_TRUE(s.scroll_contents.borrow()->empty());
        // Four registrations went in, Tap and Drag for two elements, and the two of the survivor
        // are left.
        EXPECT_EQ(s.gesture_registrations.borrow()->size(), 2u);
        EXPECT_THAT(*s.open_covers.borrow(), ElementsAre(std::pair{other, NodeKey{3, 1}}));
        EXPECT_FALSE(s.covers.borrow()->contains(scroll));
        // The current view was the released element, so it must become empty rather than keep a
        // dead handle.
        EXPECT_EQ(*s.current_nav_view.borrow(), std::nullopt);
        // The survivor keeps its entries.
        EXPECT_TRUE(s.labels.borrow()->contains(other));
        EXPECT_TRUE(s.covers.borrow()->contains(other));
        EXPECT_THAT(*s.list_contexts.borrow(), ElementsAre(std::pair{NodeKey{3, 6}, other}));
        // Three handles were made: scroll, its content and other. Two were released, so one is
        // live.
        EXPECT_EQ(host.live_handles(), 1u);
    });
}

TEST_F(Release, ANavigationViewTakesItsContextsAndContentPanel)
{
    on_fresh_thread([&] {
        const XamlHandle view = from_host(zezi_xaml_container_new());
        const XamlHandle content = from_host(zezi_xaml_container_new());
        const XamlHandle page = from_host(zezi_xaml_container_new());
        XamlState& s = xaml_state();
        // The view owns a separate content panel and lists one page. The checks below tell these
        // apart: the panel goes with the view, the page does not.
        s.nav_hosts.borrow_mut()->emplace(view, NavHost{.pages = {NavPage{page, {}, {}}},
                                                        .view = view,
                                                        .content = content,
                                                        .view_node = NodeKey{1, 1}});
        s.nav_views.borrow_mut()->emplace(NodeKey{1, 1}, view);
        // This second row points at page, which is not being released, so erasing by element must
        // leave it.
        s.nav_views.borrow_mut()->emplace(NodeKey{1, 3}, page);
        const std::string content_name = host.name_of(to_host(content));
        const std::string view_name = host.name_of(to_host(view));
        host.take_calls();
        release_native(view);
        EXPECT_THAT(host.take_calls(), ElementsAre("release(" + content_name + ")", "release(" + view_name + ")"));
        EXPECT_TRUE(s.nav_hosts.borrow()->empty());
        // The row for node {1, 1} is gone and the one for {1, 3}, which names page, stays.
        EXPECT_EQ(s.nav_views.borrow()->size(), 1u);
    });
}

TEST_F(Release, ASecondaryRootDestroysOnlyItsWindow)
{
    on_fresh_thread([&] {
        const ZeziSecondaryWindow a = zezi_xaml_window_new2("A", 10, 10, 1, 0);
        const ZeziSecondaryWindow b = zezi_xaml_window_new2("B", 10, 10, 2, 0);
        const XamlHandle root_a = from_host(zezi_xaml_window2_root(a));
        const XamlHandle root_b = from_host(zezi_xaml_window2_root(b));
        // Nothing but these rows ties a root element to its window, so release_native must look
        // the root up here to learn which window to destroy.
        xaml_state().secondary_windows.borrow_mut()->assign(
            {{a, root_a, NodeKey{1, 1}, 0}, {b, root_b, NodeKey{1, 2}, 0}});
        const std::string window_name = host.name_of(a);
        const std::string root_name = host.name_of(to_host(root_a));
        host.take_calls();
        release_native(root_a);
        // The window is destroyed before its root handle is released, and neither call touches
        // window b.
        EXPECT_THAT(host.take_calls(), ElementsAre("window2_destroy(" + window_name + ")", "release(" + root_name + ")"));
        ASSERT_EQ(xaml_state().secondary_windows.borrow()->size(), 1u);
        EXPECT_EQ(xaml_state().secondary_windows.borrow()->front().window, b);
    });
}

TEST_F(Release, TheMainRootDestroysTheMainWindow)
{
    on_fresh_thread([&] {
        const ZeziHostWindow main = zezi_xaml_window_new("M", 10, 10, 0, 0);
        const XamlHandle root = from_host(zezi_xaml_window_root(main));
        *xaml_state().main_root.borrow_mut() = root;
        const std::string root_name = host.name_of(to_host(root));
        host.take_calls();
        release_native(root);
        // A root that matches main_root takes the main window with it, again window first and
        // handle second.
        EXPECT_THAT(host.take_calls(), ElementsAre("destroy_window()", "release(" + root_name + ")"));
        // The stored root is cleared too, so that no later lookup can match a handle that has been
        // given back.
        EXPECT_EQ(*xaml_state().main_root.borrow(), std::nullopt);
    });
}

TEST_F(Release, AnElementNoTableMentionsIsJustReleased)
{
    on_fresh_thread([&] {
        const XamlHandle label = from_host(zezi_xaml_label_new("x"));
        host.take_calls();
        release_native(label);
        // An element that is in no table still costs exactly one host call, the release of its own
        // handle.
        EXPECT_THAT(host.take_calls(), ElementsAre("release(h1)"));
        EXPECT_EQ(host.unknown_releases(), 0u);
    });
}

}  // namespace
