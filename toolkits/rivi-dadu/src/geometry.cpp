/*
 * Answers the layout tree's size questions for native elements and applies the resulting frames to
 * the host. Measuring picks a rule by kind: some ask the host for a natural size, others use fixed
 * defaults or row counts from the shared XAML state, and unknown kinds go to a renderer or the
 * generic rule. Sizes are doubles until a frame is applied, where they become 32-bit integers.
 * Shared tables are borrowed briefly, and handles needed later are copied out first.
 */
#include "rivi_dadu/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "rivi_dadu/inputs.hpp"
#include "rivi_dadu/lists.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu {

namespace {

// Unconstrained in a dimension given as -1.
constexpr double kUnconstrained = -1;

zezi::Size host_measure(zezi::XamlHandle element, double width, double height)
{
    // Both start at 0, so a host that writes nothing yields an empty size rather than
    // indeterminate values.
    double w = 0;
    double h = 0;
    zezi_xaml_measure(to_host(element), width, height, &w, &h);
    return {w, h};
}

zezi::Size natural_size(zezi::XamlHandle element) { return host_measure(element, kUnconstrained, kUnconstrained); }

// The proposed length as it is, else `fallback`.
double proposed_or(std::optional<double> proposed, double fallback) { return proposed ? *proposed : fallback; }

zezi::Size measure_label(zezi::XamlHandle label, zezi::SizeProposal proposal)
{
    // Measured without limits first, because a label that fits keeps its own width: with a natural
    // width of 180.4, a proposal of 300 gives 181, not 300. A proposal of 100 makes it measure
    // again at 100 and take the wrapped height. Rounding up keeps fractions of a unit from being
    // cut off the text.
    const zezi::Size natural = natural_size(label);
    if (proposal.width && natural.width > *proposal.width) {
        // Too wide for the proposal: wrap to it.
        const zezi::Size wrapped = host_measure(label, *proposal.width, kUnconstrained);
        return {std::ceil(*proposal.width), std::ceil(wrapped.height)};
    }
    return {std::ceil(natural.width), std::ceil(natural.height)};
}

zezi::Size measure_nav_menu(zezi::XamlHandle element, zezi::SizeProposal proposal)
{
    XamlState& state = xaml_state();
    std::pair<std::uint32_t, std::uint32_t> counts{0, 0};
    std::optional<std::optional<XamlHandle>> view;
    {
        const auto placeholders = state.menu_placeholders.borrow();
        if (const auto it = placeholders->find(element); it != placeholders->end()) view = it->second;
    }
    if (view) {
        // The navigation view shows the rows; its hidden stand-in takes their room,
        // so that the menu has a frame where they are.
        const auto hosts = state.nav_hosts.borrow();
        const auto it = *view ? hosts->find(**view) : hosts->end();
        if (it == hosts->end() || !it->second.item_columns) return {0, 0};  // nothing shows it
        const zezi_pieces::NavItemColumns& items = *it->second.item_columns;
        // First the number of rows, then the number of those that carry a header; nav_lists stores
        // its pairs in the same order.
        counts = {static_cast<std::uint32_t>(items.titles.size()),
                  static_cast<std::uint32_t>(std::ranges::count_if(items.headers, [](const auto& h) { return h.has_value(); }))};
    } else {
        const auto lists = state.nav_lists.borrow();
        if (const auto it = lists->find(element); it != lists->end()) counts = it->second;
    }
    constexpr double kWidth = 220, kRow = 40, kHeader = 32, kPadding = 8;
    // Three rows with one header need 3 * 40 + 32 + 8 = 160. An element found in neither table
    // counts no rows and gets the padding alone, 8. A proposal replaces either figure.
    return {proposed_or(proposal.width, kWidth),
            proposed_or(proposal.height, counts.first * kRow + counts.second * kHeader + kPadding)};
}

zezi::Size measure_generic(const RendererRegistry* renderers, zezi::XamlHandle element, std::string_view kind,
                           zezi::SizeProposal proposal)
{
    if (renderers) {
        // The renderer sizes from its props; the tree keeps those, so none are passed here.
        if (const RendererEntry* entry = renderers->find(kind); entry && entry->size)
            return entry->size(nullptr, proposal);
    }
    const zezi::Size natural = natural_size(element);
    return {std::ceil(proposed_or(proposal.width, natural.width)),
            std::ceil(proposed_or(proposal.height, natural.height))};
}

}  // namespace

