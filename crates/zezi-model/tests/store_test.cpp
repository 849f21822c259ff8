/*
 * Checks the undo and redo history of a model store. Writes to a registered table are recorded
 * into an open group, which becomes one undo entry when the turn is drained, a batch ends or
 * close_group is called; undo and redo then replay the entry through the table's appliers. Tests
 * that want separate entries must therefore end the group between writes. Changes made under the
 * "database" origin and the replayed changes themselves stay out of the history.
 */
#include <gtest/gtest.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi_model_testing::ChangeRecorder;
using zezi_model_testing::Item;
using zezi_model_testing::item;

namespace {

struct UndoFixture : ::testing::Test {
    zm::TableHandle<Item> t = zm::table_new<Item>();
    std::shared_ptr<zm::ModelStore> store = zm::model_store_new(200);

    void SetUp() override
    {
        zm::register_appliers(*store, t);
        {
            // Under this origin the two starting rows give no undo entry, so the tests count from
            // zero. The scope ends before the test body, whose writes then count as the user's.
            zm::OriginScope loading("database");
            zm::table_insert_row(t, "external", 1, item(1, "a"));
            zm::table_insert_row(t, "external", 2, item(2, "b"));
        }
        dv::drain_turn();
        ASSERT_EQ(store->undo_count(), 0u);
    }

