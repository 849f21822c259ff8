/*
 * Tests the drag and drop registry from both ends: callables go in through the register functions,
 * and the four C callbacks handed to the host are then called directly, as the host would call
 * them. A drag runs from drag_payload through the provider to an encoded buffer that
 * drag_payload_free takes back. A drop runs from drop_perform through decoding and the target's
 * accept callable to its drop callable. Registrations are keyed by element handle, so an element
 * must exist first. FakeHost logs calls as text and take_calls empties that log, so setup calls
 * are dropped before a comparison.
 */
#include "rivi_dadu/drag_drop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rivi_dadu/backend.hpp"
#include "rivi_dadu/release.hpp"
#include "rivi_dadu/xaml_state.hpp"
#include "rivi_dadu_sys_testing/fake_host.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_spec/transfer.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu_sys::testing::FakeHost;
using ::testing::ElementsAre;
using zezi::DropOperation;
using zezi::DropQuery;
using zezi::DropTarget;
using zezi::TransferItem;
using zezi::testing::on_fresh_thread;

using Items = std::optional<std::vector<TransferItem>>;

zezi::Representation rep(std::string mime, std::string data)
{
    // The round parentheses pick the iterator-range constructor, so the text is copied byte for
    // byte into a shared, immutable buffer without a terminating zero.
    return {std::move(mime), std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end())};
}

zezi::DragPayloadProvider provider(std::function<Items(double, double)> fn)
{
    return std::make_shared<const std::function<Items(double, double)>>(std::move(fn));
}

// Dereferences the encoder's result unchecked, so pass only items that can be encoded; a type
// repeated within one item, for example, cannot.
std::vector<std::uint8_t> encoded(const std::vector<TransferItem>& items) { return *zezi_spec::encode_transfer(items); }

// A drop target that records each query and each drop as text.
struct Target {
    // Returned by the accept callable at the time of the call, so a test can change it after
    // registering.
    DropOperation answer = DropOperation::Copy;
    // Returned by the drop callable after the drop is recorded, so a drop that is not taken still
    // shows up in drops.
    bool taken = true;
    std::vector<DropQuery> queries;
    std::vector<std::string> drops;

    // Both callables capture this, so the Target must outlive each call to them. Target{}.make()
    // is therefore only for tests that register a target and never query it or drop on it.
    DropTarget make(std::vector<std::string> accepted = {"text/plain"})
    {
        return DropTarget{
            std::move(accepted),
            std::make_shared<const std::function<DropOperation(const DropQuery&)>>([this](const DropQuery& q) {
                queries.push_back(q);
                return answer;
            }),
            std::make_shared<const std::function<bool(std::vector<TransferItem>, double, double, DropOperation, bool)>>(
                [this](std::vector<TransferItem> items, double x, double y, DropOperation op, bool same) {
                    // Only the first representation of the first item is recorded; at() throws if
                    // a drop arrives with no item or an item with no representation.
                    const auto& first = items.at(0).representations.at(0);
                    drops.push_back(first.mime + "=" + std::string(first.data->begin(), first.data->end()) + " at " +
                                    std::to_string(int(x)) + "," + std::to_string(int(y)) + " op " +
                                    std::to_string(int(op)) + (same ? " same" : " other"));
                    return taken;
                })};
    }
};

class DragDrop : public ::testing::Test {
protected:
    FakeHost host;

    XamlHandle element() { return from_host(zezi_xaml_container_new()); }
};

