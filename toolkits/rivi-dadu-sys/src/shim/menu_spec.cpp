/*
 * Turns tab-separated text specs into menu, menu bar and toolbar records, and builds the label
 * text that goes with them. The parsers first cut the spec with spec_lines, whose fields are views
 * into the caller's text, and then copy what they keep into strings, so the records they return
 * don't depend on the spec staying alive. Menus and menu bars share one line walker that handles
 * nesting. Numbers go through lenient readers that yield a value for malformed input instead of
 * failing.
 */
#include "shim/menu_spec.hpp"

#include <climits>
#include <cstdlib>

#include <glib.h>

#include "shim/accelerators.hpp"

namespace rivi_dadu_sys {

namespace {

// Gives one more part than there are separators, so an empty text yields one empty part and a
// trailing separator yields a trailing empty one. Field positions rely on this. The parts point
// into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(separator, start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

MenuNode item_node(const SpecLine& line)
{
    MenuNode node;
    node.type = MenuNode::Type::Item;
    node.title = std::string(line.field(6));
    // An empty field must leave `checked` at -1: read_i32 would turn it into 0, making a plain
    // item an unchecked toggle.
    if (line.has(8) && !line.field(8).empty()) node.checked = read_i32(line.field(8));
    if (line.has(7)) node.glyph = read_glyph(line.field(7));
    // Only a literal "0" disables; a short line or an empty field leaves the item enabled.
    node.enabled = !(line.has(5) && line.field(5) == "0");
    node.key = read_i32(line.field(3));
    node.modifiers = read_i32(line.field(4));
    if (line.field(0) == "A") {
        node.action_item = true;
        node.id = read_u64(line.field(1));
    }
    // A missing field gives -1, but a present, empty one reads as 0.
    node.role = line.has(2) ? read_i32(line.field(2)) : -1;
    return node;
}

void append_menu_lines(std::vector<MenuNode>& target, const std::vector<SpecLine>& lines, std::size_t begin,
                       std::size_t end)
{
    // The top of the stack is the list being filled. Its pointers stay valid because a parent list
    // grows only after the submenu opened in its last node has been popped, so no reallocation
    // moves an open child.
    std::vector<std::vector<MenuNode>*> stack{&target};
    for (std::size_t i = begin; i < end; ++i) {
        const SpecLine& line = lines[i];
        const std::string_view kind = line.field(0);
        if (kind == "-") {
            stack.back()->push_back(MenuNode{.type = MenuNode::Type::Separator});
        } else if (kind == "S") {
            stack.back()->push_back(MenuNode{.type = MenuNode::Type::Submenu, .title = std::string(line.field(6))});
            stack.push_back(&stack.back()->back().children);
        } else if (kind == "E") {
            // The target itself is never popped, so later lines still have a list to go to.
            if (stack.size() > 1) stack.pop_back();
        } else {
            stack.back()->push_back(item_node(line));
        }
    }
}

}  // namespace

std::vector<SpecLine> spec_lines(std::string_view spec)
{
    std::vector<SpecLine> lines;
    for (std::string_view line : split(spec, '\n'))
        if (!line.empty()) lines.push_back(SpecLine{split(line, '\t')});
    return lines;
}

std::uint64_t read_u64(std::string_view field)
{
    // The view usually ends at a tab inside a larger text, while strtoull needs a terminating
    // zero, hence the copy.
    const std::string copy(field);
    return std::strtoull(copy.c_str(), nullptr, 10);
}

// Out-of-range values are clamped, not wrapped: "3000000000" gives 2147483647.
std::int32_t read_i32(std::string_view field)
{
    const std::string copy(field);
    const long value = std::strtol(copy.c_str(), nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<std::int32_t>(value);
}

std::optional<std::uint16_t> read_glyph(std::string_view field)
{
    if (field.empty()) return std::nullopt;
    const std::string copy(field);
    // Masking keeps just the low half, so "1F600" gives 0xF600 and "10000" gives 0, which counts
    // as no glyph.
    const auto low = static_cast<std::uint16_t>(static_cast<unsigned long>(std::strtol(copy.c_str(), nullptr, 16)) & 0xFFFFu);
    if (low == 0) return std::nullopt;
    return low;
}

std::vector<MenuNode> parse_menu(std::string_view spec)
{
    const std::vector<SpecLine> lines = spec_lines(spec);
    std::vector<MenuNode> nodes;
    append_menu_lines(nodes, lines, 0, lines.size());
    return nodes;
}

std::vector<MenuBarEntry> parse_menu_bar(std::string_view spec)
{
    const std::vector<SpecLine> lines = spec_lines(spec);
    std::vector<MenuBarEntry> entries;
    // Shared by all entries so that no two get the same access key: "File" takes F, then "Format"
    // falls through to O.
    std::u32string used;
    std::size_t i = 0;
    while (i < lines.size()) {
        MenuBarEntry entry;
        if (lines[i].field(0) == "S") {
            entry.title = std::string(lines[i].field(6));
            entry.access_key = pick_access_key(entry.title, used);
            const std::size_t begin = ++i;
            int depth = 1;
            // Stands if no matching "E" turns up, giving the entry all remaining lines.
            std::size_t end = lines.size();
            for (; i < lines.size(); ++i) {
                const std::string_view kind = lines[i].field(0);
                if (kind == "S") ++depth;
                if (kind == "E" && --depth == 0) {
                    // Leaves the closing "E" out of the range and moves past it. For lines S, A,
                    // S, A, E, E the depth goes 1, 2, 1, 0, so begin is 1, end is 5 and i becomes
                    // 6.
                    end = i++;
                    break;
                }
            }
            append_menu_lines(entry.items, lines, begin, end);
        } else {
            append_menu_lines(entry.items, lines, i, i + 1);
            ++i;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<char32_t> pick_access_key(std::string_view title, std::u32string& used)
{
    const std::string valid(title);
    // The loop steps by UTF-8 lead bytes, so malformed input must be repaired first or it could
    // run past the end. The replacement character is no letter and is never picked.
    gchar* checked = g_utf8_make_valid(valid.c_str(), static_cast<gssize>(valid.size()));
    std::optional<char32_t> key;
    for (const gchar* p = checked; *p; p = g_utf8_next_char(p)) {
        const gunichar upper = g_unichar_toupper(g_utf8_get_char(p));
        if (!g_unichar_isalpha(upper) || used.find(upper) != std::u32string::npos) continue;
        used.push_back(upper);
        key = upper;
        break;
    }
    g_free(checked);
    return key;
}

std::string escape_underscores(std::string_view title)
{
    // Working byte by byte is fine in UTF-8, where an underscore byte never occurs inside a longer
    // character.
    std::string out;
    for (char c : title) {
        if (c == '_') out += '_';
        out += c;
    }
    return out;
}

std::string mnemonic_label(std::string_view title, std::optional<char32_t> access_key)
{
    if (!access_key) return escape_underscores(title);
    const std::string copy(title);
    gchar* valid = g_utf8_make_valid(copy.c_str(), static_cast<gssize>(copy.size()));
    std::string out;
    bool marked = false;
    for (const gchar* p = valid; *p;) {
        const gchar* next = g_utf8_next_char(p);
        // Compares upper-cased because pick_access_key returns upper case. "Save_As" with key A
        // becomes "S_ave__As": the first a is marked, the title's own underscore is doubled and
        // the later A stays plain.
        if (!marked && g_unichar_toupper(g_utf8_get_char(p)) == *access_key) {
            out += '_';
            marked = true;
        }
        if (*p == '_') out += '_';
        out.append(p, next);
        p = next;
    }
    g_free(valid);
    return out;
}

// Modifiers appear in a fixed order whatever the bits, so Ctrl and Shift with a comma give
// "Ctrl+Shift+,".
std::string punctuation_accelerator_text(std::int32_t key, std::int32_t modifiers)
{
    const auto shown = punctuation_char(key);
    if (!shown) return {};
    std::string text;
    if (modifiers & ModCtrl) text += "Ctrl+";
    if (modifiers & ModShift) text += "Shift+";
    if (modifiers & ModAlt) text += "Alt+";
    text += *shown;
    return text;
}

ToolbarPlacement toolbar_placement(std::string_view field)
{
    if (field == "content") return ToolbarPlacement::Content;
    if (field == "secondary") return ToolbarPlacement::Secondary;
    // An empty, missing or unknown placement ends up here.
    return ToolbarPlacement::Primary;
}

std::vector<ToolbarItem> parse_toolbar(std::string_view spec)
{
    const std::vector<SpecLine> lines = spec_lines(spec);
    std::vector<ToolbarItem> items;
    std::size_t i = 0;
    while (i < lines.size()) {
        // Advancing at once leaves `i` on the first following line, where the "G" and "M" loops
        // start.
        const SpecLine& line = lines[i++];
        ToolbarItem item;
        item.kind = std::string(line.field(0));
        item.key = std::string(line.field(1));
        if (item.key == "zezi.sidebar-toggle" && item.kind != "-" && item.kind != "F") continue;
        item.id = read_u64(line.field(2));
        // The defaults differ for missing fields: `enabled` is true unless the field is "0", `on`
        // is false unless it is "1".
        item.enabled = line.field(3) != "0";
        item.on = line.field(4) == "1";
        item.glyph = std::string(line.field(5));
        item.image = std::string(line.field(6));
        item.label = std::string(line.field(7));
        item.tooltip = std::string(line.field(8));
        item.text = std::string(line.field(9));
        item.placeholder = std::string(line.field(10));
        item.suggestions = std::string(line.field(11));
        item.vector = std::string(line.field(12));
        item.placement = toolbar_placement(line.field(13));
        if (item.kind == "G") {
            item.selected = read_i32(line.field(4));
            for (; i < lines.size(); ++i) {
                const SpecLine& segment = lines[i];
                if (segment.field(0) == "X") {
                    ++i;
                    break;
                }
                // Lines of another kind, or too short to reach the label, are passed over without
                // ending the group.
                if (segment.field(0) == "g" && segment.has(3))
                    item.segments.push_back({std::string(segment.field(1)), std::string(segment.field(2)),
                                             std::string(segment.field(3))});
            }
        } else if (item.kind == "M") {
            for (; i < lines.size(); ++i) {
                if (lines[i].field(0) == "X") {
                    ++i;
                    break;
                }
                // Puts the tabs and line feed back that spec_lines cut away, so the text is again
                // in the form parse_menu reads.
                for (std::size_t f = 0; f < lines[i].fields.size(); ++f) {
                    if (f) item.menu_spec += '\t';
                    item.menu_spec += lines[i].fields[f];
                }
                item.menu_spec += '\n';
            }
        }
        items.push_back(std::move(item));
    }
    return items;
}

// Must run after the spec has been cut, since real line feeds or tabs would split the field. Each
// mark is replaced by one character, so the length stays the same.
std::string unescape_vector(std::string_view field)
{
    std::string out(field);
    for (char& c : out) {
        if (c == '\x1F') c = '\n';
        else if (c == '\x1E') c = '\t';
    }
    return out;
}

}  // namespace rivi_dadu_sys
