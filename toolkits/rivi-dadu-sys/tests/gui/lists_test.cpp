/*
 * Tests a scrolling list whose cells are made only for the rows in view, and the presses,
 * selection and cursors of single cells. The list reports scrolling through a callback; Band
 * answers by asking for the offset and viewport, then dropping and adding cells to match.
 * Callbacks cannot capture, so they reach the test through g_band and g_presses. Scroll reports
 * arrive from the main loop, so the test pumps it before it looks at the cells.
 */
#include <map>
#include <tuple>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"

namespace rivi_dadu_sys::testing {
namespace {

constexpr int row_height = 44;
constexpr int row_count = 10000;

// The back end's part, in small: realise the cells of the visible band.
struct Band {
    ZeziXamlHandle list = nullptr;
    // Filled in by zezi_xaml_list_new as a second handle, which is released separately from the
    // list.
    ZeziXamlHandle content = nullptr;
    // Keyed by row number. Each cell handle here is owned by the Band and released when its row
    // leaves the band or the Band is destroyed.
    std::map<int, ZeziXamlHandle> cells;
    int notifications = 0;

    // Works out the first and last visible rows, removes cells outside them and creates those that
    // are missing. At offset 0 with a viewport of 300, 300 / 44 gives 6, so rows 0 to 6 get cells.
    void realise()
    {
        double offset = 0, viewport = 0;
        zezi_xaml_list_scroll_offset(list, &offset, &viewport);
        const int first = int(offset) / row_height;
        // The cap keeps the band inside the list when the view reaches the end, where the division
        // would give row 10000.
        const int last = std::min(row_count - 1, int(offset + viewport) / row_height);
        for (auto it = cells.begin(); it != cells.end();) {
            if (it->first < first || it->first > last) {
                zezi_xaml_remove_child(content, it->second);
                zezi_xaml_release(it->second);
                // Erasing invalidates the iterator, so the loop goes on from the one erase
                // returns.
                it = cells.erase(it);
            } else {
                ++it;
            }
        }
        for (int row = first; row <= last; ++row) {
            // Rows that stay in view keep their cells, so a repeated notification creates nothing
            // twice.
            if (cells.count(row)) continue;
            ZeziXamlHandle cell = zezi_xaml_container_new();
            zezi_xaml_append_child(content, cell);
            zezi_xaml_set_frame(cell, 0, row * row_height, 400, row_height);
            cells[row] = cell;
        }
    }
    ~Band()
    {
        for (auto& [row, cell] : cells) zezi_xaml_release(cell);
    }
};

// Points to the Band local to the running test, so it may be used only while that test is in
// scope.
Band* g_band = nullptr;
std::vector<std::tuple<std::uint64_t, int, int>> g_presses;

using Lists = HostWindowTest;

TEST_F(Lists, TenThousandRowsRealiseOnlyTheVisibleBand)
{
    Band band;
    g_band = &band;
    band.list = place(zezi_xaml_list_new(&band.content), 0, 0, 400, 300);
    zezi_xaml_list_on_scroll(band.list, 9, [](uint64_t ctx) noexcept {
        EXPECT_EQ(ctx, 9u);
        ++g_band->notifications;
        g_band->realise();
    });
    zezi_xaml_list_resize(band.content, 400, row_count * row_height);
    ASSERT_TRUE(pump_until([&] { return band.notifications > 0; }));
    pump_idle();
    double offset = -1, viewport = -1;
    zezi_xaml_list_scroll_offset(band.list, &offset, &viewport);
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(viewport, 300);
    EXPECT_EQ(band.cells.size(), 7u);  // rows 0..6

    GtkAdjustment* adjustment = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(band.list->widget));
    EXPECT_EQ(gtk_adjustment_get_upper(adjustment), row_count * row_height);
    gtk_adjustment_set_value(adjustment, 5000 * row_height);
    // Read after the move, so the wait below ends only on a notification delivered later by the
    // loop.
    const int before = band.notifications;
    ASSERT_TRUE(pump_until([&] { return band.notifications > before; }));
    pump_idle();
    EXPECT_TRUE(band.cells.count(5000));
    EXPECT_FALSE(band.cells.count(0));
    // A view that starts partway into a row can touch eight: at offset 43, rows 0 to 343 / 44 = 7.
    EXPECT_LE(band.cells.size(), 8u);
    int children = 0;
    for (GtkWidget* c = gtk_widget_get_first_child(band.content->widget); c; c = gtk_widget_get_next_sibling(c)) ++children;
    // Counting the GTK children shows that dropped cells have left the widget tree as well as the
    // map.
    EXPECT_EQ(children, int(band.cells.size()));

