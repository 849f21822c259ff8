#pragma once
// Posted tasks: how work handed to the UI thread runs there, and the hooks that
// connect the reactive runtime to a UI loop.
//
//   // The back end (or a test's manual loop) connects its loop once, on the UI thread:
//   zezi::install_ui_hooks([&loop](zezi::LoopTask task) { loop.post(std::move(task)); });
//   // From then on, from any thread:
//   duro_vereveza::post_to_main([] { ... });   // runs later on the UI thread, FIFO
//
// Two containment layers: every task a loop runs goes through `run_posted_pair`
// (the FFI guard: an ERROR line, nothing else), and the tasks the hooks post (main
// poster, spawner, drain task) also through `run_posted_task` (a WARN line and
// `runtime_reset_after_panic`). Nothing unwinds into the loop.

#include <functional>
#include <string>
#include <utility>

#include "duro_vereveza/hooks.hpp"

namespace zezi {

// A one-shot task that may be sent to another thread.
using PostedTask = duro_vereveza::Task;
// What a loop runs: a task that cannot fail (it carries its own containment).
using LoopTask = std::move_only_function<void() noexcept>;
// A loop's raw post: callable from any thread; queues the task to run later on
// the UI thread, in the order posted, each exactly once, never before it returns.
using UiPost = std::function<void(LoopTask)>;

// The FFI guard around a directly posted task (frame requests, back-end
// callbacks): a failure is logged at ERROR under "zezi_spec::ffi_guard" as
// "panic contained at an FFI boundary: <text>" and goes no further; no reset.
void run_posted_pair(PostedTask task) noexcept;

// Runs a hook-posted task: a failure is logged at WARN under "revo_duvi" and the
// calling thread's reactive runtime is reset.
void run_posted_task(PostedTask task) noexcept;

// The text a containment boundary reports for the exception being handled: a
// `Panic`'s message, else `non_text` (any other exception included).
std::string contained_failure_text(const char* non_text);

// Installs, in this order: the main poster (process-wide, first install wins), the
// spawner (process-wide, first wins; one thread per task that sleeps, then posts)
// and the calling thread's drain scheduler (one drain task per burst of writes).
// Each posted task runs inside `run_posted_pair` and `run_posted_task`.
void install_ui_hooks(UiPost post_to_ui);

}  // namespace zezi
