#pragma once
// Per-thread presentation services: the dark-theme signal, the standard edit and
// history commands (their menu action ids and the hooks that carry them out, with
// the binding of Undo and Redo to a store's history), the layout direction, the
// automation flags, and building a window's content as that window.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"

namespace zezi {

// Whether a locale tag is written right to left: its primary subtag (before "-"
// or "_", ASCII case ignored) is one of ar, he, iw, fa, ur, ps, sd, ug, yi, dv, ku.
bool locale_is_rtl(std::string_view tag);
// Stores the layout direction: 0 left to right, 1 right to left.
void set_layout_direction(std::uint8_t direction);
// True for right-to-left layout. While the direction is undecided it is decided
// once from `ZEZI_LOCALE` (left to right when unset or not valid UTF-8).
bool layout_is_rtl();

// Tracked read of the dark-theme signal (created on first use from the tree's
// answer; no tree then stops the program).
bool ambient_is_dark();
// The back end's theme-change callback: refreshes the signal from the tree.
void theme_changed();

// Menu action ids of Cut 0, Copy 1, Paste 2, Select All 3 and of Undo 0, Redo 1;
// each command is registered once per thread, on first request.
std::uint64_t edit_action_id(std::uint8_t command);
std::uint64_t history_action_id(std::uint8_t command);
// Run the installed hook (none: nothing) with the byte inside one batch.
void run_edit_command(std::uint8_t command);
void run_history_command(std::uint8_t command);
// As `run_history_command`, answering whether a history hook was installed to run.
bool undo_redo(std::uint8_t command);
// Whether Undo (0) or Redo (1) of the bound history has something to do now, as
// the standard Edit menu shows it; true while no history is bound.
bool history_command_enabled(std::uint8_t command);
// Nothing in this program installs an edit-command hook; the seam exists for hosts.
void install_edit_hook(std::shared_ptr<const std::function<void(std::uint8_t)>> hook);
// A route requested by a native event.
void open_route_request(std::string_view route);

// The part of a model store's undo history the history commands use: undo and
// redo, and its four history signals.
struct UndoHistory {
    std::function<void()> undo;
    std::function<void()> redo;
    duro_vereveza::Signal<bool> can_undo;
    duro_vereveza::Signal<bool> can_redo;
    duro_vereveza::Signal<std::string> undo_title;
    duro_vereveza::Signal<std::string> redo_title;
};
// Undo (byte 0) and Redo (any other byte) now go to this history.
void install_undo_hook(std::shared_ptr<const UndoHistory> history);
// `install_undo_hook`, then an effect (class 0, current owner) that hands the
// history state to the tree whenever one of the four signals changes, and the
// menu bar to the back end again when Undo or Redo becomes possible or no longer is.
void bind_undo_history(std::shared_ptr<const UndoHistory> history);

// Three bytes in the low 24 bits, written by the automation engine.
void set_automation_flags(std::uint32_t packed);
std::uint32_t automation_flags();

// Builds content under `parent` with `window_root` as the window being built
// (toolbar placement and size classes resolve against it), restoring the previous
// one afterwards, also when the build fails.
void build_in_window(NodeKey window_root, const std::function<void(NodeKey parent)>& build, NodeKey parent);

}  // namespace zezi
