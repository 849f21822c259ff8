/*
 * Drives the host's menu bars, context menus and key table through real GTK widgets and checks
 * what reaches the program. A test turns a text spec into a menu, then activates actions named
 * zm.i0, zm.i1 and so on in item order, or runs a row of the accelerator table. Reported ids,
 * closes and sizes land in globals that the fixture clears before each test. Work the host puts
 * off, such as closing a window, is awaited by pumping the main loop. A context menu may make its
 * actions late, so some tests must fetch the popover before activating an item.
 */
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/accelerators.hpp"
#include "shim/host.hpp"
#include "shim/menus.hpp"

namespace rivi_dadu_sys::testing {
namespace {

// The handlers are plain function pointers without a user-data argument, so what they hear has to
// go to globals. Ids are appended in the order they arrive, which lets a test check order and
// count at once.
std::vector<std::uint64_t> g_menu_ids;
void on_menu(uint64_t id) noexcept { g_menu_ids.push_back(id); }
int g_closes = 0;
void on_close() noexcept { ++g_closes; }
// The content sizes reported, oldest first: the last pair is the size in force now.
std::vector<std::pair<int, int>> g_sizes;
void on_resize(int32_t width, int32_t height) noexcept { g_sizes.emplace_back(width, height); }

// One entry a line, fields split by tabs: S opens a menu, A and R add items, E closes the menu.
// After the kind come the id, a role (-1 for none), the key code, the modifiers (1 is Ctrl), the
// enabled flag and the title, then optionally an icon and a toggle state. File's six items become
// zm.i0 (New Feed) to zm.i5 (Exit); S and E lines take no number.
constexpr const char* file_menu = "S\t0\t-1\t0\t0\t1\tFile\n"
                                  "A\t7\t-1\t78\t1\t1\tNew Feed\t\t-1\n"
                                  "A\t9\t-1\t188\t1\t1\tPrevious\n"
                                  "A\t10\t-1\t190\t0\t1\tNext\n"
                                  "A\t11\t-1\t191\t1\t0\tDisabled\n"
                                  "A\t12\t-1\t0\t0\t1\tShow Read\t\t0\n"
                                  "R\t0\t8\t0\t0\t1\tExit\n"
                                  "E\t0\t-1\t0\t0\t1\t\n"
                                  "S\t0\t-1\t0\t0\t1\tFind\nE\n";

// Routes the menu and close callbacks of each test into the globals above and gives access to the
// main window's bar.
class Menus : public HostWindowTest {
protected:
    void SetUp() override
    {
        HostWindowTest::SetUp();
        g_menu_ids.clear();
        g_closes = 0;
        g_sizes.clear();
        // Tests that expect ids or a close of the main window rely on these two handlers; a resize
        // handler is set by the test that needs one.
        zezi_xaml_set_menu_handler(on_menu);
        zezi_xaml_set_close_handler(on_close);
    }
    GtkWidget* menubar() { return window->menubar; }
    int named_menubars()
    {
        // Counts by widget name among the root's direct children, so a replaced bar that was left
        // in place would show as a count of two.
        int count = 0;
        for (GtkWidget* c = gtk_widget_get_first_child(GTK_WIDGET(window->root)); c; c = gtk_widget_get_next_sibling(c))
            if (std::string(gtk_widget_get_name(c)) == "zezi_menubar") ++count;
        return count;
    }
};

// The label of item `index` of a menu model, walking into sections.
std::string item_attribute(GMenuModel* model, int index, const char* attribute)
{
    // Counts items across sections, so an index ignores section borders: with sections of two
    // items and one, index 2 is the first item of the second section.
    int seen = 0;
    for (int s = 0; s < g_menu_model_get_n_items(model); ++s) {
        // Returns a new reference or null. Each way out of the loop body has to drop it, also the
        // early return.
        GMenuModel* section = g_menu_model_get_item_link(model, s, G_MENU_LINK_SECTION);
        GMenuModel* items = section ? section : model;
        // An item that is no section counts as a run of one and is read from the model itself at
        // position s.
        const int n = section ? g_menu_model_get_n_items(section) : 1;
        for (int i = 0; i < n; ++i, ++seen) {
            if (seen != index) continue;
            gchar* value = nullptr;
            g_menu_model_get_item_attribute(items, section ? i : s, attribute, "s", &value);
            std::string out = value ? value : "";
            g_free(value);
            if (section) g_object_unref(section);
            return out;
        }
        if (section) g_object_unref(section);
    }
    return "<none>";
}

TEST_F(Menus, MenuBarEntriesItemsAndAccelerators)
{
    zezi_xaml_set_menubar(window, file_menu);
    ASSERT_NE(menubar(), nullptr);
    EXPECT_EQ(named_menubars(), 1);
    GMenuModel* bar = gtk_popover_menu_bar_get_menu_model(GTK_POPOVER_MENU_BAR(menubar()));
    ASSERT_EQ(g_menu_model_get_n_items(bar), 2);
    gchar* title = nullptr;
    g_menu_model_get_item_attribute(bar, 0, G_MENU_ATTRIBUTE_LABEL, "s", &title);
    // The underscore marks the mnemonic letter. File takes F, so Find, which also starts with F,
    // gets its second letter instead: "F_ind".
    EXPECT_STREQ(title, "_File");
    g_free(title);
    g_menu_model_get_item_attribute(bar, 1, G_MENU_ATTRIBUTE_LABEL, "s", &title);
    EXPECT_STREQ(title, "F_ind");
    g_free(title);

    // The submenu link comes with a reference of its own, released once the attributes are read.
    GMenuModel* file = g_menu_model_get_item_link(bar, 0, G_MENU_LINK_SUBMENU);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(item_attribute(file, 0, G_MENU_ATTRIBUTE_LABEL), "New Feed");
    EXPECT_EQ(item_attribute(file, 0, "accel"), "<Control>n");
    // Key code 188 on the Previous line becomes the key name comma in the accelerator shown beside
    // the title.
    EXPECT_EQ(item_attribute(file, 1, "accel"), "<Control>comma");
    g_object_unref(file);

    // Only the enabled punctuation key with modifiers got a table row.
    EXPECT_EQ(accelerator_table().size(), 1u);
    // 0xBC is 188, the key of Previous. The other two punctuation lines fall out: Next (190) has
    // modifiers 0 and Disabled (191) has its enabled flag at 0.
    const AcceleratorEntry* row = accelerator_table().match(0xBC, ModCtrl);
    ASSERT_NE(row, nullptr);
    // Running the row by hand reports through the same handler as the menu item, so 9 stays first
    // in the list checked further down.
    row->action();
    EXPECT_EQ(g_menu_ids, std::vector<std::uint64_t>{9});

    // Items report their ids; a toggle item keeps the spec's state; disabled items do nothing.
    GtkWidget* w = menubar();
    // The result tells whether the action exists, not whether it ran: i3 is disabled and still
    // gives true, yet its id 11 is missing from the reported ids.
    EXPECT_TRUE(gtk_widget_activate_action(w, "zm.i0", nullptr));
    EXPECT_TRUE(gtk_widget_activate_action(w, "zm.i3", nullptr));
    gtk_widget_activate_action(w, "zm.i4", nullptr);
    EXPECT_EQ(g_menu_ids, (std::vector<std::uint64_t>{9, 7, 12}));
    GActionGroup* group = menu_actions(w);
    ASSERT_NE(group, nullptr);
    // Show Read was activated just above and reported 12, but its state is still the 0 of the
    // spec: activating an item does not flip it, a new spec has to.
    GVariant* state = g_action_group_get_action_state(group, "i4");
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(g_variant_get_boolean(state));
    g_variant_unref(state);
    EXPECT_FALSE(g_action_group_get_action_enabled(group, "i3"));

    // Ctrl+N is a shortcut of the bar, not a table row.
    GListModel* controllers = gtk_widget_observe_controllers(w);
    int shortcuts = 0;
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        // Looking at global scope leaves out controllers with a narrower scope that the widget may
        // have for its own keys.
        if (GTK_IS_SHORTCUT_CONTROLLER(c) && gtk_shortcut_controller_get_scope(GTK_SHORTCUT_CONTROLLER(c)) == GTK_SHORTCUT_SCOPE_GLOBAL)
            shortcuts += int(g_list_model_get_n_items(G_LIST_MODEL(c)));
        g_object_unref(c);
    }
    g_object_unref(controllers);
    EXPECT_EQ(shortcuts, 1);

