// Display modes, content pages and the split view's effects.
#include "zezi_pieces/nav_split.hpp"

#include <algorithm>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "nodes.hpp"
#include "routes.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/bind.hpp"

namespace zezi_pieces {

namespace {

using duro_vereveza::OwnerKey;

using detail::route_text;

// Asks for no layout. After messages that change which page is on screen, build_page and
// show_route call relayout() themselves.
void send(NodeKey node, NavChange::Value change)
{
    detail::push_property(node, std::make_unique<NavChange>(std::move(change)), detail::Relayout::No);
}

// Requests and runs the layout in one go, so pages just added, shown or removed have been laid out
// by the time this returns.
void relayout()
{
    zezi::with_tree([](zezi::UiTree& tree) {
        tree.request_layout();
        tree.run_layout();
    });
}

// Expects the entry to be out of s.pages already; both callers swap the list out first. The owner
// is disposed before the node is removed, so the page's bindings end while their node still
// exists. Unlike pop_current_page it sends no PagePopped and leaves the back actions alone.
void remove_page(const NavSplitState& s, const PageEntry& entry)
{
    duro_vereveza::owner_dispose(entry.owner);
    s.frame.sizes->borrow_mut()->erase(entry.page);
    zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(entry.page); });
}

// Touches no page itself: clearing the selection wakes nav_selection_effect, whose show_route call
// with an empty route pops the page along with its back action. The back code is ignored.
BackAction clear_selection_action(Selection selection)
{
    return std::make_shared<const std::function<void(std::uint8_t)>>(
        [selection](std::uint8_t) { selection.set(std::nullopt); });
}

// Leaves the selection alone. nav_gate_effect reacts to the closed gate by popping the page while
// its route stays current, which is what lets a reopened gate build the page again.
BackAction close_gate_action(duro_vereveza::Signal<bool> gate)
{
    return std::make_shared<const std::function<void(std::uint8_t)>>([gate](std::uint8_t) { gate.set(false); });
}

void push_back_action(const NavSplitState& s, BackAction action)
{
    s.frame.back_actions->borrow_mut()->push_back(std::move(action));
}

void pop_back_action(const NavSplitState& s)
{
    // Declared before the borrow so that it is destroyed after it: locals go in reverse order, so
    // the closure and its captures are released once the list can be borrowed again.
    BackAction dropped;
    auto actions = s.frame.back_actions->borrow_mut();
    if (actions->empty()) return;
    dropped = std::move(actions->back());
    actions->pop_back();
}

void replace_back_actions(const NavSplitState& s, std::vector<BackAction> actions)
{
    // The mutable borrow ends with this statement, while the old actions live until the function
    // returns. Their captures are therefore destroyed with no borrow held.
    std::vector<BackAction> dropped = std::exchange(*s.frame.back_actions->borrow_mut(), std::move(actions));
}

// Updates the cell that show_route and nav_gate_effect consult together with the nav node. The
// matching clear-selection action is not handled here; callers push or pop it next to this call.
void set_back_shown(const NavSplitState& s, bool shown)
{
    *s.back_shown->borrow_mut() = shown;
    send(s.frame.nav, NavChange::GatedShown{shown});
}

// Whether the items differ at most in their badges and context menus.
bool same_but_badges(const NavItemColumns& a, const NavItemColumns& b)
{
    // A field added to NavItemColumns has to be compared here as well. Otherwise a change in it
    // would take the badges-only path of nav_item_list_effect, and neither the pages nor the rest
    // of the menu would be updated.
    return a.routes == b.routes && a.titles == b.titles && a.icons == b.icons && a.second_icons == b.second_icons &&
           a.second_tints == b.second_tints && a.headers == b.headers && a.tints == b.tints;
}

// Tells the sidebar menu which item is selected.
void mirror_selection(const NavSplitState& s, std::optional<std::uint64_t> index)
{
    const NodeKey menu = *s.menu_node->borrow();
    // Version 0 stands for a menu that is not built yet, since the cell starts as NodeKey{}.
    if (menu.version == 0) return;
    detail::push_property(menu, std::make_unique<NavMenuChange>(NavMenuChange::Selection{index}),
                          detail::Relayout::No);
}

