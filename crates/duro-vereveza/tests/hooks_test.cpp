/*
 * Checks the hooks through which a host drives the runtime: the main poster, the spawner, the
 * drain scheduler and the task spawner. The first two sit in process-wide slots where the first
 * install wins, so a test that needs an empty slot has to run before one that fills it. The other
 * two are tested on a fresh thread, and there the last install wins.
 */
#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "duro_vereveza/duro_vereveza.hpp"
#include "zezi_base_testing/fresh_thread.hpp"

namespace duro_vereveza {
namespace {

using zezi::testing::on_fresh_thread;

// The process-wide slots are set once per test process.
struct Queue {
    std::mutex mutex;
    std::deque<std::pair<std::string, Task>> tasks;
};

TEST(MainPoster, PostingBeforeOneIsInstalledIsAProgrammingError)
{
    try {
        post_to_main([] {});
        FAIL() << "no panic";
    } catch (const zezi::Panic& p) {
        EXPECT_STREQ(p.what(), "duro-vereveza: no main poster installed (backend not started)");
    }
}

TEST(MainPoster, TheFirstInstallWinsAndPostsKeepTheirOrderAcrossThreads)
{
    // The installed poster outlives this test, so the queues it names are static and stay valid
    // after the body returns.
    static Queue first, second;
    set_main_poster([](Task task) {
        std::lock_guard lock(first.mutex);
        first.tasks.emplace_back("first", std::move(task));
    });
    set_main_poster([](Task task) {
        std::lock_guard lock(second.mutex);
        second.tasks.emplace_back("second", std::move(task));
    });
    std::vector<int> ran;
    post_to_main([&] { ran.push_back(1); });
    // Joined before the next post, so the order 1, 2, 3 is fixed although the second task comes
    // from another thread.
    std::thread([&] { post_to_main([&] { ran.push_back(2); }); }).join();
    post_to_main([&] { ran.push_back(3); });
    EXPECT_TRUE(second.tasks.empty());
    ASSERT_EQ(first.tasks.size(), 3u);
    EXPECT_TRUE(ran.empty());  // the poster returns before the task runs
    while (!first.tasks.empty()) {
        Task task = std::move(first.tasks.front().second);
        first.tasks.pop_front();
        task();
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

TEST(Spawner, TheFirstInstallWins)
{
    std::vector<std::uint32_t> delays;
    EXPECT_EQ(installed_spawner(), nullptr);
    set_spawner([&](std::uint32_t delay, Task) { delays.push_back(delay); });
    set_spawner([&](std::uint32_t, Task) { delays.push_back(0); });
    ASSERT_NE(installed_spawner(), nullptr);
    (*installed_spawner())(250, [] {});
    // The second spawner would have recorded 0, so a single 250 shows that the first one is called
    // and gets the delay unchanged.
    EXPECT_EQ(delays, (std::vector<std::uint32_t>{250}));
}

TEST(DrainScheduler, ManyWritesBetweenTwoDrainsAskOnce)
{
    on_fresh_thread([] {
        std::vector<std::string> posted;
        set_drain_scheduler([&] { posted.push_back("replaced"); });
        set_drain_scheduler([&] { posted.push_back("drain"); });  // the last install wins
        const auto a = signal_new(0);
        const Trigger t = trigger_new();
        // Fifty rounds make 100 writes, yet one request is posted; after drain_turn the next write
        // posts the second.
        for (int i = 0; i < 50; ++i) {
            a.set(i);
            t.notify();
        }
        EXPECT_EQ(posted, (std::vector<std::string>{"drain"}));
        drain_turn();
        a.set(99);
        EXPECT_EQ(posted.size(), 2u);
    });
}

TEST(TaskSpawner, IsHandedBackToTheTypeThatInstalledIt)
{
    on_fresh_thread([] {
        struct Executor {
            int id;
        };
        EXPECT_EQ(task_spawner<Executor>(), nullptr);
        set_task_spawner(std::make_shared<Executor>(Executor{1}));
        set_task_spawner(std::make_shared<Executor>(Executor{2}));
        ASSERT_NE(task_spawner<Executor>(), nullptr);
        EXPECT_EQ(task_spawner<Executor>()->id, 2);
        EXPECT_EQ(task_spawner<int>(), nullptr);
    });
}

}  // namespace
}  // namespace duro_vereveza