    // Exit asks the main window's close handler, later.
    gtk_widget_activate_action(w, "zm.i5", nullptr);
    EXPECT_TRUE(pump_until([] { return g_closes == 1; }));
}

// Each change of bar must leave one bar or none in the window, one set of table rows, and a
// content height that fits what is left.
TEST_F(Menus, ReplacingAndRemovingTheBarRelaysTheWindow)
{
    // Set before the first bar, so that the sizes reported for both bars are recorded.
    zezi_xaml_window_on_resize(window, on_resize);
    zezi_xaml_set_menubar(window, file_menu);
    zezi_xaml_set_menubar(window, "S\t0\t-1\t0\t0\t1\tGo\nA\t3\t-1\t190\t1\t1\tNext\nE\n");
    EXPECT_EQ(named_menubars(), 1);
    EXPECT_EQ(accelerator_table().size(), 1u);
    // 0xBE is 190, the key of the new bar's Next. With the table at one row, this also shows that
    // the comma row of the first bar is gone.
    EXPECT_NE(accelerator_table().match(0xBE, ModCtrl), nullptr);
    // The three calls above must have led to at least three reports, without the test pumping the
    // loop in between.
    ASSERT_GE(g_sizes.size(), 3u);
    // The bar's height depends on the theme, so the test asks only that it takes something from
    // the 600 pixels, and that removing it gives all 600 back.
    const int with_bar = g_sizes.back().second;
    EXPECT_LT(with_bar, 600);

    zezi_xaml_set_menubar(window, "");
    EXPECT_EQ(named_menubars(), 0);
    EXPECT_EQ(window->menubar, nullptr);
    EXPECT_EQ(accelerator_table().size(), 0u);
    EXPECT_EQ(g_sizes.back().second, 600);
}

TEST_F(Menus, ContextMenusReportIdsAndAddNoTableRows)
{
    ZeziXamlHandle button = place(zezi_xaml_button_new("Feed", 1, nullptr), 10, 10, 120, 40);
    // Ctrl with key 188 would add a table row if it stood in the main window's bar; in a context
    // menu it must not.
    zezi_xaml_set_context_menu(button, "A\t21\t-1\t188\t1\t1\tPrevious\n-\nA\t22\t-1\t0\t0\t1\tRename\n");
    EXPECT_EQ(accelerator_table().size(), 0u);
    // The separator takes no number, so Rename is i1. The action exists before the popover was
    // ever asked for because the first item has a key.
    EXPECT_TRUE(gtk_widget_activate_action(button->widget, "zm.i1", nullptr));
    EXPECT_EQ(g_menu_ids, std::vector<std::uint64_t>{22});

    // A replacement swaps the menu, which acts once shown; an empty spec removes it.
    zezi_xaml_set_context_menu(button, "A\t30\n");
    // Fetching the popover makes the actions of this menu, whose item has no key; the activation
    // after it depends on that.
    ASSERT_NE(context_popover(button->widget), nullptr);
    EXPECT_TRUE(gtk_widget_activate_action(button->widget, "zm.i0", nullptr));
    // The new menu has one item, so i1 must be gone. False here means that no such action was
    // found.
    EXPECT_FALSE(gtk_widget_activate_action(button->widget, "zm.i1", nullptr));
    EXPECT_EQ(g_menu_ids, (std::vector<std::uint64_t>{22, 30}));
    // A null spec removes the menu just as an empty one does.
    zezi_xaml_set_context_menu(button, nullptr);
    EXPECT_FALSE(gtk_widget_activate_action(button->widget, "zm.i0", nullptr));
    zezi_xaml_release(button);
}

// The icon image of the menu item titled `title` under `widget`, or null.
GtkWidget* item_image(GtkWidget* widget, const std::string& title, bool* found = nullptr)
{
    // Depth first: a label with the wanted text settles the search, and the image is then looked
    // for among that label's siblings, not in the whole tree.
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c)) {
        if (GTK_IS_LABEL(c) && title == gtk_label_get_text(GTK_LABEL(c))) {
            if (found) *found = true;
            for (GtkWidget* s = gtk_widget_get_first_child(widget); s; s = gtk_widget_get_next_sibling(s))
                if (GTK_IS_IMAGE(s)) return s;
            return nullptr;
        }
        // Tells a title found without an image from a title not found. In the first case the
        // search has to stop, or it would go on into other items.
        bool inner = false;
        if (GtkWidget* image = item_image(c, title, &inner)) return image;
        if (inner) {
            if (found) *found = true;
            return nullptr;
        }
    }
    return nullptr;
}