    // Returns a copy, so a snapshot taken before a write stays as it was.
    std::vector<Item> rows() const { return t.table->data.read()->rows; }
    auto title(zm::InternedKey key) { return zm::field_handle(t, key, "title", &Item::title); }
    auto flag(zm::InternedKey key) { return zm::field_handle(t, key, "flag", &Item::flag); }
};


// Underscores and hyphens become spaces and a first ASCII letter is raised, so "mark-all_read"
// gives "Mark all read". A name that starts with a letter outside ASCII comes back whole.
TEST(LabelFormat, DefaultForm)
{
    EXPECT_EQ(zm::default_label_format("is_read"), "Is read");
    EXPECT_EQ(zm::default_label_format("undo"), "Undo");
    EXPECT_EQ(zm::default_label_format("mark-all_read"), "Mark all read");
    EXPECT_EQ(zm::default_label_format(""), "");
    EXPECT_EQ(zm::default_label_format("Ärger"), "Ärger");
}

TEST(ModelStoreLife, StoreMakesChangesObservedUntilReleased)
{
    EXPECT_FALSE(zm::changes_observed());
    {
        // The block holds the only reference to the store, so leaving it releases the store and
        // observation ends. The requested depth of 0 is raised to 1.
        auto store = zm::model_store_new(0);
        EXPECT_EQ(store->depth(), 1u);
        EXPECT_TRUE(zm::changes_observed());
        EXPECT_TRUE(zm::has_change_observers());
    }
    EXPECT_FALSE(zm::changes_observed());
    EXPECT_FALSE(zm::has_change_observers());
}

using Undo = UndoFixture;

TEST_F(Undo, FieldWritesUndoAndRedoToTheExactRows)
{
    const auto before = rows();
    zm::table_update_row(title(1), std::string("a1"));
    zm::table_update_row(title(1), std::string("a2"));  // two writes, one turn: one entry
    zm::table_set_field_by_name(t, 2, "position", 4.5);
    dv::drain_turn();
    ASSERT_EQ(store->undo_count(), 1u);
    // Both title writes keep a record of their own, so undo must play them newest first: "a2" to
    // "a1" to "a". Played oldest first, the title would end as "a1" and the rows would not match
    // the snapshot.
    EXPECT_EQ(store->newest_entry()->records.size(), 3u);
    // The entry is named after the title writes, not the later write to position; the label shown
    // is the formatted name.
    EXPECT_EQ(store->newest_entry()->name, "title");
    EXPECT_TRUE(store->can_undo.get_untracked());
    EXPECT_EQ(store->undo_label.get_untracked(), "Title");
    const auto after = rows();

    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_EQ(rows(), before);
    EXPECT_FALSE(store->can_undo.get_untracked());
    EXPECT_EQ(store->undo_label.get_untracked(), "");
    EXPECT_TRUE(store->can_redo.get_untracked());
    EXPECT_EQ(store->redo_label.get_untracked(), "Title");

    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_EQ(rows(), after);
    EXPECT_FALSE(zm::model_redo(*store));
    EXPECT_EQ(store->undo_count(), 1u);
}

TEST_F(Undo, InsertAndRemoveUndoWithLabelledRecords)
{
    ChangeRecorder recorder;
    zm::table_insert_row(t, "create", 3, item(3, "c"));
    dv::drain_turn();
    const auto with_three = rows();
    // Drops the records of the insert itself, so that only those of the replay are counted below.
    recorder.records.clear();

    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_FALSE(zm::contains_row(t, 3));
    // The removal gives one record for the row and one for the row set, which carries the marker
    // in place of a key.
    ASSERT_EQ(recorder.records.size(), 2u);
    for (const auto& r : recorder.records) {
        EXPECT_EQ(r.kind, zm::kind_remove);
        EXPECT_EQ(r.label, "undo");
        EXPECT_EQ(r.origin, "undo");
    }
    EXPECT_EQ(recorder.records[0].path, (std::vector<std::uint64_t>{t.table_id, 3}));
    EXPECT_EQ(recorder.records[1].path, (std::vector<std::uint64_t>{t.table_id, zm::all_rows_marker}));
    recorder.records.clear();

    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_EQ(rows(), with_three);
    ASSERT_EQ(recorder.records.size(), 2u);
    for (const auto& r : recorder.records) {
        EXPECT_EQ(r.kind, zm::kind_insert);
        // The label is "undo" for a redo as well; only the origin tells the two apart.
        EXPECT_EQ(r.label, "undo");
        EXPECT_EQ(r.origin, "redo");
    }
    dv::drain_turn();
    EXPECT_EQ(store->undo_count(), 1u);  // replayed records never enter the history

    zm::table_delete_rows(t, "delete", 1);
    dv::drain_turn();
    EXPECT_EQ(store->undo_label.get_untracked(), "Delete");
    EXPECT_TRUE(zm::model_undo(*store));
    auto restored = zm::row_copy(t, 1);
    ASSERT_TRUE(restored);
    // The row must come back with its full content, not just its key.
    EXPECT_EQ(*restored, item(1, "a"));
}

TEST_F(Undo, ReplacingInsertUndoesToTheReplacedRow)
{
    const auto before = rows();
    // Key 2 is taken, so this insert replaces the row and the count stays at 2. Its undo has to
    // put the old row back in the same place; merely removing key 2 would lose it.
    zm::table_insert_row(t, "create", 2, item(2, "b-new", true));
    dv::drain_turn();
    EXPECT_EQ(zm::row_count(t), 2u);
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_EQ(zm::row_copy(t, 2)->title, "b-new");
    EXPECT_EQ(zm::row_count(t), 2u);
}

TEST_F(Undo, UndoRightAfterAChangeBeforeTheTurnEnds)
{
    zm::table_update_row(flag(2), true);
    EXPECT_EQ(store->pending_count(), 1u);
    // The write is still pending and no entry exists yet, so the undo must close the open group
    // first or it would find nothing to take back.
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_FALSE(zm::row_copy(t, 2)->flag);
}

TEST_F(Undo, NothingToUndoOrRedo)
{
    EXPECT_FALSE(zm::model_undo(*store));
    EXPECT_FALSE(zm::model_redo(*store));
}

TEST_F(Undo, NewChangeEndsRedo)
{
    zm::table_update_row(flag(1), true);
    dv::drain_turn();
    EXPECT_TRUE(zm::model_undo(*store));
    dv::drain_turn();  // a pass without user changes keeps the redo stack
    EXPECT_EQ(store->redo_count(), 1u);
    // A write to another row is enough: the redo stack is dropped whole, not row by row.
    zm::table_update_row(flag(2), true);
    dv::drain_turn();
    EXPECT_EQ(store->redo_count(), 0u);
    EXPECT_FALSE(zm::model_redo(*store));
    EXPECT_FALSE(store->can_redo.get_untracked());
}

TEST_F(Undo, DepthKeepsTheNewestEntries)
{
    // With a depth of 200, the 201 entries are one too many.
    for (int i = 0; i < 201; ++i) {
        zm::table_update_row(title(1), "t" + std::to_string(i));
        // Ends the group without draining a turn, so that each write becomes an entry of its own.
        zm::close_group(*store);
    }
    EXPECT_EQ(store->undo_count(), 200u);
    // The oldest entry (from "a" to "t0") is gone: undoing everything stops at "t0".
    while (zm::model_undo(*store)) {
    }
    EXPECT_EQ(zm::row_copy(t, 1)->title, "t0");
    EXPECT_EQ(store->redo_count(), 200u);
}

// A depth of 0 counts as 1: two groups are closed here and one entry remains. These inserts run
// under no origin, so unlike the fixture's rows they do enter the history.
TEST(UndoDepth, DepthZeroKeepsOne)
{
    auto t = zm::table_new<Item>();
    auto store = zm::model_store_new(0);
    zm::register_appliers(*store, t);
    zm::table_insert_row(t, "create", 1, item(1, "a"));
    zm::close_group(*store);
    zm::table_insert_row(t, "create", 2, item(2, "b"));
    zm::close_group(*store);
    EXPECT_EQ(store->undo_count(), 1u);
}

TEST_F(Undo, DatabaseChangesNeverEnterTheHistory)
{
    {
        zm::OriginScope loading("database");
        zm::table_update_row(title(1), std::string("from disk"));
        zm::table_insert_row(t, "external", 7, item(7, "g"));
        zm::table_delete_rows(t, "external", 2);
    }
    // The origin scope has already ended here, so what counts is the origin at the time of each
    // write, not the one when the turn is drained.
    dv::drain_turn();
    EXPECT_EQ(store->undo_count(), 0u);
    EXPECT_EQ(store->pending_count(), 0u);
}

// A change that wakes no effect (a row nothing reads) closes its group when the
// turn ends, as any other: it asks for a drain, or ends with the batch it is in,
// so it never joins the user's next change.
TEST(UndoGroups, AChangeNothingReadsIsAnEntryOfItsOwnWhenTheTurnEnds)
{
    zezi::testing::on_fresh_thread([] {
        int posted = 0;
        // The scheduler only counts the requests and drains nothing, so the test decides when a
        // turn ends. It refers to a local variable and must not be called once this lambda has
        // returned.
        dv::set_drain_scheduler([&] { ++posted; });
        auto t = zm::table_new<Item>();
        auto store = zm::model_store_new(200);
        zm::register_appliers(*store, t);
        zm::table_insert_row(t, "create", 1, item(1, "a"));
        ASSERT_EQ(posted, 1);
        dv::drain_turn();  // the posted task
        zm::table_update_row(zm::field_handle(t, 1, "flag", &Item::flag), true);
        ASSERT_EQ(posted, 2);
        dv::drain_turn();
        // The end of the batch closes this group. No drain lies between it and the flag write
        // below, so without that closing the two would share one entry.
        dv::batch([&] { zm::table_update_row(zm::field_handle(t, 1, "title", &Item::title), std::string("b")); });
        zm::table_update_row(zm::field_handle(t, 1, "flag", &Item::flag), false);
        dv::drain_turn();
        // The insert, the first flag write, the batched title and the last flag write make four
        // entries.
        EXPECT_EQ(store->undo_count(), 4u);
        EXPECT_EQ(store->undo_label.get_untracked(), "Flag");
    });
}

TEST_F(Undo, IgnoredRecords)
{
    // Unregistered table, row-set records and field reports without an old value.
    auto other = zm::table_new<Item>();
    zm::table_insert_row(other, "create", 1, item(1, "x"));
    zm::record_path_change({t.table_id, 1, zm::field_id("title")}, "title");
    zm::record_change({t.table_id, zm::all_rows_marker}, "create", zm::kind_insert, {}, {},
                      zm::ChildRef{t.table_key, zm::all_rows_marker});
    // None of the three could be replayed: the first table has no appliers in this store, the
    // second record has no old value to go back to, and the third names no single row.
    EXPECT_EQ(store->pending_count(), 0u);
}

TEST_F(Undo, WholeTableRecordClearsTheHistory)
{
    zm::table_update_row(flag(1), true);
    dv::drain_turn();
    zm::table_update_row(flag(2), true);
    dv::drain_turn();
    // Undoing one of the two entries leaves one on each stack, so the reset below has something to
    // clear in both.
    EXPECT_TRUE(zm::model_undo(*store));
    // A path with the table id alone stands for the whole table. The history goes at once, with no
    // drain in between.
    zm::record_path_change({t.table_id}, "reset", zm::kind_other);
    EXPECT_EQ(store->undo_count(), 0u);
    EXPECT_EQ(store->redo_count(), 0u);
    EXPECT_FALSE(store->can_undo.get_untracked());
    EXPECT_FALSE(store->can_redo.get_untracked());
    EXPECT_EQ(store->undo_label.get_untracked(), "");
    EXPECT_EQ(store->redo_label.get_untracked(), "");
}

TEST_F(Undo, RegisteringAppliersFromInsideAnApplierStops)
{
    auto other = zm::table_new<Item>();
    // Only the set-field applier is given. Undo replays the newest record first, which is the
    // field write, so the panic comes before the insert's record would need an applier for
    // removal. The registry is in use during a replay, so registering from inside one must stop.
    store->register_appliers(other.table_id,
                             zm::TableAppliers{[&](zm::InternedKey, std::string_view, const zm::SharedValue&) {
                                                   zm::register_appliers(*store, other);
                                                   return true;
                                               },
                                               nullptr, nullptr});
    // A write to an absent row leaves no record, which is why the entry below holds two and not
    // three.
    zm::table_update_row(zm::field_handle(other, 1, "title", &Item::title), std::string("x"));  // no row
    zm::table_insert_row(other, "create", 1, item(1, "x"));
    zm::table_update_row(zm::field_handle(other, 1, "title", &Item::title), std::string("y"));
    dv::drain_turn();
    ASSERT_EQ(store->newest_entry()->records.size(), 2u);  // the insert, then the field
    // Caught by hand rather than with EXPECT_THROW, because the message is checked too.
    try {
        zm::model_undo(*store);
        FAIL() << "a re-entrant registry use must stop";
    } catch (const zezi::Panic& p) {
        EXPECT_STREQ(p.what(), "already borrowed");
    }
    // Every exit restores the store: idle, no origin, and user changes are kept again.
    EXPECT_EQ(store->state(), zm::ModelStore::State::Idle);
    EXPECT_FALSE(zm::current_origin());
    // The entry that failed is not put back on the undo stack.
    EXPECT_FALSE(store->can_undo.get_untracked());
    zm::table_update_row(flag(1), true);
    EXPECT_EQ(store->pending_count(), 1u);
}

TEST_F(Undo, FailingApplierDuringRedoRestoresTheStore)
{
    zm::table_update_row(flag(1), true);
    dv::drain_turn();
    ASSERT_TRUE(zm::model_undo(*store));
    // Replaces the real appliers only after the undo has worked, so the failure falls in the redo.
    store->register_appliers(t.table_id, zm::TableAppliers{[](zm::InternedKey, std::string_view, const zm::SharedValue&) -> bool {
                                                               zezi::panic("applier failed");
                                                           },
                                                           nullptr, nullptr});
    EXPECT_THROW(zm::model_redo(*store), zezi::Panic);
    EXPECT_EQ(store->state(), zm::ModelStore::State::Idle);
    EXPECT_FALSE(zm::current_origin());
    EXPECT_FALSE(store->can_redo.get_untracked());
    // The failed entry has left the redo stack for good and is not offered again.
    EXPECT_EQ(store->redo_count(), 0u);
}

// The set-field applier records the value it replaced and the value it set, as the
// write it replays recorded them, so that observers (live counts) can follow the
// row exactly; an undo's records carry them the other way round.
TEST_F(Undo, SetFieldApplierRecordsOnceWithBothValues)
{
    ChangeRecorder recorder;
    const auto version = t.table->version.load();
    // Refused calls change nothing: an integer for a bool field, an unknown field and an absent
    // row each answer false, without a new version or a record.
    EXPECT_FALSE(zm::apply_set_field(t, 1, "flag", zm::SharedValue::of(std::int64_t{1})));
    EXPECT_FALSE(zm::apply_set_field(t, 1, "nope", zm::SharedValue::of(true)));
    EXPECT_FALSE(zm::apply_set_field(t, 9, "flag", zm::SharedValue::of(true)));
    EXPECT_EQ(t.table->version.load(), version);
    EXPECT_TRUE(recorder.records.empty());
    EXPECT_TRUE(zm::apply_set_field(t, 1, "flag", zm::SharedValue::of(true)));
    EXPECT_EQ(t.table->version.load(), version + 1);
    ASSERT_EQ(recorder.records.size(), 1u);
    EXPECT_EQ(recorder.records[0].path, (std::vector<std::uint64_t>{t.table_id, 1, zm::field_id("flag")}));
    EXPECT_EQ(recorder.records[0].label, "flag");
    ASSERT_TRUE(recorder.records[0].old_value.get<bool>() && recorder.records[0].new_value.get<bool>());
    EXPECT_FALSE(*recorder.records[0].old_value.get<bool>());
    EXPECT_TRUE(*recorder.records[0].new_value.get<bool>());
    // A removal of an absent row still counts and records.
    EXPECT_TRUE(zm::apply_remove_row(t, 42));
    EXPECT_EQ(t.table->version.load(), version + 2);
    // A real number is not an Item, so there is no row to insert.
    EXPECT_FALSE(zm::apply_insert_row(t, 5, zm::SharedValue::of(3.0)));
    // Closes any group the direct applier calls have opened, so that the undo below takes back the
    // title write alone.
    dv::drain_turn();

    zm::table_update_row(title(2), std::string("b1"));
    dv::drain_turn();
    recorder.records.clear();
    EXPECT_TRUE(zm::model_undo(*store));
    ASSERT_EQ(recorder.records.size(), 1u);
    const zm::ChangeRecord& undone = recorder.records[0];
    EXPECT_EQ(undone.origin, zm::ChangeOrigin("undo"));
    ASSERT_TRUE(undone.old_value.get<std::string>() && undone.new_value.get<std::string>());
    EXPECT_EQ(*undone.old_value.get<std::string>(), "b1");
    EXPECT_EQ(*undone.new_value.get<std::string>(), "b");
}

TEST_F(Undo, RegisteringATableAgainKeepsTheLaterAppliers)
{
    int calls = 0;
    // The fixture has already registered this table. Undoing an insert calls for the removal
    // applier, the third one, so it is the only one needed here; by answering true without
    // removing anything it shows whether the later set is the one in use.
    store->register_appliers(t.table_id, zm::TableAppliers{nullptr, nullptr, [&](zm::InternedKey) {
                                                               ++calls;
                                                               return true;
                                                           }});
    zm::table_insert_row(t, "create", 3, item(3, "c"));
    dv::drain_turn();
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(zm::contains_row(t, 3));  // the later appliers only counted
}

}  // namespace
