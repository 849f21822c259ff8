/*
 * Keeps each host node's toolbar in step with the items that different owners contribute to it.
 * Contributions sit in the shared shell state under rising sequence numbers; adding, replacing or
 * removing one runs toolbar_rebuild, which either moves new closures onto the installed action ids
 * or releases stale actions and calls toolbar_refresh. The refresh composes a list per host,
 * compares it with the installed copy and sends the tree the lists that differ. Live updates take
 * a shorter path and patch contributions, installed copy and native toolbar in place. Table
 * borrows end before action closures run or the tree is entered.
 */
#include "zezi_core/toolbar.hpp"

#include <algorithm>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/menu.hpp"
#include "shell_state.hpp"

namespace zezi {

using detail::shell;
using detail::ToolbarContribution;

// Action ids take part in this comparison, so two records whose closures were registered
// separately differ here; same_lists passes both through normalised first when that must not
// count.
bool toolbar_record_eq(const ToolbarRecord& a, const ToolbarRecord& b)
{
    return a.enabled == b.enabled && a.action == b.action && a.flag_a == b.flag_a && a.id == b.id &&
           a.content == b.content && a.label == b.label && a.tooltip == b.tooltip && a.icon == b.icon &&
           a.placement == b.placement && a.flag_b == b.flag_b && a.region == b.region;
}

// ---------------------------------------------------------------- action table

ActionId toolbar_action_register(ToolbarAction action)
{
    const ActionId id = detail::next_action_id();
    // Declared outside the borrow's block, so a closure displaced from the slot is destroyed after
    // the table is released; its destructor may run code that borrows the table again.
    ToolbarAction dropped;
    {
        auto table = shell().toolbar_actions.borrow_mut();
        dropped = std::exchange((*table)[id], std::move(action));
    }
    return id;
}

// Returns the handle by value, null for an unknown id. The borrow ends with the return, so
// toolbar_invoke_action runs the closure with the table free and the closure may register or
// remove actions, its own included.
ToolbarAction toolbar_action_find(ActionId id)
{
    auto table = shell().toolbar_actions.borrow();
    auto it = table->find(id);
    return it == table->end() ? nullptr : it->second;
}

void toolbar_invoke_action(ActionId id, const ToolbarValue& value)
{
    ToolbarAction action = toolbar_action_find(id);
    if (!action) return;
    duro_vereveza::batch([&] { (*action)(value); });
}

// Moves a closure to another id and drops the one that was there. An unknown source id changes
// nothing, so the entry under the target id then stays.
void toolbar_action_rekey(ActionId from, ActionId to)
{
    ToolbarAction dropped;
    {
        auto table = shell().toolbar_actions.borrow_mut();
        auto it = table->find(from);
        if (it == table->end()) return;
        ToolbarAction moving = std::move(it->second);
        // The old entry goes before the new one is made: the insertion may invalidate the
        // iterator, and with equal ids a later erase would delete the closure just stored.
        table->erase(it);
        dropped = std::exchange((*table)[to], std::move(moving));
    }
}

// Ids that are not in the table are skipped, which also makes a repeated id harmless. The closures
// gather in a vector that outlives the borrow.
void toolbar_action_remove_all(std::vector<ActionId> ids)
{
    std::vector<ToolbarAction> dropped;
    {
        auto table = shell().toolbar_actions.borrow_mut();
        for (const ActionId id : ids) {
            auto it = table->find(id);
            if (it == table->end()) continue;
            dropped.push_back(std::move(it->second));
            table->erase(it);
        }
    }
}

// ---------------------------------------------------------------- scopes

void toolbar_scope_push(NodeKey scope_node, NodeKey host_node, ToolbarGate gate, std::uint8_t region)
{
    shell().toolbar_scopes.borrow_mut()->push_back({scope_node, host_node, std::move(gate), region});
}

void toolbar_scope_pop()
{
    // Locals are destroyed in reverse order, so the borrow declared below ends before the popped
    // frame and its gate are destroyed.
    std::optional<detail::ToolbarScopeFrame> dropped;
    auto scopes = shell().toolbar_scopes.borrow_mut();
    if (scopes->empty()) return;
    dropped = std::move(scopes->back());
    scopes->pop_back();
}

// A window root set through with_toolbar_window_root takes precedence over the tree's own root.
NodeKey toolbar_root_node()
{
    if (std::optional<NodeKey> root = shell().toolbar_window_root) return *root;
    return with_tree([](UiTree& tree) { return tree.root_node(); });
}

// Kind 1 names the innermost scope's node and kind 0 the root. The inner block releases the scope
// stack before toolbar_root_node may enter the tree.
ToolbarTarget toolbar_current_target()
{
    {
        auto scopes = shell().toolbar_scopes.borrow();
        if (!scopes->empty()) return ToolbarTarget{1, scopes->back().scope_node};
    }
    return ToolbarTarget{0, toolbar_root_node()};
}

ToolbarGate toolbar_scope_gate()
{
    auto scopes = shell().toolbar_scopes.borrow();
    return scopes->empty() ? nullptr : scopes->back().gate;
}

std::uint8_t toolbar_scope_region()
{
    auto scopes = shell().toolbar_scopes.borrow();
    return scopes->empty() ? 0 : scopes->back().region;
}

void with_toolbar_window_root(NodeKey root, const std::function<void()>& f)
{
    // The destructor puts the former root back even when f throws, and nested calls unwind in
    // order: with A set, a call for B shows B inside f and A afterwards.
    struct Restore {
        std::optional<NodeKey> saved;
        ~Restore() { shell().toolbar_window_root = saved; }
    } restore{std::exchange(shell().toolbar_window_root, root)};
    f();
}

std::optional<NodeKey> toolbar_window_root() { return shell().toolbar_window_root; }

// ---------------------------------------------------------------- composition

namespace {

// Placements 1, 2, 0 and 3 sort in that order and other values come last. Items placed 0, 3, 1, 0
// come out as 1, 0, 0, 3, with the two zeros in their former order.
int placement_rank(std::uint8_t placement)
{
    switch (placement) {
    case 1: return 0;
    case 2: return 1;
    case 0: return 2;
    case 3: return 3;
    default: return 4;
    }
}

// The items of the matching contributions, older contributions first, then
// stably grouped by placement rank.
template <class Match>
std::vector<ToolbarRecord> compose(Match match)
{
    // The match runs while the contributions are being iterated, gates included, so a gate must
    // not add, replace or remove contributions. Items are copied out, which lets the sorting below
    // work without the borrow.
    std::vector<std::pair<std::uint64_t, std::vector<ToolbarRecord>>> picked;
    {
        auto contributions = shell().contributions.borrow();
        for (const auto& [seq, c] : *contributions) {
            if (match(c)) picked.emplace_back(seq, c.items);
        }
    }
    // Sorting by sequence number makes the result independent of the container's own iteration
    // order.
    std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ToolbarRecord> items;
    for (auto& [seq, list] : picked) {
        for (ToolbarRecord& r : list) items.push_back(std::move(r));
    }
    std::stable_sort(items.begin(), items.end(), [](const ToolbarRecord& a, const ToolbarRecord& b) {
        return placement_rank(a.placement) < placement_rank(b.placement);
    });
    return items;
}

// Builds what a host should show now: contributions to it from all owners, where a null gate
// counts as open.
std::vector<ToolbarRecord> compose_host(NodeKey host)
{
    return compose([&](const ToolbarContribution& c) {
        if (c.host != host) return false;
        // The caller's observer must not subscribe to what the gate reads.
        return !c.gate || duro_vereveza::untracked([&] { return (*c.gate)(); });
    });
}

// Gates are not asked here, so items hidden by a closed gate are still included; toolbar_rebuild
// relies on that to keep their actions registered.
std::vector<ToolbarRecord> owner_items(ToolbarTarget owner)
{
    return compose([&](const ToolbarContribution& c) { return c.owner == owner; });
}

// No entry and an entry with an empty list are different answers: toolbar_refresh sends a host's
// first list even if it is empty, but does not send an empty one again.
std::optional<std::vector<ToolbarRecord>> installed_for(ToolbarTarget key)
{
    auto installed = shell().installed_toolbars.borrow();
    for (const auto& entry : *installed) {
        if (entry.key == key) return entry.items;
    }
    return std::nullopt;
}

void store_installed(ToolbarTarget key, std::vector<ToolbarRecord> items)
{
    // Declared before the borrow so that the replaced records are destroyed after it is released.
    // One entry per key is kept, updated in place if it exists.
    std::vector<ToolbarRecord> dropped;
    auto installed = shell().installed_toolbars.borrow_mut();
    for (auto& entry : *installed) {
        if (entry.key == key) {
            dropped = std::exchange(entry.items, std::move(items));
            return;
        }
    }
    installed->push_back({key, std::move(items)});
}

// Action ids count only for presence: an item that gains or loses its action is
// a different control, never one whose closure is re-keyed.
ToolbarRecord normalised(ToolbarRecord r)
{
    r.action = r.action != 0 ? 1 : 0;
    if (auto* menu = std::get_if<tb::Menu>(&r.content)) menu_normalise_actions(menu->entries);
    // Search text and suggestions are left out of the match, so a rebuild that differs in nothing
    // else stays on the re-keying path and does not send a new list to the tree.
    if (auto* search = std::get_if<tb::Search>(&r.content)) {
        search->text.clear();
        search->suggestions.clear();
    }
    return r;
}

// Compares position by position, so the same records in another order count as different.
bool same_lists(const std::vector<ToolbarRecord>& a, const std::vector<ToolbarRecord>& b, bool normalise)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const bool eq = normalise ? toolbar_record_eq(normalised(a[i]), normalised(b[i])) : toolbar_record_eq(a[i], b[i]);
        if (!eq) return false;
    }
    return true;
}

