/*
 * Checks how labels turn text, runs and styles into a GtkLabel by reading back its text, Pango
 * attributes and layout. A run fill starts with zezi_xaml_label_runs_begin, which takes the
 * context for link clicks, and grows with each zezi_xaml_label_runs_add. The widget is sure to
 * show it only after flush_label_runs, a measurement or a frame, so the tests do one of these
 * before they read the label. Link clicks travel through one handler shared by the labels and are
 * recorded in a global vector.
 */
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"
#include "shim/text_formats.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using Labels = HostWindowTest;

// The range is in bytes of the UTF-8 text, not characters, and the end is exclusive, as Pango
// counts them.
struct Span {
    PangoAttrType type;
    guint start, end;
};

// Collects the ranges of one attribute type, and gives an empty result for a label without
// attributes. Settings of the whole label are counted along with those of single runs, so expected
// counts must include both.
std::vector<Span> spans(ZeziXamlHandle label, PangoAttrType type)
{
    std::vector<Span> out;
    PangoAttrList* list = gtk_label_get_attributes(GTK_LABEL(label->widget));
    if (!list) return out;
    // Pango returns copies in a new list, so every attribute is destroyed, matching or not, and
    // the list is freed after them.
    GSList* all = pango_attr_list_get_attributes(list);
    for (GSList* it = all; it; it = it->next) {
        auto* a = static_cast<PangoAttribute*>(it->data);
        if (a->klass->type == type) out.push_back({type, a->start_index, a->end_index});
        pango_attribute_destroy(a);
    }
    g_slist_free(all);
    return out;
}

// Gives the size of the absolute-size attribute that starts exactly at this byte, or -1 if none
// does; should several start there, the last in the list wins. The label must already have an
// attribute list, which is not checked here.
int absolute_size_at(ZeziXamlHandle label, guint start)
{
    int size = -1;
    PangoAttrList* list = gtk_label_get_attributes(GTK_LABEL(label->widget));
    GSList* all = pango_attr_list_get_attributes(list);
    for (GSList* it = all; it; it = it->next) {
        auto* a = static_cast<PangoAttribute*>(it->data);
        // The type test has to come before the cast below, because only size attributes have the
        // PangoAttrSize layout.
        if (a->klass->type == PANGO_ATTR_ABSOLUTE_SIZE && a->start_index == start)
            size = reinterpret_cast<PangoAttrSize*>(a)->size / PANGO_SCALE;
        pango_attribute_destroy(a);
    }
    g_slist_free(all);
    return size;
}

struct Clicked {
    std::uint64_t ctx;
    std::string link;
    bool operator==(const Clicked&) const = default;
};
std::vector<Clicked> g_link_clicks;
void on_link(uint64_t ctx, const char* link) noexcept
{
    g_link_clicks.push_back({ctx, link});
}

// Emits the signal GTK sends for a clicked link, naming the link by a decimal index instead of its
// address. It must be reported as handled even when no link handler is set, or GTK would go on to
// open the index as an address.
void click_link(ZeziXamlHandle label, int index)
{
    gboolean handled = FALSE;
    g_signal_emit_by_name(label->widget, "activate-link", std::to_string(index).c_str(), &handled);
    EXPECT_TRUE(handled);
}

TEST_F(Labels, RunsCarryStylesHighlightsAndRelativeSizes)
{
    ZeziXamlHandle label = place(zezi_xaml_label_new("plain"), 0, 0, 300, 60);
    zezi_xaml_label_set_font(label, 14, 0, 0, 0);
    zezi_xaml_label_runs_begin(label, 5);
    // Relative sizes are in thousandths of the label's font size, so 1000 keeps it, and 500 on the
    // last run makes 14 * 500 / 1000 = 7.
    zezi_xaml_label_runs_add(label, "Hello ", 0, 0, 0, 1000, "");
    zezi_xaml_label_runs_add(label, "world", ZEZI_XAML_RUN_BOLD | ZEZI_XAML_RUN_BACKGROUND, 0, 0xFF00FF00u, 0, nullptr);
    zezi_xaml_label_runs_add(label, "small", 0, 0, 0, 500, nullptr);
    flush_label_runs();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label->widget)), "Hello worldsmall");
    const auto backgrounds = spans(label, PANGO_ATTR_BACKGROUND);
    ASSERT_EQ(backgrounds.size(), 1u);
    // "Hello " fills bytes 0 to 5, so "world" covers 6 up to 11 and "small" starts at 11.
    EXPECT_EQ(backgrounds[0].start, 6u);
    EXPECT_EQ(backgrounds[0].end, 11u);
    EXPECT_EQ(spans(label, PANGO_ATTR_WEIGHT).size(), 2u);  // the label's 400 and the bold run
    EXPECT_EQ(absolute_size_at(label, 11), 7);

    // A later font change does not rescale runs added with a relative size.
    zezi_xaml_label_set_font(label, 20, 400, 0, 1);
    // Scaling again from the new size would give 20 * 500 / 1000 = 10.
    EXPECT_EQ(absolute_size_at(label, 11), 7);
    // The last argument of the font call, now 1, is what adds the font-features attribute.
    EXPECT_EQ(spans(label, PANGO_ATTR_FONT_FEATURES).size(), 1u);

    // Refilling drops the runs and their highlights.
    zezi_xaml_label_set_text(label, "again");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label->widget)), "again");
    EXPECT_TRUE(spans(label, PANGO_ATTR_BACKGROUND).empty());
    zezi_xaml_release(label);
}

