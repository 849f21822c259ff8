/*
 * Checks how answers to image requests reach the completion registered under their request number,
 * which the first answer uses up. A completion may call back, store its result and wake a waiter,
 * or apply the image to a tree node. Applying needs the tree: if it is held, the target is parked
 * in a deferred list for the next event run, and if there is none, the answer is dropped. The
 * recording tree logs native calls, which show what was applied.
 */
#include <gtest/gtest.h>

#include "tree_support.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::on_fresh_thread;

const ImageInfo kInfo{16, 8, 1.0, 2, true};

TEST(ImageService, AnAnswerForAnUnknownRequestIsDropped)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        image_ready(404, kInfo);
        image_reply(404, std::string("x"));
        EXPECT_TRUE(ft.fake.calls().empty());
        EXPECT_TRUE(deferred_image_targets().empty());
    });
}

TEST(ImageService, ACallbackCompletionIsCalledOnceAlsoForAFailure)
{
    on_fresh_thread([] {
        install_recording_tree();
        struct Case {
            ImageOutcome outcome;
        };
        // Runs a success and a failure through the same path. Request 1 can be registered again on
        // the second turn because the first turn's answer removed it.
        for (const Case& c : {Case{kInfo}, Case{ImageFailure{3}}}) {
            std::vector<ImageReadyResult> got;
            // The target 77 is given only here; image_ready passes just the request number, so the
            // service has to remember the target for the callback.
            image_expect_ready(1, 77, image_completion_callback([&](ImageResult r) {
                got.push_back(std::get<ImageReadyResult>(std::move(r)));
            }));
            image_ready(1, c.outcome);
            image_ready(1, c.outcome);  // consumed by the first answer
            ASSERT_EQ(got.size(), 1u);
            EXPECT_EQ(got[0].target, 77u);
            EXPECT_EQ(got[0].outcome, c.outcome);
        }
    });
}

TEST(ImageService, AReplyWithoutCallbackIsStoredAndWakesTheTaskOnce)
{
    on_fresh_thread([] {
        int wakes = 0;
        ImageCompletion completion = image_completion_waiting([&] { ++wakes; });
        // Taken before the completion is moved into the service; the test reads the stored result
        // through this pointer afterwards.
        const std::shared_ptr<CompletionShared> shared = completion.shared;
        image_expect_reply(5, std::move(completion));
        image_reply(5, std::string("done"));
        EXPECT_EQ(wakes, 1);
        ASSERT_TRUE(shared->result.borrow()->has_value());
        // The first star reaches the optional through the borrow, the second the value inside it.
        EXPECT_EQ(std::get<ev::ImageReplyValue>(**shared->result.borrow()), ev::ImageReplyValue(std::string("done")));
        image_reply(5, std::string("again"));
        EXPECT_EQ(wakes, 1);
    });
}

TEST(ImageService, AnApplicationWhileTheTreeIsHeldIsParkedAndAppliedByTheNextRun)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        image_expect_ready(1, 42, image_completion_apply_to_node());
        with_tree([&](UiTree&) {
            // with_tree holds the tree during this call, so the answer can only park target 42 and
            // queue an event run.
            image_ready(1, kInfo);
            EXPECT_EQ(deferred_image_targets(), (std::vector<std::uint64_t>{42}));
            EXPECT_TRUE(context_or_init().events_queued);
        });
        // The test pumps nothing itself: by the time with_tree has returned, the parked target has
        // been applied.
        EXPECT_TRUE(deferred_image_targets().empty());
        EXPECT_EQ(ft.fake.calls(), (std::vector<std::string>{"native_unregister_image(42)"}));
    });
}

TEST(ImageService, AnApplicationWithAFreeTreeHappensAtOnceAndFailuresAreSilent)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        image_expect_ready(1, 42, image_completion_apply_to_node());
        image_expect_ready(2, 43, image_completion_apply_to_node());
        image_ready(1, kInfo);
        // A failure leaves no native call behind, so 43 is absent from the log below.
        image_ready(2, ImageFailure{1});
        EXPECT_EQ(ft.fake.calls(), (std::vector<std::string>{"native_unregister_image(42)"}));
        EXPECT_TRUE(deferred_image_targets().empty());
    });
}

TEST(ImageService, WithoutATreeAnApplicationIsDroppedAndParkedTargetsWait)
{
    on_fresh_thread([] {
        image_expect_ready(1, 42, image_completion_apply_to_node());
        image_ready(1, kInfo);
        EXPECT_TRUE(deferred_image_targets().empty());
        EXPECT_FALSE(context_or_init().events_queued);
        // Parked by hand, since an answer without a tree is dropped and would not fill the list.
        context_or_init().images.deferred.borrow_mut()->push_back(9);
        // Pumping twice shows that a run without a tree keeps the target instead of losing it.
        pump_events();
        pump_events();
        EXPECT_EQ(deferred_image_targets(), (std::vector<std::uint64_t>{9}));
        auto ft = install_recording_tree();
        pump_events();
        EXPECT_TRUE(deferred_image_targets().empty());
        EXPECT_EQ(ft.fake.calls(), (std::vector<std::string>{"native_unregister_image(9)"}));
    });
}

TEST(ImageService, ARequestThroughTheTreeIsAnsweredAfterTheAccessorReleasesIt)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // Empty bytes fail to decode, which reaches the callback of request 2 as ImageFailure{1}.
        ft.fake.script.image_decoder = [](std::span<const std::uint8_t> bytes) -> std::optional<ImageInfo> {
            if (bytes.empty()) return std::nullopt;
            return kInfo;
        };
        std::vector<ImageReadyResult> got;
        // The targets become 101 and 102, matching the nodes named in the request_image calls
        // below.
        for (std::uint64_t request : {1, 2})
            image_expect_ready(request, 100 + request, image_completion_callback([&](ImageResult r) {
                got.push_back(std::get<ImageReadyResult>(std::move(r)));
            }));
        with_tree([&](UiTree& t) {
            t.request_image(1, 101, {1, 2, 3});
            t.request_image(2, 102, {});
            EXPECT_TRUE(got.empty());  // not while the tree is held
        });
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].outcome, ImageOutcome(kInfo));
        EXPECT_EQ(got[1].outcome, ImageOutcome(ImageFailure{1}));
        // Only the decoded image leaves its info on the node; the failed one leaves none.
        EXPECT_EQ(with_tree([](UiTree& t) { return t.image_info(101); }), kInfo);
        EXPECT_EQ(with_tree([](UiTree& t) { return t.image_info(102); }), std::nullopt);
    });
}

}  // namespace
}  // namespace zezi
