// End-to-end cases: real pointer and key events from the X server (XTest), the
// one input path that emitting signals cannot reach.
#include <tuple>
#include <vector>

#include "shim/accelerators.hpp"
#include "shim/navigation.hpp"
#include "shim/reorder.hpp"

#include "e2e/end_to_end.hpp"

namespace rivi_dadu_sys::testing {
namespace {

// The callbacks in these tests capture nothing, so they record into vectors outside the test body.
// A test clears the vector it uses before it starts, as the vector outlives it.
std::vector<std::uint64_t> g_clicks;

TEST_F(EndToEnd, APointerClickReachesTheButtonsCallback)
{
    g_clicks.clear();
    ZeziXamlHandle button = place(zezi_xaml_button_new("Go", 77, [](uint64_t ctx) noexcept { g_clicks.push_back(ctx); }),
                                  100, 100, 120, 40);
    pump_frame();
    // The button is 120 × 40, so (60, 20) is its centre. The frame pumped just before lets the
    // layout settle; screen_point reads the position from that layout.
    const auto [x, y] = screen_point(button, 60, 20);
    press(x, y);
    release();
    // The click travels through the X server and returns as an event, so nothing has been recorded
    // when release() returns. The loop has to run until the callback was called.
    ASSERT_TRUE(pump_until([] { return !g_clicks.empty(); }));
    EXPECT_EQ(g_clicks, std::vector<std::uint64_t>{77});
    zezi_xaml_release(button);
}

// The value and the final flag of each slider report. The flag is 1 on the report that ends an
// interaction.
std::vector<std::pair<double, int>> g_slides;

TEST_F(EndToEnd, LettingGoOfTheSliderReportsTheFinalValue)
{
    g_slides.clear();
    ZeziXamlHandle slider = place(
        zezi_xaml_slider_new(0, 0, 100, 0, 1, [](uint64_t, double v, int32_t f) noexcept { g_slides.emplace_back(v, f); }),
        50, 200, 400, 40);
    pump_frame();
    const auto [x0, y0] = screen_point(slider, 10, 20);
    const auto [x1, y1] = screen_point(slider, 300, 20);
    // Press, move and release are separated by frames so that the slider handles them one after
    // another. The drag runs from 10 to 300 on a slider 400 wide, so its value must end above 0 on
    // the scale from 0 to 100.
    press(x0, y0);
    pump_frame();
    move(x1, y1);
    pump_frame();
    release();
    ASSERT_TRUE(pump_until([] { return !g_slides.empty() && g_slides.back().second == 1; }));
    EXPECT_GT(g_slides.back().first, 0);
    int finals = 0;
    // The flag is added up as a number: reports flagged 0, 0, 1 give 1. A second final report
    // would give 2, and the last report alone would not show that.
    for (const auto& s : g_slides) finals += s.second;
    EXPECT_EQ(finals, 1) << "one final report per interaction";
    zezi_xaml_release(slider);
}

TEST_F(EndToEnd, AcceleratorRowsRunBeforeTheFocusedWidget)
{
    static int runs = 0;
    // The table outlives the test, so it is emptied here and again at the end. Rows left by
    // another test could otherwise take the key, and this row could run in a later one.
    accelerator_table().clear();
    accelerator_table().add({0xBC, ModCtrl, [] { ++runs; }});
    ZeziXamlHandle box = place(zezi_xaml_textbox_new("", "", 5, nullptr), 10, 10, 200, 34);
    zezi_xaml_focus(box, 1);
    pump_frame();
    const auto [x, y] = screen_point(box, 20, 10);
    move(x, y);  // keyboard focus follows the pointer on a bare X server
    pump_frame();
    // The modifier goes down before the comma and up after it, so the comma arrives with Ctrl
    // held. XTest has no modifier argument that could say so.
    key(XK_Control_L, true);
    key(XK_comma, true);
    key(XK_comma, false);
    key(XK_Control_L, false);
    ASSERT_TRUE(pump_until([] { return runs == 1; }));
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box->widget)), "") << "the text box never saw the key";
    // Ctrl+Shift+comma is another combination: it reaches the text box instead.
    key(XK_Control_L, true);
    key(XK_Shift_L, true);
    key(XK_comma, true);
    key(XK_comma, false);
    key(XK_Shift_L, false);
    key(XK_Control_L, false);
    key(XK_a, true);
    key(XK_a, false);
    // The plain "a" marks the end of the input. Keys are handled in the order sent, so once it is
    // in the box the Ctrl+Shift+comma before it has been dealt with, and the count below proves
    // that the row did not run again. The exact text also shows that the chord inserted nothing.
    ASSERT_TRUE(pump_until([&] { return std::string(gtk_editable_get_text(GTK_EDITABLE(box->widget))) == "a"; }));
    EXPECT_EQ(runs, 1);
    accelerator_table().clear();
    zezi_xaml_release(box);
}

// The context and the code of each focus report. Code 2 is the one that Enter gives.
std::vector<std::pair<std::uint64_t, int>> g_focus_codes;