// Items without a route are skipped, and of two items with the same route the first wins. The
// result also indexes s.item_titles, which is replaced together with the routes.
std::optional<std::size_t> item_index(const NavSplitState& s, const std::string& route)
{
    auto routes = s.item_routes->borrow();
    for (std::size_t i = 0; i < routes->size(); ++i)
        if ((*routes)[i] && *(*routes)[i] == route) return i;
    return std::nullopt;
}

// Without a predicate every route counts as stacked.
bool stacked(const NavSplitState& s, const std::optional<std::string>& route)
{
    return !s.stacked_predicate || (*s.stacked_predicate)(route);
}

// Reads the selection with get() and not get_untracked(), so an effect that evaluates this is
// rerun when the selection changes. The closure owns its copy of the route because it outlives the
// call.
SharedFn<bool> page_is_current(Selection selection, std::string route)
{
    return std::make_shared<const std::function<bool()>>(
        [selection, route = std::move(route)] { return route_text(selection.get()) == route; });
}

// Modes 0 and 1 push the page onto a stack and record how back undoes it; modes from 2 up keep it
// in a list and bring it forward by position. Expects i to be the index of route in s.item_routes,
// and in the stack modes expects show_route to have popped the previous page.
void build_page(const NavSplitState& s, const std::string& route, std::size_t i, bool gate_checked)
{
    const std::uint8_t mode = *s.display_mode->borrow();
    const std::optional<std::string> item_route = (*s.item_routes->borrow())[i];
    std::string title = (*s.item_titles->borrow())[i];
    std::optional<TextSource> title_source = nav_route_title(*s.model, route);
    // A stacked route in the three-column layout is titled by stacked_title instead of by its
    // item. The source is replaced along with the text, so the binding below follows the right
    // one.
    if (s.three_column && stacked(s, item_route) && s.stacked_title) {
        title = s.stacked_title->get_untracked();
        title_source = s.stacked_title;
    }
    const NodeKey page = nav_page_node_new(s.frame.nav, NavPageProps{title, NavPageRole::Route}, s.frame.sizes);
    if (mode < 2) {
        // For a stacked route behind the gate, back closes the gate and keeps the route selected;
        // in mode 0 it clears the selection. One action is pushed per pushed page, and
        // pop_current_page relies on that pairing.
        push_back_action(s, gate_checked && s.gate ? close_gate_action(*s.gate) : clear_selection_action(s.selection));
        send(s.frame.nav, NavChange::PagePushed{title, nav_route_flag(*s.model, route)});
    }
    // The page hangs under the view's page owner and not under the effect that happens to be
    // running, which would tie the page's lifetime to that one run.
    const OwnerKey owner = duro_vereveza::owner_new_child_of(s.page_owner);
    duro_vereveza::with_owner(owner, [&] {
        PieceMaker make = [&s, item_route] {
            return s.page_builder ? (*s.page_builder)(item_route) : nav_destination_build(*s.model, item_route);
        };
        SharedFn<bool> is_current = page_is_current(s.selection, route);
        if (mode < 2) {
            nav_scope_toolbar_build(s.frame, page, s.window_root, ToolbarPlacement::RoutePage, std::move(is_current),
                                    std::move(make), Fill::No, page);
        } else {
            nav_route_page_in_context(std::make_shared<SelectionRouteContext>(route, s.selection), page,
                                      s.window_root, std::move(is_current), std::move(make), page);
        }
    });
    // ShowPage names a page by its index in s.pages, so the index is taken under the borrow and
    // sent after it has ended.
    std::size_t position = 0;
    {
        auto pages = s.pages->borrow_mut();
        pages->push_back(PageEntry{route, owner, page, title, title_source.has_value()});
        position = pages->size() - 1;
    }
    if (mode >= 2) send(s.frame.nav, NavChange::ShowPage{position});
    relayout();
    if (title_source) {
        const NodeKey nav = s.frame.nav;
        // Bound under the page's owner, so disposing of the page ends its title updates too.
        duro_vereveza::with_owner(owner, [&] {
            // The pane modes keep pages that are not shown: the title is the shown page's.
            bind(*title_source, std::optional<std::string>(title_source->get_untracked()),
                 [nav, current = s.current_route, route](const std::string& text) {
                     if (*current->borrow() == std::optional(route)) send(nav, NavChange::Title{text});
                 });
        });
    }
    *s.current_route->borrow_mut() = route;
    mirror_selection(s, i);
}

}  // namespace

