/*
 * Keeps exceptions from posted tasks out of the UI loop and connects the reactive runtime to that
 * loop. install_ui_hooks gives the runtime three hooks, for immediate tasks, delayed tasks and
 * drain turns. Each wraps its work with hook_posted before posting it, so run_posted_task logs a
 * failure and resets the runtime.
 */
#include "zezi_core/posting.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <thread>

#include "duro_vereveza/effect.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"

namespace zezi {

// Rethrows the exception being handled, so it must be called from within a catch block; elsewhere
// the bare throw would terminate the program.
std::string contained_failure_text(const char* non_text)
{
    try {
        throw;
    } catch (const Panic& e) {
        return e.what();
    } catch (...) {
        // Only a programming-error stop carries a message meant for the log.
        return non_text;
    }
}

void run_posted_pair(PostedTask task) noexcept
{
    try {
        task();
    } catch (...) {
        try {
            const std::string text = contained_failure_text("<non-string panic>");
            ZEZI_ERROR("zezi_spec::ffi_guard", "panic contained at an FFI boundary: {}", text);
        } catch (...) {
            // Logging never fails the loop.
        }
    }
}

void run_posted_task(PostedTask task) noexcept
{
    try {
        task();
    } catch (...) {
        try {
            const std::string text = contained_failure_text("unknown panic");
            ZEZI_WARN("revo_duvi",
                      "a posted main-thread task panicked and was contained — the app continues, but reactive/UI "
                      "state may be inconsistent until the next interaction. Cause: {}",
                      text);
        } catch (...) {
        }
        // A separate try block lets the reset run even when logging has thrown.
        try {
            duro_vereveza::runtime_reset_after_panic();
        } catch (...) {
            // Only possible when the runtime is gone (thread teardown): nothing to reset.
        }
    }
}

namespace {

LoopTask hook_posted(PostedTask task)
{
    // Running the wrapper moves the task out, so it is good for one run.
    return [task = std::move(task)]() mutable noexcept {
        run_posted_pair([&task]() mutable { run_posted_task(std::move(task)); });
    };
}

}  // namespace

void install_ui_hooks(UiPost post_to_ui)
{
    // Shared because the three hooks and any sleeping threads need it after this function returns.
    auto post = std::make_shared<const UiPost>(std::move(post_to_ui));
    duro_vereveza::set_main_poster([post](PostedTask task) { (*post)(hook_posted(std::move(task))); });
    duro_vereveza::set_spawner([post](std::uint32_t delay_ms, PostedTask task) {
        // The detached thread sleeps and then posts, so post_to_ui must accept calls from other
        // threads.
        std::thread([post, delay_ms, task = std::move(task)]() mutable {
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            (*post)(hook_posted(std::move(task)));
        }).detach();
    });
    duro_vereveza::set_drain_scheduler([post] { (*post)(hook_posted([] { duro_vereveza::drain_turn(); })); });
}

}  // namespace zezi
