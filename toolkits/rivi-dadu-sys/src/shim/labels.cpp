// Labels with styled runs and links, text measurement and the font list, on
// GtkLabel and Pango. A label's runs become one text: links as <a> elements
// (the only way GtkLabel offers clickable spans), every other style as Pango
// attributes over byte ranges, so a highlight covers exactly its run.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shim/attached.hpp"
#include "shim/host.hpp"
#include "shim/text_formats.hpp"

#include <fribidi.h>

using namespace rivi_dadu_sys;

namespace {

// One stretch of text in one style. The two colours count only when their bits are set in style.
struct Run {
    std::string text;
    std::int32_t style = 0;
    std::uint32_t foreground = 0;
    std::uint32_t background = 0;
    // Worked out in pixels when the run is added; without it the run takes the label's size.
    std::optional<double> size_px;
    std::optional<std::size_t> link;  // index into LabelState::links
};

// ctx is a copy of the link context at the time the run was added, so it stays right after another
// label begins its runs.
struct Link {
    std::string target;
    std::uint64_t ctx = 0;
};

// Holds what refresh needs to rebuild the label at any time. runs and links must be cleared
// together, because a run refers to its link by index.
struct LabelState {
    std::optional<double> size_px;
    std::int32_t weight = 0;
    bool italic = false;
    bool tabular = false;
    std::string family;
    std::optional<std::uint32_t> colour;
    std::vector<Run> runs;  // empty: the plain text is shown
    std::vector<Link> links;
    bool stale = false;  // runs added since the label last showed them
    int lines = 0;       // at most this many lines show; 0: no limit
    std::string whole;   // the plain text of a label limited in lines, which shows its start
};

// Each added link copies this value, so the runs of one label should all be added before
// zezi_xaml_label_runs_begin is called for another.
std::uint64_t g_link_context = ZEZI_XAML_NO_LINK_CONTEXT;  // the latest runs_begin's, process-wide

constexpr const char* monospace_family = "Consolas, Courier New, monospace";

constexpr const char* label_key = "zezi-label";

GtkLabel* label_of(ZeziXamlHandle handle)
{
    GtkWidget* widget = widget_of(handle, Kind::Label);
    return widget ? GTK_LABEL(widget) : nullptr;
}

LabelState& state_of(GtkLabel* label) { return attached<LabelState>(label, label_key); }

// Multiplying by 257 spreads 8 bits evenly over Pango's 16: 0xFF gives 0xFFFF and 0x80 gives
// 0x8080.
guint16 channel16(std::uint32_t argb, int shift) { return guint16(((argb >> shift) & 0xFF) * 257); }

// Offsets count bytes of UTF-8, not characters, and end is exclusive. The list takes ownership of
// the attribute.
void insert(PangoAttrList* list, PangoAttribute* attribute, guint start, guint end)
{
    attribute->start_index = start;
    attribute->end_index = end;
    pango_attr_list_insert(list, attribute);
}

// Pango keeps colour and alpha in separate attributes, so each colour needs two over the same
// range.
void insert_colour(PangoAttrList* list, std::uint32_t argb, bool background, guint start, guint end)
{
    const guint16 r = channel16(argb, 16), g = channel16(argb, 8), b = channel16(argb, 0), a = channel16(argb, 24);
    if (background) {
        insert(list, pango_attr_background_new(r, g, b), start, end);
        insert(list, pango_attr_background_alpha_new(a), start, end);
    } else {
        insert(list, pango_attr_foreground_new(r, g, b), start, end);
        insert(list, pango_attr_foreground_alpha_new(a), start, end);
    }
}

// The label's own font, over the whole text; runs' attributes are inserted later and win.
void insert_base(PangoAttrList* list, const LabelState& s, guint end)
{
    // Absolute sizes are in pixels times PANGO_SCALE (1024), not in points: 14 px becomes 14336.
    if (s.size_px) insert(list, pango_attr_size_new_absolute(int(*s.size_px * PANGO_SCALE)), 0, end);
    // Zero means no font has been set, so the theme's weight stays.
    if (s.weight != 0) insert(list, pango_attr_weight_new(PangoWeight(std::clamp(s.weight, 1, 1000))), 0, end);
    if (s.italic) insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), 0, end);
    if (s.tabular) insert(list, pango_attr_font_features_new("tnum 1"), 0, end);
    if (!s.family.empty()) insert(list, pango_attr_family_new(s.family.c_str()), 0, end);
    if (s.colour) insert_colour(list, *s.colour, false, 0, end);
}

