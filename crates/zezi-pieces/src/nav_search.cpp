// The split view's search field: resolution, the toolbar item and the effects
// that keep the control in step with the configuration.
#include "zezi_pieces/nav_search.hpp"

#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/nav_scope.hpp"

namespace zezi_pieces {

namespace {

namespace dv = duro_vereveza;

// Resolves a search field's settings and keeps the control in step with its signals. Depending on
// the placement, the control is either a toolbar item or part of the navigation view, and updates
// take the matching path. Resolved props seed the remembered values of the effects, so a control
// created from them is not sent the same state again. Text typed in the toolbar is noted as shown
// before the signal changes, which stops it from coming back as an update.
constexpr const char* kSearchId = "zezi.search";

std::uint8_t kind41_level()
{
    std::uint8_t level = 0;
    zezi::with_tree([&](zezi::UiTree& tree) { level = tree.event_support(41); });
    return level;
}

// Sends a change to the navigation view and lets its events through.
void send_to_view(zezi::NodeKey nav, NavSearchChange::Value change)
{
    zezi::with_tree([&](zezi::UiTree& tree) {
        tree.set_property(nav, std::make_unique<NavSearchChange>(std::move(change)), false);
    });
    // Pumped after the tree call has returned, so handlers that enter the tree do not do so from
    // inside it.
    zezi::pump_events();
}

}  // namespace

// An explicit placement is used as it is. Zero means it is chosen here: 2 if the support level is
// 2, otherwise 1.
std::uint8_t search_effective_placement(const SearchField& field)
{
    if (field.placement != 0) return field.placement;
    return kind41_level() == 2 ? 2 : 1;
}

// Takes a snapshot without subscribing the caller. Suggestions are computed from the text read
// just before, so the two belong together; with no scope signal the scope is 0.
SearchProps search_props_resolve(const SearchField& field)
{
    return dv::untracked([&] {
        SearchProps props;
        props.text = field.text.get_untracked();
        if (field.suggestion_source) props.suggestions = (*field.suggestion_source)(props.text);
        if (field.placeholder) props.placeholder = field.placeholder->get_untracked();
        props.placement = search_effective_placement(field);
        for (const TextSource& scope : field.scopes) props.scopes.push_back(scope.get_untracked());
        props.scope = field.scope ? field.scope->get_untracked() : 0;
        return props;
    });
}

// The props should be resolved from the same field and be what the control was created with,
// because the effects below take them as already shown. Call it under the owner that should remove
// the toolbar item on cleanup.
void search_field_build(const SearchField& field, zezi::NodeKey nav, std::optional<zezi::NodeKey> toolbar_owner,
                        const SearchProps& props)
{
    const bool in_toolbar = search_effective_placement(field) == 1;
    // What the control is known to show: typed text lands here before the signal,
    // so the text effect does not echo it back.
    auto shown = shared_cell(props.text);
    const zezi::ToolbarTarget target{1, toolbar_owner.value_or(zezi::NodeKey{})};

    if (in_toolbar) {
        const zezi::ActionId action = zezi::toolbar_action_register(
            zezi::toolbar_action([shown, target, text = field.text](const zezi::ToolbarValue& value) {
                // Values other than text are ignored.
                const std::string* typed = std::get_if<std::string>(&value);
                if (!typed) return;
                *shown->borrow_mut() = *typed;
                // The item's record follows the box, so a rebuilt bar shows the typed text.
                zezi::toolbar_note_shown(target, zezi::ToolbarUpdate{kSearchId, zezi::tu::SetText{*typed}});
                // Set last, after both records. For typed "ab" the text effect then runs, finds
                // "ab" already in `shown` and sends nothing.
                text.set(*typed);
            }));
        zezi::ToolbarRecord record;
        record.id = kSearchId;
        record.label = props.placeholder;
        record.content = zezi::tb::Search{props.text, props.placeholder, props.suggestions};
        record.action = action;
        record.enabled = 1;
        record.region = 1;
        record.placement = 4;
        const std::uint64_t seq = zezi::toolbar_add_items_ungated(target, {std::move(record)});
        // The item goes by its sequence number when the owner is cleaned up.
        dv::on_cleanup([seq] { zezi::toolbar_remove_items(seq); });
    }

    // Separate from `shown`: this is the signal value the effect last handled, while `shown` also
    // moves when the user types.
    auto last_text = shared_cell(props.text);
    piece_effect(Priority::Binding, [text = field.text, last_text, shown, in_toolbar, target, nav] {
        const std::string value = text.get();
        if (*last_text->borrow() == value) return;
        dv::untracked([&] {
            bool send = false;
            {
                // The borrow ends with this block, before an update goes out and events may run
                // handlers that write to the same cell.
                auto known = shown->borrow_mut();
                if (*known != value) {
                    *known = value;
                    send = true;
                }
            }
            // This leaves only the inner function, so `last_text` is still brought up to date
            // below.
            if (!send) return;
            if (in_toolbar)
                zezi::toolbar_live_update(target, zezi::ToolbarUpdate{kSearchId, zezi::tu::SetText{value}});
            else
                send_to_view(nav, NavSearchChange::Text{value});
        });
        *last_text->borrow_mut() = value;
    });

    if (field.scope) {
        auto last_scope = shared_cell(props.scope);
        // Scope changes go to the navigation view in both placements; there is no toolbar variant.
        piece_effect(Priority::Binding, [scope = *field.scope, last_scope, nav] {
            const std::uint64_t value = scope.get();
            if (*last_scope->borrow() == value) return;
            dv::untracked([&] { send_to_view(nav, NavSearchChange::Scope{value}); });
            *last_scope->borrow_mut() = value;
        });
    }

    if (field.suggestion_source) {
        auto last_list = shared_cell(props.suggestions);
        piece_effect(Priority::Binding,
                     [text = field.text, source = field.suggestion_source, last_list, in_toolbar, target, nav] {
                         // Both the text and the signals read by the source are tracked, so a
                         // change in either computes the list again.
                         std::vector<std::string> list = (*source)(text.get());
                         // New text often gives the same suggestions; comparing the lists avoids
                         // sending them again.
                         if (*last_list->borrow() == list) return;
                         dv::untracked([&] {
                             if (in_toolbar)
                                 zezi::toolbar_live_update(target,
                                                           zezi::ToolbarUpdate{kSearchId, zezi::tu::SetSuggestions{list}});
                             else
                                 send_to_view(nav, NavSearchChange::Suggestions{list});
                         });
                         *last_list->borrow_mut() = std::move(list);
                     });
    }
}

}  // namespace zezi_pieces
