/*
 * Puts native child elements under their parents and takes them out again, picking the host calls
 * by what the parent is. A parent is looked up first among the navigation hosts, then among the
 * inspectors, and otherwise counts as a plain element, with a scroll viewer standing for its
 * content panel. The record in `xaml_state()` is changed along with the host's element tree. For
 * navigation hosts the new page visibility, back button and title are worked out from the changed
 * page list while the table is borrowed, and sent once it is given back. Attaching can also post
 * the panel's current size to the child's node.
 */
#include "rivi_dadu/attach.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu {

namespace {

// Stands for a child without a node of its own; `post_panel_size` posts nothing for it.
constexpr NodeKey kNoPage{0, 0};

// What the host must be told after the pages changed; built under the borrow.
struct PageDisplay {
    // Empty when the view is in neither stack nor page mode, which leaves the pages' visibility as
    // it is.
    std::vector<std::pair<XamlHandle, bool>> visible;
    // Set in stack mode, even with no pages left; none otherwise, so the host's button is not
    // touched.
    std::optional<bool> back_visible;
    // None outside stack mode and when the stack is empty; the host then keeps the title it has.
    std::optional<std::string> title;
};

// Page i shows exactly when it is the selected one (the last when fewer).
std::vector<std::pair<XamlHandle, bool>> selected_page_visibility(const NavHost& host)
{
    std::vector<std::pair<XamlHandle, bool>> visible;
    // Without this return, `size() - 1` below would wrap around for an empty list.
    if (host.pages.empty()) return visible;
    // With 3 pages and `selected_page` 5 this gives min(5, 2) = 2, so the last page shows instead
    // of none.
    const std::size_t shown = std::min<std::size_t>(host.selected_page, host.pages.size() - 1);
    for (std::size_t i = 0; i < host.pages.size(); ++i) visible.emplace_back(host.pages[i].element, i == shown);
    return visible;
}

// Stack mode is tested first and so wins if both flags are set. With 3 stacked pages the one at
// index 2 shows and the back button is on; with 1 page that page shows and the button is off.
PageDisplay page_display(const NavHost& host)
{
    PageDisplay display;
    const std::size_t n = host.pages.size();
    if (host.stack_mode) {
        for (std::size_t i = 0; i < n; ++i) display.visible.emplace_back(host.pages[i].element, i + 1 == n);
        display.back_visible = n >= 2;
        if (n > 0) display.title = to_c_string(host.pages.back().title);
    } else if (host.page_mode) {
        display.visible = selected_page_visibility(host);
    }
    return display;
}

void apply(XamlHandle view, const PageDisplay& display)
{
    for (const auto& [page, visible] : display.visible) zezi_xaml_set_visible(to_host(page), visible ? 1 : 0);
    if (display.back_visible) zezi_xaml_nav_set_back_visible(to_host(view), *display.back_visible ? 1 : 0);
    if (display.title) zezi_xaml_nav_set_title(to_host(view), display.title->c_str());
}

// Tells a newly attached child's node how big its panel already is. A panel without a size yet
// reports nothing: both lengths start at 0 and must be above 0 to be posted.
void post_panel_size(XamlHandle panel, NodeKey node)
{
    double w = 0;
    double h = 0;
    zezi_xaml_actual_size(to_host(panel), &w, &h);
    if (node != kNoPage && w > 0 && h > 0) post_piece_event(node, zezi::ev::Resized{w, h});
}

// Attaching and removing both resolve the parent here, so a child is taken out of the same panel
// it was put into.
XamlHandle plain_target(XamlHandle parent)
{
    const auto contents = xaml_state().scroll_contents.borrow();
    const auto it = contents->find(parent);
    return it == contents->end() ? parent : it->second;
}

// Attaches to a navigation host; false when the parent is none.
bool attach_to_nav_host(XamlHandle parent, XamlHandle child, std::uint64_t index)
{
    XamlState& state = xaml_state();
    NodeKey page = kNoPage;
    {
        const auto pages = state.page_nodes.borrow();
        if (const auto it = pages->find(child); it != pages->end()) page = it->second;
    }
    XamlHandle content;
    PageDisplay display;
    {
        auto hosts = state.nav_hosts.borrow_mut();
        const auto it = hosts->find(parent);
        if (it == hosts->end()) return false;
        NavHost& host = it->second;
        // Outside stack mode, index 0 is the view's pane child and never joins `pages`; in stack
        // mode index 0 is an ordinary page. Beyond this test the index is unused: pages are kept
        // in the order they are attached.
        if (!host.stack_mode && index == 0) {
            zezi_xaml_nav_set_pane_header(to_host(host.view), to_host(child));
            host.pane_child = std::pair{child, page};
            state.host_placed.borrow_mut()->insert(child);
            return true;
        }
        zezi_xaml_append_child(to_host(host.content), to_host(child));
        // The title starts empty, so in stack mode the display built next sends an empty title.
        host.pages.push_back(NavPage{child, page, {}});
        content = host.content;
        display = page_display(host);
    }
    // `content` and `display` were copied out above, so these calls run with `nav_hosts` no longer
    // borrowed.
    post_panel_size(content, page);
    apply(parent, display);
    return true;
}

bool attach_to_inspector(XamlHandle parent, XamlHandle child, std::uint64_t index)
{
    XamlState& state = xaml_state();
    std::optional<InspectorParts> parts;
    {
        const auto inspectors = state.inspectors.borrow();
        if (const auto it = inspectors->find(parent); it != inspectors->end()) parts = it->second;
    }
    if (!parts) return false;
    std::optional<std::pair<NodeKey, bool>> mark;
    {
        const auto marks = state.inspector_sides.borrow();
        if (const auto it = marks->find(child); it != marks->end()) mark = it->second;
    }
    // A recorded mark outranks the index: a child marked for the pane goes there even at index 0.
    // Without a mark, index 1 means the pane and any other index the content.
    const bool pane = mark ? mark->second : index == 1;
    const NodeKey node = mark ? mark->first : kNoPage;
    const XamlHandle part = pane ? parts->pane : parts->content;
    zezi_xaml_append_child(to_host(part), to_host(child));
    {
        auto children = state.inspector_children.borrow_mut();
        // The slot is filled only if the inspector already has an entry; none is created here.
        if (const auto it = children->find(parts->node); it != children->end())
            (pane ? it->second.second : it->second.first) = node;
    }
    post_panel_size(part, node);
    return true;
}

}  // namespace

