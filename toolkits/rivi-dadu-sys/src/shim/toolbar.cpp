// Window toolbars from toolbar specs: a box with a content area on the left,
// the primary commands on the right and an overflow menu for the secondary
// commands. Items with a key are recorded per window for later updates.
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "shim/callbacks.hpp"
#include "shim/host.hpp"
#include "shim/icons.hpp"
#include "shim/menu_spec.hpp"
#include "shim/menus.hpp"
#include "shim/text_formats.hpp"

namespace rivi_dadu_sys {

namespace {

// A recorded widget, holding one reference.
class WidgetRef {
public:
    explicit WidgetRef(GtkWidget* widget) : m_widget(GTK_WIDGET(g_object_ref(widget))) {}
    WidgetRef(const WidgetRef& other) : m_widget(GTK_WIDGET(g_object_ref(other.m_widget))) {}
    // Takes its argument by value and swaps, so the old widget is released when the parameter dies
    // and self-assignment is harmless. No move constructor is declared, so a move copies as well
    // and m_widget is never left null.
    WidgetRef& operator=(WidgetRef other)
    {
        std::swap(m_widget, other.m_widget);
        return *this;
    }
    ~WidgetRef() { g_object_unref(m_widget); }
    GtkWidget* get() const { return m_widget; }

private:
    GtkWidget* m_widget;
};

using ItemMap = std::map<std::string, WidgetRef>;
// Items by window and key.
std::map<WindowRecord*, ItemMap> g_items;
// Segmented groups by window and key, so two windows' groups never meet.
// The map owns a group's list; the segments' handlers only watch it (a strong
// link would make a cycle through the buttons).
using Segments = std::shared_ptr<std::vector<WidgetRef>>;
std::map<std::pair<WindowRecord*, std::string>, Segments> g_groups;
// Set while the host itself changes toggle states: nothing is reported then.
bool g_mute = false;

// Present as object data on an entry only while the host writes its text; the "changed" handler
// reports nothing while it is there.
constexpr const char* setting_text_key = "zezi-setting-text";
// The text the spec last gave a search box (which the person's typing may have
// changed since).
constexpr const char* spec_text_key = "zezi-spec-text";
// The command a search box reports its edits to.
constexpr const char* item_id_key = "zezi-item-id";

// The kind tells the program how to read the rest: 0 is a toggle with value 1 or 0, 1 is a search
// box with its text, 2 is a segmented group with the chosen index. Plain buttons go through
// on_menu instead. The text of a search box belongs to the entry, so the receiver may use it only
// during the call.
void report(std::uint64_t id, std::int32_t kind, std::int32_t value, const char* text)
{
    if (handlers().on_toolbar) handlers().on_toolbar(id, kind, value, text);
}

// Borrowed pointers to the parts that place() fills. The widgets belong to their parents, and the
// bar itself is floating until set_toolbar sinks it.
struct Bar {
    GtkWidget* bar;
    GtkWidget* content;
    GtkWidget* primary;
    GtkWidget* overflow_box;
    GtkWidget* overflow_button;
};

// A toolbar button acts on what has the keyboard focus (the selected article,
// the list being read): a click leaves the focus there. A menu button's inner
// button is the one a click reaches.
void keep_focus_on_click(GtkWidget* button)
{
    gtk_widget_set_focus_on_click(button, FALSE);
    if (GTK_IS_MENU_BUTTON(button))
        if (GtkWidget* inner = gtk_widget_get_first_child(button)) gtk_widget_set_focus_on_click(inner, FALSE);
}

Bar make_bar()
{
    Bar b;
    b.bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
    gtk_widget_set_name(b.bar, "zezi_toolbar");
    gtk_widget_add_css_class(b.bar, "toolbar");
    b.content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_valign(b.content, GTK_ALIGN_CENTER);
    // The only part that expands: it takes the spare width and so pushes the primary commands to
    // the right edge.
    GtkWidget* spacer = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_hexpand(spacer, TRUE);
    b.primary = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    b.overflow_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* popover = gtk_popover_new();
    gtk_popover_set_child(GTK_POPOVER(popover), b.overflow_box);
    b.overflow_button = gtk_menu_button_new();
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(b.overflow_button), "view-more-symbolic");
    gtk_menu_button_set_popover(GTK_MENU_BUTTON(b.overflow_button), popover);
    // Hidden until place() puts a first secondary item in the popover, so a bar without such items
    // shows no empty menu.
    gtk_widget_set_visible(b.overflow_button, FALSE);
    keep_focus_on_click(b.overflow_button);
    for (GtkWidget* part : {b.content, spacer, b.primary, b.overflow_button}) gtk_box_append(GTK_BOX(b.bar), part);
    return b;
}

void place(Bar& b, GtkWidget* widget, ToolbarPlacement placement)
{
    switch (placement) {
    case ToolbarPlacement::Content:
        gtk_box_append(GTK_BOX(b.content), widget);
        break;
    case ToolbarPlacement::Secondary:
        gtk_box_append(GTK_BOX(b.overflow_box), widget);
        gtk_widget_set_visible(b.overflow_button, TRUE);
        break;
    case ToolbarPlacement::Primary:
        gtk_box_append(GTK_BOX(b.primary), widget);
        break;
    }
}

// Icon and label of a button-like item; in the content area an item with an
// icon shows only the icon.
void dress_button(GtkWidget* button, const ToolbarItem& item)
{
    GtkWidget* icon = icon_from_spec(item.glyph, unescape_vector(item.vector), item.image);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    if (icon) gtk_box_append(GTK_BOX(box), icon);
    // The label is left out only for a content item that has an icon. A primary item with an icon
    // gets both, and an item whose icon could not be made gets the label wherever it stands, so no
    // button is blank.
    if (!icon || item.placement != ToolbarPlacement::Content) gtk_box_append(GTK_BOX(box), gtk_label_new(item.label.c_str()));
    // In GTK 4 a menu button is not a GtkButton, so it needs its own setter for the child.
    if (GTK_IS_MENU_BUTTON(button))
        gtk_menu_button_set_child(GTK_MENU_BUTTON(button), box);
    else
        gtk_button_set_child(GTK_BUTTON(button), box);
    if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(button, item.tooltip.c_str());
    gtk_widget_set_sensitive(button, item.enabled);
    keep_focus_on_click(button);
}

void set_suggestions(GtkWidget* entry, std::string_view list)
{
    // Replaces the whole list, so an empty one clears the suggestions. The entry must have its
    // completion by now. The completion takes its own reference to the store, which is why the
    // local one is dropped below.
    GtkListStore* store = gtk_list_store_new(1, G_TYPE_STRING);
    for (const std::string& piece : split_units(list)) gtk_list_store_insert_with_values(store, nullptr, -1, 0, piece.c_str(), -1);
    gtk_entry_completion_set_model(gtk_entry_get_completion(GTK_ENTRY(entry)), GTK_TREE_MODEL(store));
    g_object_unref(store);
}

// Sets the box's text without reporting it.
void set_entry_text(GtkWidget* entry, const char* text)
{
    // GTK raises "changed" inside the set call, so the mark has to stand before it and go right
    // after it; left in place, it would silence the person's own typing.
    g_object_set_data(G_OBJECT(entry), setting_text_key, GINT_TO_POINTER(1));
    gtk_editable_set_text(GTK_EDITABLE(entry), text);
    g_object_set_data(G_OBJECT(entry), setting_text_key, nullptr);
}

// Builds a new box; take_search_box later carries it from bar to bar with the handlers connected
// here, so these must not depend on the item they were built from.
GtkWidget* search_box(const ToolbarItem& item)
{
    GtkWidget* entry = gtk_entry_new();
    gtk_entry_set_icon_from_icon_name(GTK_ENTRY(entry), GTK_ENTRY_ICON_PRIMARY, "system-search-symbolic");
    GtkEntryCompletion* completion = gtk_entry_completion_new();
    gtk_entry_completion_set_text_column(completion, 0);
    gtk_entry_completion_set_minimum_key_length(completion, 1);
    // Choosing a suggestion is no user edit: it sets the text unreported.
    g_signal_connect(completion, "match-selected",
                     G_CALLBACK(+[](GtkEntryCompletion* c, GtkTreeModel* model, GtkTreeIter* iter, gpointer) noexcept {
                         // Returning TRUE stops GTK's default handler, which would otherwise set
                         // the text itself, without the mark, and have it reported as typing. The
                         // chosen string is a copy and is freed here.
                         gchar* chosen = nullptr;
                         gtk_tree_model_get(model, iter, 0, &chosen, -1);
                         set_entry_text(gtk_entry_completion_get_entry(c), chosen ? chosen : "");
                         g_free(chosen);
                         return gboolean(TRUE);
                     }),
                     nullptr);
    gtk_entry_set_completion(GTK_ENTRY(entry), completion);
    g_object_unref(completion);
    set_suggestions(entry, item.suggestions);
    gtk_editable_set_text(GTK_EDITABLE(entry), item.text.c_str());
    // Kept apart from the box's current text, so that a rebuild can tell a new text from the
    // program from one the person typed.
    g_object_set_data_full(G_OBJECT(entry), spec_text_key, g_strdup(item.text.c_str()), g_free);
    g_object_set(entry, "placeholder-text", item.placeholder.c_str(), nullptr);
    gtk_widget_set_sensitive(entry, item.enabled);
    gtk_widget_set_size_request(entry, 240, -1);
    gtk_widget_set_margin_start(entry, 4);
    gtk_widget_set_margin_end(entry, 4);
    // Escape empties the box, as the user's own edit.
    GtkEventController* keys = gtk_event_controller_key_new();
    g_signal_connect(keys, "key-pressed",
                     G_CALLBACK(+[](GtkEventControllerKey* controller, guint keyval, guint, GdkModifierType state,
                                    gpointer) noexcept -> gboolean {
                         // Escape with a modifier held is left to other handlers, and so is Escape
                         // in an empty box, where there is nothing to clear.
                         if (keyval != GDK_KEY_Escape || (state & gtk_accelerator_get_default_mod_mask()) != 0)
                             return FALSE;
                         GtkWidget* box = gtk_event_controller_get_widget(GTK_EVENT_CONTROLLER(controller));
                         if (*gtk_editable_get_text(GTK_EDITABLE(box)) == '\0') return FALSE;
                         // Set without the mark on purpose, so the "changed" handler reports the
                         // empty text.
                         gtk_editable_set_text(GTK_EDITABLE(box), "");
                         return TRUE;
                     }),
                     nullptr);
    gtk_widget_add_controller(entry, keys);
    g_object_set_data(G_OBJECT(entry), item_id_key, GSIZE_TO_POINTER(item.id));
    // Connected after the first text is set, so that building the box reports nothing.
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* editable, gpointer) noexcept {
                         // The id is read at each edit rather than bound to the signal, because a
                         // rebuild can give the same box another command. Id 0 means that no
                         // command is told.
                         const std::uint64_t id = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(editable), item_id_key));
                         if (id == 0 || g_object_get_data(G_OBJECT(editable), setting_text_key)) return;
                         report(id, 1, 0, gtk_editable_get_text(editable));
                     }),
                     nullptr);
    return entry;
}

