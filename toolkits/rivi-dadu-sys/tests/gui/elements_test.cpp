/*
 * Creates elements through the shim's entry points and checks them against GTK itself: widget
 * bounds, parents, adjustments, canvas state and the pixels of a snapshot. A test usually places
 * an element in the fixture's window, sets something on it, lets a frame run and reads the outcome
 * back. Layout is settled by the frame, so positions and sizes are read after pump_frame. A handle
 * and its widget have separate lives: releasing a handle leaves the element in the tree, and two
 * handles may name one widget.
 */
#include <filesystem>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"
#include "shim/test_hooks.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using Elements = HostWindowTest;

// Gives the bounds as drawn in the main window's coordinates, so a render transform on the element
// shows in them.
graphene_rect_t bounds_in_window(ZeziXamlHandle element)
{
    graphene_rect_t bounds{};
    GtkWidget* widget = element->widget;
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, GTK_WIDGET(zezi_xaml_main_window()), &bounds));
    return bounds;
}

TEST_F(Elements, SnapshotHasTheWindowSizeAndTheContainersColours)
{
    ZeziXamlHandle red = place(zezi_xaml_container_new(), 10, 20, 100, 50);
    // Colours are written as alpha, red, green and blue, one byte each.
    zezi_xaml_container_set_bg(red, 0xFFFF0000u);
    ZeziXamlHandle blue = place(zezi_xaml_container_new(), 200, 100, 60, 60);
    zezi_xaml_container_set_bg(blue, 0xFF0000FFu);
    zezi_xaml_container_set_corner(blue, 30);  // a circle

    const std::string path = temp_path("snapshot.png");
    ASSERT_EQ(zezi_xaml_snapshot(window, path.c_str()), 0);
    int width = 0, height = 0;
    // The red frame covers x from 10 to 110 and y from 20 to 70, so this point lies well inside.
    // The same call also reports the size of the image.
    EXPECT_EQ(png_pixel(path, 50, 40, &width, &height), 0xFFFF0000u);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_EQ(png_pixel(path, 5, 5), 0xFFF3F3F3u);     // the window's light background
    EXPECT_EQ(png_pixel(path, 112, 40), 0xFFF3F3F3u);  // right of the red frame
    EXPECT_EQ(png_pixel(path, 230, 130), 0xFF0000FFu);  // the circle's centre
    // This point is inside the 60 by 60 frame but 29 across and 29 up from its centre, about 41
    // away. That is beyond the radius of 30, so the window shows through.
    EXPECT_EQ(png_pixel(path, 201, 101), 0xFFF3F3F3u);  // outside its rounded corner
    zezi_xaml_release(red);
    zezi_xaml_release(blue);
}

TEST_F(Elements, SnapshotFailuresAreStatusCodes)
{
    EXPECT_EQ(zezi_xaml_snapshot(nullptr, "/tmp/x.png"), 1);
    EXPECT_EQ(zezi_xaml_snapshot(window, (temp_path("missing") + "/a/b.png").c_str()), 4);
    // The failed save must not create the directories it lacked.
    EXPECT_FALSE(std::filesystem::exists(temp_path("missing")));
}

TEST_F(Elements, SnapshotHoldsPostedWorkBack)
{
    static bool ran = false;
    // Queued before the snapshot is taken, so the work would run early if the snapshot let posted
    // calls through.
    ASSERT_TRUE(zezi_xaml_post([](void*) noexcept { ran = true; }, nullptr));
    EXPECT_EQ(zezi_xaml_snapshot(window, temp_path("held.png").c_str()), 0);
    EXPECT_FALSE(ran);
    // The work was held back, not dropped: it runs once the loop turns again.
    ASSERT_TRUE(pump_until([] { return ran; }));
}