TEST_F(EndToEnd, EnterIsReportedByTextBoxesAndTextAreas)
{
    ZeziXamlHandle box = place(zezi_xaml_textbox_new("", "", 0, nullptr), 10, 10, 200, 34);
    ZeziXamlHandle area = place(zezi_textarea_xaml_new("", "", 0, nullptr), 10, 80, 200, 100);
    // The same steps run for both elements. The context, 1 for the box and 2 for the area, tells
    // whose report came in.
    for (const auto& [element, ctx] : {std::pair{box, 1u}, std::pair{area, 2u}}) {
        g_focus_codes.clear();
        zezi_xaml_enable_focus(element, ctx, [](uint64_t c, int32_t code) noexcept { g_focus_codes.emplace_back(c, code); });
        pump_frame();
        const auto [x, y] = screen_point(element, 20, 15);
        press(x, y);
        release();
        // The click focuses the element, and that alone brings a first report. Waiting for it
        // shows that the element has the keyboard, and it also makes back() valid in the next
        // wait, since back() on an empty vector is undefined.
        ASSERT_TRUE(pump_until([] { return !g_focus_codes.empty(); }));
        key(XK_Return, true);
        key(XK_Return, false);
        ASSERT_TRUE(pump_until([] { return g_focus_codes.back().second == 2; })) << "element " << ctx;
        EXPECT_EQ(g_focus_codes.back().first, ctx);
    }
    // Enter still reaches the area: it starts a new line.
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(GTK_TEXT_VIEW(gtk_root_get_focus(gtk_widget_get_root(area->widget))));
    // The buffer is found through the focused widget, which is the area's text view because the
    // area came last in the loop. Its single character is the line break from Return.
    EXPECT_EQ(gtk_text_buffer_get_char_count(buffer), 1);
    zezi_xaml_release(box);
    zezi_xaml_release(area);
}

// The kind and the value of each dialog result. Buttons count from 0, so the third of three has
// the value 2.
std::vector<std::pair<int, int>> g_dialog_results;

TEST_F(EndToEnd, EscapeClosesADialogLikeItsCloseButton)
{
    g_dialog_results.clear();
    zezi_xaml_set_result_handler([](ZeziResultSink, int32_t kind, int32_t value, const char*) noexcept -> int64_t {
        g_dialog_results.emplace_back(kind, value);
        return 0;
    });
    // The sink is just a number cast to a pointer, and the handler above leaves it unused. The
    // labels are joined by \x1F; each literal ends right after the escape because a hex escape
    // runs on through any hex digits that follow it.
    zezi_xaml_present_dialog(reinterpret_cast<ZeziResultSink>(std::uintptr_t{0x1001}), "Delete?", "",
                             "Delete\x1F" "Keep\x1F" "Later", "", window);
    GtkWidget* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] {
        GListModel* windows = gtk_window_get_toplevels();
        for (guint i = 0; i < g_list_model_get_n_items(windows) && !dialog; ++i) {
            // g_list_model_get_item returns a new reference, dropped at the end of the pass. The
            // pointer kept in dialog stays usable because GTK holds its own reference to an open
            // toplevel.
            auto* w = static_cast<GtkWidget*>(g_list_model_get_item(windows, i));
            // A window that is not mapped yet is passed over and looked at again on the next try.
            // The steps below need the dialog on the screen, with a surface and a size.
            if (w != GTK_WIDGET(zezi_xaml_main_window()) && gtk_widget_get_mapped(w)) dialog = w;
            g_object_unref(w);
        }
        return dialog != nullptr;
    }));
    pump_frame();
    // Keys go to the window under the pointer.
    const ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(dialog)));
    int x = 0, y = 0;
    ::Window child = 0;
    // Half the width and half the height give the dialog's centre, turned into root coordinates
    // for move(). A position on the dialog itself is needed because the pointer decides which
    // window gets Escape.
    XTranslateCoordinates(m_display, xid, DefaultRootWindow(m_display), gtk_widget_get_width(dialog) / 2,
                          gtk_widget_get_height(dialog) / 2, &x, &y, &child);
    move(x, y);
    pump_frame();
    key(XK_Escape, true);
    key(XK_Escape, false);
    ASSERT_TRUE(pump_until([] { return !g_dialog_results.empty(); }));
    // Closing a three-button dialog counts as its third button.
    EXPECT_EQ(g_dialog_results, (std::vector<std::pair<int, int>>{{1, 2}}));
    zezi_xaml_set_result_handler(nullptr);
}

// The ids of the menu items picked, in order.
std::vector<std::uint64_t> g_menu_picks;

