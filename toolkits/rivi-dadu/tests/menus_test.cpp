/*
 * Checks the text form in which menus are handed to the host, and when it is handed over. The
 * first tests turn entries into tab-separated lines with write_menu_spec and compare whole
 * strings, so a changed column, default or line order shows at once. The menu bar and context menu
 * tests run inside with_host, where a recording host keeps the calls made and xaml_state holds the
 * bar's current text. There take_calls empties the record, so calls made while setting up have to
 * be taken before the call under test.
 */
#include "rivi_dadu/menus.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "rivi_dadu/node_state.hpp"
#include "zezi_core/theme.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::ElementsAre;
using zezi::Accelerator;
using zezi::MenuEntry;
using zezi::MenuRole;

std::string spec_of(const std::vector<MenuEntry>& entries)
{
    std::string out;
    write_menu_spec(entries, out);
    return out;
}

// Works on its own copy of the entry, so a shared one such as select_all serves several cases
// unchanged.
MenuEntry with(MenuEntry e, auto&& change)
{
    change(e);
    return e;
}

TEST(MenuSpec, LinesPerEntryKind)
{
    const MenuEntry select_all = MenuEntry::item("", 0, MenuRole::SelectAll);
    struct Case {
        const char* name;
        std::vector<MenuEntry> entries;
        std::string expected;
    };
    // An A or R line holds kind, action id, role number, key code, modifier bits, enabled flag,
    // title, symbol glyph and check state, parted by tabs. Separators and the S and E lines around
    // a submenu stop after the title. Role -1 means no role; check state -1 means the entry has
    // none, as against 0 for unchecked and 1 for checked.
    const Case cases[] = {
        {"separator between items",
         {MenuEntry::item("Open", 4), MenuEntry::separator(), MenuEntry::item("Quit", 5)},
         "A\t4\t-1\t0\t0\t1\tOpen\t\t-1\n-\t0\t-1\t0\t0\t1\t\nA\t5\t-1\t0\t0\t1\tQuit\t\t-1\n"},
        {"role item takes the role's title and accelerator",
         {select_all},
         "R\t0\t3\t65\t1\t1\tSelect All\t\t-1\n"},
        {"role item with an action writes an A line with its role",
         {with(select_all, [](MenuEntry& e) { e.action = 7; })},
         "A\t7\t3\t65\t1\t1\tSelect All\t\t-1\n"},
        {"own title and accelerator beat the role's",
         {with(MenuEntry::item("Everything", 0, MenuRole::SelectAll),
               [](MenuEntry& e) {
                   // The modifier bits add up: the second flag gives 2 and the third 4, so the
                   // line carries 6. The lower-case key still gives the code of the capital
                   // letter, 69.
                   e.accelerator = Accelerator{"e", false, true, true, false};
               })},
         "R\t0\t3\t69\t6\t1\tEverything\t\t-1\n"},
        {"role without default accelerator",
         {MenuEntry::item("", 0, MenuRole::About)},
         "R\t0\t7\t0\t0\t1\tAbout\t\t-1\n"},
        {"item without role and action 0 is still an A line",
         {MenuEntry::item("Idle", 0)},
         "A\t0\t-1\t0\t0\t1\tIdle\t\t-1\n"},
        {"disabled, checked, with a symbol",
         {with(MenuEntry::item("Bold", 9),
               [](MenuEntry& e) {
                   e.enabled = false;
                   e.checked = true;
                   e.icon = zezi::MenuIcon{std::uint8_t{9}};
               })},
         "A\t9\t-1\t0\t0\t0\tBold\tE721\t1\n"},
        {"unchecked, symbol without glyph, image icon ignored",
         {with(MenuEntry::item("A", 1),
               [](MenuEntry& e) {
                   e.checked = false;
                   // A number without a glyph leaves the symbol column empty, and so does the
                   // image icon of the next entry; neither drops its line.
                   e.icon = zezi::MenuIcon{std::uint8_t{49}};
               }),
          with(MenuEntry::item("B", 2), [](MenuEntry& e) { e.icon = zezi::MenuIcon{std::string("star")}; })},
         "A\t1\t-1\t0\t0\t1\tA\t\t0\nA\t2\t-1\t0\t0\t1\tB\t\t-1\n"},
        {"ctrl and command together are still Ctrl",
         {with(MenuEntry::item("N", 3),
               [](MenuEntry& e) {
                   // The first and the fourth flag share bit 1, so setting both still gives 1.
                   e.accelerator = Accelerator{"N", true, false, false, true};
               })},
         "A\t3\t-1\t78\t1\t1\tN\t\t-1\n"},
        {"the primary modifier alone is Ctrl, and so is control with shift",
         {with(MenuEntry::item("P", 3),
               [](MenuEntry& e) {
                   e.accelerator = Accelerator{"P", true, false, false, false};
               }),
          with(MenuEntry::item("Q", 4),
               [](MenuEntry& e) {
                   // Bit 1 from the fourth flag and bit 2 from the second make 3.
                   e.accelerator = Accelerator{"Q", false, true, false, true};
               })},
         "A\t3\t-1\t80\t1\t1\tP\t\t-1\nA\t4\t-1\t81\t3\t1\tQ\t\t-1\n"},
        {"tabs and line feeds in titles become spaces",
         {MenuEntry::item("a\tb\nc\rd", 1), MenuEntry::submenu("x\ty", {})},
         "A\t1\t-1\t0\t0\t1\ta b c\rd\t\t-1\nS\t0\t-1\t0\t0\t1\tx y\nE\t0\t-1\t0\t0\t1\t\n"},
        {"submenus nest depth first",
         {MenuEntry::submenu(
             "File", {MenuEntry::item("Open", 1), MenuEntry::submenu("Recent", {MenuEntry::item("r", 2)})},
             zezi::StandardMenu::File)},
         "S\t0\t-1\t0\t0\t1\tFile\nA\t1\t-1\t0\t0\t1\tOpen\t\t-1\nS\t0\t-1\t0\t0\t1\tRecent\n"
         "A\t2\t-1\t0\t0\t1\tr\t\t-1\nE\t0\t-1\t0\t0\t1\t\nE\t0\t-1\t0\t0\t1\t\n"},
    };
    // Tabs part the columns and line feeds the lines, so either one inside a title would break the
    // text apart. A carriage return parts nothing and is left in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(spec_of(c.entries), c.expected);
    }
}