TEST_F(Elements, FramesPlaceChildrenExactly)
{
    ZeziXamlHandle outer = place(zezi_xaml_container_new(), 30, 40, 300, 200);
    ZeziXamlHandle inner = zezi_xaml_container_new();
    zezi_xaml_append_child(outer, inner);
    // The frame is relative to the parent, so in the window the child lands at 30 + 5 = 35 and 40
    // + 6 = 46.
    zezi_xaml_set_frame(inner, 5, 6, 70, 80);
    pump_frame();
    const graphene_rect_t b = bounds_in_window(inner);
    EXPECT_EQ(b.origin.x, 35);
    EXPECT_EQ(b.origin.y, 46);
    double w = 0, h = 0;
    zezi_xaml_actual_size(inner, &w, &h);
    EXPECT_EQ(w, 70);
    EXPECT_EQ(h, 80);

    // A render transform moves the drawing, not the layout.
    zezi_xaml_set_transform(inner, 10, 0, 1, 1, 0, 0, 0);
    pump_frame();
    EXPECT_EQ(bounds_in_window(inner).origin.x, 45);
    zezi_xaml_actual_size(inner, &w, &h);
    EXPECT_EQ(w, 70);

    // A frame of zero width is kept, not widened to the content's natural width.
    ZeziXamlHandle label = zezi_xaml_label_new("Some words");
    zezi_xaml_append_child(outer, label);
    zezi_xaml_set_frame(label, 0, 0, 0, 20);
    pump_frame();
    zezi_xaml_actual_size(label, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 20);
    zezi_xaml_release(label);

    zezi_xaml_set_visible(inner, 0);
    EXPECT_FALSE(gtk_widget_get_visible(inner->widget));
    // Any non-zero value shows the element, not just 1.
    zezi_xaml_set_visible(inner, 5);
    EXPECT_TRUE(gtk_widget_get_visible(inner->widget));
    zezi_xaml_release(inner);
    zezi_xaml_release(outer);
}

TEST_F(Elements, ChildrenAreAddedOnceAndMovedOnlyByCoverAttach)
{
    ZeziXamlHandle a = zezi_xaml_container_new();
    ZeziXamlHandle b = zezi_xaml_container_new();
    ZeziXamlHandle child = zezi_xaml_container_new();
    // The parent set here is the one that the next calls must leave alone: a second append and a
    // removal through the wrong parent change nothing.
    zezi_xaml_append_child(a, child);
    zezi_xaml_append_child(b, child);  // already has a parent: nothing changes
    EXPECT_EQ(gtk_widget_get_parent(child->widget), a->widget);
    zezi_xaml_remove_child(b, child);  // not b's child: nothing
    EXPECT_EQ(gtk_widget_get_parent(child->widget), a->widget);

    ZeziXamlHandle cover = zezi_xaml_window_cover_layer(window);
    ZeziXamlHandle other = zezi_xaml_container_new();
    // Unlike append, this takes the child away from a without a removal first.
    zezi_xaml_cover_attach(cover, child);
    zezi_xaml_cover_attach(cover, other);
    zezi_xaml_cover_attach(cover, child);  // again: moves to the top, one copy
    EXPECT_EQ(gtk_widget_get_parent(child->widget), cover->widget);
    // GTK draws later siblings over earlier ones, so the last child is the one on top.
    EXPECT_EQ(gtk_widget_get_last_child(cover->widget), child->widget);
    int copies = 0;
    for (GtkWidget* w = gtk_widget_get_first_child(cover->widget); w; w = gtk_widget_get_next_sibling(w))
        copies += w == child->widget;
    EXPECT_EQ(copies, 1);

    zezi_xaml_remove_child(cover, child);
    // The widget can still be read after leaving the tree because the child's handle has not been
    // released yet.
    EXPECT_EQ(gtk_widget_get_parent(child->widget), nullptr);
    for (ZeziXamlHandle h : {a, b, child, cover, other}) zezi_xaml_release(h);
}