// GtkWindow binds both chords to its interactive debugger, ahead of the bar's
// shortcuts; the bar's items must get them, and no debugger window open.
TEST_F(EndToEnd, TheToolkitsDebuggingKeysGoToTheMenuBar)
{
    g_menu_picks.clear();
    zezi_xaml_set_menu_handler([](uint64_t id) noexcept { g_menu_picks.push_back(id); });
    // The second field of an A line is the id that the menu handler receives, so the two items
    // here report 41 and 42.
    zezi_xaml_set_menubar(window, "S\t0\t-1\t0\t0\t1\tFile\n"
                                  "A\t41\t-1\t73\t3\t1\tImport\t\t-1\n"
                                  "A\t42\t-1\t68\t3\t1\tDuplicate\t\t-1\n"
                                  "E\t0\t-1\t0\t0\t1\t\n");
    pump_frame();
    const auto [x, y] = screen_point(root, 200, 200);
    move(x, y);  // keyboard focus follows the pointer on a bare X server
    pump_frame();
    // Each chord is let go completely before the next begins, so the second starts from no held
    // keys. The picks must arrive in the same order: 41 for I, then 42 for D.
    for (const KeySym letter : {XK_i, XK_d}) {
        key(XK_Control_L, true);
        key(XK_Shift_L, true);
        key(letter, true);
        key(letter, false);
        key(XK_Shift_L, false);
        key(XK_Control_L, false);
    }
    ASSERT_TRUE(pump_until([] { return g_menu_picks.size() == 2; }));
    EXPECT_EQ(g_menu_picks, (std::vector<std::uint64_t>{41, 42}));
    // The list covers the toplevels of the whole process, so the main window alone gives 1. A
    // window left open by an earlier test would be counted here too, which is why tests must close
    // what they open.
    GListModel* toplevels = gtk_window_get_toplevels();
    EXPECT_EQ(g_list_model_get_n_items(toplevels), 1u) << "a debugger window opened";
    zezi_xaml_set_menubar(window, "");
    zezi_xaml_set_menu_handler(nullptr);
}

// The states reported for the main window; the wait below looks for state 2.
std::vector<int> g_main_activation;
// The context and the active flag reported for the second window: 1 when it gains the keyboard, 0
// when it loses it.
std::vector<std::pair<std::uint64_t, int>> g_second_activation;

TEST_F(EndToEnd, ActivationFollowsTheKeyboardFocus)
{
    g_main_activation.clear();
    g_second_activation.clear();
    // Both handlers are in place before the second window exists, so its first activation cannot
    // be missed.
    zezi_xaml_set_activate_handler([](int32_t state) noexcept { g_main_activation.push_back(state); });
    zezi_xaml_set_window2_handlers(nullptr, nullptr, [](uint64_t ctx, int32_t active) noexcept {
        g_second_activation.emplace_back(ctx, active);
    });
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second", 200, 150, 9, 0);
    ASSERT_NE(second, nullptr);
    // No window manager places it: move it beside the main window.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(second->window));
    // The request goes straight to the X window, past GTK. At x = 1000 the second window is meant
    // to lie clear of the main one, so that the pointer can be over one without being over the
    // other.
    XMoveWindow(m_display, gdk_x11_surface_get_xid(surface), 1000, 100);
    XFlush(m_display);
    ZeziXamlHandle second_root = zezi_xaml_window2_root(second);
    pump_frame();

    const auto [sx, sy] = screen_point(second_root, 100, 75);
    // screen_point asks the server over the same connection, and requests on a connection are
    // handled in order, so the answer already includes the move. A smaller x would mean that the
    // window is not where the pointer is about to go.
    ASSERT_GE(sx, 1000);
    move(sx, sy);
    ASSERT_TRUE(pump_until([] { return !g_second_activation.empty() && g_second_activation.back().second == 1; }));
    EXPECT_EQ(g_second_activation.back().first, 9u);
    // Bringing the main window forward moves the keyboard focus back to it.
    zezi_xaml_window_activate(window);
    ASSERT_TRUE(pump_until([] { return !g_main_activation.empty() && g_main_activation.back() == 2; }));
    // The two reports come through separate handlers, so neither wait implies the other. back() is
    // valid here because the first wait required an entry in this vector.
    ASSERT_TRUE(pump_until([] { return g_second_activation.back().second == 0; }));
    EXPECT_EQ(g_second_activation.back().first, 9u);
    zezi_xaml_release(second_root);
    zezi_xaml_window2_destroy(second);
}

// The context and the item index of each selection reported by a navigation menu.
std::vector<std::pair<std::uint64_t, int>> g_nav_selections;

TEST_F(EndToEnd, APointerClickOnANavigationItemReportsIt)
{
    g_nav_selections.clear();
    ZeziXamlHandle nav = place(zezi_xaml_nav_new(
                                   31, [](uint64_t ctx, int32_t index) noexcept { g_nav_selections.emplace_back(ctx, index); },
                                   nullptr, nullptr, nullptr, 0),
                               0, 0, 800, 600);
    zezi_xaml_nav_set_items(nav, "Today\nStarred", "", "", "", "", "", "", "Smart feeds\n");
    pump_frame();
    // The entries include headers: 0 is "Smart feeds", 1 is Today, 2 is Starred. The reported
    // index counts items alone, so a click on entry 2 must report 1. make_handle wraps the row for
    // screen_point, and that handle is released separately at the end.
    ZeziXamlHandle item = make_handle(nav_view_of(nav->widget)->entries[2].widget);
    const auto [x, y] = screen_point(item, 40, 10);
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return !g_nav_selections.empty(); }));
    EXPECT_EQ(g_nav_selections, (std::vector<std::pair<std::uint64_t, int>>{{31, 1}}));
    zezi_xaml_release(item);
    zezi_xaml_release(nav);
}