// Style 0 turns into 2 when the reported mode support is 2. Other styles pass through: 1 stays 1
// whatever the back end reports.
std::uint8_t effective_sidebar_style(std::uint8_t sidebar_style, SupportLevels levels)
{
    return sidebar_style == 0 && levels.reported_mode == 2 ? 2 : sidebar_style;
}

// Pure function of its arguments, so nav_display_mode_effect can rerun it on each size change and
// compare results. Expects v to have gone through effective_sidebar_style already.
std::uint8_t automatic_display_mode(std::uint8_t v, SupportLevels l, zezi::SizeClasses classes)
{
    // Height class 255 means the size is not known yet; the width class is then not relied on, and
    // with l.back at 0 the result is 0 for every style but 1.
    const bool size_known = classes.height_class != 255;
    if (v == 1) return 2;
    if (v != 0) {
        if (l.back != 0) return 1;
        // With l.back and l.adapt at 0 and a known size, style 2 gives mode 1 for width class 0
        // and mode 0 for width class 1.
        return classes.width_class == 0 && size_known && l.adapt < 2 ? 1 : 0;
    }
    // For style 0 with l.back and l.adapt at 0 and a known size, width class 0 gives mode 2 (or 1
    // when pane_kind is 2), class 1 gives 3 and higher classes give 0.
    const std::uint8_t b = l.pane_kind == 2 ? 1 : 2;
    if (l.adapt == 2) return l.back == 0 ? 0 : b;
    if (l.back != 0) return b;
    if (!size_known) return 0;
    if (classes.width_class == 0) return b;
    if (classes.width_class == 1) return 3;
    return 0;
}

// Yields two modes: initial is what the nav node is created with, mode is what the view's own
// state starts from. They can differ only in the l.adapt == 1 branch. An r of 255 asks for the
// automatic choice.
DisplayChoice choose_display_mode(std::uint8_t r, std::uint8_t s, SupportLevels l, zezi::SizeClasses classes,
                                  bool has_content_column)
{
    const std::uint8_t v = effective_sidebar_style(s, l);
    DisplayChoice out;
    out.automatic = r == 255;
    std::uint8_t c = 0;
    switch (r) {
    case 0: c = l.back == 0 ? 0 : 1; break;
    case 1: c = 1; break;
    case 2:
    // A requested pane mode is kept unless the reported mode support is 2, where it falls back as
    // r 0 does: r 3 with l.back at 0 then becomes mode 0.
    case 3: c = l.reported_mode != 2 ? r : (l.back == 0 ? 0 : 1); break;
    default: c = automatic_display_mode(v, l, classes); break;
    }
    out.initial = out.mode = c;
    if (r == 255 && l.adapt == 1) {
        if (l.pane_kind != 2 && l.reported_mode != 2 && v != 2) {
            out.initial = out.mode = 2;
        } else if (l.back == 0) {
            // Example: v 2, a known size of width class 0 and l.back 0 give c 1, so the node
            // starts in mode 0 while the state starts in mode 1. With v 1, c is 2 and both are 2.
            out.initial = v == 1 ? c : 0;
            out.mode = out.initial == 2 ? 2 : c;
        }
    }
    // The size is followed from here only when the back end does no adapting of its own; the view
    // installs nav_display_mode_effect on this flag.
    out.adapts = r == 255 && l.adapt == 0 && l.back == 0;
    // Decided once from the initial mode. Later mode switches leave it as it is, so code that runs
    // in another mode must still check it.
    out.three_column = l.native_gate != 2 && has_content_column && out.initial != 2;
    return out;
}