// The first popover menu at or under `widget`, or null.
GtkWidget* popover_menu(GtkWidget* widget)
{
    if (GTK_IS_POPOVER_MENU(widget)) return widget;
    for (GtkWidget* c = gtk_widget_get_first_child(widget); c; c = gtk_widget_get_next_sibling(c))
        if (GtkWidget* found = popover_menu(c)) return found;
    return nullptr;
}

// The eighth field of an item picks its icon: E8C8 shows edit-copy-symbolic and E7A7 shows
// edit-undo-symbolic, in a context menu and in a bar alike.
TEST_F(Menus, ItemsShowTheirGlyphIconsBesideTheirTitles)
{
    ZeziXamlHandle button = place(zezi_xaml_button_new("Feed", 1, nullptr), 10, 10, 120, 40);
    zezi_xaml_set_context_menu(button, "A\t21\t-1\t0\t0\t1\tCopy\tE8C8\nA\t22\t-1\t0\t0\t1\tRename\n");
    zezi_xaml_set_menubar(window, "S\t0\t-1\t0\t0\t1\tEdit\nA\t5\t-1\t0\t0\t1\tUndo\tE7A7\nE\n");
    struct Case {
        GtkWidget* popover;
        const char* with_icon;
        const char* icon_name;
        const char* without_icon;
    };
    for (const Case& c : {Case{context_popover(button->widget), "Copy", "edit-copy-symbolic", "Rename"},
                          Case{popover_menu(menubar()), "Undo", "edit-undo-symbolic", nullptr}}) {
        ASSERT_NE(c.popover, nullptr);
        // Being mapped and having a width mean something only once the popover is shown and a
        // frame has laid it out.
        gtk_popover_popup(GTK_POPOVER(c.popover));
        pump_frame();
        GtkWidget* image = item_image(c.popover, c.with_icon);
        ASSERT_NE(image, nullptr) << c.with_icon;
        EXPECT_TRUE(gtk_widget_get_mapped(image)) << c.with_icon;
        EXPECT_GT(gtk_widget_get_width(image), 0) << c.with_icon;
        GIcon* icon = gtk_image_get_gicon(GTK_IMAGE(image));
        ASSERT_TRUE(G_IS_THEMED_ICON(icon));
        // A themed icon holds a list of names to try in order; the first is the one the host asked
        // for.
        EXPECT_STREQ(g_themed_icon_get_names(G_THEMED_ICON(icon))[0], c.icon_name);
        if (c.without_icon) {
            bool found = false;
            // Without the found flag, a misspelt title would also give null and pass for an item
            // without an icon.
            GtkWidget* none = item_image(c.popover, c.without_icon, &found);
            EXPECT_TRUE(found);
            // Either no image was made for the item or there is one that is not shown; both look
            // the same to the user.
            EXPECT_TRUE(none == nullptr || !gtk_widget_get_mapped(none));
        }
        gtk_popover_popdown(GTK_POPOVER(c.popover));
        pump_idle();
    }
    zezi_xaml_release(button);
}