// The sidebar is one Tab stop: a click gives its row the keyboard, the arrows,
// Home and End move the selection through the items (past headers) as clicks
// do, the focus shows, and Tab leaves the menu in one press.
TEST_F(EndToEnd, KeysMoveTheSidebarSelectionAndTabLeavesItInOnePress)
{
    g_nav_selections.clear();
    ZeziXamlHandle nav = place(zezi_xaml_nav_new(
                                   31, [](uint64_t ctx, int32_t index) noexcept { g_nav_selections.emplace_back(ctx, index); },
                                   nullptr, nullptr, nullptr, 0),
                               0, 0, 600, 600);
    // The button lies to the right of the 600-wide menu and gives Tab somewhere to go.
    ZeziXamlHandle after = place(zezi_xaml_button_new("After", 1, nullptr), 650, 10, 100, 40);
    zezi_xaml_nav_set_items(nav, "Today\nStarred\nA\nB\nC", "", "", "", "", "", "", "Smart feeds\n\nFeeds");
    pump_frame();
    NavView& view = *nav_view_of(nav->widget);
    // Collects the rows without the headers, so that a position in this vector equals the index
    // the callback reports.
    std::vector<GtkWidget*> items;
    for (const NavMenuEntry& entry : view.entries)
        if (entry.kind == EntryKind::Item) items.push_back(entry.widget);
    auto item = [&](int index) { return items[std::size_t(index)]; };
    int focusable = 0;
    // Only one row may be focusable at a time. If each of the five were, Tab would walk through
    // them all before it left the menu.
    for (const NavMenuEntry& entry : view.entries) focusable += gtk_widget_get_focusable(entry.widget) ? 1 : 0;
    EXPECT_EQ(focusable, 1) << "one Tab stop";

    ZeziXamlHandle today = make_handle(item(0));
    const auto [x, y] = screen_point(today, 40, 10);
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return !g_nav_selections.empty(); }));
    // The report and the focus are waited for separately. The keys below work on the focused row,
    // so sending them after the report alone could be too early.
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(item(0)); })) << "a click gives the row the keyboard";

    using Selections = std::vector<std::pair<std::uint64_t, int>>;
    // Each step pairs a key with the item selected after it. From item 0 the path is 1, 2, 1, 4,
    // 4, 0, 0: Down on the last item and Up on the first stay where they are.
    const struct {
        KeySym key;
        int item;
    } steps[] = {{XK_Down, 1}, {XK_Down, 2}, {XK_Up, 1}, {XK_End, 4}, {XK_Down, 4}, {XK_Home, 0}, {XK_Up, 0}};
    Selections expected{{31, 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        // A key that leaves the selection in place must not report. The click and the seven steps
        // therefore give six entries: 0, 1, 2, 1, 4, 0.
        if (expected.back().second != step.item) expected.emplace_back(31, step.item);
        key(step.key, true);
        key(step.key, false);
        // In a step that stays put, this condition holds even before the key has been handled. A
        // stray report from such a step shows up in a later comparison, at the latest in the one
        // after Tab.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(item(step.item)) && g_nav_selections == expected; }))
            << g_nav_selections.size() << " selections";
        EXPECT_EQ(view.selected, item(step.item));
    }
    // Having the focus is not the same as showing it: GTK also requires the window's focus-visible
    // setting to be on.
    EXPECT_TRUE(gtk_widget_has_visible_focus(item(0))) << "the focus shows";
    pump_frame();

    key(XK_Tab, true);
    key(XK_Tab, false);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(after->widget); })) << "one Tab leaves the sidebar";
    // Leaving with Tab moves the focus only; the selection reports stay as they were.
    EXPECT_EQ(g_nav_selections, expected);
    zezi_xaml_release(today);
    zezi_xaml_release(after);
    zezi_xaml_release(nav);
}

