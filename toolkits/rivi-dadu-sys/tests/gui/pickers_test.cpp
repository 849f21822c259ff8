/*
 * Drives pickers and progress indicators through the zezi C calls and checks the GTK widgets they
 * produce. Each picker test builds a picker with a context number, changes it either through GTK,
 * as a user would, or through the setters, then compares widget state with the selections the
 * callback recorded. Those records sit in one shared list, so a picker test has to empty it before
 * relying on its contents.
 */
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using Pickers = HostWindowTest;

std::vector<std::pair<std::uint64_t, int>> g_selections;
// The ctx given at creation comes back here, so a picker made with 5 whose first item is chosen
// records {5, 0}.
void on_picker_select(uint64_t ctx, int32_t index) noexcept
{
    g_selections.emplace_back(ctx, index);
}
using Selections = std::vector<std::pair<std::uint64_t, int>>;

// The pointers are borrowed from the panel. Collect them again after set_items, as the tests do,
// because the rows change.
std::vector<GtkWidget*> children(ZeziXamlHandle panel)
{
    std::vector<GtkWidget*> out;
    for (GtkWidget* c = gtk_widget_get_first_child(panel->widget); c; c = gtk_widget_get_next_sibling(c)) out.push_back(c);
    return out;
}

// In GTK 4 a check button is not a kind of toggle button, so each needs its own getter.
bool active(GtkWidget* button)
{
    return GTK_IS_CHECK_BUTTON(button) ? gtk_check_button_get_active(GTK_CHECK_BUTTON(button))
                                       : gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button));
}

TEST_F(Pickers, DropDownDropsEmptyLabelsAndKeepsTheSelection)
{
    g_selections.clear();
    // Splitting gives Small, an empty piece, Large and another empty piece. With the empties
    // dropped, index 1 means Large.
    ZeziXamlHandle picker =
        place(zezi_picker_xaml_new(0, "Small\n\nLarge\n", 1, 5, on_picker_select), 0, 0, 150, 30);
    GtkDropDown* dropdown = GTK_DROP_DOWN(picker->widget);
    EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(dropdown)), 2u);
    EXPECT_EQ(gtk_drop_down_get_selected(dropdown), 1u);
    EXPECT_TRUE(g_selections.empty());
    gtk_drop_down_set_selected(dropdown, 0);  // the user picks Small
    EXPECT_EQ(g_selections, (Selections{{5, 0}}));
    // Writing back the index the callback just reported must not report it again, or host and
    // picker could keep answering each other.
    zezi_picker_xaml_set_selected(picker, 0);  // echo
    EXPECT_EQ(g_selections.size(), 1u);
    zezi_picker_xaml_set_selected(picker, -1);
    EXPECT_EQ(gtk_drop_down_get_selected(dropdown), GTK_INVALID_LIST_POSITION);
    g_selections.clear();
    zezi_picker_xaml_set_items(picker, "A\nB\nC");
    EXPECT_EQ(g_list_model_get_n_items(gtk_drop_down_get_model(dropdown)), 3u);
    EXPECT_EQ(gtk_drop_down_get_selected(dropdown), 0u) << "no selection becomes the first item";
    // Only the last record is compared, so extra notifications while the list is swapped are
    // tolerated.
    ASSERT_FALSE(g_selections.empty());
    EXPECT_EQ(g_selections.back(), (std::pair<std::uint64_t, int>{5, 0}));
    zezi_xaml_release(picker);
}

TEST_F(Pickers, SegmentsKeepExactlyOneChecked)
{
    g_selections.clear();
    ZeziXamlHandle picker =
        place(zezi_picker_xaml_new(1, "Day\nWeek\nMonth", 1, 8, on_picker_select), 0, 0, 240, 30);
    auto buttons = children(picker);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(active(buttons[1]));
    // Unchecking the current segment has to be reverted silently, otherwise none would be checked.
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(buttons[1]), FALSE);  // clicking the checked segment
    EXPECT_TRUE(active(buttons[1]));
    EXPECT_TRUE(g_selections.empty());
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(buttons[2]), TRUE);  // another segment
    EXPECT_EQ(g_selections, (Selections{{8, 2}}));
    EXPECT_FALSE(active(buttons[1]));
    EXPECT_TRUE(active(buttons[2]));
    zezi_picker_xaml_set_selected(picker, 7);  // out of range: nothing
    EXPECT_EQ(g_selections.size(), 1u);
    // Index 2 was checked, and two items allow at most 1, so the selection moves to 1.
    zezi_picker_xaml_set_items(picker, "One\nTwo");
    buttons = children(picker);
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_TRUE(active(buttons[1])) << "the checked index shrinks to the last item";
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(buttons[0]), TRUE);
    zezi_picker_xaml_set_items(picker, "Uno\nDos\nTres");
    buttons = children(picker);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_TRUE(active(buttons[0])) << "the first item stays checked";
    EXPECT_FALSE(active(buttons[1]));
    zezi_xaml_release(picker);
}

TEST_F(Pickers, InlineRadiosFormOneGroupPerPicker)
{
    g_selections.clear();
    ZeziXamlHandle first = place(zezi_picker_xaml_new(7, "a\nb\nc", 0, 1, on_picker_select), 0, 0, 100, 90);
    ZeziXamlHandle second =
        place(zezi_picker_xaml_new(0xFFFFFFFFu, "x\ny", 0, 2, on_picker_select), 120, 0, 100, 90);
    auto radios = children(first);
    ASSERT_EQ(radios.size(), 3u);
    EXPECT_TRUE(active(radios[0]));
    // Unlike an echo, a setter call that changes the selection does reach the callback.
    zezi_picker_xaml_set_selected(first, 2);
    EXPECT_EQ(g_selections, (Selections{{1, 2}}));
    EXPECT_FALSE(active(radios[0]));
    EXPECT_TRUE(active(children(second)[0])) << "another picker's group is untouched";
    // Here -1 leaves index 2 in place, unlike in the drop-down, which is why the two-item list
    // below ends with index 1 checked.
    zezi_picker_xaml_set_selected(first, -1);
    EXPECT_EQ(g_selections.size(), 1u);
    zezi_picker_xaml_set_items(first, "p\nq");
    radios = children(first);
    ASSERT_EQ(radios.size(), 2u);
    EXPECT_TRUE(active(radios[1]));
    zezi_picker_xaml_set_items(first, nullptr);
    EXPECT_TRUE(children(first).empty());
    zezi_picker_xaml_set_items(root, "a");  // not a picker: nothing
    zezi_xaml_release(first);
    zezi_xaml_release(second);
}

TEST_F(Pickers, ProgressBarsAndSpinners)
{
    ZeziXamlHandle spinner = zezi_xaml_progress_new(0, 500);
    EXPECT_TRUE(GTK_IS_SPINNER(spinner->widget));
    zezi_xaml_progress_set_value(spinner, 300);  // nothing to set on a spinner
    // Values count in thousandths: 500 gives a fraction of 0.5 and 250 gives 0.25.
    ZeziXamlHandle bar = zezi_xaml_progress_new(1, 500);
    ASSERT_TRUE(GTK_IS_PROGRESS_BAR(bar->widget));
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar->widget)), 0.5);
    zezi_xaml_progress_set_value(bar, 250);
    EXPECT_DOUBLE_EQ(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar->widget)), 0.25);
    zezi_xaml_release(spinner);
    zezi_xaml_release(bar);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