TEST_F(Menus, AContextMenuThatChangesOnlyWhichItemsAreEnabledKeepsItsPopover)
{
    ZeziXamlHandle button = place(zezi_xaml_button_new("Feed", 1, nullptr), 10, 10, 120, 40);
    // The middle item can change its enabled flag and title, the last one its id, so each case
    // below differs from the one before in a known way.
    auto spec = [](const char* mark_enabled, const char* mark_title, const char* last_id = "23") {
        return std::string("A\t21\t-1\t0\t0\t1\tRefresh\nA\t22\t-1\t0\t0\t") + mark_enabled + "\t" + mark_title +
               "\n-\nA\t" + last_id + "\t-1\t0\t0\t1\tUnsubscribe\n";
    };
    zezi_xaml_set_context_menu(button, spec("1", "Mark All as Read").c_str());
    GtkWidget* first = context_popover(button->widget);
    ASSERT_NE(first, nullptr);
    // Each case is applied on top of the one before it, so kept tells whether the step from the
    // previous spec leaves the popover alone. The order of the cases matters.
    struct Case {
        std::string spec;
        bool kept;
        bool mark_enabled;
        std::uint64_t last_id;
    };
    // Another feed's menu may differ from the shown one only in its items' ids.
    for (const Case& c : {Case{spec("0", "Mark All as Read"), true, false, 23},
                          Case{spec("0", "Mark All as Read"), true, false, 23},
                          Case{spec("1", "Mark All as Read"), true, true, 23},
                          Case{spec("1", "Mark Feed as Read"), false, true, 23},
                          Case{spec("0", "Mark Feed as Read"), true, false, 23},
                          Case{spec("0", "Mark Feed as Read", "24"), false, false, 24},
                          Case{spec("1", "Mark Feed as Read", "24"), true, true, 24}}) {
        SCOPED_TRACE(c.spec);
        // Taken before the new spec is set: the comparison is with the popover of the previous
        // round, not with the first one.
        GtkWidget* before = context_popover(button->widget);
        zezi_xaml_set_context_menu(button, c.spec.c_str());
        GtkWidget* after = context_popover(button->widget);
        ASSERT_NE(after, nullptr);
        EXPECT_EQ(after == before, c.kept);
        GActionGroup* actions = menu_actions(button->widget);
        ASSERT_NE(actions, nullptr);
        EXPECT_TRUE(g_action_group_get_action_enabled(actions, "i0"));
        EXPECT_EQ(g_action_group_get_action_enabled(actions, "i1"), c.mark_enabled);
        EXPECT_TRUE(g_action_group_get_action_enabled(actions, "i2"));
        // Read from the model of the shown popover, so a kept popover must already have the right
        // titles, since only a new one gets new titles here.
        EXPECT_EQ(item_attribute(gtk_popover_menu_get_menu_model(GTK_POPOVER_MENU(after)), 1, G_MENU_ATTRIBUTE_LABEL),
                  c.spec.find("Feed as") != std::string::npos ? "Mark Feed as Read" : "Mark All as Read");
        // The items report the ids of the latest spec, kept popover or not.
        g_menu_ids.clear();
        // The third item sits after the separator and is i2. After the step from 23 to 24 a stale
        // action would still report the old id.
        EXPECT_TRUE(gtk_widget_activate_action(button->widget, "zm.i2", nullptr));
        EXPECT_EQ(g_menu_ids, std::vector<std::uint64_t>{c.last_id});
    }
    zezi_xaml_release(button);
}