void insert_run(PangoAttrList* list, const Run& run, guint start, guint end)
{
    if (run.style & ZEZI_XAML_RUN_BOLD) insert(list, pango_attr_weight_new(PANGO_WEIGHT_BOLD), start, end);
    if (run.style & ZEZI_XAML_RUN_ITALIC) insert(list, pango_attr_style_new(PANGO_STYLE_ITALIC), start, end);
    if (run.style & ZEZI_XAML_RUN_MONOSPACE) insert(list, pango_attr_family_new(monospace_family), start, end);
    if (run.style & ZEZI_XAML_RUN_FOREGROUND) insert_colour(list, run.foreground, false, start, end);
    if (run.style & ZEZI_XAML_RUN_STRIKETHROUGH) insert(list, pango_attr_strikethrough_new(TRUE), start, end);
    if (run.style & ZEZI_XAML_RUN_UNDERLINE) insert(list, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE), start, end);
    if (run.size_px) insert(list, pango_attr_size_new_absolute(int(*run.size_px * PANGO_SCALE)), start, end);
    // A link gets no background, even when the style asks for one.
    if ((run.style & ZEZI_XAML_RUN_BACKGROUND) && !run.link) insert_colour(list, run.background, true, start, end);
}

// Keeps characters such as < and & as text; unescaped, they would be read as markup and could make
// the whole string invalid.
std::string escaped(const std::string& text)
{
    gchar* escaped_text = g_markup_escape_text(text.c_str(), -1);
    std::string out(escaped_text);
    g_free(escaped_text);
    return out;
}

// The direction of the text's first strong character, outside isolated
// stretches (the marks that set off a message's arguments); none for a text
// without one.
GtkTextDirection text_direction(const std::string& text)
{
    int isolated = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const gunichar c = g_utf8_get_char(p);
        // These are the Unicode marks that open an isolate; 0x2069 closes one. Nested isolates are
        // counted, so only text at depth zero decides.
        if (c >= 0x2066 && c <= 0x2068) {
            ++isolated;
        } else if (c == 0x2069) {
            // A closing mark without an opening one is ignored, which keeps the depth from going
            // negative.
            if (isolated > 0) --isolated;
        } else if (isolated == 0) {
            const FriBidiCharType type = fribidi_get_bidi_type(c);
            if (type == FRIBIDI_TYPE_LTR) return GTK_TEXT_DIR_LTR;
            // Arabic letters have a class of their own beside the general right-to-left one.
            // Digits, spaces and punctuation match neither test and are passed over, so "12 abc"
            // reads left to right.
            if (type == FRIBIDI_TYPE_RTL || type == FRIBIDI_TYPE_AL) return GTK_TEXT_DIR_RTL;
        }
    }
    return GTK_TEXT_DIR_NONE;
}

// Shows the plain text or the runs, with the label's font and the runs' styles;
// a label limited in lines gets only the start of a long text. The label reads
// in its own text's direction, as a paragraph does.
void refresh(GtkLabel* label, const std::string* plain = nullptr)
{
    LabelState& s = state_of(label);
    // Also cancels a pending flush for this label: flush_label_runs skips labels that are no
    // longer stale.
    s.stale = false;
    PangoAttrList* attributes = pango_attr_list_new();
    if (plain) {
        // With a line limit the label itself holds only a shortened text, so the full one is kept
        // here for restyle and zezi_xaml_label_set_lines. Without a limit the label's own text
        // serves.
        s.whole = s.lines > 0 ? *plain : std::string();
        const std::string shown = text_for_lines(*plain, s.lines);
        gtk_label_set_use_markup(label, FALSE);
        gtk_label_set_text(label, shown.c_str());
        gtk_widget_set_direction(GTK_WIDGET(label), text_direction(shown));
        insert_base(attributes, s, guint(shown.size()));
    } else {
        std::string whole;
        for (const Run& run : s.runs) whole += run.text;
        // The cut is made over the joined text, because a line can span several runs. keep counts
        // bytes from the start.
        const LineCut cut = cut_for_lines(whole, s.lines);
        // Both forms are built side by side: the label may be given the markup, but attribute
        // offsets count bytes of the text without tags.
        std::string text, markup;
        bool has_links = false;
        std::size_t start = 0;
        for (const Run& run : s.runs) {
            // Each part is limited to the bytes left, so start cannot pass cut.keep and the
            // subtraction cannot wrap. With keep 8, runs of 6 and 5 bytes give parts of 6 and 2.
            const std::string part = run.text.substr(0, std::min(run.text.size(), cut.keep - start));
            start += part.size();
            text += part;
            if (run.link) {
                has_links = true;
                // The href is the link's index, which on_activate_link turns back into target and
                // context, so the target itself never enters the markup.
                markup += "<a href=\"" + std::to_string(*run.link) + "\">" + escaped(part) + "</a>";
            } else {
                markup += escaped(part);
            }
            if (start == cut.keep) break;
        }
        if (cut.cut) {
            // Lies beyond cut.keep and so outside every run's range; it takes the label's own
            // font.
            text += kEllipsis;
            markup += kEllipsis;
        }
        gtk_widget_set_direction(GTK_WIDGET(label), text_direction(text));
        if (has_links) {
            gtk_label_set_markup(label, markup.c_str());
        } else {
            gtk_label_set_use_markup(label, FALSE);
            gtk_label_set_text(label, text.c_str());
        }
        insert_base(attributes, s, guint(text.size()));
        // Walks the runs again under the same cut, so the ranges match the parts shown: 0 to 6 and
        // 6 to 8 in the case of keep 8. Empty runs get no attributes.
        std::size_t begin = 0;
        for (const Run& run : s.runs) {
            if (begin >= cut.keep) break;
            const std::size_t end = std::min(begin + run.text.size(), cut.keep);
            if (end > begin) insert_run(attributes, run, guint(begin), guint(end));
            begin = end;
        }
    }
    gtk_label_set_attributes(label, attributes);
    // The label keeps a reference of its own, so this one is dropped.
    pango_attr_list_unref(attributes);
}

