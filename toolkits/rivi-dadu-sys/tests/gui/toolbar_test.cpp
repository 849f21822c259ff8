/*
 * Drives a window's toolbar through the C interface and checks the GTK widgets it yields and the
 * reports it sends. The fixture builds one bar from a tab-separated spec, and the tests find its
 * widgets by their place in the tree, so a change to the spec or to the bar's layout shifts the
 * indices they use. User actions are imitated with GTK calls, which must report, while the
 * program's own setters must change the widgets silently. Reports land in file-wide vectors,
 * because the handlers are plain function pointers with no context argument. The fixture empties
 * those vectors before each test.
 */
#include <string>
#include <tuple>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/accelerators.hpp"
#include "shim/host.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using Report = std::tuple<std::uint64_t, int, int, std::string>;
// Each report is (item id, kind, value, text). In the tests below kind 0 is a toggle with its new
// state, kind 1 a search box edit with the whole text, and kind 2 a group with the index of the
// chosen segment.
std::vector<Report> g_reports;
std::vector<std::uint64_t> g_toolbar_menu_ids;
std::vector<std::pair<int, int>> g_toolbar_sizes;
void on_toolbar(uint64_t id, int32_t kind, int32_t value, const char* text) noexcept
{
    g_reports.emplace_back(id, kind, value, text);
}
void on_toolbar_menu(uint64_t id) noexcept
{
    g_toolbar_menu_ids.push_back(id);
}
void on_toolbar_resize(int32_t width, int32_t height) noexcept
{
    g_toolbar_sizes.emplace_back(width, height);
}

// One item per line, fields split by tabs and counted from 0: 0 is the item type, 1 the key the
// setters use, 2 the id reported, 3 enabled, 4 the checked state or selected index, 6 the image, 7
// the label, 8 the tooltip, 9 the search text, 10 the placeholder, 11 the suggestions split by
// \x1F, and 13 the area. For example, refresh reports 12 and starts enabled. The G and M lines
// open a list of their own that runs until an X line. Empty fields still need their tabs, or the
// later ones move.
constexpr const char* spec = "B\trefresh\t12\t1\t0\t\t\tRefresh\tReload all\t\t\t\t\tprimary\n"
                             "T\tread\t5\t1\t1\t\t\tRead\t\t\t\t\t\tprimary\n"
                             "F\tsearch\t3\t1\t\t\t\t\t\t\tSearch\tone\x1Ftwo\t\tsecondary\n"
                             "L\tcount\t0\t1\t\t\t\t12 items\n"
                             "-\t\t\t\t\t\t\t\t\t\t\t\t\tcontent\n"
                             "-\t\t\t\t\t\t\t\t\t\t\t\t\tsecondary\n"
                             "G\tview\t40\t1\t2\n"
                             "g\t\t\tList\ng\t\t\tCards\ng\t\t\tMagazine\nX\t\n"
                             "M\tmore\t0\t1\t\t\t\tMore\n"
                             "A\t21\t-1\t188\t1\t1\tOne\nX\t\n"
                             "B\tzezi.sidebar-toggle\t9\t1\n"
                             "B\tquiet\t0\t1\t\t\t\tQuiet\t\t\t\t\t\tsecondary\n";

class Toolbar : public HostWindowTest {
protected:
    void SetUp() override
    {
        // The base comes first because the toolbar call needs its window. The handlers go in
        // before the bar is built, so a report sent by the building itself would show up in the
        // vectors and break the exact counts in the tests.
        HostWindowTest::SetUp();
        g_reports.clear();
        g_toolbar_menu_ids.clear();
        g_toolbar_sizes.clear();
        zezi_xaml_set_toolbar_handler(on_toolbar);
        zezi_xaml_set_menu_handler(on_toolbar_menu);
        zezi_xaml_set_toolbar(window, spec);
        ASSERT_NE(window->toolbar, nullptr);
    }
    // The bar's parts: content area, spacer, primary commands, overflow button.
    GtkWidget* part(int index)
    {
        // Index 0 is the first child and each step moves one sibling on, so part(2) takes two
        // steps to the primary commands. The index must stay within 0 to 3, since the walk has no
        // check for running off the end.
        GtkWidget* child = gtk_widget_get_first_child(window->toolbar);
        for (int i = 0; i < index; ++i) child = gtk_widget_get_next_sibling(child);
        return child;
    }
    static std::vector<GtkWidget*> children(GtkWidget* box)
    {
        std::vector<GtkWidget*> out;
        for (GtkWidget* c = gtk_widget_get_first_child(box); c; c = gtk_widget_get_next_sibling(c)) out.push_back(c);
        return out;
    }
};