// A secondary press opens the menu below the pointer, its left edge at the pointer
// (as a desktop context menu opens), not centred on it; a later press elsewhere
// moves it there.
TEST_F(Menus, AContextMenuOpensWithItsLeftEdgeAtThePointer)
{
    ZeziXamlHandle row = place(zezi_xaml_canvas_new(1, nullptr, nullptr), 100, 100, 300, 40);
    zezi_xaml_set_context_menu(row, "A\t21\t-1\t0\t0\t1\tMark All as Read\nA\t22\t-1\t0\t0\t1\tUnsubscribe\n");
    pump_frame();
    GtkGesture* press = nullptr;
    // The menu opens from a click gesture on the row. It is found by its button and stays valid
    // after the unref, as the widget holds its controllers itself.
    GListModel* controllers = gtk_widget_observe_controllers(row->widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_GESTURE_CLICK(c) && gtk_gesture_single_get_button(GTK_GESTURE_SINGLE(c)) == GDK_BUTTON_SECONDARY)
            press = GTK_GESTURE(c);
        g_object_unref(c);
    }
    g_object_unref(controllers);
    ASSERT_NE(press, nullptr);
    GtkWidget* toplevel = GTK_WIDGET(gtk_widget_get_native(row->widget));
    // The second point differs in both directions, so a popover that stayed at the first one would
    // miss it by far more than the tolerance.
    for (const graphene_point_t at : {graphene_point_t{37, 12}, graphene_point_t{250, 30}}) {
        SCOPED_TRACE(::testing::Message() << at.x << "," << at.y);
        // Emitted straight at the gesture, with a press count of 1 and a position in the row's own
        // coordinates, so no pointer has to move.
        g_signal_emit_by_name(press, "pressed", 1, double(at.x), double(at.y));
        GtkWidget* popover = context_popover(row->widget);
        ASSERT_NE(popover, nullptr);
        // Position and size are known only after the popup surface is shown, which can take
        // several turns of the loop.
        ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(popover) && gtk_widget_get_width(popover) > 0; }));
        pump_frame();
        // The pointer and the menu's frame (the popover's contents, inside its
        // shadow) in the coordinates of the window's surface.
        double window_x = 0, window_y = 0, popover_x = 0, popover_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(toplevel), &window_x, &window_y);
        gtk_native_get_surface_transform(GTK_NATIVE(popover), &popover_x, &popover_y);
        const graphene_point_t origin{0, 0};
        graphene_point_t pointer{}, frame{};
        // Carries the pointer from the row's coordinates to the window's, which adds the offset of
        // the row and of whatever lies around it.
        ASSERT_TRUE(gtk_widget_compute_point(row->widget, toplevel, &at, &pointer));
        ASSERT_TRUE(gtk_widget_compute_point(gtk_widget_get_first_child(popover), popover, &origin, &frame));
        GdkPopup* surface = GDK_POPUP(gtk_native_get_surface(GTK_NATIVE(popover)));
        // The popup's place on the parent surface, plus the popover's offset within its own
        // surface, plus the frame's offset within the popover.
        const double left = gdk_popup_get_position_x(surface) + popover_x + frame.x;
        const double top = gdk_popup_get_position_y(surface) + popover_y + frame.y;
        // The theme's margin around the frame puts it a few pixels off; centred, it
        // would be half the menu's width off.
        EXPECT_GT(gtk_widget_get_width(popover), 100);
        EXPECT_NEAR(left, window_x + pointer.x, 10);
        EXPECT_NEAR(top, window_y + pointer.y, 10);
        gtk_popover_popdown(GTK_POPOVER(popover));
        pump_idle();
    }
    zezi_xaml_release(row);
}

