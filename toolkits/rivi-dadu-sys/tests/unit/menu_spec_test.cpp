/*
 * Checks the parsers that turn tab-separated text into menus, menu bars and toolbars. Lines are
 * split first, then their fields are read by position with defaults for missing ones, and nesting
 * is rebuilt from lines that open and close a group. The menu bar adds access keys, which are
 * handed out in order and must not repeat. A toolbar menu keeps its lines as text, which the menu
 * parser can read afterwards. ASSERT checks on sizes come before indexing, because a failed EXPECT
 * would go on and read past the end.
 */
#include <gtest/gtest.h>

#include "shim/menu_spec.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(SpecLines, SkipsEmptyLinesAndKeepsEmptyFields)
{
    // The empty line is dropped and the final line feed adds no line, so three remain. The four
    // tabs after "R" give five fields, three of them empty; they have to be kept because fields
    // are found by position.
    const auto lines = spec_lines("A\t1\n\n-\nR\t\t\t\t5\n");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].fields.size(), 2u);
    EXPECT_EQ(lines[1].field(0), "-");
    ASSERT_EQ(lines[2].fields.size(), 5u);
    EXPECT_EQ(lines[2].field(1), "");
    EXPECT_EQ(lines[2].field(4), "5");
    EXPECT_FALSE(lines[2].has(5));
    // Reading past the last field gives an empty text, so callers can ask for optional fields
    // without checking the count first.
    EXPECT_EQ(lines[2].field(9), "");
    EXPECT_TRUE(spec_lines("").empty());
}

TEST(SpecNumbers, ReadLikeTheCLibrary)
{
    EXPECT_EQ(read_u64("18446744073709551615"), UINT64_MAX);
    // Leading space is skipped and reading stops at the first character that is not a digit. Text
    // without any number gives 0, not an error.
    EXPECT_EQ(read_u64(" 42abc"), 42u);
    EXPECT_EQ(read_u64("x"), 0u);
    EXPECT_EQ(read_i32("-3"), -3);
    EXPECT_EQ(read_i32(""), 0);
    struct Case {
        const char* field;
        std::optional<std::uint16_t> glyph;
    };
    // The field is hexadecimal and only its low 16 bits are kept: 1F600 becomes F600, and 10000
    // becomes 0. A result of 0 means no glyph, whether it comes from the number or from unreadable
    // text.
    for (const Case& c : {Case{"E721", 0xE721}, Case{"1F600", 0xF600}, Case{"0", std::nullopt}, Case{"", std::nullopt},
                          Case{" 0xe8fb", 0xE8FB}, Case{"10000", std::nullopt}, Case{"zz", std::nullopt}}) {
        SCOPED_TRACE(c.field);
        EXPECT_EQ(read_glyph(c.field), c.glyph);
    }
}

TEST(MenuSpec, ReadsItemsWithTheirDefaults)
{
    // The fields in order are kind, id, role, key, modifiers, enabled, title, glyph and checked.
    // The short lines test the defaults: "A" with only an id, and "Q" with nothing after its kind.
    const auto nodes = parse_menu("A\t7\t-1\t78\t1\t1\tNew Feed\t\t-1\n"
                                  "R\t0\t8\t0\t0\t0\tExit\tE8BB\n"
                                  "A\t3\n"
                                  "R\t0\t11\t0\t0\t1\tClose\t\t0\n"
                                  "Q\n"
                                  "A\t9\t4\t90\t1\t1\tUndo\n");
    ASSERT_EQ(nodes.size(), 6u);
    const MenuNode& add = nodes[0];
    EXPECT_TRUE(add.action_item);
    EXPECT_EQ(add.id, 7u);
    EXPECT_EQ(add.key, 78);
    EXPECT_EQ(add.modifiers, 1);
    EXPECT_TRUE(add.enabled);
    EXPECT_EQ(add.title, "New Feed");
    EXPECT_FALSE(add.glyph);
    EXPECT_FALSE(add.is_toggle());
    EXPECT_EQ(add.role, -1);

    const MenuNode& exit = nodes[1];
    EXPECT_FALSE(exit.action_item);
    EXPECT_EQ(exit.role, RoleExit);
    EXPECT_FALSE(exit.enabled);
    EXPECT_EQ(exit.glyph, 0xE8BB);
    // The item is disabled and still has an action, so callers must look at the enabled flag
    // separately.
    EXPECT_TRUE(exit.has_action());

    // A bare line: enabled, no key, empty title, plain.
    EXPECT_EQ(nodes[2].id, 3u);
    EXPECT_TRUE(nodes[2].enabled);
    EXPECT_EQ(nodes[2].key, 0);
    EXPECT_EQ(nodes[2].title, "");

    EXPECT_EQ(nodes[3].role, RoleClose);
    EXPECT_TRUE(nodes[3].is_toggle());
    // A checked value of 0 is a toggle that is off, while -1 marks an item that cannot be checked.
    // Treating the field as a plain boolean would lose that difference.
    EXPECT_EQ(nodes[3].checked, 0);
    EXPECT_FALSE(nodes[3].has_action());

    // An unknown kind without a role field reads role -1.
    EXPECT_EQ(nodes[4].role, -1);
    EXPECT_FALSE(nodes[4].has_action());

    // An action item standing for a role keeps both.
    EXPECT_TRUE(nodes[5].action_item);
    EXPECT_EQ(nodes[5].id, 9u);
    EXPECT_EQ(nodes[5].role, RoleUndo);
}

