/*
 * The tests call the flat zezi_xaml functions the way a program would, then ask the fixture's
 * FakeHost what it kept: call texts, live handles, registered callbacks and pending posts.
 * Handlers append a line to the shared g_events, so a test can check both that they ran and in
 * which order. Posted tasks wait until run_posts or zezi_xaml_run takes them, and answers set in
 * host.script must be in place before the call that reads them.
 */
#include "rivi_dadu_sys_testing/fake_host.hpp"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;

// The handlers are plain functions without captures, so they report through this global.
std::vector<std::string> g_events;

void on_click(std::uint64_t ctx) noexcept { g_events.push_back("click " + std::to_string(ctx)); }
void on_focus(std::uint64_t ctx, std::int32_t code) noexcept
{
    g_events.push_back("focus " + std::to_string(ctx) + " " + std::to_string(code));
}
void on_resize(std::int32_t w, std::int32_t h) noexcept
{
    g_events.push_back("resize " + std::to_string(w) + "x" + std::to_string(h));
}
void on_close() noexcept { g_events.push_back("close"); }
void on_close2(std::uint64_t ctx) noexcept { g_events.push_back("close2 " + std::to_string(ctx)); }
// Counts in the atomic that data points to, so the counter must outlive every accepted post.
void count_task(void* data) noexcept { static_cast<std::atomic<int>*>(data)->fetch_add(1); }
void quit_task(void*) noexcept { zezi_xaml_quit(7); }

class FakeHostTest : public ::testing::Test {
protected:
    // The host is new for each test, but g_events is global and would carry lines over from the
    // test before.
    void SetUp() override { g_events.clear(); }
    FakeHost host;
};

TEST_F(FakeHostTest, RecordsCallsWithHandlesAndQuotedTexts)
{
    ZeziHostWindow w = zezi_xaml_window_new("Main", 1600, 1200, 0, 0);
    ZeziXamlHandle root = zezi_xaml_window_root(w);
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle list = zezi_xaml_list_new(&content);
    ZeziXamlHandle label = zezi_xaml_label_new("a\t\"b\"\x1f");
    zezi_xaml_append_child(root, label);
    zezi_xaml_set_frame(label, 1, 2, 30, 40);
    zezi_xaml_label_set_font(label, 14.5, 700, 0, 1);
    zezi_xaml_set_automation_id(nullptr, nullptr);
    // Handles are numbered in order of creation, with windows counted apart: the root is h1, the
    // list and its content h2 and h3, the label h4. The raw strings expect the tab, the quotes and
    // 0x1f as written escapes. Taking the calls also empties the record, which the last check
    // relies on.
    EXPECT_THAT(host.take_calls(),
                ElementsAre(R"(window_new("Main", 1600, 1200, 0, 0) -> w1)", "window_root(w1) -> h1",
                            "list_new(&) -> h2, list_content in h3", R"(label_new("a\t\"b\"\x1f") -> h4)",
                            "append_child(h1, h4)", "set_frame(h4, 1, 2, 30, 40)",
                            "label_set_font(h4, 14.5, 700, 0, 1)", "set_automation_id(null, null)"));
    EXPECT_EQ(host.kind_of(list), "list");
    EXPECT_EQ(host.kind_of(content), "list_content");
    EXPECT_TRUE(host.calls().empty());
}

TEST_F(FakeHostTest, HandlesAreNewPerCallAndReleasedOnce)
{
    ZeziHostWindow w = zezi_xaml_window_new("T", 10, 10, 0, 0);
    ZeziXamlHandle a = zezi_xaml_window_root(w);
    ZeziXamlHandle b = zezi_xaml_window_root(w);
    EXPECT_NE(a, b);
    EXPECT_TRUE(host.same_element(a, b));
    EXPECT_EQ(host.live_handles(), 2u);
    zezi_xaml_release(a);
    // Releasing null changes neither the live count nor the unknown count, while the second
    // release of `a` below counts as unknown.
    zezi_xaml_release(nullptr);
    EXPECT_EQ(host.live_handles(), 1u);
    EXPECT_EQ(host.unknown_releases(), 0u);
    zezi_xaml_release(a);
    EXPECT_EQ(host.unknown_releases(), 1u);
}

TEST_F(FakeHostTest, FiresTheCallbacksAnElementRegistered)
{
    ZeziXamlHandle button = zezi_xaml_button_new("OK", 42, &on_click);
    zezi_xaml_enable_focus(button, 42, &on_focus);
    // The callback is found by element and by the name of the call that registered it. The 42
    // comes from the registration; the focus code 1 is passed here.
    host.fire<ZeziXamlClickFn>(button, "button_new");
    host.fire<ZeziXamlFocusFn>(button, "enable_focus", 1);
    EXPECT_THAT(g_events, ElementsAre("click 42", "focus 42 1"));
    EXPECT_FALSE(host.callback<ZeziXamlToggleFn>(button, "toggle_new"));
}

