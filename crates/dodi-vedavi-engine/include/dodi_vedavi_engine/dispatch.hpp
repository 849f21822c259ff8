#pragma once
// Main-thread step dispatch: carries one `Step` from the server thread to the UI
// thread and its `Reply` back.
//
// Threading: `run_step_on_main` runs on the server thread and blocks it; each
// attempt posts one task through the main poster and waits for its answer on a
// one-slot channel, so the UI thread never waits for the engine. A retryable
// answer is tried again every 100 ms until the step's limit passes. The UI thread
// only ever runs one short attempt at a time; an attempt the waiting side gave up
// on does nothing when it finally runs.

#include <optional>
#include <string>
#include <string_view>

#include "dodi_vedavi/step.hpp"
#include "dodi_vedavi_engine/reply.hpp"

namespace dodi_vedavi_engine {

// The step's own limit in seconds: "timeout_secs" of wait_for, web_eval and
// assert_text when present and above 0, else 5.
double step_limit_secs(const dodi_vedavi::Step& step);

// The least time one attempt waits for the UI thread: `text` (the value of
// `DODI_VEDAVI_MAIN_TIMEOUT_SECS`) when it is a finite decimal number above 0, else 30.
double main_limit_secs(std::optional<std::string_view> text);

// The answer when the UI thread does not answer an attempt in time.
std::string no_response_text(double wait_limit_secs);
// The answer when the UI thread drops an attempt without running it: the program
// is ending, or its last window is gone.
inline constexpr std::string_view dropped_unrun_text =
    "the main thread dropped the step unrun: the program is ending or has no window left";

// Runs the step on the UI thread, retrying retryable answers until the step's
// limit passes; always answers. Before the program can run steps (no main poster
// yet, no UI tree yet) the answer is "the app is still starting", retryable. A
// step that fails on the UI thread is answered with its failure's text.
Reply run_step_on_main(dodi_vedavi::Step step);

// One attempt's body on the UI thread: "the app is still starting" before the UI
// tree is installed, a retryable answer when it runs from inside a tree operation
// (a native call pumping the loop), otherwise the executor's answer.
Reply run_step_here(dodi_vedavi::Step step);

}  // namespace dodi_vedavi_engine
