/*
 * Checks how change records travel from the code that makes them to the observers registered for
 * them. Observers are held under ids and can be added or removed at any time, even from inside a
 * callback, and a record is stamped with the origin in force at the moment it is made.
 * Registrations and the current origin outlast a single call, so a test that registers by hand
 * must also remove its id. ChangeRecorder gathers what it observes in records, in the order of
 * delivery.
 */
#include <gtest/gtest.h>

#include "zezi_base/panic.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace zm = zezi_model;
using zezi_model_testing::ChangeRecorder;

TEST(ChangeRecording, NoObserverBuildsNoRecord)
{
    int calls = 0;
    const auto id = zm::next_observer_id();
    EXPECT_FALSE(zm::has_change_observers());
    // With nobody registered this record is lost, not kept for later: the identical call after
    // registering brings calls to 1, not 2.
    zm::record_change({1, 2, 3}, "title", zm::kind_field, {}, {}, zm::ChildRef{{}, 1});
    zm::register_change_observer(id, [&](const zm::ChangeRecord&) { ++calls; });
    EXPECT_TRUE(zm::has_change_observers());
    zm::record_change({1, 2, 3}, "title", zm::kind_field, {}, {}, zm::ChildRef{{}, 1});
    zm::model_registry_remove(id);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(zm::has_change_observers());
}

TEST(ChangeRecording, RecordsCarryTheOriginOfTheirMoment)
{
    ChangeRecorder recorder;
    zm::record_change({1, 2}, "create", zm::kind_insert, {}, {}, zm::ChildRef{{}, 1});
    {
        zm::OriginScope database("database");
        zm::record_change({1, 2}, "external", zm::kind_insert, {}, {}, zm::ChildRef{{}, 1});
        {
            zm::OriginScope undo("undo");
            zm::record_change({1, 2}, "undo", zm::kind_remove, {}, {}, zm::ChildRef{{}, 1});
        }
        // Leaving the inner scope brings back the enclosing origin instead of clearing it. The
        // sequence here is none, database, undo, database, none.
        EXPECT_EQ(zm::current_origin(), "database");
    }
    EXPECT_FALSE(zm::current_origin());
    ASSERT_EQ(recorder.records.size(), 3u);
    EXPECT_FALSE(recorder.records[0].origin);
    EXPECT_EQ(recorder.records[1].origin, "database");
    EXPECT_EQ(recorder.records[2].origin, "undo");
}

TEST(ChangeRecording, OriginIsRestoredWhenWorkFails)
{
    try {
        zm::OriginScope scope("redo");
        // The panic unwinds through scope, whose destructor has to put the old origin back.
        // Otherwise later records would be stamped "redo".
        zezi::panic("applier failed");
    } catch (const zezi::Panic&) {
    }
    EXPECT_FALSE(zm::current_origin());
}

TEST(ChangeRecording, ObserverAddedDuringACallSeesOnlyLaterRecords)
{
    std::vector<int> seen;
    // The late id is drawn before the first one but registered after it, so the final order 1, 2
    // follows registration and not the drawing of ids.
    const auto late = zm::next_observer_id();
    const auto first = zm::next_observer_id();
    zm::register_change_observer(first, [&](const zm::ChangeRecord&) {
        seen.push_back(1);
        // The push comes before the test, so the size is 1 only in the first call and late is
        // registered once. The first record leaves {1}; the second adds 1 and then 2.
        if (seen.size() == 1) zm::register_change_observer(late, [&](const zm::ChangeRecord&) { seen.push_back(2); });
    });
    zm::record_change({1}, "x", zm::kind_other, {}, {}, zm::ChildRef{{}, 1});
    EXPECT_EQ(seen, (std::vector<int>{1}));
    zm::record_change({1}, "x", zm::kind_other, {}, {}, zm::ChildRef{{}, 1});
    EXPECT_EQ(seen, (std::vector<int>{1, 1, 2}));
    zm::model_registry_remove(first);
    zm::model_registry_remove(late);
    zm::model_registry_remove(987654);  // not registered: nothing
    EXPECT_FALSE(zm::has_change_observers());
}

TEST(ChangeRecording, ObserverMayRemoveItselfWhileCalled)
{
    int calls = 0;
    const auto id = zm::next_observer_id();
    zm::register_change_observer(id, [&, id](const zm::ChangeRecord&) {
        ++calls;
        zm::model_registry_remove(id);
    });
    zm::record_change({1}, "x", zm::kind_other, {}, {}, zm::ChildRef{{}, 1});
    zm::record_change({1}, "x", zm::kind_other, {}, {}, zm::ChildRef{{}, 1});
    EXPECT_EQ(calls, 1);
}

TEST(ChangeRecording, PathChangeRecordsWithoutValues)
{
    ChangeRecorder recorder;
    zm::record_path_change({}, "nothing");
    EXPECT_TRUE(recorder.records.empty());
    zm::record_path_change({5, 6, zm::field_id("tags")}, "tags");
    ASSERT_EQ(recorder.records.size(), 1u);
    const auto& r = recorder.records[0];
    // The id of "tags" is spelled out as a number, so a change to the hash fails here as well.
    EXPECT_EQ(r.path, (std::vector<std::uint64_t>{5, 6, 0x9bc09bef076f8580ULL}));
    EXPECT_EQ(r.label, "tags");
    EXPECT_EQ(r.kind, zm::kind_field);
    EXPECT_FALSE(r.old_value);
    EXPECT_FALSE(r.new_value);
}

TEST(ChangeRecording, ChangesObservedFollowsLiveStores)
{
    EXPECT_FALSE(zm::changes_observed());
    {
        zezi_model_testing::ObservedScope observed;
        EXPECT_TRUE(zm::changes_observed());
    }
    EXPECT_FALSE(zm::changes_observed());
    zm::live_store_removed();  // never below 0
    EXPECT_FALSE(zm::changes_observed());
    EXPECT_FALSE(zm::recording_suspended());
}

TEST(ChangeRecording, PendingChangeWithoutGroupIsDropped)
{
    zm::ChangeRecord record{{1, 2}, "create", zm::SharedValue::of(7), {}, std::nullopt, zm::kind_insert};
    // This copy shares the value with the record. A count of 1 after the push proves that the
    // record was released and not parked somewhere.
    auto value = record.old_value;
    zm::push_pending_change(std::move(record));
    EXPECT_EQ(value.use_count(), 1);
}

TEST(ChangeRecording, ObserverMayRecordWhileCalled)
{
    // An unregistered address is never watched; an observer that records again is fine.
    ChangeRecorder recorder;
    const auto id = zm::next_observer_id();
    int depth = 0;
    zm::register_change_observer(id, [&](const zm::ChangeRecord&) {
        // The counter stops the recursion: the outer call sees 0 and records "nested", and the
        // call for that record sees 1 and does nothing more.
        if (depth++ == 0) zm::record_change({9}, "nested", zm::kind_other, {}, {}, zm::ChildRef{{}, 9});
    });
    zm::record_change({8}, "outer", zm::kind_other, {}, {}, zm::ChildRef{{}, 8});
    zm::model_registry_remove(id);
    ASSERT_EQ(recorder.records.size(), 2u);
    // The recorder comes first in registration order, so it saw the outer record first.
    EXPECT_EQ(recorder.records[0].label, "outer");
    EXPECT_EQ(recorder.records[1].label, "nested");
    EXPECT_FALSE(zm::address_watched(zm::ChildRef{{}, 8}));
}
