#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "platform_loop/main_loop.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/posting.hpp"

namespace zezi_platform {
namespace {

// A real GMainContext run by its own thread, the test's "UI thread". A watchdog
// source ends a run that never quits, so a broken loop fails instead of hanging.
class LoopThread {
public:
    LoopThread() : m_context(g_main_context_new()), m_loop(m_context) {}
    ~LoopThread() { g_main_context_unref(m_context); }

    // Starts the loop thread; `on_start` runs on it first, inside the loop.
    template <class F>
    void start(F on_start)
    {
        m_thread = std::thread([this, on_start = std::move(on_start)]() mutable {
            m_ui_thread = std::this_thread::get_id();
            GSource* watchdog = g_timeout_source_new_seconds(20);
            g_source_set_callback(watchdog, &LoopThread::on_watchdog, this, nullptr);
            g_source_attach(watchdog, m_context);
            m_loop.post([&on_start]() noexcept { on_start(); });
            m_loop.run();
            g_source_destroy(watchdog);
            g_source_unref(watchdog);
        });
    }
    void join() { m_thread.join(); }

    MainLoop& loop() { return m_loop; }
    std::thread::id ui_thread() const { return m_ui_thread; }
    bool timed_out() const { return m_timed_out; }

private:
    static gboolean on_watchdog(gpointer self) noexcept
    {
        auto* loop_thread = static_cast<LoopThread*>(self);
        loop_thread->m_timed_out = true;
        loop_thread->m_loop.quit();
        return G_SOURCE_REMOVE;
    }

    GMainContext* m_context;
    MainLoop m_loop;
    std::thread m_thread;
    std::atomic<std::thread::id> m_ui_thread;
    std::atomic<bool> m_timed_out{false};
};

TEST(MainLoop, PostsFromSeveralThreadsRunInOrderOnTheLoopThread)
{
    LoopThread ui;
    constexpr int kThreads = 4, kPerThread = 100;
    std::mutex order_mutex;  // makes the posting order observable
    int next = 0;
    std::vector<int> ran;
    std::vector<std::thread::id> ran_on;
    std::atomic<bool> started{false};
    ui.start([&] { started = true; });
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i) {
                std::lock_guard lock(order_mutex);
                const int seq = next++;
                ui.loop().post([&ran, &ran_on, seq]() noexcept {
                    ran.push_back(seq);
                    ran_on.push_back(std::this_thread::get_id());
                });
            }
        });
    }
    for (auto& poster : posters) poster.join();
    ui.loop().post([&]() noexcept { ui.loop().quit(); });
    ui.join();
    ASSERT_FALSE(ui.timed_out());
    std::vector<int> expected(kThreads * kPerThread);
    for (int i = 0; i < kThreads * kPerThread; ++i) expected[i] = i;
    EXPECT_EQ(ran, expected);
    for (const auto id : ran_on) EXPECT_EQ(id, ui.ui_thread());
}

TEST(MainLoop, ATaskPostedFromTheLoopThreadNeverRunsInsidePost)
{
    LoopThread ui;
    std::vector<std::string> events;
    ui.start([&] {
        ui.loop().post([&]() noexcept {
            events.push_back("second");
            ui.loop().quit();
        });
        events.push_back("first returned from posting");
    });
    ui.join();
    ASSERT_FALSE(ui.timed_out());
    EXPECT_EQ(events, (std::vector<std::string>{"first returned from posting", "second"}));
}

TEST(MainLoop, TasksStillQueuedWhenTheLoopGoesAreReleasedUnrun)
{
    GMainContext* context = g_main_context_new();
    auto token = std::make_shared<int>(0);
    bool ran = false;
    {
        MainLoop loop(context);
        loop.post([&ran, token]() noexcept { ran = true; });
        EXPECT_EQ(token.use_count(), 2);
    }
    EXPECT_EQ(token.use_count(), 1);
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_FALSE(ran);
    g_main_context_unref(context);
}

// The runtime's hooks on the real loop: post_to_main from other threads, the
// drain task, and a failing task contained with one warning and a reset.
TEST(MainLoop, CarriesTheRuntimeHooks)
{
    zezi::testing::LogCapture log;
    LoopThread ui;
    std::vector<std::string> events;
    std::promise<void> ready;
    duro_vereveza::Signal<int> count{};
    ui.start([&] {
        zezi::install_ui_hooks([&ui](zezi::LoopTask task) { ui.loop().post(std::move(task)); });
        count = duro_vereveza::signal_new(0);
        (void)duro_vereveza::effect_new([&] { events.push_back("effect saw " + std::to_string(count.get())); }, 1);
        ready.set_value();
    });
    // The hooks are installed on the UI thread; wait (bounded) until they are.
    ASSERT_EQ(ready.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    std::thread([&] {
        // The three tasks are queued together on the UI thread, so the drain task the
        // first one asks for lands behind the other two whatever the timing.
        duro_vereveza::post_to_main([&] {
            duro_vereveza::post_to_main([&] {
                count.set(1);
                count.set(2);  // one drain task for both writes
                events.push_back("writes done");
            });
            duro_vereveza::post_to_main([] { zezi::panic("task failed"); });
            duro_vereveza::post_to_main([&] {
                events.push_back("after the failure");
                count.set(3);
                duro_vereveza::post_to_main([&] { ui.loop().quit(); });
            });
        });
    }).join();
    ui.join();
    ASSERT_FALSE(ui.timed_out());
    // The drain task asked for by the writes is queued behind the failing task,
    // whose reset drops the pending effect; the next write runs it again.
    EXPECT_EQ(events,
              (std::vector<std::string>{"effect saw 0", "writes done", "after the failure", "effect saw 3"}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "WARN  revo_duvi: a posted main-thread task panicked and was contained — the app "
                               "continues, but reactive/UI state may be inconsistent until the next interaction. "
                               "Cause: task failed"}));
}

}  // namespace
}  // namespace zezi_platform
