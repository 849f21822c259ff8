/*
 * Exercises buttons, switches, sliders, text boxes and text areas from both sides: the zezi_ calls
 * play the back end, while GTK signals and setters play the user. The callbacks append their
 * arguments to global vectors, which the tests compare with the reports they expect. Much of this
 * concerns echoes, where writing back a value the control already holds must report nothing. The
 * tests reach through each handle to its GTK widget, so they also depend on the widget tree inside
 * a control.
 */
#include <string>
#include <tuple>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using Inputs = HostWindowTest;

// The callbacks receive only a context number and can capture nothing, so their records live in
// globals. A test clears its vector before it creates the control, which lets it check that
// creation itself reports nothing.
std::vector<std::uint64_t> g_clicks;
std::vector<std::pair<std::uint64_t, int>> g_toggles;
std::vector<std::tuple<std::uint64_t, double, int>> g_slides;
// The text is copied into a std::string, so a record does not depend on how long the callback's
// pointer stays valid.
std::vector<std::pair<std::uint64_t, std::string>> g_texts;

void on_click(uint64_t ctx) noexcept { g_clicks.push_back(ctx); }
void on_toggle(uint64_t ctx, int32_t on) noexcept { g_toggles.emplace_back(ctx, on); }
void on_slide(uint64_t ctx, double value, int32_t final_value) noexcept { g_slides.emplace_back(ctx, value, final_value); }
void on_text(uint64_t ctx, const char* text) noexcept { g_texts.emplace_back(ctx, text); }

// Walks the widget's controllers and returns the first whose GType is T::type(), or null if there
// is none. T is only a tag for that type: the result is really a GTK object, fit to be passed on
// as a signal instance but not to be used as a T.
template <class T>
T* find_controller(GtkWidget* widget)
{
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    T* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        if (G_TYPE_CHECK_INSTANCE_TYPE(c, T::type())) found = reinterpret_cast<T*>(c);
        // g_list_model_get_item hands over a reference, which is dropped here even for a match.
        // The result therefore stays valid only as long as the widget keeps its controller.
        g_object_unref(c);
    }
    g_object_unref(controllers);
    return found;
}

struct KeyController {
    static GType type() { return GTK_TYPE_EVENT_CONTROLLER_KEY; }
};
struct DragGesture {
    static GType type() { return GTK_TYPE_GESTURE_DRAG; }
};