TEST_F(Labels, HighlightsCountTheTextOfLinks)
{
    ZeziXamlHandle label = place(zezi_xaml_label_new(""), 0, 0, 300, 60);
    zezi_xaml_label_runs_begin(label, 1);
    zezi_xaml_label_runs_add(label, "ab", 0, 0, 0, 0, "https://example.org/");
    zezi_xaml_label_runs_add(label, "cd", ZEZI_XAML_RUN_BACKGROUND, 0, 0xFFFFFF00u, 0, "");
    // A link run ignores the highlight bit.
    zezi_xaml_label_runs_add(label, "ef", ZEZI_XAML_RUN_BACKGROUND, 0, 0xFFFFFF00u, 0, "mailto:a@b");
    flush_label_runs();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label->widget)), "abcdef");
    const auto backgrounds = spans(label, PANGO_ATTR_BACKGROUND);
    ASSERT_EQ(backgrounds.size(), 1u);
    // The link shows two bytes, "ab", so the highlight on "cd" runs from 2 to 4. Counting its
    // address or markup as well would push the range to the right.
    EXPECT_EQ(backgrounds[0].start, 2u);
    EXPECT_EQ(backgrounds[0].end, 4u);
    zezi_xaml_label_runs_begin(label, 2);
    // There is no flush before this check: beginning a new fill clears the old highlights at once.
    EXPECT_TRUE(spans(label, PANGO_ATTR_BACKGROUND).empty());
    zezi_xaml_release(label);
}

TEST_F(Labels, LinksReportTheContextOfTheirFill)
{
    g_link_clicks.clear();
    ZeziXamlHandle first = place(zezi_xaml_label_new(""), 0, 0, 300, 30);
    ZeziXamlHandle second = place(zezi_xaml_label_new(""), 0, 40, 300, 30);
    zezi_xaml_label_runs_begin(first, 11);
    // The text and the address both hold characters that are special in markup, and both must come
    // back unchanged, in the label and in the click report.
    zezi_xaml_label_runs_add(first, "one <&>", 0, 0, 0, 0, "https://one.example/?a=1&b=2");
    zezi_xaml_label_runs_begin(second, 22);
    zezi_xaml_label_runs_add(second, "two", 0, 0, 0, 0, "https://two.example/");
    flush_label_runs();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(first->widget)), "one <&>");

    click_link(first, 0);  // no handler yet: nothing
    EXPECT_TRUE(g_link_clicks.empty());
    // The handler is set after both fills, so it has to be looked up at the time of the click, not
    // stored when the runs are added.
    zezi_xaml_set_link_handler(on_link);
    click_link(first, 0);
    // Both clicks use index 0, so the index counts within one label and only the context, 11 or
    // 22, tells the labels apart.
    click_link(second, 0);
    EXPECT_EQ(g_link_clicks,
              (std::vector<Clicked>{{11, "https://one.example/?a=1&b=2"}, {22, "https://two.example/"}}));
    zezi_xaml_release(first);
    zezi_xaml_release(second);
}

