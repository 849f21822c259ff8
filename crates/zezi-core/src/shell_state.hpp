#pragma once
// The shell services' per-thread record: menus, toolbar, presentations,
// lifecycle handlers, windows and ambient values of one UI thread.
//
// It lives in its own thread slot beside the core `ThreadContext`, made with the
// context; the context's teardown releases what it holds (handlers, builders,
// signal handles) part by part, without calling anything. Each member has its own borrow flag, held only for
// one short read or write: every operation releases it before calling handlers,
// the tree or the reactive runtime, so those may call back into the shell.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core/thread_state.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/windows.hpp"

namespace zezi::detail {

struct InstalledToolbar {
    ToolbarTarget key;
    std::vector<ToolbarRecord> items;
};

struct ToolbarScopeFrame {
    NodeKey scope_node;
    NodeKey host_node;
    ToolbarGate gate;
    std::uint8_t region = 0;
};

struct ToolbarContribution {
    std::uint64_t seq = 0;
    ToolbarTarget owner;
    NodeKey host;
    std::vector<ToolbarRecord> items;
    ToolbarGate gate;
};

struct PendingPresentation {
    PresentSpec spec;
    std::shared_ptr<PresentSlot> slot;
};

struct CoverState {
    NodeKey node;
    std::shared_ptr<BorrowCell<bool>> dismissed;
};

struct PendingWindow {
    std::string title;
    ContentBuilder content;
};

struct WindowRecord {
    std::optional<std::string> identifier;
    WindowKind kind = WindowKind::Native;
    std::optional<PendingWindow> pending;  // kind Pending
    std::optional<CoverState> cover;       // kind Cover
    NodeKey id;
    OwnerKey owner;
    std::shared_ptr<BorrowCell<std::vector<std::function<void()>>>> close_callbacks;
    std::uint8_t auxiliary_copy = 0;
    std::uint8_t auxiliary = 0;
    std::uint8_t active = 0;
};

struct ShellState {
    // Menus.
    BorrowCell<std::vector<MenuEntry>> installed_menus;
    BorrowCell<std::vector<ActionId>> installed_ids;
    BorrowCell<std::unordered_map<ActionId, MenuHandler>> handlers;
    ActionId next_action_id = 1;
    ActionId settings_action = 0;
    ActionId new_window_action = 0;

    // Toolbar.
    BorrowCell<std::vector<InstalledToolbar>> installed_toolbars;
    BorrowCell<std::vector<ToolbarScopeFrame>> toolbar_scopes;
    BorrowCell<std::unordered_map<ActionId, ToolbarAction>> toolbar_actions;
    BorrowCell<std::unordered_map<std::uint64_t, ToolbarContribution>> contributions;
    std::uint64_t next_seq = 1;
    std::optional<NodeKey> toolbar_window_root;

    // Presentations.
    BorrowCell<std::unordered_map<std::uint64_t, PendingPresentation>> presentations;
    std::uint64_t next_present_id = 1;

    // Lifecycle.
    BorrowCell<std::unordered_map<std::uint8_t, std::vector<LifecycleHandler>>> lifecycle_handlers;
    BorrowCell<std::unordered_set<std::uint8_t>> lifecycle_warned;

    // Windows.
    BorrowCell<std::vector<WindowRecord>> windows;
    BorrowCell<std::optional<WindowConfig>> window_config;
    NodeKey main_window{0, 0};
    BorrowCell<ContentBuilder> window_content;
    BorrowCell<WindowCloseGuard> close_guard;
    // Notified when the window `current_window_owner` answers changes; made on
    // first tracked read, under the root owner.
    std::optional<duro_vereveza::Trigger> current_window_trigger;

    // Ambient values.
    BorrowCell<std::vector<std::pair<NodeKey, AmbientSignals>>> ambient_table;

    // Handler shield: nothing in this program adds a layer.
    BorrowCell<std::vector<std::uint64_t>> shield_layers_outer;
    BorrowCell<std::vector<std::uint64_t>> shield_layers;
    std::optional<duro_vereveza::Trigger> shield_trigger;
    std::uint64_t next_shield_id = 1;
};

ShellState& shell();

// Provided on each window's owner: what is built in a window finds its window's
// owner here (the navigation levels its pages register).
struct WindowOwnerMark {
    OwnerKey owner;
};

// The next id of the sequence menus and toolbar actions share; never 0.
ActionId next_action_id();

}  // namespace zezi::detail