TEST(MenuSpec, CheckedFieldSelectsPlainOrToggleItems)
{
    struct Case {
        const char* field;
        std::int32_t checked;
    };
    // A missing or empty field reads -1, a plain item. Text that is not a number reads 0, so "x"
    // gives a toggle that is off.
    for (const Case& c : {Case{"\t-1", -1}, Case{"\t", -1}, Case{"", -1}, Case{"\t0", 0}, Case{"\t1", 1},
                          Case{"\tx", 0}}) {
        SCOPED_TRACE(c.field);
        const auto nodes = parse_menu(std::string("A\t1\t0\t0\t0\t1\tT\t") + c.field);
        ASSERT_EQ(nodes.size(), 1u);
        EXPECT_EQ(nodes[0].checked, c.checked);
    }
}

TEST(MenuSpec, SubmenusNestAndStrayEndsAreIgnored)
{
    // The first "E" has nothing to close and is skipped. Outer then holds item 1, Inner and item
    // 3; the "E" after item 2 closes only Inner, and the one after item 3 closes Outer, which puts
    // item 4 back at the top level.
    const auto nodes = parse_menu("E\nS\t0\t-1\t0\t0\t1\tOuter\nA\t1\nS\t0\t-1\t0\t0\t1\tInner\n-\nA\t2\nE\nA\t3\nE\nA\t4\n"
                                  "S\t0\t-1\t0\t0\t1\tOpen\nA\t5\n");
    ASSERT_EQ(nodes.size(), 3u);
    const MenuNode& outer = nodes[0];
    EXPECT_EQ(outer.type, MenuNode::Type::Submenu);
    EXPECT_EQ(outer.title, "Outer");
    ASSERT_EQ(outer.children.size(), 3u);
    EXPECT_EQ(outer.children[1].type, MenuNode::Type::Submenu);
    ASSERT_EQ(outer.children[1].children.size(), 2u);
    EXPECT_EQ(outer.children[1].children[0].type, MenuNode::Type::Separator);
    EXPECT_EQ(outer.children[1].children[1].id, 2u);
    EXPECT_EQ(outer.children[2].id, 3u);
    EXPECT_EQ(nodes[1].id, 4u);
    // An unclosed submenu takes the rest.
    ASSERT_EQ(nodes[2].children.size(), 1u);
    EXPECT_EQ(nodes[2].children[0].id, 5u);
}

