/*
 * Tests the host's navigation view, navigation list, inspector pane and list reordering on real
 * GTK widgets. Items, headers, badges and menus go in as strings with one part per item, and the
 * tests compare the resulting entries with what the callbacks heard, which is gathered in one
 * global record. A header is an entry but not an item, so entry indexes run ahead of the item
 * numbers that callbacks report. Sizes and late-built entries settle only while the main loop
 * runs, so tests pump frames or wait for a report before they measure. The fixture releases every
 * handle a test hands to it.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"
#include "shim/menus.hpp"
#include "shim/navigation.hpp"
#include "shim/reorder.hpp"

namespace rivi_dadu_sys::testing {
namespace {

// What the callbacks heard, in order.
struct Heard {
    // Pairs of the context and the item index, -1 standing for no selection.
    std::vector<std::pair<std::uint64_t, int>> selections;
    // The context, the part, then width and height. Part 0 is the content; part 1 is the pane of
    // an inspector.
    std::vector<std::tuple<std::uint64_t, int, int, int>> changes;
    std::vector<std::uint64_t> backs;

    // The last size reported for a part, or (-1, -1).
    std::pair<int, int> last(int part) const
    {
        // Walks from the newest report back, as a part reports again with each layout and only its
        // latest size counts.
        for (auto it = changes.rbegin(); it != changes.rend(); ++it)
            if (std::get<1>(*it) == part) return {std::get<2>(*it), std::get<3>(*it)};
        return {-1, -1};
    }
};
// The callbacks are plain functions and the view's context is a number, not a pointer, so the
// record has to be global. The fixture resets it before each test.
Heard g_heard;

void on_select(uint64_t ctx, int32_t index) noexcept { g_heard.selections.emplace_back(ctx, index); }
void on_change(uint64_t ctx, int32_t part, int32_t w, int32_t h) noexcept { g_heard.changes.emplace_back(ctx, part, w, h); }
void on_back(uint64_t ctx) noexcept { g_heard.backs.push_back(ctx); }

using Selections = std::vector<std::pair<std::uint64_t, int>>;

graphene_rect_t bounds_in(GtkWidget* widget, GtkWidget* ancestor)
{
    // If the two widgets share no window the check fails and the rectangle stays zero, so the
    // caller goes on with zeros.
    graphene_rect_t rect{};
    EXPECT_TRUE(gtk_widget_compute_bounds(widget, ancestor, &rect));
    return rect;
}

bool selected(GtkWidget* entry) { return gtk_widget_has_css_class(entry, "zezi-nav-selected"); }

// Runs the button's own click handling at once, with no pointer and no need for the button to be
// in view.
void click(GtkWidget* button) { g_signal_emit_by_name(button, "clicked"); }

// Sets up an empty record, builds views and owns the handles of a test, so that a test that stops
// early at a failed assertion still releases them.
class Navigation : public HostWindowTest {
protected:
    // A released entry touched again shows only as a GTK critical.
    const CriticalsFail criticals_fail;

    void SetUp() override
    {
        HostWindowTest::SetUp();
        g_heard = {};
    }
    void TearDown() override
    {
        // Before the base class takes its own things down, in the order in which the handles were
        // made.
        for (ZeziXamlHandle h : owned) zezi_xaml_release(h);
        HostWindowTest::TearDown();
    }
    ZeziXamlHandle keep(ZeziXamlHandle h)
    {
        owned.push_back(h);
        return h;
    }
    // A navigation view filling the window's content, with its content canvas.
    NavView& new_view(std::int32_t flags, std::uint64_t ctx = 21)
    {
        // The content canvas comes back through the pointer as a handle of its own, which has to
        // be released as well.
        ZeziXamlHandle content = nullptr;
        nav = keep(place(zezi_xaml_nav_new(ctx, on_select, on_change, on_back, &content, flags), 0, 0, 800, 600));
        nav_content = keep(content);
        // The view's inner record, from which the tests read entries, buttons and pane state
        // directly.
        NavView* view = nav_view_of(nav->widget);
        EXPECT_NE(view, nullptr);
        return *view;
    }
    // Today, then feeds A, B and C under "Feeds", with badges and a menu each.
    NavView& view_of_three_feeds()
    {
        NavView& view = new_view(0);
        // The last list holds headers, a line per item: empty for Today, Feeds for A. So the
        // entries are Today, the header, A, B and C, and feed A is entry 2 but item 1.
        zezi_xaml_nav_set_items(nav, "Today\nA\nB\nC", "", "", "", "", "", "", "\nFeeds");
        zezi_xaml_nav_set_badges(nav, "9\n1\n2\n3");
        // Menus are split by the character 0x1e, and the empty part before the first one is
        // Today's. The literals are broken after the escape because A is a hex digit and would be
        // read as part of it.
        zezi_xaml_nav_set_item_menus(nav, "\x1e" "A\t1\n\x1e" "A\t2\n\x1e" "A\t3\n");
        EXPECT_EQ(view.entries.size(), 5u);
        return view;
    }
    static std::vector<GtkWidget*> entry_widgets(const NavView& view)
    {
        std::vector<GtkWidget*> all;
        for (const NavMenuEntry& entry : view.entries) all.push_back(entry.widget);
        return all;
    }
    // A square icon, as the host gets it.
    static constexpr std::string_view kIcon = "V 16 16\x1FP #FF000000 0 0 0\tM 0 0 L 16 0 L 16 16 L 0 16 Z";
    void wait_for_content(int width, int height)
    {
        // Looks at the newest content size alone, so sizes reported on the way to the final layout
        // do no harm.
        EXPECT_TRUE(pump_until([&] { return g_heard.last(0) == std::pair{width, height}; }))
            << "last content size " << g_heard.last(0).first << " x " << g_heard.last(0).second;
    }

    std::vector<ZeziXamlHandle> owned;
    ZeziXamlHandle nav = nullptr;
    ZeziXamlHandle nav_content = nullptr;
};

TEST_F(Navigation, SidebarMenuReportsOnlyTheUsersChoice)
{
    NavView& view = new_view(0);
    // A header line stands before the item of the same number: Feeds before A, none before B, Tags
    // before C.
    zezi_xaml_nav_set_items(nav, "A\nB\nC", "", "", "", "", "", "", "Feeds\n\nTags");
    ASSERT_EQ(view.entries.size(), 5u);
    using K = EntryKind;
    std::vector<K> kinds;
    for (const auto& e : view.entries) kinds.push_back(e.kind);
    EXPECT_EQ(kinds, (std::vector<K>{K::Header, K::Item, K::Item, K::Header, K::Item}));
    EXPECT_TRUE(g_heard.selections.empty());

    // Entry 4 is the third item, because two headers come before it; the callback gets 2.
    click(view.entries[4].widget);  // the user picks C
    EXPECT_EQ(g_heard.selections, (Selections{{21, 2}}));
    EXPECT_TRUE(selected(view.entries[4].widget));
    click(view.entries[4].widget);  // the same item again: no change
    EXPECT_EQ(g_heard.selections.size(), 1u);

    zezi_xaml_nav_set_selected(nav, 0);  // the back end's own change
    EXPECT_TRUE(selected(view.entries[1].widget));
    EXPECT_FALSE(selected(view.entries[4].widget));
    // -1 and 3, the first index past three items, both clear the selection.
    for (int cleared : {-1, 3}) {
        zezi_xaml_nav_set_selected(nav, cleared);
        EXPECT_EQ(view.selected, nullptr) << cleared;
    }
    zezi_xaml_nav_set_selected(nav, 2);
    // Null lists are taken like empty ones. C had been selected, and the new list has no third
    // item to carry that on.
    zezi_xaml_nav_set_items(nav, "X\nY", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(view.entries.size(), 2u);
    EXPECT_EQ(view.selected, nullptr) << "the selected item went";
    EXPECT_EQ(g_heard.selections.size(), 1u) << "nothing the host did itself was reported";
    // Without headers, entry and item numbers agree, so Y reports 1.
    click(view.entries[1].widget);
    EXPECT_EQ(g_heard.selections, (Selections{{21, 2}, {21, 1}}));

    // A handle of another kind and a null handle must both be ignored without a GTK critical.
    zezi_xaml_nav_set_items(root, "A", "", "", "", "", "", "", "");  // not a navigation view: nothing
    zezi_xaml_nav_set_selected(nullptr, 0);
}

// Sets a flag when its object is finalized.
void note_gone(gpointer flag, GObject*) noexcept { *static_cast<bool*>(flag) = true; }

// Whole item lists come again and again (a title, an error mark, a badge or an
// icon changes; a feed comes or goes): the entries of items that stay are the
// same widgets with their selection, focus, badges and menus, and an entry that
// goes releases all it holds.
TEST_F(Navigation, NewItemListsChangeOnlyTheEntriesOfItemsThatChangeComeOrGo)
{
    NavView& view = view_of_three_feeds();
    ASSERT_EQ(view.entries.size(), 5u);
    // The vector is a single line of text, so it can stand in a list with one line per item.
    const std::string vector(kIcon);
    auto widgets = [&] { return entry_widgets(view); };
    const std::vector<GtkWidget*> before = widgets();
    GtkWidget* a = before[2];
    GtkWidget* b = before[3];
    GtkWidget* c = before[4];
    // B is item 2 here, which gives the first of the selections checked below.
    click(b);
    gtk_widget_grab_focus(b);
    ASSERT_EQ(gtk_root_get_focus(gtk_widget_get_root(b)), b);
    pump_frame();

    // B's title gains the error mark and a trailing icon, A's icon and badge change.
    zezi_xaml_nav_set_items(nav, "Today\nA\n\u26A0 B\nC", "", ("\n" + vector).c_str(), "", "",
                            ("\n\n" + vector).c_str(), "", "\nFeeds");
    zezi_xaml_nav_set_badges(nav, "9\n7\n2\n3");
    // Same pointers in the same order: the texts and icons changed inside the old widgets.
    EXPECT_EQ(widgets(), before) << "every entry stays";
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.entries[3].title)), "\u26A0 B");
    // The trailing list was two line breaks and then the icon, which puts it on the third line,
    // B's.
    EXPECT_NE(view.entries[3].trailing, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(view.entries[3].trailing, b));
    // The leading list had one line break before the icon, so it belongs to A on the second line.
    EXPECT_NE(view.entries[2].icon, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(view.entries[2].icon, a));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.entries[2].badge)), "7");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.entries[4].badge)), "3");
    EXPECT_EQ(view.selected, b);
    EXPECT_TRUE(selected(b));
    EXPECT_EQ(gtk_root_get_focus(gtk_widget_get_root(b)), b) << "the focus stays on B";
    EXPECT_NE(context_popover(b), nullptr) << "B keeps its menu";

    // D comes before B, C goes: one entry made, one released with its menu.
    bool c_gone = false;
    bool c_menu_gone = false;
    // Fetching the popover makes sure that there is one whose release can be watched.
    GtkWidget* c_menu = context_popover(c);
    ASSERT_NE(c_menu, nullptr);
    // The flags are set as soon as the last reference goes, so they also catch a reference still
    // held somewhere.
    g_object_weak_ref(G_OBJECT(c), note_gone, &c_gone);
    g_object_weak_ref(G_OBJECT(c_menu), note_gone, &c_menu_gone);
    zezi_xaml_nav_set_items(nav, "Today\nA\nD\n\u26A0 B", "", ("\n" + vector).c_str(), "", "",
                            ("\n\n\n" + vector).c_str(), "", "\nFeeds");
    ASSERT_EQ(view.entries.size(), 5u);
    // The expected order is now Today, the header, A, D, B: B moves from entry 3 to entry 4 and
    // keeps its widget.
    const std::vector<GtkWidget*> after = widgets();
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], a);
    EXPECT_EQ(std::count(before.begin(), before.end(), after[3]), 0) << "D is new";
    EXPECT_EQ(after[4], b);
    // Checked before the loop runs again, so the release has to happen within the call itself.
    EXPECT_TRUE(c_gone) << "C's entry is released";
    EXPECT_TRUE(c_menu_gone) << "with its menu";
    int shown = 0;
    for (GtkWidget* w = gtk_widget_get_first_child(view.menu); w; w = gtk_widget_get_next_sibling(w), ++shown)
        EXPECT_EQ(w, after[std::size_t(shown)]) << "the menu shows the entries in order";
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(view.selected, b);
    EXPECT_EQ(gtk_root_get_focus(gtk_widget_get_root(b)), b);
    EXPECT_EQ(g_heard.selections, (Selections{{21, 2}})) << "only the click was reported";
    // B is selected already and reports nothing, though it is now item 3. D took over number 2, so
    // the list holds 2 twice: once for B before the change, once for D after it.
    click(b);
    click(after[3]);
    EXPECT_EQ(g_heard.selections, (Selections{{21, 2}, {21, 2}})) << "D is the third item";

    // D becomes the selection, and so the Tab stop, while B keeps the focus; then
    // D goes. Its entry is released at once, the first item takes the Tab stop,
    // and nothing touches the released entry.
    click(b);
    // Moves the Tab stop from B to D without moving the keyboard focus, so that the two are on
    // different entries when D is taken away.
    zezi_xaml_nav_set_selected(nav, 2);
    ASSERT_EQ(view.tab_stop, after[3]);
    bool d_gone = false;
    g_object_weak_ref(G_OBJECT(after[3]), note_gone, &d_gone);
    zezi_xaml_nav_set_items(nav, "Today\nA\n\u26A0 B", "", ("\n" + vector).c_str(), "", "",
                            ("\n\n\n" + vector).c_str(), "", "\nFeeds");
    EXPECT_TRUE(d_gone);
    // The item that held the Tab stop is gone, and the first item takes it so that the keyboard
    // can still enter the menu.
    EXPECT_EQ(view.tab_stop, view.entries[0].widget);
    EXPECT_TRUE(gtk_widget_get_focusable(view.entries[0].widget));
    click(b);
    EXPECT_EQ(view.tab_stop, b);
    // One entry at a time is the Tab stop: giving it to B takes it from Today.
    EXPECT_FALSE(gtk_widget_get_focusable(view.entries[0].widget));
}

// One item set alone (a feed's error mark, its new title): its entry changes in
// place and the view then shows what the whole list with that item would show,
// header, badge, menu, selection and focus kept.
TEST_F(Navigation, AnItemSetAloneChangesItsEntryInPlaceAsTheWholeListWould)
{
    NavView& view = view_of_three_feeds();
    ASSERT_EQ(view.entries.size(), 5u);
    const std::string vector(kIcon);
    const std::vector<GtkWidget*> before = entry_widgets(view);
    GtkWidget* a = before[2];
    GtkWidget* b = before[3];
    click(b);
    gtk_widget_grab_focus(b);
    pump_frame();

    // The number counts items, so 2 is B, which is entry 3. The call carries the title, icons and
    // tints of one item; the header, badge and menu are no part of it.
    zezi_xaml_nav_set_item(nav, 2, "\u26A0 B", "", "", "0", "", vector.c_str(), "0");
    // 4294901760 is 0xFFFF0000, an opaque red with the alpha in the top byte.
    zezi_xaml_nav_set_item(nav, 1, "A", "", vector.c_str(), "4294901760", "", "", "0");
    // The items run from 0 to 3, so 4 is one past the last and must not append.
    zezi_xaml_nav_set_item(nav, 4, "E", "", "", "0", "", "", "0");  // past the items: nothing
    // The same state written as whole lists: four lines each, A's icon on the second and B's
    // trailing icon on the third. Comparing the parsed items shows that both ways lead to one
    // result.
    const std::string icons = "\n" + vector + "\n\n";
    const std::string trailing = "\n\n" + vector + "\n";
    EXPECT_EQ(view.items, nav_item_specs({"Today\nA\n\u26A0 B\nC", "", icons, "0\n4294901760\n0\n0", "",
                                          trailing, "", "\nFeeds"}));
    EXPECT_EQ(entry_widgets(view), before) << "every entry stays";
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.entries[1].title)), "Feeds");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.entries[3].title)), "\u26A0 B");
    ASSERT_NE(view.entries[3].trailing, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(view.entries[3].trailing, b));
    ASSERT_NE(view.entries[2].icon, nullptr);
    EXPECT_TRUE(gtk_widget_is_ancestor(view.entries[2].icon, a));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.entries[3].badge)), "2");
    EXPECT_NE(context_popover(b), nullptr) << "B keeps its menu";
    EXPECT_EQ(view.selected, b);
    EXPECT_EQ(gtk_root_get_focus(gtk_widget_get_root(b)), b) << "the focus stays on B";
}

// What the entries show, in order: a header's text, or an item's title and badge.
std::vector<std::string> entry_texts(const NavView& view)
{
    std::vector<std::string> texts;
    for (const NavMenuEntry& entry : view.entries) {
        // A header keeps its label in text, an item in title, as an item's text may be a box with
        // more in it.
        GtkWidget* label = entry.kind == EntryKind::Header ? entry.text : entry.title;
        // Entries far from view may have no widget yet; they give a fixed word, not a crash.
        std::string text = entry.widget && label ? gtk_label_get_text(GTK_LABEL(label)) : "(unbuilt)";
        if (entry.kind == EntryKind::Header)
            text = "[" + text + "]";
        else if (entry.badge && gtk_widget_get_visible(entry.badge))
            text += " " + std::string(gtk_label_get_text(GTK_LABEL(entry.badge)));
        // A header carries the number of the item it stands before, so with three feeds the list
        // reads "Today 9 #0", "[Feeds] #1", "A 1 #1".
        texts.push_back(text + " #" + std::to_string(entry.item));
    }
    return texts;
}

// Runs of items spliced in place of others (a feed unsubscribed, another
// subscribed, the first of a section gone with its header): the entries of the
// other items stay the same widgets with their badges, menus and selection, an
// entry that goes releases all it holds, a new one shows no badge, and the items
// are those the whole new list gives.
TEST_F(Navigation, ASpliceChangesOnlyTheEntriesOfTheItemsItTakesAndGives)
{
    NavView& view = view_of_three_feeds();
    const std::vector<GtkWidget*> before = entry_widgets(view);
    GtkWidget* a = before[2];
    GtkWidget* b = before[3];
    GtkWidget* c = before[4];
    // C is item 3 at this point, the first 3 in the selections checked near the end.
    click(c);
    bool b_gone = false;
    g_object_weak_ref(G_OBJECT(b), note_gone, &b_gone);

    // From item 2, take one and give none. As nothing is given, the lists can be null.
    zezi_xaml_nav_splice_items(nav, 2, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_TRUE(b_gone) << "B's entry is released";
    EXPECT_EQ(entry_widgets(view), (std::vector<GtkWidget*>{before[0], before[1], a, c}));
    // C moves down from number 3 to 2 while its badge stays 3: badges go with the item, not with
    // the position.
    EXPECT_EQ(entry_texts(view), (std::vector<std::string>{"Today 9 #0", "[Feeds] #1", "A 1 #1", "C 3 #2"}));
    EXPECT_EQ(view.items, nav_item_specs({"Today\nA\nC", "", "", "", "", "", "", "\nFeeds"}));
    EXPECT_EQ(view.selected, c);
    EXPECT_NE(context_popover(c), nullptr) << "C keeps its menu";

    // A goes with its header, which N, coming in its place, takes; D comes last.
    zezi_xaml_nav_splice_items(nav, 1, 1, 1, "N", "", "", "", "", "", "", "Feeds");
    // With three items left, place 3 is the end, so this appends.
    zezi_xaml_nav_splice_items(nav, 3, 0, 1, "D", "", "", "", "", "", "", "");
    EXPECT_EQ(entry_texts(view), (std::vector<std::string>{"Today 9 #0", "[Feeds] #1", "N #1", "C 3 #2", "D #3"}));
    EXPECT_EQ(view.items, nav_item_specs({"Today\nN\nC\nD", "", "", "", "", "", "", "\nFeeds"}));
    EXPECT_EQ(view.entries[0].widget, before[0]);
    EXPECT_EQ(view.entries[3].widget, c);
    EXPECT_EQ(view.selected, c);
    int shown = 0;
    for (GtkWidget* w = gtk_widget_get_first_child(view.menu); w; w = gtk_widget_get_next_sibling(w), ++shown)
        EXPECT_EQ(w, view.entries.at(std::size_t(shown)).widget) << "the menu shows the entries in order";
    EXPECT_EQ(shown, 5);

    // Two items from number 3 would reach to 5, but there are four. The call is refused as a whole
    // and does not take the one item that is there.
    zezi_xaml_nav_splice_items(nav, 3, 2, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(view.items.size(), 4u) << "a run past the items does nothing";
    click(view.entries[4].widget);
    // The first 3 is the click on C before the splices, the second the click on D now.
    EXPECT_EQ(g_heard.selections, (Selections{{21, 3}, {21, 3}})) << "D is the fourth item";
    EXPECT_EQ(view.selected, view.entries[4].widget);

    // The selected D goes: nothing is selected, and the first item takes the Tab stop.
    zezi_xaml_nav_splice_items(nav, 3, 1, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(view.entries.size(), 4u);
    EXPECT_EQ(view.selected, nullptr);
    EXPECT_EQ(view.tab_stop, view.entries[0].widget);
    EXPECT_EQ(g_heard.selections.size(), 2u) << "nothing the host did itself was reported";
}

// A library of 2,000 feeds: the menu builds the entries near its visible part
// only, yet scrolls as far as all of them take, and an entry built late shows
// its badge and menu and takes clicks like any other.
TEST_F(Navigation, ALongMenuBuildsOnlyTheEntriesNearItsVisiblePart)
{
    NavView& view = new_view(0);
    constexpr int items = 2000;
    // 2,000 items in sections of 100 give 20 headers, so 2,020 entries in all.
    constexpr int per_section = 100;
    std::string titles;
    std::string headers;
    std::string badges;
    std::string menus;
    for (int i = 0; i < items; ++i) {
        // Line breaks go between lines, not after the last, or each list would end in one more
        // empty line.
        const std::string line = i > 0 ? "\n" : "";
        titles += line + "Feed " + std::to_string(i);
        headers += line + (i % per_section == 0 ? "Section " + std::to_string(i / per_section) : "");
        badges += line + std::to_string(i);
        menus += (i > 0 ? "\x1e" : "") + std::string("A\t") + std::to_string(i) + "\n";
    }
    zezi_xaml_nav_set_items(nav, titles.c_str(), "", "", "", "", "", "", headers.c_str());
    zezi_xaml_nav_set_badges(nav, badges.c_str());
    zezi_xaml_nav_set_item_menus(nav, menus.c_str());
    ASSERT_EQ(view.entries.size(), std::size_t(items + items / per_section));
    pump_frame();
    pump_frame();
    auto built = [&] {
        // An entry without a widget has not been built; the record of it is there all the same.
        return std::count_if(view.entries.begin(), view.entries.end(),
                             [](const NavMenuEntry& e) { return e.widget; });
    };
    EXPECT_LT(built(), 100) << "a page of 600 pixels and one on either side";

    // Measured, as heights depend on theme and font. Entry 0 is the first header and entry 1 the
    // first item, both at the top and so built.
    const int item_height = int(bounds_in(view.entries[1].widget, view.menu).size.height);
    const int header_height = int(bounds_in(view.entries[0].widget, view.menu).size.height);
    ASSERT_GT(item_height, 0);
    ASSERT_GT(header_height, 0);
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.menu_scroll));
    constexpr int entries = items + items / per_section;
    // The scroll range covers unbuilt entries as well: 2,000 item heights, 20 header heights and
    // 2,019 gaps of 2 pixels, which make 4,038.
    EXPECT_EQ(gtk_adjustment_get_upper(scroll),
              items * item_height + items / per_section * header_height + (entries - 1) * 2)
        << "the height of every entry and the spacing between them";

    // Focused before the jump, because letting go of a focused entry would lose the keyboard
    // focus.
    GtkWidget* tab_stop = view.entries[1].widget;
    gtk_widget_grab_focus(tab_stop);
    ASSERT_EQ(gtk_root_get_focus(gtk_widget_get_root(tab_stop)), tab_stop);
    // The largest value a scroll can take is its full length less one page.
    gtk_adjustment_set_value(scroll, gtk_adjustment_get_upper(scroll) - gtk_adjustment_get_page_size(scroll));
    // A reference to the record, which the view fills in once the entry comes near, so the wait
    // below sees the widget appear.
    const NavMenuEntry& last = view.entries.back();
    ASSERT_TRUE(pump_until([&] { return last.widget && gtk_widget_get_height(last.widget) > 0; }));
    pump_frame();
    const graphene_rect_t shown = bounds_in(last.widget, view.menu_scroll);
    EXPECT_NEAR(shown.origin.y + shown.size.height, gtk_widget_get_height(view.menu_scroll), 1)
        << "the last entry ends where the scrolled pane does";
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(last.badge)), "1999");
    EXPECT_NE(context_popover(last.widget), nullptr) << "its menu came with it";
    EXPECT_EQ(view.entries[0].widget, nullptr) << "the first section's heading, far away now, was let go";
    EXPECT_EQ(view.entries[1].widget, tab_stop) << "the first item stays: it is the Tab stop";
    EXPECT_EQ(gtk_root_get_focus(gtk_widget_get_root(view.menu)), tab_stop) << "and keeps the focus";
    EXPECT_LT(built(), 200);
    // With no other scroll, the frames after the jump build the page above the
    // view and let go of every entry far from it but the Tab stop.
    std::vector<int> heights;
    // One height per entry, headers included, because the ranges below count entries and not
    // items.
    for (const NavMenuEntry& entry : view.entries)
        heights.push_back(entry.kind == EntryKind::Header ? header_height : item_height);
    const double top = gtk_adjustment_get_value(scroll);
    const double page = gtk_adjustment_get_page_size(scroll);
    // What has to be built: the page shown and one page on either side. With a page of 600 that is
    // from 600 above the top to 1,200 below it.
    const EntryRange near = nav_entries_between(heights, 2, top - page, top + 2 * page);
    // What may stay built: three pages on either side. Entries between the two ranges may be built
    // or not, so they count as neither missing nor left over.
    const EntryRange keep = nav_entries_between(heights, 2, top - 3 * page, top + 4 * page);
    const auto misplaced = [&] {
        std::vector<std::size_t> out;
        for (std::size_t i = 0; i < view.entries.size(); ++i) {
            GtkWidget* widget = view.entries[i].widget;
            const bool wanted = i >= near.first && i < near.last;
            const bool unwanted = (i < keep.first || i >= keep.last) && widget != tab_stop;
            if ((wanted && !widget) || (unwanted && widget)) out.push_back(i);
        }
        return out;
    };
    (void)pump_until([&] { return misplaced().empty(); });
    // Compared as a list, not as a flag, so that a failure prints which entries are wrong.
    EXPECT_EQ(misplaced(), std::vector<std::size_t>{}) << "entries near the view not built, or far from it kept";

    click(last.widget);
    EXPECT_EQ(g_heard.selections, (Selections{{21, items - 1}}));
    zezi_xaml_nav_set_selected(nav, 1000);  // the back end picks an item far from view
    // Looked up by item number, as headers shift the position: item 1000 opens the eleventh
    // section, so it is entry 1011.
    const auto far = std::find_if(view.entries.begin(), view.entries.end(), [](const NavMenuEntry& e) {
        return e.kind == EntryKind::Item && e.item == 1000;
    });
    // No frame has run since the selection was set, so the entry must be built by that call.
    ASSERT_NE(far->widget, nullptr);
    EXPECT_TRUE(selected(far->widget));
    EXPECT_TRUE(gtk_widget_get_focusable(far->widget)) << "the selected item is the Tab stop";
    EXPECT_EQ(g_heard.selections.size(), 1u);
}

// A selection the back end makes (a route, a menu command) scrolls its entry
// into view, also one made before the menu's first layout; once the user has
// scrolled after it, and for the same selection made again, the menu stays.
TEST_F(Navigation, ASelectionTheBackEndMakesIsScrolledIntoView)
{
    NavView& view = new_view(0);
    constexpr int items = 2000;
    std::string titles;
    for (int i = 0; i < items; ++i) titles += (i > 0 ? "\n" : "") + std::string("Feed ") + std::to_string(i);
    zezi_xaml_nav_set_items(nav, titles.c_str(), "", "", "", "", "", "", "");
    ASSERT_EQ(view.entries.size(), std::size_t(items));
    GtkAdjustment* scroll = gtk_scrolled_window_get_vadjustment(GTK_SCROLLED_WINDOW(view.menu_scroll));
    // Without headers, item i is entry i.
    auto shows_whole = [&](int item) {
        // An entry that is missing or not mapped is not shown; otherwise its top and bottom must
        // both lie within the scrolled pane.
        GtkWidget* entry = view.entries[std::size_t(item)].widget;
        graphene_rect_t shown{};
        if (!entry || !gtk_widget_get_mapped(entry) || !gtk_widget_compute_bounds(entry, view.menu_scroll, &shown))
            return false;
        return shown.size.height > 0 && shown.origin.y >= 0 &&
               shown.origin.y + shown.size.height <= gtk_widget_get_height(view.menu_scroll);
    };

    // No layout has happened yet, so the wish to scroll has to be kept until the menu knows its
    // heights.
    zezi_xaml_nav_set_selected(nav, 1500);  // before the menu has a size
    EXPECT_TRUE(pump_until([&] { return shows_whole(1500); })) << "scrolled to " << gtk_adjustment_get_value(scroll);
    // Back up the list, so scrolling towards the start is covered too.
    zezi_xaml_nav_set_selected(nav, 10);
    EXPECT_TRUE(pump_until([&] { return shows_whole(10); })) << "scrolled to " << gtk_adjustment_get_value(scroll);

    zezi_xaml_nav_set_selected(nav, items - 1);
    // Comes before any frame could carry out the scroll to the last item, which must then be
    // dropped.
    gtk_adjustment_set_value(scroll, 0);  // the user scrolls back to the top at once
    // Several frames, because a scroll that was put off could still arrive in a later one.
    for (int i = 0; i < 3; ++i) pump_frame();
    EXPECT_EQ(gtk_adjustment_get_value(scroll), 0) << "the menu followed the selection after the user scrolled";
    zezi_xaml_nav_set_selected(nav, items - 1);
    for (int i = 0; i < 3; ++i) pump_frame();
    EXPECT_EQ(gtk_adjustment_get_value(scroll), 0) << "the same selection again scrolled";
    EXPECT_FALSE(shows_whole(items - 1));
    EXPECT_TRUE(g_heard.selections.empty()) << "nothing the host did itself was reported";
}

// A small back end: one page per item on the content canvas, the chosen one shown.
struct Pages {
    ZeziXamlHandle content = nullptr;
    std::vector<ZeziXamlHandle> pages;
    // Shows one page and hides the others; an index outside the pages, such as -1, hides them all.
    void show(int index)
    {
        for (int i = 0; i < int(pages.size()); ++i) zezi_xaml_set_visible(pages[std::size_t(i)], i == index);
    }
};
// The selection callback cannot capture, so it reaches the pages of the running test through this
// pointer.
Pages* g_pages = nullptr;

// Badges go to the items in order, headers skipped; an empty line shows none,
// and a narrow pane hides them with the titles.
TEST_F(Navigation, BadgesShowAtTheEndOfTheirItems)
{
    NavView& view = new_view(0);
    zezi_xaml_nav_set_items(nav, "A\nB\nC", "", "", "", "", "", "", "Feeds\n\nTags");
    zezi_xaml_nav_set_badges(nav, "12\n\n3");
    struct Shown {
        bool visible;
        std::string text;
        // Lets whole lists of badges be compared at once.
        bool operator==(const Shown&) const = default;
    };
    auto badges = [&] {
        std::vector<Shown> shown;
        for (const NavMenuEntry& entry : view.entries) {
            if (entry.kind != EntryKind::Item) {
                // Headers never get a badge, so the badge lines skip them: the third line belongs
                // to C, which is entry 4.
                EXPECT_EQ(entry.badge, nullptr);
                continue;
            }
            // The badge lies inside the widget that holds the title, so hiding that one for a
            // narrow pane hides both.
            EXPECT_TRUE(gtk_widget_is_ancestor(entry.badge, entry.text));
            shown.push_back({gtk_widget_get_visible(entry.badge) != 0, gtk_label_get_text(GTK_LABEL(entry.badge))});
        }
        return shown;
    };
    EXPECT_EQ(badges(), (std::vector<Shown>{{true, "12"}, {false, ""}, {true, "3"}}));
    zezi_xaml_nav_set_badges(nav, "12\n4\n3");  // only the second changes
    EXPECT_EQ(badges(), (std::vector<Shown>{{true, "12"}, {true, "4"}, {true, "3"}}));
    // One line for three items: B and C have no line and lose their badges.
    zezi_xaml_nav_set_badges(nav, "1");  // a shorter list clears the later items
    EXPECT_EQ(badges(), (std::vector<Shown>{{true, "1"}, {false, ""}, {false, ""}}));
    zezi_xaml_nav_set_badges(nullptr, "5");  // no view: nothing
    zezi_xaml_nav_set_badges(nav, "1\n2\n3");
    // N takes the third place and C moves to the fourth. C must bring its 3 along, and N must not
    // inherit it.
    zezi_xaml_nav_set_items(nav, "A\nB\nN\nC", "", "", "", "", "", "", "Feeds\n\n\nTags");
    EXPECT_EQ(badges(), (std::vector<Shown>{{true, "1"}, {true, "2"}, {false, ""}, {true, "3"}}))
        << "a new item starts without a badge; the others keep theirs";
}

TEST_F(Navigation, SwitchesPagesAndPaneModes)
{
    Pages pages;
    g_pages = &pages;
    ZeziXamlHandle content = nullptr;
    nav = keep(place(zezi_xaml_nav_new(
                         5,
                         [](uint64_t ctx, int32_t index) noexcept {
                             // Recorded first, then acted on as a program would, by showing the
                             // page of that index.
                             on_select(ctx, index);
                             g_pages->show(index);
                         },
                         on_change, on_back, &content, 0),
                     0, 0, 800, 600));
    nav_content = keep(content);
    NavView& view = *nav_view_of(nav->widget);
    pages.content = content;
    for (int i = 0; i < 3; ++i) {
        pages.pages.push_back(keep(zezi_xaml_container_new()));
        zezi_xaml_append_child(content, pages.pages.back());
    }
    pages.show(0);
    // The middle header line is the one with text, so the entries are Home, the Sources header,
    // Feeds and Tags.
    zezi_xaml_nav_set_items(nav, "Home\nFeeds\nTags", "", "", "", "", "", "", "\nSources\n");
    // A change by the host does not call back, which is why the first page had to be shown by hand
    // above.
    zezi_xaml_nav_set_selected(nav, 0);

    // Left: a 240 pane beside the content, its toggle button at the pane's top.
    wait_for_content(560, 600);
    // The content starts where the pane ends: 240 for the pane and 560 for the content make up the
    // 800.
    EXPECT_EQ(bounds_in(GTK_WIDGET(view.content), nav->widget).origin.x, 240);
    EXPECT_EQ(gtk_widget_get_width(view.pane), 240);
    EXPECT_EQ(gtk_widget_get_parent(view.toggle), view.pane_buttons);
    EXPECT_TRUE(gtk_widget_get_visible(view.toggle));
    EXPECT_FALSE(gtk_widget_get_visible(view.bar)) << "no title, no buttons: no title bar";

    click(view.entries[3].widget);  // Tags
    EXPECT_EQ(g_heard.selections, (Selections{{5, 2}}));
    EXPECT_FALSE(gtk_widget_get_visible(pages.pages[0]->widget));
    EXPECT_TRUE(gtk_widget_get_visible(pages.pages[2]->widget));

    // Top: the menu runs along the top, headers collapse.
    zezi_xaml_nav_set_pane_mode(nav, 2);
    EXPECT_FALSE(gtk_widget_get_visible(view.entries[1].widget));
    EXPECT_FALSE(gtk_widget_get_visible(view.toggle));
    pump_frame();
    // The height of the strip comes from the theme, so it is measured after a frame and taken off
    // the 600 pixels.
    const int strip = gtk_widget_get_height(view.pane);
    EXPECT_GT(strip, 0);
    EXPECT_EQ(gtk_widget_get_width(view.pane), 800);
    wait_for_content(800, 600 - strip);
    EXPECT_GT(bounds_in(view.entries[3].widget, nav->widget).origin.x, bounds_in(view.entries[2].widget, nav->widget).origin.x)
        << "items side by side";

    // Back to Left: the headers show again.
    zezi_xaml_nav_set_pane_mode(nav, 0);
    EXPECT_TRUE(gtk_widget_get_visible(view.entries[1].widget));
    wait_for_content(560, 600);  // the toggle button stays hidden, so no title bar
    // LeftCompact: a narrow pane of icons, no headers.
    zezi_xaml_nav_set_pane_mode(nav, 3);
    EXPECT_FALSE(gtk_widget_get_visible(view.entries[1].widget));
    // The narrow pane takes 48 of the 800 pixels.
    wait_for_content(752, 600);
    // LeftMinimal: no pane at all.
    zezi_xaml_nav_set_pane_mode(nav, 1);
    wait_for_content(800, 600);
    EXPECT_FALSE(gtk_widget_get_visible(view.pane));
    EXPECT_EQ(g_heard.selections.size(), 1u) << "mode changes report no selection";
    // The pages are local to this test, so the pointer must not outlive it.
    g_pages = nullptr;
}

TEST_F(Navigation, SidebarToggleFlipsTheFirstLiveSidebar)
{
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 0) << "no sidebar yet";
    // Flag 1 makes a stack, which has neither a pane nor a toggle button, and so does not count as
    // a sidebar.
    ZeziXamlHandle stack = keep(zezi_xaml_nav_new(1, on_select, on_change, on_back, nullptr, 1));
    zezi_xaml_append_child(root, stack);
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 0) << "a stack is no sidebar";
    EXPECT_FALSE(gtk_widget_get_visible(nav_view_of(stack->widget)->pane));
    EXPECT_FALSE(gtk_widget_get_visible(nav_view_of(stack->widget)->toggle));

    // Not yet in any window. The toggle that meets it in this state forgets it for good, even
    // though it is added to the window right after.
    ZeziXamlHandle detached = keep(zezi_xaml_nav_new(2, on_select, on_change, on_back, nullptr, 0));
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 0) << "a view in no window is dropped";
    zezi_xaml_append_child(root, detached);
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 0) << "and stays dropped";

    // This one is in the window from the start, and the toggles below act on it as the first live
    // sidebar.
    NavView& view = new_view(0);
    zezi_xaml_nav_set_items(nav, "A\nB", "", "", "", "", "", "", "");
    wait_for_content(560, 600);
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 1);
    EXPECT_EQ(view.pane_state.display, PaneDisplay::LeftMinimal);
    EXPECT_FALSE(gtk_widget_get_visible(view.pane));
    EXPECT_EQ(gtk_widget_get_parent(view.toggle), view.bar) << "with the pane gone its button moves above the content";
    pump_frame();
    // The bar above the content now holds the toggle button and takes its height from the content.
    wait_for_content(800, 600 - gtk_widget_get_height(view.bar));
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 1);
    // The second toggle has to restore the whole state, including the width of 240, not just show
    // the pane.
    EXPECT_EQ(view.pane_state, (PaneState{PaneDisplay::Left, true, 240, true}));
    wait_for_content(560, 600);

    // The user's pane button folds the pane to its icons.
    click(view.toggle);
    wait_for_content(752, 600);
    EXPECT_FALSE(gtk_widget_get_visible(view.entries[0].text));
    // Side by side the buttons would not fit a pane of 48 pixels.
    EXPECT_EQ(gtk_orientable_get_orientation(GTK_ORIENTABLE(view.pane_buttons)), GTK_ORIENTATION_VERTICAL);
    click(view.toggle);
    wait_for_content(560, 600);
}

TEST_F(Navigation, ReleasedSidebarsLeaveTheRegistry)
{
    ZeziXamlHandle view = zezi_xaml_nav_new(3, on_select, on_change, on_back, nullptr, 0);
    zezi_xaml_append_child(root, view);
    GtkWidget* widget = view->widget;
    // GObject sets the variable to null once the widget goes, which is how the test sees that
    // nothing holds it any more.
    g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&widget));
    // The parent lets go first and the handle second; after both, a reference still held by the
    // registry would keep the widget alive.
    zezi_xaml_remove_child(root, view);
    zezi_xaml_release(view);
    ASSERT_EQ(widget, nullptr) << "the registry holds no reference";
    // Under AddressSanitizer a stale entry would be read here.
    EXPECT_EQ(zezi_xaml_toggle_sidebar(), 0);
}

TEST_F(Navigation, BackButtonTitleAndPaneHeader)
{
    // Flag 1 for a stack, with context 8 to check what the back button reports.
    NavView& view = new_view(1, 8);
    EXPECT_FALSE(gtk_widget_get_visible(view.back));
    EXPECT_FALSE(gtk_widget_get_visible(view.bar)) << "nothing to show above a stack's content";
    zezi_xaml_nav_set_back_visible(nav, 1);
    EXPECT_TRUE(gtk_widget_get_visible(view.back));
    click(view.back);
    EXPECT_EQ(g_heard.backs, (std::vector<std::uint64_t>{8}));
    zezi_xaml_nav_set_back_visible(nav, 0);
    // With the back button hidden again and no title set, the bar has nothing left to show and
    // goes as well.
    EXPECT_FALSE(gtk_widget_get_visible(view.bar));

    zezi_xaml_nav_set_title(nav, "Article");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.title)), "Article");
    EXPECT_TRUE(gtk_widget_get_visible(view.bar));
    // Gives the bar its height, which the expected content size is worked out from.
    pump_frame();
    wait_for_content(800, 600 - gtk_widget_get_height(view.bar));
    // Null clears the title, and the content gets the bar's height back.
    zezi_xaml_nav_set_title(nav, nullptr);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(view.title)), "");
    wait_for_content(800, 600);

    ZeziXamlHandle header = keep(zezi_xaml_label_new("Vozidero"));
    zezi_xaml_nav_set_pane_header(nav, header);
    EXPECT_EQ(gtk_widget_get_parent(header->widget), view.pane_header);
    // Null takes the header out of the pane but does not end it: the test still owns the handle
    // and reads its widget.
    zezi_xaml_nav_set_pane_header(nav, nullptr);
    EXPECT_EQ(gtk_widget_get_parent(header->widget), nullptr);
    EXPECT_EQ(gtk_widget_get_first_child(view.pane_header), nullptr);
}

// A picture in the "images" folder beside the test program.
class NavIcons : public Navigation {
protected:
    BundledPicture picture;
    const std::string& name = picture.name;
};

TEST_F(NavIcons, BitmapIconsTakeOnlyOpaqueTintsAndVectorLinesBecomeIcons)
{
    NavView& view = new_view(0);
    const std::string vector = "V 16 16\x1FP #FF000000 0 0 0\tM 0 0 L 16 0 L 16 16 L 0 16 Z";
    // Both of the first two items use the picture. 4278190335 is 0xFF0000FF, an opaque blue; 255
    // is 0x000000FF, the same blue with alpha 0, which counts as no tint. The vector icon stands
    // on the third line, for Shape.
    zezi_xaml_nav_set_items(nav, "Blue\nPlain\nShape\nBadge", (name + "\n" + name).c_str(), ("\n\n" + vector).c_str(),
                            "4278190335\n255", "\n\n\nbadge.png", "", "", "");
    ASSERT_EQ(view.entries.size(), 4u);
    std::vector<GtkWidget*> icons;
    for (const auto& entry : view.entries) {
        GtkWidget* row = gtk_button_get_child(GTK_BUTTON(entry.widget));
        GtkWidget* first = gtk_widget_get_first_child(row);
        // A row starts with its icon if it has one, so a first child that is the text itself means
        // that there is none.
        icons.push_back(first != entry.text ? first : nullptr);
    }
    ASSERT_NE(icons[0], nullptr);
    ASSERT_NE(icons[1], nullptr);
    ASSERT_NE(icons[2], nullptr) << "a vector icon line";
    EXPECT_EQ(icons[3], nullptr) << "no icon";
    EXPECT_TRUE(GTK_IS_BOX(view.entries[3].text)) << "the title beside a trailing badge";

    pump_frame();
    const std::string shot = temp_path("nav-icons.png");
    ASSERT_EQ(zezi_xaml_snapshot(window, shot.c_str()), 0);
    auto centre = [&](GtkWidget* icon) {
        // Measured against the window's root, taken as the origin of the snapshot, so the middle
        // of the icon can be looked up as a pixel.
        const graphene_rect_t r = bounds_in(icon, GTK_WIDGET(main_window_record()->root));
        return png_pixel(shot, int(r.origin.x + r.size.width / 2), int(r.origin.y + r.size.height / 2));
    };
    EXPECT_EQ(centre(icons[0]), 0xFF0000FFu) << "tinted opaque blue";
    // The alpha byte is masked off, so that only the colour is compared.
    EXPECT_NE(centre(icons[1]) & 0x00FFFFFFu, 0x0000FFu) << "alpha 0: the text colour, not the tint";
    EXPECT_NE(centre(icons[1]), centre(icons[0]));
}

TEST_F(Navigation, NavigationListReportsEverySelectionChange)
{
    ZeziXamlHandle list = keep(place(zezi_xaml_navlist_new(4, on_select), 0, 0, 300, 400));
    GtkListBox* box = nav_list_box_of(list->widget);
    ASSERT_NE(box, nullptr);
    zezi_xaml_navlist_set_items(list, "General\nFeeds\nAbout", "Settings\n\nHelp");
    // Settings, General, Feeds, Help and About make rows 0 to 4, so row 4 must exist and row 5
    // must not.
    ASSERT_NE(gtk_list_box_get_row_at_index(box, 4), nullptr);
    EXPECT_EQ(gtk_list_box_get_row_at_index(box, 5), nullptr);
    GtkListBoxRow* header = gtk_list_box_get_row_at_index(box, 3);
    // A header is a row of the list box, so it has to be barred from selection and input or the
    // user could land on it.
    EXPECT_FALSE(gtk_list_box_row_get_selectable(header));
    EXPECT_FALSE(gtk_widget_get_sensitive(GTK_WIDGET(header)));
    EXPECT_TRUE(g_heard.selections.empty());

    // Item 2 is About, in row 4. Unlike the navigation view, this list calls back for changes made
    // by the host too.
    zezi_xaml_navlist_set_selected(list, 2);
    EXPECT_EQ(g_heard.selections, (Selections{{4, 2}})) << "the host's own change is reported too";
    zezi_xaml_navlist_set_selected(list, 2);
    EXPECT_EQ(g_heard.selections.size(), 1u) << "the current index changes nothing";
    // Row 2 is Feeds, and with one header before it the callback gets item 1.
    gtk_list_box_select_row(box, gtk_list_box_get_row_at_index(box, 2));  // the user picks Feeds
    EXPECT_EQ(g_heard.selections.back(), (std::pair<std::uint64_t, int>{4, 1}));
    // An index past the items clears the selection, and that is reported as -1.
    zezi_xaml_navlist_set_selected(list, 9);
    EXPECT_EQ(g_heard.selections.back(), (std::pair<std::uint64_t, int>{4, -1}));
    EXPECT_EQ(gtk_list_box_get_selected_row(box), nullptr);

    zezi_xaml_navlist_set_selected(list, 0);
    // Forgets the report for item 0, so that what follows can come only from the new list.
    g_heard.selections.clear();
    zezi_xaml_navlist_set_items(list, "One", nullptr);
    EXPECT_EQ(g_heard.selections, (Selections{{4, -1}})) << "the selected row went away";
    zezi_xaml_navlist_set_selected(root, 0);  // not a list: nothing
    EXPECT_EQ(g_heard.selections.size(), 1u);
}

TEST_F(Navigation, InspectorPaneSitsAtItsSideAndReportsBothParts)
{
    ZeziXamlHandle content = nullptr, pane = nullptr;
    // A pane 280 wide, open, at side 0. The view gives out two more handles, one for each part.
    ZeziXamlHandle inspector = keep(zezi_xaml_inspector_new(6, 280, 1, 0, on_change, &content, &pane));
    keep(content);
    keep(pane);
    place(inspector, 0, 0, 800, 600);
    // 800 less the pane's 280 leaves 520 for the content. Both parts are awaited, as they may
    // report in either order.
    ASSERT_TRUE(pump_until([] { return g_heard.last(0) == std::pair{520, 600} && g_heard.last(1) == std::pair{280, 600}; }));
    EXPECT_EQ(bounds_in(pane->widget, inspector->widget).origin.x, 520) << "side 0: the pane at the right";

    zezi_xaml_set_frame(inspector, 0, 0, 700, 500);  // the window shrinks
    // The pane keeps its 280 and the content alone gives way: 700 less 280 is 420.
    ASSERT_TRUE(pump_until([] { return g_heard.last(0) == std::pair{420, 500} && g_heard.last(1) == std::pair{280, 500}; }));
    for (const auto& [ctx, part, w, h] : g_heard.changes) EXPECT_EQ(ctx, 6u);

    zezi_xaml_inspector_set_open(inspector, 0);
    // A closed pane leaves its width to the content, and opening it again takes the same 280 back.
    ASSERT_TRUE(pump_until([] { return g_heard.last(0) == std::pair{700, 500}; }));
    EXPECT_FALSE(gtk_widget_get_visible(pane->widget));
    zezi_xaml_inspector_set_open(inspector, 1);
    ASSERT_TRUE(pump_until([] { return g_heard.last(0) == std::pair{420, 500}; }));

    // The callback and the content pointer can be null. The variable for the pane is used again,
    // which is fine as the first handle is in the fixture's list already.
    ZeziXamlHandle left = keep(zezi_xaml_inspector_new(7, 200, 1, 3, nullptr, nullptr, &pane));
    keep(pane);
    place(left, 0, 0, 600, 400);
    pump_frame();
    EXPECT_EQ(bounds_in(pane->widget, left->widget).origin.x, 0) << "any other side: the pane at the left";
    EXPECT_EQ(gtk_widget_get_width(pane->widget), 200);
}

// The list's answers for the reorder drop target.
std::vector<std::tuple<std::uint64_t, int, int>> g_moves;

GtkDropTargetAsync* drop_target_of(GtkWidget* widget)
{
    GtkDropTargetAsync* found = nullptr;
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        // The target stays valid after the unref, because the widget holds its controllers itself.
        if (GTK_IS_DROP_TARGET_ASYNC(c)) found = GTK_DROP_TARGET_ASYNC(c);
        g_object_unref(c);
    }
    g_object_unref(controllers);
    return found;
}

TEST_F(Navigation, ListContentTakesReorderDropsOfItsOwnRows)
{
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle list = keep(place(zezi_xaml_list_new(&content), 0, 0, 400, 300));
    keep(content);
    // Ten rows of 44 pixels, so row 9 is the last.
    zezi_xaml_list_resize(content, 400, 10 * 44);
    zezi_xaml_list_enable_reorder(content, 77, 0, nullptr, nullptr);
    EXPECT_EQ(drop_target_of(content->widget), nullptr) << "row height 0 installs nothing";
    zezi_xaml_list_enable_reorder(list, 77, 44, nullptr, nullptr);
    EXPECT_EQ(drop_target_of(list->widget), nullptr) << "only the content canvas";
    // The first callback answers with the row a drop would land on, or -1 to refuse; here it
    // refuses row 9. The second records the move that was carried out.
    zezi_xaml_list_enable_reorder(
        content, 77, 44, [](uint64_t, int32_t, int32_t to) noexcept -> int32_t { return to == 9 ? -1 : to; },
        [](uint64_t ctx, int32_t from, int32_t to) noexcept { g_moves.emplace_back(ctx, from, to); });
    GtkDropTargetAsync* target = drop_target_of(content->widget);
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(gtk_drop_target_async_get_actions(target), GDK_ACTION_MOVE);

    auto motion = [&](double y) {
        GdkDragAction action = GdkDragAction(0);
        // The handler's answer is written through the last argument. There is no real drop object,
        // so null is passed for it.
        g_signal_emit_by_name(target, "drag-motion", nullptr, 10.0, y, &action);
        return action;
    };
    auto drop = [&](double y) {
        gboolean taken = FALSE;
        g_signal_emit_by_name(target, "drop", nullptr, 10.0, y, &taken);
        return taken;
    };
    EXPECT_EQ(motion(100), 0) << "no drag from this list";
    // The target is installed, but without a drag begun in this list it must neither offer an
    // action nor take the drop.
    EXPECT_FALSE(drop(100));

    reorder_drag_started(77, 1);  // a cell of this list starts dragging row 1
    EXPECT_EQ(motion(43.9), GDK_ACTION_MOVE);
    // 9 times 44 plus 2 is 398, two pixels into row 9, which the callback refuses.
    EXPECT_EQ(motion(9 * 44 + 2), 0) << "refused rows show no action";
    // 3 times 44 plus 1 is 133, one pixel into row 3, so the move goes from row 1 to row 3.
    EXPECT_TRUE(drop(3 * 44 + 1));
    EXPECT_EQ(g_moves, (std::vector<std::tuple<std::uint64_t, int, int>>{{77, 1, 3}}));
    // The drop ends the drag, so a later motion cannot move the same row again.
    EXPECT_EQ(reorder_drag_row(77), -1);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
