/*
 * Merges loaded batches into a table that already holds rows 1 to 3 and checks three things: the
 * rows left behind, the change records sent out and the answer whether anything changed. The tests
 * send their batch through merge(), which treats it as the full content of the table, so a row
 * missing from the batch is removed. Recorders are created after SetUp has filled the table, so
 * they see only what the test itself does.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "zezi_model/merge.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace zm = zezi_model;
using zezi_model_testing::ChangeRecorder;
using zezi_model_testing::Item;
using zezi_model_testing::item;
using zezi_model_testing::ObservedScope;

namespace {

struct Merge : ::testing::Test {
    zm::TableHandle<Item> t = zm::table_new<Item>();

    void SetUp() override
    {
        zm::merge_loaded(t, {item(1, "a"), item(2, "b"), item(3, "c")});
    }
    // Returns whether the merge changed the table. The keys are gathered first because the rows
    // are moved away in the call.
    bool merge(std::vector<Item> rows)
    {
        std::unordered_set<zm::InternedKey> loaded;
        for (const auto& r : rows) loaded.insert(zm::row_key_of(r));
        bool changed = false;
        zm::merge_loaded_rows("database", std::move(rows), zm::row_keys(t), t, changed, loaded);
        return changed;
    }
    std::vector<std::string> titles() const
    {
        std::vector<std::string> out;
        for (const auto& r : t.table->data.read()->rows) out.push_back(r.title);
        return out;
    }
};


TEST_F(Merge, EqualBatchChangesNothing)
{
    ChangeRecorder recorder;
    const auto version = t.table->version.load();
    EXPECT_FALSE(merge({item(1, "a"), item(2, "b"), item(3, "c")}));
    EXPECT_TRUE(recorder.records.empty());
    EXPECT_EQ(t.table->version.load(), version);
}

TEST_F(Merge, EmptyBatchRemovesEveryRowInOrder)
{
    ObservedScope observed;
    ChangeRecorder recorder;
    EXPECT_TRUE(merge({}));
    EXPECT_EQ(zm::row_count(t), 0u);
    EXPECT_TRUE(t.table->data.read()->index.empty());
    // Two records for each of the three removed rows, so row 1 has its old value at index 0 and
    // row 2 at index 2.
    ASSERT_EQ(recorder.records.size(), 6u);
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recorder.records[i].kind, zm::kind_remove);
        EXPECT_EQ(recorder.records[i].label, "external");
        EXPECT_EQ(recorder.records[i].origin, "database");
    }
    EXPECT_EQ(recorder.records[0].old_value.get<Item>()->title, "a");
    EXPECT_EQ(recorder.records[2].old_value.get<Item>()->title, "b");
    // The "database" origin holds only while the merge runs and must not stick to later writes.
    EXPECT_FALSE(zm::current_origin());
}

TEST_F(Merge, ChangedColumnsAreRecordedOneByOne)
{
    ChangeRecorder recorder;
    auto b = item(2, "b2", true);
    EXPECT_TRUE(merge({item(1, "a"), b, item(3, "c"), item(4, "d")}));
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b2", "c", "d"}));
    // Row 2 gives one record per changed column, title and flag; the new row 4 gives its own
    // record and one for the row set. Rows 1 and 3 are equal and give none.
    ASSERT_EQ(recorder.records.size(), 4u);
    EXPECT_EQ(recorder.records[0].label, "title");
    EXPECT_EQ(recorder.records[0].path, (std::vector<std::uint64_t>{t.table_id, 2, zm::field_id("title")}));
    EXPECT_EQ(recorder.records[1].label, "flag");
    EXPECT_EQ(recorder.records[2].label, "external");
    EXPECT_EQ(recorder.records[2].kind, zm::kind_insert);
    EXPECT_FALSE(recorder.records[2].new_value);  // no store alive
    EXPECT_EQ(recorder.records[3].path[1], zm::all_rows_marker);
}

TEST_F(Merge, KeyTwiceInOneBatch)
{
    EXPECT_TRUE(merge({item(1, "a"), item(2, "b"), item(3, "c"), item(5, "e"), item(5, "e2")}));
    // The later of the two rows with key 5 wins, and the key is still held once.
    EXPECT_EQ(titles(), (std::vector<std::string>{"a", "b", "c", "e2"}));
}

TEST_F(Merge, RealColumns)
{
    struct Case {
        const char* what;
        double held;
        double loaded;
        bool changed;
    };
    const Case cases[] = {
        {"NaN always differs", std::nan(""), std::nan(""), true},
        {"0.0 to -0.0 does not", 0.0, -0.0, false},
        {"1.0 to 2.0 does", 1.0, 2.0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = item(1, "a");
        row.position = c.held;
        // Loading row 1 alone leaves rows 2 and 3 in place; otherwise the 0.0 case, which expects
        // no change, would fail.
        zm::merge_loaded(t, {row});
        row.position = c.loaded;
        EXPECT_EQ(merge({row, item(2, "b"), item(3, "c")}), c.changed);
    }
}

TEST_F(Merge, NullToEmptyTextDiffers)
{
    auto row = item(1, "a");
    row.note = std::string();
    EXPECT_TRUE(merge({row, item(2, "b"), item(3, "c")}));
}

}  // namespace