// In a menu far longer than its pane, the keys reach items whose rows were not
// built yet: each comes into view with the selection and the focus, and the
// wheel brings the rows below into view to be clicked.
TEST_F(EndToEnd, KeysAndTheWheelReachTheRowsOfALongSidebar)
{
    g_nav_selections.clear();
    ZeziXamlHandle nav =
        place(zezi_xaml_nav_new(
                  31, [](uint64_t ctx, int32_t index) noexcept { g_nav_selections.emplace_back(ctx, index); },
                  nullptr, nullptr, nullptr, 0),
              0, 0, 600, 600);
    constexpr int count = 600;
    std::string titles;
    // The titles run from "Feed 0" to "Feed 599", with a line break between them and none at the
    // end. No headers are given below, so here an entry's index is also its item index, and the
    // rest of the test uses one for the other.
    for (int i = 0; i < count; ++i) titles += (i > 0 ? "\n" : "") + ("Feed " + std::to_string(i));
    zezi_xaml_nav_set_items(nav, titles.c_str(), "", "", "", "", "", "", "");
    pump_frame();
    NavView& view = *nav_view_of(nav->widget);
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.menu_scroll));
    // True if the row is built and lies wholly inside the visible part of the menu. The bounds are
    // relative to the menu's content, so they are compared with the scroll position: with the
    // scroll at 1000 and a page of 500, a row from 990 to 1030 fails and one from 1000 to 1040
    // passes. A row that is not built has a null widget, which has to be tested before its bounds
    // are computed.
    const auto in_view = [&](int item) {
        GtkWidget* row = view.entries[std::size_t(item)].widget;
        graphene_rect_t bounds{};
        const double top = gtk_adjustment_get_value(scroll);
        return row && gtk_widget_compute_bounds(row, view.menu, &bounds) && bounds.origin.y >= top &&
               bounds.origin.y + bounds.size.height <= top + gtk_adjustment_get_page_size(scroll);
    };
    ZeziXamlHandle first = make_handle(view.entries[0].widget);
    const auto [x, y] = screen_point(first, 40, 10);
    zezi_xaml_release(first);
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return !g_nav_selections.empty(); }));
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(view.entries[0].widget); }));
    // Page Down moves by as many rows as the pane shows whole.
    graphene_rect_t first_row{}, second_row{};
    ASSERT_TRUE(gtk_widget_compute_bounds(view.entries[0].widget, view.menu, &first_row));
    ASSERT_TRUE(gtk_widget_compute_bounds(view.entries[1].widget, view.menu, &second_row));
    // The distance between two row tops includes any gap between the rows. The cast drops a row
    // that shows in part: a page of 590 with tops 40 apart gives 14.75, so 14.
    const int rows_shown = int(gtk_adjustment_get_page_size(scroll) / (second_row.origin.y - first_row.origin.y));
    // Makes sure that the pane has a real height; with a tiny one the Page Down step would prove
    // little.
    ASSERT_GT(rows_shown, 5);

    const struct {
        KeySym key;
        int item;
    } steps[] = {{XK_End, count - 1}, {XK_Up, count - 2}, {XK_Home, 0}, {XK_Page_Down, rows_shown}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.item);
        // Every step here changes the selection, so a last report that differs from this one means
        // the key was handled. The items run from 0 to 599, 598, 0 and then rows_shown.
        const int before = g_nav_selections.back().second;
        key(step.key, true);
        key(step.key, false);
        ASSERT_TRUE(pump_until([&] { return g_nav_selections.back().second != before; }));
        const int item = g_nav_selections.back().second;
        EXPECT_EQ(item, step.item);
        // The selection can be reported before the row is laid out and scrolled to, so view and
        // focus get a wait of their own. The widget is looked up again on each try because the
        // entry may gain it only then.
        ASSERT_TRUE(pump_until([&] {
            return in_view(item) && gtk_widget_has_focus(view.entries[std::size_t(item)].widget);
        })) << "item "
            << item << " shows, focused: " << in_view(item) << " "
            << gtk_widget_has_focus(view.entries[std::size_t(item)].widget) << " "
            << gtk_adjustment_get_value(scroll) << " " << gtk_adjustment_get_page_size(scroll);
        EXPECT_EQ(view.selected, view.entries[std::size_t(item)].widget);
    }

    // The wheel scrolls down to rows built only as they come near; one is clicked.
    const auto [wx, wy] = screen_point(nav, 100, 300);
    move(wx, wy);
    // X reports a wheel notch as a press and release of a button, and button 5 is downwards. Each
    // pass sends five notches and then waits for movement, so a scroll that gets stuck fails the
    // test instead of looping forever.
    while (gtk_adjustment_get_value(scroll) < 3000) {
        const double was = gtk_adjustment_get_value(scroll);
        for (int notch = 0; notch < 5; ++notch) {
            press(wx, wy, 5);
            release(5);
        }
        ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(scroll) > was; }))
            << "the wheel scrolls";
    }
    // The start value of -1 lies below the scroll's range, so at least one frame is pumped. The
    // rows must be still before the click: one that moved after screen_point was asked would leave
    // the press on its neighbour.
    for (double was = -1; was != gtk_adjustment_get_value(scroll);) {  // till the scroll comes to rest
        was = gtk_adjustment_get_value(scroll);
        pump_frame();
    }
    GtkWidget* target = nullptr;
    int target_item = -1;
    // Takes the first row that is wholly in view. The bound of 60 makes sure that it is far from
    // the top, and the loop ends as soon as a target is set.
    for (std::size_t i = 0; i < view.entries.size() && !target; ++i)
        if (in_view(int(i)) && i > 60) {
            target = view.entries[i].widget;
            target_item = int(i);
        }
    ASSERT_NE(target, nullptr) << "rows far below the first page show after the scroll to "
                               << gtk_adjustment_get_value(scroll);
    ZeziXamlHandle row = make_handle(target);
    const auto [rx, ry] = screen_point(row, 40, 10);
    press(rx, ry);
    release();
    // The entry index can be compared with the reported item because this menu has no headers.
    ASSERT_TRUE(pump_until([&] { return g_nav_selections.back().second == target_item; }));
    zezi_xaml_release(row);

    // Scrolled back to the top, the keyboard leaves and comes back with Shift+Tab:
    // the selected row takes it and comes into view.
    gtk_adjustment_set_value(scroll, 0);
    pump_frame();
    // Without this check, the wait for the row to come into view could pass with no scrolling at
    // all.
    ASSERT_FALSE(in_view(target_item));
    ZeziXamlHandle after = place(zezi_xaml_button_new("After", 1, nullptr), 650, 10, 100, 40);
    pump_frame();
    // The focus is put on the button directly, so that Shift+Tab has to enter the menu from
    // outside. It must land on the selected row, not on the first or the last one.
    gtk_widget_grab_focus(after->widget);
    ASSERT_TRUE(pump_until([&] { return gtk_widget_has_focus(after->widget); }));
    key(XK_Shift_L, true);
    key(XK_Tab, true);
    key(XK_Tab, false);
    key(XK_Shift_L, false);
    ASSERT_TRUE(pump_until([&] {
        return gtk_widget_has_focus(view.entries[std::size_t(target_item)].widget);
    })) << "Shift+Tab comes back to the selected row";
    EXPECT_TRUE(pump_until([&] { return in_view(target_item); })) << "which comes into view";
    zezi_xaml_release(after);
    zezi_xaml_release(nav);
}

