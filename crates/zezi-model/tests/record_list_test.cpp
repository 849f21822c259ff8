#include <gtest/gtest.h>

#include <random>

#include "duro_vereveza/effect.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/record_list.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi_model_testing::Item;
using zezi_model_testing::item;

namespace {

// A record as the list must give it back: every part equal, the values the same cells.
void expect_same(const zm::ChangeRecord& got, const zm::ChangeRecord& want)
{
    EXPECT_EQ(got.path, want.path);
    EXPECT_EQ(got.label, want.label);
    EXPECT_EQ(got.kind, want.kind);
    EXPECT_EQ(got.origin, want.origin);
    EXPECT_TRUE(got.old_value.shares(want.old_value));
    EXPECT_TRUE(got.new_value.shares(want.new_value));
}

void expect_list(const zm::RecordList& list, const std::vector<zm::ChangeRecord>& reference)
{
    ASSERT_EQ(list.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(list[i], reference[i]);
    }
    std::size_t i = 0;
    for (const zm::ChangeRecord& record : list) expect_same(record, reference[i++]);
    // Visited without copies: the run's record with each record's own row key.
    i = 0;
    list.for_each([&](const zm::ChangeRecord& record, zm::InternedKey key) {
        zm::ChangeRecord read = record;
        if (read.path.size() >= 2) read.path[1] = key;
        expect_same(read, reference[i++]);
    });
    EXPECT_EQ(i, reference.size());
}

// Records drawn from a few shapes, so that runs form and break on every part.
struct RecordSource {
    std::mt19937 random{7};
    zm::SharedValue yes = zm::SharedValue::of(true);
    zm::SharedValue no = zm::SharedValue::of(false);
    zm::SharedValue other_no = zm::SharedValue::of(false);

    zm::ChangeRecord next()
    {
        const auto pick = [&](std::uint32_t n) { return random() % n; };
        const std::uint64_t key = pick(4) == 0 ? zm::interned_bit | pick(1000) : pick(1000);
        zm::ChangeRecord r{{1, key, 77}, "is_read", no, yes, std::nullopt, zm::kind_field};
        switch (pick(12)) {
        case 0: r.path = {1}; r.kind = zm::kind_other; break;
        case 1: r.path = {2, key, 77}; break;
        case 2: r.path = {1, key, 78}; break;
        case 3: r.path = {1, key}; r.kind = zm::kind_insert; r.old_value = {}; break;
        case 4: r.label = "is_starred"; break;
        case 5: r.origin = "undo"; break;
        case 6: r.old_value = other_no; break;
        case 7: r.new_value = zm::SharedValue::of(true); break;
        default: break;  // most continue the run
        }
        return r;
    }
};

// Against a plain list: pushed one by one and appended in pieces of any length,
// every record reads back as it went in, by index and in order.
TEST(RecordList, GivesBackEveryRecordAsAppended)
{
    RecordSource source;
    std::vector<zm::ChangeRecord> reference;
    zm::RecordList list;
    for (int round = 0; round < 60; ++round) {
        zm::RecordList piece;
        const std::size_t n = source.random() % 40;
        for (std::size_t i = 0; i < n; ++i) {
            zm::ChangeRecord r = source.next();
            reference.push_back(r);
            if (round % 3 == 0) list.push_back(std::move(r));
            else piece.push_back(std::move(r));
        }
        list.append(std::move(piece));
        EXPECT_TRUE(piece.empty());
    }
    expect_list(list, reference);

    const zm::RecordList copy = list;
    expect_list(copy, reference);
    list.clear();
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.run_count(), 0u);
}

// Records alike but for their row keep one run, also across appended pieces;
// a record that differs in anything else starts a new one.
TEST(RecordList, KeepsRecordsAlikeButForTheRowAsOneRun)
{
    const zm::SharedValue no = zm::SharedValue::of(false);
    const zm::SharedValue yes = zm::SharedValue::of(true);
    const auto field = [&](std::uint64_t key) {
        return zm::ChangeRecord{{1, key, 77}, "is_read", no, yes, std::nullopt, zm::kind_field};
    };
    zm::RecordList list;
    for (std::uint64_t key = 1; key <= 500; ++key) list.push_back(field(key));
    zm::RecordList batch;
    for (std::uint64_t key = 501; key <= 1000; ++key) batch.push_back(field(key));
    list.append(std::move(batch));
    EXPECT_EQ(list.size(), 1000u);
    EXPECT_EQ(list.run_count(), 1u);

    zm::ChangeRecord equal_value = field(1001);
    equal_value.new_value = zm::SharedValue::of(true);  // equal, but another capture
    list.push_back(equal_value);
    EXPECT_EQ(list.run_count(), 2u);
    EXPECT_EQ(list[999].path, (std::vector<std::uint64_t>{1, 1000, 77}));
    EXPECT_TRUE(list[1000].new_value.shares(equal_value.new_value));
    EXPECT_THROW((void)list[1001], zezi::Panic);
}