TEST_F(Elements, MeasureReportsTheContentNotTheLastFrame)
{
    ZeziXamlHandle box = place(zezi_xaml_container_new(), 0, 0, 50, 40);
    // Starting at -1 makes the zeros below proof that both values were written.
    double w = -1, h = -1;
    // A negative limit means no limit. The empty container measures 0 by 0 although its frame is
    // 50 by 40.
    zezi_xaml_measure(box, -1, -1, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    pump_frame();
    double aw = 0, ah = 0;
    zezi_xaml_actual_size(box, &aw, &ah);
    EXPECT_EQ(aw, 50);
    EXPECT_EQ(ah, 40);

    ZeziXamlHandle label = place(zezi_xaml_label_new("Some words to measure"), 0, 0, 10, 10);
    zezi_xaml_measure(label, -1, -1, &w, &h);
    EXPECT_GT(w, 50);
    EXPECT_GT(h, 5);
    double narrow_w = 0, narrow_h = 0;
    // With the width limited to 60 the label has to wrap. The height of -5 shows that any negative
    // number lifts the limit, not just -1.
    zezi_xaml_measure(label, 60, -5, &narrow_w, &narrow_h);
    EXPECT_LE(narrow_w, 60);
    EXPECT_GT(narrow_h, h) << "a narrower width wraps onto more lines";
    EXPECT_GE(zezi_xaml_baseline(label, 20), 1.0);
    // An element without text answers -1, which cannot be mistaken for a real baseline.
    EXPECT_EQ(zezi_xaml_baseline(box, 20), -1.0);
    zezi_xaml_release(box);
    zezi_xaml_release(label);
}

// A control's text line (1.33 em) sits inside its border and padding: at their
// top when the control is no taller than a line, else centred in the room they
// leave; its baseline lies 0.86 em below the line's top. A label aligned beside
// the control by its baseline lines up with the control's text.
TEST_F(Elements, AControlsBaselineFollowsItsPaddingBorderAndFont)
{
    // Top and bottom differ, so that one taken for the other shows.
    constexpr double font = 20, padding_top = 7, padding_bottom = 3, border_top = 2, border_bottom = 4;
    // The numbers in the style sheet must match the constants above, because the expected
    // baselines are worked out from those.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(css,
                                    "button.baseline-probe, entry.baseline-probe { font-size: 20px;"
                                    " padding: 7px 5px 3px 5px; border-style: solid; border-width: 2px 1px 4px 1px;"
                                    " min-height: 0; }",
                                    -1);
    // User priority puts these rules above the theme's, whose padding and font would otherwise
    // decide the result.
    gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css),
                                               GTK_STYLE_PROVIDER_PRIORITY_USER);
    const struct {
        const char* what;
        ZeziXamlHandle control;
    } controls[] = {
        {"button", place(zezi_xaml_button_new("Subscribe", 0, nullptr), 10, 10, 200, 80)},
        {"text field", place(zezi_xaml_textbox_new("harbour", nullptr, 0, nullptr), 10, 100, 200, 80)},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.what);
        // The rules apply to widgets with this class, so other buttons and entries keep their
        // look.
        gtk_widget_add_css_class(c.control->widget, "baseline-probe");
        const double line = 1.33 * font;
        const double above = padding_top + border_top;
        // The line is 26.6 high and starts 9 below the top at the earliest. At height 80 the room
        // is 64, so it starts at 9 + 18.7 = 27.7 and the baseline is 44.9. At 20 and 35 the room
        // is 4 and 19, less than a line, so the baseline stays at 9 + 17.2 = 26.2.
        for (const double height : {20.0, 35.0, 80.0, 120.0}) {
            SCOPED_TRACE(height);
            const double room = height - above - padding_bottom - border_bottom;
            const double line_top = room > line ? above + (room - line) / 2 : above;
            EXPECT_NEAR(zezi_xaml_baseline(c.control, height), line_top + 0.86 * font, 0.01);
        }
        zezi_xaml_release(c.control);
    }
    // The provider was added for the whole display, so it would go on styling later tests if it
    // stayed.
    gtk_style_context_remove_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(css));
    g_object_unref(css);
}

