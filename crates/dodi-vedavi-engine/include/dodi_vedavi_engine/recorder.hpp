#pragma once
// The action recorder: turns what a person does in the running program (clicks,
// taps, text changes, toggles, selections, committed slider values, row
// activations on elements with an id, and route changes) into a replayable
// script of steps, a YAML document under the key "flow", and prints each action
// as one line on standard output.
//
// Two modes, switched on at start and never off: recording (steps are kept and
// the file is rewritten after every recorded action, through a sibling file
// renamed into place, so the file on disk is always a complete script) and the
// action log alone (lines only).
//
// Threading: UI thread only. The state is per thread; the observers take it for
// exclusive use, and an observer called while it is in use stops the program.
// The recorder only watches: it never changes the user interface.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dodi_vedavi/step.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/events.hpp"

namespace dodi_vedavi_engine {

struct RecorderState {
    bool recording = false;
    bool log_actions = false;
    // Only tap, input, toggle, select, set_value, activate and navigate.
    std::vector<dodi_vedavi::Step> steps;
    // One per step: the label shown as that step's comment.
    std::vector<std::optional<std::string>> labels;
    // The pump generation of the last step when it is a tap or a select.
    std::optional<std::uint64_t> input_gen;
    std::optional<std::string> last_click_id;
    std::optional<std::filesystem::path> path;
};

zezi::BorrowCell<RecorderState>& recorder_state();

// Starts recording to `path` (keeping what was recorded when already recording),
// writes the recording and installs the observers.
void recorder_start(std::filesystem::path path);
// Installs `observe_node_event` and `observe_navigation` on the calling thread.
void install_recorder_observers();

void observe_node_event(std::uint64_t target, const zezi::NativeEventKind& event);
void observe_navigation(const std::string& route, const std::optional<std::string>& title);

// The recording's text: the YAML document with each labelled step's comment.
std::string recording_text(std::span<const dodi_vedavi::Step> steps,
                           std::span<const std::optional<std::string>> labels);
// The YAML document alone ("flow: []" and a line feed without steps).
std::string recording_document(std::span<const dodi_vedavi::Step> steps);

// Block-style YAML of a JSON value (mappings, sequences, scalars), ending with a
// line feed; none for a value it cannot write (a top level that is no mapping).
std::optional<std::string> yaml_text(const dodi_vedavi::Json& document);

// The action log's line for a step, with its line feed.
std::string action_line(bool recording, const dodi_vedavi::Step& step, const std::optional<std::string>& label);

}  // namespace dodi_vedavi_engine
