/*
 * Checks the accelerator table and the key translations that go with it: GDK key values to and
 * from virtual-key codes, GDK modifier state to and from modifier bits, and codes to punctuation
 * characters. The table tests work on codes and bits alone, so no key events or widgets are
 * needed. The mapping tests use fixed rows plus round trips, which tie the two directions of a
 * translation to each other.
 */
#include <gtest/gtest.h>

#include <gdk/gdk.h>

#include "shim/accelerators.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(AcceleratorTable, FirstExactMatchWins)
{
    AcceleratorTable table;
    std::vector<int> fired;
    // Adding a second entry for the same key and modifiers neither fails nor replaces the first.
    // Both stay in the table and the earlier one answers, so the order of the add calls decides
    // the winner.
    table.add({0xBC, ModCtrl, [&] { fired.push_back(1); }});
    table.add({0xBC, ModCtrl, [&] { fired.push_back(2); }});
    table.add({0xBE, ModCtrl | ModShift, [&] { fired.push_back(3); }});

    const AcceleratorEntry* comma = table.match(0xBC, ModCtrl);
    ASSERT_NE(comma, nullptr);
    comma->action();
    EXPECT_EQ(fired, std::vector<int>{1});

    // The modifier set must be exact: Ctrl+Shift+comma is not Ctrl+comma.
    EXPECT_EQ(table.match(0xBC, ModCtrl | ModShift), nullptr);
    EXPECT_EQ(table.match(0xBC, 0), nullptr);
    EXPECT_NE(table.match(0xBE, ModCtrl | ModShift), nullptr);
    EXPECT_EQ(table.match(0xBE, ModCtrl), nullptr);

    table.clear();
    EXPECT_EQ(table.match(0xBC, ModCtrl), nullptr);
}

TEST(KeyMapping, KeysymsToVirtualKeys)
{
    struct Case {
        std::uint32_t keyval;
        std::optional<std::int32_t> vk;
    };
    // Shifted symbols map to the key that carries them: an exclamation mark gives 0x31, the code
    // of the digit 1, and "less" gives 0xBC, the same as the comma. Letters give one code in
    // either case. A modifier key pressed alone and an accented letter have no code.
    const Case cases[] = {
        {GDK_KEY_a, 0x41},          {GDK_KEY_Z, 0x5A},         {GDK_KEY_0, 0x30},       {GDK_KEY_exclam, 0x31},
        {GDK_KEY_parenright, 0x30}, {GDK_KEY_F1, 0x70},        {GDK_KEY_F12, 0x7B},     {GDK_KEY_comma, 0xBC},
        {GDK_KEY_less, 0xBC},       {GDK_KEY_semicolon, 0xBA}, {GDK_KEY_colon, 0xBA},   {GDK_KEY_bar, 0xDC},
        {GDK_KEY_quotedbl, 0xDE},   {GDK_KEY_asciitilde, 0xC0}, {GDK_KEY_Return, 0x0D}, {GDK_KEY_Escape, 0x1B},
        {GDK_KEY_Delete, 0x2E},     {GDK_KEY_Left, 0x25},      {GDK_KEY_ISO_Left_Tab, 0x09},
        {GDK_KEY_Shift_L, std::nullopt}, {GDK_KEY_eacute, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(gdk_keyval_name(c.keyval));
        EXPECT_EQ(virtual_key_from_keyval(c.keyval), c.vk);
    }
}

TEST(KeyMapping, VirtualKeysRoundTrip)
{
    // The trip starts from the virtual key because several key values share one code. Starting
    // from "less" would give 0xBC and come back as a different key value.
    for (std::int32_t vk : {0x41, 0x4E, 0x30, 0x39, 0x70, 0x87, 0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xDB, 0xDC,
                            0xDD, 0xDE, 0x0D, 0x1B, 0x20, 0x2E, 0x28}) {
        SCOPED_TRACE(vk);
        const auto keyval = keyval_from_virtual_key(vk);
        ASSERT_TRUE(keyval.has_value());
        EXPECT_EQ(virtual_key_from_keyval(*keyval), vk);
    }
    EXPECT_EQ(keyval_from_virtual_key(0xC1), std::nullopt);  // outside the punctuation table
    EXPECT_EQ(keyval_from_virtual_key(0), std::nullopt);
}

TEST(KeyMapping, ModifierBits)
{
    EXPECT_EQ(modifiers_from_state(GDK_CONTROL_MASK), ModCtrl);
    EXPECT_EQ(modifiers_from_state(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_ALT_MASK), ModCtrl | ModShift | ModAlt);
    // Super and Caps Lock are dropped from the state. If Caps Lock left a bit behind, the table's
    // exact comparison would reject Ctrl+comma while it is on.
    EXPECT_EQ(modifiers_from_state(GDK_SUPER_MASK | GDK_LOCK_MASK), 0);
    for (std::int32_t bits = 0; bits < 8; ++bits) EXPECT_EQ(modifiers_from_state(state_from_modifiers(bits)), bits);
}

TEST(KeyMapping, PunctuationCharacters)
{
    const std::pair<std::int32_t, char> rows[] = {{0xBA, ';'}, {0xBB, '='}, {0xBC, ','}, {0xBD, '-'},
                                                  {0xBE, '.'}, {0xBF, '/'}, {0xC0, '`'}, {0xDB, '['},
                                                  {0xDC, '\\'}, {0xDD, ']'}, {0xDE, '\''}};
    for (auto [vk, ch] : rows) {
        SCOPED_TRACE(vk);
        EXPECT_EQ(punctuation_char(vk), ch);
    }
    EXPECT_EQ(punctuation_char(0x41), std::nullopt);
    EXPECT_EQ(punctuation_char(0xC1), std::nullopt);
}

}  // namespace
}  // namespace rivi_dadu_sys
