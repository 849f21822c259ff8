/*
 * Turns trees of menu entries into the tab-separated text the host reads and hands it over for
 * menu bars and context menus. write_menu_spec walks the tree and puts each submenu's children
 * between a start and an end line, while write_menu_item fills an item's gaps from its role.
 * set_menu_bar merges in the standard entries first, then keeps the text in the shared state and
 * installs it on the windows.
 */
#include "rivi_dadu/menus.hpp"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>
#include <vector>

#include "rivi_dadu/node_state.hpp"
#include "rivi_dadu/toolbar.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_core/menu.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_l10n/message.hpp"

namespace rivi_dadu {

namespace {

using zezi::MenuEntry;

// Stands in for what an item with this role leaves out. The array below is indexed by role number,
// so its order must not change on its own.
struct RoleDefaults {
    std::string_view title;
    std::int32_t key = 0;
    std::int32_t modifiers = 0;
};

constexpr std::int32_t kCtrl = 1;
constexpr std::int32_t kShift = 2;
constexpr std::int32_t kAlt = 4;

// By `MenuRole` number.
constexpr std::array<RoleDefaults, 14> kRoles{{
    {"Cut", 'X', kCtrl},
    {"Copy", 'C', kCtrl},
    {"Paste", 'V', kCtrl},
    {"Select All", 'A', kCtrl},
    {"Undo", 'Z', kCtrl},
    {"Redo", 'Y', kCtrl},
    {"Delete", 0, 0},
    {"About", 0, 0},
    {"Exit", 0, 0},
    {"Settings", 0, 0},
    {"Minimize", 0, 0},
    {"Close", 'W', kCtrl},
    {"Full Screen", 0, 0},
    {"New Window", 'N', kCtrl},
}};

// Fixed lines of the kinds without an item's fields.
constexpr std::string_view kSeparatorLine = "-\t0\t-1\t0\t0\t1\t\n";
constexpr std::string_view kSubmenuEndLine = "E\t0\t-1\t0\t0\t1\t\n";
// Left open at the last field: write_menu_spec adds the title and the newline. The fields are
// kind, action, role, key, modifiers, enabled and title.
constexpr std::string_view kSubmenuStart = "S\t0\t-1\t0\t0\t1\t";

struct NamedKey {
    std::string_view name;
    std::int32_t code;
};

constexpr std::array<NamedKey, 16> kNamedKeys{{
    {"Up", 38},
    {"Down", 40},
    {"Left", 37},
    {"Right", 39},
    {"Home", 36},
    {"End", 35},
    {"Tab", 9},
    {"Space", 32},
    {"Enter", 13},
    {"Return", 13},
    {"Esc", 27},
    {"Escape", 27},
    {"Del", 46},
    {"Delete", 46},
    {"Back", 8},
    {"Backspace", 8},
}};

// Digits and capitals have key codes equal to their characters, and small letters are folded to
// capitals, so c and C both give 67. 0 means no key.
std::int32_t single_key_code(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) return c;
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    switch (c) {
        case ',':
            return 188;
        case '-':
            return 189;
        case '.':
            return 190;
        case '/':
            return 191;
        case '=':
            return 187;
        default:
            return 0;
    }
}

// "F1" to "F12"; the number may carry a sign and leading zeros.
std::int32_t function_key_code(std::string_view rest)
{
    // from_chars accepts a minus but not a plus, so the plus is removed by hand; a negative number
    // then fails the range check.
    if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
    if (rest.empty()) return 0;
    std::int32_t n = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
    if (error != std::errc() || end != rest.data() + rest.size()) return 0;
    // F1 gives 112 and F12 gives 123; a number outside that range counts as no key.
    return n >= 1 && n <= 12 ? 111 + n : 0;
}

void append_field(std::string& out, std::string_view field)
{
    out += field;
    out += '\t';
}

template <class Number>
void append_number(std::string& out, Number n)
{
    out += std::to_string(n);
    out += '\t';
}

void write_menu_item(const MenuEntry& item, std::string& out)
{
    const RoleDefaults* role = item.role && static_cast<std::size_t>(*item.role) < kRoles.size()
                                   ? &kRoles[static_cast<std::size_t>(*item.role)]
                                   : nullptr;
    // The item's own title wins; the role's is used only when that one is empty.
    const std::string title =
        spec_text(!role || !item.title.empty() ? std::string_view(item.title) : role->title);
    std::int32_t key = role ? role->key : 0;
    std::int32_t modifiers = role ? role->modifiers : 0;
    // An accelerator replaces both the role's key and its modifiers, not just the parts it sets.
    // An unknown key name gives 0.
    if (item.accelerator) {
        const zezi::Accelerator& a = *item.accelerator;
        key = accelerator_key_code(a.key);
        modifiers = (a.control || a.primary ? kCtrl : 0) | (a.shift ? kShift : 0) | (a.alt ? kAlt : 0);
    }
    std::string glyph;
    if (item.icon)
        if (const auto* symbol = std::get_if<std::uint8_t>(&*item.icon)) glyph = symbol_glyph(*symbol);
    const std::string_view checked = !item.checked ? "-1" : *item.checked ? "1" : "0";

    // Only a role without an action becomes an R line; an item with both is an A line that still
    // carries the role. An enabled Copy with nothing else set gives R, 0, 1, 67, 1, 1, Copy, an
    // empty glyph and -1.
    if (item.role && item.action == 0) {
        append_field(out, "R");
        append_field(out, "0");
        append_number(out, static_cast<unsigned>(*item.role));
    } else {
        append_field(out, "A");
        append_number(out, item.action);
        if (item.role)
            append_number(out, static_cast<unsigned>(*item.role));
        else
            append_field(out, "-1");
    }
    append_number(out, key);
    append_number(out, modifiers);
    append_field(out, item.enabled ? "1" : "0");
    append_field(out, title);
    append_field(out, glyph);
    out += checked;
    out += '\n';
}

}  // namespace