// Picks the host of the owner's oldest contribution, the one with the lowest sequence number, or
// nothing if the owner has no contributions.
std::optional<NodeKey> host_of_owner(ToolbarTarget owner)
{
    auto contributions = shell().contributions.borrow();
    std::optional<std::pair<std::uint64_t, NodeKey>> first;
    for (const auto& [seq, c] : *contributions) {
        if (c.owner == owner && (!first || seq < first->first)) first.emplace(seq, c.host);
    }
    if (!first) return std::nullopt;
    return first->second;
}

// Runs after an owner's contributions changed. If the new list matches the installed one apart
// from ids, the controls on screen can stay and only their closures move; otherwise stale actions
// are released and toolbar_refresh decides what to send.
void toolbar_rebuild(ToolbarTarget owner)
{
    std::vector<ToolbarRecord> fresh = owner_items(owner);
    if (std::optional<std::vector<ToolbarRecord>> old = installed_for(owner); old && same_lists(fresh, *old, true)) {
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            ToolbarRecord& f = fresh[i];
            const ToolbarRecord& o = (*old)[i];
            if (f.action != o.action) {
                // The tree gets no new list on this path, so the shown control keeps its old id.
                // If it was installed with 7 and the fresh closure has 12, the closure moves to 7
                // and the one stored there before is dropped.
                toolbar_action_rekey(f.action, o.action);
                if (f.action != 0 && o.action != 0) menu_registry_move(f.action, o.action);
                f.action = o.action;
            }
            auto* fm = std::get_if<tb::Menu>(&f.content);
            const auto* om = std::get_if<tb::Menu>(&o.content);
            if (fm && om) menu_ids_adopt(fm->entries, om->entries);
        }
        store_installed(owner, std::move(fresh));
        return;
    }
    // An owner without contributions has no host to compare with; the refresh then clears toolbars
    // whose host has lost its last contribution.
    const std::optional<NodeKey> host = host_of_owner(owner);
    if (!host) {
        toolbar_refresh();
        return;
    }
    // Copied before the refresh replaces the installed list, as it is the record of which actions
    // the toolbar was showing.
    const std::vector<ToolbarRecord> shown = installed_for(ToolbarTarget{0, *host}).value_or(std::vector<ToolbarRecord>{});
    std::vector<ToolbarRecord> wanted = std::move(fresh);
    // The owner's own items are already in the list regardless of gates, and the composed host
    // adds those of other owners. An action in either part survives, so a gated item still works
    // once its gate opens.
    for (ToolbarRecord& r : compose_host(*host)) wanted.push_back(std::move(r));
    toolbar_unregister_stale(shown, wanted);
    toolbar_refresh();
}

