/*
 * Tests run-time borrow checking, lock poisoning, error propagation and failed checks. The cell
 * and lock cases share one pattern: a guard is taken in an inner scope, the scope ends normally or
 * by a panic, and the state left behind is examined. The remaining cases follow an error through
 * nested calls and read the text of a panic.
 */
#include <gtest/gtest.h>

#include <thread>

#include "zezi_base/borrow_cell.hpp"
#include "zezi_base/poison_lock.hpp"
#include "zezi_base/try.hpp"

namespace zezi {
namespace {

TEST(BorrowCell, ManyReadersOrOneWriter)
{
    BorrowCell<int> cell(1);
    {
        auto a = cell.borrow();
        auto b = cell.borrow();
        EXPECT_EQ(*a + *b, 2);
        // Both readers live until the scope ends, so the throwing form and the optional form must
        // each refuse a writer.
        EXPECT_THROW((void)cell.borrow_mut(), Panic);
        EXPECT_FALSE(cell.try_borrow_mut().has_value());
    }
    {
        auto w = cell.borrow_mut();
        *w = 5;
        EXPECT_THROW((void)cell.borrow(), Panic);
        EXPECT_THROW((void)cell.borrow_mut(), Panic);
        EXPECT_FALSE(cell.try_borrow().has_value());
    }
    // The refused attempts above must not leave a borrow counted either.
    EXPECT_FALSE(cell.is_borrowed());
    EXPECT_EQ(*cell.borrow(), 5);
}

TEST(BorrowCell, UnwindingReleasesTheBorrow)
{
    BorrowCell<int> cell(0);
    EXPECT_THROW({
        auto w = cell.borrow_mut();
        panic("inside");
    }, Panic);
    EXPECT_FALSE(cell.is_borrowed());
}

TEST(PoisonMutex, UnwindingWhileHeldPoisonsWithTheMessage)
{
    // The unnamed guard in the next statement dies at its semicolon; held any longer, it would
    // block the second lock below.
    PoisonMutex<int> lock("store poisoned", 0);
    *lock.lock() = 3;
    EXPECT_THROW({
        auto guard = lock.lock();
        *guard = 4;
        panic("failure inside a write");
    }, Panic);
    EXPECT_TRUE(lock.is_poisoned());
    try {
        (void)lock.lock();
        FAIL() << "expected a panic";
    } catch (const Panic& p) {
        EXPECT_STREQ(p.what(), "store poisoned");
    }
}

TEST(PoisonRwLock, OnlyWriterUnwindingPoisons)
{
    PoisonRwLock<int> lock("key interner poisoned", 1);
    EXPECT_THROW({
        auto r = lock.read();
        panic("reader failed");
    }, Panic);
    // A reader cannot leave the value half changed, so its panic keeps the lock usable.
    EXPECT_EQ(*lock.read(), 1);
    EXPECT_THROW({
        auto w = lock.write();
        panic("writer failed");
    }, Panic);
    EXPECT_THROW((void)lock.read(), Panic);
}

TEST(PoisonMutex, GuardsAcrossThreads)
{
    PoisonMutex<int> lock("poisoned", 0);
    std::vector<std::thread> threads;
    // Each increment keeps its temporary guard through the read and the write, so 4 × 1000
    // increments lose none.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] { for (int i = 0; i < 1000; ++i) ++*lock.lock(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(*lock.lock(), 4000);
}

std::expected<int, std::string> half(int n)
{
    if (n % 2) return std::unexpected("odd");
    return n / 2;
}

std::expected<int, std::string> quarter(int n)
{
    int h = TRY(half(n));
    return TRY(half(h));
}

TEST(Try, PropagatesTheFirstError)
{
    EXPECT_EQ(quarter(8).value(), 2);
    // 6 halves to 3 and the second step fails; 3 already fails in the first.
    EXPECT_EQ(quarter(6).error(), "odd");
    EXPECT_EQ(quarter(3).error(), "odd");
}

TEST(Check, PanicsWithExpressionAndLocation)
{
    try {
        ZEZI_CHECK(1 + 1 == 3);
        FAIL();
    } catch (const Panic& p) {
        EXPECT_NE(std::string(p.what()).find("check failed: 1 + 1 == 3 at "), std::string::npos);
    }
}

}  // namespace
}  // namespace zezi
