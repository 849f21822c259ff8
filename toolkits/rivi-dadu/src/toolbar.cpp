/*
 * Writes toolbars as a text spec for the host and passes on single changes to items already shown.
 * Each item becomes one line of tab-separated fields; a menu or segmented group is followed by
 * lines for its children and a closing line. set_toolbar sends a whole spec, while update_toolbar
 * finds one item by its id and changes one property. Both look up the window from its root first
 * and do nothing if there is none.
 */
#include "rivi_dadu/toolbar.hpp"

#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "rivi_dadu/menus.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "window_choice.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/assets.hpp"

namespace rivi_dadu {

namespace {

namespace tb = zezi::tb;
namespace tu = zezi::tu;

// By symbol number; empty where the font has no glyph for it.
constexpr std::array<std::string_view, 52> kGlyphs{
    "E710", "E738", "E74D", "E70F", "E7C3", "E8E5", "E74E", "E749", "E72C", "E721",  //
    "E72D", "E713", "E946", "E734", "E8A4", "E72B", "E72A", "E70E", "E70D", "E80F",  //
    "E700", "E71C", "E8CB", "E712", "E768", "E769", "E71A", "E722", "E943", "E706",  //
    "E708", "E793", "E8A3", "E71F", "",     "E7A7", "E7A6", "E8C8", "E8C6", "E77F",  //
    "E715", "E8B7", "E8A5", "E73E", "E711", "E7BA", "E739", "E91F", "",     "",      //
    "E93B", "E8FD",
};

// Used in two ways: for a line break inside a vector image, and between the texts of a joined
// list.
constexpr char kUnitSeparator = '\x1F';
constexpr char kRecordSeparator = '\x1E';
// Closes the child lines of a menu or segmented group, and is written even when there are no
// children.
constexpr std::string_view kChildrenEnd = "X\t\n";

// Indexed by the item's placement number: 1 gives "content" and 4 gives "secondary". Numbers past
// the end are written as "primary" by write_toolbar_item.
constexpr std::array<std::string_view, 6> kPlacements{"primary", "content",   "content",
                                                      "primary", "secondary", "secondary"};

// The file name of the raster image found for the icon name, or empty.
std::string image_field(const std::string& name)
{
    const std::optional<std::filesystem::path> found = zezi_spec::find_image(name);
    return found ? zezi::utf8_lossy(found->filename().string()) : std::string();
}

// The vector image found for the name, with its line breaks and tabs in the
// separators that cannot end a spec field.
std::string vector_field(const std::string& name)
{
    const std::optional<std::filesystem::path> found = zezi_spec::find_vector_xaml(name);
    if (!found) return {};
    // Binary mode keeps the bytes as stored, so the loop below makes the only changes. A file that
    // cannot be opened gives an empty field, just like an image that was not found.
    std::ifstream in(*found, std::ios::binary);
    if (!in) return {};
    std::string text(std::istreambuf_iterator<char>(in), {});
    for (char& c : text) {
        if (c == '\n')
            c = kUnitSeparator;
        else if (c == '\t')
            c = kRecordSeparator;
    }
    return text;
}

struct IconFields {
    std::string glyph;
    std::string image;
    std::string vector;
};

// A symbol fills only the glyph. A name can fill both image and vector, as the two are looked up
// separately. Any other icon value leaves all three fields empty.
IconFields icon_fields(const zezi::ToolbarIcon& icon, bool with_vector)
{
    IconFields f;
    if (const auto* symbol = std::get_if<std::uint8_t>(&icon)) {
        f.glyph = symbol_glyph(*symbol);
    } else if (const auto* name = std::get_if<std::string>(&icon)) {
        f.image = image_field(*name);
        if (with_vector) f.vector = vector_field(*name);
    }
    return f;
}

// Three texts give two separators, with none at the end. An empty list and a list holding one
// empty text both give an empty string.
std::string joined(const std::vector<std::string>& texts)
{
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += kUnitSeparator;
        out += texts[i];
    }
    return out;
}

char kind_letter(const zezi::ToolbarContent& content)
{
    // The letters follow the order of the variant's alternatives. The assertion below checks only
    // their number, so reordering the alternatives means reordering this table as well.
    static constexpr std::array<char, 7> kLetters{'B', 'T', 'M', 'F', 'G', 'L', '-'};
    static_assert(std::variant_size_v<zezi::ToolbarContent> == kLetters.size());
    return kLetters[content.index()];
}

std::string kind_value(const zezi::ToolbarContent& content)
{
    if (const auto* toggle = std::get_if<tb::Toggle>(&content)) return std::to_string(toggle->on);
    // The selection is a signed 32-bit index; nothing selected stays negative.
    if (const auto* group = std::get_if<tb::Segmented>(&content))
        return std::to_string(static_cast<std::int32_t>(group->selected));
    // Other kinds still need a value here, so that the fields after it keep their positions.
    return "0";
}

// Nothing is escaped here: a tab inside a field would shift the fields after it, and a line break
// would split the line. Callers must pass fields free of both. Empty fields still get their tab.
void write_line(std::string& out, std::initializer_list<std::string_view> fields)
{
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first) out += '\t';
        out += field;
        first = false;
    }
    out += '\n';
}