// The context, the old row and the new row of each finished reorder.
std::vector<std::tuple<std::uint64_t, int, int>> g_reorders;

TEST_F(EndToEnd, DraggingARowOntoItsListReordersIt)
{
    g_reorders.clear();
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle list = place(zezi_xaml_list_new(&content), 0, 0, 400, 440);
    // Ten rows of 44 make 440, the height the list was placed with, so the whole content fits.
    zezi_xaml_list_resize(content, 400, 10 * 44);
    // The first callback returns the row it is given unchanged, so the drop goes where the pointer
    // is. The second records the finished move.
    zezi_xaml_list_enable_reorder(
        content, 55, 44, [](uint64_t, int32_t, int32_t to) noexcept -> int32_t { return to; },
        [](uint64_t ctx, int32_t from, int32_t to) noexcept { g_reorders.emplace_back(ctx, from, to); });
    ZeziXamlHandle cell = zezi_xaml_container_new();
    zezi_xaml_append_child(content, cell);
    // The cell starts at y = 44, which is row 1 of rows 44 high, and the drag below is registered
    // with the same index.
    zezi_xaml_set_frame(cell, 0, 44, 400, 44);
    zezi_xaml_cell_drag(cell, 55, 1);
    pump_frame();

    const auto [x0, y0] = screen_point(cell, 50, 20);
    const auto [x1, y1] = screen_point(content, 50, 3 * 44 + 20);
    press(x0, y0);
    pump_frame();
    // The way is from y = 64 to y = 152, in row 3, so each of the ten steps is 8 or 9 pixels. GTK
    // starts a drag only after the pointer has moved past a threshold with the button down, and
    // the frames let it follow the motion. Multiplying before dividing makes the last step land
    // exactly on y1.
    for (int step = 1; step <= 10; ++step) {
        move(x0, y0 + (y1 - y0) * step / 10);
        pump_frame();
    }
    release();
    ASSERT_TRUE(pump_until([] { return !g_reorders.empty(); }));
    EXPECT_EQ(g_reorders, (std::vector<std::tuple<std::uint64_t, int, int>>{{55, 1, 3}}));
    // No row is marked as dragged once the drop is done; -1 stands for none.
    EXPECT_EQ(reorder_drag_row(55), -1);
    for (ZeziXamlHandle h : {cell, content, list}) zezi_xaml_release(h);
}

// The row index and the kind of each cell press.
std::vector<std::pair<int, int>> g_cell_presses;