TEST_F(DragDrop, RegistrationHandsTheHostTheFourCallbacks)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        const std::string name = host.name_of(to_host(e));
        // Drops the element's creation call, so the comparison below sees the two registrations
        // alone.
        host.take_calls();

        register_drag_source(e, provider([](double, double) { return Items{}; }));
        register_drop_target(e, Target{}.make());

        EXPECT_THAT(host.take_calls(),
                    ElementsAre("drag_source(" + name + ", fn, fn)", "drop_target(" + name + ", fn, fn)"));
        // The log prints callbacks only as "fn", so the pointers are compared here to prove that
        // each one sits in its own slot.
        EXPECT_EQ(host.callback<ZeziXamlPayloadFn>(to_host(e), "drag_source")->fn, &drag_payload);
        EXPECT_EQ(host.callback<ZeziXamlFreeFn>(to_host(e), "drag_source")->fn, &drag_payload_free);
        EXPECT_EQ(host.callback<ZeziXamlAcceptsFn>(to_host(e), "drop_target")->fn, &drop_accepts);
        EXPECT_EQ(host.callback<ZeziXamlDropFn>(to_host(e), "drop_target")->fn, &drop_perform);
    });
}

TEST_F(DragDrop, ThePayloadIsTheProvidersItemsForThePointEncoded)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        register_drag_source(e, provider([](double x, double y) {
            // From the outside in, the braces build the optional, the item list, one item and its
            // list of representations. The point is written into the data, so (12, 34) must come
            // back as "12,34".
            return Items{{{{rep("text/plain", std::to_string(int(x)) + "," + std::to_string(int(y)))}}}};
        }));
        std::uint64_t length = 0;
        std::uint8_t* bytes = drag_payload(to_host(e), 12, 34, &length);
        ASSERT_NE(bytes, nullptr);
        // Copies the bytes out before the buffer goes back, and compares them with the same item
        // encoded directly.
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + length), encoded({{{rep("text/plain", "12,34")}}}));
        drag_payload_free(bytes, length);
    });
}

// Each way of having nothing to drag must look the same to the host: a null result and an
// untouched length. That covers no value, an empty list, items the encoder refuses, a panicking
// provider and an element without a provider.
TEST_F(DragDrop, NothingToDragGivesNullAndLeavesTheLength)
{
    on_fresh_thread([&] {
        struct Case {
            const char* name;
            std::function<Items(double, double)> fn;
        };
        const Case cases[] = {
            {"provider gives none", [](double, double) { return Items{}; }},
            {"provider gives no item", [](double, double) { return Items{std::vector<TransferItem>{}}; }},
            {"a type twice in one item",
             [](double, double) { return Items{{{{rep("text/plain", "a"), rep("text/plain", "b")}}}}; }},
            {"the private format", [](double, double) { return Items{{{{rep(ZEZI_XAML_TRANSFER_FORMAT, "")}}}}; }},
            {"provider fails", [](double, double) -> Items { zezi::panic("provider broke"); }},
        };
        // Must be in place before the loop, because the last case panics inside drag_payload and
        // its message is checked afterwards.
        zezi::testing::LogCapture logs;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const XamlHandle e = element();
            register_drag_source(e, provider(c.fn));
            // 7 is an arbitrary marker; finding it again shows that the length is written only on
            // success, so a caller has to test the pointer first.
            std::uint64_t length = 7;
            EXPECT_EQ(drag_payload(to_host(e), 1, 1, &length), nullptr);
            EXPECT_EQ(length, 7u);
        }
        EXPECT_TRUE(logs.contains("panic contained at an FFI boundary: provider broke"));
        std::uint64_t length = 7;
        EXPECT_EQ(drag_payload(to_host(element()), 1, 1, &length), nullptr) << "no provider registered";
        // Freeing the null result of a failed drag must do nothing, so a host may pair each
        // payload call with a free.
        drag_payload_free(nullptr, 0);
    });
}

