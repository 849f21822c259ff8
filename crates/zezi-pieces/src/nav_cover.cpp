// The full-screen cover: presentation, shield and event handling, route host.
#include "zezi_pieces/nav_cover.hpp"

#include <cmath>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/layout.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/shield.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/nav_props.hpp"
#include "zezi_pieces/nav_scope.hpp"
#include "nodes.hpp"

namespace zezi_pieces {

namespace {

using duro_vereveza::OwnerKey;

// Presents a full-screen cover for an optional item: building runs the content under a fresh owner
// and announces it to the node, and clearing the item starts a two-step dismissal. The first step
// only sends Hide, and the content stays alive until the CoverDismissed event removes it. Two
// effects and the node's event handler share one CoverState, so the item signal is the single
// input and back requests or routes only write to it. Resize events fill a size cell that the
// layout also holds.
struct Shown {
    std::string item;
    OwnerKey owner;
};

struct CoverState {
    Cover::Item item;
    NodeKey node;
    OwnerKey owner;
    // The same cell is given to CoverLayout, so a size written by the resize handler is what the
    // next layout pass works with.
    SharedCell<std::optional<zezi::Size>> size;
    zezi::BorrowCell<std::optional<Shown>> shown;
    // True from the moment Hide is sent until CoverDismissed arrives or another item is presented,
    // whichever comes first.
    zezi::BorrowCell<bool> dismissing{false};

    CoverState(Cover::Item i, NodeKey n, OwnerKey o, SharedCell<std::optional<zezi::Size>> s)
        : item(i), node(n), owner(o), size(std::move(s))
    {
    }

    void send(CoverChange::Value change) const
    {
        detail::push_property(node, std::make_unique<CoverChange>(std::move(change)), detail::Relayout::No);
    }

    void relayout() const
    {
        zezi::with_tree([&](zezi::UiTree& tree) {
            tree.invalidate_layout(node);
            tree.request_layout();
            tree.run_layout();
        });
    }

    // Disposes the shown content and removes every child of the node.
    void clear()
    {
        // The borrow ends with the exchange, before the owner is disposed, so cleanups that look
        // at `shown` find it free and already empty.
        if (std::optional<Shown> old = std::exchange(*shown.borrow_mut(), std::nullopt))
            duro_vereveza::owner_dispose(old->owner);
        // The first child is asked for again on each round because every removal changes the list;
        // the loop ends when there is none.
        while (const auto child = zezi::with_tree([&](zezi::UiTree& tree) { return tree.first_child(node); }))
            zezi::with_tree([&](zezi::UiTree& tree) { tree.remove_node(*child); });
    }