// With no page on the stack this returns before touching the back actions, so calling it twice
// does not eat an action that belongs to something else. The entry is moved out in its own scope
// so that no borrow is held while the owner is disposed.
void pop_current_page(const NavSplitState& s)
{
    PageEntry entry;
    {
        auto pages = s.pages->borrow_mut();
        if (pages->empty()) return;
        entry = std::move(pages->back());
        pages->pop_back();
    }
    duro_vereveza::owner_dispose(entry.owner);
    send(s.frame.nav, NavChange::PagePopped{});
    pop_back_action(s);
    s.frame.sizes->borrow_mut()->erase(entry.page);
    zezi::with_tree([&](zezi::UiTree& tree) {
        tree.remove_node(entry.page);
        tree.request_layout();
        tree.run_layout();
    });
}

// The selection, gate and item list effects and the mode switches all end up here. Afterwards
// current_route holds the route, or nothing when the route is empty or not among the items. A
// caller that wants the current route built again must clear current_route first, because of the
// early return.
void show_route(const NavSplitState& s, const std::string& route)
{
    if (*s.current_route->borrow() == std::optional(route)) return;
    const std::uint8_t mode = *s.display_mode->borrow();
    const bool gate_active = mode == 1 && s.native_gate && s.gate;
    // In the stack modes the old page goes before the next one is built; the pane modes leave it
    // in the list for later.
    if (mode < 2) pop_current_page(s);
    *s.current_route->borrow_mut() = std::nullopt;
    if (route.empty()) {
        // The page's own back action went with pop_current_page; what remains is the
        // clear-selection action pushed when back_shown was set.
        if (*s.back_shown->borrow()) {
            set_back_shown(s, false);
            pop_back_action(s);
        }
        mirror_selection(s, std::nullopt);
        return;
    }
    const std::optional<std::size_t> i = item_index(s, route);
    if (!i) {
        mirror_selection(s, std::nullopt);
        return;
    }
    // Runs before any page is built or shown, so the content column's visibility is settled when
    // relayout() runs.
    if (s.route_handler) (*s.route_handler)((*s.item_routes->borrow())[*i]);
    std::optional<std::size_t> shown;
    {
        auto pages = s.pages->borrow();
        for (std::size_t k = 0; k < pages->size() && !shown; ++k)
            if ((*pages)[k].route == route) shown = k;
    }
    if (shown) {
        // The page was built on an earlier visit and is brought forward as it was, without a
        // rebuild.
        send(s.frame.nav, NavChange::ShowPage{*shown});
        relayout();
        *s.current_route->borrow_mut() = route;
        mirror_selection(s, *i);
        return;
    }
    bool gate_checked = false;
    if (s.three_column) {
        const bool is_stacked = stacked(s, (*s.item_routes->borrow())[*i]);
        if (gate_active && is_stacked) {
            gate_checked = true;
            // The clear-selection action goes below the page's own. Moving from one stacked route
            // to another finds the flag set and does not push a second one.
            if (!*s.back_shown->borrow()) {
                set_back_shown(s, true);
                push_back_action(s, clear_selection_action(s.selection));
            }
            // With the gate closed the route is current but has no page: the back actions hold
            // just the clear-selection one. When the gate opens, nav_gate_effect calls again,
            // build_page adds the close-gate action, and back then closes the gate first and
            // clears the selection second.
            if (!s.gate->get_untracked()) {
                *s.current_route->borrow_mut() = route;
                mirror_selection(s, *i);
                return;
            }
        } else if (gate_active) {
            gate_checked = true;
            // Coming from a stacked route, the flag and its clear-selection action are withdrawn
            // together.
            if (*s.back_shown->borrow()) {
                set_back_shown(s, false);
                pop_back_action(s);
            }
        }
    }
    build_page(s, route, *i, gate_checked);
}