    ZeziXamlHandle other = zezi_xaml_label_new("x");
    zezi_xaml_list_scroll_offset(other, &offset, &viewport);
    // A handle that is not a list must yield zeros, not leave the earlier values in place.
    EXPECT_EQ(offset, 0);
    EXPECT_EQ(viewport, 0);
    zezi_xaml_release(other);
    zezi_xaml_release(band.list);
    zezi_xaml_release(band.content);
}

TEST_F(Lists, CellPressesSelectionAndEnter)
{
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle list = place(zezi_xaml_list_new(&content), 0, 0, 400, 300);
    zezi_xaml_list_resize(content, 400, 88);
    ZeziXamlHandle cell = zezi_xaml_container_new();
    zezi_xaml_append_child(content, cell);
    zezi_xaml_set_frame(cell, 0, 0, 400, 44);
    ZeziXamlHandle button = zezi_xaml_button_new("Go", 0, nullptr);
    zezi_xaml_append_child(cell, button);
    // The button covers x from 300 to 380 and y from 4 to 40, so the press at (320, 20) lands on
    // it and those at (10, 10) miss it.
    zezi_xaml_set_frame(button, 300, 4, 80, 36);
    g_presses.clear();
    zezi_xaml_list_cell_click(cell, 5, 12, [](uint64_t ctx, int32_t index, int32_t kind) noexcept {
        g_presses.emplace_back(ctx, index, kind);
    });
    pump_frame();

    GListModel* controllers = gtk_widget_observe_controllers(cell->widget);
    GtkGesture* click = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(c)) click = GTK_GESTURE(c);
        g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_NE(click, nullptr);
    g_signal_emit_by_name(click, "pressed", 1, 10.0, 10.0);
    g_signal_emit_by_name(click, "pressed", 2, 10.0, 10.0);   // a double tap on the cell
    g_signal_emit_by_name(click, "pressed", 2, 320.0, 20.0);  // on the button: no double tap
    using P = std::tuple<std::uint64_t, int, int>;
    // Each press reports kind 0, and the second press on the bare cell adds kind 4, so three
    // presses make four records.
    EXPECT_EQ(g_presses, (std::vector<P>{{5, 12, 0}, {5, 12, 0}, {5, 12, 4}, {5, 12, 0}}));

    zezi_xaml_cell_set_selected(cell, 1);
    // The top byte is the alpha, here 0x66, so the selection colour is translucent; deselecting
    // returns to fully transparent.
    EXPECT_EQ(canvas_background(ZZ_CANVAS(cell->widget)), 0x660078D4u);
    zezi_xaml_cell_set_selected(cell, 0);
    EXPECT_EQ(canvas_background(ZZ_CANVAS(cell->widget)), 0x00000000u);

    static int enters = 0;
    zezi_xaml_list_keynav(list, 3, [](uint64_t, int32_t key) noexcept -> int32_t {
        EXPECT_EQ(key, 4);
        ++enters;
        return 1;
    });
    // Key events go to the focused widget, so a list that handles keys has to be able to take the
    // focus.
    EXPECT_TRUE(gtk_widget_get_focusable(list->widget));

    // Cursors live on the widgets: set, then cleared back to the ancestors'.
    zezi_xaml_set_cursor(cell, 12);
    ASSERT_NE(gtk_widget_get_cursor(cell->widget), nullptr);
    EXPECT_STREQ(gdk_cursor_get_name(gtk_widget_get_cursor(cell->widget)), "pointer");
    zezi_xaml_set_cursor(cell, 0);
    EXPECT_EQ(gtk_widget_get_cursor(cell->widget), nullptr);
    for (ZeziXamlHandle h : {button, cell, content, list}) zezi_xaml_release(h);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
