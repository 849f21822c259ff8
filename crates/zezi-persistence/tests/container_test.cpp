// The container's link with the model store and the thread: the undo store it
// creates, the open-container list, and the per-model table operations.

#include <gtest/gtest.h>

#include "container_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "zezi_model/store.hpp"

namespace zezi_persistence {
namespace {

using namespace test_support;
using testing::TempDir;
using vozidero::Tag;

// Each test changes rows or tables through a container on a real SQLite database, then compares
// what memory holds with what SQL reads back. Changes made in memory reach the tables when the
// turn is drained, so the undo tests drain before they count rows. The registration test needs its
// containers opened and released in the order shown, because expired entries go when the next
// container is opened. The table tests share a fixture that reaches one table both by its typed
// handle and by its type-erased record, so that work done through the record can be checked
// through the handle.
TEST(ModelStoreLink, UndoOfAnInsertDeletesTheRowFromTheDatabase)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    auto store = create_model_store(*c, 200);
    insert_row(*c, Tag{zezi_model::RowId{4}, "four"});
    duro_vereveza::drain_turn();  // flushes and closes the undo group
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM tags"), 1);
    ASSERT_TRUE(zezi_model::model_undo(*store));
    duro_vereveza::drain_turn();
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM tags"), 0);
    ASSERT_TRUE(zezi_model::model_redo(*store));
    duro_vereveza::drain_turn();
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM tags"), 1);
}

// Undo and redo of field changes whose rows have all left memory since bring the
// rows back and write every one of them.
TEST(ModelStoreLink, UndoAndRedoOfFieldChangesReachEvictedRows)
{
    TempDir dir;
    auto c = open_store(dir / "store.db");
    // Far below the 300 articles inserted next, so the rows to update cannot all still be resident
    // and have to be loaded by key before the bulk write.
    c->row_cap = 8;
    auto store = create_model_store(*c, 200);
    insert_row(*c, make_feed(1));
    for (int i = 1; i <= 300; ++i) insert_row(*c, make_article(i, 1));
    duro_vereveza::drain_turn();
    auto handle = store_map_get<vozidero::Article>(*c);
    std::vector<zezi_model::InternedKey> keys;
    // Takes the odd ids 1, 3, ... 299, which makes 150 keys. The even ids stay unread throughout
    // and serve as a control for writes that hit the wrong row.
    for (int i = 1; i <= 300; i += 2) keys.push_back(static_cast<zezi_model::InternedKey>(i));
    // Stored rows past the cap have left memory; a bulk write loads its rows first.
    ASSERT_TRUE(load_rows_by_keys(*c, handle.table_id, keys));
    (void)zezi_model::table_update_rows(handle, keys, "is_read", &vozidero::Article::is_read, true);
    duro_vereveza::drain_turn();
    EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), 150);
    // Undo has to come first, since redo needs an undone step. The expected count of read articles
    // is therefore 0 in the first round and 150 in the second.
    for (bool redo : {false, true}) {
        SCOPED_TRACE(redo);
        (void)zezi_model::evict_keys(handle, zezi_model::row_keys(handle));
        // With no article resident, undo and redo cannot find their rows in memory and must fetch
        // them before they can change and write them.
        ASSERT_EQ(zezi_model::row_count(handle), 0u);
        ASSERT_TRUE(redo ? zezi_model::model_redo(*store) : zezi_model::model_undo(*store));
        duro_vereveza::drain_turn();
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1"), redo ? 150 : 0);
        EXPECT_EQ(count_of(*c, "SELECT count(*) FROM articles WHERE is_read = 1 AND id % 2 = 0"), 0);
    }
}

// The list keeps weak pointers, so releasing a container expires its entry without removing it.
// The entry goes when another container registers.
TEST(OpenContainers, ReleasedEntriesArePrunedAtTheNextRegistration)
{
    auto first = container_open(SqliteOptions{}, schema_add_model<LoneTag>({}), {});
    auto second = container_open(SqliteOptions{}, schema_add_model<LoneTag>({}), {});
    ASSERT_TRUE(first && second);
    // Measured, not assumed to be 2, because containers opened elsewhere in the process may be
    // listed too.
    const auto before = open_containers().size();
    std::weak_ptr<ModelContainer> weak_first = *first;
    first->reset();
    auto listed = open_containers();
    EXPECT_EQ(listed.size(), before);  // still listed, but gone
    EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const auto& w) { return w.expired(); }));
    auto third = container_open(SqliteOptions{}, schema_add_model<LoneTag>({}), {});
    ASSERT_TRUE(third);
    // The earlier list is a copy and does not follow later registrations, so it is fetched again.
    // The newest container stands last.
    listed = open_containers();
    EXPECT_TRUE(std::none_of(listed.begin(), listed.end(), [](const auto& w) { return w.expired(); }));
    EXPECT_EQ(listed.back().lock(), *third);
}

class TableRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto opened = container_open(SqliteOptions{}, schema_add_model<LoneTag>({}), {});
        ASSERT_TRUE(opened);
        c = *opened;
        handle = store_map_get<LoneTag>(*c);
        // The shared pointer is copied out of the borrowed map, so the record stays usable after
        // the borrow ends with this statement.
        record = c->tables.borrow()->at(handle.table_id);
    }
    static std::vector<SqlValue> tag_values(std::int64_t id, std::string name)
    {
        // Values stand in the table's column order, id and then name, because loaded rows carry no
        // column names.
        return {SqlValue::Int(id), SqlValue::Text(std::move(name))};
    }

    ContainerRef c;
    zezi_model::TableHandle<LoneTag> handle;
    std::shared_ptr<const TableRecord> record;
};

TEST_F(TableRecordTest, NamesAndKeyPredicate)
{
    EXPECT_EQ(record->table_name, "tags");
    EXPECT_EQ(record->key_columns, std::vector<std::string>{"id"});
    EXPECT_EQ(record->column_names, (std::vector<std::string>{"id", "name"}));
    EXPECT_EQ(record->fulltext_table, std::nullopt);
    auto predicate = record->key_predicate(9);
    EXPECT_EQ(predicate.fragment, "id = ?");
    EXPECT_EQ(predicate.values, std::vector<SqlValue>{SqlValue::Int(9)});
    // A text key is represented by an interned number as well, so the predicate has to turn that
    // number back into the text "k" before binding it.
    auto text_key = zezi_model::intern_stored_key(zezi_model::StoredKey::text("k"));
    EXPECT_EQ(record->key_predicate(text_key).values, std::vector<SqlValue>{value_text("k")});
}

// The result has one key per loaded row, repeats included, while the table keeps one row per key.
// Loading ids 1, 2, 1 returns 1, 2, 1 but leaves rows 1 and 2, with the last name "c" in row 1's
// old place. Even an empty load raises the version by one.
TEST_F(TableRecordTest, CachedRowsReplaceInPlaceAndAlwaysBumpTheVersion)
{
    const auto v0 = handle.table->version.load();
    EXPECT_EQ(*record->cache_loaded_rows({}), std::vector<zezi_model::InternedKey>{});
    EXPECT_EQ(handle.table->version.load(), v0 + 1);
    auto keys = record->cache_loaded_rows({tag_values(1, "a"), tag_values(2, "b"), tag_values(1, "c")});
    ASSERT_TRUE(keys);
    EXPECT_EQ(*keys, (std::vector<zezi_model::InternedKey>{1, 2, 1}));
    EXPECT_EQ(record->row_keys(), (std::vector<zezi_model::InternedKey>{1, 2}));
    EXPECT_EQ(zezi_model::row_copy(handle, 1)->name, "c");
    EXPECT_FALSE(writes_pending(*c));  // silent: no change record
}

TEST_F(TableRecordTest, EvictionSkipsRowsInUseAndKeepsOrder)
{
    ASSERT_TRUE(record->cache_loaded_rows({tag_values(1, "a"), tag_values(2, "b"), tag_values(3, "c")}));
    const auto v0 = handle.table->version.load();
    EXPECT_EQ(record->evict_rows({1, 2, 3}, 0), 0u);
    (void)zezi_model::intern_row_ref(zezi_model::ChildRef{handle.row_node(1), zezi_model::field_id("name")});
    EXPECT_EQ(handle.table->version.load(), v0);
    // The second argument limits rows removed, not rows looked at: row 1 is passed over without
    // using up the limit of 1, row 2 is removed, and row 3 is kept.
    EXPECT_EQ(record->evict_rows({1, 2, 3}, 1), 1u);  // 1 is in use: 2 goes
    EXPECT_EQ(record->row_keys(), (std::vector<zezi_model::InternedKey>{1, 3}));
    EXPECT_EQ(record->evict_rows({7}, 5), 0u);  // not resident: nothing removed
    EXPECT_TRUE(record->contains_row(3));
}

TEST_F(TableRecordTest, ReloadRecordsUnderDatabaseOriginOnlyWhatChanged)
{
    ASSERT_TRUE(record->cache_loaded_rows({tag_values(1, "a"), tag_values(2, "b")}));
    EXPECT_FALSE(*record->reload_from_rows({tag_values(1, "a"), tag_values(2, "b")}));
    // The given rows are taken as the table's whole content: row 1 gets its new name, and row 2 is
    // dropped because it is absent from the list.
    EXPECT_TRUE(*record->reload_from_rows({tag_values(1, "z")}));
    EXPECT_EQ(record->row_keys(), std::vector<zezi_model::InternedKey>{1});
    EXPECT_EQ(zezi_model::row_copy(handle, 1)->name, "z");
    EXPECT_FALSE(writes_pending(*c));  // "database" changes are not written back
    // An integer in the text column name cannot be decoded, so the reload returns an error instead
    // of a changed flag.
    auto bad = record->reload_from_rows({{SqlValue::Int(3), SqlValue::Int(4)}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, PersistErrorKind::Decode);
}

}  // namespace
}  // namespace zezi_persistence