// Applies a change of the label's own font or colour to what it shows now.
void restyle(GtkLabel* label)
{
    const LabelState& s = state_of(label);
    if (!s.runs.empty()) return refresh(label);
    // Has to be a copy, because refresh overwrites both s.whole and the label's text while reading
    // from it.
    const std::string plain = s.lines > 0 ? s.whole : gtk_label_get_text(label);
    refresh(label, &plain);
}

// The label's font size in pixels right now: its own, else its style's.
double font_size_px(GtkLabel* label)
{
    const LabelState& s = state_of(label);
    return s.size_px ? *s.size_px : font_px(GTK_WIDGET(label));
}

// Looks the href up as an index into the label's links and passes the target and its context to
// the registered handler. An index out of range is ignored.
gboolean on_activate_link(GtkLabel* label, const gchar* uri, gpointer) noexcept
{
    try {
        const LabelState& s = state_of(label);
        const std::size_t index = std::strtoull(uri, nullptr, 10);
        if (index >= s.links.size()) return TRUE;
        const Link link = s.links[index];  // the handler may refill the label
        if (ZeziXamlLinkFn handler = handlers().on_link) handler(link.ctx, link.target.c_str());
    } catch (...) {
    }
    return TRUE;  // a link never opens anything by itself
}

// The default map belongs to Pango, so callers must not release it.
PangoFontMap* font_map() { return pango_cairo_font_map_get_default(); }

// A fill adds its runs one call at a time, so a label shows its runs only once
// they are all in: before the next measurement or snapshot, or at the latest
// before the next frame lays out. Each holds a reference.
std::vector<GtkLabel*>& stale_labels()
{
    static auto* labels = new std::vector<GtkLabel*>;
    return *labels;
}

// The id of the waiting idle source, or 0 when there is none, so that many stale labels share one
// flush.
guint g_flush_source = 0;

gboolean flush_idle(gpointer) noexcept
{
    // Reset before the flush: a label marked stale during it would otherwise see a source still
    // pending and schedule none.
    g_flush_source = 0;
    try {
        flush_label_runs();
    } catch (...) {
    }
    return G_SOURCE_REMOVE;
}

void mark_stale(GtkLabel* label)
{
    LabelState& s = state_of(label);
    // Further runs for a label already queued need no second entry; the one refresh will show them
    // all.
    if (s.stale) return;
    stale_labels().push_back(GTK_LABEL(g_object_ref(label)));
    s.stale = true;
    // Before the frame clock's layout (GDK_PRIORITY_REDRAW).
    if (g_flush_source == 0) g_flush_source = g_idle_add_full(G_PRIORITY_HIGH_IDLE, &flush_idle, nullptr, nullptr);
}

}  // namespace

namespace rivi_dadu_sys {

void flush_label_runs()
{
    // Takes the whole list away first, so labels marked stale during the loop go into a new list
    // and do not disturb the iteration.
    std::vector<GtkLabel*> labels = std::exchange(stale_labels(), {});
    for (GtkLabel* label : labels) {
        // A failure on one label does not hold up the others, and its reference is still released
        // below.
        try {
            if (state_of(label).stale) refresh(label);
        } catch (...) {
        }
        g_object_unref(label);
    }
}

}  // namespace rivi_dadu_sys

