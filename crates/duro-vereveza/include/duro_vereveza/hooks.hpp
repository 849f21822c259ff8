#pragma once
// Hooks through which the runtime reaches the UI thread. The back end installs
// them at start-up; tests install a manual loop's instead.
//
//   set_main_poster([](Task task) { ui_queue.push(std::move(task)); });  // once per process
//   post_to_main([] { ... });       // any thread: runs later on the UI thread, FIFO
//   set_drain_scheduler([] { post_drain_task(); });   // per thread, last wins
//
// `MainPoster` and `Spawner` are process-wide and set once (a second install is
// dropped); the drain scheduler and the task spawner are per thread and replaced
// by a later install. `post_to_main` is the only operation here callable off the
// UI thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <typeindex>

#include "duro_vereveza/runtime.hpp"

namespace duro_vereveza {

// A one-shot task that may be sent to another thread.
using Task = std::move_only_function<void()>;
// Must be callable from any thread, return at once, and run each task exactly
// once on the UI thread, in the order posted.
using MainPoster = std::function<void(Task)>;
// Runs the task on the UI thread after a delay in milliseconds.
using Spawner = std::function<void(std::uint32_t delay_ms, Task)>;

void set_main_poster(MainPoster poster);
void set_spawner(Spawner spawner);
// The installed spawner, or null. Nothing in the runtime calls it.
const Spawner* installed_spawner();

// Whether the process's main poster was installed.
bool main_poster_installed();

// Hands `task` to the UI thread through the main poster; stops the program when
// no poster is installed yet.
void post_to_main(Task task);

// The calling thread's drain scheduler: called once after a write that needs a
// drain (at most once between two drain rounds).
void set_drain_scheduler(std::function<void()> hook);

namespace detail {
void set_task_spawner_erased(std::shared_ptr<void> hook, std::type_index type);
std::shared_ptr<void> task_spawner_erased(std::type_index type);
}  // namespace detail

// The shell services' executor hook for this thread, stored as given and handed
// back to whoever asks with the same type; the runtime never calls it.
template <class Hook>
void set_task_spawner(std::shared_ptr<Hook> hook)
{
    detail::set_task_spawner_erased(std::move(hook), typeid(Hook));
}
template <class Hook>
std::shared_ptr<Hook> task_spawner()
{
    return std::static_pointer_cast<Hook>(detail::task_spawner_erased(typeid(Hook)));
}

}  // namespace duro_vereveza