std::string spec_text(std::string_view text)
{
    std::string out(text);
    // Tab and newline separate fields and lines, so one inside a title would shift or split the
    // entry.
    for (char& c : out)
        if (c == '\t' || c == '\n') c = ' ';
    return out;
}

std::int32_t accelerator_key_code(std::string_view key)
{
    if (key.empty()) return 0;
    // Taken before the F test, so a lone F is the letter, 70, while F5 is 116.
    if (key.size() == 1) return single_key_code(key.front());
    for (const NamedKey& named : kNamedKeys)
        if (named.name == key) return named.code;
    if (key.front() == 'F') return function_key_code(key.substr(1));
    return 0;
}

void write_menu_spec(std::span<const MenuEntry> entries, std::string& out)
{
    for (const MenuEntry& entry : entries) {
        switch (entry.kind) {
            case MenuEntry::Kind::Separator:
                out += kSeparatorLine;
                break;
            case MenuEntry::Kind::Submenu:
                out += kSubmenuStart;
                out += spec_text(entry.title);
                out += '\n';
                write_menu_spec(entry.children, out);
                out += kSubmenuEndLine;
                break;
            case MenuEntry::Kind::Item:
                write_menu_item(entry, out);
                break;
        }
    }
}

namespace {

// Undo and Redo of the standard Edit menu carry the thread's history commands;
// the host raises them outside editable text, where the text keeps its own.
void give_history_actions(std::vector<MenuEntry>& entries)
{
    for (MenuEntry& entry : entries) {
        if (entry.kind == MenuEntry::Kind::Submenu) give_history_actions(entry.children);
        // Entries that already have an action keep it. A nonzero action makes write_menu_item
        // write an A line instead of an R line.
        if (entry.kind != MenuEntry::Kind::Item || entry.action != 0 || !entry.role) continue;
        if (*entry.role == zezi::MenuRole::Undo) entry.action = zezi::history_action_id(0);
        if (*entry.role == zezi::MenuRole::Redo) entry.action = zezi::history_action_id(1);
    }
}

}  // namespace

void set_menu_bar(std::span<const MenuEntry> entries)
{
    XamlState& state = xaml_state();
    const ZeziHostWindow main = *state.main_window.borrow();
    // Without a main window nothing is stored or installed.
    if (!main) return;

    std::vector<MenuEntry> ordered = zezi::menu_bar_merge_standard(
        std::vector<MenuEntry>(entries.begin(), entries.end()), zezi::MenuFlavour::Three,
        [](std::string_view id) { return zezi_l10n::translate(id); });
    // Runs after the merge so that Undo and Redo entries added by it are covered too.
    give_history_actions(ordered);
    std::string spec;
    write_menu_spec(ordered, spec);
    spec = to_c_string(spec);
    *state.menu_bar_spec.borrow_mut() = spec;

    zezi_xaml_set_menubar(main, spec.c_str());
    // A copy: the host's resize reports while a bar is installed read the table.
    const std::vector<SecondaryWindow> windows = *state.secondary_windows.borrow();
    for (const SecondaryWindow& window : windows)
        if (window.kind != 1) zezi_xaml_window2_set_menubar(window.window, spec.c_str());
}

void set_context_menu(XamlHandle element, NodeKey, std::span<const MenuEntry> entries)
{
    std::string spec;
    // Unlike the menu bar, the entries go out as given: no standard entries are merged, and Undo
    // and Redo get no history actions.
    write_menu_spec(entries, spec);
    spec = to_c_string(spec);
    zezi_xaml_set_context_menu(to_host(element), spec.c_str());
}

bool toggle_pane()
{
    return zezi_xaml_toggle_sidebar() != 0;
}

}  // namespace rivi_dadu
