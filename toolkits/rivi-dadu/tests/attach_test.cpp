/*
 * Checks which host calls, size events and state changes follow when native children are attached
 * and removed. Each test makes elements on a fake host and fills the XAML state by hand with the
 * scroll, navigation or inspector entry that gives the parent its special role. It then attaches
 * or removes children and compares the recorded calls, mostly as exact ordered lists. Expected
 * strings use the host's own names for the elements, so they do not depend on how handles are
 * numbered.
 */
#include "rivi_dadu/attach.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::testing::on_fresh_thread;

using Posted = std::pair<std::optional<NodeKey>, zezi::NativeEventKind>;

// The host and the recorded events belong to the fixture, while the XAML state belongs to the
// thread, so each `run` starts with empty maps. Events pile up in `posted` across runs; a test
// that runs more than once clears it itself.
class Attach : public ::testing::Test {
protected:
    // Runs the body on a fresh UI thread whose sink records events into `posted`.
    template <class Body>
    void run(Body body)
    {
        on_fresh_thread([&] {
            install_event_sink([&](std::optional<NodeKey> t, zezi::NativeEventKind e) { posted.emplace_back(t, e); });
            body();
        });
    }
    XamlHandle make() { return from_host(zezi_xaml_container_new()); }
    std::string name(XamlHandle h) const { return host.name_of(to_host(h)); }

    FakeHost host;
    std::vector<Posted> posted;
};

TEST_F(Attach, PlainParentsAndScrollContents)
{
    run([&] {
        ZeziXamlHandle content = nullptr;
        const XamlHandle scroll = from_host(zezi_xaml_scroll_new(&content, 0));
        // This entry is what sends children of the scroll element to its inner content panel
        // instead of the element itself.
        xaml_state().scroll_contents.borrow_mut()->emplace(scroll, from_host(content));
        const XamlHandle panel = make();
        const XamlHandle child = make();
        // Drops the calls made while setting up, so the expected list begins with the first
        // attach.
        host.take_calls();
        attach_native_child(panel, child, 0);
        // The child is still in the panel here. The expected calls show that attaching does not
        // first take it out of its old parent.
        attach_native_child(scroll, child, 0);
        remove_native_child(scroll, child);
        remove_native_child(panel, child);
        const std::string c = host.name_of(content);
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("append_child(" + name(panel) + ", " + name(child) + ")",
                                "append_child(" + c + ", " + name(child) + ")",
                                "remove_child(" + c + ", " + name(child) + ")",
                                "remove_child(" + name(panel) + ", " + name(child) + ")"));
    });
}

TEST_F(Attach, StackModeShowsTheTopPageWithBackAndTitle)
{
    run([&] {
        // A size above zero is needed for the pages to get their Resized events.
        host.script.actual_size = [](ZeziXamlHandle) { return std::pair{640.0, 480.0}; };
        const XamlHandle view = make();
        const XamlHandle content = make();
        const XamlHandle first = make();
        const XamlHandle second = make();
        const NodeKey first_node{5, 1};
        const NodeKey second_node{5, 2};
        // Pages are mapped to nodes because the size event is addressed to the page's node, not to
        // its element.
        xaml_state().page_nodes.borrow_mut()->emplace(first, first_node);
        xaml_state().page_nodes.borrow_mut()->emplace(second, second_node);
        xaml_state().nav_hosts.borrow_mut()->emplace(view, NavHost{.view = view, .content = content, .stack_mode = true});
        host.take_calls();
        attach_native_child(view, first, 0);  // index 0 is a page in stack mode
        attach_native_child(view, second, 1);
        const std::string f = name(first), s = name(second), v = name(view), c = name(content);
        // With one page Back stays hidden. The second page hides the first, shows itself and turns
        // Back on. The title is empty because none was stored. In the raw strings the first
        // closing parenthesis followed by a quote ends the literal, so the view's name can be
        // joined on.
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("append_child(" + c + ", " + f + ")", "actual_size(" + c + ")",
                                "set_visible(" + f + ", 1)", "nav_set_back_visible(" + v + ", 0)",
                                R"(nav_set_title()" + v + R"(, ""))", "append_child(" + c + ", " + s + ")",
                                "actual_size(" + c + ")", "set_visible(" + f + ", 0)",
                                "set_visible(" + s + ", 1)", "nav_set_back_visible(" + v + ", 1)",
                                R"(nav_set_title()" + v + R"(, ""))"));
        // One event for each attached page, carrying the size of the content panel.
        EXPECT_THAT(posted, ElementsAre(Posted{first_node, zezi::ev::Resized{640, 480}},
                                        Posted{second_node, zezi::ev::Resized{640, 480}}));
        remove_native_child(view, second);
        // Taking off the top page uncovers the one below and hides Back again. The size is not
        // read a second time, so the uncovered page gets no new event.
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("remove_child(" + c + ", " + s + ")", "set_visible(" + f + ", 1)",
                                "nav_set_back_visible(" + v + ", 0)", R"(nav_set_title()" + v + R"(, ""))"));
    });
}