TEST_F(Toolbar, BuildsItemsIntoTheirAreas)
{
    EXPECT_STREQ(gtk_widget_get_name(window->toolbar), "zezi_toolbar");
    const auto content = children(part(0));
    // The label names no area and the search box names "secondary", yet both are expected in the
    // content area: the area field does not move them.
    ASSERT_EQ(content.size(), 3u);  // search box, label, content separator
    EXPECT_TRUE(GTK_IS_ENTRY(content[0]));
    EXPECT_TRUE(GTK_IS_LABEL(content[1]));
    // The content separator is a canvas with a translucent grey background, unlike the one among
    // the commands, which is a GtkSeparator.
    EXPECT_EQ(canvas_background(ZZ_CANVAS(content[2])), 0x33808080u);

    // refresh, read, the "secondary" separator, the group, the menu button;
    // the sidebar toggle made nothing.
    const auto primary = children(part(2));
    ASSERT_EQ(primary.size(), 5u);
    EXPECT_TRUE(GTK_IS_BUTTON(primary[0]));
    EXPECT_STREQ(gtk_widget_get_tooltip_text(primary[0]), "Reload all");
    EXPECT_TRUE(GTK_IS_TOGGLE_BUTTON(primary[1]));
    EXPECT_TRUE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(primary[1])));
    EXPECT_TRUE(GTK_IS_SEPARATOR(primary[2]));
    EXPECT_TRUE(GTK_IS_MENU_BUTTON(primary[4]));
    EXPECT_TRUE(gtk_widget_get_visible(part(3)));  // the overflow holds "quiet"

    // Buttons report to the menu handler; id 0 reports nothing; the menu
    // button's items report their ids and add no accelerator rows.
    g_signal_emit_by_name(primary[0], "clicked");
    // The overflow button's popover holds a box, and the "quiet" button is its first child. Its id
    // is 0, so this click must leave no entry between 12 and 21 in the list checked below.
    GtkWidget* overflow = gtk_popover_get_child(gtk_menu_button_get_popover(GTK_MENU_BUTTON(part(3))));
    g_signal_emit_by_name(gtk_widget_get_first_child(overflow), "clicked");
    // Menu items are reached as actions named by position in the "zm" group, so i0 is the first
    // item, "One", whose id is 21.
    EXPECT_TRUE(gtk_widget_activate_action(primary[4], "zm.i0", nullptr));
    EXPECT_EQ(g_toolbar_menu_ids, (std::vector<std::uint64_t>{12, 21}));
    EXPECT_EQ(accelerator_table().size(), 0u);
    EXPECT_TRUE(g_reports.empty());
}

TEST_F(Toolbar, TogglesReportUserChangesOnly)
{
    auto* read = GTK_TOGGLE_BUTTON(children(part(2))[1]);
    // The item starts checked, so this is a real change to off and gives exactly one report: id 5,
    // kind 0, value 0, empty text.
    gtk_toggle_button_set_active(read, FALSE);  // as a click does
    EXPECT_EQ(g_reports, (std::vector<Report>{{5, 0, 0, ""}}));
    zezi_xaml_toolbar_set_checked(window, "read", 1);
    EXPECT_TRUE(gtk_toggle_button_get_active(read));
    // Setting the state it already has and naming an unknown key must both pass without a report,
    // so the count stays at the single one from the click.
    zezi_xaml_toolbar_set_checked(window, "read", 1);
    zezi_xaml_toolbar_set_checked(window, "missing", 0);
    EXPECT_EQ(g_reports.size(), 1u);

    zezi_xaml_toolbar_set_enabled(window, "read", 0);
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(read)));
    zezi_xaml_toolbar_set_enabled(window, "count", 0);  // a label is no control
    EXPECT_TRUE(gtk_widget_get_sensitive(children(part(0))[1]));
}