TEST_F(Inputs, ButtonClicksAndContent)
{
    g_clicks.clear();
    ZeziXamlHandle button = place(zezi_xaml_button_new("Refresh", 42, on_click), 0, 0, 120, 40);
    g_signal_emit_by_name(button->widget, "clicked");
    EXPECT_EQ(g_clicks, std::vector<std::uint64_t>{42});

    // A glyph of the theme: the icon alone.
    zezi_xaml_button_set_content(button, "Refresh", "E72C", "", "", 1);
    EXPECT_TRUE(GTK_IS_IMAGE(gtk_widget_get_first_child(gtk_button_get_child(GTK_BUTTON(button->widget)))));

    // No icon can be built: the title shows even for an icon-only button, without a tool tip.
    EXPECT_EQ(zezi_xaml_button_set_content(button, "Refresh", "F600", "", "", 1), 0);
    GtkWidget* box = gtk_button_get_child(GTK_BUTTON(button->widget));
    ASSERT_TRUE(GTK_IS_BOX(box));
    ASSERT_TRUE(GTK_IS_LABEL(gtk_widget_get_first_child(box)));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(gtk_widget_get_first_child(box))), "Refresh");
    EXPECT_EQ(gtk_widget_get_tooltip_text(button->widget), nullptr);

    // An image named in the images folder, icon only, whatever the current
    // folder: drawn in the text colour, the title becomes the tool tip.
    const BundledPicture picture;
    const std::string elsewhere = temp_path("");
    const std::string previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is changed around this one call and
    // put back before any ASSERT can leave the test early.
    std::filesystem::current_path(elsewhere);
    zezi_xaml_button_set_content(button, "Refresh", "", picture.name.c_str(), "", 1);
    std::filesystem::current_path(previous);
    box = gtk_button_get_child(GTK_BUTTON(button->widget));
    GtkWidget* icon = gtk_widget_get_first_child(box);
    ASSERT_TRUE(GTK_IS_DRAWING_AREA(icon));
    // With no sibling after it, the icon is the only child of the box, so the title is not shown
    // beside it.
    EXPECT_EQ(gtk_widget_get_next_sibling(icon), nullptr);
    EXPECT_STREQ(gtk_widget_get_tooltip_text(button->widget), "Refresh");
    // The two colours differ strongly, so the pixel read below can tell the icon, expected in the
    // second one, from the first.
    zezi_xaml_button_set_style(button, 3, 0xFF102030u, 0xFFFFFFFFu);
    pump_frame();
    const std::string shot = temp_path("image-button.png");
    ASSERT_EQ(zezi_xaml_snapshot(window, shot.c_str()), 0);
    // The point (8, 8) is in the icon's own coordinates, but the snapshot shows the whole window,
    // so it is translated to the root before the pixel is read.
    const graphene_point_t middle = GRAPHENE_POINT_INIT(8, 8);
    graphene_point_t centre{};
    ASSERT_TRUE(gtk_widget_compute_point(icon, GTK_WIDGET(gtk_widget_get_root(icon)), &middle, &centre));
    EXPECT_EQ(png_pixel(shot, int(centre.x), int(centre.y)), 0xFFFFFFFFu);

    // A name with no picture, or one leaving the folder: the title shows.
    for (const std::string& name : {std::string("missing.png"), "../images/" + picture.name}) {
        SCOPED_TRACE(name);
        zezi_xaml_button_set_content(button, "Refresh", "", name.c_str(), "", 1);
        EXPECT_TRUE(GTK_IS_LABEL(gtk_widget_get_first_child(gtk_button_get_child(GTK_BUTTON(button->widget)))));
    }
    zezi_xaml_button_set_style(button, 0, 0, 0);

    zezi_xaml_button_set_title(button, "Again");
    // GTK returns a label here only when the button holds its plain text child, so this also
    // proves that the box built for the icon has been replaced.
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(button->widget)), "Again");
    zezi_xaml_button_set_style(button, 2, 0, 0);
    EXPECT_TRUE(gtk_widget_has_css_class(button->widget, "suggested-action"));
    // Returning to style 0 has to take the class off again, not merely stop adding it.
    zezi_xaml_button_set_style(button, 0, 0, 0);
    EXPECT_FALSE(gtk_widget_has_css_class(button->widget, "suggested-action"));
    zezi_xaml_button_set_style(button, 3, 0xFF102030u, 0xFFFFFFFFu);
    zezi_xaml_set_enabled(button, 0);
    EXPECT_FALSE(gtk_widget_get_sensitive(button->widget));
    zezi_xaml_release(button);
}

// The switch starts on with context 7. Only the flip made on the widget is reported, as {7, 0};
// both writes through the handle match the current state and add nothing.
TEST_F(Inputs, ToggleReportsChangesAndIgnoresEchoes)
{
    g_toggles.clear();
    ZeziXamlHandle toggle = place(zezi_xaml_toggle_new(1, 7, on_toggle), 0, 0, 60, 30);
    EXPECT_TRUE(g_toggles.empty()) << "creating reports nothing";
    // Any nonzero value counts as on, so 5 equals the current state and must not be taken for a
    // change.
    zezi_xaml_toggle_set_on(toggle, 5);  // already on
    EXPECT_TRUE(g_toggles.empty());
    gtk_switch_set_active(GTK_SWITCH(toggle->widget), FALSE);  // the user flips it
    EXPECT_EQ(g_toggles, (std::vector<std::pair<std::uint64_t, int>>{{7, 0}}));
    zezi_xaml_toggle_set_on(toggle, 0);  // the back end echoes the new state
    EXPECT_EQ(g_toggles.size(), 1u);
    zezi_xaml_release(toggle);
}

