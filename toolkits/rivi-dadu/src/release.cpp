#include "rivi_dadu/release.hpp"

#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "rivi_dadu/lists.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_spec/support.hpp"

namespace rivi_dadu {
namespace {

// Takes `key`'s entry out of a table held in a borrow cell, if it has one.
template <class Cell, class Key>
auto take_entry(Cell& cell, const Key& key)
{
    auto table = cell.borrow_mut();
    std::optional<typename std::remove_reference_t<decltype(*table)>::mapped_type> taken;
    if (const auto it = table->find(key); it != table->end()) {
        taken = std::move(it->second);
        table->erase(it);
    }
    return taken;
}

}  // namespace

void release_native(XamlHandle element)
{
    XamlState& state = xaml_state();

    std::vector<SecondaryWindow> closed;
    {
        auto windows = state.secondary_windows.borrow_mut();
        // Survivors first, in their order; the tail holds the windows to destroy.
        const auto [first, last] =
            std::ranges::stable_partition(*windows, [&](const SecondaryWindow& w) { return w.root != element; });
        closed.assign(first, last);
        windows->erase(first, last);
    }
    for (const SecondaryWindow& window : closed) zezi_xaml_window2_destroy(window.window);

    bool main_root = false;
    {
        auto root = state.main_root.borrow_mut();
        if (*root == element) {
            *root = std::nullopt;
            main_root = true;
        }
    }
    if (main_root) zezi_xaml_destroy_window();

    state.labels.borrow_mut()->erase(element);
    state.nav_lists.borrow_mut()->erase(element);
    state.page_nodes.borrow_mut()->erase(element);

    if (const std::optional<InspectorParts> inspector = take_entry(state.inspectors, element)) {
        state.inspector_children.borrow_mut()->erase(inspector->node);
        // The panel handles the host gave out with the inspector end with it.
        for (const XamlHandle panel : {inspector->content, inspector->pane})
            if (panel.value != 0) zezi_xaml_release(to_host(panel));
    }

    state.inspector_sides.borrow_mut()->erase(element);
    if (const std::optional<XamlHandle> placeholder_of =
            take_entry(state.menu_placeholders, element).value_or(std::nullopt)) {
        auto hosts = state.nav_hosts.borrow_mut();
        if (const auto it = hosts->find(*placeholder_of); it != hosts->end())
            std::erase(it->second.placeholders, element);
    }
    state.host_placed.borrow_mut()->erase(element);
    {
        // A released view must never be reached by a menu realised later.
        auto current = state.current_nav_view.borrow_mut();
        if (*current == element) *current = std::nullopt;
    }

    // A view's pages belong to their own nodes.
    if (const std::optional<NavHost> nav_host = take_entry(state.nav_hosts, element)) {
        {
            auto views = state.nav_views.borrow_mut();
            if (const auto it = views->find(nav_host->view_node); it != views->end() && it->second == element)
                views->erase(it);
        }
        {
            // Its menus' placeholders may outlive it; they must not reach a released view.
            auto placeholders = state.menu_placeholders.borrow_mut();
            for (const XamlHandle placeholder : nav_host->placeholders)
                if (const auto it = placeholders->find(placeholder); it != placeholders->end()) it->second = std::nullopt;
        }
        zezi_xaml_release(to_host(nav_host->content));
    }

    if (const std::optional<XamlHandle> content = take_entry(state.scroll_contents, element))
        zezi_xaml_release(to_host(*content));

    std::optional<NodeKey> list_node;
    {
        const auto lists = state.lists.borrow();
        if (const auto it = lists->find(element); it != lists->end()) list_node = it->second.node;
    }
    list_forget(element);
    if (list_node) {
        auto contexts = state.list_contexts.borrow_mut();
        if (const auto it = contexts->find(*list_node); it != contexts->end() && it->second == element)
            contexts->erase(it);
    }
    {
        // The set is ordered by element first, so the element's registrations are one range.
        auto gestures = state.gesture_registrations.borrow_mut();
        const auto first = gestures->lower_bound({element, zezi::GestureKind{}});
        auto last = first;
        while (last != gestures->end() && last->first == element) ++last;
        gestures->erase(first, last);
    }
    std::erase_if(*state.open_covers.borrow_mut(), [&](const auto& entry) { return entry.first == element; });
    state.covers.borrow_mut()->erase(element);

    zezi_spec::notify_node_removed(element);
    zezi_xaml_release(to_host(element));
}

}  // namespace rivi_dadu