// A sidebar gives every row a context menu: one makes its actions when it first
// shows, from the latest spec, unless an item's key must work before that.
TEST_F(Menus, AContextMenuMakesItsActionsOnFirstUseUnlessAnItemHasAKey)
{
    auto spec = [](const char* mark_enabled, const char* refresh_key = "0") {
        // A key of "0" goes with modifiers 0, any other with Ctrl. So spec("1", "82") starts with
        // the fields A, 21, -1, 82, 1, 1, Refresh.
        return std::string("A\t21\t-1\t") + refresh_key + "\t" + (refresh_key[0] == '0' ? "0" : "1") +
               "\t1\tRefresh\nA\t22\t-1\t0\t0\t" + mark_enabled +
               "\tMark All as Read\n-\nA\t23\t-1\t0\t0\t1\tUnsubscribe\n";
    };
    auto shortcuts_of = [](GtkWidget* w) {
        GListModel* controllers = gtk_widget_observe_controllers(w);
        guint shortcuts = 0;
        for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
            GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
            // Counts the shortcuts of every shortcut controller whatever its scope, including
            // those a button may have of its own; the callers compare two buttons to cancel these
            // out.
            if (GTK_IS_SHORTCUT_CONTROLLER(c)) shortcuts += g_list_model_get_n_items(G_LIST_MODEL(c));
            g_object_unref(c);
        }
        g_object_unref(controllers);
        return shortcuts;
    };

    ZeziXamlHandle lazy = place(zezi_xaml_button_new("Feed", 1, nullptr), 10, 10, 120, 40);
    zezi_xaml_set_context_menu(lazy, spec("1").c_str());
    zezi_xaml_set_context_menu(lazy, spec("0").c_str());
    EXPECT_TRUE(has_context_menu(lazy->widget));
    // The menu is known but nothing has been built for it, although two specs were set.
    EXPECT_EQ(menu_actions(lazy->widget), nullptr);
    GtkWidget* popover = context_popover(lazy->widget);
    ASSERT_NE(popover, nullptr);
    GActionGroup* actions = menu_actions(lazy->widget);
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(g_action_group_get_action_enabled(actions, "i0"));
    // Disabled by the second spec. Had the actions been made from the first one, i1 would be
    // enabled.
    EXPECT_FALSE(g_action_group_get_action_enabled(actions, "i1"));
    g_menu_ids.clear();
    EXPECT_TRUE(gtk_widget_activate_action(lazy->widget, "zm.i2", nullptr));
    EXPECT_EQ(g_menu_ids, std::vector<std::uint64_t>{23});
    // Once made, the actions follow later specs.
    zezi_xaml_set_context_menu(lazy, spec("1").c_str());
    EXPECT_EQ(context_popover(lazy->widget), popover);
    EXPECT_TRUE(g_action_group_get_action_enabled(menu_actions(lazy->widget), "i1"));

    ZeziXamlHandle keyed = place(zezi_xaml_button_new("Feed", 1, nullptr), 10, 60, 120, 40);
    zezi_xaml_set_context_menu(keyed, spec("1", "82").c_str());  // Ctrl+R
    // No popover was asked for here: the key alone made the actions, as Ctrl+R has to work before
    // the menu was ever opened.
    EXPECT_NE(menu_actions(keyed->widget), nullptr);
    // One more than the plain button, which is the shortcut for Refresh.
    EXPECT_EQ(shortcuts_of(keyed->widget), shortcuts_of(lazy->widget) + 1);
    zezi_xaml_release(keyed);
    zezi_xaml_release(lazy);
}