GtkWidget* separator(ToolbarPlacement placement)
{
    if (placement != ToolbarPlacement::Content) return gtk_separator_new(GTK_ORIENTATION_VERTICAL);
    GtkWidget* bar = canvas_new();
    // The same value as divider_argb: mid grey at 0x33 of 0xFF, or 20 percent opacity, which shows
    // on the light and the dark background alike.
    canvas_set_background(ZZ_CANVAS(bar), 0x33808080u);
    gtk_widget_set_size_request(bar, 1, 20);
    set_frame(bar, 0, 0, 1, 20);
    gtk_widget_set_margin_start(bar, 6);
    gtk_widget_set_margin_end(bar, 6);
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    return bar;
}

// Data of one segment's handler; index is the segment's position in the group and the value
// reported when it is chosen.
struct GroupSegment {
    std::weak_ptr<std::vector<WidgetRef>> segments;
    std::uint64_t id;
    std::int32_t index;
};

// Keeps exactly one segment checked once the person has chosen one. With segment 0 of three
// checked, a click on 2 switches 0 and 1 off under the mute and reports index 2. A second click on
// 2 makes GTK uncheck it; no other is checked, so it is checked again and nothing is reported.
void on_segment_toggled(GtkToggleButton* button, gpointer data) noexcept
{
    if (g_mute) return;
    const auto& s = *static_cast<GroupSegment*>(data);
    // The local strong pointer keeps the list and its buttons alive to the end of the handler,
    // even if the report below leads the program to replace this group.
    const Segments shared = s.segments.lock();
    if (!shared) return;  // the group was replaced or its window destroyed
    const std::vector<WidgetRef>& segments = *shared;
    if (gtk_toggle_button_get_active(button)) {
        g_mute = true;
        for (const WidgetRef& other : segments)
            if (other.get() != GTK_WIDGET(button)) gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(other.get()), FALSE);
        // Lifted before the report, so that whatever the program does in answer does not run under
        // this mute.
        g_mute = false;
        report(s.id, 2, s.index, "");
        return;
    }
    // If another segment is still checked, the group has its choice and this one may stay off.
    for (const WidgetRef& other : segments)
        if (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(other.get()))) return;
    // Clicking the checked segment leaves it checked.
    g_mute = true;
    gtk_toggle_button_set_active(button, TRUE);
    g_mute = false;
}