extern "C" {

ZeziXamlHandle zezi_xaml_label_new(const char* text) noexcept
{
    return guarded<ZeziXamlHandle>(nullptr, [&] {
        GtkWidget* widget = gtk_label_new(nullptr);
        set_kind(widget, Kind::Label);
        // Must come before refresh, which works on this state.
        attach(widget, label_key, new LabelState);
        GtkLabel* label = GTK_LABEL(widget);
        gtk_label_set_wrap(label, TRUE);
        gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        gtk_label_set_xalign(label, 0.0f);
        gtk_label_set_yalign(label, 0.0f);
        g_signal_connect(widget, "activate-link", G_CALLBACK(on_activate_link), nullptr);
        const std::string plain = text_in(text);
        refresh(label, &plain);
        return make_handle(widget);
    });
}

void zezi_xaml_label_set_text(ZeziXamlHandle handle, const char* text) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        // Without runs, restyle treats the label as plain text again.
        state_of(label).runs.clear();
        state_of(label).links.clear();
        const std::string plain = text_in(text);
        refresh(label, &plain);
    });
}

void zezi_xaml_label_runs_begin(ZeziXamlHandle handle, uint64_t link_context) noexcept
{
    // Taken over before the handle is checked, so it changes even when the handle is not a label.
    g_link_context = link_context;
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        state_of(label).runs.clear();
        state_of(label).links.clear();
        const std::string empty;
        // Empties the label at once; the runs added next appear together at the following flush.
        refresh(label, &empty);
    });
}

void zezi_xaml_label_runs_add(ZeziXamlHandle handle, const char* text, int32_t style, uint32_t foreground,
                              uint32_t background, int32_t size_permille, const char* link) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        LabelState& s = state_of(label);
        Run run;
        run.text = text_in(text);
        run.style = style & 0x7F;
        run.foreground = foreground;
        run.background = background;
        // The size is relative to the label's font at this moment: 1500 at 16 px gives 24 px. Set
        // the label's font first, since later font changes do not rescale the run. 1000, zero and
        // negative values leave the run at the label's size.
        if (size_permille > 0 && size_permille != 1000) run.size_px = size_permille * font_size_px(label) / 1000.0;
        if (link && *link) {
            // Read before the push, so it is the index the new link is about to get.
            run.link = s.links.size();
            s.links.push_back({text_in(link), g_link_context});
        }
        s.runs.push_back(std::move(run));
        mark_stale(label);
    });
}

void zezi_xaml_label_set_color(ZeziXamlHandle handle, uint32_t argb) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        // Alpha 0 restores the theme's colour rather than hiding the text.
        state_of(label).colour = argb > 0xFFFFFFu ? std::optional<std::uint32_t>(argb) : std::nullopt;
        restyle(label);
    });
}

void zezi_xaml_label_set_font(ZeziXamlHandle handle, double size, int32_t weight, int32_t italic,
                              int32_t tabular) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        LabelState& s = state_of(label);
        s.size_px = size > 0 ? std::optional<double>(size) : std::nullopt;
        // A weight of 0 here means 400, unlike in a label whose font was never set, which keeps
        // the theme's weight.
        s.weight = weight > 0 ? weight : 400;
        s.italic = italic != 0;
        s.tabular = tabular != 0;
        restyle(label);  // runs keep the sizes they were given
    });
}

void zezi_xaml_label_set_font_family(ZeziXamlHandle handle, const char* family) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        state_of(label).family = font_family_name(text_in(family));
        restyle(label);
    });
}

void zezi_xaml_label_set_lines(ZeziXamlHandle handle, int32_t lines) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        LabelState& s = state_of(label);
        // Read before s.lines changes, because the old limit decides where the full text is: in
        // s.whole when there was one, in the label otherwise.
        const std::string plain = s.lines > 0 ? s.whole : gtk_label_get_text(label);
        s.lines = std::max(lines, 0);
        // The last line that shows ends with an ellipsis when the text goes on.
        gtk_label_set_lines(label, lines > 0 ? lines : -1);
        gtk_label_set_ellipsize(label, lines > 0 ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
        if (s.runs.empty())
            refresh(label, &plain);
        else
            refresh(label);
    });
}

void zezi_xaml_label_set_option(ZeziXamlHandle handle, int32_t selectable) noexcept
{
    guarded([&] {
        if (GtkLabel* label = label_of(handle)) gtk_label_set_selectable(label, selectable != 0);
    });
}