// The back end reads Ctrl as "toggle this row" and Shift as "select the range to
// this row": each press must carry the modifier held, not the other one.
TEST_F(EndToEnd, CellPressesCarryTheHeldCtrlAndShift)
{
    g_cell_presses.clear();
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle list = place(zezi_xaml_list_new(&content), 0, 0, 400, 400);
    zezi_xaml_list_resize(content, 400, 5 * 44);
    std::vector<ZeziXamlHandle> cells;
    for (int row = 0; row < 5; ++row) {
        ZeziXamlHandle cell = zezi_xaml_container_new();
        zezi_xaml_append_child(content, cell);
        zezi_xaml_set_frame(cell, 0, row * 44, 400, 44);
        zezi_xaml_list_cell_click(cell, 8, row, [](uint64_t, int32_t index, int32_t kind) noexcept {
            g_cell_presses.emplace_back(index, kind);
        });
        cells.push_back(cell);
    }
    pump_frame();
    // A cell pressed twice in a row would also report a double tap: each case has its own.
    // A secondary press reports too: the row it is on is the one its menu acts on.
    struct Case {
        int row;
        std::vector<KeySym> held;
        int kind;
        unsigned button = 1;
    };
    // The kind adds 1 for Ctrl and 2 for Shift, so both together give 3. The last case uses button
    // 3 with no modifier and expects kind 0, the same as a plain press.
    for (const Case& c : {Case{0, {}, 0}, Case{2, {XK_Control_L}, 1}, Case{3, {XK_Shift_L}, 2},
                          Case{1, {XK_Control_L, XK_Shift_L}, 3}, Case{4, {}, 0, 3}}) {
        SCOPED_TRACE(c.row);
        g_cell_presses.clear();
        // The modifiers stay down for the whole press and release, and are let go before the next
        // case so that they do not leak into it.
        for (KeySym k : c.held) key(k, true);
        const auto [x, y] = screen_point(cells[c.row], 50, 20);
        press(x, y, c.button);
        release(c.button);
        for (KeySym k : c.held) key(k, false);
        ASSERT_TRUE(pump_until([] { return !g_cell_presses.empty(); }));
        // The wait ends at the first report. Running the loop on gives a wrong second report time
        // to arrive, and the exact comparison would then catch it.
        pump_idle();
        EXPECT_EQ(g_cell_presses, (std::vector<std::pair<int, int>>{{c.row, c.kind}}));
    }
    for (ZeziXamlHandle cell : cells) zezi_xaml_release(cell);
    zezi_xaml_release(content);
    zezi_xaml_release(list);
}

// One report of a gesture. The tests below expect code 0 for a tap, 5 for a secondary click, 4 for
// a hold, 1 to 3 for the start, movement and end of a pan, and 10 to 12 for entering, moving and
// leaving. The first two doubles are the position within the element; the last two are the
// translation of a pan and 0 for a tap.
struct GestureCall {
    std::uint64_t ctx;
    int code;
    double a, b, c, d;
};
std::vector<GestureCall> g_gestures;
void on_gesture(uint64_t ctx, int32_t code, double a, double b, double c, double d) noexcept
{
    g_gestures.push_back({ctx, code, a, b, c, d});
}

// Gives each test a fresh 200 × 150 element and an empty record of reports. A test subscribes to
// the gestures it needs itself.
class Gestures : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        g_gestures.clear();
        element = place(zezi_xaml_container_new(), 100, 100, 200, 150);
        pump_frame();
    }
    void TearDown() override
    {
        zezi_xaml_release(element);
        EndToEnd::TearDown();
    }
    // Presses and lets go of a pointer button at a point of the element.
    void click(int button, double x, double y)
    {
        const auto [sx, sy] = screen_point(element, x, y);
        XTestFakeMotionEvent(m_display, -1, sx, sy, CurrentTime);
        XTestFakeButtonEvent(m_display, button, True, CurrentTime);
        XTestFakeButtonEvent(m_display, button, False, CurrentTime);
        XFlush(m_display);
    }
    std::pair<int, int> at(double x, double y) { return screen_point(element, x, y); }

    ZeziXamlHandle element = nullptr;
};

TEST_F(Gestures, TapsAndSecondaryClicksReportTheirPosition)
{
    // Kind 7 is a tap too; each subscription reports on its own.
    zezi_xaml_enable_gesture(element, 5, 0, on_gesture);
    zezi_xaml_enable_gesture(element, 6, 7, on_gesture);
    click(1, 20, 30);
    // Two subscriptions make two reports for each click. Waiting for both before the next click
    // keeps the groups apart: entries 0 and 1 belong to the first click, 2 and 3 to the second.
    ASSERT_TRUE(pump_until([] { return g_gestures.size() >= 2; }));
    click(3, 40, 50);
    ASSERT_TRUE(pump_until([] { return g_gestures.size() >= 4; }));
    pump_idle();
    ASSERT_EQ(g_gestures.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const GestureCall& g = g_gestures[i];
        EXPECT_EQ(g.code, i < 2 ? 0 : 5);
        EXPECT_NEAR(g.a, i < 2 ? 20 : 40, 1);
        EXPECT_NEAR(g.b, i < 2 ? 30 : 50, 1);
        EXPECT_EQ(g.c, 0);
        EXPECT_EQ(g.d, 0);
    }
    // The order of the two subscriptions is left open. Contexts 5 and 6 add up to 11 either way,
    // while the same one twice would give 10 or 12.
    EXPECT_EQ(g_gestures[0].ctx + g_gestures[1].ctx, 11u);
}

