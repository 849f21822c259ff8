/*
 * Carries a step from the calling thread to the main thread and brings its reply back, retrying
 * until the step's own limit has passed. An attempt posts a job holding a copy of the step and the
 * sending half of a one-reply slot, then blocks on that slot. On the main thread the step is
 * refused with a retryable reply while the tree is in use or absent, and is otherwise executed.
 * The two threads share the slot and an abandoned flag, which keeps a job from starting after its
 * caller has given up.
 */
#include "dodi_vedavi_engine/dispatch.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "dodi_vedavi_engine/executor.hpp"
#include "duro_vereveza/hooks.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/posting.hpp"

namespace dodi_vedavi_engine {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view still_starting = "the app is still starting";
constexpr std::string_view tree_busy =
    "the program is inside a tree operation (a window opening): the step waits for it to end";
// Limits beyond this are held as this: no step waits for more than a few years.
constexpr double longest_limit_secs = 1e8;

Clock::duration as_duration(double secs)
{
    // The cap comes before the cast because a value too large for the clock's integer ticks cannot
    // be converted with a defined result.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::min(secs, longest_limit_secs)));
}

// One attempt's answer channel: room for one reply; the waiting side also learns
// when the sending side is dropped without answering.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<Reply> reply;
    // Also set after a reply was sent, once the sender is destroyed, so the waiter must look at
    // `reply` first.
    bool sender_gone = false;
};

// Moving leaves the old sender with a null slot, so just the final holder reports `sender_gone`. A
// job destroyed unrun thereby wakes the waiter at once instead of leaving it to its time limit.
class AnswerSender {
public:
    explicit AnswerSender(std::shared_ptr<AnswerSlot> slot) : m_slot(std::move(slot)) {}
    AnswerSender(AnswerSender&&) = default;
    AnswerSender& operator=(AnswerSender&&) = delete;
    ~AnswerSender()
    {
        if (!m_slot) return;
        {
            std::lock_guard lock(m_slot->mutex);
            m_slot->sender_gone = true;
        }
        m_slot->changed.notify_all();
    }
    void send(Reply reply)
    {
        {
            std::lock_guard lock(m_slot->mutex);
            m_slot->reply = std::move(reply);
        }
        m_slot->changed.notify_all();
    }

private:
    std::shared_ptr<AnswerSlot> m_slot;
};

struct StepJob {
    dodi_vedavi::Step step;
    AnswerSender answer;
    std::shared_ptr<std::atomic<bool>> abandoned;
};

void run_step_job(StepJob job)
{
    // The caller has already reported a timeout, so a late run would act after the failure. A job
    // past this check runs to its end and its reply goes unread.
    if (job.abandoned->load()) return;
    try {
        job.answer.send(run_step_here(std::move(job.step)));
    } catch (...) {
        // The step's failure is its answer; the loop's containment still logs it
        // and resets the runtime.
        const std::string why = zezi::contained_failure_text("unknown failure");
        job.answer.send(reply_fail("the step failed on the main thread: " + why, Retry::No));
        throw;
    }
}

Reply attempt(const dodi_vedavi::Step& step, double wait_limit)
{
    // Before the back end runs there is nobody to post to: the program is starting.
    if (!duro_vereveza::main_poster_installed()) return reply_fail(still_starting, Retry::Yes);
    auto slot = std::make_shared<AnswerSlot>();
    auto abandoned = std::make_shared<std::atomic<bool>>(false);
    duro_vereveza::post_to_main(
        [job = StepJob{step, AnswerSender(slot), abandoned}]() mutable { run_step_job(std::move(job)); });
    std::unique_lock lock(slot->mutex);
    // The predicate is tested under the lock before sleeping, so an answer that came earlier is
    // not missed.
    slot->changed.wait_for(lock, as_duration(wait_limit), [&] { return slot->reply || slot->sender_gone; });
    // Tested before `sender_gone`, since a finished job sets both.
    if (slot->reply) return std::move(*slot->reply);
    abandoned->exchange(true);
    if (slot->sender_gone) return reply_fail(dropped_unrun_text, Retry::No);
    return reply_fail(no_response_text(wait_limit), Retry::No);
}

}  // namespace

double step_limit_secs(const dodi_vedavi::Step& step)
{
    const std::optional<double> own = std::visit(
        [](const auto& op) -> std::optional<double> {
            using Op = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<Op, dodi_vedavi::WaitFor> || std::is_same_v<Op, dodi_vedavi::WebEval> ||
                          std::is_same_v<Op, dodi_vedavi::AssertText>)
                return op.timeout_secs;
            return std::nullopt;
        },
        step);
    // A missing, zero or negative limit becomes 5 seconds.
    return own && *own > 0 ? *own : 5.0;
}

// Takes the whole text as a number of seconds or falls back to 30: "45" and "+45" give 45, while
// "45s", "0", "-3" and "inf" give 30. `from_chars` accepts no leading plus, so one is removed
// first.
double main_limit_secs(std::optional<std::string_view> text)
{
    if (!text) return 30;
    std::string_view digits = *text;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return 30;
    return std::isfinite(value) && value > 0 ? value : 30;
}

std::string no_response_text(double wait_limit_secs)
{
    return fmt::format(
        "main thread did not respond within {:.0f}s — raise DODI_VEDAVI_MAIN_TIMEOUT_SECS if this machine is just "
        "slow",
        wait_limit_secs);
}

Reply run_step_on_main(dodi_vedavi::Step step)
{
    const double step_limit = step_limit_secs(step);
    const Clock::time_point deadline = Clock::now() + as_duration(step_limit);
    const char* env = std::getenv("DODI_VEDAVI_MAIN_TIMEOUT_SECS");
    // The deadline uses the step's own limit, but one attempt may wait longer for a blocked main
    // thread: with a 10 second step and no variable set, retries stop after 10 seconds while a
    // single wait may last 30.
    const double wait_limit = std::max(step_limit, main_limit_secs(env ? std::optional<std::string_view>(env)
                                                                         : std::nullopt));
    for (;;) {
        Reply answer = attempt(step, wait_limit);
        // Tested after the attempt, so at least one is made, and on expiry the caller gets the
        // last retryable reply.
        if (answer.ok || !answer.retryable || Clock::now() > deadline) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Both refusals come before execution, so a refused step has had no effect and can be repeated
// whole.
Reply run_step_here(dodi_vedavi::Step step)
{
    // Posted work ran from inside a tree operation, whose tree it cannot touch.
    if (zezi::tree_in_use()) return reply_fail(tree_busy, Retry::Yes);
    if (!zezi::has_tree()) return reply_fail(still_starting, Retry::Yes);
    return execute_step(std::move(step));
}

}  // namespace dodi_vedavi_engine