// Changes the first record with the update's id. An unknown id, or a change that does not fit the
// record's content type, leaves the list as it was.
void apply_update(std::vector<ToolbarRecord>& records, const ToolbarUpdate& update)
{
    auto it = std::find_if(records.begin(), records.end(), [&](const ToolbarRecord& r) { return r.id == update.id; });
    if (it == records.end()) return;
    ToolbarRecord& r = *it;
    std::visit(
        [&](const auto& change) {
            using C = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<C, tu::SetText>) {
                if (auto* s = std::get_if<tb::Search>(&r.content)) s->text = change.text;
            } else if constexpr (std::is_same_v<C, tu::SetOn>) {
                if (auto* t = std::get_if<tb::Toggle>(&r.content)) t->on = change.on;
            } else if constexpr (std::is_same_v<C, tu::SetSelected>) {
                auto* g = std::get_if<tb::Segmented>(&r.content);
                // With three segments, index 3 is ignored and the earlier selection stays.
                if (g && change.index < g->segments.size()) g->selected = change.index;
            } else if constexpr (std::is_same_v<C, tu::SetEnabled>) {
                r.enabled = change.enabled;
            } else {
                if (auto* s = std::get_if<tb::Search>(&r.content)) s->suggestions = change.suggestions;
            }
        },
        update.change);
}

}  // namespace