TEST_F(DragDrop, ASecondProviderReplacesAndReleasesTheFirst)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        auto first = provider([](double, double) { return Items{{{{rep("text/plain", "first")}}}}; });
        std::weak_ptr<const std::function<Items(double, double)>> watch = first;
        // Moving hands over the only strong reference. If this local kept one, watch could not
        // expire and the release of the first provider could not be seen.
        register_drag_source(e, std::move(first));
        register_drag_source(e, provider([](double, double) { return Items{{{{rep("text/plain", "second")}}}}; }));
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(host.calls_starting("drag_source(").size(), 2u) << "the host is asked again";

        std::uint64_t length = 0;
        std::uint8_t* bytes = drag_payload(to_host(e), 0, 0, &length);
        ASSERT_NE(bytes, nullptr);
        EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + length), encoded({{{rep("text/plain", "second")}}}));
        drag_payload_free(bytes, length);
    });
}

TEST_F(DragDrop, AcceptanceAsksTheTargetWithTheOfferedFormats)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        Target target;
        register_drop_target(e, target.make());

        // The list is split at each newline, so the one at the end yields a third, empty piece.
        // Position and session flag pass through unchanged.
        EXPECT_TRUE(drop_accepts(to_host(e), 5, 6, "text/plain\nimage/png\n", true));
        ASSERT_EQ(target.queries.size(), 1u);
        const DropQuery& q = target.queries[0];
        EXPECT_THAT(q.formats, ElementsAre("text/plain", "image/png", "")) << "empty pieces stay";
        EXPECT_THAT(q.operations, ElementsAre(DropOperation::Copy));
        EXPECT_EQ(q.x, 5);
        EXPECT_EQ(q.y, 6);
        EXPECT_TRUE(q.same_session);

        target.answer = DropOperation::None;
        // A null list is treated as an empty string, which splits into one empty piece instead of
        // none. The result is false because the target now answers None.
        EXPECT_FALSE(drop_accepts(to_host(e), 5, 6, nullptr, false));
        EXPECT_THAT(target.queries[1].formats, ElementsAre(""));
        EXPECT_FALSE(drop_accepts(to_host(element()), 5, 6, "text/plain\n", false)) << "no target registered";
    });
}

// The accepted types are not used as a filter here: with an empty list the accept callable is
// still asked, and its Copy makes the result true.
TEST_F(DragDrop, ATargetWithNoAcceptedTypesIsStoredAsGiven)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        Target target;
        register_drop_target(e, target.make({}));
        ASSERT_TRUE(drop_target_of(e));
        EXPECT_TRUE(drop_target_of(e)->accepted_types.empty());
        EXPECT_TRUE(drop_accepts(to_host(e), 0, 0, "text/plain\n", false)) << "its accept callable decides";
    });
}

TEST_F(DragDrop, ADroppedRecordReachesTheTargetDecoded)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        Target target;
        register_drop_target(e, target.make());
        // Two items that share text/plain. The query lists each type once in order of first
        // appearance, so three representations give two formats, and unlike the newline list there
        // is no empty piece.
        const auto record = encoded({{{rep("text/plain", "hi")}}, {{rep("text/plain", "x"), rep("image/png", "")}}});

        EXPECT_TRUE(drop_perform(to_host(e), 7, 8, record.data(), record.size(), false));
        EXPECT_THAT(target.drops, ElementsAre("text/plain=hi at 7,8 op 1 other"));
        EXPECT_THAT(target.queries.at(0).formats, ElementsAre("text/plain", "image/png"));

        // Separates the two ways to get false. With taken false the drop is delivered and recorded
        // as the second entry; with the answer None it stops at the query, so the count stays at
        // 2.
        target.taken = false;
        EXPECT_FALSE(drop_perform(to_host(e), 7, 8, record.data(), record.size(), true)) << "the target's answer";
        target.answer = DropOperation::None;
        EXPECT_FALSE(drop_perform(to_host(e), 7, 8, record.data(), record.size(), true));
        EXPECT_EQ(target.drops.size(), 2u) << "a refused drop is not delivered";
    });
}

