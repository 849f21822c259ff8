// Bulk field writes and long edits: many rows written under one lock, and one
// user action written over several turns that undo and redo treat as one.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi_model_testing::ChangeRecorder;
using zezi_model_testing::Item;
using zezi_model_testing::item;

namespace {

constexpr zm::InternedKey kRows = 12;

// Rows 1..12, odd ones flagged.
struct BulkFixture : ::testing::Test {
    zm::TableHandle<Item> t = zm::table_new<Item>();
    std::shared_ptr<zm::ModelStore> store = zm::model_store_new(200);

    void SetUp() override
    {
        zm::register_appliers(*store, t);
        zm::OriginScope loading("database");
        for (zm::InternedKey k = 1; k <= kRows; ++k)
            zm::table_insert_row(t, "external", k, item(static_cast<std::int64_t>(k), "r", k % 2 == 1));
        dv::drain_turn();
    }

    std::vector<Item> rows() const { return t.table->data.read()->rows; }
    // The rows in key order: a row put back by a replay stands last in the table.
    std::vector<Item> sorted_rows() const
    {
        std::vector<Item> out = rows();
        std::sort(out.begin(), out.end(),
                  [](const Item& a, const Item& b) { return zm::row_key_of(a) < zm::row_key_of(b); });
        return out;
    }

    // Flags rows [first, last] in one bulk write.
    void flag_range(zm::InternedKey first, zm::InternedKey last)
    {
        std::vector<zm::InternedKey> keys;
        for (zm::InternedKey k = first; k <= last; ++k) keys.push_back(k);
        (void)zm::table_update_rows(t, keys, "flag", &Item::flag, true);
    }

    // Two effects under `owner`: one reads row 2's flag, one watches row 4 as a whole.
    void read_flag_and_row(dv::OwnerKey owner, int& field_runs, int& row_runs)
    {
        const auto field = zm::field_handle(t, 2, "flag", &Item::flag);
        dv::with_owner(owner, [&] {
            dv::effect_new([&field_runs, field] { ++field_runs, (void)zm::row_field_get(field, false); }, 0);
            dv::effect_new([&row_runs, key = t.table_key] { ++row_runs, zm::watch_ref(zm::ChildRef{key, 4}); }, 0);
        });
    }
};

// Rows 1..12, none flagged, in a table and store of their own (a case's own), the
// store keeping at most `depth` entries.
struct FreshRows {
    zm::TableHandle<Item> table = zm::table_new<Item>();
    std::shared_ptr<zm::ModelStore> history;