// ---------------------------------------------------------------- contributions

std::uint64_t toolbar_add_items(ToolbarTarget owner, std::vector<ToolbarRecord> items, ToolbarGate gate)
{
    // Items go to the innermost scope's host, or to the root if no scope is open. The borrow ends
    // before the root lookup, which may enter the tree.
    std::optional<NodeKey> host;
    {
        auto scopes = shell().toolbar_scopes.borrow();
        if (!scopes->empty()) host = scopes->back().host_node;
    }
    if (!host) host = toolbar_root_node();
    detail::ShellState& s = shell();
    // The number fixes the contribution's age for ordering and is also the handle that
    // toolbar_replace_items and toolbar_remove_items take.
    const std::uint64_t seq = s.next_seq++;
    s.contributions.borrow_mut()->emplace(seq, ToolbarContribution{seq, owner, *host, std::move(items), std::move(gate)});
    toolbar_rebuild(owner);
    return seq;
}

std::uint64_t toolbar_add_items_ungated(ToolbarTarget owner, std::vector<ToolbarRecord> items)
{
    return toolbar_add_items(owner, std::move(items), nullptr);
}

// Keeps the sequence number and with it the contribution's place among the others. An unknown
// number returns without a rebuild.
void toolbar_replace_items(std::uint64_t seq, std::vector<ToolbarRecord> items)
{
    ToolbarTarget owner;
    {
        auto contributions = shell().contributions.borrow_mut();
        auto it = contributions->find(seq);
        if (it == contributions->end()) return;
        // The swap leaves the old records in the parameter, so they are destroyed outside the
        // borrow.
        std::swap(it->second.items, items);
        owner = it->second.owner;
    }
    items.clear();  // the replaced records go before the rebuild
    toolbar_rebuild(owner);
}

