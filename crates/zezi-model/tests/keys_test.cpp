/*
 * Checks three ways of turning keys into small handles: interning stored keys as 64-bit numbers,
 * hashing field names into ids, and placing parent and child pairs in slots of a key table.
 * Integer keys stand for themselves, while text, wide and pair keys share one table behind a lock
 * and come back with interned_bit set. That table is used from several threads, so there are tests
 * for racing, for a held lock and for a failure under the lock. Slots carry a generation, which
 * lets an old handle be told from the row that later takes its slot.
 */
#include <gtest/gtest.h>

#include <barrier>
#include <thread>
#include <vector>

#include "zezi_base/panic.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/keys.hpp"

namespace zm = zezi_model;

TEST(KeyInterner, IntegerKeysAreTheirOwnName)
{
    EXPECT_EQ(zm::intern_stored_key(zm::StoredKey::integer(42)), 42u);
    auto resolved = zm::resolve_interned_key(42);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*resolved, zm::StoredKey::integer(42));
}

TEST(KeyInterner, SameKeyGivesSameNumberWithTopBit)
{
    const auto a = zm::intern_stored_key(zm::StoredKey::text("feed:alpha"));
    const auto b = zm::intern_stored_key(zm::StoredKey::text("feed:alpha"));
    EXPECT_EQ(a, b);
    // The set bit is what separates a table position from a plain integer key: integer 42 stays
    // 42, while this text gets the bit plus its position.
    EXPECT_NE(a & zm::interned_bit, 0u);
    const auto c = zm::intern_stored_key(zm::StoredKey::text("feed:beta"));
    EXPECT_NE(a, c);
    auto resolved = zm::resolve_interned_key(a);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(*std::get<zm::StoredKey::Text>(resolved->value).text, "feed:alpha");
}

TEST(KeyInterner, FormsAreKeptApart)
{
    const auto wide = zm::intern_stored_key(zm::StoredKey::wide(7));
    const auto pair = zm::intern_stored_key(zm::StoredKey::pair(7, 8));
    // The number 7 occurs in all three forms, so a table that compared only the digits and ignored
    // the form would mix them up.
    const auto text = zm::intern_stored_key(zm::StoredKey::text("7"));
    EXPECT_NE(wide, pair);
    EXPECT_NE(wide, text);
    EXPECT_EQ(zm::resolve_interned_key(pair), zm::StoredKey::pair(7, 8));
    EXPECT_EQ(zm::resolve_interned_key(wide), zm::StoredKey::wide(7));
    // A pair is ordered: (8, 7) is a different key from (7, 8).
    EXPECT_NE(zm::intern_pair(8, 7), pair);
}

TEST(KeyInterner, FirstKeysOfTheProcessTakePositionsZeroAndOne)
{
    // Each test runs in its own process, so nothing was interned before.
    EXPECT_EQ(zm::intern_stored_key(zm::StoredKey::text("first")), zm::interned_bit);
    // All interned forms draw from one numbering, so the wide key takes position 1 after the text,
    // not a position 0 of its own.
    EXPECT_EQ(zm::intern_stored_key(zm::StoredKey::wide(1)), zm::interned_bit | 1);
    EXPECT_EQ(zm::intern_stored_key(zm::StoredKey::text("first")), zm::interned_bit);
}

TEST(KeyInterner, IntegerKeysTakeNoLock)
{
    // The lock is held until join returns. If integers needed it, the inner thread would wait for
    // a lock whose holder waits for that thread, so a regression shows up as a hang and not as a
    // failed expectation.
    zm::detail::with_interner_write_locked([] {
        // Another thread interns and resolves integers while the lock is held here.
        std::thread([] {
            EXPECT_EQ(zm::intern_stored_key(zm::StoredKey::integer(12)), 12u);
            EXPECT_EQ(zm::resolve_interned_key(12), zm::StoredKey::integer(12));
        }).join();
    });
}