TEST_F(Toolbar, SearchBoxReportsUserEditsOnly)
{
    GtkWidget* box = children(part(0))[0];
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(box)), "Search");
    // GTK moves position past the inserted text, so "a" goes in at 0 and "b" at 1. Each insertion
    // is one edit and reports the whole text, first "a" and then "ab".
    int position = 0;
    gtk_editable_insert_text(GTK_EDITABLE(box), "a", -1, &position);
    gtk_editable_insert_text(GTK_EDITABLE(box), "b", -1, &position);
    EXPECT_EQ(g_reports, (std::vector<Report>{{3, 1, 0, "a"}, {3, 1, 0, "ab"}}));
    // The first call gives the text already there and the second a different one. Neither may be
    // reported, or a program that echoes the text back would hear itself.
    zezi_xaml_toolbar_set_text(window, "search", "ab");
    zezi_xaml_toolbar_set_text(window, "search", "feeds");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box)), "feeds");
    EXPECT_EQ(g_reports.size(), 2u);

    GtkEntryCompletion* completion = gtk_entry_get_completion(GTK_ENTRY(box));
    GtkTreeModel* model = gtk_entry_completion_get_model(completion);
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 2);
    // The two adjacent separators enclose an empty piece, which is dropped: four pieces come in
    // and three rows are expected.
    zezi_xaml_toolbar_set_suggestions(window, "search", "x\x1F\x1Fy\x1Fz");
    // The model is read from the completion again after each update, so the test does not depend
    // on whether rows are edited in place or a new model is put in.
    model = gtk_entry_completion_get_model(completion);
    std::vector<std::string> shown;
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
        gchar* text = nullptr;
        // The model hands out a copy of the string, so each row's text is freed after it is
        // stored.
        gtk_tree_model_get(model, &row, gtk_entry_completion_get_text_column(completion), &text, -1);
        shown.emplace_back(text ? text : "(none)");
        g_free(text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"x", "y", "z"}));
    // Null clears the list but must leave a model with no rows in place.
    zezi_xaml_toolbar_set_suggestions(window, "search", nullptr);
    model = gtk_entry_completion_get_model(gtk_entry_get_completion(GTK_ENTRY(box)));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(gtk_tree_model_iter_n_children(model, nullptr), 0);
}

// A bar rebuilt while the person types in its search box (another item changed)
// keeps that box: the keys and clicks meant for it still reach it, with its focus,
// caret and text; text the program gives in a later build replaces the typed one.
TEST_F(Toolbar, ARebuiltBarKeepsTheSearchBoxThePersonTypesIn)
{
    GtkWidget* box = children(part(0))[0];
    ASSERT_TRUE(gtk_entry_grab_focus_without_selecting(GTK_ENTRY(box)));
    int position = 0;
    gtk_editable_insert_text(GTK_EDITABLE(box), "ab", -1, &position);
    // The caret goes between the two letters, a place that neither a fresh box nor one with its
    // text set again would have by default.
    gtk_editable_set_position(GTK_EDITABLE(box), 1);
    const auto focused = [&] {
        GtkWidget* focus = gtk_root_get_focus(GTK_ROOT(window->window));
        // The keyboard focus of a GtkEntry sits on the text widget inside it, so a descendant of
        // the box counts as focus too.
        return focus && (focus == box || gtk_widget_is_ancestor(focus, box));
    };
    ASSERT_TRUE(focused());

    std::string disabled = spec;
    // Both strings are 12 characters long, and only the enabled field of refresh goes from 1 to 0.
    // The search line stays as it was, with no text of its own, so the typed "ab" must survive.
    disabled.replace(disabled.find("refresh\t12\t1"), 12, "refresh\t12\t0");
    zezi_xaml_set_toolbar(window, disabled.c_str());
    EXPECT_EQ(children(part(0))[0], box);
    EXPECT_TRUE(focused()) << "the box lost the keyboard";
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box)), "ab");
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(box)), 1);
    EXPECT_FALSE(gtk_widget_get_sensitive(children(part(2))[0]));
    // position is still 2 from the first insertion, whatever the caret does, so "c" lands at the
    // end. The report also proves that the kept box is still connected to the handler, and only
    // once.
    gtk_editable_insert_text(GTK_EDITABLE(box), "c", -1, &position);
    EXPECT_EQ(g_reports, (std::vector<Report>{{3, 1, 0, "ab"}, {3, 1, 0, "abc"}}));

    std::string given = spec;
    // Putting "feeds" in front of the tab before the placeholder fills field 9, the search text,
    // and leaves the placeholder in field 10.
    given.replace(given.find("\tSearch\t"), 8, "feeds\tSearch\t");
    zezi_xaml_set_toolbar(window, given.c_str());
    EXPECT_EQ(children(part(0))[0], box);
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box)), "feeds");
    EXPECT_EQ(g_reports.size(), 2u) << "the program's text is no edit of the person's";
}