TEST_F(Labels, AFillShowsByTheNextMeasurementOrFrame)
{
    ZeziXamlHandle measured = place(zezi_xaml_label_new("x"), 0, 0, 300, 30);
    ZeziXamlHandle drawn = place(zezi_xaml_label_new("x"), 0, 40, 300, 30);
    for (ZeziXamlHandle label : {measured, drawn}) {
        zezi_xaml_label_runs_begin(label, 1);
        zezi_xaml_label_runs_add(label, "one ", 0, 0, 0, 1000, "");
        zezi_xaml_label_runs_add(label, "two", ZEZI_XAML_RUN_BOLD, 0, 0, 1000, "");
    }
    double width = 0, height = 0;
    // Nothing has flushed the runs yet, so the measurement itself must apply them; otherwise it
    // would return the width of the old "x".
    zezi_xaml_measure(measured, 300, 30, &width, &height);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(measured->widget)), "one two");
    double alone = 0;
    zezi_xaml_label_set_text(measured, "one ");
    zezi_xaml_measure(measured, 300, 30, &alone, &height);
    // Being wider than "one " alone proves that the first measurement covered both runs.
    EXPECT_GT(width, alone);
    pump_frame();
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(drawn->widget)), "one two");
    // No font was set on this label, so the bold run's weight is the only one, unlike the two
    // found where the label also has a base weight.
    EXPECT_EQ(spans(drawn, PANGO_ATTR_WEIGHT).size(), 1u);
    zezi_xaml_release(measured);
    zezi_xaml_release(drawn);
}

TEST_F(Labels, ColourAlignmentAndSelection)
{
    ZeziXamlHandle label = place(zezi_xaml_label_new("\xFF text"), 0, 0, 300, 30);
    // The byte 0xFF can never occur in UTF-8, and GTK needs valid text, so it is replaced by
    // U+FFFD, the bytes EF BF BD.
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(label->widget)), "\xEF\xBF\xBD text");
    zezi_xaml_label_set_color(label, 0xFF112233u);
    EXPECT_EQ(spans(label, PANGO_ATTR_FOREGROUND).size(), 1u);
    zezi_xaml_label_set_color(label, 0x00FF0000u);  // alpha 0: the theme's colour again
    EXPECT_TRUE(spans(label, PANGO_ATTR_FOREGROUND).empty());
    // Code 1 centres and 2 aligns to the far end; 0 and the unknown codes 3 and -1 all give 0.
    // These fractions are exact in binary, so they can be compared with ==.
    const std::pair<int, float> alignments[] = {{1, 0.5f}, {2, 1.0f}, {0, 0.0f}, {3, 0.0f}, {-1, 0.0f}};
    for (auto [code, xalign] : alignments) {
        SCOPED_TRACE(code);
        zezi_xaml_label_set_alignment(label, code);
        EXPECT_EQ(gtk_label_get_xalign(GTK_LABEL(label->widget)), xalign);
    }
    zezi_xaml_label_set_option(label, 0x100);
    EXPECT_TRUE(gtk_label_get_selectable(GTK_LABEL(label->widget)));
    zezi_xaml_label_set_font_family(label, "ms-appx:///fonts/Inter.ttf#Inter");
    EXPECT_EQ(spans(label, PANGO_ATTR_FAMILY).size(), 1u);
    zezi_xaml_release(label);
}

// A label limited to two lines measures two lines of a megabyte, ends them with
// an ellipsis, and holds only the start of the text; plain text and runs alike.
TEST_F(Labels, ALineLimitShowsTheStartOfAHugeTextInItsLines)
{
    // The text is plain ASCII, so its size in bytes is also its number of characters, which the
    // limits below rely on.
    std::string huge;
    while (huge.size() < (1u << 20)) huge += "harbour tides and lanterns ";
    ZeziXamlHandle one = place(zezi_xaml_label_new("Harbour"), 0, 0, 300, 200);
    double width = 0, line = 0;
    // A height of -1 leaves the height open, so this yields the height of one line, the yardstick
    // for the two-line labels.
    zezi_xaml_measure(one, 300, -1, &width, &line);
    ZeziXamlHandle plain = place(zezi_xaml_label_new(huge.c_str()), 0, 0, 300, 200);
    ZeziXamlHandle runs = place(zezi_xaml_label_new(""), 0, 0, 300, 200);
    zezi_xaml_label_set_lines(plain, 2);
    zezi_xaml_label_set_lines(runs, 2);
    zezi_xaml_label_runs_begin(runs, 1);
    zezi_xaml_label_runs_add(runs, "Bold start ", ZEZI_XAML_RUN_BOLD, 0, 0, 1000, "");
    zezi_xaml_label_runs_add(runs, huge.c_str(), 0, 0, 0, 1000, "");
    for (ZeziXamlHandle label : {plain, runs}) {
        double height = 0;
        zezi_xaml_measure(label, 300, -1, &width, &height);
        // Between 1.5 and 2.5 lines can only mean two, while leaving room for spacing between
        // lines.
        EXPECT_GT(height, line * 1.5);
        EXPECT_LT(height, line * 2.5);
        const std::string shown = gtk_label_get_text(GTK_LABEL(label->widget));
        EXPECT_LE(shown.size(), 2 * kCharactersPerLine + kEllipsis.size());
        EXPECT_TRUE(shown.ends_with(kEllipsis));
        pump_frame();
        // The kept text is still too long for two lines at this width, so Pango has to shorten it
        // further when it is laid out.
        EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(label->widget))));
    }
    const std::vector<Span> bold = spans(runs, PANGO_ATTR_WEIGHT);
    ASSERT_EQ(bold.size(), 1u);
    // "Bold start " is 11 bytes long, so cutting the text that follows must leave the bold range
    // as it was.
    EXPECT_EQ(bold[0].end, 11u);
    // A restyle keeps the cut; without the limit the whole text shows again.
    zezi_xaml_label_set_color(plain, 0xFF112233u);
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(plain->widget))).size(),
              2 * kCharactersPerLine + kEllipsis.size());
    zezi_xaml_label_set_lines(plain, 0);
    // Getting the full size back shows that the label keeps the whole text apart from the
    // shortened one in the widget.
    EXPECT_EQ(std::string(gtk_label_get_text(GTK_LABEL(plain->widget))).size(), huge.size());
    for (ZeziXamlHandle label : {one, plain, runs}) zezi_xaml_release(label);
}