TEST(MenuBarSpec, EntriesWithAccessKeys)
{
    // The "E" that closes File carries further fields, and only its kind counts. The "E" after the
    // separator closes nothing; here it makes an untitled entry without items, whereas parse_menu
    // skips such a line. So five entries come out: File, Find, the separator, the empty one and
    // "123".
    const auto entries = parse_menu_bar("S\t0\t-1\t0\t0\t1\tFile\n"
                                        "A\t7\t-1\t78\t1\t1\tNew Feed\t\t-1\n"
                                        "S\t0\t-1\t0\t0\t1\tRecent\nA\t8\nE\n"
                                        "A\t9\t-1\t188\t1\t1\tPrevious\n"
                                        "E\t0\t-1\t0\t0\t1\t\n"
                                        "S\t0\t-1\t0\t0\t1\tFind\nE\n"
                                        "-\n"
                                        "E\n"
                                        "S\t0\t-1\t0\t0\t1\t123\nA\t4\n");
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[0].title, "File");
    EXPECT_EQ(entries[0].access_key, U'F');
    ASSERT_EQ(entries[0].items.size(), 3u);
    // Recent counts as one item of File and its own "E" closes only Recent, so Previous still
    // lands in File.
    EXPECT_EQ(entries[0].items[1].children.size(), 1u);
    EXPECT_EQ(entries[0].items[2].id, 9u);
    EXPECT_EQ(entries[1].title, "Find");
    // F went to File, so Find gets its next letter.
    EXPECT_EQ(entries[1].access_key, U'I');
    EXPECT_TRUE(entries[1].items.empty());
    // Top-level lines other than "S" make untitled entries holding just that line.
    EXPECT_EQ(entries[2].title, "");
    EXPECT_FALSE(entries[2].access_key);
    ASSERT_EQ(entries[2].items.size(), 1u);
    EXPECT_EQ(entries[2].items[0].type, MenuNode::Type::Separator);
    EXPECT_TRUE(entries[3].items.empty());
    // No letters: no access key; unclosed: takes the rest.
    EXPECT_FALSE(entries[4].access_key);
    EXPECT_EQ(entries[4].items.size(), 1u);
}

TEST(AccessKeys, FirstUnusedLetterUpperCased)
{
    // The set of used letters is shared by all rows and grows from row to row, so the order of the
    // rows is part of the test. "Feed" gets E because "File" took F, and "fog" gets O for the same
    // reason.
    std::u32string used;
    struct Case {
        const char* title;
        std::optional<char32_t> key;
    };
    for (const Case& c : {Case{"File", U'F'}, Case{"Feed", U'E'}, Case{"Go", U'G'}, Case{"fog", U'O'}, Case{"1 2 3", std::nullopt},
                          Case{"Ärger", U'Ä'}, Case{"", std::nullopt}}) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(pick_access_key(c.title, used), c.key);
    }
    EXPECT_EQ(used, U"FEGOÄ");
}

TEST(AccessKeys, MnemonicLabels)
{
    EXPECT_EQ(mnemonic_label("File", U'F'), "_File");
    EXPECT_EQ(mnemonic_label("Feed", U'E'), "F_eed");
    // An underscore marks the letter after it, so one that belongs to the title is doubled. Here
    // that gives two for the title's own and a third for the mark before "f". The key is upper
    // case but matches the lower-case letter.
    EXPECT_EQ(mnemonic_label("my_file", U'F'), "my___file");
    EXPECT_EQ(mnemonic_label("a_b", std::nullopt), "a__b");
    EXPECT_EQ(mnemonic_label("Ärger", U'Ä'), "_Ärger");
    EXPECT_EQ(escape_underscores("_x_"), "__x__");
}