// Moves the pages from one mode's arrangement to the other's. The cells and the signal take the
// new mode first, because show_route and build_page below read the mode to decide between stacking
// and keeping pages.
void apply_display_mode(const NavSplitState& s, std::uint8_t mode)
{
    const std::uint8_t old = std::exchange(*s.display_mode->borrow_mut(), mode);
    *s.frame.mode_zero->borrow_mut() = mode == 0;
    s.mode_signal.set(mode);
    if (old < 2 && mode >= 2) {
        const std::vector<std::optional<std::string>> routes = *s.item_routes->borrow();
        // With the new mode in place each call adds a page and pops none, so the pane modes end up
        // with a page per listed route. The last call brings the selected one back to the front.
        for (const auto& route : routes) show_route(s, route_text(route));
        show_route(s, route_text(s.selection.get_untracked()));
    } else if (old >= 2 && mode < 2) {
        const std::optional<std::string> current = *s.current_route->borrow();
        // Swapped out before the loop so that no borrow of the list is held while remove_page
        // disposes of owners.
        std::vector<PageEntry> pages = std::exchange(*s.pages->borrow_mut(), {});
        std::vector<PageEntry> kept;
        for (PageEntry& entry : pages) {
            if (current && entry.route == *current)
                kept.push_back(std::move(entry));
            else
                remove_page(s, entry);
        }
        *s.pages->borrow_mut() = std::move(kept);
        std::vector<BackAction> actions;
        if (current) actions.push_back(clear_selection_action(s.selection));
        replace_back_actions(s, std::move(actions));
        relayout();
    }
    // A plain stack may rest on its sidebar with nothing selected; the other arrangements go on to
    // select the first item.
    if (mode == 1 && !s.three_column) return;
    if (route_text(s.selection.get_untracked()).empty()) {
        // The outer optional tells an empty list from a first item that has no route.
        std::optional<std::optional<std::string>> first;
        {
            auto routes = s.item_routes->borrow();
            if (!routes->empty()) first = routes->front();
        }
        if (first) s.selection.set(*first);
    }
    const std::optional<std::string> current = *s.current_route->borrow();
    const std::optional<std::size_t> found = current ? item_index(s, *current) : std::nullopt;
    if (s.three_column && found && s.route_handler) (*s.route_handler)((*s.item_routes->borrow())[*found]);
    if (!s.native_gate || !s.gate) return;
    if (mode == 1) {
        if (!found || !stacked(s, current)) return;
        // An open gate leaves the clear-selection action below the close-gate action, the same
        // order that show_route and build_page produce.
        if (!*s.back_shown->borrow()) set_back_shown(s, true);
        replace_back_actions(s, {clear_selection_action(s.selection)});
        if (s.gate->get_untracked())
            push_back_action(s, close_gate_action(*s.gate));
        else
            pop_current_page(s);
    } else if (mode == 0) {
        *s.back_shown->borrow_mut() = false;
        if (!s.pages->borrow()->empty()) {
            replace_back_actions(s, {clear_selection_action(s.selection)});
        } else if (current) {
            *s.current_route->borrow_mut() = std::nullopt;
            // current_route was cleared just above, since show_route would otherwise return at
            // once for the route that is already current.
            show_route(s, *current);
        }
    }
}

// Turns selection changes into show_route calls. The remembered route starts as null, which
// differs even from an empty route, so the first run always goes through. The call is untracked so
// that signals read while building a page do not become dependencies of this effect.
void nav_selection_effect(std::shared_ptr<const NavSplitState> state)
{
    auto last = shared_cell(std::optional<std::string>());
    piece_effect(Priority::Binding, [state, last] {
        const std::string route = route_text(state->selection.get());
        if (*last->borrow() == std::optional(route)) return;
        duro_vereveza::untracked([&] { show_route(*state, route); });
        *last->borrow_mut() = route;
    });
}