void toolbar_remove_items(std::uint64_t seq)
{
    std::optional<ToolbarContribution> removed;
    {
        auto contributions = shell().contributions.borrow_mut();
        auto it = contributions->find(seq);
        if (it == contributions->end()) return;
        removed = std::move(it->second);
        contributions->erase(it);
    }
    // The owner is copied out first because the reset destroys the contribution before the rebuild
    // runs.
    const ToolbarTarget owner = removed->owner;
    removed.reset();
    toolbar_rebuild(owner);
}

// Drops the host's contributions without a rebuild. Its installed entry stays, so a later
// toolbar_refresh would treat the host as orphaned unless toolbar_take_installed removes that
// entry first.
void toolbar_forget_host(NodeKey host)
{
    std::vector<ToolbarContribution> dropped;
    auto contributions = shell().contributions.borrow_mut();
    for (auto it = contributions->begin(); it != contributions->end();) {
        if (it->second.host == host) {
            dropped.push_back(std::move(it->second));
            it = contributions->erase(it);
        } else {
            ++it;
        }
    }
}

// Hands the installed records to the caller and forgets them. Neither the native toolbar nor the
// action table is touched.
std::vector<ToolbarRecord> toolbar_take_installed(NodeKey host)
{
    std::vector<ToolbarRecord> taken;
    auto installed = shell().installed_toolbars.borrow_mut();
    const ToolbarTarget key{0, host};
    for (auto it = installed->begin(); it != installed->end();) {
        if (it->key == key) {
            for (ToolbarRecord& r : it->items) taken.push_back(std::move(r));
            it = installed->erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

namespace {

enum class NativeSend { Yes, No };

// Patches the owner's contributions and the host's installed list alike. If only the installed
// list changed, the next refresh would compose the old value, see a difference and send that old
// value to the tree.
void apply_live_update(ToolbarTarget owner, ToolbarUpdate update, NativeSend send)
{
    std::optional<NodeKey> host;
    {
        auto contributions = shell().contributions.borrow_mut();
        for (auto& [seq, c] : *contributions) {
            if (!(c.owner == owner)) continue;
            apply_update(c.items, update);
            host = c.host;
        }
    }
    if (!host) return;
    {
        auto installed = shell().installed_toolbars.borrow_mut();
        for (auto& entry : *installed) {
            if (entry.key == ToolbarTarget{0, *host}) {
                apply_update(entry.items, update);
                break;
            }
        }
    }
    if (send == NativeSend::Yes) with_tree([&](UiTree& tree) { tree.update_toolbar(*host, std::move(update)); });
}

}  // namespace

void toolbar_live_update(ToolbarTarget owner, ToolbarUpdate update)
{
    apply_live_update(owner, std::move(update), NativeSend::Yes);
}

// Records a state without sending it to the tree, which keeps later comparisons in toolbar_refresh
// correct.
void toolbar_note_shown(ToolbarTarget owner, ToolbarUpdate update)
{
    apply_live_update(owner, std::move(update), NativeSend::No);
}

// Finds the owner from the item id alone: first an installed host list that holds the id, then the
// oldest contribution to that host that holds it. Returns false if either search fails.
bool toolbar_show_installed(ToolbarUpdate update)
{
    const auto holds_id = [&](const std::vector<ToolbarRecord>& items) {
        return std::any_of(items.begin(), items.end(), [&](const ToolbarRecord& r) { return r.id == update.id; });
    };
    std::optional<NodeKey> host;
    {
        auto installed = shell().installed_toolbars.borrow();
        for (const auto& entry : *installed) {
            if (entry.key.kind == 0 && holds_id(entry.items)) {
                host = entry.key.node;
                break;
            }
        }
    }
    if (!host) return false;
    std::optional<ToolbarTarget> owner;
    {
        auto contributions = shell().contributions.borrow();
        std::uint64_t first = 0;
        for (const auto& [seq, c] : *contributions) {
            if (c.host == *host && holds_id(c.items) && (!owner || seq < first)) {
                owner = c.owner;
                first = seq;
            }
        }
    }
    if (!owner) return false;
    toolbar_live_update(*owner, std::move(update));
    return true;
}

// Brings every host up to date. Hosts are visited in the order of their oldest contribution, each
// once, and the comparison includes action ids because a list sent earlier carries them.
void toolbar_refresh()
{
    std::vector<std::pair<std::uint64_t, NodeKey>> by_seq;
    {
        auto contributions = shell().contributions.borrow();
        for (const auto& [seq, c] : *contributions) by_seq.emplace_back(seq, c.host);
    }
    std::sort(by_seq.begin(), by_seq.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<NodeKey> hosts;
    for (const auto& [seq, host] : by_seq) {
        if (std::find(hosts.begin(), hosts.end(), host) == hosts.end()) hosts.push_back(host);
    }
    for (const NodeKey host : hosts) {
        std::vector<ToolbarRecord> list = compose_host(host);
        const std::optional<std::vector<ToolbarRecord>> installed = installed_for(ToolbarTarget{0, host});
        if (installed && same_lists(list, *installed, false)) continue;
        // The store takes a copy first, since the list itself is moved into the tree on the next
        // line.
        store_installed(ToolbarTarget{0, host}, list);
        with_tree([&](UiTree& tree) { tree.set_toolbar_items(host, std::move(list)); });
    }
    // A host whose contributions all went away is cleared: its toolbar emptied
    // and the actions it showed released.
    std::vector<NodeKey> orphaned;
    {
        auto installed = shell().installed_toolbars.borrow();
        for (const auto& entry : *installed) {
            // Lists that are already empty are skipped, so a cleared host is not cleared again.
            // Hosts are collected first because clearing them needs a mutable borrow of this
            // table.
            if (entry.key.kind != 0 || entry.items.empty()) continue;
            if (std::find(hosts.begin(), hosts.end(), entry.key.node) == hosts.end()) orphaned.push_back(entry.key.node);
        }
    }
    for (const NodeKey host : orphaned) {
        const std::vector<ToolbarRecord> shown = installed_for(ToolbarTarget{0, host}).value_or(std::vector<ToolbarRecord>{});
        store_installed(ToolbarTarget{0, host}, {});
        toolbar_unregister_stale(shown, {});
        with_tree([&](UiTree& tree) { tree.set_toolbar_items(host, {}); });
    }
}

std::vector<ToolbarRecord> toolbar_installed_records()
{
    std::vector<ToolbarRecord> all;
    auto installed = shell().installed_toolbars.borrow();
    for (const auto& entry : *installed) all.insert(all.end(), entry.items.begin(), entry.items.end());
    return all;
}

// Releases actions that the old records used and the new ones do not. Old ids 3, 4 and new ids 4,
// 9 remove 3; id 0 means no action and is passed over.
void toolbar_unregister_stale(const std::vector<ToolbarRecord>& old_records,
                              const std::vector<ToolbarRecord>& new_records)
{
    std::vector<ActionId> kept;
    for (const ToolbarRecord& r : new_records) kept.push_back(r.action);
    std::vector<ActionId> stale;
    for (const ToolbarRecord& r : old_records) {
        if (r.action != 0 && std::find(kept.begin(), kept.end(), r.action) == kept.end()) stale.push_back(r.action);
    }
    if (!stale.empty()) toolbar_action_remove_all(std::move(stale));
}

void toolbar_toggle_sidebar(NodeKey node)
{
    with_tree([&](UiTree& tree) { tree.toggle_sidebar(node); });
}

}  // namespace zezi
