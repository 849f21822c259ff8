// The split view's build: display mode, model, pages, menu, effects, route host.
#include "zezi_pieces/nav_split_view.hpp"

#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/nav_menu.hpp"
#include "zezi_pieces/nav_stacked.hpp"
#include "zezi_l10n/message.hpp"

#include "nodes.hpp"
#include "routes.hpp"

namespace zezi_pieces {

namespace {

using detail::route_text;

// Feeds the menu's initial selection and the check on a restored route. The dereference below
// relies on the empty check having ruled out a null selection. Duplicates resolve to the first
// item.
std::optional<std::uint64_t> position_of(const std::vector<std::optional<std::string>>& routes,
                                         const std::optional<std::string>& selected)
{
    if (route_text(selected).empty()) return std::nullopt;
    for (std::size_t i = 0; i < routes.size(); ++i)
        if (route_text(routes[i]) == *selected) return i;
    return std::nullopt;
}

// Wraps the split view as one level for the route system. The callbacks share the state and mostly
// act by setting the selection, which leaves the page work to nav_selection_effect.
zezi::NavLevel split_level(std::shared_ptr<const NavSplitState> s, bool has_content_column, bool gate_in_mode_one)
{
    zezi::NavLevel level;
    const Selection selection = s->selection;
    // A sidebar route: selected when it is one of the items.
    auto reveal = [s, selection](const std::string& route) {
        // The outer optional says whether an item matched, the inner one is that item's key. On no
        // match the selection stays as it was and the caller gets false.
        std::optional<std::optional<std::string>> found = nav_find_key(s->item_routes, route);
        if (!found) return false;
        selection.set(*found);
        return true;
    };
    // An empty route deselects and counts as success, whereas push below goes straight to reveal.
    level.select = [selection, reveal](const std::string& route) {
        if (!route.empty()) return reveal(route);
        selection.set(std::nullopt);
        return true;
    };
    level.back = [s, selection, has_content_column, gate_in_mode_one] {
        const std::optional<std::string> selected = selection.get_untracked();
        // False means this level had nothing to go back from.
        if (route_text(selected).empty()) return false;
        const std::uint8_t mode = *s->display_mode->borrow();
        // Back takes two steps on a stacked route with an open gate: the first closes the gate and
        // keeps the selection, the second finds the gate closed and clears the selection. Mode 1
        // takes the first step only with a native gate and back shown.
        const bool closes_gate = s->gate && s->gate->get_untracked() && has_content_column &&
                                 (!s->stacked_predicate || (*s->stacked_predicate)(selected)) &&
                                 (mode == 0 || (mode == 1 && gate_in_mode_one && *s->back_shown->borrow()));
        if (closes_gate)
            s->gate->set(false);
        else
            selection.set(std::nullopt);
        return true;
    };
    level.current = [selection] { return route_text(selection.get_untracked()); };
    level.push = reveal;
    // The split view adds at most one route to the path, the selected one.
    level.path = [selection] {
        const std::string selected = route_text(selection.get_untracked());
        return selected.empty() ? std::vector<std::string>{} : std::vector<std::string>{selected};
    };
    level.is_active = route_contexts_active();
    level.depth = nav_scope_depth();
    return level;
}

// The window toolbar's part of the split view: the search field, the sidebar
// toggle and the view's own items, all owned by the sidebar page.
void nav_toolbar_install(NavSplitView& view, const std::optional<SearchProps>& search, NodeKey nav,
                         NodeKey sidebar_page, NodeKey root, bool toggle_wanted, std::uint8_t toggle_level)
{
    zezi::toolbar_scope_push(sidebar_page, root, nullptr, static_cast<std::uint8_t>(ToolbarPlacement::SplitView));
    // Pops the scope on every way out, exceptions included, so later toolbar items do not land in
    // this view's scope.
    struct Pop {
        ~Pop() { zezi::toolbar_scope_pop(); }
    } pop;
    if (view.search && search) search_field_build(*view.search, nav, sidebar_page, *search);
    const zezi::ToolbarTarget target = zezi::toolbar_current_target();
    // A toggle level of 2 leaves the toggle out even when it is wanted. The view's items are moved
    // from below, so this can run just once per view.
    if (toggle_wanted && toggle_level != 2) toolbar_add_items(target, ToolbarItems(std::vector{sidebar_toggle_item(nav)}));
    for (ToolbarItems& items : view.toolbar_items) toolbar_add_items(target, std::move(items));
}

}  // namespace

// Does nothing to a view without a search field, so the search has to be set up before this is
// called.
NavSplitView NavSplitView::with_search_placeholder(std::string_view message) &&
{
    if (search) search->placeholder = message_into_text(zezi_l10n::message_new(std::string(message)));
    return std::move(*this);
}

// Consumes the view. Order matters: the mode is chosen first, the nav node comes before the pages
// that hang under it, the menu before the state that refers to it, and the effects last, once the
// state and the initial pages exist.
NodeKey NavSplitView::build(NodeKey parent) &&
{
    const NodeKey root = zezi::toolbar_root_node();
    SupportLevels levels;
    zezi::with_tree([&](zezi::UiTree& tree) {
        levels.back = tree.event_support(22);
        levels.reported_mode = tree.event_support(23);
        levels.pane_kind = tree.event_support(24);
        levels.adapt = tree.event_support(25);
        levels.native_gate = tree.event_support(26);
    });
    std::uint8_t toggle_level = 0;
    zezi::with_tree([&](zezi::UiTree& tree) { toggle_level = tree.event_support(41); });
    const DisplayChoice choice = choose_display_mode(display_style, sidebar_style, levels,
                                                     zezi::ambient_size_class_for(root), content_column != nullptr);
    const std::uint8_t mode = choice.mode;
    // The mode is held twice: code that must not subscribe reads the cell, effects that should
    // wake on a switch read the signal. apply_display_mode updates both. The cell is shared with
    // the layout.
    auto mode_cell = shared_cell(mode);
    const auto mode_signal = duro_vereveza::signal_new(mode);
    auto mode_zero = shared_cell(mode == 0);
    auto sidebar_cell = shared_cell(NodeKey{});
    auto detail_cell = shared_cell(NodeKey{});
    auto content_shown = shared_cell(true);
    auto back_shown = shared_cell(false);
    const std::string title_text = title.get_untracked();
    const bool toggle_wanted = sidebar_toggle && sidebar_style != 1;
    std::optional<SearchProps> search_props;
    if (search) search_props = search_props_resolve(*search);

    auto model = nav_model_new(std::move(sidebar).take(), fallback_builder);
    // Untracked, so building the view does not depend on the items' sources; nav_item_list_effect
    // does the tracked collect later.
    const NavItemColumns columns = duro_vereveza::untracked([&] { return nav_items_collect(*model); });

    // A pending deep link takes precedence over the saved route. An empty saved route means
    // nothing was selected, and a saved route that is no longer among the items is ignored.
    if (restore_key && !zezi::deep_link_pending()) {
        if (const std::optional<std::string> saved = zezi::nav_restore_lookup(*restore_key)) {
            if (saved->empty())
                selection.set(std::nullopt);
            else if (position_of(columns.routes, saved))
                selection.set(saved);
        }
    }
    RouteList item_routes = shared_cell(columns.routes);
    auto item_titles = shared_cell(columns.titles);

    if (choice.three_column && stacked_predicate && !columns.routes.empty()) {
        std::optional<std::string> selected = selection.get_untracked();
        // Uses the first item when nothing is selected, the same default the selection gets
        // further down, so the column's first visibility matches the route that will be shown.
        if (route_text(selected).empty()) selected = columns.routes.front();
        *content_shown->borrow_mut() = (*stacked_predicate)(selected);
    }

    // One map for the layout and the pages: the page nodes are created with it, and removing a
    // page erases its entry.
    auto sizes = std::make_shared<zezi::BorrowCell<std::unordered_map<NodeKey, zezi::Size, zezi::NodeKeyHash>>>();
    auto layout = std::make_shared<zezi::NavLayout>();
    layout->sizes = sizes;
    layout->display_mode = mode_cell;
    layout->sidebar = sidebar_cell;
    layout->detail = detail_cell;
    layout->detail_shown = content_shown;
    layout->detail_width = content_width;
    NavProps props;
    props.content_width = choice.three_column ? std::optional(content_width) : std::nullopt;
    props.title = title_text;
    props.automatic = choice.automatic;
    props.search = search_props;
    props.toggle_wanted = toggle_wanted;
    props.content_shown = *content_shown->borrow();
    // The node starts in the initial mode while the shared cell holds choice.mode; the two differ
    // for some back ends that adapt by themselves.
    props.display_mode = choice.initial;
    zezi::LayoutHints hints;
    hints.fill_width = true;
    hints.fill_height = true;
    const NodeKey nav = zezi::create_piece_node(parent, "zezi.nav", &props, layout, hints, false);

    NavHandles frame{nav, sizes, shared_cell(std::vector<BackAction>{}), mode_zero, shared_cell(std::uint64_t{0})};
    const NodeKey sidebar_page = nav_page_node_new(nav, NavPageProps{title_text, NavPageRole::Sidebar}, sizes);
    *sidebar_cell->borrow_mut() = sidebar_page;

    nav_toolbar_install(*this, search_props, nav, sidebar_page, root, toggle_wanted, toggle_level);
    if (search_props) {
        zezi::on_node_event(nav, [text = search->text, scope = search->scope](const zezi::NativeEventKind& event) {
            if (const auto* typed = std::get_if<zezi::ev::SearchText>(&event))
                text.set(typed->text);
            else if (const auto* picked = std::get_if<zezi::ev::SearchScope>(&event); picked && scope)
                scope->set(picked->scope);
        });
    }

    auto menu_cell = shared_cell(NodeKey{});
    std::vector<PieceBox> menu_children;
    if (header_builder) menu_children.push_back(header_builder());
    menu_children.push_back(PieceBox(NavMenu(position_of(columns.routes, selection.get_untracked()), columns,
                                             menu_cell, item_routes, item_titles, selection)));
    // The builder moves menu_children out, so it can run only once. It has run when this returns:
    // building the menu fills menu_cell, which is read right after.
    nav_scope_toolbar_build(frame, sidebar_page, root, ToolbarPlacement::SplitView, nullptr,
                            [&] { return PieceBox(DynStack(std::move(menu_children), 4)); }, Fill::No, sidebar_page);
    // Automation finds the sidebar's list under this id.
    const NodeKey menu = *menu_cell->borrow();
    zezi::with_tree([&](zezi::UiTree& tree) { tree.set_node_id(menu, "sidebar"); });

    // The three-column layout lays the content column out itself: it is shown
    // only beside the routes the stacked predicate accepts.
    RouteHandler route_handler;
    // Stays null unless the content column is shown inside stacked pages; build_page then builds
    // the destination straight from the model.
    FallbackBuilder page_builder;
    if (choice.three_column) {
        const auto shown_signal = duro_vereveza::signal_new(*content_shown->borrow());
        route_handler = std::make_shared<const std::function<void(const std::optional<std::string>&)>>(
            [predicate = stacked_predicate, content_shown, shown_signal, nav](const std::optional<std::string>& route) {
                const bool shown = !predicate || (*predicate)(route);
                // Leaves when the visibility is unchanged, so moving between two stacked routes
                // sends nothing. On a change the cell serves the layout, the signal the column's
                // toolbar predicate and the message the nav node.
                if (std::exchange(*content_shown->borrow_mut(), shown) == shown) return;
                shown_signal.set(shown);
                detail::push_property(nav, std::make_unique<NavChange>(NavChange::RouteStacked{shown}),
                                      detail::Relayout::No);
            });
        const NodeKey content_page =
            nav_page_node_new(nav, NavPageProps{title_text, NavPageRole::ContentColumn}, sizes);
        *detail_cell->borrow_mut() = content_page;
        nav_scope_toolbar_build(std::nullopt, content_page, root, ToolbarPlacement::StackPage,
                                toolbar_predicate_new(shown_signal, mode_signal, gate_signal),
                                [make = content_column] { return (*make)(); }, Fill::No, content_page);
    } else if (content_column) {
        // Without three columns the content column has no page of its own; the stacked page
        // builder gets it, along with the cells and signals it shares with the rest of the view.
        auto values = std::make_shared<StackedValues>();
        values->model = model;
        values->content_column = content_column;
        values->content_width = content_width;
        values->stacked_predicate = stacked_predicate;
        values->stacked_title = stacked_title;
        values->gate = gate_signal;
        values->mode_signal = mode_signal;
        values->window_root = root;
        values->item_routes = item_routes;
        values->item_titles = item_titles;
        values->scope = frame;
        page_builder = stacked_page_build(std::move(values));
    }

    // The cells are shared with the layout, the menu and the stacked pages, so a change made
    // through the state is seen by them too. page_owner is the owner building the view, which lets
    // pages built later from effects live as long as the view.
    auto state = std::make_shared<NavSplitState>(NavSplitState{
        .stacked_title = stacked_title,
        .current_route = shared_cell(std::optional<std::string>()),
        .display_mode = mode_cell,
        .mode_signal = mode_signal,
        .pages = shared_cell(std::vector<PageEntry>{}),
        .back_shown = back_shown,
        .menu_node = menu_cell,
        .item_routes = item_routes,
        .item_titles = item_titles,
        .route_handler = route_handler,
        .selection = selection,
        .model = model,
        .page_owner = duro_vereveza::current_owner(),
        .frame = frame,
        .window_root = root,
        .gate = gate_signal,
        .stacked_predicate = stacked_predicate,
        .page_builder = page_builder,
        .native_gate = choice.three_column && levels.native_gate == 1,
        .three_column = choice.three_column,
    });

    // A plain mode 1 stack starts on its sidebar; otherwise the first item is selected before the
    // effects exist, so they start from a settled selection.
    if (!(mode == 1 && !choice.three_column) && route_text(selection.get_untracked()).empty() &&
        !columns.routes.empty())
        selection.set(columns.routes.front());
    if (mode >= 2) {
        // The pane modes get a page for each routed item up front. The selected route is shown
        // again afterwards because each call leaves its own page in front.
        for (const auto& route : columns.routes) show_route(*state, route_text(route));
        show_route(*state, route_text(selection.get_untracked()));
    }

    nav_selection_effect(state);
    // Both gate effects dereference the gate without a check, hence the conditions here.
    if (gate_signal) nav_gate_effect(state);
    auto back_request = shared_cell(false);
    if (gate_signal && content_column && !choice.three_column) nav_back_request_effect(state, back_request);
    // The branches exclude each other: adapts is set only when levels.adapt is 0. Either the
    // window's size drives the mode from here, or the back end's reports do.
    if (choice.adapts) {
        nav_display_mode_effect(state, sidebar_style, levels);
    } else if (levels.adapt == 1) {
        // The back end switches modes itself and reports each switch.
        zezi::on_node_event(nav, [state](const zezi::NativeEventKind& event) {
            const auto* reported = std::get_if<zezi::ev::DisplayModeReported>(&event);
            if (!reported) return;
            apply_display_mode(*state, reported->mode);
            zezi::with_tree([](zezi::UiTree& tree) {
                tree.request_layout();
                tree.run_layout();
            });
        });
    }
    // Its first run has no earlier columns to compare with, so it sends the menu the full item
    // list.
    nav_item_list_effect(state);

    zezi::on_node_event(nav, [state, back_request](const zezi::NativeEventKind& event) {
        if (const auto* open = std::get_if<zezi::ev::OpenRoute>(&event)) {
            zezi::nav_apply_route(open->route);
            return;
        }
        const auto* back = std::get_if<zezi::ev::BackRequested>(&event);
        if (!back) return;
        // The action is copied out and run after the borrow has ended, since running it can lead
        // to pushes and pops on the same list.
        BackAction newest;
        std::size_t count = 0;
        {
            auto actions = state->frame.back_actions->borrow();
            count = actions->size();
            if (count) newest = actions->back();
        }
        // In mode 0 an open gate on a stacked route adds no action of its own, so the newest would
        // clear the selection. With one action and back_request true, back code 0 closes the gate
        // instead; that turns back_request false, and the next back clears the selection.
        if (back->code == 0 && *back_request->borrow() && count < 2 && state->gate)
            state->gate->set(false);
        else if (newest)
            (*newest)(back->code);
    });

    if (register_routes) {
        register_sidebar("sidebar");
        const std::uint64_t id =
            zezi::nav_push_from_piece(split_level(state, content_column != nullptr, state->native_gate));
        // The level's callbacks hold the state, so the level is unregistered with the owner that
        // built the view.
        duro_vereveza::on_cleanup([id] { zezi::nav_unregister(id); });
    }
    if (restore_key) {
        auto last = shared_cell(std::optional<std::string>());
        // The remembered route starts as null, so the first run saves even an empty selection.
        // Saving the empty text is what lets the restore above tell a cleared selection from no
        // saved entry.
        piece_effect(Priority::Binding, [key = *restore_key, selection = selection, last] {
            const std::string route = route_text(selection.get());
            if (*last->borrow() == std::optional(route)) return;
            duro_vereveza::untracked([&] { zezi::nav_restore_save(key, route); });
            *last->borrow_mut() = route;
        });
    }
    return nav;
}

}  // namespace zezi_pieces