GtkWidget* segmented_group(WindowRecord* window, const ToolbarItem& item)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_add_css_class(box, "linked");
    gtk_widget_set_sensitive(box, item.enabled);
    auto shared = std::make_shared<std::vector<WidgetRef>>();
    // On a rebuild this drops the map's hold on the previous list of the same key. Handlers of the
    // old buttons then fail to lock it and do nothing.
    g_groups.insert_or_assign({window, item.key}, shared);
    std::vector<WidgetRef>& segments = *shared;
    for (std::size_t j = 0; j < item.segments.size(); ++j) {
        const ToolbarSegment& segment = item.segments[j];
        GtkWidget* button = gtk_toggle_button_new();
        if (GtkWidget* icon = icon_from_spec(segment.glyph, "", segment.image))
            gtk_button_set_child(GTK_BUTTON(button), icon);
        else
            gtk_button_set_label(GTK_BUTTON(button), segment.label.c_str());
        // Set with or without an icon, so a segment that shows only an icon can still be told by
        // its label.
        gtk_widget_set_tooltip_text(button, segment.label.c_str());
        // An index that matches no segment, such as -1, leaves the whole group unchecked at first.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), static_cast<std::int32_t>(j) == item.selected);
        keep_focus_on_click(button);
        gtk_box_append(GTK_BOX(box), button);
        segments.emplace_back(button);
    }
    // Handlers only after every initial state is set, so those report nothing.
    for (std::size_t j = 0; j < segments.size(); ++j)
        connect_owned(segments[j].get(), "toggled", G_CALLBACK(on_segment_toggled),
                      GroupSegment{shared, item.id, static_cast<std::int32_t>(j)});
    return box;
}