TEST_F(FakeHostTest, AnswersFromTheScriptAndKeepsTheHostsRules)
{
    host.script.measure = [](ZeziXamlHandle, double w, double) { return std::pair{w / 2, 20.0}; };
    host.script.font_families = "Sans\x1F" "Regular";
    ZeziXamlHandle label = zezi_xaml_label_new("x");
    double w = -1, h = -1;
    zezi_xaml_measure(label, 100, -1, &w, &h);
    EXPECT_EQ(w, 50);
    EXPECT_EQ(h, 20);
    EXPECT_EQ(zezi_xaml_baseline(label, 20), -1.0);
    double out[8] = {};
    EXPECT_EQ(zezi_xaml_measure_text("x", 12, 400, 0, nullptr, out), 1);
    char* families = zezi_xaml_font_families();
    // Both spellings are the same string: R is not a hex digit, so the escape ends after 1F.
    EXPECT_STREQ(families, "Sans\x1FRegular");
    zezi_xaml_free(families);
    const std::uint8_t byte = 1;
    EXPECT_EQ(zezi_xaml_image_register(9, &byte, 1), 1);
    EXPECT_EQ(zezi_xaml_image_register(9, nullptr, 1), 0);
    // A value whose top byte is 0 gives no icon; with 0xFF there, the same name gives one.
    EXPECT_EQ(zezi_xaml_icon_new("a.png", 0, 0x00FFFFFF), nullptr);
    EXPECT_NE(zezi_xaml_icon_new("a.png", 0, 0xFF000000), nullptr);
    EXPECT_EQ(zezi_xaml_window_scale(nullptr), 1.0);
    host.script.window_opens = false;
    EXPECT_EQ(zezi_xaml_window_new("T", 10, 10, 0, 0), nullptr);
}

TEST_F(FakeHostTest, ResizeHandlerRunsAtRegistrationInPhysicalPixels)
{
    ZeziHostWindow w = zezi_xaml_window_new("T", 1600, 1200, 0, 0);
    zezi_xaml_window_on_resize(w, &on_resize);
    host.resize_main(800, 500);
    double dw = 0, dh = 0;
    // A null window asks for the main one, and the answer is divided by the scale of 2: 800x500
    // becomes 400x250.
    zezi_xaml_window_size(nullptr, &dw, &dh);
    EXPECT_THAT(g_events, ElementsAre("resize 1600x1200", "resize 800x500"));
    EXPECT_EQ(dw, 400);
    EXPECT_EQ(dh, 250);
    EXPECT_EQ(zezi_xaml_window_scale(w), 2.0);
}

TEST_F(FakeHostTest, PostAnswersZeroWithoutAMainWindow)
{
    std::atomic<int> ran{0};
    EXPECT_EQ(zezi_xaml_post(&count_task, &ran), 0);
    zezi_xaml_window_new("T", 10, 10, 0, 0);
    EXPECT_NE(zezi_xaml_post(&count_task, &ran), 0);
    zezi_xaml_destroy_window();
    EXPECT_EQ(zezi_xaml_post(&count_task, &ran), 0);
    // Only the middle post was accepted. It stays queued after the window is destroyed and runs
    // once when the posts are run.
    EXPECT_EQ(host.pending_posts(), 1u);
    EXPECT_EQ(ran, 0);
    EXPECT_EQ(host.run_posts(), 1u);
    EXPECT_EQ(ran, 1);
}

TEST_F(FakeHostTest, PostsFromAnotherThreadRunInOrderOnTheLoop)
{
    ZeziHostWindow w = zezi_xaml_window_new("T", 10, 10, 0, 0);
    std::atomic<int> ran{0};
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) zezi_xaml_post(&count_task, &ran);
        // Posted last, so with posts run in order all three counts come before the loop ends and
        // returns 7.
        zezi_xaml_post(&quit_task, nullptr);
    });
    EXPECT_EQ(zezi_xaml_run(w), 7);
    worker.join();
    EXPECT_EQ(ran, 3);
    EXPECT_THAT(host.calls_starting("quit"), ElementsAre("quit(7)"));
}

TEST_F(FakeHostTest, CloseRequestsArePostedNeverInline)
{
    ZeziHostWindow main = zezi_xaml_window_new("T", 10, 10, 0, 0);
    ZeziSecondaryWindow second = zezi_xaml_window_new2("S", 10, 10, 77, 1);
    zezi_xaml_set_close_handler(&on_close);
    zezi_xaml_set_window2_handlers(nullptr, &on_close2, nullptr);
    zezi_xaml_window_request_close(main);
    zezi_xaml_window_request_close(second);
    EXPECT_TRUE(g_events.empty());
    host.run_posts();
    EXPECT_THAT(g_events, ElementsAre("close", "close2 77"));
    // The request hides the secondary window but leaves the main one visible, and the secondary
    // window's context can still be read.
    EXPECT_TRUE(host.window_visible(main));
    EXPECT_FALSE(host.window_visible(second));
    EXPECT_EQ(host.window_ctx(second), 77u);
}

}  // namespace