    explicit FreshRows(std::uint64_t depth = 200) : history(zm::model_store_new(depth))
    {
        zm::register_appliers(*history, table);
        {
            zm::OriginScope loading("database");
            for (zm::InternedKey k = 1; k <= kRows; ++k)
                zm::table_insert_row(table, "external", k, item(static_cast<std::int64_t>(k), "r", false));
        }
        dv::drain_turn();
    }
};

struct Field {
    std::vector<std::uint64_t> path;
    std::string_view label;
    std::optional<bool> old_value, new_value;
    bool operator==(const Field&) const = default;
};

std::vector<Field> fields_of(const std::vector<zm::ChangeRecord>& records)
{
    std::vector<Field> out;
    for (const auto& r : records) {
        auto value = [](const zm::SharedValue& v) { return v.get<bool>() ? std::optional(*v.get<bool>()) : std::nullopt; };
        out.push_back(Field{r.path, r.label, value(r.old_value), value(r.new_value)});
    }
    return out;
}


using BulkWrite = BulkFixture;

// Against one `table_update_row` per row that needs it: the same rows, the same
// records in key order, and absent or unchanged rows left alone.
TEST_F(BulkWrite, ChangesWhatDiffersAndRecordsItAsSingleWritesWould)
{
    const std::vector<zm::InternedKey> keys{4, 3, 99, 8, 5, 2};
    zm::TableHandle<Item> reference = zm::table_new<Item>(rows());
    ChangeRecorder expected;
    for (zm::InternedKey k : keys)
        if (auto row = zm::row_copy(reference, k); row && !row->flag)
            zm::table_update_row(zm::field_handle(reference, k, "flag", &Item::flag), true);
    auto expected_fields = fields_of(expected.records);
    for (auto& f : expected_fields) f.path[0] = t.table_id;

    ChangeRecorder recorder;
    EXPECT_EQ(zm::table_update_rows(t, keys, "flag", &Item::flag, true), (std::vector<zm::InternedKey>{4, 8, 2}));
    EXPECT_EQ(rows(), reference.table->data.read()->rows);
    EXPECT_EQ(fields_of(recorder.records), expected_fields);
    dv::drain_turn();
    ASSERT_EQ(store->undo_count(), 1u);
    EXPECT_TRUE(zm::model_undo(*store));
    for (zm::InternedKey k = 1; k <= kRows; ++k) EXPECT_EQ(zm::row_copy(t, k)->flag, k % 2 == 1) << k;
}

// A row read by an effect (its field or the row as a whole) is announced whether
// or not the write interned a node for it; rows nobody reads get no node.
TEST_F(BulkWrite, ReadersOfTheRowOrItsFieldRunAgain)
{
    int field_runs = 0, row_runs = 0;
    const dv::OwnerKey owner = dv::owner_new();
    read_flag_and_row(owner, field_runs, row_runs);
    flag_range(1, kRows);
    dv::drain_turn();
    EXPECT_EQ(field_runs, 2);
    EXPECT_EQ(row_runs, 2);
    EXPECT_FALSE(zm::find_node(zm::ChildRef{t.table_key, 6}));
    dv::owner_dispose(owner);
}

// The undo and the redo of a bulk write reach the readers of a field and of a
// row alike, and leave no node behind for the rows nobody reads.
TEST_F(BulkWrite, ReplayReachesReadersWithoutInterningRows)
{
    int field_runs = 0, row_runs = 0;
    const dv::OwnerKey owner = dv::owner_new();
    read_flag_and_row(owner, field_runs, row_runs);
    flag_range(1, kRows);
    dv::drain_turn();
    EXPECT_TRUE(zm::model_undo(*store));
    dv::drain_turn();
    EXPECT_FALSE(zm::row_copy(t, 6)->flag);
    EXPECT_EQ(field_runs, 3);
    EXPECT_EQ(row_runs, 3);
    EXPECT_TRUE(zm::model_redo(*store));
    dv::drain_turn();
    EXPECT_TRUE(zm::row_copy(t, 6)->flag);
    EXPECT_EQ(field_runs, 4);
    EXPECT_EQ(row_runs, 4);
    EXPECT_FALSE(zm::find_node(zm::ChildRef{t.table_key, 6}));
    dv::owner_dispose(owner);
}

// Against one `table_delete_rows` per key: the same rows left, the same records
// in the order of the keys (an absent or repeated key recorded without a row),
// and one undo puts every row back.
TEST_F(BulkWrite, DeletesAsSingleDeletesWould)
{
    const std::vector<zm::InternedKey> keys{4, 3, 99, 8, 4, 12};
    zm::TableHandle<Item> reference = zm::table_new<Item>(rows());
    auto removed = [](const std::vector<zm::ChangeRecord>& records) {
        std::vector<std::pair<zm::InternedKey, std::optional<Item>>> out;
        for (const auto& r : records) {
            EXPECT_EQ(r.kind, zm::kind_remove);
            out.emplace_back(r.path.at(1), r.old_value.get<Item>() ? std::optional(*r.old_value.get<Item>()) : std::nullopt);
        }
        return out;
    };
    std::vector<std::pair<zm::InternedKey, std::optional<Item>>> expected;
    {
        ChangeRecorder single;
        for (zm::InternedKey k : keys) zm::table_delete_rows(reference, "prune", k);
        expected = removed(single.records);
    }
    const zm::TableHandle<Item> original = zm::table_new<Item>(rows());
    ChangeRecorder recorder;
    zm::table_delete_rows(t, "prune", std::span<const zm::InternedKey>(keys));
    EXPECT_EQ(rows(), reference.table->data.read()->rows);
    EXPECT_EQ(removed(recorder.records), expected);
    for (zm::InternedKey k = 1; k <= kRows; ++k) EXPECT_EQ(zm::row_copy(t, k), zm::row_copy(reference, k)) << k;
    dv::drain_turn();
    EXPECT_TRUE(zm::model_undo(*store));
    for (zm::InternedKey k = 1; k <= kRows; ++k) EXPECT_EQ(zm::row_copy(t, k), zm::row_copy(original, k)) << k;
}

using LongEdit = BulkFixture;

TEST_F(LongEdit, BatchesInTurnsOfTheirOwnAreOneEntry)
{
    const auto before = rows();
    zm::model_long_edit_begin(*store, [] { FAIL() << "nothing left to finish"; });
    for (zm::InternedKey first : {1, 5, 9}) {
        zm::model_long_edit_step(*store);
        flag_range(first, first + 3);
        dv::drain_turn();
    }
    zm::model_long_edit_end(*store);
    const auto after = rows();
    EXPECT_EQ(store->undo_count(), 1u);
    EXPECT_EQ(store->newest_entry()->records.size(), 6u);
    EXPECT_EQ(store->undo_label.get_untracked(), "Flag");

    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_EQ(rows(), after);

    // The next change is an entry of its own again.
    zm::table_update_row(zm::field_handle(t, 1, "title", &Item::title), std::string("x"));
    dv::drain_turn();
    EXPECT_EQ(store->undo_count(), 2u);
}

// A change of the user's own between two batches splits the edit, so that undo
// steps back through the states in the order they were made.
TEST_F(LongEdit, AChangeBetweenBatchesKeepsUndoInOrder)
{
    std::vector<std::vector<Item>> states{rows()};
    zm::model_long_edit_begin(*store, [] {});
    zm::model_long_edit_step(*store);
    flag_range(1, 6);
    dv::drain_turn();
    states.push_back(rows());
    zm::table_update_row(zm::field_handle(t, 2, "flag", &Item::flag), false);  // the user's own
    dv::drain_turn();
    states.push_back(rows());
    zm::model_long_edit_step(*store);
    flag_range(1, kRows);
    zm::model_long_edit_end(*store);
    states.push_back(rows());
    dv::drain_turn();
    ASSERT_EQ(store->undo_count(), 3u);
    for (std::size_t i = states.size() - 1; i > 0; --i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(zm::model_undo(*store));
        EXPECT_EQ(rows(), states[i - 1]);
    }
    for (std::size_t i = 1; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(zm::model_redo(*store));
        EXPECT_EQ(rows(), states[i]);
    }
}

// A long edit begun with its command's serial is one entry, in its command's
// place among the user's entries, whatever the user changes between its batches
// or before the first. An undo asked for with a serial takes back the newest
// entry older than it, one per undo, and leaves a change made after it was asked
// for, and that change's field, as they are.
TEST_F(LongEdit, ACommandIsOneEntryAndAnUndoTakesBackWhatCameBeforeItWasAskedFor)
{
    const auto before = rows();
    const auto set_title = [&](zm::InternedKey key, const char* title) {
        zm::table_update_row(zm::field_handle(t, key, "title", &Item::title), std::string(title));
        dv::drain_turn();
    };
    const std::uint64_t command = zm::model_reserve_serial(*store);
    set_title(1, "first");
    zm::model_long_edit_begin(*store, [] {}, command);
    zm::model_long_edit_step(*store);
    flag_range(1, 6);
    zm::close_group(*store);
    set_title(2, "second");
    zm::model_long_edit_step(*store);
    flag_range(7, kRows);
    zm::model_long_edit_end(*store);
    dv::drain_turn();
    ASSERT_EQ(store->undo_count(), 3u);
    const std::uint64_t asked = zm::model_reserve_serial(*store);
    set_title(3, "third");
    const auto with = [&](std::vector<std::pair<std::size_t, const char*>> titles, bool flagged) {
        std::vector<Item> expected = before;
        for (Item& row : expected)
            if (flagged) row.flag = true;
        for (auto [at, title] : titles) expected[at].title = title;
        return expected;
    };
    const std::vector<Item> states[] = {
        with({{0, "first"}, {2, "third"}}, true),
        with({{2, "third"}}, true),
        with({{2, "third"}}, false),
    };
    for (const std::vector<Item>& state : states) {
        EXPECT_TRUE(zm::model_undo_before(*store, asked));
        EXPECT_EQ(rows(), state);
        EXPECT_EQ(store->undo_label.get_untracked(), "Title");
        EXPECT_EQ(store->redo_count(), 0u) << "a newer change ends redo";
    }
    EXPECT_FALSE(zm::model_undo_before(*store, asked));
    EXPECT_EQ(store->undo_count(), 1u);
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_EQ(rows(), before);
}

TEST_F(LongEdit, UndoWhileOpenFinishesTheEditThenTakesAllOfItBack)
{
    const auto before = rows();
    bool finished = false;
    zm::model_long_edit_begin(*store, [&] {
        finished = true;
        zm::model_long_edit_step(*store);
        flag_range(5, kRows);
        zm::model_long_edit_end(*store);
    });
    zm::model_long_edit_step(*store);
    flag_range(1, 4);
    dv::drain_turn();
    EXPECT_TRUE(store->long_edit_open());

    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_TRUE(finished);
    EXPECT_FALSE(store->long_edit_open());
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(store->undo_count(), 0u);
    EXPECT_TRUE(zm::model_redo(*store));
    for (zm::InternedKey k = 1; k <= kRows; ++k) EXPECT_TRUE(zm::row_copy(t, k)->flag) << k;
}

// Something undone is not redone over an edit made after it: the edit finishes
// and the redo history is gone, as after any new change.
TEST_F(LongEdit, RedoWhileOpenFinishesTheEditAndFindsNothingToRedo)
{
    zm::table_update_row(zm::field_handle(t, 1, "title", &Item::title), std::string("x"));
    dv::drain_turn();
    EXPECT_TRUE(zm::model_undo(*store));
    zm::model_long_edit_begin(*store, [&] {
        zm::model_long_edit_step(*store);
        flag_range(1, kRows);
        zm::model_long_edit_end(*store);
    });
    EXPECT_FALSE(zm::model_redo(*store));
    EXPECT_FALSE(store->long_edit_open());
    EXPECT_EQ(zm::row_copy(t, 1)->title, "r");
    for (zm::InternedKey k = 1; k <= kRows; ++k) EXPECT_TRUE(zm::row_copy(t, k)->flag) << k;
    EXPECT_EQ(store->undo_count(), 1u);
}

// A change of the user's own between a command's batches, of a row a later batch
// removes or of a field a later batch sets again: the change moves into the
// command's entry, just before the command's own record, and an entry it leaves
// empty goes, so that no undo takes back nothing. The command's undo puts the row
// back as it was before the change; the user's change of another row keeps its
// entry. Redo and undo again go through the same states.
TEST_F(LongEdit, AChangeOfARowTheCommandChangesLaterIsTakenBackWithIt)
{
    struct Case {
        const char* name;
        bool remove;       // the later batch removes row 8, else sets its title again
        bool other_row;    // the user also retitles row 9 in the same entry
    };
    const Case cases[] = {
        {"removed", true, false},
        {"its field set again", false, false},
        {"removed, another row changed beside it", true, true},
        {"its field set again, another row changed beside it", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FreshRows fresh;
        const zm::TableHandle<Item>& table = fresh.table;
        const auto& history = fresh.history;
        const auto sorted = [&] {
            std::vector<Item> out = table.table->data.read()->rows;
            std::sort(out.begin(), out.end(),
                      [](const Item& a, const Item& b) { return zm::row_key_of(a) < zm::row_key_of(b); });
            return out;
        };
        const auto before = sorted();
        const std::uint64_t command = zm::model_reserve_serial(*history);
        zm::model_long_edit_begin(*history, [] {}, command);
        zm::model_long_edit_step(*history);
        (void)zm::table_update_rows(table, std::vector<zm::InternedKey>{1, 2, 3}, "flag", &Item::flag, true);
        zm::close_group(*history);
        zm::table_update_row(zm::field_handle(table, 8, "title", &Item::title), std::string("mine"));
        if (c.remove) zm::table_update_row(zm::field_handle(table, 8, "flag", &Item::flag), true);
        if (c.other_row) zm::table_update_row(zm::field_handle(table, 9, "title", &Item::title), std::string("nine"));
        dv::drain_turn();
        zm::model_long_edit_step(*history);
        if (c.remove) zm::table_delete_rows(table, "delete", 8);
        else zm::table_update_row(zm::field_handle(table, 8, "title", &Item::title), std::string("theirs"));
        zm::model_long_edit_end(*history);
        dv::drain_turn();
        ASSERT_EQ(history->undo_count(), c.other_row ? 2u : 1u);
        const auto after = sorted();
        for (int cycle = 0; cycle < 2; ++cycle) {
            SCOPED_TRACE(cycle);
            if (c.other_row) {
                EXPECT_TRUE(zm::model_undo(*history));
                EXPECT_EQ(zm::row_copy(table, 9)->title, "r");
            }
            EXPECT_TRUE(zm::model_undo(*history));
            EXPECT_EQ(sorted(), before);
            EXPECT_FALSE(history->can_undo.get_untracked());
            EXPECT_TRUE(zm::model_redo(*history));
            if (c.other_row) {
                EXPECT_TRUE(zm::model_redo(*history));
            }
            EXPECT_FALSE(history->can_redo.get_untracked());
            EXPECT_EQ(sorted(), after);
        }
    }
}

// With the history full, a command's entry takes the place of the oldest one
// only: at a depth of one it is the entry left, and its undo takes it back.
TEST_F(LongEdit, ACommandWithTheHistoryFullDropsOnlyTheOldestEntry)
{
    for (const std::uint64_t depth : {1u, 2u}) {
        SCOPED_TRACE(depth);
        const FreshRows fresh(depth);
        const zm::TableHandle<Item>& table = fresh.table;
        const auto& history = fresh.history;
        for (zm::InternedKey k = 1; k <= depth; ++k) {
            zm::table_update_row(zm::field_handle(table, k, "title", &Item::title), std::string("mine"));
            dv::drain_turn();
        }
        ASSERT_EQ(history->undo_count(), depth);
        const auto before = table.table->data.read()->rows;
        const std::uint64_t command = zm::model_reserve_serial(*history);
        zm::model_long_edit_begin(*history, [] {}, command);
        zm::model_long_edit_step(*history);
        (void)zm::table_update_rows(table, std::vector<zm::InternedKey>{10, 11, 12}, "flag", &Item::flag, true);
        zm::model_long_edit_end(*history);
        dv::drain_turn();
        EXPECT_EQ(history->undo_count(), depth);
        EXPECT_EQ(history->undo_label.get_untracked(), "Flag");
        EXPECT_TRUE(zm::model_undo(*history));
        EXPECT_EQ(table.table->data.read()->rows, before);
    }
}

TEST_F(LongEdit, OpeningASecondIsAProgrammingError)
{
    zm::model_long_edit_begin(*store, [] {});
    EXPECT_THROW(zm::model_long_edit_begin(*store, [] {}), zezi::Panic);
    zm::model_long_edit_end(*store);
    EXPECT_FALSE(store->long_edit_open());
    zm::model_long_edit_end(*store);  // none open: nothing
}

// The rows flagged in three batches of a long edit (six records); the store then
// replays in steps of two records, each step a task of the manual loop.
struct SteppedReplay : BulkFixture {
    zezi::testing::ManualLoop loop;
    std::vector<Item> before, after;

    void SetUp() override
    {
        BulkFixture::SetUp();
        before = rows();
        zm::model_long_edit_begin(*store, [] {});
        for (zm::InternedKey first : {1, 5, 9}) {
            zm::model_long_edit_step(*store);
            flag_range(first, first + 3);
            dv::drain_turn();
        }
        zm::model_long_edit_end(*store);
        loop.run_until_idle();
        after = rows();
        zm::model_replay_in_steps(*store, 2);
    }

    std::size_t flagged() const
    {
        std::size_t n = 0;
        for (const Item& row : rows()) n += row.flag ? 1 : 0;
        return n;
    }
};


// Row 100, a parent whose removal takes rows 1 to 12 with it (as a cascading
// delete rule would, all at once), inserted by the user; replays in steps of two.
struct CascadeReplay : BulkFixture {
    zezi::testing::ManualLoop loop;
    static constexpr zm::InternedKey kParent = 100;

    void SetUp() override
    {
        BulkFixture::SetUp();
        zm::TableAppliers appliers{
            [h = t](zm::InternedKey key, std::string_view name, const zm::SharedValue& value) {
                return zm::apply_set_field(h, key, name, value);
            },
            [h = t](zm::InternedKey key, const zm::SharedValue& value) { return zm::apply_insert_row(h, key, value); },
            [this](zm::InternedKey key) {
                if (key == kParent) remove_children();
                return zm::apply_remove_row(t, key);
            },
            {},
            [this](std::span<const zm::InternedKey> keys) {
                std::vector<std::pair<std::uint64_t, zm::InternedKey>> out;
                if (std::find(keys.begin(), keys.end(), kParent) != keys.end())
                    for (zm::InternedKey k = 1; k <= kRows; ++k)
                        if (zm::contains_row(t, k)) out.emplace_back(t.table_id, k);
                return out;
            },
            [this](std::span<const zm::InternedKey> keys) { zm::table_delete_rows(t, "cascade", keys); },
        };
        store->register_appliers(t.table_id, std::move(appliers));
        zm::table_insert_row(t, "create", kParent, item(100, "parent", false));
        dv::drain_turn();
        zm::model_replay_in_steps(*store, 2);
    }

    void remove_children()
    {
        std::vector<zm::InternedKey> keys;
        for (zm::InternedKey k = 1; k <= kRows; ++k)
            if (zm::contains_row(t, k)) keys.push_back(k);
        zm::table_delete_rows(t, "cascade", std::span<const zm::InternedKey>(keys));
    }
};

// Undo of an insert whose removal takes many rows with it: the rows taken go
// first, one per loop task (a removed row weighs two records of a step), then the
// row itself; one step for the user throughout. Redo puts back the row and every
// row its removal took, one per loop task: its steps weigh half a step, as the
// undo's steps of takes did. Each row put back holds nothing of the redo's once
// its step is done.
TEST_F(CascadeReplay, ARemovalsCascadeIsReplayedInSteps)
{
    const std::vector<Item> inserted = sorted_rows();
    ASSERT_EQ(store->undo_count(), 1u);
    ASSERT_EQ(rows().size(), kRows + 1);
    // The rows as the undo takes them; the entry keeps them too.
    std::vector<zm::SharedValue> took;
    std::optional<zezi_model_testing::ChangeRecorder> removals(std::in_place);
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_TRUE(store->replay_open());
    EXPECT_FALSE(store->can_undo.get_untracked());
    EXPECT_TRUE(store->can_redo.get_untracked());
    std::vector<std::size_t> seen{rows().size()};
    while (loop.run_next())
        if (rows().size() != seen.back()) seen.push_back(rows().size());
    for (const zm::ChangeRecord& record : removals->records)
        if (record.kind == zm::kind_remove && record.path.size() == 2 && record.old_value &&
            std::ranges::none_of(took, [&](const auto& v) { return v.shares(record.old_value); }))
            took.push_back(record.old_value);
    removals.reset();
    ASSERT_EQ(took.size(), kRows + 1);
    std::vector<std::size_t> expected;
    for (std::size_t n = kRows; n + 1 > 0; --n) expected.push_back(n);
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(store->replay_open());
    EXPECT_EQ(store->undo_count(), 0u);
    EXPECT_EQ(store->redo_count(), 1u);

    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_TRUE(store->replay_open());
    seen = {rows().size()};
    const auto held = [&] {
        return static_cast<std::size_t>(std::ranges::count_if(took, [](const auto& v) { return v.use_count() > 1; }));
    };
    std::vector<std::size_t> still_held{held()};
    while (loop.run_next())
        if (rows().size() != seen.back()) {
            seen.push_back(rows().size());
            still_held.push_back(held());
        }
    std::vector<std::size_t> one_a_task;
    for (std::size_t n = 1; n <= kRows + 1; ++n) one_a_task.push_back(n);
    EXPECT_EQ(seen, one_a_task);
    // A step's rows are let go as it ends, the Redo's own first.
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(still_held[i], kRows + 1 - seen[i]) << i;
    EXPECT_EQ(sorted_rows(), inserted);
    EXPECT_EQ(store->undo_count(), 1u);
    EXPECT_EQ(store->redo_count(), 0u);
}

// Six parents inserted by the user in one entry, parent 100 + i taking rows
// 2i + 1 and 2i + 2 with it (as a cascading delete rule would); the store replays
// in steps of four records, and a search weighs two. The undo finds what the
// removals take two parents at a time, each search in a loop task of its own (the
// first in the Undo's) and all of them before any row goes; then every row goes,
// and the redo gives all of them back. An undo finished at once after the Undo's
// task (as at exit) still finds what every removal takes before any row goes.
TEST_F(BulkFixture, WhatManyRemovalsTakeIsFoundInStepsBeforeAnyRowGoes)
{
    zezi::testing::ManualLoop loop;
    constexpr zm::InternedKey kFirstParent = 100;
    constexpr zm::InternedKey kParents = kRows / 2;
    const auto is_parent = [](zm::InternedKey key) { return key >= kFirstParent; };
    // The parents each search is given and the rows there are then.
    std::vector<std::size_t> searched, rows_then;
    zm::TableAppliers appliers{
        [h = t](zm::InternedKey key, std::string_view name, const zm::SharedValue& value) {
            return zm::apply_set_field(h, key, name, value);
        },
        [h = t](zm::InternedKey key, const zm::SharedValue& value) { return zm::apply_insert_row(h, key, value); },
        [&, this](zm::InternedKey key) {
            if (is_parent(key))
                for (zm::InternedKey child : {2 * (key - kFirstParent) + 1, 2 * (key - kFirstParent) + 2})
                    if (zm::contains_row(t, child)) (void)zm::apply_remove_row(t, child);
            return zm::apply_remove_row(t, key);
        },
        {},
        [&, this](std::span<const zm::InternedKey> keys) {
            std::vector<std::pair<std::uint64_t, zm::InternedKey>> out;
            const auto parents = static_cast<std::size_t>(std::ranges::count_if(keys, is_parent));
            if (parents == 0) return out;
            searched.push_back(parents);
            rows_then.push_back(rows().size());
            for (zm::InternedKey child = 1; child <= kRows; ++child)
                if (std::ranges::find(keys, kFirstParent + (child - 1) / 2) != keys.end() && zm::contains_row(t, child))
                    out.emplace_back(t.table_id, child);
            return out;
        },
        [this](std::span<const zm::InternedKey> keys) { zm::table_delete_rows(t, "cascade", keys); },
    };
    store->register_appliers(t.table_id, std::move(appliers));
    for (zm::InternedKey p = kFirstParent; p < kFirstParent + kParents; ++p)
        zm::table_insert_row(t, "create", p, item(static_cast<std::int64_t>(p), "parent", false));
    dv::drain_turn();
    const std::vector<Item> inserted = sorted_rows();
    ASSERT_EQ(store->undo_count(), 1u);
    zm::model_replay_in_steps(*store, 4);

    for (const bool at_once : {false, true}) {
        SCOPED_TRACE(at_once ? "finished at once" : "in loop tasks");
        searched.clear();
        rows_then.clear();
        ASSERT_TRUE(zm::model_undo(*store));
        EXPECT_EQ(searched, std::vector<std::size_t>{2}) << "the Undo's own task";
        if (at_once) {
            zm::model_replay_finish(*store);
            EXPECT_FALSE(store->replay_open());
        }
        for (std::size_t before = searched.size(); loop.run_next(); before = searched.size())
            EXPECT_LE(searched.size(), before + 1) << "a search a task";
        EXPECT_EQ(searched, std::vector<std::size_t>(3, 2));
        EXPECT_EQ(rows_then, std::vector<std::size_t>(3, inserted.size()));
        EXPECT_TRUE(rows().empty());
        EXPECT_EQ(store->redo_count(), 1u);

        ASSERT_TRUE(zm::model_redo(*store));
        loop.run_until_idle();
        EXPECT_EQ(sorted_rows(), inserted);
        EXPECT_EQ(store->undo_count(), 1u);
    }
}

// What the program wrote into the rows after the user's insert (a refresh) is
// part of what the undo takes: Undo and Redo, over and over, at once or in
// steps, each time give back every row as it stood.
TEST_F(CascadeReplay, RedoGivesBackWhatTheUndoTookAsItStood)
{
    {
        const zm::OriginScope program("refresh");
        zm::table_update_row(zm::field_handle(t, 3, "title", &Item::title), std::string("fetched"));
        zm::table_update_row(zm::field_handle(t, kParent, "note", &Item::note),
                             std::optional<std::string>("fetched"));
        dv::drain_turn();
    }
    ASSERT_EQ(store->undo_count(), 1u);
    const std::vector<Item> stood = sorted_rows();
    for (const std::size_t steps : {0, 2}) {
        SCOPED_TRACE(steps);
        zm::model_replay_in_steps(*store, steps);
        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE(cycle);
            EXPECT_TRUE(zm::model_undo(*store));
            loop.run_until_idle();
            EXPECT_TRUE(rows().empty());
            EXPECT_TRUE(zm::model_redo(*store));
            loop.run_until_idle();
            EXPECT_EQ(sorted_rows(), stood);
            EXPECT_EQ(store->undo_count(), 1u);
        }
    }
}

// A row inserted and changed again in one entry, then written by the program:
// its redo puts back the row as the undo took it and replays the change after.
TEST_F(CascadeReplay, ARowChangedInItsOwnEntryComesBackWithTheChange)
{
    zm::table_insert_row(t, "create", 200, item(200, "new", false));
    zm::table_update_row(zm::field_handle(t, 200, "flag", &Item::flag), true);
    dv::drain_turn();
    {
        const zm::OriginScope program("refresh");
        zm::table_update_row(zm::field_handle(t, 200, "title", &Item::title), std::string("fetched"));
        dv::drain_turn();
    }
    ASSERT_EQ(store->undo_count(), 2u);
    for (const std::size_t steps : {0, 1}) {
        SCOPED_TRACE(steps);
        zm::model_replay_in_steps(*store, steps);
        EXPECT_TRUE(zm::model_undo(*store));
        loop.run_until_idle();
        EXPECT_FALSE(zm::row_copy(t, 200));
        EXPECT_TRUE(zm::model_redo(*store));
        loop.run_until_idle();
        const std::optional<Item> row = zm::row_copy(t, 200);
        ASSERT_TRUE(row);
        EXPECT_TRUE(row->flag);
        EXPECT_EQ(row->title, "fetched");
    }
}

// Undo and redo of a long entry: one step each for the user (the signals say so
// at once), the records replayed two per loop task, the same rows at the end as
// a replay at once.
TEST_F(SteppedReplay, UndoAndRedoReplayAStepPerTaskAndStayOneStep)
{
    ASSERT_EQ(store->undo_count(), 1u);
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_TRUE(store->replay_open());
    EXPECT_FALSE(store->can_undo.get_untracked());
    EXPECT_TRUE(store->can_redo.get_untracked());
    EXPECT_EQ(store->redo_label.get_untracked(), "Flag");
    // The first step at once, then one step per task.
    std::vector<std::size_t> seen{flagged()};
    while (loop.run_next())
        if (flagged() != seen.back()) seen.push_back(flagged());
    EXPECT_EQ(seen, (std::vector<std::size_t>{10, 8, 6}));
    EXPECT_FALSE(store->replay_open());
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(store->undo_count(), 0u);
    EXPECT_EQ(store->redo_count(), 1u);

    EXPECT_TRUE(zm::model_redo(*store));
    EXPECT_TRUE(store->can_undo.get_untracked());
    EXPECT_FALSE(store->can_redo.get_untracked());
    EXPECT_NE(rows(), after);
    loop.run_until_idle();
    EXPECT_EQ(rows(), after);
    EXPECT_EQ(store->undo_count(), 1u);
    EXPECT_EQ(store->redo_count(), 0u);
    EXPECT_EQ(store->newest_entry()->records.size(), 6u);
}

// An entry written in groups of three new rows (as a bulk edit writes its
// batches), undone in steps of four records: a step ends where a group ends, so
// that no step puts back half of what was written together, unless a group weighs
// more than a step; a row of a table that weighs two records takes two of a step.
TEST_F(BulkFixture, ASteppedReplayEndsItsStepsWhereTheEntrysGroupsEnd)
{
    struct Case {
        const char* what;
        std::size_t weight;
        std::vector<std::size_t> rows;  // after the press and each step
    };
    const Case cases[] = {{"rows that weigh a record", 1, {3, 0}}, {"rows that weigh two", 2, {4, 3, 1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto table = zm::table_new<Item>();
        const auto history = zm::model_store_new(10);
        zm::register_appliers(*history, table);
        zezi::testing::ManualLoop loop;
        zm::model_long_edit_begin(*history, [] {});
        for (zm::InternedKey first : {1, 4}) {
            zm::model_long_edit_step(*history);
            for (zm::InternedKey k = first; k < first + 3; ++k)
                zm::table_insert_row(table, "create", k, item(static_cast<std::int64_t>(k), "new", false));
            dv::drain_turn();
        }
        zm::model_long_edit_end(*history);
        loop.run_until_idle();
        zm::model_replay_in_steps(*history, 4);
        zm::model_replay_weigh(*history, table.table_id, c.weight);
        ASSERT_TRUE(zm::model_undo(*history));
        std::vector<std::size_t> seen{table.table->data.read()->rows.size()};
        while (loop.run_next())
            if (table.table->data.read()->rows.size() != seen.back()) seen.push_back(table.table->data.read()->rows.size());
        EXPECT_EQ(seen, c.rows);
    }
}

// An undo that waits for the open long edit writes nothing at the press; the
// edit's later batches go into the entry undone, whose steps start once the edit
// ends. After a change of the user's own split the edit, only the edit's rest is
// undone (as an undo that finished the edit first would), and a change made
// after the press is newer than the undo: it stays, and nothing is left to redo,
// while the edit's own later writes to that row are still taken back.
TEST_F(LongEdit, AnUndoWaitingForTheEditTakesBackWhatItWouldHaveAtThePress)
{
    struct Case {
        const char* what;
        bool change_before, change_after;
        std::size_t undo_count, redo_count;
    };
    const Case cases[] = {
        {"the edit alone", false, false, 0, 1},
        {"a change before the press", true, false, 2, 1},
        {"a change after the press", false, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zezi::testing::ManualLoop loop;
        const FreshRows fresh;
        const auto& t2 = fresh.table;
        const auto& store2 = fresh.history;
        zm::model_replay_in_steps(*store2, 2);
        auto flag = [&](zm::InternedKey first, zm::InternedKey last) {
            std::vector<zm::InternedKey> keys;
            for (zm::InternedKey k = first; k <= last; ++k) keys.push_back(k);
            (void)zm::table_update_rows(t2, keys, "flag", &Item::flag, true);
        };
        auto title = [&](zm::InternedKey key) {
            zm::table_update_row(zm::field_handle(t2, key, "title", &Item::title), std::string("mine"));
            dv::drain_turn();
        };
        zm::model_long_edit_begin(*store2, [] { FAIL() << "the undo waits"; });
        zm::model_long_edit_step(*store2);
        flag(1, 4);
        dv::drain_turn();
        if (c.change_before) title(1);
        EXPECT_TRUE(zm::model_undo_after_long_edit(*store2));
        EXPECT_TRUE(store2->replay_open());
        EXPECT_TRUE(store2->can_redo.get_untracked());
        if (c.change_after) title(5);  // the first row the edit writes next
        zm::model_long_edit_step(*store2);
        flag(5, 8);
        dv::drain_turn();
        zm::model_long_edit_end(*store2);
        EXPECT_TRUE(zm::row_copy(t2, 8)->flag);  // the replay's steps are posted
        loop.run_until_idle();
        EXPECT_FALSE(store2->replay_open());
        for (zm::InternedKey k = 1; k <= kRows; ++k) {
            const bool kept = c.change_before && k <= 4;
            EXPECT_EQ(zm::row_copy(t2, k)->flag, kept) << k;
        }
        EXPECT_EQ(zm::row_copy(t2, 1)->title, c.change_before ? "mine" : "r");
        EXPECT_EQ(zm::row_copy(t2, 5)->title, c.change_after ? "mine" : "r");
        EXPECT_EQ(store2->undo_count(), c.undo_count);
        EXPECT_EQ(store2->redo_count(), c.redo_count);
    }
}

// Undo, redo and the replay's finish (as at exit) first replay what is left at
// once, so they act as after a replay at once.
TEST_F(SteppedReplay, UndoRedoOrFinishWhileOpenReplaysTheRestFirst)
{
    EXPECT_TRUE(zm::model_undo(*store));
    EXPECT_TRUE(zm::model_redo(*store));  // the undo finished, then its redo started
    EXPECT_EQ(store->undo_count() + store->redo_count(), 0u);
    EXPECT_TRUE(zm::model_undo(*store));  // the redo finished, then undone again
    zm::model_replay_finish(*store);
    EXPECT_FALSE(store->replay_open());
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(store->redo_count(), 1u);
    loop.run_until_idle();  // the posted steps of finished replays do nothing
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(store->redo_count(), 1u);
}

// A change of the user's own while an undo is replayed: the field keeps the
// user's value while the replay still takes back the row's other fields, the
// change is an entry of its own, and nothing is left to redo.
TEST_F(SteppedReplay, AChangeDuringAnUndoWinsAndEndsTheRedo)
{
    EXPECT_TRUE(zm::model_undo(*store));
    // Row 2 is among the last replayed (undo runs back to front).
    zm::table_update_row(zm::field_handle(t, 2, "title", &Item::title), std::string("mine"));
    loop.run_until_idle();
    std::vector<Item> expected = before;
    expected[1].title = "mine";
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(store->undo_count(), 1u);
    EXPECT_EQ(store->redo_count(), 0u);
    EXPECT_FALSE(store->can_redo.get_untracked());
    EXPECT_EQ(store->undo_label.get_untracked(), "Title");
}

// A change of the user's own while a redo is replayed is newer than the redo:
// undo takes it back first, then the redone edit.
TEST_F(SteppedReplay, AChangeDuringARedoIsUndoneBeforeIt)
{
    EXPECT_TRUE(zm::model_undo(*store));
    loop.run_until_idle();
    EXPECT_TRUE(zm::model_redo(*store));
    zm::table_update_row(zm::field_handle(t, 1, "title", &Item::title), std::string("mine"));
    loop.run_until_idle();
    EXPECT_EQ(store->undo_count(), 2u);
    EXPECT_EQ(store->undo_label.get_untracked(), "Title");
    EXPECT_TRUE(zm::model_undo(*store));
    loop.run_until_idle();
    EXPECT_EQ(rows(), after);
    EXPECT_EQ(store->undo_label.get_untracked(), "Flag");
    EXPECT_TRUE(zm::model_undo(*store));
    loop.run_until_idle();
    EXPECT_EQ(rows(), before);
}

}  // namespace