// Makes the widget for every kind but "-" and "F", which install_toolbar_bar handles before
// calling here; a kind not named below becomes a plain button. For "G" the result is the box
// around the segments, so enabling or disabling by key acts on the whole group.
GtkWidget* build_item(WindowRecord* window, const ToolbarItem& item)
{
    if (item.kind == "L") {
        GtkWidget* label = gtk_label_new(item.label.c_str());
        gtk_widget_set_valign(label, GTK_ALIGN_CENTER);
        gtk_widget_set_margin_start(label, 8);
        gtk_widget_set_margin_end(label, 8);
        return label;
    }
    if (item.kind == "T") {
        GtkWidget* button = gtk_toggle_button_new();
        dress_button(button, item);
        // Must come before the handler is connected, or an item that starts checked would be
        // reported as if it had been clicked.
        gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(button), item.on);
        if (item.id != 0)
            g_signal_connect(button, "toggled", G_CALLBACK(+[](GtkToggleButton* b, gpointer id) noexcept {
                                 if (!g_mute) report(GPOINTER_TO_SIZE(id), 0, gtk_toggle_button_get_active(b) ? 1 : 0, "");
                             }),
                             GSIZE_TO_POINTER(item.id));
        return button;
    }
    if (item.kind == "G") return segmented_group(window, item);
    if (item.kind == "M") {
        GtkWidget* button = gtk_menu_button_new();
        dress_button(button, item);
        GMenuModel* menu = build_menu(button, item.menu_spec, false, GTK_SHORTCUT_SCOPE_LOCAL);
        gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(button), menu);
        g_object_unref(menu);
        // Has to follow the menu model, since the button makes its popover from that model.
        show_item_icons(GTK_WIDGET(gtk_menu_button_get_popover(GTK_MENU_BUTTON(button))));
        return button;
    }
    GtkWidget* button = gtk_button_new();
    dress_button(button, item);
    // An item with id 0 has no command, so its button gets no handler. Other clicks are reported
    // as menu commands are, through on_menu and with the id alone.
    if (item.id != 0)
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer id) noexcept {
                             if (handlers().on_menu) handlers().on_menu(GPOINTER_TO_SIZE(id));
                         }),
                         GSIZE_TO_POINTER(item.id));
    return button;
}