// Each label reads in the direction of its own text's first strong character:
// an Arabic title sits at the right of its frame, as its wrapped summary does.
TEST_F(Labels, EachLabelTakesItsDirectionFromItsText)
{
    struct Case {
        const char* text;
        GtkTextDirection direction;
    };
    // The last case has no strong character at all, so the widget's default direction is expected.
    const Case cases[] = {
        {"\u0645\u0631\u062D\u0628\u0627 world", GTK_TEXT_DIR_RTL},     // Arabic first
        {"\u05E9\u05DC\u05D5\u05DD!", GTK_TEXT_DIR_RTL},                 // Hebrew
        {"42, \u0645\u0631\u062D\u0628\u0627", GTK_TEXT_DIR_RTL},       // digits are not strong
        {"Harbour \u0645\u0631\u062D\u0628\u0627", GTK_TEXT_DIR_LTR},   // Latin first
        {"\u2068Harbour\u2069 \u0645\u0631\u062D\u0628\u0627", GTK_TEXT_DIR_RTL},  // an isolated argument does not count
        {"12:30", gtk_widget_get_default_direction()},
    };
    ZeziXamlHandle label = place(zezi_xaml_label_new(""), 0, 0, 400, 30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        zezi_xaml_label_set_text(label, c.text);
        EXPECT_EQ(gtk_widget_get_direction(label->widget), c.direction);
    }
    // Runs: the direction of the text they make together.
    zezi_xaml_label_runs_begin(label, 1);
    zezi_xaml_label_runs_add(label, "\u0645\u0631\u062D\u0628\u0627 ", 0, 0, 0, 1000, "");
    zezi_xaml_label_runs_add(label, "world", ZEZI_XAML_RUN_BOLD, 0, 0, 1000, "");
    flush_label_runs();
    // The second run is Latin, but the joined text begins with Arabic, so the label as a whole
    // reads from right to left.
    EXPECT_EQ(gtk_widget_get_direction(label->widget), GTK_TEXT_DIR_RTL);

    // Laid out from the right edge of its frame.
    zezi_xaml_label_set_text(label, "\u0645\u0631\u062D\u0628\u0627");
    pump_frame();
    int x = 0, y = 0;
    gtk_label_get_layout_offsets(GTK_LABEL(label->widget), &x, &y);
    PangoRectangle ink{}, logical{};
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label->widget)), &ink, &logical);
    // The layout's offset plus the logical x is the left edge of the text. In a frame 400 wide,
    // more than 200 puts it in the right half, and the Latin text below must start within 20 of
    // the left edge.
    EXPECT_GT(x + logical.x, 200) << "an Arabic label starts at its frame's right";
    zezi_xaml_label_set_text(label, "Harbour");
    pump_frame();
    gtk_label_get_layout_offsets(GTK_LABEL(label->widget), &x, &y);
    pango_layout_get_pixel_extents(gtk_label_get_layout(GTK_LABEL(label->widget)), &ink, &logical);
    EXPECT_LT(x + logical.x, 20);
    zezi_xaml_release(label);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