zezi::Size measure_native(const RendererRegistry* renderers, zezi::XamlHandle element, std::string_view kind,
                          zezi::SizeProposal proposal)
{
    // Kinds are matched by exact text and the first match returns, so a registered renderer cannot
    // override the sizes of the kinds named here.
    if (kind == "zezi.label") return measure_label(element, proposal);
    if (kind == "zezi.button") {
        // The proposal is ignored: a button is as large as its content asks, even where less room
        // is offered.
        const zezi::Size natural = natural_size(element);
        return {std::ceil(natural.width), std::ceil(natural.height)};
    }
    // Fixed minimums: measured unconstrained even with a proposal, never rounded.
    if (kind == "zezi.text_field") {
        const zezi::Size natural = natural_size(element);
        return {proposed_or(proposal.width, 180), std::max(natural.height, 28.0)};
    }
    if (kind == "zezi.slider") {
        const zezi::Size natural = natural_size(element);
        return {proposed_or(proposal.width, 180), std::max(natural.height, 24.0)};
    }
    if (kind == "zezi.progress") {
        const zezi::Size natural = natural_size(element);
        // The minimum width applies only without a proposal: a natural width of 12 becomes 20, yet
        // a proposed 12 stays 12. The height is at least 6 in both cases.
        return {proposed_or(proposal.width, std::max(natural.width, 20.0)), std::max(natural.height, 6.0)};
    }
    if (kind == "zezi.divider") return {proposed_or(proposal.width, 0), 1};
    // A list's extent is its rows'; the tree proposes it.
    if (kind == "zezi.list") return {proposed_or(proposal.width, 0), proposed_or(proposal.height, 0)};
    if (kind == "zezi.nav_menu") return measure_nav_menu(element, proposal);
    if (kind == "zezi.text_area") return measure_text_area(element, proposal);
    if (kind == "zezi.picker") return measure_picker(element);
    return measure_generic(renderers, element, kind, proposal);
}

void apply_frame(zezi::XamlHandle element, zezi::LayoutFrame frame)
{
    const bool host_placed = xaml_state().host_placed.borrow()->contains(element);
    if (host_placed) {
        // For these elements the tree decides only the width; its x, y and height are dropped. The
        // early return also means that list_note_frame does not hear of them.
        zezi_xaml_set_frame(to_host(element), 0, 0, length_i32(frame.width), kHostPlacedHeight);
        return;
    }
    const std::int32_t width = length_i32(frame.width);
    const std::int32_t height = length_i32(frame.height);
    zezi_xaml_set_frame(to_host(element), length_i32(frame.x), length_i32(frame.y), width, height);
    // Receives the same converted integers as the host, so both work from one size.
    list_note_frame(element, width, height);
}

void set_offset(zezi::XamlHandle scroll_viewer, zezi::LayoutFrame frame, bool animated)
{
    // Only the vertical extent is passed on, so this reveals the range from y to y + height; x and
    // width have no effect.
    zezi_xaml_scroll_reveal(to_host(scroll_viewer), length_i32(frame.y), length_i32(frame.height), animated ? 1 : 0);
}

void set_scroll_content_size(zezi::XamlHandle scroll_viewer, double width, double height)
{
    // The size belongs to the content inside the viewer, not to the viewer. The handle is copied
    // out so that the borrow is over before the host call, and an unknown viewer is left alone.
    std::optional<XamlHandle> content;
    {
        const auto contents = xaml_state().scroll_contents.borrow();
        if (const auto it = contents->find(scroll_viewer); it != contents->end()) content = it->second;
    }
    if (content) zezi_xaml_list_resize(to_host(*content), length_i32(width), length_i32(height));
}

}  // namespace rivi_dadu