TEST_F(Toolbar, SegmentedGroupKeepsOneSegmentChecked)
{
    const auto segments = children(children(part(2))[3]);
    ASSERT_EQ(segments.size(), 3u);
    auto active = [&] {
        std::vector<int> on;
        for (GtkWidget* s : segments) on.push_back(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(s)) ? 1 : 0);
        return on;
    };
    // Field 4 of the group's line is 2, so the third segment, Magazine, starts checked.
    EXPECT_EQ(active(), (std::vector<int>{0, 0, 1}));
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(segments[0]), TRUE);
    EXPECT_EQ(active(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(g_reports, (std::vector<Report>{{40, 2, 0, ""}}));
    // GTK alone would let a toggle be switched off and leave the group with none checked. The
    // segment has to come back on, and since the choice did not change, no second report follows.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(segments[0]), FALSE);  // clicking the checked one
    EXPECT_EQ(active(), (std::vector<int>{1, 0, 0}));
    EXPECT_EQ(g_reports.size(), 1u);

    // The valid indices are 0 to 2. An index of 3 is ignored and does not clear the selection.
    zezi_xaml_toolbar_set_selected(window, "view", 3);
    EXPECT_EQ(active(), (std::vector<int>{1, 0, 0}));
    zezi_xaml_toolbar_set_selected(window, "view", 1);
    EXPECT_EQ(active(), (std::vector<int>{0, 1, 0}));
    EXPECT_EQ(g_reports.size(), 1u);

    // Groups are keyed by window: another window's group of the same key is untouched.
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second", 400, 300, 1, 0);
    ASSERT_NE(second, nullptr);
    zezi_xaml_window2_set_toolbar(second, "G\tview\t41\t1\t0\ng\t\t\tA\ng\t\t\tB\nX\n");
    zezi_xaml_toolbar_set_selected(second, "view", 1);
    EXPECT_EQ(active(), (std::vector<int>{0, 1, 0}));
    zezi_xaml_toolbar_set_selected(window, "view", 2);
    EXPECT_EQ(active(), (std::vector<int>{0, 0, 1}));
    // From the second bar's content area this steps over the spacer to the primary commands, then
    // down to the group and its first segment. That segment was checked by the spec and must be
    // off after index 1 was selected.
    GtkWidget* other = gtk_widget_get_first_child(gtk_widget_get_first_child(
        gtk_widget_get_next_sibling(gtk_widget_get_next_sibling(gtk_widget_get_first_child(second->toolbar)))));
    ASSERT_TRUE(GTK_IS_TOGGLE_BUTTON(other));
    EXPECT_FALSE(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other)));
    zezi_xaml_window2_destroy(second);
}

TEST_F(Toolbar, EmptySpecRemovesTheBarAndItsItems)
{
    // Registering reports the current size at once, so back() has an entry to read. The height
    // reported is what is left under the bar, hence less than the window's 600.
    zezi_xaml_window_on_resize(window, on_toolbar_resize);
    const int with_bar = g_toolbar_sizes.back().second;
    EXPECT_LT(with_bar, 600);
    zezi_xaml_set_toolbar(window, "");
    EXPECT_EQ(window->toolbar, nullptr);
    // No loop is pumped between the removal and this check, so the new height has to be reported
    // within the call itself.
    EXPECT_EQ(g_toolbar_sizes.back().second, 600);
    zezi_xaml_toolbar_set_text(window, "search", "x");  // forgotten: nothing happens
    int named = 0;
    // The children of the root are searched as well, because a cleared pointer alone would not
    // show that the widget has left the tree.
    for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(window->root)); c; c = gtk_widget_get_next_sibling(c))
        if (std::string(gtk_widget_get_name(c)) == "zezi_toolbar") ++named;
    EXPECT_EQ(named, 0);
}

// An item's image is a name in the images folder beside the program: in the
// content area the picture alone shows.
TEST_F(Toolbar, AnImageNameBecomesTheItemsIcon)
{
    const BundledPicture picture;
    const std::string with_image = "B\tshare\t7\t1\t0\t\t" + picture.name + "\tShare\t\t\t\t\t\tcontent\n";
    // A second spec replaces the fixture's bar as a whole, so the share button is the only item
    // left in the content area.
    zezi_xaml_set_toolbar(window, with_image.c_str());
    const auto content = children(part(0));
    ASSERT_EQ(content.size(), 1u);
    ASSERT_TRUE(GTK_IS_BUTTON(content[0]));
    // The button's child is a box holding what the button shows. One entry means that the label
    // "Share" is left out, and the picture itself is a drawing area.
    const auto dressed = children(gtk_button_get_child(GTK_BUTTON(content[0])));
    ASSERT_EQ(dressed.size(), 1u);
    EXPECT_TRUE(GTK_IS_DRAWING_AREA(dressed[0]));
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