TEST_F(Menus, CloseItemClosesItsOwnWindow)
{
    // The handler must convert to a function pointer and so cannot capture; a static needs no
    // capture, but it keeps its content and is cleared first.
    static std::vector<std::uint64_t> closed;
    closed.clear();
    zezi_xaml_set_window2_handlers(nullptr, [](uint64_t ctx) noexcept { closed.push_back(ctx); }, nullptr);
    // 77 is the context the close handler gets back, which tells this window from others.
    ZeziSecondaryWindow second = zezi_xaml_window_new2("Second", 400, 300, 77, 0);
    ASSERT_NE(second, nullptr);
    // Role 11 closes the window the bar belongs to, role 8 asks the main window to close. Exit has
    // Ctrl and key 188, which in the main bar would give a table row.
    zezi_xaml_window2_set_menubar(second, "S\t0\t-1\t0\t0\t1\tWindow\nR\t0\t11\t0\t0\t1\tClose\nR\t0\t8\t188\t1\t1\tExit\nE\n");
    ASSERT_NE(second->menubar, nullptr);
    EXPECT_EQ(accelerator_table().size(), 0u);  // secondary bars never add rows
    gtk_widget_activate_action(second->menubar, "zm.i0", nullptr);
    EXPECT_TRUE(pump_until([] { return closed.size() == 1; }));
    EXPECT_EQ(closed, std::vector<std::uint64_t>{77});
    // Close must stay with the second window; the main window's handler is called for Exit alone,
    // further down.
    EXPECT_EQ(g_closes, 0);
    gtk_widget_activate_action(second->menubar, "zm.i1", nullptr);
    EXPECT_TRUE(pump_until([] { return g_closes == 1; }));
    zezi_xaml_window2_destroy(second);
}

// A bar shown under a resting pointer would take the keyboard focus with the item
// under it: a spec that changes only which items are enabled keeps the shown
// bar, its actions and the key table following the spec.
TEST_F(Menus, AMenuBarThatChangesOnlyWhichItemsAreEnabledKeepsItsWidget)
{
    const auto spec = [](const char* previous_enabled, const char* next_title) {
        return std::string("S\t0\t-1\t0\t0\t1\tGo\nA\t9\t-1\t188\t1\t") + previous_enabled +
               "\tPrevious\nA\t10\t-1\t0\t0\t1\t" + next_title + "\nE\n";
    };
    zezi_xaml_set_menubar(window, spec("1", "Next").c_str());
    ASSERT_NE(menubar(), nullptr);
    struct Case {
        std::string spec;
        bool kept;
        bool previous_enabled;
    };
    // As with context menus, each case builds on the one before: a changed flag keeps the bar, the
    // new title in the third case replaces it.
    for (const Case& c : {Case{spec("0", "Next"), true, false}, Case{spec("1", "Next"), true, true},
                          Case{spec("0", "Next Unread"), false, false}, Case{spec("1", "Next Unread"), true, true}}) {
        SCOPED_TRACE(c.spec);
        // Marked, as a replaced bar may take the address of the one it replaces.
        g_object_set_data(G_OBJECT(menubar()), "test-shown-before", GINT_TO_POINTER(1));
        zezi_xaml_set_menubar(window, c.spec.c_str());
        ASSERT_NE(menubar(), nullptr);
        EXPECT_EQ(g_object_get_data(G_OBJECT(menubar()), "test-shown-before") != nullptr, c.kept);
        EXPECT_EQ(named_menubars(), 1);
        GActionGroup* actions = menu_actions(menubar());
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(g_action_group_get_action_enabled(actions, "i0"), c.previous_enabled);
        EXPECT_TRUE(g_action_group_get_action_enabled(actions, "i1"));
        // Ctrl+comma, a row of the host's own table while its item is enabled.
        EXPECT_EQ(accelerator_table().match(0xBC, ModCtrl) != nullptr, c.previous_enabled);
    }
    g_menu_ids.clear();
    // The last case left Previous enabled, so the row exists. Table row and menu action both have
    // to report the current ids, 9 and then 10.
    accelerator_table().match(0xBC, ModCtrl)->action();
    EXPECT_TRUE(gtk_widget_activate_action(menubar(), "zm.i1", nullptr));
    EXPECT_EQ(g_menu_ids, (std::vector<std::uint64_t>{9, 10}));
    zezi_xaml_set_menubar(window, "");
    EXPECT_EQ(accelerator_table().size(), 0u);
}