// The order matters: each helper returns false before changing anything when the parent is not its
// kind, so the next one can try.
void attach_native_child(XamlHandle parent, XamlHandle child, std::uint64_t index)
{
    if (attach_to_nav_host(parent, child, index)) return;
    if (attach_to_inspector(parent, child, index)) return;
    zezi_xaml_append_child(to_host(plain_target(parent)), to_host(child));
}

void remove_native_child(XamlHandle parent, XamlHandle child)
{
    XamlState& state = xaml_state();
    // Also serves as the sign that the parent is a navigation host; it is set even if the child
    // was not among its pages.
    std::optional<std::pair<XamlHandle, PageDisplay>> host_update;
    bool was_pane_child = false;
    {
        auto hosts = state.nav_hosts.borrow_mut();
        if (const auto it = hosts->find(parent); it != hosts->end()) {
            NavHost& host = it->second;
            std::erase_if(host.pages, [&](const NavPage& page) { return page.element == child; });
            // A removed pane child leaves the view's slot too.
            if (host.pane_child && host.pane_child->first == child) {
                host.pane_child.reset();
                was_pane_child = true;
            }
            // Built after the erase, so removing C from the stack A, B, C makes B visible with the
            // back button still on; removing B as well shows A and turns it off.
            host_update = std::pair{host.content, page_display(host)};
        }
    }
    if (host_update) {
        state.host_placed.borrow_mut()->erase(child);
        if (was_pane_child)
            zezi_xaml_nav_set_pane_header(to_host(parent), nullptr);
        else
            zezi_xaml_remove_child(to_host(host_update->first), to_host(child));
        apply(parent, host_update->second);
        return;
    }

    std::optional<InspectorParts> parts;
    {
        const auto inspectors = state.inspectors.borrow();
        if (const auto it = inspectors->find(parent); it != inspectors->end()) parts = it->second;
    }
    if (parts) {
        std::optional<std::pair<NodeKey, bool>> mark;
        {
            const auto marks = state.inspector_sides.borrow();
            if (const auto it = marks->find(child); it != marks->end()) mark = it->second;
        }
        if (!mark) {
            // An unmarked child went to the panel its index chose; it leaves whichever holds it.
            zezi_xaml_remove_child(to_host(parts->content), to_host(child));
            zezi_xaml_remove_child(to_host(parts->pane), to_host(child));
        } else {
            const bool pane = mark->second;
            zezi_xaml_remove_child(to_host(pane ? parts->pane : parts->content), to_host(child));
            // The removed child leaves the inspector's slot, so no size reaches it later.
            auto children = state.inspector_children.borrow_mut();
            if (const auto it = children->find(parts->node); it != children->end()) {
                std::optional<NodeKey>& slot = pane ? it->second.second : it->second.first;
                // Cleared only while it still names this child: a replacement attached to the same
                // side before this removal has already taken the slot and must keep it.
                if (slot == mark->first) slot.reset();
            }
        }
        return;
    }
    zezi_xaml_remove_child(to_host(plain_target(parent)), to_host(child));
}

// Applies `selected_page` again after it changed, without touching the back button or title. It
// does not check the view's mode, and an unknown view is ignored.
void nav_show_selected_page(XamlHandle view)
{
    std::vector<std::pair<XamlHandle, bool>> visible;
    {
        const auto hosts = xaml_state().nav_hosts.borrow();
        const auto it = hosts->find(view);
        if (it == hosts->end()) return;
        visible = selected_page_visibility(it->second);
    }
    for (const auto& [page, on] : visible) zezi_xaml_set_visible(to_host(page), on ? 1 : 0);
}

}  // namespace rivi_dadu