TEST_F(Elements, GuardedEntryPointsAnswerNeutrallyForBadHandles)
{
    // The 9s must be overwritten: a bad handle gives sizes of zero rather than leaving the
    // caller's variables as they were.
    double w = 9, h = 9;
    zezi_xaml_measure(nullptr, 100, 100, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    w = h = 9;
    zezi_xaml_actual_size(nullptr, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(zezi_xaml_baseline(nullptr, 10), -1.0);
    zezi_xaml_append_child(nullptr, nullptr);
    // The child is valid here and the parent is not, so the parent has to be checked as well.
    zezi_xaml_remove_child(nullptr, root);
    zezi_xaml_cover_attach(nullptr, nullptr);
    zezi_xaml_set_frame(nullptr, 1, 2, 3, 4);
    zezi_xaml_set_visible(nullptr, 1);
    zezi_xaml_set_enabled(nullptr, 1);
    zezi_xaml_set_automation_id(nullptr, "x");
    EXPECT_EQ(zezi_xaml_automation_id(nullptr, nullptr, 0), -1);
    zezi_xaml_focus(nullptr, 1);
    zezi_xaml_container_set_corner(nullptr, 4);
    zezi_xaml_label_set_alignment(nullptr, 1);
    EXPECT_EQ(zezi_xaml_button_set_content(nullptr, "t", "", "", "", 0), 0);

    // The wrong kind is no failure: the call does nothing.
    ZeziXamlHandle label = zezi_xaml_label_new("x");
    ZeziXamlHandle box = zezi_xaml_container_new();
    // A label takes no children, so the box must stay without a parent.
    zezi_xaml_append_child(label, box);
    EXPECT_EQ(gtk_widget_get_parent(box->widget), nullptr);
    // A container cannot be disabled through this call, so the widget stays sensitive.
    zezi_xaml_set_enabled(box, 0);
    EXPECT_TRUE(gtk_widget_get_sensitive(box->widget));
    zezi_xaml_container_set_bg(label, 0xFF00FF00u);
    zezi_xaml_scroll_reveal(box, 0, 10, 0);
    zezi_xaml_release(label);
    zezi_xaml_release(box);
}

// The id an element was given is what it reports of itself, whole or cut to the
// room given, and always terminated.
TEST_F(Elements, AutomationIdIsReportedBackCutToTheRoomGiven)
{
    ZeziXamlHandle label = zezi_xaml_label_new("x");
    // Seven letters and the terminator fill the buffer, so any byte left unwritten would show.
    char out[8] = "garbage";
    // An element that was given no id answers -1, and the buffer is still emptied.
    EXPECT_EQ(zezi_xaml_automation_id(label, out, sizeof out), -1);
    EXPECT_STREQ(out, "");
    zezi_xaml_set_automation_id(label, "reader-title");
    // The result is the full length of the id, 12, although just seven characters and the
    // terminator fit. A caller can tell from it that the text was cut.
    EXPECT_EQ(zezi_xaml_automation_id(label, out, sizeof out), 12);
    EXPECT_STREQ(out, "reader-");
    char whole[32];
    EXPECT_EQ(zezi_xaml_automation_id(label, whole, sizeof whole), 12);
    EXPECT_STREQ(whole, "reader-title");
    // Asking with no buffer returns the length alone, for sizing one.
    EXPECT_EQ(zezi_xaml_automation_id(label, nullptr, 0), 12);
    zezi_xaml_set_automation_id(label, nullptr);
    // Setting null leaves an empty id with length 0, which differs from the -1 of an element that
    // was given none.
    EXPECT_EQ(zezi_xaml_automation_id(label, whole, sizeof whole), 0);
    EXPECT_STREQ(whole, "");
    zezi_xaml_release(label);
}

TEST_F(Elements, ScrollRevealShowsTheSpanWithTheLeastMove)
{
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle scroll = place(zezi_xaml_scroll_new(&content, 0), 0, 0, 200, 200);
    ASSERT_NE(content, nullptr);
    zezi_xaml_set_frame(content, 0, 0, 200, 1000);
    pump_frame();
    GtkAdjustment* v = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(scroll->widget));
    // The expected offsets rest on content 1000 high in a view of 200, so this is asserted before
    // they are used.
    ASSERT_EQ(gtk_adjustment_get_upper(v), 1000);
    struct Case {
        int top, height;
        double expected;
    };
    // The cases run in order, each from the offset the last one left. A span below the view ends
    // at its bottom: 500 + 100 - 200 = 400. From there 450 to 470 is already in view, and 100 lies
    // above, so the view goes to 100. The tall span gives 150 + 400 - 200 = 350.
    const Case cases[] = {
        {50, 100, 0},     // inside: nothing moves
        {500, 100, 400},  // below: its bottom edge at the bottom
        {450, 20, 400},   // inside again
        {100, 50, 100},   // above: its top edge at the top
        {150, 400, 350},  // taller than the view, starting inside: bottom-aligned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.top << "+" << c.height);
        zezi_xaml_scroll_reveal(scroll, c.top, c.height, 0);
        EXPECT_EQ(gtk_adjustment_get_value(v), c.expected);
    }
    // A smooth reveal moves over a few frames and ends on the same offset.
    zezi_xaml_scroll_reveal(scroll, 700, 100, 1);
    EXPECT_EQ(gtk_adjustment_get_value(v), 350) << "nothing moves before the next frame";
    ASSERT_TRUE(pump_until([&] { return gtk_adjustment_get_value(v) == 600; }));
    // The content handle is optional: a caller that passes null still gets its scroll element.
    ZeziXamlHandle none = zezi_xaml_scroll_new(nullptr, 1);
    EXPECT_NE(none, nullptr);
    for (ZeziXamlHandle h : {content, scroll, none}) zezi_xaml_release(h);
}

TEST_F(Elements, TwoHandlesOfOneElementEndIndependently)
{
    // Returns a new handle on the root widget, not the fixture's own, so releasing it leaves root
    // usable.
    ZeziXamlHandle first = zezi_xaml_window_root(window);
    EXPECT_NE(first, root);
    EXPECT_EQ(first->widget, root->widget);
    zezi_xaml_release(first);
    ZeziXamlHandle box = place(zezi_xaml_container_new(), 0, 0, 10, 10);
    zezi_xaml_release(box);  // the tree still holds the element
    EXPECT_NE(gtk_widget_get_first_child(root->widget), nullptr);
    zezi_xaml_release(nullptr);
}

// The time that animations see, in microseconds, while durations are given in milliseconds. It is
// a global because the clock is set from a lambda without captures.
std::int64_t g_now = 0;

TEST_F(Elements, AnimationsFollowTheInjectedClock)
{
    rivi_dadu_sys::testing::set_animation_clock([] { return g_now; });
    ZeziXamlHandle box = place(zezi_xaml_container_new(), 0, 0, 40, 40);
    // Without a fill the colour is set at once.
    g_now = 1'000'000;
    zezi_xaml_container_animate_bg(box, 0xFF000000u, 200, 0);
    EXPECT_EQ(canvas_background(ZZ_CANVAS(box->widget)), 0xFF000000u);
    // Runs from black to C8 in each channel. Half of 200 milliseconds gives half of 200, which is
    // 100 or 64 in hex, the value expected below.
    zezi_xaml_container_animate_bg(box, 0xFFC8C8C8u, 200, 0);
    zezi_xaml_set_opacity(box, 0.0, 400, 0);
    g_now += 100'000;  // half way through the colour
    ASSERT_TRUE(pump_until([&] { return canvas_background(ZZ_CANVAS(box->widget)) == 0xFF646464u; }));
    // The opacity takes 400 milliseconds from 1 to 0, so the same 100 milliseconds are a quarter
    // of its way.
    EXPECT_NEAR(gtk_widget_get_opacity(box->widget), 0.75, 0.005);  // GTK keeps opacity in 8 bits
    // Brings the total to 400 milliseconds, past the end of the colour and exactly at the end of
    // the opacity, so both must rest on their final values.
    g_now += 300'000;
    ASSERT_TRUE(pump_until([&] { return gtk_widget_get_opacity(box->widget) == 0.0; }));
    EXPECT_EQ(canvas_background(ZZ_CANVAS(box->widget)), 0xFFC8C8C8u);

    // A direct set stops a running animation and the value stays.
    zezi_xaml_set_opacity(box, 1.0, 1000, 2);
    // A duration of 0 sets the value directly. Had the animation above kept running, the clock
    // step below would move the opacity away from 0.5.
    zezi_xaml_set_opacity(box, 0.5, 0, 0);
    g_now += 500'000;
    pump_frame();
    EXPECT_NEAR(gtk_widget_get_opacity(box->widget), 0.5, 0.005);
    // The clock outlives the test, so it is taken out to keep later animations from standing still
    // on g_now.
    rivi_dadu_sys::testing::set_animation_clock(nullptr);
    zezi_xaml_release(box);
}

TEST_F(Elements, DecorationFillsAndRounds)
{
    ZeziXamlHandle box = place(zezi_xaml_container_new(), 0, 0, 40, 40);
    ZzCanvas* canvas = ZZ_CANVAS(box->widget);
    // One call sets both the translucent fill and the radius of its corners.
    zezi_xaml_container_set_card(box, 8);
    EXPECT_EQ(canvas_background(canvas), 0x14808080u);
    EXPECT_EQ(canvas_background_radius(canvas), 8);
    zezi_xaml_container_set_page_bg(box);
    EXPECT_EQ(canvas_background(canvas), 0xFFF3F3F3u);
    // Theme 2 is the dark one; asking for the page background again now gives the dark colour.
    zezi_xaml_set_theme(2);
    zezi_xaml_container_set_page_bg(box);
    EXPECT_EQ(canvas_background(canvas), 0xFF202020u);
    zezi_xaml_container_set_corner(box, 6);
    // The corner call sets the radius that clips the content, which the canvas keeps apart from
    // the background's radius checked above.
    EXPECT_EQ(canvas_clip_radius(canvas), 6);
    ZeziXamlHandle divider = zezi_xaml_divider_new();
    EXPECT_EQ(canvas_background(ZZ_CANVAS(divider->widget)), 0x33808080u);
    zezi_xaml_container_set_bg(divider, 0xFFFFFFFFu);  // a divider is no container
    EXPECT_EQ(canvas_background(ZZ_CANVAS(divider->widget)), 0x33808080u);
    zezi_xaml_release(box);
    zezi_xaml_release(divider);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