// Edit ▸ Undo and Redo act on the focused text while it can be edited: enabled
// then whatever the program's history has to do, and taken by the text, not
// reported. With a button or a text that cannot be edited focused, they are as
// the menu spec text sets them, and follow the focus as it moves.
TEST_F(Menus, UndoAndRedoAreEnabledForAFocusedEditableTextAndByTheHistoryElse)
{
    const auto spec = [](const char* history_enabled) {
        // The third field is the role: 4 on Undo and 5 on Redo let the focused text take them. Cut
        // has role -1 and is disabled throughout, to show that focus affects no plain item.
        return std::string("S\t0\t-1\t0\t0\t1\tEdit\nA\t5\t4\t0\t0\t") + history_enabled + "\tUndo\nA\t6\t5\t0\t0\t" +
               history_enabled + "\tRedo\nA\t7\t-1\t0\t0\t0\tCut\nE\n";
    };
    ZeziXamlHandle text = place(zezi_xaml_textbox_new("", "", 0, nullptr), 0, 0, 200, 30);
    ZeziXamlHandle fixed = place(zezi_xaml_textbox_new("", "", 0, nullptr), 0, 40, 200, 30);
    gtk_editable_set_editable(GTK_EDITABLE(fixed->widget), FALSE);
    ZeziXamlHandle button = place(zezi_xaml_button_new("Go", 0, nullptr), 0, 80, 100, 30);
    pump_frame();
    struct Case {
        const char* what;
        ZeziXamlHandle focus;
        const char* history_enabled;
        bool enabled;
    };
    // The middle cases keep the same spec and move the focus alone, so their changes can come from
    // nothing but the focus. Each state is entered from a different one.
    const Case cases[] = {{"an editable text, nothing to undo", text, "0", true},
                          {"a button, nothing to undo", button, "0", false},
                          {"a text that cannot be edited", fixed, "0", false},
                          {"an editable text again", text, "0", true},
                          {"a button, something to undo", button, "1", true},
                          {"an editable text, something to undo", text, "1", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zezi_xaml_set_menubar(window, spec(c.history_enabled).c_str());
        gtk_widget_grab_focus(c.focus->widget);
        // Lets the host hear of the new focus before the actions are looked at.
        pump_idle();
        GActionGroup* actions = menu_actions(menubar());
        ASSERT_NE(actions, nullptr);
        EXPECT_EQ(g_action_group_get_action_enabled(actions, "i0"), c.enabled);
        EXPECT_EQ(g_action_group_get_action_enabled(actions, "i1"), c.enabled);
        EXPECT_FALSE(g_action_group_get_action_enabled(actions, "i2"));
    }
    // Taken by the focused text: the program's history is not asked.
    zezi_xaml_set_menubar(window, spec("1").c_str());
    gtk_widget_grab_focus(text->widget);
    pump_idle();
    g_menu_ids.clear();
    EXPECT_TRUE(gtk_widget_activate_action(menubar(), "zm.i0", nullptr));
    // The activation succeeded, yet id 5 was not reported: the text took it. With the button
    // focused, the same action reports 5.
    EXPECT_EQ(g_menu_ids, std::vector<std::uint64_t>{});
    gtk_widget_grab_focus(button->widget);
    pump_idle();
    EXPECT_TRUE(gtk_widget_activate_action(menubar(), "zm.i0", nullptr));
    EXPECT_EQ(g_menu_ids, std::vector<std::uint64_t>{5});
    zezi_xaml_set_menubar(window, "");
    for (ZeziXamlHandle h : {text, fixed, button}) zezi_xaml_release(h);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