// With an empty title and action 0, the title, key and modifiers in a line come from the role
// alone. Cut gives role 0, key 88 (X) and modifier 1, while Delete has no shortcut and writes 0
// for both.
TEST(MenuSpec, RoleDefaults)
{
    struct Case {
        MenuRole role;
        const char* line;
    };
    const Case cases[] = {
        {MenuRole::Cut, "R\t0\t0\t88\t1\t1\tCut\t\t-1\n"},
        {MenuRole::Copy, "R\t0\t1\t67\t1\t1\tCopy\t\t-1\n"},
        {MenuRole::Paste, "R\t0\t2\t86\t1\t1\tPaste\t\t-1\n"},
        {MenuRole::Undo, "R\t0\t4\t90\t1\t1\tUndo\t\t-1\n"},
        {MenuRole::Redo, "R\t0\t5\t89\t1\t1\tRedo\t\t-1\n"},
        {MenuRole::Delete, "R\t0\t6\t0\t0\t1\tDelete\t\t-1\n"},
        {MenuRole::Quit, "R\t0\t8\t0\t0\t1\tExit\t\t-1\n"},
        {MenuRole::Preferences, "R\t0\t9\t0\t0\t1\tSettings\t\t-1\n"},
        {MenuRole::Minimize, "R\t0\t10\t0\t0\t1\tMinimize\t\t-1\n"},
        {MenuRole::Close, "R\t0\t11\t87\t1\t1\tClose\t\t-1\n"},
        {MenuRole::FullScreen, "R\t0\t12\t0\t0\t1\tFull Screen\t\t-1\n"},
        {MenuRole::NewWindow, "R\t0\t13\t78\t1\t1\tNew Window\t\t-1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.role));
        EXPECT_EQ(spec_of({MenuEntry::item("", 0, c.role)}), c.line);
    }
}

TEST(MenuSpec, ARoleItemWithAFrameworkActionIsAnActionItem)
{
    // The host reports the id when it is chosen (New Window's opens a window),
    // and keeps the role's shortcut.
    EXPECT_EQ(spec_of({MenuEntry::item("New Window", 7, MenuRole::NewWindow)}),
              "A\t7\t13\t78\t1\t1\tNew Window\t\t-1\n");
}

// Letters and digits give their upper-case character code, named keys must match in spelling and
// case, and F1 to F12 give 111 plus the number. A leading zero or plus is allowed in that number,
// so F05 and F+5 both give 116, while F0, F13 and trailing characters give 0. A lone F is the
// letter, 70.
TEST(MenuSpec, KeyCodes)
{
    struct Case {
        const char* key;
        std::int32_t code;
    };
    const Case cases[] = {
        {"", 0},        {"0", 48},     {"9", 57},        {"A", 65},    {"z", 90},      {",", 188},
        {"-", 189},     {".", 190},    {"/", 191},       {"=", 187},   {";", 0},       {"Up", 38},
        {"Down", 40},   {"Left", 37},  {"Right", 39},    {"Home", 36}, {"End", 35},    {"Tab", 9},
        {"Space", 32},  {"Enter", 13}, {"Return", 13},   {"Esc", 27},  {"Escape", 27}, {"Del", 46},
        {"Delete", 46}, {"Back", 8},   {"Backspace", 8}, {"up", 0},    {"f5", 0},      {"F1", 112},
        {"F12", 123},   {"F13", 0},    {"F0", 0},        {"F-5", 0},   {"F+", 0},      {"Fx", 0},
        {"F05", 116},   {"F+5", 116},  {"F", 70},        {"F5 ", 0},   {"PageUp", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(accelerator_key_code(c.key), c.code);
    }
}

TEST(MenuBar, NothingBeforeTheMainWindow)
{
    with_host([](HostEnv& env) {
        set_menu_bar(std::vector{MenuEntry::item("Open", 1)});
        // There is no window to take the bar yet, so the host hears nothing and the kept text
        // stays empty too.
        EXPECT_TRUE(env.host.calls().empty());
        EXPECT_TRUE(xaml_state().menu_bar_spec.borrow()->empty());
    });
}

TEST(MenuBar, TheStandardUndoAndRedoCarryTheHistoryCommands)
{
    with_host([](HostEnv& env) {
        env.open_main();
        // The entries hold no Edit menu, yet the text has undo, redo and cut: the bar adds these
        // standard items itself.
        set_menu_bar(std::vector{MenuEntry::submenu("Tools", {MenuEntry::item("Go", 4)})});
        const std::string spec = *xaml_state().menu_bar_spec.borrow();
        // The host keeps them a focused text's own; elsewhere they report the thread's history commands.
        EXPECT_THAT(spec, ::testing::HasSubstr("A\t" + std::to_string(zezi::history_action_id(0)) + "\t4\t90\t1\t1\t"));
        // Redo is role 5 with key 89 (Y) and has to carry the id for 1, as undo carries the one
        // for 0.
        EXPECT_THAT(spec, ::testing::HasSubstr("A\t" + std::to_string(zezi::history_action_id(1)) + "\t5\t89\t1\t1\t"));
        EXPECT_THAT(spec, ::testing::HasSubstr("R\t0\t0\t88\t1\t1\t"));  // Cut stays the host's
    });
}

TEST(MenuBar, OrderedForThePlatformAndGivenToEveryOrdinaryWindow)
{
    with_host([](HostEnv& env) {
        env.open_main();
        const SecondaryWindow ordinary = env.open_secondary(0, NodeKey{3, 1});
        env.open_secondary(1, NodeKey{3, 2});  // dialog-style: keeps its menu
        const SecondaryWindow other = env.open_secondary(2, NodeKey{3, 3});
        const std::vector<MenuEntry> entries{
            MenuEntry::submenu("Tools", {MenuEntry::item("Go", 4)}),
            MenuEntry::submenu("Help", {MenuEntry::item("About", 5)}, zezi::StandardMenu::Help),
            MenuEntry::submenu("File", {MenuEntry::item("Open", 6)}, zezi::StandardMenu::File),
            MenuEntry::submenu("Edit", {MenuEntry::item("Find", 7)}, zezi::StandardMenu::Edit),
            MenuEntry::submenu("View", {MenuEntry::item("Zoom", 8)}, zezi::StandardMenu::View),
        };
        set_menu_bar(entries);

        // The expected order is File, Edit, View, then the menu without a standard place, then
        // Help, whatever order was given. An Edit menu comes with the entries here and the texts
        // must match exactly, so no standard items may be added to it.
        std::string ordered;
        write_menu_spec(std::vector{entries[2], entries[3], entries[4], entries[0], entries[1]}, ordered);
        EXPECT_EQ(*xaml_state().menu_bar_spec.borrow(), ordered);
        const std::vector<std::string> calls = env.host.take_calls();
        // Four windows are open but three calls come: the main window gets set_menubar, the two
        // ordinary ones window2_set_menubar in the order they were opened, and the dialog-style
        // one nothing.
        ASSERT_EQ(calls.size(), 3u);
        // A recorded call shows a tab as a backslash and a t, hence the doubled backslash in the
        // expected text.
        EXPECT_THAT(calls[0],
                    ::testing::StartsWith("set_menubar(" + env.host.name_of(env.main) + ", \"S\\t0"));
        EXPECT_THAT(calls[1],
                    ::testing::StartsWith("window2_set_menubar(" + env.host.name_of(ordinary.window)));
        EXPECT_THAT(calls[2], ::testing::StartsWith("window2_set_menubar(" + env.host.name_of(other.window)));

        // The same entries as a context menu keep their own order.
        const XamlHandle element = from_host(zezi_xaml_container_new());
        (void)env.host.take_calls();
        set_context_menu(element, NodeKey{3, 9}, entries);
        std::string own;
        write_menu_spec(entries, own);
        // Makes sure the two orders differ at all, since the check below would otherwise prove
        // nothing.
        EXPECT_NE(own, ordered);
        EXPECT_THAT(env.host.take_calls().front(),
                    ::testing::StartsWith("set_context_menu(" + env.name(element) +
                                          ", \"S\\t0\\t-1\\t0\\t0\\t1\\tTools"));
    });
}

// The host shows the element's context menu itself on a secondary click; the
// back end only hands it the spec text each time.
TEST(ContextMenu, EachMenuReplacesTheElementsSpecText)
{
    with_host([](HostEnv& env) {
        const NodeKey node{5, 2};
        const XamlHandle element = from_host(zezi_xaml_container_new());
        (void)env.host.take_calls();
        set_context_menu(element, node, std::vector{MenuEntry::item("Copy", 3)});
        set_context_menu(element, node, std::vector{MenuEntry::item("Paste", 4)});
        const std::string h = env.name(element);
        EXPECT_THAT(env.host.take_calls(),
                    ElementsAre("set_context_menu(" + h + ", \"A\\t3\\t-1\\t0\\t0\\t1\\tCopy\\t\\t-1\\n\")",
                                "set_context_menu(" + h + ", \"A\\t4\\t-1\\t0\\t0\\t1\\tPaste\\t\\t-1\\n\")"));
    });
}

}  // namespace