TEST_F(Attach, PaneSlotAndPageModeSelection)
{
    run([&] {
        const XamlHandle view = make();
        const XamlHandle content = make();
        const XamlHandle pane = make();
        const XamlHandle a = make();
        const XamlHandle b = make();
        // Page 5 does not exist in this view, which lets the test see how a selection past the end
        // is treated.
        xaml_state().nav_hosts.borrow_mut()->emplace(
            view, NavHost{.view = view, .content = content, .selected_page = 5, .page_mode = true});
        host.take_calls();
        // In page mode index 0 is the pane slot, so the child becomes the pane header and is not
        // appended to the content panel.
        attach_native_child(view, pane, 0);
        EXPECT_THAT(host.take_calls(), ElementsAre("nav_set_pane_header(" + name(view) + ", " + name(pane) + ")"));
        EXPECT_TRUE(xaml_state().host_placed.borrow()->contains(pane));
        attach_native_child(view, a, 1);
        attach_native_child(view, b, 2);
        // The selection of 5 falls back to the last page present: `a` while it is alone, then `b`
        // once there are two, with `a` hidden again.
        EXPECT_THAT(host.calls_starting("set_visible("),
                    ElementsAre("set_visible(" + name(a) + ", 1)", "set_visible(" + name(a) + ", 0)",
                                "set_visible(" + name(b) + ", 1)"));
        EXPECT_TRUE(posted.empty());  // no size yet, and pages without a node get none
        // Changing the stored selection has no visible effect by itself; the call below applies
        // it, with one visibility call for each page.
        xaml_state().nav_hosts.borrow_mut()->at(view).selected_page = 0;
        host.take_calls();
        nav_show_selected_page(view);
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("set_visible(" + name(a) + ", 1)", "set_visible(" + name(b) + ", 0)"));
        remove_native_child(view, pane);
        // The view's pane slot is emptied, not its content panel.
        EXPECT_THAT(host.take_calls(), ElementsAre("nav_set_pane_header(" + name(view) + ", null)",
                                                   "set_visible(" + name(a) + ", 1)", "set_visible(" + name(b) + ", 0)"));
        // Both records of the pane have to go, the host-placed mark and the view's own slot, or
        // the view would still count it as its pane.
        EXPECT_FALSE(xaml_state().host_placed.borrow()->contains(pane));
        EXPECT_FALSE(xaml_state().nav_hosts.borrow()->at(view).pane_child);
    });
}

TEST_F(Attach, InspectorPartsByMarkOrIndex)
{
    run([&] {
        host.script.actual_size = [](ZeziXamlHandle) { return std::pair{300.0, 200.0}; };
        const NodeKey inspector_node{7, 1};
        const NodeKey pane_node{7, 2};
        const XamlHandle inspector = make();
        const XamlHandle content = make();
        const XamlHandle pane = make();
        const XamlHandle marked = make();
        const XamlHandle unmarked = make();
        xaml_state().inspectors.borrow_mut()->emplace(inspector, InspectorParts{content, pane, inspector_node});
        // The pair holds the content child first and the pane child second; both start empty.
        xaml_state().inspector_children.borrow_mut()->emplace(inspector_node, std::pair{std::nullopt, std::nullopt});
        // `true` marks the child as the pane side, and the node is the one to be told its size.
        xaml_state().inspector_sides.borrow_mut()->emplace(marked, std::pair{pane_node, true});
        host.take_calls();
        attach_native_child(inspector, marked, 0);  // the mark wins over the index
        // Attached at index 0, yet recorded in the second slot, so the mark decided.
        EXPECT_EQ(xaml_state().inspector_children.borrow()->at(inspector_node).second, pane_node);
        EXPECT_THAT(posted, ElementsAre(Posted{pane_node, zezi::ev::Resized{300, 200}}));
        remove_native_child(inspector, marked);  // and leaves the inspector's slot
        EXPECT_EQ(xaml_state().inspector_children.borrow()->at(inspector_node).second, std::nullopt);
        attach_native_child(inspector, unmarked, 1);  // unmarked: index 1 is the pane, but no size event
        remove_native_child(inspector, unmarked);     // unmarked children leave whichever panel holds them
        EXPECT_EQ(posted.size(), 1u);
        EXPECT_THAT(host.calls_starting("append_child("),
                    ElementsAre("append_child(" + name(pane) + ", " + name(marked) + ")",
                                "append_child(" + name(pane) + ", " + name(unmarked) + ")"));
        // Nothing records where an unmarked child went, so its removal is tried on the content
        // panel first and then on the pane.
        EXPECT_THAT(host.calls_starting("remove_child("),
                    ElementsAre("remove_child(" + name(pane) + ", " + name(marked) + ")",
                                "remove_child(" + name(content) + ", " + name(unmarked) + ")",
                                "remove_child(" + name(pane) + ", " + name(unmarked) + ")"));
    });
}


TEST_F(Attach, APartReportsItsSizeOnlyOnceItHasOne)
{
    struct Case {
        double w, h;
        bool posted;
    };
    // Either side being 0 holds the event back, so both must be above zero. The last case shows
    // that less than one pixel is enough and that the size is passed on unrounded.
    const Case cases[] = {{0, 200, false}, {300, 0, false}, {1, 1, true}, {0.5, 300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
        // The list outlives each run, so an event from one case would otherwise count in the next.
        posted.clear();
        run([&] {
            host.script.actual_size = [&c](ZeziXamlHandle) { return std::pair{c.w, c.h}; };
            const NodeKey inspector_node{7, 1};
            const NodeKey pane_node{7, 2};
            const XamlHandle inspector = make();
            const XamlHandle child = make();
            // The two panels need no names, as this test looks at events and not at calls.
            xaml_state().inspectors.borrow_mut()->emplace(inspector, InspectorParts{make(), make(), inspector_node});
            xaml_state().inspector_sides.borrow_mut()->emplace(child, std::pair{pane_node, true});
            attach_native_child(inspector, child, 0);
            if (c.posted)
                EXPECT_THAT(posted, ElementsAre(Posted{pane_node, zezi::ev::Resized{c.w, c.h}}));
            else
                EXPECT_TRUE(posted.empty());
        });
    }
}

}  // namespace