void zezi_xaml_label_set_alignment(ZeziXamlHandle handle, int32_t alignment) noexcept
{
    guarded([&] {
        GtkLabel* label = label_of(handle);
        if (!label) return;
        // xalign places the text block in the label and justify aligns wrapped lines with each
        // other, so both are needed. 1 is centre, 2 is right and anything else left.
        const float xalign = alignment == 1 ? 0.5f : alignment == 2 ? 1.0f : 0.0f;
        const GtkJustification justify =
            alignment == 1 ? GTK_JUSTIFY_CENTER : alignment == 2 ? GTK_JUSTIFY_RIGHT : GTK_JUSTIFY_LEFT;
        gtk_label_set_xalign(label, xalign);
        gtk_label_set_justify(label, justify);
    });
}

// Returns 0 on success and 1 when out is null; out must have room for eight doubles. No wrap width
// is set, so only breaks in the text itself start a new line.
int32_t zezi_xaml_measure_text(const char* text, double size, int32_t weight, int32_t italic, const char* family,
                               double* out) noexcept
{
    return guarded(1, [&]() -> int32_t {
        if (!out) return 1;
        PangoContext* context = pango_font_map_create_context(font_map());
        PangoLayout* layout = pango_layout_new(context);
        const std::string content = text_in(text);
        pango_layout_set_text(layout, content.c_str(), int(content.size()));
        PangoFontDescription* font = pango_font_description_new();
        if (family && *family) pango_font_description_set_family(font, font_family_name(text_in(family)).c_str());
        if (size > 0) pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
        if (weight > 0) pango_font_description_set_weight(font, PangoWeight(std::min(weight, 999)));
        pango_font_description_set_style(font, italic != 0 ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
        PangoRectangle logical{};
        // Takes the logical rectangle, which includes line spacing and trailing spaces, not the
        // ink of the glyphs.
        pango_layout_get_extents(layout, nullptr, &logical);
        const double width = logical.width / double(PANGO_SCALE);
        const double height = logical.height / double(PANGO_SCALE);
        // The distance from the top of the layout to the baseline of its first line.
        const double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
        g_object_unref(layout);
        g_object_unref(context);
        // The fourth value is computed from the given size, not measured: size 20 gives 14. Width
        // and height appear twice, and the two values before the second pair are fixed at 0.
        const double values[8] = {width, height, baseline, 0.7 * size, 0, 0, width, height};
        std::copy(std::begin(values), std::end(values), out);
        return 0;
    });
}

// Returns one string: families are separated by 0x1E, and a family's name is followed by name,
// weight and slant for each face, each led by 0x1F. The caller must release it with free; it is
// null only if the allocation fails.
char* zezi_xaml_font_families(void) noexcept
{
    std::string list;
    try {
        PangoFontFamily** families = nullptr;
        int family_count = 0;
        pango_font_map_list_families(font_map(), &families, &family_count);
        for (int f = 0; f < family_count; ++f) {
            const std::string name = clean_font_name(pango_font_family_get_name(families[f]));
            if (name.empty()) continue;
            if (!list.empty()) list += '\x1E';
            list += name;
            PangoFontFace** faces = nullptr;
            int face_count = 0;
            pango_font_family_list_faces(families[f], &faces, &face_count);
            for (int i = 0; i < face_count; ++i) {
                // Skips faces that Pango only imitates, such as a slant made from an upright font.
                if (pango_font_face_is_synthesized(faces[i])) continue;
                const char* face_name = pango_font_face_get_face_name(faces[i]);
                PangoFontDescription* description = pango_font_face_describe(faces[i]);
                const int weight = round_font_weight(pango_font_description_get_weight(description));
                const PangoStyle style = pango_font_description_get_style(description);
                pango_font_description_free(description);
                list += '\x1F';
                list += clean_font_name(face_name ? face_name : "");
                list += '\x1F';
                list += std::to_string(weight);
                list += '\x1F';
                // Oblique counts as slanted too, so both it and italic give 1.
                list += style == PANGO_STYLE_NORMAL ? '0' : '1';
            }
            // Only the arrays are the caller's to free; the families and faces in them belong to
            // Pango.
            g_free(faces);
        }
        g_free(families);
    } catch (...) {
        // After a failure the result is an empty string, not a list cut off midway.
        list.clear();
    }
    // Allocated with malloc so that C code can free it; the extra byte holds the terminator.
    char* out = static_cast<char*>(std::malloc(list.size() + 1));
    if (out) std::memcpy(out, list.c_str(), list.size() + 1);
    return out;
}

}  // extern "C"