// Moved out, the records come in order as they went in, and the list is empty.
TEST(RecordList, ExtractGivesTheRecordsInOrderAndEmptiesTheList)
{
    RecordSource source;
    std::vector<zm::ChangeRecord> reference;
    zm::RecordList list;
    for (int i = 0; i < 500; ++i) {
        reference.push_back(source.next());
        list.push_back(reference.back());
    }
    ASSERT_LT(list.run_count(), reference.size());
    const std::vector<zm::ChangeRecord> out = list.extract();
    ASSERT_EQ(out.size(), reference.size());
    for (std::size_t i = 0; i < reference.size(); ++i) {
        SCOPED_TRACE(i);
        expect_same(out[i], reference[i]);
    }
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.run_count(), 0u);
}

// The values of the runs that lie whole in the range go; the records keep the
// rest of what they are, and the runs it cuts keep their values.
TEST(RecordList, ReleasedValuesAreThoseOfRunsWholeInTheRange)
{
    const zm::SharedValue no = zm::SharedValue::of(false);
    const zm::SharedValue yes = zm::SharedValue::of(true);
    const auto field = [&](std::uint64_t key, const zm::SharedValue& now) {
        return zm::ChangeRecord{{1, key, 77}, "is_read", no, now, std::nullopt, zm::kind_field};
    };
    // Runs [0, 3), [3, 4), [4, 5), [5, 8).
    zm::RecordList list;
    for (std::uint64_t key = 1; key <= 3; ++key) list.push_back(field(key, yes));
    for (std::uint64_t key = 4; key <= 5; ++key) list.push_back(field(key, zm::SharedValue::of(true)));
    for (std::uint64_t key = 6; key <= 8; ++key) list.push_back(field(key, yes));
    ASSERT_EQ(list.run_count(), 4u);
    list.release_values(1, 7);
    const bool released[] = {false, false, false, true, true, false, false, false};
    for (std::size_t i = 0; i < list.size(); ++i) {
        SCOPED_TRACE(i);
        const zm::ChangeRecord record = list[i];
        EXPECT_EQ(record.path, (std::vector<std::uint64_t>{1, i + 1, 77}));
        EXPECT_EQ(record.label, "is_read");
        EXPECT_EQ(!record.old_value && !record.new_value, released[i]);
    }
    list.release_values(0, 100);
    for (const zm::ChangeRecord& record : list) EXPECT_FALSE(record.new_value);
}

struct BulkUndo : ::testing::Test {
    static constexpr zm::InternedKey kRows = 300;
    zm::TableHandle<Item> t = zm::table_new<Item>();
    std::shared_ptr<zm::ModelStore> store = zm::model_store_new(20);

    void SetUp() override
    {
        zm::register_appliers(*store, t);
        {
            zm::OriginScope loading("database");
            for (zm::InternedKey k = 1; k <= kRows; ++k) zm::table_insert_row(t, "external", k, item(k, "a"));
        }
        dv::drain_turn();
    }

    std::vector<bool> flags() const
    {
        std::vector<bool> out;
        for (const Item& row : t.table->data.read()->rows) out.push_back(row.flag);
        return out;
    }
};

// A long edit in batches keeps a run per batch (row 7, flagged already, left
// out), and its undo and redo (twice over) give back exactly the rows before and
// after it.
TEST_F(BulkUndo, LongEditIsKeptInRunsAndReplaysExactly)
{
    zm::table_update_row(zm::field_handle(t, 7, "flag", &Item::flag), true);
    dv::drain_turn();
    const auto before = flags();
    zm::model_long_edit_begin(*store, [] { FAIL() << "nothing left to finish"; });
    for (zm::InternedKey first = 1; first <= kRows; first += 100) {
        zm::model_long_edit_step(*store);
        std::vector<zm::InternedKey> keys;
        for (zm::InternedKey k = first; k < first + 100; ++k) keys.push_back(k);
        (void)zm::table_update_rows(t, keys, "flag", &Item::flag, true);
        dv::drain_turn();
    }
    zm::model_long_edit_end(*store);
    const auto after = flags();
    ASSERT_EQ(store->undo_count(), 2u);
    EXPECT_EQ(store->newest_entry()->records.size(), kRows - 1);
    EXPECT_EQ(store->newest_entry()->records.run_count(), 3u);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(zm::model_undo(*store));
        EXPECT_EQ(flags(), before);
        ASSERT_TRUE(zm::model_redo(*store));
        EXPECT_EQ(flags(), after);
    }
    ASSERT_TRUE(zm::model_undo(*store));
    ASSERT_TRUE(zm::model_undo(*store));
    EXPECT_FALSE(zm::row_copy(t, 7)->flag);
}

}  // namespace