// The old bar's search box for the same item, taken out of that bar and given the
// item's state: the box the person is typing in stays theirs across a rebuild,
// with its focus, caret, text and edit history, and a click or key meant for it
// still reaches it. Text the program gave since the last build replaces the box's.
GtkWidget* take_search_box(ItemMap& previous, const ToolbarItem& item)
{
    // A null result tells the caller to build a new box: the item has no key, the old bar had
    // nothing under it, or what it had was not an entry.
    const auto found = previous.find(item.key);
    if (item.key.empty() || found == previous.end() || !GTK_IS_ENTRY(found->second.get())) return nullptr;
    GtkWidget* entry = found->second.get();
    // Taking the entry out drops the box's reference; the one held in `previous` keeps it alive
    // until it is placed in the new bar.
    if (GtkWidget* parent = gtk_widget_get_parent(entry)) gtk_box_remove(GTK_BOX(parent), entry);
    const char* given = static_cast<const char*>(g_object_get_data(G_OBJECT(entry), spec_text_key));
    // Compares the two spec texts, not the box's text. If the last spec gave "" and the person
    // typed "news", another "" leaves "news" alone, while a spec with "linux" replaces it without
    // a report.
    if (item.text != (given ? given : "")) set_entry_text(entry, item.text.c_str());
    g_object_set_data_full(G_OBJECT(entry), spec_text_key, g_strdup(item.text.c_str()), g_free);
    g_object_set_data(G_OBJECT(entry), item_id_key, GSIZE_TO_POINTER(item.id));
    set_suggestions(entry, item.suggestions);
    g_object_set(entry, "placeholder-text", item.placeholder.c_str(), nullptr);
    gtk_widget_set_sensitive(entry, item.enabled);
    return entry;
}

// Builds the bar of `spec`; `refocus` receives the search box taken over from the
// old bar when it had the keyboard focus (it is given back once the bar is in the window).
GtkWidget* install_toolbar_bar(WindowRecord& record, const std::string& spec, GtkWidget** refocus)
{
    ItemMap& items = g_items[&record];
    // The old references live on in `previous` until this function returns, so search boxes can be
    // taken over. A map that was moved from has no specified content, hence the clear().
    ItemMap previous = std::move(items);
    items.clear();
    GtkWidget* focus = nullptr;
    // Has to be read before the old bar is removed, because a widget that leaves the window loses
    // the focus.
    if (record.window) focus = gtk_root_get_focus(GTK_ROOT(record.window));
    if (record.toolbar) canvas_remove(record.root, record.toolbar);
    // An empty spec means no toolbar: the old one is already out of the canvas and the window's
    // item map is empty.
    if (spec.empty()) return nullptr;
    Bar b = make_bar();
    for (const ToolbarItem& item : parse_toolbar(spec)) {
        GtkWidget* widget = nullptr;
        if (item.kind == "-") {
            // Separators never go to the overflow.
            const ToolbarPlacement where =
                item.placement == ToolbarPlacement::Content ? ToolbarPlacement::Content : ToolbarPlacement::Primary;
            place(b, separator(where), where);
            continue;
        }
        if (item.kind == "F" || item.kind == "L") {
            if (item.kind == "F") {
                widget = take_search_box(previous, item);
                // The focus usually sits on the text widget inside the entry and not on the entry
                // itself, so descendants count too.
                if (widget && focus && (focus == widget || gtk_widget_is_ancestor(focus, widget))) *refocus = widget;
                if (!widget) widget = search_box(item);
            } else {
                widget = build_item(&record, item);
            }
            // Search boxes and labels go to the content area whatever placement the spec gives
            // them.
            place(b, widget, ToolbarPlacement::Content);
        } else {
            widget = build_item(&record, item);
            place(b, widget, item.placement);
        }
        // When two items share a key, the later one is the one that updates by key will reach.
        // Items without a key cannot be changed until the next rebuild.
        if (!item.key.empty()) items.insert_or_assign(item.key, WidgetRef(widget));
    }
    return b.bar;
}

// Returns a borrowed pointer, or null for an unknown window or key. A null key is read as "",
// which is never recorded, so it finds nothing.
GtkWidget* lookup(ZeziXamlWindow window, const char* key)
{
    auto found = g_items.find(window_record(window));
    if (found == g_items.end()) return nullptr;
    auto item = found->second.find(text_in(key));
    return item == found->second.end() ? nullptr : item->second.get();
}

