// A person's double click on a button in a list's row, with real pointer events:
// the later press reaches the button only while its cell shows the row it showed
// at the first press.
#include <cstdint>
#include <string>
#include <vector>

#include "e2e/end_to_end.hpp"

namespace rivi_dadu_sys::testing {
namespace {

constexpr int kRowHeight = 44;

// The keys of the rows whose button was clicked, as its cell showed them then.
std::vector<std::uint64_t> g_clicked;
std::vector<std::uint64_t>* g_rows = nullptr;

// Three rows, a button each, in a list as tall as its page: when a row goes the
// rows below close up into the cells above, and nothing else moves. GTK's
// double-click time is long enough that each step of a case happens within one
// click sequence, whatever the machine's load.
class ListDoubleClicks : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        GtkSettings* settings = gtk_settings_get_default();
        g_object_get(settings, "gtk-double-click-time", &m_double_click_time, nullptr);
        g_object_set(settings, "gtk-double-click-time", 30000, nullptr);
        g_clicked.clear();
        g_rows = &rows;
        list = place(zezi_xaml_list_new(&content), 0, 0, 400, 400);
        zezi_xaml_list_resize(content, 400, 400);
        for (int index = 0; index < 3; ++index) {
            ZeziXamlHandle cell = zezi_xaml_container_new();
            zezi_xaml_append_child(content, cell);
            zezi_xaml_set_frame(cell, 0, index * kRowHeight, 400, kRowHeight);
            ZeziXamlHandle button = zezi_xaml_button_new("Remove", std::uint64_t(index), [](uint64_t cell) noexcept {
                if (g_rows && cell < g_rows->size()) g_clicked.push_back((*g_rows)[cell]);
            });
            zezi_xaml_append_child(cell, button);
            zezi_xaml_set_frame(button, 300, 4, 90, 36);
            cells.push_back(cell);
            buttons.push_back(button);
        }
        show_rows();
        pump_frame();
    }
    void TearDown() override
    {
        // The case's last events reach its own rows.
        pump_frame();
        pump_idle();
        for (ZeziXamlHandle h : buttons) zezi_xaml_release(h);
        for (ZeziXamlHandle h : cells) zezi_xaml_release(h);
        if (content) zezi_xaml_release(content);
        if (list) zezi_xaml_release(list);
        g_object_set(gtk_settings_get_default(), "gtk-double-click-time", m_double_click_time, nullptr);
        g_rows = nullptr;
        EndToEnd::TearDown();
    }

    // Each cell shows the row of its place; cells past the rows are hidden.
    void show_rows()
    {
        for (std::size_t index = 0; index < cells.size(); ++index) {
            zezi_xaml_set_visible(cells[index], index < rows.size() ? 1 : 0);
            if (index < rows.size()) zezi_xaml_list_cell_set_row(cells[index], rows[index]);
        }
    }
    // The row at `index` goes and the rows below close up, as after an Unsubscribe.
    void remove_row(std::size_t index)
    {
        rows.erase(rows.begin() + std::ptrdiff_t(index));
        show_rows();
        pump_frame();
    }
    std::pair<int, int> button_of(std::size_t index) { return screen_point(buttons[index], 45, 18); }

    std::vector<std::uint64_t> rows{1, 2, 3};
    ZeziXamlHandle list = nullptr;
    ZeziXamlHandle content = nullptr;
    std::vector<ZeziXamlHandle> cells;
    std::vector<ZeziXamlHandle> buttons;

private:
    int m_double_click_time = 400;
};

TEST_F(ListDoubleClicks, TheSecondPressAfterTheRowsClosedUpDoesNotReachTheNextRow)
{
    const auto [x, y] = button_of(0);
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return g_clicked.size() == 1; }));
    remove_row(0);
    press(x, y);
    release();
    pump_frame();
    pump_idle();
    EXPECT_EQ(g_clicked, std::vector<std::uint64_t>{1}) << "the second press removed the row that moved up";

    // The row now in the first place, clicked on its own, acts.
    const auto [x1, y1] = button_of(1);
    press(x1, y1);
    release();
    pump_frame();
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return g_clicked.size() == 3; }));
    EXPECT_EQ(g_clicked, (std::vector<std::uint64_t>{1, 3, 2}));
}

TEST_F(ListDoubleClicks, ARowShownAnewBetweenThePressAndItsReleaseIsNotClicked)
{
    const auto [x, y] = button_of(0);
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return g_clicked.size() == 1; }));
    press(x, y);
    pump_frame();
    pump_idle();
    remove_row(0);
    release();
    pump_frame();
    pump_idle();
    EXPECT_EQ(g_clicked, std::vector<std::uint64_t>{1}) << "the release clicked the row that moved up";
}

TEST_F(ListDoubleClicks, ADoubleClickOnAButtonWhoseRowStaysClicksTwice)
{
    const auto [x, y] = button_of(1);
    press(x, y);
    release();
    press(x, y);
    release();
    ASSERT_TRUE(pump_until([] { return g_clicked.size() == 2; }));
    EXPECT_EQ(g_clicked, (std::vector<std::uint64_t>{2, 2}));
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