// The slider starts at 4 with context 3. A drag gives a report with a final flag of 0 for the
// step, then one with 1 when the gesture ends, both with the same value.
TEST_F(Inputs, SliderMovesThenEndsAndIgnoresEchoes)
{
    g_slides.clear();
    ZeziXamlHandle slider = place(zezi_xaml_slider_new(4, 0, 10, 1, 3, on_slide), 0, 0, 200, 30);
    EXPECT_TRUE(g_slides.empty());
    zezi_xaml_slider_set_value(slider, 4);
    EXPECT_TRUE(g_slides.empty());
    // The signal returns a boolean, so emitting it by name needs a place to store the result.
    gboolean handled = FALSE;
    // On a grid of step 1, the raw 6.4 becomes 6.0 before it is reported.
    g_signal_emit_by_name(slider->widget, "change-value", GTK_SCROLL_JUMP, 6.4, &handled);  // a drag step
    ASSERT_EQ(g_slides.size(), 1u);
    EXPECT_EQ(g_slides[0], std::make_tuple(std::uint64_t{3}, 6.0, 0)) << "user values land on the step grid";
    auto* drag = find_controller<DragGesture>(slider->widget);
    ASSERT_NE(drag, nullptr);
    g_signal_emit_by_name(drag, "drag-end", 0.0, 0.0);
    ASSERT_EQ(g_slides.size(), 2u);
    EXPECT_EQ(g_slides[1], std::make_tuple(std::uint64_t{3}, 6.0, 1));
    auto* keys = find_controller<KeyController>(slider->widget);
    ASSERT_NE(keys, nullptr);
    // A change made by keyboard has no drag to end it, so releasing the key is what marks the
    // value as final.
    g_signal_emit_by_name(keys, "key-released", guint(GDK_KEY_Right), 0u, GdkModifierType(0));
    ASSERT_EQ(g_slides.size(), 3u);
    EXPECT_EQ(std::get<2>(g_slides[2]), 1);
    zezi_xaml_slider_set_value(slider, 6);  // echo
    EXPECT_EQ(g_slides.size(), 3u);
    zezi_xaml_slider_set_value(slider, 2);  // a new value moves (and reports, as the platform does)
    EXPECT_EQ(gtk_range_get_value(GTK_RANGE(slider->widget)), 2);
    zezi_xaml_release(slider);
}

TEST_F(Inputs, TextBoxEchoKeepsTheCaret)
{
    g_texts.clear();
    ZeziXamlHandle box = place(zezi_xaml_textbox_new(nullptr, "Search", 9, on_text), 0, 0, 200, 30);
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(box->widget)), "Search");
    gtk_editable_set_text(GTK_EDITABLE(box->widget), "news");  // typed
    EXPECT_EQ(g_texts, (std::vector<std::pair<std::uint64_t, std::string>>{{9, "news"}}));
    // The caret is put in the middle of the word because rewriting the entry would move it;
    // finding it still at 2 shows that the equal text was not written.
    gtk_editable_set_position(GTK_EDITABLE(box->widget), 2);
    zezi_xaml_textbox_set_text(box, "news");
    EXPECT_EQ(g_texts.size(), 1u);
    EXPECT_EQ(gtk_editable_get_position(GTK_EDITABLE(box->widget)), 2);
    zezi_xaml_textbox_set_text(box, "feeds");
    EXPECT_STREQ(gtk_editable_get_text(GTK_EDITABLE(box->widget)), "feeds");
    zezi_xaml_textbox_set_placeholder(box, "Find");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(box->widget)), "Find");

    // Focus comes and goes without landing on another control.
    GtkRoot* window_root = gtk_widget_get_root(box->widget);
    zezi_xaml_focus(box, 1);
    GtkWidget* focused = gtk_root_get_focus(window_root);
    ASSERT_NE(focused, nullptr);
    // GtkEntry passes the focus to an inner text widget, so a descendant of the entry is accepted
    // too.
    EXPECT_TRUE(focused == box->widget || gtk_widget_is_ancestor(focused, box->widget));
    zezi_xaml_focus(box, 0);
    EXPECT_EQ(gtk_root_get_focus(window_root), nullptr);
    zezi_xaml_focus(root, 1);  // a canvas takes no focus
    EXPECT_EQ(gtk_root_get_focus(window_root), nullptr);
    zezi_xaml_release(box);
}

