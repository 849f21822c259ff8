/*
 * Exercises the table store through inserts, deletes, field writes, evictions and merges, and uses
 * untracked reads to check the result. Most cases fill a table with table_of and only then open an
 * ObservedScope and a ChangeRecorder, because the recorder sees changes from its construction on
 * and the setup inserts must stay out of its list. They then compare four things that have to
 * agree: the rows in order, the key-to-position index, the version counter and the records. Near
 * the end, a row type that can fail during assignment shows what a panic under the write lock does
 * to later calls.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "zezi_base/panic.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace zm = zezi_model;
using zezi_model_testing::ChangeRecorder;
using zezi_model_testing::Item;
using zezi_model_testing::item;
using zezi_model_testing::ObservedScope;

namespace {

// Inserts one row at a time under the row's own key, so list order becomes table order and the
// first row sits at position 0. Each insert also raises the version, which is why tests read the
// version after this call instead of assuming zero.
zm::TableHandle<Item> table_of(std::initializer_list<Item> rows)
{
    auto handle = zm::table_new<Item>();
    for (const auto& row : rows) zm::table_insert_row(handle, "create", zm::row_key_of(row), row);
    return handle;
}

// Walks the keys in table order, so a comparison with the result checks order as well as content.
// The unchecked dereference holds because the keys come from the same table and nothing removes a
// row in between.
std::vector<std::string> titles(const zm::TableHandle<Item>& handle)
{
    std::vector<std::string> out;
    for (auto key : zm::row_keys(handle)) out.push_back(zm::row_copy(handle, key)->title);
    return out;
}

}  // namespace

TEST(ModelTable, TagsComeFromOneCounterAndNodesArePinned)
{
    auto a = zm::table_new<Item>();
    auto b = zm::table_new<Item>();
    // The two tables must be created back to back: another table made between them would take the
    // next id and break the + 1.
    EXPECT_EQ(b.table_id, a.table_id + 1);
    EXPECT_TRUE(zm::key_slot_info(a.table_key.slot)->pinned);
    // A table has no parent, so an empty parent key plus the table id is enough to find the node
    // whose key the handle carries.
    EXPECT_EQ(zm::find_node(zm::ChildRef{{}, a.table_id}), a.table_key);
}

TEST(ModelTable, EmptyTableReads)
{
    auto t = zm::table_new<Item>();
    EXPECT_EQ(zm::row_count(t), 0u);
    EXPECT_TRUE(zm::row_keys(t).empty());
    EXPECT_FALSE(zm::contains_row(t, 0));
    EXPECT_FALSE(zm::contains_row(t, 1));
}

TEST(ModelTable, IndexEntryPastTheEndReadsAsAbsent)
{
    auto t = table_of({item(1, "a")});
    // Plants position 5 for key 9 in a table of one row, so a lookup has to compare the position
    // with the row count before it uses it. The write access is a temporary that ends with this
    // statement, before the reads below need the data.
    t.table->data.write()->index[9] = 5;
    EXPECT_FALSE(zm::contains_row(t, 9));
    EXPECT_FALSE(zm::row_copy(t, 9));
    EXPECT_FALSE(zm::row_real_field(t, 9, "position"));
}

TEST(ModelTable, InsertRecordsRowThenRowSet)
{
    auto t = zm::table_new<Item>();
    // Records carry row values only while such a scope is open; without it the new_value checks
    // below would fail.
    ObservedScope observed;
    ChangeRecorder recorder;
    zm::table_insert_row(t, "create", 4, item(4, "four"));
    // One insert raises the version once, although it produces two records.
    EXPECT_EQ(t.table->version.load(), 1u);
    ASSERT_EQ(recorder.records.size(), 2u);
    const auto& row = recorder.records[0];
    EXPECT_EQ(row.path, (std::vector<std::uint64_t>{t.table_id, 4}));
    EXPECT_EQ(row.label, "create");
    EXPECT_EQ(row.kind, zm::kind_insert);
    EXPECT_FALSE(row.old_value);
    ASSERT_TRUE(row.new_value.holds<Item>());
    EXPECT_EQ(*row.new_value.get<Item>(), item(4, "four"));
    const auto& set = recorder.records[1];
    // The second record is about the set of rows, not one row: the marker stands where the row key
    // would be, and no values are attached.
    EXPECT_EQ(set.path, (std::vector<std::uint64_t>{t.table_id, zm::all_rows_marker}));
    EXPECT_EQ(set.label, "create");
    EXPECT_EQ(set.kind, zm::kind_insert);
    EXPECT_FALSE(set.old_value);
    EXPECT_FALSE(set.new_value);
}

TEST(ModelTable, InsertOfAHeldKeyReplacesTheRowInPlace)
{
    auto t = table_of({item(1, "a"), item(2, "b"), item(3, "c")});
    ObservedScope observed;
    ChangeRecorder recorder;
    zm::table_insert_row(t, "create", 2, item(2, "b2"));
    EXPECT_EQ(zm::row_count(t), 3u);
    EXPECT_EQ(titles(t), (std::vector<std::string>{"a", "b2", "c"}));
    // Positions count from zero, so key 2 still maps to 1, between "a" at 0 and "c" at 2. A
    // replacement that removed and appended would give 2 here.
    EXPECT_EQ(t.table->data.read()->index.at(2), 1u);
    ASSERT_EQ(recorder.records.size(), 2u);
    // A replacement is also reported as an insert; what tells it from a new row is that old_value
    // is filled.
    EXPECT_EQ(recorder.records[0].kind, zm::kind_insert);
    EXPECT_EQ(recorder.records[0].old_value.get<Item>()->title, "b");
    EXPECT_EQ(recorder.records[0].new_value.get<Item>()->title, "b2");
}

TEST(ModelTable, WithoutStoreRecordsCarryNoValues)
{
    auto t = zm::table_new<Item>();
    ChangeRecorder recorder;
    zm::table_insert_row(t, "create", 4, item(4, "four"));
    zm::table_delete_rows(t, "delete", 4);
    // The insert and the delete each give a row record and a row-set record, hence four, even with
    // no ObservedScope open.
    ASSERT_EQ(recorder.records.size(), 4u);
    for (const auto& r : recorder.records) {
        EXPECT_FALSE(r.old_value);
        EXPECT_FALSE(r.new_value);
    }
}

TEST(ModelTable, DeleteKeepsOrderAndTheIndex)
{
    struct Case {
        std::int64_t removed;
        std::vector<std::string> left;
    };
    // Covers the first, middle and last position. Removing key 1 moves "b" from 1 to 0 and "c"
    // from 2 to 1, so both index entries must follow; removing key 3 moves nothing.
    const Case cases[] = {{1, {"b", "c"}}, {2, {"a", "c"}}, {3, {"a", "b"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        auto t = table_of({item(1, "a"), item(2, "b"), item(3, "c")});
        zm::table_delete_rows(t, "delete", static_cast<zm::InternedKey>(c.removed));
        EXPECT_EQ(titles(t), c.left);
        const auto data = t.table->data.read();
        // Two entries left means the removed key is gone from the index; the loop then proves that
        // each remaining row is indexed at its real position.
        ASSERT_EQ(data->index.size(), 2u);
        for (std::size_t i = 0; i < data->rows.size(); ++i) EXPECT_EQ(data->index.at(zm::row_key_of(data->rows[i])), i);
    }
}

TEST(ModelTable, DeleteOfAnAbsentKeyIsCountedAndRecorded)
{
    auto t = table_of({item(1, "a")});
    ObservedScope observed;
    ChangeRecorder recorder;
    const auto before = t.table->version.load();
    zm::table_delete_rows(t, "prune", 42);
    // A delete does not stop early when the key is missing: the version still rises and both
    // records are still sent, only without an old row.
    EXPECT_EQ(t.table->version.load(), before + 1);
    EXPECT_EQ(zm::row_count(t), 1u);
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(recorder.records[0].kind, zm::kind_remove);
    EXPECT_EQ(recorder.records[0].label, "prune");
    EXPECT_FALSE(recorder.records[0].old_value);
    EXPECT_EQ(recorder.records[1].path[1], zm::all_rows_marker);
}

TEST(ModelTable, DeleteCarriesTheRemovedRow)
{
    auto t = table_of({item(1, "a"), item(2, "b")});
    ObservedScope observed;
    ChangeRecorder recorder;
    zm::table_delete_rows(t, "delete", 1);
    ASSERT_EQ(recorder.records.size(), 2u);
    EXPECT_EQ(*recorder.records[0].old_value.get<Item>(), item(1, "a"));
}

TEST(ModelTable, UpdateRowWritesAndRecordsTheField)
{
    auto t = table_of({item(1, "a")});
    ObservedScope observed;
    ChangeRecorder recorder;
    auto handle = zm::field_handle(t, 1, "flag", &Item::flag);
    const auto before = t.table->version.load();
    zm::table_update_row(handle, false);  // the value it already has
    zm::table_update_row(handle, true);
    // Writing an equal value is not skipped. Both writes count and both are recorded, so record 1
    // below is the change from false to true.
    EXPECT_EQ(t.table->version.load(), before + 2);
    EXPECT_TRUE(zm::row_copy(t, 1)->flag);
    ASSERT_EQ(recorder.records.size(), 2u);
    const auto& r = recorder.records[1];
    EXPECT_EQ(r.path, (std::vector<std::uint64_t>{t.table_id, 1, zm::field_id("flag")}));
    EXPECT_EQ(r.label, "flag");
    EXPECT_EQ(r.kind, zm::kind_field);
    EXPECT_EQ(*r.old_value.get<bool>(), false);
    EXPECT_EQ(*r.new_value.get<bool>(), true);
}

TEST(ModelTable, UpdateOfAGoneRowDoesNothing)
{
    auto t = table_of({item(1, "a")});
    auto handle = zm::field_handle(t, 1, "title", &Item::title);
    zm::table_delete_rows(t, "delete", 1);
    // Opened after the delete, so that the list is empty unless the update itself records
    // something.
    ChangeRecorder recorder;
    const auto before = t.table->version.load();
    zm::table_update_row(handle, std::string("x"));
    // Differs from deleting an absent key, which does raise the version: a field write that finds
    // no row leaves no trace.
    EXPECT_EQ(t.table->version.load(), before);
    EXPECT_TRUE(recorder.records.empty());
}

TEST(ModelTable, UpdateOptionalToNoneCarriesTheOldText)
{
    auto row = item(1, "a");
    row.note = "was";
    auto t = table_of({row});
    ObservedScope observed;
    ChangeRecorder recorder;
    zm::table_update_row(zm::field_handle(t, 1, "note", &Item::note), std::optional<std::string>());
    ASSERT_EQ(recorder.records.size(), 1u);
    // The first star reaches the stored optional, the second its text. The new value below takes
    // one star because the record does hold a value, and that value is an empty optional.
    EXPECT_EQ(**recorder.records[0].old_value.get<std::optional<std::string>>(), "was");
    EXPECT_FALSE(*recorder.records[0].new_value.get<std::optional<std::string>>());
}

TEST(ModelTable, SetFieldByNameChecksTheExactType)
{
    auto t = table_of({item(1, "a")});
    ObservedScope observed;
    ChangeRecorder recorder;
    struct Case {
        const char* what;
        bool written;
        std::function<bool()> write;
    };
    // The cases run in order against one table and one recorder. A value must have exactly the
    // field's type: an integer 2 is not converted for the real position, and a bare One is refused
    // where parent holds an optional One. Names are case-sensitive.
    const Case cases[] = {
        {"title as text", true, [&] { return zm::table_set_field_by_name(t, 1, "title", std::string("b")); }},
        {"title spelled Title", false, [&] { return zm::table_set_field_by_name(t, 1, "Title", std::string("c")); }},
        {"position as integer", false, [&] { return zm::table_set_field_by_name(t, 1, "position", std::int64_t{2}); }},
        {"position as real", true, [&] { return zm::table_set_field_by_name(t, 1, "position", 2.5); }},
        {"id as integer", false, [&] { return zm::table_set_field_by_name(t, 1, "id", std::int64_t{1}); }},
        {"parent as One", false, [&] { return zm::table_set_field_by_name(t, 1, "parent", zm::One<Item>::to(2)); }},
        {"parent as optional One", true,
         [&] { return zm::table_set_field_by_name(t, 1, "parent", std::optional{zm::One<Item>::to(2)}); }},
        {"absent row", false, [&] { return zm::table_set_field_by_name(t, 7, "title", std::string("d")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto records = recorder.records.size();
        const auto version = t.table->version.load();
        EXPECT_EQ(c.write(), c.written);
        // A refused write adds neither a record nor a version step, while an accepted one adds
        // exactly one of each.
        EXPECT_EQ(recorder.records.size(), records + (c.written ? 1 : 0));
        EXPECT_EQ(t.table->version.load(), version + (c.written ? 1 : 0));
    }
    const auto row = *zm::row_copy(t, 1);
    EXPECT_EQ(row.title, "b");
    EXPECT_EQ(row.position, 2.5);
    EXPECT_EQ(row.parent, std::optional{zm::One<Item>::to(2)});
    // The front record belongs to the first case, since the refused writes after it recorded
    // nothing.
    const auto& first = recorder.records.front();
    EXPECT_EQ(first.path, (std::vector<std::uint64_t>{t.table_id, 1, zm::field_id("title")}));
    EXPECT_EQ(*first.old_value.get<std::string>(), "a");
    EXPECT_EQ(*first.new_value.get<std::string>(), "b");
}

TEST(ModelTable, UntrackedReads)
{
    auto a = item(1, "a");
    a.position = 3.5;
    a.parent = zm::One<Item>::to(2);
    auto b = item(2, "b");
    auto c = item(3, "c");
    c.parent = zm::One<Item>{};  // present but unset
    auto t = table_of({a, b, c});
    // Only row 1 yields a key. Row 2 has no parent value, row 3 has one that points nowhere, and
    // title is not a reference; all three give the same empty answer.
    EXPECT_EQ(zm::row_referenced_key(t, 1, "parent"), 2u);
    EXPECT_FALSE(zm::row_referenced_key(t, 2, "parent"));
    EXPECT_FALSE(zm::row_referenced_key(t, 3, "parent"));
    EXPECT_FALSE(zm::row_referenced_key(t, 1, "title"));
    EXPECT_EQ(zm::row_real_field(t, 1, "position"), 3.5);
    // This overload reports through slot. An absent row, an unknown field and a text field leave
    // it reading 0.0, and only the last call brings in 3.5.
    double slot = 0.0;
    zm::row_real_field(t, 9, "position", slot);
    zm::row_real_field(t, 1, "missing", slot);
    zm::row_real_field(t, 1, "title", slot);
    EXPECT_EQ(slot, 0.0);
    zm::row_real_field(t, 1, "position", slot);
    EXPECT_EQ(slot, 3.5);
    EXPECT_EQ(zm::read_field(t, 2, &Item::title), "b");
    EXPECT_EQ(zm::read_field(t, 9, &Item::title), "");
}

TEST(ModelTable, EvictAndSilentMerge)
{
    auto t = table_of({item(1, "a"), item(2, "b"), item(3, "c")});
    ChangeRecorder recorder;
    auto version = t.table->version.load();
    // Evicting nothing, whether the list is empty or its keys are unknown, does not touch the
    // version.
    EXPECT_EQ(zm::evict_keys(t, {}), 0u);
    EXPECT_EQ(zm::evict_keys(t, {8, 9}), 0u);
    EXPECT_EQ(t.table->version.load(), version);
    EXPECT_EQ(zm::evict_keys(t, {2}), 1u);
    EXPECT_EQ(titles(t), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(t.table->version.load(), ++version);
    // Unlike an eviction that finds nothing, a merge of no rows still raises the version.
    zm::merge_loaded(t, {});
    EXPECT_EQ(t.table->version.load(), ++version);
    zm::merge_loaded(t, {item(3, "c2"), item(5, "e")});
    // Key 3 is already held, so its row is replaced where it stands, while key 5 is new and goes
    // to the end.
    EXPECT_EQ(titles(t), (std::vector<std::string>{"a", "c2", "e"}));
    EXPECT_EQ(zm::evict_keys(t, zm::row_keys(t)), 3u);
    // The recorder was open throughout, so an empty list shows that eviction and merging announce
    // nothing, although both move the version.
    EXPECT_TRUE(recorder.records.empty());
}

// Every pattern of evicted keys leaves the other rows in order, each found under
// its own key, and later inserts and writes land on the right rows; a table that
// lost most of its rows gives their room back.
TEST(ModelTable, EvictionKeepsTheIndexOfTheRowsThatStay)
{
    struct Case {
        std::vector<zm::InternedKey> evicted;
        std::vector<std::string> left;
    };
    // The list {4, 2, 4, 9} is unsorted and has a repeated key and one the table never held; it
    // must act just like {2, 4}.
    const Case cases[] = {
        {{1}, {"b", "c", "d", "e"}},     {{5}, {"a", "b", "c", "d"}}, {{2, 4}, {"a", "c", "e"}},
        {{4, 2, 4, 9}, {"a", "c", "e"}}, {{1, 2, 3}, {"d", "e"}},     {{1, 3, 5}, {"b", "d"}},
    };
    for (const Case& c : cases) {
        auto t = table_of({item(1, "a"), item(2, "b"), item(3, "c"), item(4, "d"), item(5, "e")});
        const std::set<zm::InternedKey> gone(c.evicted.begin(), c.evicted.end());
        // The set drops repeats and the predicate drops unknown keys: {4, 2, 4, 9} becomes {2, 4,
        // 9}, of which two are at most 5, so two evictions are expected.
        EXPECT_EQ(zm::evict_keys(t, c.evicted),
                  std::count_if(gone.begin(), gone.end(), [](auto k) { return k <= 5; }));
        EXPECT_EQ(titles(t), c.left);
        // With {1, 2, 3} evicted two rows stay, so room for at most four is allowed, less than the
        // original five rows needed.
        EXPECT_LE(t.table->data.read()->rows.capacity(), 2 * c.left.size());
        for (zm::InternedKey key = 1; key <= 5; ++key) {
            const auto row = zm::row_copy(t, key);
            EXPECT_EQ(row.has_value(), !gone.contains(key)) << key;
            if (row) {
                EXPECT_EQ(zm::row_key_of(*row), key);
            }
        }
        // The new row must be indexed right behind the survivors, for instance at position 3 after
        // {2, 4} is evicted. The update by key then has to reach that same last row.
        zm::table_insert_row(t, "create", 6, item(6, "f"));
        zm::table_update_row(zm::field_handle(t, 6, "title", &Item::title), std::string("g"));
        EXPECT_EQ(zm::read_field(t, 6, &Item::title), "g");
        EXPECT_EQ(titles(t).back(), "g");
        EXPECT_EQ(zm::row_count(t), c.left.size() + 1);
    }
}

namespace {
// A row that can be constructed, copied and moved into a call without failing, but panics when
// assigned from a source with explode set. That places the failure inside the in-place
// replacement, not in the preparation of the arguments.
struct Fragile {
    zm::RowId id;
    bool explode = false;
    Fragile() = default;
    Fragile(zm::RowId i, bool e) : id(i), explode(e) {}
    Fragile(const Fragile& o) : id(o.id), explode(o.explode) {}
    Fragile& operator=(Fragile&& o)
    {
        // Checked before id is assigned, so a failed assignment leaves the target's id as it was.
        if (o.explode) zezi::panic("copy failed");
        id = o.id;
        return *this;
    }
    Fragile(Fragile&&) = default;
};
}  // namespace

// Stands outside the unnamed namespace because a specialization must be declared in a namespace
// enclosing its template, and before the first use of a Fragile table, which would otherwise
// instantiate the primary template.
template <>
struct zezi_model::ModelTraits<Fragile> {
    static constexpr auto fields = std::tuple{field<&Fragile::id>("id")};
    static InternedKey key(const Fragile& row) { return id_key(row); }
};

TEST(ModelTable, FailureInsideAWritePoisonsTheTable)
{
    auto t = zm::table_new<Fragile>();
    zm::table_insert_row(t, "create", 1, Fragile(zm::RowId{1}, false));
    // Replacing the row in place fails half-way while the write lock is held.
    EXPECT_THROW(zm::table_insert_row(t, "create", 1, Fragile(zm::RowId{1}, true)), zezi::Panic);
    // Written out instead of using EXPECT_THROW because the message matters too: it shows that the
    // read stopped on the poisoned store and not on some other panic.
    try {
        (void)zm::row_count(t);
        FAIL() << "a read of a poisoned table must stop";
    } catch (const zezi::Panic& p) {
        EXPECT_STREQ(p.what(), "store poisoned");
    }
    // Writes are stopped as well; on a healthy table this delete of a held key would go through.
    EXPECT_THROW(zm::table_delete_rows(t, "delete", 1), zezi::Panic);
}

TEST(ModelTable, NegativeIdIsRefusedBeforeTheLock)
{
    auto t = zm::table_new<Item>();
    zm::table_insert_row(t, "create", 1, item(1, "a"));
    EXPECT_THROW(zm::table_insert_row(t, "create", 0, item(-1, "bad")), zezi::Panic);
    EXPECT_THROW(zm::merge_loaded(t, {item(-2, "bad")}), zezi::Panic);
    // A poisoned table would panic on this read, so getting a count shows that both refusals came
    // before the data was being changed, and that neither bad row was added.
    EXPECT_EQ(zm::row_count(t), 1u);  // not poisoned
}
