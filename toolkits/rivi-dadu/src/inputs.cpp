/*
 * Creates, updates and measures text areas and pickers. Creation turns props into host controls
 * whose callbacks carry the node's context, and falls back to a placeholder when the props are
 * missing or of another type. A text area's line limits are not given to the host: they wait in a
 * thread-local table from creation until measuring, which turns them into height bounds. Creating
 * and measuring must therefore happen on the same thread.
 */
#include "rivi_dadu/inputs.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/create.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_spec/support.hpp"

namespace rivi_dadu {

namespace {

constexpr double kLineHeight = 20;
constexpr double kBoxPadding = 12;
// 20 + 12 = 32, the least height of a text area without recorded limits.
constexpr double kOneLineHeight = kLineHeight + kBoxPadding;

// Text area -> (minimum lines, maximum lines).
using LineLimits = std::unordered_map<XamlHandle, std::pair<std::uint32_t, std::uint32_t>, XamlHandleHash>;

LineLimits& line_limits()
{
    thread_local std::unique_ptr<LineLimits> table;
    // The table and its hook are made together, on first use, so each thread adds the hook once.
    // The map sits on the heap, which gives the hook a fixed address to capture.
    if (!table) {
        table = std::make_unique<LineLimits>();
        // Released elements leave the table; the hook lives as long as the thread's table.
        zezi_spec::add_node_removal_hook(std::make_shared<const std::function<void(XamlHandle)>>(
            [table = table.get()](XamlHandle element) { table->erase(element); }));
    }
    return *table;
}

double lines_height(std::uint32_t lines)
{
    // The padding counts once, not per line: three lines need 3 * 20 + 12 = 72.
    return static_cast<double>(lines) * kLineHeight + kBoxPadding;
}

std::string join_lines(const std::vector<std::string>& items)
{
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) text += '\n';
        text += items[i];
    }
    return text;
}

std::int32_t index_i32(std::uint64_t index)
{
    // Larger values stop at the 32-bit maximum. A bare cast would wrap instead: 4294967297 would
    // become 1 and select a real item.
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(index, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

XamlHandle create_text_area(const zezi::PropertyValue* props, NodeKey node)
{
    // The cast gives null both for null props and for props of another type, so one test covers
    // the two.
    const auto* p = dynamic_cast<const TextAreaProps*>(props);
    if (!p) return create_placeholder("zezi.text_area");
    // The placeholder comes first here, unlike the text field.
    const XamlHandle area =
        from_host(zezi_textarea_xaml_new(to_c_string(p->placeholder).c_str(), to_c_string(p->text).c_str(),
                                         node_context(node), &on_text_area_change));
    zezi_textarea_xaml_set_flag1(to_host(area), p->editable ? 1 : 0);
    zezi_textarea_xaml_set_flag2(to_host(area), p->selectable ? 1 : 0);
    zezi_textarea_xaml_set_flag3(to_host(area), p->spell_check ? 1 : 0);
    // Assigning rather than inserting matters if a handle value returns: the new area's limits win
    // over an old entry.
    line_limits().insert_or_assign(area, std::pair{p->min_lines, p->max_lines});
    return area;
}

void update_text_area(XamlHandle area, const TextAreaChange& change)
{
    // The line limits are no part of a change; they stay as recorded at creation. The last branch
    // takes whatever alternative remains, so a new one needs its own branch above it.
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, TextAreaChange::Text>)
                zezi_textarea_xaml_set_text(to_host(area), to_c_string(c.text).c_str());
            else if constexpr (std::is_same_v<C, TextAreaChange::Editable>)
                zezi_textarea_xaml_set_flag1(to_host(area), c.editable ? 1 : 0);
            else if constexpr (std::is_same_v<C, TextAreaChange::Selectable>)
                zezi_textarea_xaml_set_flag2(to_host(area), c.selectable ? 1 : 0);
            else
                zezi_textarea_xaml_set_flag3(to_host(area), c.spell_check ? 1 : 0);
        },
        change.change);
}

zezi::Size measure_text_area(XamlHandle area, zezi::SizeProposal proposal)
{
    std::optional<std::pair<std::uint32_t, std::uint32_t>> limits;
    {
        const LineLimits& table = line_limits();
        if (const auto it = table.find(area); it != table.end()) limits = it->second;
    }
    // Limits of 2 and 5 lines give bounds of 52 and 112: a host height of 30 becomes 52, and 200
    // becomes 112. A maximum of 0 lines means no upper bound.
    const double minimum = limits ? lines_height(limits->first) : kOneLineHeight;
    const double maximum = limits && limits->second != 0 ? lines_height(limits->second)
                                                         : std::numeric_limits<double>::infinity();
    // A proposed width is raised to at least 160, and 300 stands in for none. The host measures at
    // this final width, since the wrapping decides the height; a proposed height is not used.
    const double width = proposal.width ? std::max(*proposal.width, 160.0) : 300.0;
    double w = 0;
    double h = 0;
    zezi_xaml_measure(to_host(area), width, -1, &w, &h);
    // Not std::clamp: a maximum below the minimum is the caller's fault, not undefined here.
    return {width, std::min(std::max(h, minimum), maximum)};
}

XamlHandle create_picker(const zezi::PropertyValue* props, NodeKey node)
{
    const auto* p = dynamic_cast<const zezi_pieces::PickerProps*>(props);
    if (!p) return create_placeholder("zezi.picker");
    // One context serves both callbacks, so selection and focus reports name the same node.
    const std::uint64_t ctx = node_context(node);
    const XamlHandle picker = from_host(zezi_picker_xaml_new(static_cast<std::uint32_t>(p->style),
                                                             to_c_string(join_lines(p->options)).c_str(),
                                                             index_i32(p->selected), ctx, &on_selection));
    // Reported as every other control's, so that a page can give the keyboard
    // back to a picker and find where it is.
    zezi_xaml_enable_focus(to_host(picker), ctx, &on_element_focus);
    return picker;
}

void update_picker(XamlHandle picker, const zezi_pieces::PickerChange& change)
{
    // An index is clamped as at creation. New options replace the whole list, and no selection is
    // sent along with them.
    if (const auto* selected = std::get_if<zezi_pieces::PickerChange::Selected>(&change.change))
        zezi_picker_xaml_set_selected(to_host(picker), index_i32(selected->index));
    else
        zezi_picker_xaml_set_items(
            to_host(picker),
            to_c_string(join_lines(std::get<zezi_pieces::PickerChange::Options>(change.change).options))
                .c_str());
}

zezi::Size measure_picker(XamlHandle picker)
{
    double w = 0;
    double h = 0;
    zezi_xaml_measure(to_host(picker), -1, -1, &w, &h);
    // Without a proposal to follow, the picker keeps its natural size, raised to at least 120 by
    // 32 and not rounded.
    return {std::max(w, 120.0), std::max(h, 32.0)};
}

}  // namespace rivi_dadu