// Follows the area's fixed nesting, overlay, then scrolled window, then text view; a change to
// that nesting must be made here as well.
GtkTextView* view_of(ZeziXamlHandle area)
{
    GtkWidget* scroller = gtk_overlay_get_child(GTK_OVERLAY(area->widget));
    return GTK_TEXT_VIEW(gtk_scrolled_window_get_child(GTK_SCROLLED_WINDOW(scroller)));
}

TEST_F(Inputs, TextAreaNormalisesLineBreaksAndHonoursItsFlags)
{
    g_texts.clear();
    ZeziXamlHandle area = place(zezi_textarea_xaml_new("Notes", "", 4, on_text), 0, 0, 200, 100);
    // An overlay keeps its main child first, so the last child is the placeholder laid over the
    // scroller.
    GtkWidget* placeholder = gtk_widget_get_last_child(area->widget);
    EXPECT_TRUE(gtk_widget_get_visible(placeholder));
    GtkTextBuffer* buffer = gtk_text_view_get_buffer(view_of(area));
    // Each of \r, \n and \v becomes one \n, so the \r\n pair counts as two breaks: "a\r\nb\vc" is
    // reported as "a\n\nb\nc".
    gtk_text_buffer_set_text(buffer, "a\r\nb\vc", -1);
    ASSERT_FALSE(g_texts.empty());
    // Only the latest report is compared, and the count is saved afterwards as a baseline, so the
    // test does not depend on how many reports one buffer write causes.
    EXPECT_EQ(g_texts.back(), (std::pair<std::uint64_t, std::string>{4, "a\n\nb\nc"}));
    EXPECT_FALSE(gtk_widget_get_visible(placeholder));
    const std::size_t reports = g_texts.size();
    zezi_textarea_xaml_set_text(area, "a\n\nb\nc");  // differs only by line breaks: no write
    EXPECT_EQ(g_texts.size(), reports);

    zezi_textarea_xaml_set_flag1(area, 0);
    EXPECT_FALSE(gtk_text_view_get_editable(view_of(area)));
    zezi_textarea_xaml_set_flag2(area, 0);
    GtkTextIter start, end;
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    // The selection is made straight on the buffer, past any mouse or key handling, and must still
    // be gone by the next line while flag 2 is off.
    gtk_text_buffer_select_range(buffer, &start, &end);
    EXPECT_FALSE(gtk_text_buffer_get_has_selection(buffer));
    zezi_textarea_xaml_set_flag2(area, 1);
    gtk_text_buffer_get_bounds(buffer, &start, &end);
    gtk_text_buffer_select_range(buffer, &start, &end);
    EXPECT_TRUE(gtk_text_buffer_get_has_selection(buffer));
    zezi_textarea_xaml_set_flag2(area, 0);  // a selection made before ends with it
    EXPECT_FALSE(gtk_text_buffer_get_has_selection(buffer));
    zezi_textarea_xaml_set_flag3(area, 1);
    zezi_textarea_xaml_set_flag1(root, 1);  // not a text area: nothing
    zezi_xaml_release(area);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
