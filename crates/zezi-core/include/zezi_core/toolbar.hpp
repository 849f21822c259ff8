#pragma once
// Toolbars: the items that piece builds contribute to a host node (normally a
// window's root), composed per host and installed through the tree only when the
// composed list changed; live changes of single items go straight to the native
// toolbar. Toolbar records carry `ActionId`s: plain buttons and menus resolve
// through the menu registry (menu.hpp), toggles, segmented controls and search
// fields through the toolbar action table here. UI thread only.
//
//   ToolbarTarget owner = zezi::toolbar_current_target();
//   std::uint64_t seq = zezi::toolbar_add_items_ungated(owner, {record});
//   ...
//   zezi::toolbar_live_update(owner, ToolbarUpdate{"bold", tu::SetOn{1}});
//   zezi::toolbar_remove_items(seq);

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "zezi_core/events.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

using ToolbarValue = ev::ToolbarValue;
using ToolbarAction = std::shared_ptr<const std::function<void(const ToolbarValue&)>>;
// A region's visibility: its items are shown only while it answers true.
using ToolbarGate = std::shared_ptr<const std::function<bool()>>;

inline ToolbarAction toolbar_action(std::function<void(const ToolbarValue&)> f)
{
    return std::make_shared<const std::function<void(const ToolbarValue&)>>(std::move(f));
}

// The scope a contribution belongs to: kind 0 a window root, kind 1 a toolbar scope.
struct ToolbarTarget {
    std::uint32_t kind = 0;
    NodeKey node;
    friend bool operator==(const ToolbarTarget&, const ToolbarTarget&) = default;
};

// ---------------------------------------------------------------- action table

// Registers the action under a new id of the shared sequence.
ActionId toolbar_action_register(ToolbarAction action);
ToolbarAction toolbar_action_find(ActionId id);
// Runs the action inside a batch; an unknown id does nothing.
void toolbar_invoke_action(ActionId id, const ToolbarValue& value);
// Moves the action under `from` to `to`, replacing what `to` held.
void toolbar_action_rekey(ActionId from, ActionId to);
void toolbar_action_remove_all(std::vector<ActionId> ids);

// ---------------------------------------------------------------- scopes

// Opens a toolbar scope (navigation pieces, around the build of a region).
void toolbar_scope_push(NodeKey scope_node, NodeKey host_node, ToolbarGate gate, std::uint8_t region);
// Closes the innermost scope; nothing when none is open.
void toolbar_scope_pop();
ToolbarTarget toolbar_current_target();
ToolbarGate toolbar_scope_gate();
std::uint8_t toolbar_scope_region();
// The window whose content is being built, else the tree's main root.
NodeKey toolbar_root_node();
// Runs `f` with `root` as the window being built, restoring the previous one.
void with_toolbar_window_root(NodeKey root, const std::function<void()>& f);
std::optional<NodeKey> toolbar_window_root();

// ---------------------------------------------------------------- contributions

std::uint64_t toolbar_add_items(ToolbarTarget owner, std::vector<ToolbarRecord> items, ToolbarGate gate);
std::uint64_t toolbar_add_items_ungated(ToolbarTarget owner, std::vector<ToolbarRecord> items);
// An unknown `seq` drops the items.
void toolbar_replace_items(std::uint64_t seq, std::vector<ToolbarRecord> items);
void toolbar_remove_items(std::uint64_t seq);
// Drops every contribution hosted at `host`, without a rebuild.
void toolbar_forget_host(NodeKey host);
// Forgets the toolbar installed at `host` and answers its records.
std::vector<ToolbarRecord> toolbar_take_installed(NodeKey host);

void toolbar_live_update(ToolbarTarget owner, ToolbarUpdate update);
// Records a change that the native toolbar already shows (the user's own edit) in
// `owner`'s items, so that a later rebuild of the bar keeps it; nothing is sent.
void toolbar_note_shown(ToolbarTarget owner, ToolbarUpdate update);
// Shows `update` in the first installed item with its id, as a live update from
// the contribution holding it would. False when no installed item has the id.
bool toolbar_show_installed(ToolbarUpdate update);
// Re-composes every host and installs the lists that changed.
void toolbar_refresh();
// All installed records, list by list in order of installation.
std::vector<ToolbarRecord> toolbar_installed_records();
// Drops the toolbar actions of `old_records` that none of `new_records` uses.
void toolbar_unregister_stale(const std::vector<ToolbarRecord>& old_records,
                              const std::vector<ToolbarRecord>& new_records);
// The sidebar toggle's action: toggles the navigation view's pane.
void toolbar_toggle_sidebar(NodeKey node);

}  // namespace zezi