TEST_F(Gestures, AnElementWithItsOwnContextMenuShowsItInsteadOfReportingTheClick)
{
    zezi_xaml_enable_gesture(element, 5, 0, on_gesture);
    zezi_xaml_set_context_menu(element, "A\t21\t-1\t0\t0\t1\tRename\n");
    // Finds the open menu as a visible popover among the element's children, or returns null.
    auto shown_menu = [this]() -> GtkWidget* {
        for (GtkWidget* child = gtk_widget_get_first_child(element->widget); child;
             child = gtk_widget_get_next_sibling(child))
            if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) return child;
        return nullptr;
    };
    click(3, 40, 50);
    ASSERT_TRUE(pump_until([&] { return shown_menu() != nullptr; }));
    pump_idle();
    // The tap subscription would report a secondary click as code 5, so an empty record shows that
    // the menu took the click.
    EXPECT_TRUE(g_gestures.empty());
    // The menu is closed and then taken off while the element still exists; TearDown releases the
    // element afterwards.
    gtk_popover_popdown(GTK_POPOVER(shown_menu()));
    pump_until([&] { return shown_menu() == nullptr; });
    zezi_xaml_set_context_menu(element, nullptr);
    pump_idle();
}

TEST_F(Gestures, APanReportsItsStartTheTotalTranslationAndItsEnd)
{
    zezi_xaml_enable_gesture(element, 8, 2, on_gesture);
    const auto [x0, y0] = at(20, 20);
    press(x0, y0);
    pump_idle();
    EXPECT_TRUE(g_gestures.empty()) << "a press is no pan yet";
    const auto [x1, y1] = at(60, 40);
    move(x1, y1);
    // Two reports are the start and at least one movement.
    ASSERT_TRUE(pump_until([] { return g_gestures.size() >= 2; }));
    const auto [x2, y2] = at(80, 40);
    move(x2, y2);
    // Waits for the second point before letting go, so the end is compared with a position that
    // was already handled.
    ASSERT_TRUE(pump_until([] { return g_gestures.back().a > 79; }));
    release();
    ASSERT_TRUE(pump_until([] { return g_gestures.back().code == 3; }));
    const GestureCall& start = g_gestures.front();
    EXPECT_EQ(start.code, 1);
    EXPECT_NEAR(start.a, 20, 1);
    EXPECT_NEAR(start.b, 20, 1);
    // Skips the first and the last report, which are the start and the end. There may be more than
    // one movement between them, so each is checked against its own position.
    for (std::size_t i = 1; i + 1 < g_gestures.size(); ++i) {
        SCOPED_TRACE(i);
        const GestureCall& g = g_gestures[i];
        EXPECT_EQ(g.code, 2);
        EXPECT_NEAR(g.c, g.a - 20, 1);  // accumulated since the press, not per step
        EXPECT_NEAR(g.d, g.b - 20, 1);
    }
    const GestureCall& end = g_gestures.back();
    EXPECT_NEAR(end.a, 80, 1);
    // The press was at (20, 20) and the last point is (80, 40), so the total is 60 across and 20
    // down.
    EXPECT_NEAR(end.c, 60, 1);
    EXPECT_NEAR(end.d, 20, 1);
}

TEST_F(Gestures, HoverEntersMovesAndExitsWithTheLastPosition)
{
    zezi_xaml_enable_gesture(element, 3, 3, on_gesture);
    // The element starts at (100, 100), so this point lies outside it. Starting there makes the
    // next move cross the border, which produces the enter report.
    const auto [ox, oy] = at(-50, -50);
    move(ox, oy);
    pump_idle();
    const auto [x1, y1] = at(10, 10);
    move(x1, y1);
    ASSERT_TRUE(pump_until([] { return !g_gestures.empty(); }));
    const auto [x2, y2] = at(30, 40);
    move(x2, y2);
    ASSERT_TRUE(pump_until([] { return g_gestures.back().a > 29; }));
    move(ox, oy);
    ASSERT_TRUE(pump_until([] { return g_gestures.back().code == 12; }));
    EXPECT_EQ(g_gestures.front().code, 10);
    for (std::size_t i = 1; i + 1 < g_gestures.size(); ++i) EXPECT_EQ(g_gestures[i].code, 11);
    // The exit is the last entry, so the one before it is the last movement. The exit must repeat
    // that position exactly and not give the point outside the element.
    const GestureCall& last_move = g_gestures[g_gestures.size() - 2];
    EXPECT_EQ(g_gestures.back().a, last_move.a);
    EXPECT_EQ(g_gestures.back().b, last_move.b);
    EXPECT_NEAR(last_move.a, 30, 1);
    EXPECT_NEAR(last_move.b, 40, 1);
}

TEST_F(Gestures, AHoldReportsOnceAtItsStart)
{
    zezi_xaml_enable_gesture(element, 4, 1, on_gesture);
    const auto [x, y] = at(50, 60);
    press(x, y);
    // The button is still down while this waits, so the report has to come from holding and not
    // from letting go.
    ASSERT_TRUE(pump_until([] { return !g_gestures.empty(); }));
    release();
    // Lets anything that the release might add arrive before the count is checked.
    pump_idle();
    ASSERT_EQ(g_gestures.size(), 1u);
    EXPECT_EQ(g_gestures[0].code, 4);
    EXPECT_NEAR(g_gestures[0].a, 50, 1);
    EXPECT_NEAR(g_gestures[0].b, 60, 1);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
