// The navigation menu node and its selection handler.
#include "zezi_pieces/nav_menu.hpp"

#include <utility>

#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"

namespace zezi_pieces {

// Creates the native menu node and turns its selection events back into routes. The event carries
// only an index, which the handler looks up in shared route and title lists, so it follows their
// contents at the time of the event.
NodeKey NavMenu::build(NodeKey parent) &&
{
    NavMenuProps props;
    props.selected = m_selected;
    props.items = std::move(m_columns);
    // The native side does not get the routes; only the handler resolves them.
    props.items.routes.clear();
    zezi::LayoutHints hints;
    hints.fill_width = true;
    hints.fill_height = true;
    const NodeKey node = zezi::create_native_node(parent, "zezi.nav_menu", &props, hints);
    *m_node_cell->borrow_mut() = node;
    zezi::on_node_event(node, [routes = std::move(m_item_routes), titles = std::move(m_item_titles),
                               selection = m_selection](const zezi::NativeEventKind& event) {
        const auto* selected = std::get_if<zezi::ev::Selected>(&event);
        if (!selected) return;
        std::optional<std::string> route;
        {
            // The borrow ends before the report and the signal write below, either of which may
            // lead to code that updates the list.
            auto list = routes->borrow();
            // No selection arrives as -1, above every count.
            if (selected->index >= list->size()) return;
            route = (*list)[selected->index];
        }
        std::optional<std::string> title;
        // A title list shorter than the route list only costs the title; the selection still goes
        // through.
        if (auto list = titles->borrow(); selected->index < list->size()) title = (*list)[selected->index];
        zezi::nav_report_selection(route.value_or(std::string()), std::move(title));
        selection.set(std::move(route));
    });
    return node;
}

}  // namespace zezi_pieces
