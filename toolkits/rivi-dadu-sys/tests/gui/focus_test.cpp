#include <utility>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"

namespace rivi_dadu_sys::testing {
namespace {

std::vector<std::pair<std::uint64_t, int>> g_focus;
void on_focus(uint64_t ctx, int32_t code) noexcept { g_focus.emplace_back(ctx, code); }

using Focus = HostWindowTest;

TEST_F(Focus, GainedLostAndEnterInATextBox)
{
    g_focus.clear();
    ZeziXamlHandle box = place(zezi_xaml_textbox_new("", "", 0, nullptr), 0, 0, 200, 30);
    ZeziXamlHandle button = place(zezi_xaml_button_new("Go", 0, nullptr), 0, 50, 100, 30);
    zezi_xaml_enable_focus(box, 1, on_focus);
    zezi_xaml_enable_focus(button, 2, on_focus);
    pump_frame();
    gtk_widget_grab_focus(box->widget);
    pump_idle();
    gtk_widget_grab_focus(button->widget);
    pump_idle();
    using F = std::pair<std::uint64_t, int>;
    EXPECT_EQ(g_focus, (std::vector<F>{{1, 1}, {1, 0}, {2, 1}}));

    // Enter: the text box reports 2; a button reports nothing.
    g_focus.clear();
    GListModel* controllers = gtk_widget_observe_controllers(box->widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_EVENT_CONTROLLER_KEY(c) &&
            gtk_event_controller_get_propagation_phase(GTK_EVENT_CONTROLLER(c)) == GTK_PHASE_CAPTURE) {
            gboolean handled = TRUE;
            g_signal_emit_by_name(c, "key-pressed", GDK_KEY_Return, 36u, GdkModifierType(0), &handled);
            EXPECT_FALSE(handled);
            g_signal_emit_by_name(c, "key-pressed", GDK_KEY_a, 38u, GdkModifierType(0), &handled);
        }
        g_object_unref(c);
    }
    g_object_unref(controllers);
    EXPECT_EQ(g_focus, (std::vector<F>{{1, 2}}));
    zezi_xaml_release(box);
    zezi_xaml_release(button);
}

// Whether the keyboard focus is on an element or inside it, as a list asks of
// its cells before it drops one.
TEST_F(Focus, WithinAnElementOrNot)
{
    ZeziXamlHandle cell = place(zezi_xaml_container_new(), 0, 0, 200, 40);
    ZeziXamlHandle other = place(zezi_xaml_container_new(), 0, 50, 200, 40);
    ZeziXamlHandle button = zezi_xaml_button_new("Unsubscribe", 0, nullptr);
    zezi_xaml_append_child(cell, button);
    zezi_xaml_set_frame(button, 0, 0, 120, 30);
    pump_frame();
    EXPECT_EQ(zezi_xaml_focus_within(cell), 0);
    gtk_widget_grab_focus(button->widget);
    pump_idle();
    EXPECT_EQ(zezi_xaml_focus_within(button), 1);
    EXPECT_EQ(zezi_xaml_focus_within(cell), 1);
    EXPECT_EQ(zezi_xaml_focus_within(other), 0);
    EXPECT_EQ(zezi_xaml_focus_within(nullptr), 0);
    for (ZeziXamlHandle h : {button, cell, other}) zezi_xaml_release(h);
}

// A page taken out of the window while a text box inside it has the keyboard (a
// shortcut turned to another page) leaves the window's focus inside the window,
// however deep the box sat: keys pressed before anything else takes the focus
// reach the window and its shortcuts, not the page that has gone.
TEST_F(Focus, APageTakenAwayLeavesNoFocusInIt)
{
    for (const int depth : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << depth << " containers between the page and the box");
        ZeziXamlHandle page = place(zezi_xaml_container_new(), 0, 0, 300, 100);
        std::vector<ZeziXamlHandle> held{page};
        for (int level = 0; level < depth; ++level) {
            ZeziXamlHandle inner = zezi_xaml_container_new();
            zezi_xaml_append_child(held.back(), inner);
            zezi_xaml_set_frame(inner, 0, 0, 300, 100);
            held.push_back(inner);
        }
        ZeziXamlHandle box = zezi_xaml_textbox_new("", "", 0, nullptr);
        zezi_xaml_append_child(held.back(), box);
        zezi_xaml_set_frame(box, 10, 10, 200, 30);
        held.push_back(box);
        pump_frame();
        GtkRoot* shown = gtk_widget_get_root(box->widget);
        ASSERT_NE(shown, nullptr);
        zezi_xaml_focus(box, 1);
        pump_idle();
        ASSERT_NE(gtk_root_get_focus(shown), nullptr);
        ASSERT_TRUE(gtk_widget_is_ancestor(gtk_root_get_focus(shown), box->widget));

        zezi_xaml_remove_child(root, page);
        pump_idle();
        GtkWidget* focus = gtk_root_get_focus(shown);
        EXPECT_TRUE(focus == nullptr || gtk_widget_get_root(focus) == shown)
            << "the window's focus is a " << G_OBJECT_TYPE_NAME(focus) << " outside it";
        for (auto it = held.rbegin(); it != held.rend(); ++it) zezi_xaml_release(*it);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