TEST(KeyInterner, PoisonedInternerStopsKeyUsersButNotIntegers)
{
    const auto text = zm::intern_stored_key(zm::StoredKey::text("before"));
    // An exception that leaves the callback while the write lock is held poisons the interner for
    // good, though the exception itself still reaches the caller.
    EXPECT_THROW(zm::detail::with_interner_write_locked([] { throw std::runtime_error("failed inside"); }),
                 std::runtime_error);
    // Attempt 0 interns a new key and attempt 1 resolves one stored before the failure, so both
    // directions have to stop.
    for (auto attempt : {0, 1}) {
        SCOPED_TRACE(attempt);
        try {
            if (attempt == 0) (void)zm::intern_stored_key(zm::StoredKey::text("after"));
            else (void)zm::resolve_interned_key(text);
            FAIL() << "a poisoned interner must stop";
        } catch (const zezi::Panic& p) {
            EXPECT_STREQ(p.what(), "key interner poisoned");
        }
    }
    EXPECT_EQ(zm::intern_stored_key(zm::StoredKey::integer(5)), 5u);
}

TEST(KeyInterner, NumberBeyondTheTableResolvesToNothing)
{
    // The bit marks this as a table position, but one far past the entries, so the lookup must
    // check the range before reading.
    EXPECT_FALSE(zm::resolve_interned_key(zm::interned_bit | 0x7FFFFFFFFFFFULL));
}

TEST(KeyInterner, RacingThreadsInternEachKeyOnce)
{
    constexpr int threads = 8;
    constexpr int keys = 200;
    // The outer vector gets its full size before the threads start and each thread appends only to
    // its own inner vector, so the results need no lock.
    std::vector<std::vector<zm::InternedKey>> results(threads);
    // The barrier releases the threads together, which makes them likely to meet on the same keys.
    std::barrier start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < keys; ++k) {
                // Every thread walks the keys in its own order.
                const int i = (k + t * 37) % keys;
                const auto a = zm::intern_stored_key(zm::StoredKey::text("race-" + std::to_string(i)));
                // The index sits in the upper 64 bits and the lower half is 99 for all of them, so
                // keys that differ only in the upper half must stay apart.
                const auto b = zm::intern_stored_key(zm::StoredKey::wide((zm::u128(i) << 64) | 99));
                const auto c = zm::intern_stored_key(zm::StoredKey::pair(1000 + i, 2000 + i));
                // Text, wide and pair are pushed in this order, so the numbers from step k sit at
                // 3k, 3k + 1 and 3k + 2. The checks below rely on that layout.
                results[t].push_back(a);
                results[t].push_back(b);
                results[t].push_back(c);
                (void)zm::intern_stored_key(zm::StoredKey::integer(i));
            }
        });
    }
    for (auto& w : workers) w.join();
    for (int k = 0; k < keys; ++k) {
        const auto text = zm::intern_stored_key(zm::StoredKey::text("race-" + std::to_string(k)));
        const auto wide = zm::intern_stored_key(zm::StoredKey::wide((zm::u128(k) << 64) | 99));
        const auto pair = zm::intern_stored_key(zm::StoredKey::pair(1000 + k, 2000 + k));
        for (int t = 0; t < threads; ++t) {
            SCOPED_TRACE(t);
            // Finds the step at which thread t met key k, the inverse of the walk above. C++ keeps
            // the sign of a remainder, hence the added keys: for k = 0 and t = 1, -37 becomes 163,
            // and (163 + 37) % 200 is 0 again.
            const int at = ((k - t * 37) % keys + keys) % keys;
            EXPECT_EQ(results[t][3 * at], text);
            EXPECT_EQ(results[t][3 * at + 1], wide);
            EXPECT_EQ(results[t][3 * at + 2], pair);
        }
    }
}

TEST(FieldId, CheckValues)
{
    struct Case {
        const char* name;
        std::uint64_t id;
    };
    const Case cases[] = {
        {"name", 0x55c7bbba8e631b86ULL},         {"title", 0x9bbe176c0c1b6029ULL},
        {"is_read", 0x841eee219566ac76ULL},      {"is_starred", 0xe3c75f3f4554ba65ULL},
        {"last_fetched_at", 0x75caaaec6f489e1dULL}, {"icon_url", 0x7dabffb64d208c96ULL},
        {"tags", 0x9bc09bef076f8580ULL},         {"content_html", 0x901b28872c6c6ebaULL},
        {"position", 0xad36d326fca1d74aULL},     {"", 0xcbf29ce484222325ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zm::field_id(c.name), c.id);
    }
    // Also proves that field_id can be evaluated at compile time.
    static_assert(zm::field_id("name") == 0x55c7bbba8e631b86ULL);
}

