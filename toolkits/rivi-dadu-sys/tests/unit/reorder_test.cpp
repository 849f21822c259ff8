/*
 * Checks dragging rows within a list: turning a pointer height into a row, asking the list whether
 * a move is allowed, and telling it of the move on drop. A drag starts with reorder_drag_started,
 * may be hovered with reorder_over, and is used up by reorder_drop. The drag row is remembered per
 * list context, and the two callbacks write into global logs that the tests compare whole.
 */
#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <vector>

#include "shim/reorder.hpp"

namespace rivi_dadu_sys {
namespace {

TEST(ReorderArithmetic, DropPositionToRow)
{
    struct Case {
        double y;
        std::int32_t row_height;
        std::int32_t row;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Rows round toward zero, so -50 / 44 gives -1 and -0.5 gives 0. A huge height is held to the
    // largest 32-bit integer before dividing, and NaN gives row 0.
    for (const Case& c : {Case{0, 44, 0}, Case{43.9, 44, 0}, Case{44, 44, 1}, Case{88.5, 44, 2}, Case{-0.5, 44, 0},
                          Case{-44, 44, -1}, Case{-50, 44, -1}, Case{1e12, 44, 2147483647 / 44}, Case{nan, 44, 0},
                          Case{10, 1, 10}}) {
        SCOPED_TRACE(testing::Message() << c.y << " / " << c.row_height);
        EXPECT_EQ(reorder_target_row(c.y, c.row_height), c.row);
    }
}

// What the list answered and was told.
std::vector<std::tuple<std::uint64_t, int, int>> g_asked;
std::vector<std::tuple<std::uint64_t, int, int>> g_moved;
std::int32_t g_answer = 0;
bool g_answer_target = true;  // answer the target row itself

// Stands in for the list's permission check: the returned row is where the drop goes, and -1
// refuses it.
std::int32_t can_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept
{
    g_asked.emplace_back(ctx, from, to);
    return g_answer_target ? to : g_answer;
}

void on_move(std::uint64_t ctx, std::int32_t from, std::int32_t to) noexcept { g_moved.emplace_back(ctx, from, to); }

// Clears the logs before each test. g_answer is not reset, so a test that turns g_answer_target
// off must set it as well.
class Reorder : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_asked.clear();
        g_moved.clear();
        g_answer_target = true;
    }
    // Each test uses its own list contexts: the drag rows are process-wide.
    ReorderTarget target(std::uint64_t ctx) const { return {ctx, 44, can_move, on_move}; }
};

using Calls = std::vector<std::tuple<std::uint64_t, int, int>>;

TEST_F(Reorder, NoDragFromThisListIsLeftAlone)
{
    EXPECT_EQ(reorder_drag_row(100), -1);
    EXPECT_EQ(reorder_over(target(100), 50), ReorderOver::NotFromThisList);
    EXPECT_FALSE(reorder_drop(target(100), 50)) << "a file from outside, say";
    reorder_drag_started(101, 3);  // another list's drag
    EXPECT_EQ(reorder_over(target(100), 50), ReorderOver::NotFromThisList);
    // Without a drag of its own the list must not even be asked.
    EXPECT_TRUE(g_asked.empty());
    EXPECT_TRUE(g_moved.empty());
}

TEST_F(Reorder, DragOverAsksAboutTheRowUnderThePointer)
{
    reorder_drag_started(200, 2);
    EXPECT_EQ(reorder_over(target(200), 43.9), ReorderOver::Move);
    EXPECT_EQ(reorder_over(target(200), 44), ReorderOver::Move);
    g_answer_target = false;
    g_answer = -1;
    EXPECT_EQ(reorder_over(target(200), 200), ReorderOver::Refused);
    // With rows 44 high, 43.9 falls in row 0, 44 in row 1 and 200 in row 4. The refused row was
    // asked about too.
    EXPECT_EQ(g_asked, (Calls{{200, 2, 0}, {200, 2, 1}, {200, 2, 4}}));
    EXPECT_EQ(reorder_drag_row(200), 2) << "hovering keeps the drag";
    EXPECT_TRUE(g_moved.empty());
}

TEST_F(Reorder, DropMovesToTheAnsweredRowAndEndsTheDrag)
{
    struct Case {
        const char* name;
        bool answer_target;
        std::int32_t answer;
        double y;
        Calls moved;
    };
    // Height 100 is row 2 and 300 is row 6, but the answered row wins over the pointer's. An
    // answer equal to the dragged row 5 is no move.
    const Case cases[] = {
        {"to the row under the pointer", true, 0, 100, {{300, 5, 2}}},
        {"to the row can_move chose", false, 7, 100, {{300, 5, 7}}},
        {"refused", false, -1, 100, {}},
        {"onto itself", false, 5, 100, {}},
        {"row 0 is a destination", false, 0, 300, {{300, 5, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_moved.clear();
        g_answer_target = c.answer_target;
        g_answer = c.answer;
        reorder_drag_started(300, 5);
        // True means the drag came from this list, even when the move was refused or led nowhere.
        EXPECT_TRUE(reorder_drop(target(300), c.y));
        EXPECT_EQ(g_moved, c.moved);
        EXPECT_EQ(reorder_drag_row(300), -1);
        EXPECT_FALSE(reorder_drop(target(300), c.y)) << "a second drop finds no drag";
    }
}

TEST_F(Reorder, ADragThatEndsElsewhereStaysUntilReplaced)
{
    reorder_drag_started(400, 1);
    reorder_drag_started(400, 6);  // the next drag start in that list
    EXPECT_TRUE(reorder_drop(target(400), 0));
    // The move starts from row 6, so the second start replaced the first row instead of queueing
    // behind it.
    EXPECT_EQ(g_moved, (Calls{{400, 6, 0}}));
}

TEST_F(Reorder, MissingCallbacksMoveNothing)
{
    reorder_drag_started(500, 1);
    EXPECT_EQ(reorder_over({500, 44, nullptr, on_move}, 0), ReorderOver::Refused);
    EXPECT_TRUE(reorder_drop({500, 44, nullptr, on_move}, 0));
    // The drop above used up the drag even without can_move, so the next case needs a new one.
    reorder_drag_started(500, 1);
    EXPECT_TRUE(reorder_drop({500, 44, can_move, nullptr}, 0));
    EXPECT_TRUE(g_moved.empty());
    EXPECT_EQ(reorder_drag_row(500), -1);
}

// The list's handler may start another drag while being told of a move.
void restart_drag(std::uint64_t ctx, std::int32_t, std::int32_t to) noexcept { reorder_drag_started(ctx, to); }

TEST_F(Reorder, TheDragEndsBeforeTheListIsTold)
{
    reorder_drag_started(600, 0);
    EXPECT_TRUE(reorder_drop({600, 44, can_move, restart_drag}, 100));
    // Height 100 is row 2, which the handler passes to its new drag. Clearing the drag after the
    // callback would wipe that out and give -1 here.
    EXPECT_EQ(reorder_drag_row(600), 2) << "the handler's new drag is kept";
}

}  // namespace
}  // namespace rivi_dadu_sys