void nav_item_list_effect(std::shared_ptr<const NavSplitState> state)
{
    auto last = shared_cell(std::optional<NavItemColumns>());
    // After the binding effects: the items' sources are often signals that other
    // effects of a drain set one after another (a list, then the counts shown in
    // its badges), and the items are collected and sent once, when all are set.
    piece_effect(Priority::Structure, [state, last] {
        // The tracked read of the effect: whatever item sources are read here are what reruns it.
        // The rest works on this snapshot.
        NavItemColumns columns = nav_items_collect(*state->model);
        std::optional<NavMenuChange::Badges> badges;
        {
            const auto previous = last->borrow();
            if (*previous && same_but_badges(**previous, columns)) {
                const bool menus_changed = (*previous)->context_menus != columns.context_menus;
                if (!menus_changed && (*previous)->badges == columns.badges) return;
                // A null context_menus tells the menu to keep the ones it has; they are sent only
                // when they changed.
                badges.emplace(NavMenuChange::Badges{columns.badges, std::nullopt});
                if (menus_changed) badges->context_menus = columns.context_menus;
            }
        }
        // The same items with other counts: the menu takes the badges (and menus) alone.
        if (badges) {
            if (const NodeKey menu = *state->menu_node->borrow(); menu.version != 0)
                duro_vereveza::untracked([&] {
                    detail::push_property(menu, std::make_unique<NavMenuChange>(std::move(*badges)),
                                          detail::Relayout::No);
                });
            *last->borrow_mut() = std::move(columns);
            return;
        }
        duro_vereveza::untracked([&] {
            const NavSplitState& s = *state;
            std::vector<std::string> texts;
            for (const auto& route : columns.routes) texts.push_back(route_text(route));
            *s.item_routes->borrow_mut() = columns.routes;
            *s.item_titles->borrow_mut() = columns.titles;
            auto listed = [&](const std::string& route) {
                return std::find(texts.begin(), texts.end(), route) != texts.end();
            };

            std::vector<PageEntry> pages = std::exchange(*s.pages->borrow_mut(), {});
            std::vector<PageEntry> kept;
            std::vector<PageEntry> gone;
            // Both lists keep the pages' order, and that order matters because ShowPage addresses
            // pages by index.
            for (PageEntry& entry : pages) (listed(entry.route) ? kept : gone).push_back(std::move(entry));
            // A kept page titled with its item's text (an item of a dynamic list,
            // whose title has no source to follow) takes the item's new title.
            for (PageEntry& entry : kept) {
                if (entry.title_follows_source) continue;
                // The search cannot fail, since every kept entry passed listed(). The index is
                // valid for titles because the columns run parallel.
                const auto at = std::find(texts.begin(), texts.end(), entry.route);
                const std::string& title = columns.titles[static_cast<std::size_t>(at - texts.begin())];
                if (title == entry.title) continue;
                entry.title = title;
                if (*s.current_route->borrow() == std::optional(entry.route)) send(s.frame.nav, NavChange::Title{title});
            }
            *s.pages->borrow_mut() = std::move(kept);
            if (!gone.empty()) {
                {
                    // Cleared before the pages go, so that show_route does not take a removed
                    // page's route for the one on screen.
                    auto current = s.current_route->borrow_mut();
                    if (*current && std::any_of(gone.begin(), gone.end(),
                                                [&](const PageEntry& e) { return e.route == **current; }))
                        *current = std::nullopt;
                }
                for (const PageEntry& entry : gone) remove_page(s, entry);
                relayout();
            }

            if (const std::string selected = route_text(s.selection.get()); !selected.empty() && !listed(selected))
                s.selection.set(std::nullopt);
            std::string selected = route_text(s.selection.get());
            // Same rule as in apply_display_mode: only a plain mode 1 stack is left without a
            // selection.
            if (selected.empty() && !columns.routes.empty() && (*s.display_mode->borrow() != 1 || s.three_column)) {
                s.selection.set(columns.routes.front());
                selected = route_text(columns.routes.front());
            }
            std::optional<std::uint64_t> index;
            if (auto it = std::find(texts.begin(), texts.end(), selected); it != texts.end())
                index = static_cast<std::uint64_t>(it - texts.begin());
            if (const NodeKey menu = *s.menu_node->borrow(); menu.version != 0) {
                NavMenuChange::Full full{index, columns};
                // The menu gets the selected index and the columns without routes; routes are
                // looked up in s.item_routes on this side.
                full.items.routes.clear();
                detail::push_property(menu, std::make_unique<NavMenuChange>(std::move(full)), detail::Relayout::No);
            }
            show_route(s, selected);
        });
        *last->borrow_mut() = std::move(columns);
    });
}