    bool showing() const { return shown.borrow()->has_value(); }
};

void presentation_effect(std::shared_ptr<CoverState> s, Cover::ContentFn content, Cover::BackgroundFn background)
{
    // Neither none nor any text before the first run, so that run always acts.
    auto last = shared_cell(std::optional<std::optional<std::string>>());
    piece_effect(Priority::Binding, [s, content, background, last] {
        std::optional<std::string> item = s->item.get();
        if (*last->borrow() == std::optional(item)) return;
        duro_vereveza::untracked([&] {
            if (!item) {
                // Hide goes out once per dismissal. Content and `shown` are left in place here, as
                // clear() belongs to the CoverDismissed handler.
                if (s->showing() && !*s->dismissing.borrow()) {
                    *s->dismissing.borrow_mut() = true;
                    s->send(CoverChange::Hide{});
                }
                return;
            }
            {
                // This borrow must close before clear(), which borrows `shown` mutably.
                auto shown = s->shown.borrow();
                // An item that returns during its own dismissal is not treated as still shown: for
                // "a", none, "a" the flag is set at the third step, so the content is rebuilt and
                // Show is sent again.
                if (!*s->dismissing.borrow() && *shown && (*shown)->item == *item) return;
            }
            s->clear();
            *s->dismissing.borrow_mut() = false;
            // Each item gets its own owner, so clear() can dispose one item's content without
            // touching the cover's own effects.
            const OwnerKey owner = duro_vereveza::owner_new_child_of(s->owner);
            duro_vereveza::with_owner(owner, [&] { (*content)(*item).build(s->node); });
            *s->shown.borrow_mut() = Shown{*item, owner};
            // The shield state travels with the show message because shield_effect sends nothing
            // while no item is shown.
            const bool shielded = zezi::shield_active();
            if (background)
                s->send(CoverChange::ShowOn{(*background)(*item), shielded});
            else
                s->send(CoverChange::Show{shielded});
            s->relayout();
        });
        *last->borrow_mut() = std::move(item);
    });
}

void shield_effect(std::shared_ptr<CoverState> s)
{
    auto last = shared_cell(std::optional<bool>());
    piece_effect(Priority::Binding, [s, last] {
        const bool shielded = zezi::shield_active();
        // An empty `last` equals neither true nor false, so the first run always gets past this
        // test.
        if (*last->borrow() == shielded) return;
        duro_vereveza::untracked([&] {
            if (s->showing()) s->send(CoverChange::Shield{shielded});
        });
        *last->borrow_mut() = shielded;
    });
}

void on_event(const std::shared_ptr<CoverState>& s, const zezi::NativeEventKind& event)
{
    if (std::holds_alternative<zezi::ev::CoverDismissed>(event)) {
        // Only a dismissal that is still pending may clear. If "b" replaced "a" while "a" was
        // going away, the flag is already reset, and the late event for "a" leaves the content of
        // "b" alone.
        if (!std::exchange(*s->dismissing.borrow_mut(), false)) return;
        s->clear();
    } else if (std::holds_alternative<zezi::ev::BackRequested>(event)) {
        if (zezi::shield_active()) return;
        // Only the signal changes here; the presentation effect reacts to it and sends Hide.
        if (s->item.get_untracked()) s->item.set(std::nullopt);
    } else if (const auto* resized = std::get_if<zezi::ev::Resized>(&event)) {
        const zezi::Size size{resized->width, resized->height};
        {
            // The borrow closes with this block, before the relayout below reaches the layout that
            // holds the same cell.
            auto stored = s->size->borrow_mut();
            // A NaN never compares equal, so it counts as a change.
            if (*stored && (*stored)->width == size.width && (*stored)->height == size.height) return;
            *stored = size;
        }
        s->relayout();
    }
}

// Exposes the item signal as a navigation level. Selecting accepts any route without checking it,
// and back reports false when nothing is presented. The path has one entry at most.
zezi::NavLevel route_level(Cover::Item item)
{
    zezi::NavLevel level;
    level.select = [item](const std::string& route) {
        item.set(route);
        return true;
    };
    level.back = [item] {
        if (!item.get_untracked()) return false;
        item.set(std::nullopt);
        return true;
    };
    level.current = [item] { return item.get_untracked().value_or(std::string()); };
    level.push = level.select;
    level.path = [item] {
        std::optional<std::string> shown = item.get_untracked();
        return shown ? std::vector<std::string>{*shown} : std::vector<std::string>{};
    };
    // The contexts and the depth are taken while the cover is being built, when the enclosing
    // scopes are still open.
    level.is_active = route_contexts_active();
    level.depth = nav_scope_depth();
    return level;
}

}  // namespace

NodeKey Cover::build(NodeKey parent) &&
{
    auto size = shared_cell(std::optional<zezi::Size>());
    const NodeKey node =
        zezi::create_piece_node(parent, "zezi.cover", nullptr, std::make_shared<zezi::CoverLayout>(size),
                                zezi::LayoutHints{}, true);
    auto state = std::make_shared<CoverState>(m_item, node, duro_vereveza::current_owner(), size);
    presentation_effect(state, std::move(m_content), std::move(m_background));
    shield_effect(state);
    zezi::on_node_event(node, [state](const zezi::NativeEventKind& event) { on_event(state, event); });
    if (m_register_routes) {
        const std::uint64_t id = zezi::nav_push_from_piece(route_level(m_item));
        // The level is withdrawn by id when the owner that built the cover is cleaned up.
        duro_vereveza::on_cleanup([id] { zezi::nav_unregister(id); });
    }
    return node;
}

}  // namespace zezi_pieces