TEST(KeyTable, RootIsLiveAndFreshSlotsAreNot)
{
    std::thread([] {
        EXPECT_TRUE(zm::key_is_live(zm::RowKey{0, 0}));
        EXPECT_FALSE(zm::key_is_live(zm::RowKey{5, 0}));
        const auto first = zm::intern_row_ref(zm::ChildRef{{}, 77});
        // Slot 0 belongs to the root, so the first interned row lands in slot 1 with generation 0.
        EXPECT_EQ(first, (zm::RowKey{1, 0}));
    }).join();
}

TEST(KeyTable, InterningTwiceCountsTheParentOnce)
{
    const auto table = zm::intern_row_ref(zm::ChildRef{{}, 900001});
    const auto row = zm::intern_row_ref(zm::ChildRef{table, 5});
    EXPECT_EQ(zm::intern_row_ref(zm::ChildRef{table, 5}), row);
    // The second interning only looked the row up. Counting it again would leave the table with a
    // child that no release takes away.
    EXPECT_EQ(zm::key_slot_info(table.slot)->child_count, 1u);
    EXPECT_EQ(zm::find_node(zm::ChildRef{table, 5}), row);
    // Looking up a missing child reports nothing and does not create it.
    EXPECT_FALSE(zm::find_node(zm::ChildRef{table, 6}));
}

TEST(KeyTable, ReleaseClimbsToThePinnedTableAndSlotsAreReused)
{
    const auto table = zm::intern_row_ref(zm::ChildRef{{}, 900002});
    // The pin holds the table even with no children left; without it, the release of the last
    // descendant would climb on and free the table too.
    zm::pin_node(table.slot);
    const auto row = zm::intern_row_ref(zm::ChildRef{table, 5});
    const auto field = zm::intern_row_ref(zm::ChildRef{row, zm::field_id("title")});
    EXPECT_TRUE(zm::node_is_held(zm::ChildRef{table, 5}));
    zm::release_node(row);  // has a child: stays
    EXPECT_TRUE(zm::key_is_live(row));
    // Once the field is gone the row has no child, so it is freed in the same climb, which ends at
    // the pinned table.
    zm::release_node(field);
    EXPECT_FALSE(zm::key_is_live(field));
    EXPECT_FALSE(zm::key_is_live(row));
    EXPECT_TRUE(zm::key_is_live(table));
    EXPECT_EQ(zm::key_slot_info(table.slot)->child_count, 0u);
    std::vector<zm::ChildRef> ancestors;
    // The row key is stale by now, so no chain can be followed from it.
    zm::node_ancestors(zm::ChildRef{row, 1}, ancestors);
    EXPECT_TRUE(ancestors.empty());
    // Slots come back last-in first-out with the next generation.
    const auto again = zm::intern_row_ref(zm::ChildRef{table, 6});
    EXPECT_EQ(again.slot, row.slot);
    // The field was freed first and the row last, so the row's slot is handed out next. The higher
    // generation is what keeps the old row key from acting on the new occupant.
    EXPECT_EQ(again.generation, row.generation + 1);
    zm::release_node(table);  // pinned: stays
    EXPECT_TRUE(zm::key_is_live(table));
    zm::release_node(row);  // stale: nothing
    EXPECT_TRUE(zm::key_is_live(again));
    zm::pin_node(0xFFFFFFF0u);  // beyond the slots: ignored
}

TEST(KeyTable, AncestorsNearestFirst)
{
    const auto table = zm::intern_row_ref(zm::ChildRef{{}, 900003});
    const auto row = zm::intern_row_ref(zm::ChildRef{table, 9});
    std::vector<zm::ChildRef> out;
    // The child 1234 was never interned and is not in the result; the walk needs only a live
    // parent key and starts with the row itself.
    zm::node_ancestors(zm::ChildRef{row, 1234}, out);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (zm::ChildRef{table, 9}));
    EXPECT_EQ(out[1], (zm::ChildRef{{}, 900003}));
}