TEST(AcceleratorText, PunctuationKeysOnly)
{
    struct Case {
        std::int32_t key, modifiers;
        const char* text;
    };
    // Modifiers are written in the order Ctrl, Shift, Alt from the bits 1, 2 and 4, so 3 gives
    // "Ctrl+Shift+". A key outside the punctuation table gives an empty text even with modifiers
    // set, as 78, the letter N, shows.
    for (const Case& c : {Case{0xBC, 1, "Ctrl+,"}, Case{0xBA, 3, "Ctrl+Shift+;"}, Case{0xDC, 0, "\\"},
                          Case{0xBE, 7, "Ctrl+Shift+Alt+."}, Case{0xC1, 1, ""}, Case{78, 1, ""}, Case{0, 0, ""}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(punctuation_accelerator_text(c.key, c.modifiers), c.text);
    }
}

TEST(ToolbarSpec, ReadsItemFields)
{
    // Placement is the fourteenth field, so the runs of tabs matter: one tab too few would shift
    // every later field of that line.
    const auto items = parse_toolbar("B\trefresh\t12\t1\t0\tE72C\t\tRefresh\tReload all\t\t\t\t\tprimary\n"
                                     "T\tread\t5\t0\t1\t\t\tRead\t\t\t\t\tV\x1FP\x1E" "1\tcontent\n"
                                     "F\tsearch\t3\t1\t\t\t\t\t\tab\tSearch\tone\x1Ftwo\t\tsecondary\n"
                                     "-\t\t\t\t\t\t\t\t\t\t\t\t\tsecondary\n");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].kind, "B");
    EXPECT_EQ(items[0].key, "refresh");
    EXPECT_EQ(items[0].id, 12u);
    EXPECT_TRUE(items[0].enabled);
    EXPECT_EQ(items[0].glyph, "E72C");
    EXPECT_EQ(items[0].tooltip, "Reload all");
    EXPECT_EQ(items[0].placement, ToolbarPlacement::Primary);
    EXPECT_TRUE(items[0].has_icon());

    EXPECT_FALSE(items[1].enabled);
    EXPECT_TRUE(items[1].on);
    // Inside a field 0x1F stands for a line feed and 0x1E for a tab, since the real characters
    // would split the line or the field. The vector text is stored still escaped and must be
    // passed through unescape_vector before use.
    EXPECT_EQ(unescape_vector(items[1].vector), "V\nP\t1");
    EXPECT_EQ(items[1].placement, ToolbarPlacement::Content);

    EXPECT_EQ(items[2].text, "ab");
    EXPECT_EQ(items[2].placeholder, "Search");
    // Suggestions also stay one text, with 0x1F between them.
    EXPECT_EQ(items[2].suggestions, "one\x1Ftwo");
    EXPECT_FALSE(items[2].has_icon());
    EXPECT_EQ(items[3].placement, ToolbarPlacement::Secondary);
}

TEST(ToolbarSpec, GroupsAndMenusTakeTheirLinesUpToX)
{
    // Within the group, the "g" line without a label field and the "B" line are both dropped,
    // leaving List, Cards and Magazine. "X" ends the group and later the menu. The button for the
    // sidebar toggle is left out while the separator with the same key stays, so four items
    // remain.
    const auto items = parse_toolbar("G\tview\t40\t1\t2\n"
                                     "g\tE8FD\t\tList\n"
                                     "g\tshort\n"
                                     "B\tstray\n"
                                     "g\t\tcards.png\tCards\n"
                                     "g\t\t\tMagazine\n"
                                     "X\t\n"
                                     "M\tmore\t0\t1\t\t\t\tMore\n"
                                     "A\t21\t-1\t0\t0\t1\tOne\n"
                                     "A\t22\t-1\t0\t0\t1\tTwo\n"
                                     "X\t\n"
                                     "B\tzezi.sidebar-toggle\t9\n"
                                     "-\tzezi.sidebar-toggle\n"
                                     "G\tlast\t1\n"
                                     "g\ta\tb\tc\n");
    ASSERT_EQ(items.size(), 4u);
    const ToolbarItem& group = items[0];
    EXPECT_EQ(group.selected, 2);
    ASSERT_EQ(group.segments.size(), 3u);
    EXPECT_EQ(group.segments[0].glyph, "E8FD");
    EXPECT_EQ(group.segments[0].label, "List");
    EXPECT_EQ(group.segments[1].image, "cards.png");
    EXPECT_EQ(group.segments[2].label, "Magazine");

    EXPECT_EQ(items[1].kind, "M");
    EXPECT_EQ(items[1].menu_spec, "A\t21\t-1\t0\t0\t1\tOne\nA\t22\t-1\t0\t0\t1\tTwo\n");
    // The lines between "M" and "X" are kept unchanged, line feeds included, so parse_menu can
    // read them as they are.
    ASSERT_EQ(parse_menu(items[1].menu_spec).size(), 2u);

    // The sidebar toggle is left out unless it is a separator or a search box.
    EXPECT_EQ(items[2].kind, "-");
    // A group without "X" takes the rest.
    EXPECT_EQ(items[3].segments.size(), 1u);
}

}  // namespace
}  // namespace rivi_dadu_sys