void write_toolbar_item(const zezi::ToolbarRecord& item, std::string& out)
{
    const IconFields icon = icon_fields(item.icon, true);
    const auto* search = std::get_if<tb::Search>(&item.content);
    const std::string letter(1, kind_letter(item.content));
    // Every kind of item writes the same 14 fields in this order, with the search fields empty for
    // anything but a search, so a position keeps its meaning. The views point into temporary
    // strings that live until write_line returns. An item without a tooltip repeats its label
    // there.
    write_line(out, {letter, spec_text(item.id), std::to_string(item.action), std::to_string(item.enabled),
                     kind_value(item.content), icon.glyph, icon.image, spec_text(item.label),
                     spec_text(item.tooltip ? *item.tooltip : item.label),
                     search ? spec_text(search->text) : "", search ? spec_text(search->placeholder) : "",
                     search ? spec_text(joined(search->suggestions)) : "", icon.vector,
                     item.placement < kPlacements.size() ? kPlacements[item.placement] : "primary"});

    if (const auto* menu = std::get_if<tb::Menu>(&item.content)) {
        write_menu_spec(menu->entries, out);
        out += kChildrenEnd;
    } else if (const auto* group = std::get_if<tb::Segmented>(&item.content)) {
        // Two segments add two "g" lines and the closing line, so the group takes four lines with
        // its own.
        for (const zezi::ToolbarSegment& segment : group->segments) {
            // Segment lines have no vector field, so the vector file is not looked up or read.
            const IconFields s = icon_fields(segment.icon, false);
            write_line(out, {"g", s.glyph, s.image, spec_text(segment.label)});
        }
        out += kChildrenEnd;
    }
}

}  // namespace

std::string symbol_glyph(std::uint8_t symbol)
{
    // A number of 52 or more gives an empty string, the same answer as a listed symbol without a
    // glyph, such as 34.
    return std::string(symbol < kGlyphs.size() ? kGlyphs[symbol] : std::string_view());
}

std::string write_toolbar_spec(const zezi::ToolbarEntries& entries)
{
    // No entries give an empty spec, which set_toolbar still sends to the host.
    std::string out;
    for (const zezi::ToolbarRecord& item : entries) write_toolbar_item(item, out);
    return out;
}

void set_toolbar(XamlHandle window_root, const zezi::ToolbarEntries& entries)
{
    const ChosenWindow target = window_for_root(window_root);
    if (!target.window) return;
    const std::string spec = to_c_string(write_toolbar_spec(entries));
    // Main and secondary windows take the same spec but through different host functions. The
    // updates below use one function for both.
    if (target.secondary)
        zezi_xaml_window2_set_toolbar(target.window, spec.c_str());
    else
        zezi_xaml_set_toolbar(target.window, spec.c_str());
}

void update_toolbar(XamlHandle window_root, const zezi::ToolbarUpdate& update)
{
    const ChosenWindow target = window_for_root(window_root);
    if (!target.window) return;
    const std::string id = to_c_string(update.id);
    std::visit(
        [&](const auto& change) {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, tu::SetText>) {
                zezi_xaml_toolbar_set_text(target.window, id.c_str(), to_c_string(change.text).c_str());
            } else if constexpr (std::is_same_v<T, tu::SetOn>) {
                // Any nonzero value is sent as 1, so the host sees just 0 or 1.
                zezi_xaml_toolbar_set_checked(target.window, id.c_str(), change.on != 0 ? 1 : 0);
            } else if constexpr (std::is_same_v<T, tu::SetSelected>) {
                zezi_xaml_toolbar_set_selected(target.window, id.c_str(),
                                               static_cast<std::int32_t>(change.index));
            } else if constexpr (std::is_same_v<T, tu::SetEnabled>) {
                zezi_xaml_toolbar_set_enabled(target.window, id.c_str(), change.enabled != 0 ? 1 : 0);
            } else {
                // The suggestions replace the item's list in the same joined form that the spec
                // uses, so both places must keep the same separator.
                zezi_xaml_toolbar_set_suggestions(target.window, id.c_str(),
                                                  to_c_string(joined(change.suggestions)).c_str());
            }
        },
        update.change);
}

}  // namespace rivi_dadu
