#pragma once
// The navigation surfaces' records, attached to their widgets and freed with
// them. Shared by the entry points and the host's GUI tests.
//
// A navigation view is composed: a pane (its buttons, the pane header, then the
// menu of header and item entries) as a column at the left or a strip at the
// top, a title bar and the content canvas. The back and pane toggle buttons sit
// at the start of the pane while it shows, else in the title bar. New item
// lists change the menu in place: entries are made or dropped only for items
// that come or go, so selection, focus, hover and scrolling stay. A vertical
// menu builds widgets only for the entries near its visible part, the selected
// one and its Tab stop; scrolling builds the others as they come near. Only user
// actions reach the callbacks: a click on an item entry (while no menu update
// or programmatic selection runs), the back button, and content size changes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "shim/callbacks.hpp"
#include "shim/nav_model.hpp"
#include "shim/zz_canvas.hpp"

namespace rivi_dadu_sys {

// An entry of the menu. Only entries near the visible part of the menu have
// widgets; the others keep what they show until they come into view.
struct NavMenuEntry {
    GtkWidget* widget = nullptr;  // a header box or an item button, owned by the menu; null while not built
    EntryKind kind = EntryKind::Item;
    std::size_t item = 0;         // the item an item entry shows, or the item a header entry heads
    GtkWidget* text = nullptr;    // the part a narrow pane hides
    GtkWidget* badge = nullptr;   // an item's count at its end, inside `text`; null for headers
    GtkWidget* title = nullptr;   // the title label (a header's is `text`)
    GtkWidget* icon = nullptr;    // an item's icon before `text`, or null
    GtkWidget* trailing = nullptr;  // an item's icon after its title, or null
    std::string badge_text;
    std::string menu;  // the spec of the item's context menu as last set
};

struct NavView {
    GtkWidget* view = nullptr;
    GtkWidget* pane = nullptr;         // the pane's buttons, header slot, then the menu's scroller
    GtkWidget* pane_buttons = nullptr; // holds the back and toggle buttons while the pane shows
    GtkWidget* pane_header = nullptr;  // holds at most one element
    GtkWidget* menu_scroll = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* bar = nullptr;  // the buttons while no pane shows, then the title
    GtkWidget* back = nullptr;
    GtkWidget* toggle = nullptr;
    GtkWidget* title = nullptr;
    ZzCanvas* content = nullptr;
    PaneState pane_state;
    bool back_visible = false;
    std::vector<NavMenuEntry> entries;
    std::vector<NavItemSpec> items;  // what the item entries show, in order
    // In the menu, each standing for a run of entries without widgets.
    std::vector<GtkWidget*> spacers;
    int item_height = 38;  // an item entry's and a header entry's height, as last measured
    int header_height = 28;
    guint rows_tick = 0;  // the pending update of the built entries after a scroll, or 0
    // An entry the keys or the program selected: scrolled into view again after
    // each layout until it shows whole, as its neighbours' heights were only
    // estimated (or the menu had no size yet), unless the user scrolls meanwhile.
    std::optional<std::size_t> reveal;
    bool scrolling = false;         // while the view scrolls its menu itself
    GtkWidget* selected = nullptr;  // an item entry's widget, or null
    // The one item entry that takes the keyboard focus (the selected one, else
    // the first): the menu is a single Tab stop whose items the arrows move through.
    GtkWidget* tab_stop = nullptr;
    CtxCallback<ZeziXamlSelectFn> on_select{};
    CtxCallback<ZeziXamlBackFn> on_back{};
    // Where the pointer last moved over the menu, or none while it is elsewhere:
    // once the keys move the selection, the entry under a pointer that has not
    // moved since shows no hover.
    std::optional<std::pair<double, double>> pointer;
};

// The view's record, or null when `widget` is not a navigation view.
NavView* nav_view_of(GtkWidget* widget);

// The rows of a navigation list; null when `widget` is not one.
GtkListBox* nav_list_box_of(GtkWidget* widget);

struct Inspector {
    ZzCanvas* content = nullptr;
    ZzCanvas* pane = nullptr;
    double pane_width = 0;
    bool open = false;
    bool pane_right = true;
};
Inspector* inspector_of(GtkWidget* widget);

}  // namespace rivi_dadu_sys