void set_toolbar(WindowRecord* record, const char* spec)
{
    if (!record || !record->root) return;
    GtkWidget* refocus = nullptr;
    GtkWidget* bar = install_toolbar_bar(*record, text_in(spec), &refocus);
    // The record's reference kept the old bar alive while its search boxes were being moved; it
    // can go now. The new bar arrives floating, and ref_sink makes this record an owner before the
    // canvas gets it.
    if (record->toolbar) g_object_unref(record->toolbar);
    record->toolbar = bar ? GTK_WIDGET(g_object_ref_sink(bar)) : nullptr;
    if (bar) canvas_append(record->root, bar);
    // Only possible once the bar is in the window. The variant that does not select keeps the next
    // key from overwriting the text typed so far.
    if (refocus) gtk_entry_grab_focus_without_selecting(GTK_ENTRY(refocus));
    if (record->window) relayout_and_report(*record);
}

}  // namespace

// Drops the references held for a window and frees its group lists, after which segment handlers
// that still run do nothing. Both maps are keyed by the record's address, so this must be called
// before that address can be used for another window.
void toolbar_forget_window(WindowRecord* record)
{
    g_items.erase(record);
    std::erase_if(g_groups, [&](const auto& entry) { return entry.first.first == record; });
}

}  // namespace rivi_dadu_sys

using namespace rivi_dadu_sys;

extern "C" {

void zezi_xaml_set_toolbar(ZeziHostWindow window, const char* spec) noexcept
{
    guarded([&] { set_toolbar(window, spec); });
}

void zezi_xaml_window2_set_toolbar(ZeziSecondaryWindow window, const char* spec) noexcept
{
    guarded([&] { set_toolbar(window, spec); });
}

void zezi_xaml_toolbar_set_checked(ZeziXamlWindow window, const char* key, int32_t on) noexcept
{
    guarded([&] {
        GtkWidget* widget = lookup(window, key);
        if (!widget || !GTK_IS_TOGGLE_BUTTON(widget)) return;
        auto* toggle = GTK_TOGGLE_BUTTON(widget);
        // Nothing to do when the state already matches. Keys of widgets that are not toggles, a
        // whole segmented group among them, were turned away above.
        if (bool(gtk_toggle_button_get_active(toggle)) == (on != 0)) return;
        g_mute = true;
        gtk_toggle_button_set_active(toggle, on != 0);
        g_mute = false;
    });
    // Repeated outside the guarded block so the mute ends however that block was left; if it
    // stayed set, no toggle would be reported any more.
    g_mute = false;
}

void zezi_xaml_toolbar_set_enabled(ZeziXamlWindow window, const char* key, int32_t enabled) noexcept
{
    guarded([&] {
        GtkWidget* widget = lookup(window, key);
        // Labels are passed over, so they never turn grey.
        if (widget && !GTK_IS_LABEL(widget)) gtk_widget_set_sensitive(widget, enabled != 0);
    });
}

void zezi_xaml_toolbar_set_selected(ZeziXamlWindow window, const char* key, int32_t index) noexcept
{
    guarded([&] {
        auto found = g_groups.find({window_record(window), text_in(key)});
        if (found == g_groups.end()) return;
        const std::vector<WidgetRef>& segments = *found->second;
        // An index out of range keeps the present choice: a group of three takes 0 to 2 and
        // ignores -1 and 3.
        if (index < 0 || static_cast<std::size_t>(index) >= segments.size()) return;
        g_mute = true;
        // The mute matters for more than the report. Going from 0 to 2, segment 0 is switched off
        // first and for a moment none is checked; on_segment_toggled would then check 0 again.
        for (std::size_t j = 0; j < segments.size(); ++j)
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(segments[j].get()), static_cast<std::int32_t>(j) == index);
        g_mute = false;
    });
    g_mute = false;
}

void zezi_xaml_toolbar_set_suggestions(ZeziXamlWindow window, const char* key, const char* list) noexcept
{
    guarded([&] {
        GtkWidget* widget = lookup(window, key);
        // Changes only what the box offers, not its text; a null list is read as empty and clears
        // the suggestions.
        if (widget && GTK_IS_ENTRY(widget)) set_suggestions(widget, text_in(list));
    });
}

void zezi_xaml_toolbar_set_text(ZeziXamlWindow window, const char* key, const char* text) noexcept
{
    guarded([&] {
        GtkWidget* widget = lookup(window, key);
        if (!widget || !GTK_IS_ENTRY(widget)) return;
        const std::string wanted = text_in(text);
        // An equal text is not written again, which leaves the caret where it is. The remembered
        // spec text is not touched: after a spec with "" and a call with "rust", a rebuild that
        // again gives "" keeps "rust".
        if (wanted != gtk_editable_get_text(GTK_EDITABLE(widget))) set_entry_text(widget, wanted.c_str());
    });
}

}  // extern "C"