// Requires state->gate to be set. Closing the gate pops the page and opening it builds the page
// again, both only in mode 1 with a native gate and back shown. The remembered value starts at 2,
// which equals neither 0 nor 1, so the first run is not skipped.
void nav_gate_effect(std::shared_ptr<const NavSplitState> state)
{
    auto last = shared_cell(std::uint8_t{2});
    piece_effect(Priority::Binding, [state, last] {
        const bool open = state->gate->get();
        if (*last->borrow() == static_cast<std::uint8_t>(open)) return;
        duro_vereveza::untracked([&] {
            const NavSplitState& s = *state;
            if (!s.native_gate || *s.display_mode->borrow() != 1 || !*s.back_shown->borrow()) return;
            if (!open) {
                pop_current_page(s);
                return;
            }
            if (!s.pages->borrow()->empty()) return;
            // The route is taken out of current_route so that show_route does not return early.
            // The early returns above leave just the lambda, so the gate value is still
            // remembered.
            const std::optional<std::string> current = std::exchange(*s.current_route->borrow_mut(), std::nullopt);
            if (current) show_route(s, *current);
        });
        *last->borrow_mut() = open;
    });
}

// Requires state->gate to be set. The decision is true while the gate is open in mode 0 on a
// stacked route; the view's back handler reads it through back_request to close the gate before
// clearing the selection.
void nav_back_request_effect(std::shared_ptr<const NavSplitState> state, SharedCell<bool> back_request)
{
    auto last = shared_cell(std::uint8_t{2});
    piece_effect(Priority::Binding, [state, back_request, last] {
        const std::optional<std::string> selection = state->selection.get();
        bool decision = false;
        // Reads mode_signal and not the display_mode cell, because a plain cell would not wake the
        // effect after a mode switch.
        if (state->gate->get() && state->mode_signal.get() == 0 && !route_text(selection).empty())
            decision = stacked(*state, selection);
        if (*last->borrow() == static_cast<std::uint8_t>(decision)) return;
        duro_vereveza::untracked([&] {
            if (*back_request->borrow() == decision) return;
            *back_request->borrow_mut() = decision;
            back_request_step(state->frame, decision);
        });
        *last->borrow_mut() = decision;
    });
}

// Starts from the mode already in place, so the first run does nothing unless the size class calls
// for another mode. The sidebar style is resolved once; only the ambient size varies between runs.
void nav_display_mode_effect(std::shared_ptr<const NavSplitState> state, std::uint8_t sidebar_style,
                             SupportLevels levels)
{
    auto last = shared_cell(*state->display_mode->borrow());
    const std::uint8_t v = effective_sidebar_style(sidebar_style, levels);
    piece_effect(Priority::Binding, [state, last, v, levels] {
        const std::uint8_t mode = automatic_display_mode(v, levels, zezi::ambient_value_by_key(state->window_root));
        if (*last->borrow() == mode) return;
        duro_vereveza::untracked([&] {
            const NodeKey nav = state->frame.nav;
            zezi::with_tree([&](zezi::UiTree& tree) {
                // The nav node switches and is laid out first; apply_display_mode then rearranges
                // the pages against the new mode.
                tree.set_property(nav, std::make_unique<NavChange>(NavChange::DisplayMode{mode}), false);
                tree.request_layout();
                tree.run_layout();
            });
            apply_display_mode(*state, mode);
        });
        *last->borrow_mut() = mode;
    });
}

}  // namespace zezi_pieces
