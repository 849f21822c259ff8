/*
 * Checks that an effect which reads a field, a row or a table runs again when that data changes,
 * and not when unrelated data does. The fixture supplies a table with two rows, and Reader wraps
 * an effect whose runs can be counted and which dispose ends. After a change the tests drain the
 * turn before they look at run counts. Further cases follow the bookkeeping behind a watch:
 * readers of one address share an entry, the last one to leave releases it together with the row's
 * node, and an old handle then works through a fresh node.
 */
#include <gtest/gtest.h>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/runtime.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/watch.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_model_testing/recorder.hpp"

namespace dv = duro_vereveza;
namespace zm = zezi_model;
using zezi_model_testing::Item;
using zezi_model_testing::item;

namespace {

// An effect under an owner of its own, counting its runs.
struct Reader {
    dv::OwnerKey owner;
    int runs = 0;

    // The effect keeps this, so a Reader has to stay in place until dispose is called; there is no
    // destructor that does it. The first run has already happened when the constructor returns, so
    // runs starts at 1 for the tests.
    template <class F>
    explicit Reader(F body) : owner(dv::owner_new())
    {
        dv::with_owner(owner, [&] {
            dv::effect_new(
                [this, body] {
                    ++runs;
                    body();
                },
                0);
        });
    }
    void dispose() { dv::owner_dispose(owner); }
};

struct Fixture : ::testing::Test {
    zm::TableHandle<Item> t = zm::table_new<Item>();
    void SetUp() override
    {
        zm::table_insert_row(t, "create", 1, item(1, "a"));
        zm::table_insert_row(t, "create", 2, item(2, "b"));
        // Clears whatever the two inserts left pending, so that a test's first drain reflects only
        // its own changes.
        dv::drain_turn();
    }
    // Makes a new handle on each call. A test that needs the same row key throughout, as the
    // stale-handle case does, must keep the handle it got.
    zm::FieldHandle<Item, std::string> title(zm::InternedKey key) { return zm::field_handle(t, key, "title", &Item::title); }
    zm::FieldHandle<Item, bool> flag(zm::InternedKey key) { return zm::field_handle(t, key, "flag", &Item::flag); }
};


using Watchers = Fixture;

TEST_F(Watchers, WatchOutsideAnEffectChangesNothing)
{
    const zm::ChildRef ref{t.table_key, 1};
    // With no effect running there is nobody to notify, so this must leave no watch behind; the
    // read below still returns the value.
    zm::watch_ref(ref);
    EXPECT_FALSE(zm::ref_is_watched(ref));
    EXPECT_EQ(zm::row_field_get(title(1), std::string()), "a");
    EXPECT_FALSE(zm::ref_is_watched(title(1).watch_address));
}

TEST_F(Watchers, FieldReaderRunsOnItsFieldOnly)
{
    auto handle = title(1);
    std::string seen;
    Reader reader([&] { seen = zm::row_field_get(handle, std::string("absent")); });
    EXPECT_EQ(reader.runs, 1);
    EXPECT_EQ(seen, "a");

    struct Case {
        const char* what;
        std::function<void()> change;
        // Extra runs caused by this one change, not a running total, because all the cases share
        // one reader.
        int runs_after;
    };
    const Case cases[] = {
        {"sibling field", [&] { zm::table_update_row(flag(1), true); }, 0},
        {"same field of another row", [&] { zm::table_update_row(title(2), std::string("b2")); }, 0},
        {"the field", [&] { zm::table_update_row(title(1), std::string("a2")); }, 1},
        {"the field by name", [&] { zm::table_set_field_by_name(t, 1, "title", std::string("a3")); }, 1},
        {"insert of another row", [&] { zm::table_insert_row(t, "create", 3, item(3, "c")); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = reader.runs;
        c.change();
        dv::drain_turn();
        EXPECT_EQ(reader.runs - before, c.runs_after);
    }
    EXPECT_EQ(seen, "a3");
    reader.dispose();
}

TEST_F(Watchers, RowReaderRunsOnAnyChangeOfItsRow)
{
    bool exists = false;
    // Row 5 does not exist yet. Watching an absent row is valid, and it is what lets the later
    // insert wake the reader. The count goes from 1 to 2 on the insert, 3 on the field write,
    // stays at 3 for row 1, and reaches 4 on the delete.
    Reader reader([&] { exists = zm::row_exists(zm::row_ref(t, 5)); });
    EXPECT_FALSE(exists);
    zm::table_insert_row(t, "create", 5, item(5, "e"));
    dv::drain_turn();
    EXPECT_EQ(reader.runs, 2);
    EXPECT_TRUE(exists);
    zm::table_update_row(flag(5), true);
    dv::drain_turn();
    EXPECT_EQ(reader.runs, 3);
    zm::table_update_row(flag(1), true);
    dv::drain_turn();
    EXPECT_EQ(reader.runs, 3);
    zm::table_delete_rows(t, "delete", 5);
    dv::drain_turn();
    EXPECT_EQ(reader.runs, 4);
    EXPECT_FALSE(exists);
    reader.dispose();
}

TEST_F(Watchers, TableWatcherRunsOnEveryChangeOfTheTable)
{
    // The empty parent makes this the address of the table itself, so changes to a field and to
    // the set of rows both reach it.
    Reader reader([&] { zm::watch_ref(zm::ChildRef{{}, t.table_id}); });
    zm::table_update_row(flag(2), true);
    dv::drain_turn();
    EXPECT_EQ(reader.runs, 2);
    zm::table_delete_rows(t, "delete", 2);
    dv::drain_turn();
    // The delete records both the row and the row set, yet one drained turn gives a single further
    // run.
    EXPECT_EQ(reader.runs, 3);
    reader.dispose();
}

TEST_F(Watchers, TwoReadersShareOneEntryAndCountsGoBackToZero)
{
    auto handle = title(1);
    const zm::RowKey row = handle.row_key;
    // Taken as a baseline so that the later check measures only what the readers add.
    const auto base = zm::key_slot_info(row.slot)->watch_count;
    // The runtime's live nodes and owners.
    const auto reactive = [] {
        // The borrow ends when the lambda returns, so it is not held while the readers below use
        // the runtime.
        auto rt = dv::runtime_tls().borrow();
        return std::pair(rt->nodes.live_count(), rt->owners.live_count());
    };
    const auto before = reactive();
    Reader first([&] {
        (void)zm::row_field_get(handle, std::string());
        (void)zm::row_field_get(handle, std::string());  // twice in one run: entered once
    });
    Reader second([&] { (void)zm::row_field_get(handle, std::string()); });
    // Counts readers, not reads: the first one reads the field twice and still counts once.
    EXPECT_EQ(zm::watch_observer_count(handle.watch_address), 2u);
    // The readers' effects and owners, and the entry's trigger, which has no owner.
    EXPECT_EQ(reactive(), std::pair(before.first + 3, before.second + 2));
    // Both readers watch the same field, so the row gains one watch and not two.
    EXPECT_EQ(zm::key_slot_info(row.slot)->watch_count, base + 1);
    zm::table_update_row(title(1), std::string("x"));
    dv::drain_turn();
    EXPECT_EQ(first.runs, 2);
    EXPECT_EQ(second.runs, 2);
    first.dispose();
    // The entry outlives its first reader and goes only when the second is disposed.
    EXPECT_EQ(zm::watch_observer_count(handle.watch_address), 1u);
    EXPECT_TRUE(zm::address_watched(handle.watch_address));
    second.dispose();
    EXPECT_FALSE(zm::address_watched(handle.watch_address));
    EXPECT_EQ(zm::watch_observer_count(handle.watch_address), 0u);
    EXPECT_EQ(reactive(), before) << "the entry's trigger goes with its last reader";
}

TEST_F(Watchers, LastWatchGoneReleasesTheRowNode)
{
    auto handle = title(2);
    Reader reader([&] { (void)zm::row_field_get(handle, std::string()); });
    EXPECT_TRUE(zm::node_is_held(zm::ChildRef{t.table_key, 2}));
    reader.dispose();
    // When the count reaches zero the row's node is released, so the handle's key is no longer
    // live although the row is still in the table. The table's node is pinned and stays.
    EXPECT_EQ(zm::key_slot_info(handle.row_key.slot)->watch_count, 0u);
    EXPECT_FALSE(zm::key_is_live(handle.row_key));
    EXPECT_FALSE(zm::node_is_held(zm::ChildRef{t.table_key, 2}));
    EXPECT_TRUE(zm::key_is_live(t.table_key));
}

TEST_F(Watchers, StaleHandleStillReadsAndWatchesTheFreshNode)
{
    auto handle = title(2);
    {
        // Exists only to be disposed: ending the sole watch releases the row's node and leaves the
        // handle with a dead key.
        Reader reader([&] { (void)zm::row_field_get(handle, std::string()); });
        reader.dispose();
    }
    ASSERT_FALSE(zm::key_is_live(handle.row_key));
    std::string seen;
    Reader reader([&] { seen = zm::row_field_get(handle, std::string()); });
    EXPECT_EQ(seen, "b");
    // The read inside the effect interned a new node for the same row, and the watch sits on that
    // one, not on the key stored in the handle.
    const auto fresh = *zm::find_node(zm::ChildRef{t.table_key, 2});
    EXPECT_NE(fresh, handle.row_key);
    EXPECT_TRUE(zm::address_watched(zm::WatchAddress{fresh, zm::field_id("title")}));
    // A write through the stale handle announces the fresh node.
    zm::table_update_row(handle, std::string("b2"));
    dv::drain_turn();
    EXPECT_EQ(reader.runs, 2);
    EXPECT_EQ(seen, "b2");
    reader.dispose();
}

TEST_F(Watchers, AbsentRowGivesTheInstanceValue)
{
    struct Case {
        const char* what;
        std::function<bool()> check;
    };
    // The true case shows that the result for a missing row is the value the caller passes, not
    // the default of the field's type.
    const Case cases[] = {
        {"text", [&] { return zm::row_field_get(title(9), std::string()) == ""; }},
        {"flag", [&] { return zm::row_field_get(flag(9), false) == false; }},
        {"flag read as true when absent", [&] { return zm::row_field_get(flag(9), true) == true; }},
        {"optional reference",
         [&] {
             // The nested optional keeps two cases apart: an empty outer value means there is no
             // row, while an empty inner one would mean a row without a parent.
             auto parent = zm::field_handle(t, 9, "parent", &Item::parent);
             using Outcome = std::optional<std::optional<zm::One<Item>>>;
             return zm::row_field_get(parent, [](const auto& v) { return Outcome(v); }, Outcome()) == Outcome();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(c.check());
    }
}

TEST_F(Watchers, PathChangeWithoutARowNodeNotifiesTheRow)
{
    ASSERT_FALSE(zm::find_node(zm::ChildRef{t.table_key, 2}));
    bool exists = false;
    Reader reader([&] { exists = zm::row_exists(zm::row_ref(t, 2)); });
    // row_ref interned the row node; drop it again so the path walk stops at the table.
    reader.dispose();
    zm::release_node(*zm::find_node(zm::ChildRef{t.table_key, 2}));
    ASSERT_FALSE(zm::find_node(zm::ChildRef{t.table_key, 2}));
    int runs = 0;
    Reader row_reader([&] {
        ++runs;
        zm::watch_ref(zm::ChildRef{t.table_key, 2});
    });
    // Announces a title change by path without writing to the table, so the second run can come
    // only from the notification. The reader watches the whole row, and a change to one of its
    // fields must reach it.
    zm::record_path_change({t.table_id, 2, zm::field_id("title")}, "title");
    dv::drain_turn();
    EXPECT_EQ(runs, 2);
    row_reader.dispose();
}

}  // namespace