// Length and decoding are checked before the target hears of a drop, so its callables never see a
// malformed record. The first length, 67108865, is 64 * 1024 * 1024 + 1, one byte past 64 MiB, and
// comes with a null pointer that would crash if it were read.
TEST_F(DragDrop, BrokenOrOversizedDropsAreRefusedBeforeTheTargetIsAsked)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        Target target;
        register_drop_target(e, target.make());
        // A valid record plus one extra byte: the decoder has to use up the whole input, not just
        // find a good record at its start.
        auto trailing = encoded({{{rep("text/plain", "hi")}}});
        trailing.push_back(0);
        // Over the limit: refused on the length alone, the bytes are never read.
        EXPECT_FALSE(drop_perform(to_host(e), 0, 0, nullptr, 67108865, false));
        EXPECT_FALSE(drop_perform(to_host(e), 0, 0, trailing.data(), trailing.size(), false));
        // Zero bytes are not an empty drop but a broken record, and are refused as well.
        EXPECT_FALSE(drop_perform(to_host(e), 0, 0, nullptr, 0, false));
        EXPECT_TRUE(target.queries.empty());
        const auto record = encoded({{{rep("text/plain", "hi")}}});
        EXPECT_FALSE(drop_perform(to_host(element()), 0, 0, record.data(), record.size(), false))
            << "no target registered";
    });
}

TEST_F(DragDrop, ReleasingTheElementForgetsBothRegistrations)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        const XamlHandle other = element();
        auto source = provider([](double, double) { return Items{{{{rep("text/plain", "a")}}}}; });
        std::weak_ptr<const std::function<Items(double, double)>> watch = source;
        // The registry now holds the only strong reference, so an expired watch after the release
        // proves that the provider itself was destroyed, not merely hidden from lookup.
        register_drag_source(e, std::move(source));
        register_drop_target(e, Target{}.make());
        register_drop_target(other, Target{}.make());

        release_native(e);

        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(drag_source_of(e), nullptr);
        EXPECT_FALSE(drop_target_of(e));
        EXPECT_TRUE(drop_target_of(other)) << "other elements keep theirs";
    });
}

// The provider changes both registries while drag_payload is still running it. This works only if
// the callback has let go of the registry before it calls out; holding it borrowed during the call
// would clash with the nested registrations.
TEST_F(DragDrop, CallablesMayRegisterWhileTheyRun)
{
    on_fresh_thread([&] {
        const XamlHandle e = element();
        const XamlHandle later = element();
        register_drag_source(e, provider([&](double, double) {
            register_drag_source(later, provider([](double, double) { return Items{}; }));
            register_drop_target(later, Target{}.make());
            return Items{{{{rep("text/plain", "a")}}}};
        }));
        std::uint64_t length = 0;
        std::uint8_t* bytes = drag_payload(to_host(e), 0, 0, &length);
        EXPECT_NE(bytes, nullptr);
        drag_payload_free(bytes, length);
        EXPECT_NE(drag_source_of(later), nullptr);
        EXPECT_TRUE(drop_target_of(later));
    });
}

TEST_F(DragDrop, TheBackEndsOperationsRegisterWithTheRegistry)
{
    on_fresh_thread([&] {
        // An empty renderer registry is enough, since drag and drop registration does not depend
        // on renderers.
        XamlBackend backend(RendererRegistry::from({}));
        const XamlHandle e = element();
        const std::string name = host.name_of(to_host(e));
        host.take_calls();
        auto source = provider([](double, double) { return Items{}; });
        // Passes a copy and keeps source, so the later comparison can check that the very same
        // shared callable was stored.
        backend.native_drag_source(e, source);
        backend.native_drop_target(e, Target{}.make({"text/uri-list"}));
        EXPECT_THAT(host.take_calls(),
                    ElementsAre("drag_source(" + name + ", fn, fn)", "drop_target(" + name + ", fn, fn)"));
        EXPECT_EQ(drag_source_of(e), source);
        ASSERT_TRUE(drop_target_of(e));
        EXPECT_THAT(drop_target_of(e)->accepted_types, ElementsAre("text/uri-list"));
    });
}

}  // namespace
