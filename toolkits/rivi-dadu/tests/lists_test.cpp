/*
 * Drives a virtualised list through a fake host and checks which rows get cells, when they are
 * drawn, parked or dropped, and how presses and keys change the selection. ListEnv registers a
 * list and supplies a source whose callbacks write down what the list asked of them. Reloads and
 * many realisations are posted rather than run at once, so a test changes the source or the
 * scripted scroll position, calls in, and then runs the posts. Host callbacks name their list by a
 * context number made from the node key, and results are read from the list record, the host's
 * call log and the posted events.
 */
#include "rivi_dadu/lists.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "rivi_dadu/geometry.hpp"
#include "rivi_dadu/posting.hpp"
#include "rivi_dadu/release.hpp"
#include "zezi_core/row_keys.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace ev = zezi::ev;

constexpr NodeKey kListNode{7, 4};
// A NaN compares false with everything, so it reaches the row height clamp by another path than a
// small number does.
const double kNanHeight = std::numeric_limits<double>::quiet_NaN();

// A list element with its record and a source the test drives.
struct ListEnv {
    // The tests fill this by position, so the order of the fields matters: {40, false, true, true}
    // is a row height of 40, not reorderable, selectable, with multi-select.
    struct Options {
        double row_height = 40;
        bool reorderable = false;
        bool selectable = false;
        bool multi_select = false;
        bool activatable = false;
    };
    HostEnv& env;
    XamlHandle list;
    XamlHandle content;
    // The source reads this at the time of the call, so a test resizes the list by assigning here
    // and then reloading.
    std::uint64_t count = 0;
    std::vector<std::uint64_t> drawn;
    std::vector<std::uint64_t> parked;
    std::vector<std::uint64_t> dropped;
    bool tree_free = true;  // what drop_row answers
    // Filled by the call that performs a move, whereas asked below is filled by the query about
    // whether a move is possible.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> moves;
    std::int64_t move_answer = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> asked;

    // Leaves the list registered but without a source, so a test can change the record first or
    // check how calls behave before one is attached. The host log is emptied at the end, which
    // keeps the set-up calls out of the expectations.
    ListEnv(HostEnv& e, Options options) : env(e)
    {
        env.open_main();
        set_post_target(PostTarget::Open);
        // The host returns the list and writes its content panel, the parent of the cells, through
        // this pointer.
        ZeziXamlHandle c = nullptr;
        list = from_host(zezi_xaml_list_new(&c));
        content = from_host(c);
        register_list(ListSetup{list, content, options.row_height, options.selectable, options.multi_select,
                                options.reorderable, node_context(kListNode), options.activatable});
        // Callbacks such as on_cell_click receive just a context number and reach the list through
        // this map; a node that is not in it is ignored.
        xaml_state().list_contexts.borrow_mut()->insert_or_assign(kListNode, list);
        (void)env.host.take_calls();
    }

    // The callbacks hold a plain pointer to this ListEnv, so it must stay at its address and
    // outlive any post that still uses the source.
    std::shared_ptr<zezi::ListBinding> binding()
    {
        auto b = std::make_shared<zezi::ListBinding>();
        b->row_count = [this] { return count; };
        b->realise_row = [this](std::uint64_t row, XamlHandle) { drawn.push_back(row); };
        b->park_row = [this](std::uint64_t row) { parked.push_back(row); };
        // Answers false while the tree cannot forget a row, and then records nothing; the list
        // must keep the cell of that row.
        b->drop_row = [this](std::uint64_t row) {
            if (tree_free) dropped.push_back(row);
            return tree_free;
        };
        // The first function answers where a dragged row would land, with -1 for nowhere; the
        // second carries out the move.
        b->reorder = zezi::ReorderPair{
            std::make_shared<const std::function<std::int64_t(std::uint64_t, std::uint64_t)>>(
                [this](std::uint64_t from, std::uint64_t to) {
                    asked.emplace_back(from, to);
                    return move_answer;
                }),
            std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(
                [this](std::uint64_t from, std::uint64_t to) { moves.emplace_back(from, to); })};
        return b;
    }

    // Installs the source and runs the posted reload.
    void attach()
    {
        // Attaching posts a reload and draws nothing itself. Rows appear in this call just when
        // the record or the host already gives a usable width.
        attach_list(list, binding());
        env.host.run_posts();
    }

    // Returns a copy, so a record taken before a scroll can be compared with the one after it. It
    // does not follow later changes.
    ListRecord record() const { return xaml_state().lists.borrow()->at(list); }
    std::uint64_t ctx() const { return node_context(kListNode); }
    // The row must have a cell at this moment: a dropped row leaves an empty entry, which cannot
    // be dereferenced here.
    std::string cell_name(std::uint64_t row) const { return env.name(*record().cells.at(row)); }
};

// Rows from the first up to but not including the last; equal bounds give an empty list.
std::vector<std::uint64_t> range(std::uint64_t from, std::uint64_t to)
{
    std::vector<std::uint64_t> rows;
    for (std::uint64_t r = from; r < to; ++r) rows.push_back(r);
    return rows;
}

TEST(ListBand, RowsRealisedAroundTheVisibleBand)
{
    struct Case {
        const char* name;
        double row_height;
        std::pair<double, double> scroll;  // offset and viewport the host reports
        std::int32_t frame_height;         // -1: no frame yet
        std::uint64_t count;
        std::vector<std::uint64_t> rows;
        std::int32_t extent;
    };
    // The band is the visible rows plus eight on either side, cut to the rows that exist. At
    // offset 1000 with a viewport of 500 and rows of 50, rows 20 to 29 are visible, so 12 to 37
    // are realised. Without a viewport the last frame height counts, and without that 600: six
    // rows of 100 plus eight gives 0 to 13. The extent is the row count times the clamped height,
    // 100 * 50 = 5000, whatever the band.
    const Case cases[] = {
        {"no viewport and no frame assume 600", 100, {0, 0}, -1, 20, range(0, 14), 2000},
        {"no viewport uses the last frame", 100, {0, 0}, 300, 20, range(0, 11), 2000},
        {"scrolled down", 50, {1000, 500}, -1, 100, range(12, 38), 5000},
        {"band cut at the row count", 50, {1000, 500}, -1, 30, range(12, 30), 1500},
        {"row height below 1 counts as 1", 0.5, {0, 10}, -1, 100, range(0, 18), 100},
        {"NaN row height counts as 1", kNanHeight, {0, 10}, -1, 100, range(0, 18), 100},
        {"no rows", 40, {0, 0}, -1, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_host([&](HostEnv& env) {
            ListEnv l(env, {c.row_height, false, false, false});
            l.count = c.count;
            env.host.script.scroll_offset = c.scroll;
            // Written into the record directly, as if a frame had arrived, because nothing is
            // realised without a width. This has to happen before the posted reload runs.
            xaml_state().lists.borrow_mut()->at(l.list).width = 320;
            xaml_state().lists.borrow_mut()->at(l.list).viewport_height = c.frame_height;
            attach_list(l.list, l.binding());
            env.host.run_posts();
            EXPECT_EQ(l.drawn, c.rows);
            EXPECT_EQ(env.host.calls_starting("container_new").size(), c.rows.size());
            EXPECT_THAT(env.host.calls_starting("list_resize"),
                        ElementsAre("list_resize(" + env.name(l.content) + ", 320, " +
                                    std::to_string(c.extent) + ")"));
            // An empty band has no first cell to look up.
            if (!c.rows.empty()) {
                const std::uint64_t first = c.rows.front();
                // Mirrors the clamp under test. The comparison is false for NaN as well, so both
                // odd heights end up as 1.
                const double h = c.row_height >= 1 ? c.row_height : 1;
                // A cell sits at its row number times the row height inside the content panel: row
                // 12 of height 50 has its top at 600.
                EXPECT_EQ(env.host.calls_starting("set_frame").front(),
                          "set_frame(" + l.cell_name(first) + ", 0, " +
                              std::to_string(std::int64_t(first * h)) + ", 320, " +
                              std::to_string(std::int64_t(h)) + ")");
            }
        });
    }
}

TEST(ListBand, NothingWithoutAUsableWidth)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40});
        l.count = 5;
        l.attach();
        EXPECT_THAT(l.drawn, IsEmpty());
        EXPECT_THAT(env.host.calls_starting("container_new"), IsEmpty());

        // The rendered width serves when no frame gave one.
        env.host.script.actual_size = [](ZeziXamlHandle) { return std::pair{200.4, 90.0}; };
        // Called directly and not through a post, so the rows are there at once. The width of
        // 200.4 is stored as 200.
        list_realise(l.list);
        EXPECT_EQ(l.drawn, range(0, 5));
        EXPECT_EQ(l.record().realised_width, 200);
    });
}

TEST(ListCells, CreatedOnceDrawnOncePerReloadAndShrinkHidesTheRest)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, true, true, false});
        l.count = 10;
        xaml_state().lists.borrow_mut()->at(l.list).width = 100;
        l.attach();
        // Ten rows of 40 fit in the assumed height of 600, so every row of this list has a cell.
        EXPECT_EQ(l.drawn, range(0, 10));
        const std::string cell3 = l.cell_name(3);
        const std::string ctx = std::to_string(l.ctx());
        // The row number is fixed in the click handler when the cell is made, so a cell belongs to
        // one row and is not passed on to another.
        EXPECT_THAT(env.host.calls_starting("list_cell_click(" + cell3),
                    ElementsAre("list_cell_click(" + cell3 + ", " + ctx + ", 3, fn)"));
        EXPECT_THAT(env.host.calls_starting("cell_drag(" + cell3),
                    ElementsAre("cell_drag(" + cell3 + ", " + ctx + ", 3)"));
        (void)env.host.take_calls();

        // A second realisation draws nothing again.
        l.drawn.clear();
        // The cells are already bound since the last reload, so realising again neither draws nor
        // creates. Scrolling would otherwise redraw the whole band.
        list_realise(l.list);
        EXPECT_THAT(l.drawn, IsEmpty());
        EXPECT_THAT(env.host.calls_starting("container_new"), IsEmpty());

        l.count = 4;
        // Rows past the new count are parked: their cells are hidden but kept. That is why the
        // reload back to ten rows below shows them again without one container_new.
        list_reload(l.list);
        EXPECT_EQ(l.drawn, range(0, 4));
        EXPECT_EQ(l.parked, range(4, 10));
        EXPECT_THAT(env.host.calls_starting("set_visible(" + l.cell_name(7)),
                    ElementsAre("set_visible(" + l.cell_name(7) + ", 0)"));
        EXPECT_THAT(env.host.calls_starting("container_new"), IsEmpty());

        l.count = 10;
        l.drawn.clear();
        l.parked.clear();
        (void)env.host.take_calls();
        list_reload(l.list);
        EXPECT_EQ(l.drawn, range(0, 10));
        EXPECT_THAT(l.parked, IsEmpty());
        EXPECT_THAT(env.host.calls_starting("set_visible(" + l.cell_name(7)),
                    ElementsAre("set_visible(" + l.cell_name(7) + ", 1)"));
        EXPECT_THAT(env.host.calls_starting("container_new"), IsEmpty());
    });
}

// A source that passes its rows' keys through has each drawn cell told the key
// of its row, again when the rows close up after one went; without keys nothing is told.
TEST(ListCells, EachDrawnCellIsToldTheKeyOfItsRow)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40});
        // The key function holds a reference to this vector, so erasing an entry changes its
        // answers without attaching a new source.
        std::vector<std::uint64_t> keys{10, 20, 30};
        l.count = keys.size();
        xaml_state().lists.borrow_mut()->at(l.list).width = 100;
        std::shared_ptr<zezi::ListBinding> binding = l.binding();
        binding->passthrough = zezi::RowKeys(std::make_shared<const std::function<std::optional<std::uint64_t>(std::uint64_t)>>(
            [&keys](std::uint64_t row) { return row < keys.size() ? std::optional(keys[row]) : std::nullopt; }));
        attach_list(l.list, binding);
        env.host.run_posts();
        // calls_starting filters the log without emptying it, so the log is drained here;
        // otherwise the next look would find the old calls again.
        const auto told = [&] {
            std::vector<std::string> calls = env.host.calls_starting("list_cell_set_row");
            (void)env.host.take_calls();
            return calls;
        };
        EXPECT_THAT(told(), ElementsAre("list_cell_set_row(" + l.cell_name(0) + ", 10)",
                                        "list_cell_set_row(" + l.cell_name(1) + ", 20)",
                                        "list_cell_set_row(" + l.cell_name(2) + ", 30)"));

        // The rows close up: row 0 now has key 20 and row 1 key 30. The cells stay with their
        // rows, so they must be told new keys. Row 2 is gone and its cell is told nothing.
        keys.erase(keys.begin());
        l.count = keys.size();
        list_reload(l.list);
        EXPECT_THAT(told(), ElementsAre("list_cell_set_row(" + l.cell_name(0) + ", 20)",
                                        "list_cell_set_row(" + l.cell_name(1) + ", 30)"));

        // A fresh binding has no key function, so the same cells are redrawn without a
        // list_cell_set_row call.
        attach_list(l.list, l.binding());
        env.host.run_posts();
        EXPECT_THAT(told(), IsEmpty());
    });
}

TEST(ListRowsWork, BuildsTheBandAndDropsFarRowsAFewAtATime)
{
    // first and last bound the visible rows, with last left out, and built lists the rows that
    // have cells. The result says which rows to build, which to drop, and whether far rows remain
    // for another pass.
    struct Case {
        const char* name;
        std::uint64_t count, first, last;
        std::vector<std::uint64_t> built;
        std::set<std::uint64_t> pinned;
        ListRowsWork work;
        std::size_t asked;  // rows asked whether they are pinned: the far ones only
    };
    const std::vector<std::uint64_t> none;
    // Built rows stay while they are in the band or within three pages of the view. For 200 to 210
    // a page is ten rows, so 170 to 239 stay. One pass drops at most the view plus sixteen rows,
    // 26 here, so of 40 far rows 0 to 25 go and more is set. With a view of one row three pages
    // reach just 97 to 103, so the band of 92 to 108 decides: 92 stays while 91, 109 and 110 go.
    const Case cases[] = {
        {"nothing built: the band", 100, 20, 30, none, {}, {range(12, 38), none, false}, 0},
        {"the band cut at the rows", 30, 20, 30, range(0, 5), {}, {range(12, 30), none, false}, 0},
        {"rows within three pages of the view stay", 1000, 200, 210, range(170, 240), {}, {none, none, false}, 0},
        {"rows farther away go, the farthest first, as many as the band holds", 1000, 200, 210,
         range(0, 40), {}, {range(192, 218), range(0, 26), true}, 40},
        {"the rest goes in the next realisation", 1000, 200, 210, range(26, 40), {}, {range(192, 218), range(26, 40), false},
         14},
        {"below the view as above it", 1000, 200, 210, range(192, 300), {}, {none, range(274, 300), true}, 60},
        {"a pinned row stays", 1000, 200, 210, range(0, 40), {0, 39}, {range(192, 218), range(1, 27), true}, 40},
        {"rows beyond a shrunk count go when far", 5, 0, 10, range(0, 60), {}, {none, range(40, 60), false}, 20},
        {"a view of one row still keeps its band", 1000, 100, 101, {91, 92, 109, 110}, {},
         {range(93, 109), {91, 109, 110}, false}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint64_t> asked;
        // Asking about a pin can be costly or have effects, so the test also counts the questions:
        // rows near enough to stay are not asked about, while far rows are asked even beyond the
        // limit of one pass.
        const ListRowsWork work = list_rows_work(c.count, c.first, c.last, c.built, [&](std::uint64_t row) {
            asked.push_back(row);
            return c.pinned.contains(row);
        });
        EXPECT_EQ(work.build, c.work.build);
        EXPECT_EQ(work.drop, c.work.drop);
        EXPECT_EQ(work.more, c.work.more);
        EXPECT_EQ(asked.size(), c.asked);
    }
}

// A list scrolled far from its first rows drops them, cell and content, except
// the row whose cell holds the keyboard focus; back in view they are built anew,
// each cell told its row's key and highlighted when its row is selected. A row
// the tree could not forget keeps its cell.
TEST(ListCells, FarRowsAreDroppedAndBuiltAnewWhenTheViewComesBack)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, false, true});
        l.count = 1000;
        xaml_state().lists.borrow_mut()->at(l.list).width = 100;
        std::shared_ptr<zezi::ListBinding> binding = l.binding();
        binding->passthrough = zezi::RowKeys(std::make_shared<const std::function<std::optional<std::uint64_t>(std::uint64_t)>>(
            [](std::uint64_t row) { return std::optional(row + 100); }));
        // Ten rows of 40 are visible and eight more follow, which gives rows 0 to 17. The position
        // must be set before the posted reload reads it.
        env.host.script.scroll_offset = {0, 400};
        attach_list(l.list, binding);
        env.host.run_posts();
        EXPECT_EQ(l.drawn, range(0, 18));
        // Selects row 2, so that the test can see later whether the selection survives the loss of
        // its cell.
        on_cell_click(l.ctx(), 2, 0);
        const ListRecord top = l.record();
        std::vector<std::string> names;
        // The names are taken now because a dropped row no longer has a cell to name.
        for (std::uint64_t row = 0; row < 18; ++row) names.push_back(env.name(*top.cells[row]));
        const ZeziXamlHandle focused = to_host(*top.cells[5]);
        // Reports the keyboard focus inside the cell of row 5 alone, which pins that row.
        env.host.script.focus_within = [&](ZeziXamlHandle cell) { return env.host.same_element(cell, focused); };
        const std::size_t live = env.host.live_handles();
        (void)env.host.take_calls();

        // 20000 / 40 puts row 500 at the top, so the new band is 492 to 517, 26 rows. The 17 rows
        // to drop fit within the limit of one pass.
        env.host.script.scroll_offset = {20000, 400};
        list_realise(l.list);
        std::vector<std::uint64_t> gone = range(0, 18);
        std::erase(gone, 5u);
        EXPECT_EQ(l.dropped, gone);
        // Dropping a row has to do three things: clear its entry in the record, take the cell out
        // of the content panel, and release the handle exactly once.
        for (const std::uint64_t row : gone) {
            EXPECT_FALSE(l.record().cells[row]) << row;
            const std::string& cell = names[row];
            EXPECT_THAT(env.host.calls_starting("remove_child(" + env.name(l.content) + ", " + cell + ")"), ::testing::SizeIs(1));
            EXPECT_THAT(env.host.calls_starting("release(" + cell + ")"), ::testing::SizeIs(1));
        }
        EXPECT_EQ(env.name(*l.record().cells[5]), names[5]);
        // The band around row 500 came, the rows above went, the focused one stayed.
        EXPECT_EQ(env.host.live_handles(), live + 26 - gone.size());

        l.drawn.clear();
        (void)env.host.take_calls();
        env.host.script.scroll_offset = {0, 400};
        list_realise(l.list);
        // Row 5 is missing from the redrawn rows because its cell stayed and was still bound.
        EXPECT_EQ(l.drawn, gone);
        const ListRecord back = l.record();
        EXPECT_THAT(env.host.calls_starting("list_cell_set_row(" + env.name(*back.cells[0]) + ","),
                    ElementsAre("list_cell_set_row(" + env.name(*back.cells[0]) + ", 100)"));
        // The selection is kept in the record by row number, so the new cell of row 2 must be
        // highlighted when it is built.
        EXPECT_THAT(env.host.calls_starting("cell_set_selected(" + env.name(*back.cells[2]) + ","),
                    ElementsAre("cell_set_selected(" + env.name(*back.cells[2]) + ", 1)"));
        EXPECT_EQ(env.host.unknown_releases(), 0u);

        // While the tree is busy nothing is dropped: the cells stay, to be drawn again.
        l.tree_free = false;
        l.dropped.clear();
        env.host.script.scroll_offset = {20000, 400};
        list_realise(l.list);
        // The tree refused, so the cell stays in place, yet its bound flag is cleared. The row is
        // therefore drawn again when it next comes into the band.
        EXPECT_THAT(l.dropped, IsEmpty());
        EXPECT_EQ(env.name(*l.record().cells[0]), env.name(*back.cells[0]));
        EXPECT_FALSE(l.record().bound[0]);
    });
}

TEST(ListFrames, WidthChangesReloadHeightChangesRealiseOnce)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40});
        l.count = 3;
        l.attach();
        // The first frame always reloads: nothing was realised at any width.
        apply_frame(l.list, {0, 0, 300.4, 200});
        // Frame sizes are stored as whole numbers. The next frame of exactly 300 therefore counts
        // as the same width and changes the height alone.
        EXPECT_EQ(l.record().width, 300);
        EXPECT_EQ(l.record().viewport_height, 200);
        EXPECT_EQ(env.host.pending_posts(), 1u);
        env.host.run_posts();
        EXPECT_EQ(l.drawn, range(0, 3));
        EXPECT_EQ(l.record().realised_width, 300);

        // Height changes coalesce into one realisation.
        apply_frame(l.list, {0, 0, 300, 250});
        apply_frame(l.list, {0, 0, 300, 260});
        // The flag marks a realisation that is already posted, so the second height change adds no
        // post. It must be cleared when the post runs, or later scrolls and frames would be
        // ignored.
        EXPECT_TRUE(l.record().realise_pending);
        EXPECT_EQ(env.host.pending_posts(), 1u);
        env.host.run_posts();
        EXPECT_FALSE(l.record().realise_pending);

        // A frame equal to the stored one posts nothing.
        apply_frame(l.list, {0, 0, 300, 260});
        EXPECT_EQ(env.host.pending_posts(), 0u);

        // A new width after the rows were realised redraws every row at that width.
        l.drawn.clear();
        (void)env.host.take_calls();
        apply_frame(l.list, {0, 0, 420, 260});
        env.host.run_posts();
        EXPECT_EQ(l.drawn, range(0, 3));
        const std::vector<std::string> frames = env.host.calls_starting("set_frame(");
        for (int row = 0; row < 3; ++row)
            EXPECT_THAT(frames, ::testing::Contains("set_frame(" + l.cell_name(row) + ", 0, " +
                                                    std::to_string(row * 40) + ", 420, 40)"));

        // Scroll reports realise through the same coalescing.
        on_list_scroll(l.ctx());
        on_list_scroll(l.ctx());
        EXPECT_EQ(env.host.pending_posts(), 1u);
        list_schedule_realise(XamlHandle{999});  // no record: nothing posted
        EXPECT_EQ(env.host.pending_posts(), 1u);
        env.host.run_posts();
    });
}

TEST(ListSelection, PressesByMode)
{
    // The codes the host passes with a press. A double tap, code 4, is covered by the activation
    // tests.
    constexpr std::int32_t plain = 0, ctrl = 1, shift = 2;
    struct Press {
        std::int32_t row, kind;
    };
    struct Case {
        const char* name;
        bool multi;
        std::vector<Press> presses;
        std::set<std::uint64_t> selected;
        std::optional<std::uint64_t> anchor;
        zezi::NativeEventKind last_event;
    };
    // A plain or ctrl press moves the anchor to its row, even when ctrl has just removed that row:
    // 2, ctrl 5, ctrl 2 leaves {5} with anchor 2. A shift press selects the span from the anchor
    // and leaves the anchor where it was, so 5 then shift 2 gives 2 to 5 with anchor 5. Without
    // multi-select both modifiers act as a plain press, and the event carries one row instead of a
    // set.
    const Case cases[] = {
        {"plain press", true, {{2, plain}}, {2}, 2, ev::RowsSelected{{2}}},
        {"ctrl adds", true, {{2, plain}, {5, ctrl}}, {2, 5}, 5, ev::RowsSelected{{2, 5}}},
        {"ctrl toggles off", true, {{2, plain}, {5, ctrl}, {2, ctrl}}, {5}, 2, ev::RowsSelected{{5}}},
        {"shift spans from the anchor",
         true,
         {{5, plain}, {2, shift}},
         {2, 3, 4, 5},
         5,
         ev::RowsSelected{{2, 3, 4, 5}}},
        {"shift without anchor", true, {{4, shift}}, {4}, std::nullopt, ev::RowsSelected{{4}}},
        {"negative row counts as 0", true, {{-3, plain}}, {0}, 0, ev::RowsSelected{{0}}},
        {"ctrl without multi-select is plain", false, {{2, plain}, {5, ctrl}}, {5}, 5, ev::Selected{5}},
        {"shift without multi-select is plain", false, {{2, plain}, {5, shift}}, {5}, 5, ev::Selected{5}},
        {"same row again still posts", false, {{1, plain}, {1, plain}}, {1}, 1, ev::Selected{1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_host([&](HostEnv& env) {
            // No source is attached: the selection lives in the record and needs neither rows nor
            // cells.
            ListEnv l(env, {40, false, true, c.multi});
            for (const Press& p : c.presses) on_cell_click(l.ctx(), p.row, p.kind);
            EXPECT_EQ(l.record().selected, c.selected);
            EXPECT_EQ(l.record().anchor, c.anchor);
            // Each press posts one event, also when the selection stays the same. The check is
            // fatal because the lines below read the last entry.
            ASSERT_EQ(env.posted.size(), c.presses.size());
            EXPECT_EQ(env.posted.back().first, kListNode);
            EXPECT_EQ(env.posted.back().second, c.last_event);
        });
    }
}

TEST(ListSelection, HighlightsFollowOnEveryRealisedCell)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, false, true, true});
        l.count = 3;
        xaml_state().lists.borrow_mut()->at(l.list).width = 100;
        l.attach();
        (void)env.host.take_calls();
        on_cell_click(l.ctx(), 1, 0);
        // The highlight is sent to all three cells on a change, including those whose state stays
        // the same.
        EXPECT_THAT(env.host.take_calls(), ElementsAre("cell_set_selected(" + l.cell_name(0) + ", 0)",
                                                       "cell_set_selected(" + l.cell_name(1) + ", 1)",
                                                       "cell_set_selected(" + l.cell_name(2) + ", 0)"));

        // A selection set by the tree: duplicates collapse, rows without cells are kept.
        const std::vector<std::uint64_t> rows{3, 1, 3};
        list_set_selection(l.list, rows);
        EXPECT_EQ(l.record().selected, (std::set<std::uint64_t>{1, 3}));
        EXPECT_EQ(l.record().anchor, 3u);
        EXPECT_THAT(env.host.take_calls(), ElementsAre("cell_set_selected(" + l.cell_name(0) + ", 0)",
                                                       "cell_set_selected(" + l.cell_name(1) + ", 1)",
                                                       "cell_set_selected(" + l.cell_name(2) + ", 0)"));
        // An empty selection clears the anchor too, so a later shift press has no old row to span
        // from.
        list_set_selection(l.list, {});
        EXPECT_THAT(l.record().selected, IsEmpty());
        EXPECT_FALSE(l.record().anchor);
    });
}

TEST(ListSelection, PressesOnAListThatIsNotSelectableOrUnknownPostNothing)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, false, false, true});
        // Multi-select has no effect unless the list is selectable. The second press names a node
        // that has no list.
        on_cell_click(l.ctx(), 1, 0);
        on_cell_click(node_context(NodeKey{9, 9}), 1, 0);
        EXPECT_THAT(env.posted, IsEmpty());
        EXPECT_THAT(l.record().selected, IsEmpty());
    });
}

TEST(ListActivation, DoubleTapAndEnter)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, false, true, false, true});
        l.count = 10;
        l.attach();
        on_cell_click(l.ctx(), 3, 4);
        // A negative row is ignored for a double tap, unlike a plain press, where it counts as row
        // 0. Just one event is expected from the two calls.
        on_cell_click(l.ctx(), -1, 4);
        ASSERT_EQ(env.posted.size(), 1u);
        EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(ev::RowActivated{3}));
        env.posted.clear();

        // Key code 4 is Enter. The result is 1 when the list used the key and 0 when the host
        // should pass it on.
        EXPECT_EQ(on_list_key(l.ctx(), 4), 0);  // nothing selected
        list_set_selection(l.list, std::vector<std::uint64_t>{2, 7});
        EXPECT_EQ(on_list_key(l.ctx(), 13), 0);
        // With rows 2 and 7 selected, Enter activates 7.
        EXPECT_EQ(on_list_key(l.ctx(), 4), 1);
        ASSERT_EQ(env.posted.size(), 1u);
        EXPECT_EQ(env.posted[0].first, kListNode);
        EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(ev::RowActivated{7}));
        env.posted.clear();

        // Rows beyond a shrunk count are dropped before activating.
        l.count = 5;
        // The count is read from the source when the key arrives, with no reload in between. Row 7
        // leaves the selection, and row 2, the one still in range, is activated.
        EXPECT_EQ(on_list_key(l.ctx(), 4), 1);
        EXPECT_EQ(env.posted.at(0).second, zezi::NativeEventKind(ev::RowActivated{2}));
        EXPECT_EQ(l.record().selected, (std::set<std::uint64_t>{2}));
        list_set_selection(l.list, std::vector<std::uint64_t>{7});
        env.posted.clear();
        // The one selected row lies past the count, so nothing is left to activate and the key is
        // not used.
        EXPECT_EQ(on_list_key(l.ctx(), 4), 0);
        EXPECT_THAT(env.posted, IsEmpty());
    });
}

TEST(ListActivation, EnterInAListThatIsNotActivatableIsLeftToOthers)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, false, true, false});
        l.count = 10;
        l.attach();
        list_set_selection(l.list, std::vector<std::uint64_t>{2});
        // Selected rows alone are not enough: without the activatable option Enter returns 0.
        EXPECT_EQ(on_list_key(l.ctx(), 4), 0);
        EXPECT_THAT(env.posted, IsEmpty());
    });
}

TEST(ListKeys, TargetRowOfEachKey)
{
    // Code 4 is left out because Enter activates a row and does not move.
    constexpr std::int32_t up = 0, down = 1, home = 2, end = 3, page_up = 5, page_down = 6;
    struct Case {
        std::int32_t key;
        std::optional<std::uint64_t> current;
        std::uint64_t count;
        std::uint64_t target;
    };
    // The page is four rows. Targets are clamped to the list, so page up from 3 gives 0 and does
    // not wrap below zero. A current row past the end is first brought back to the last one: up
    // from 14 of 10 starts at 9 and gives 8. With no current row most keys go to 0 and End to 9,
    // and an empty list gives 0.
    const Case cases[] = {
        {down, 3, 10, 4},      {up, 3, 10, 2},        {up, 0, 10, 0},         {down, 9, 10, 9},
        {home, 7, 10, 0},      {end, 2, 10, 9},       {page_down, 2, 10, 6},  {page_down, 6, 10, 9},
        {page_down, 5, 10, 9}, {page_up, 7, 10, 3},   {page_up, 4, 10, 0},    {page_up, 3, 10, 0},
        {down, {}, 10, 0},     {up, {}, 10, 0},       {page_down, {}, 10, 0}, {end, {}, 10, 9},
        {down, 14, 10, 9},     {up, 14, 10, 8},       {down, 0, 1, 0},        {end, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "key " << c.key << " from " << c.current.value_or(99) << " of " << c.count);
        EXPECT_EQ(list_key_target(c.key, c.current, c.count, 4), c.target);
    }
}

TEST(ListKeys, MovingTheSelectionShowsTheRowAndReportsItAsAPress)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, false, true, false});
        l.count = 20;
        l.attach();
        const std::string list = env.name(l.list);
        env.host.script.scroll_offset = {0, 200};  // five rows a page
        (void)env.host.take_calls();
        struct Step {
            std::int32_t key;
            std::uint64_t row;
        };
        // Each step starts from the row the last one reached: down with nothing selected gives 0,
        // page down from 1 adds five to reach 6, and page up from 19 goes back to 14.
        for (const Step step : {Step{1, 0}, Step{1, 1}, Step{6, 6}, Step{3, 19}, Step{5, 14}, Step{0, 13}, Step{2, 0}}) {
            SCOPED_TRACE(::testing::Message() << "key " << step.key);
            env.posted.clear();
            EXPECT_EQ(on_list_key(l.ctx(), step.key), 1);
            EXPECT_EQ(l.record().selected, (std::set<std::uint64_t>{step.row}));
            ASSERT_EQ(env.posted.size(), 1u);
            EXPECT_EQ(env.posted[0].first, kListNode);
            EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(ev::Selected{step.row}));
            // The list scrolls to the top of the row, its number times 40. The log is emptied
            // after each step so that one reveal per key can be demanded.
            EXPECT_THAT(env.host.calls_starting("scroll_reveal"),
                        ElementsAre("scroll_reveal(" + list + ", " + std::to_string(step.row * 40) + ", 40, 1)"));
            (void)env.host.take_calls();
        }
        // At the first row Up goes nowhere: handled, nothing reported.
        env.posted.clear();
        EXPECT_EQ(on_list_key(l.ctx(), 0), 1);
        EXPECT_THAT(env.posted, IsEmpty());
        // A press moves the row the keys start from.
        on_cell_click(l.ctx(), 8, 0);
        env.posted.clear();
        EXPECT_EQ(on_list_key(l.ctx(), 1), 1);
        EXPECT_EQ(on_list_key(l.ctx(), 1), 1);
        ASSERT_EQ(env.posted.size(), 2u);
        EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(ev::Selected{9}));
        EXPECT_EQ(env.posted[1].second, zezi::NativeEventKind(ev::Selected{10}));
        // Codes the list does not know return 0 and are left to the host.
        EXPECT_EQ(on_list_key(l.ctx(), 7), 0);
        EXPECT_EQ(on_list_key(l.ctx(), -1), 0);
    });
}

TEST(ListKeys, MultiSelectionBecomesTheOneRowAndOtherListsLeaveTheKeys)
{
    with_host([](HostEnv& env) {
        ListEnv multi(env, {40, false, true, true});
        multi.count = 10;
        multi.attach();
        list_set_selection(multi.list, std::vector<std::uint64_t>{2, 5});
        EXPECT_EQ(on_list_key(multi.ctx(), 1), 1);
        // The move starts from row 5 and collapses the selection to row 6. The event is still the
        // one with a set of rows, since the list is multi-select.
        EXPECT_EQ(multi.record().selected, (std::set<std::uint64_t>{6}));
        EXPECT_EQ(env.posted.at(0).second, zezi::NativeEventKind(ev::RowsSelected{{6}}));
    });
    with_host([](HostEnv& env) {
        ListEnv plain(env, {40});
        plain.count = 10;
        plain.attach();
        EXPECT_EQ(on_list_key(plain.ctx(), 1), 0);
        EXPECT_EQ(on_list_key(node_context(NodeKey{9, 9}), 1), 0);
        EXPECT_THAT(env.posted, IsEmpty());
    });
    with_host([](HostEnv& env) {
        ListEnv empty(env, {40, false, true, false});
        empty.attach();
        // An empty selectable list still reports the key as used, though there is no row to select
        // and nothing to post.
        EXPECT_EQ(on_list_key(empty.ctx(), 1), 1);  // the keys stay in the list
        EXPECT_THAT(env.posted, IsEmpty());
    });
}

TEST(ListReveal, RowsAndTheEnd)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40});
        const std::string list = env.name(l.list);
        // Must do nothing, as there is no row count to ask for yet.
        list_reveal_end(l.list);  // no source yet
        l.attach();
        (void)env.host.take_calls();
        list_reveal_end(l.list);  // no rows
        // Revealing a given row works from the row height alone, so it scrolls to 5 * 40 = 200
        // although the list has no rows at this point.
        list_reveal_row(l.list, 5);
        l.count = 10;
        // The end is worked out when the post runs, after the count has become 10: the last row is
        // 9, so the top is 360. Before run_posts the log holds just the first reveal.
        post_to_ui(zezi::PostedTask([list = l.list] { list_reveal_end(list); }));
        EXPECT_THAT(env.host.calls_starting("scroll_reveal"),
                    ElementsAre("scroll_reveal(" + list + ", 200, 40, 1)"));
        env.host.run_posts();
        EXPECT_THAT(env.host.calls_starting("scroll_reveal"),
                    ElementsAre("scroll_reveal(" + list + ", 200, 40, 1)",
                                "scroll_reveal(" + list + ", 360, 40, 1)"));
    });
}

TEST(ListReorder, MoveQueriesAreClampedAndMovesReload)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40, true});
        // Before a source is attached there is nobody to ask, and the answer is -1.
        EXPECT_EQ(on_list_can_move(l.ctx(), 1, 2), -1);  // no source
        l.count = 5;
        l.attach();
        // A starting row past the count is refused without asking the source, so it is missing
        // from the asked pairs below.
        EXPECT_EQ(on_list_can_move(l.ctx(), 7, 1), -1);
        l.move_answer = 10;
        // Both the target and the answer are clamped to the last row: the source is asked about 1
        // to 4 instead of 9, and its answer of 10 comes back as 4. Negative rows are clamped to 0,
        // but an answer of -1 is passed through.
        EXPECT_EQ(on_list_can_move(l.ctx(), 1, 9), 4);
        l.move_answer = -1;
        EXPECT_EQ(on_list_can_move(l.ctx(), -2, -3), -1);
        EXPECT_THAT(l.asked, ElementsAre(std::pair<std::uint64_t, std::uint64_t>{1, 4},
                                         std::pair<std::uint64_t, std::uint64_t>{0, 0}));

        // A move onto the same row neither calls the source nor posts a reload.
        on_list_move(l.ctx(), 2, 2);
        EXPECT_EQ(env.host.pending_posts(), 0u);
        // The target of -1 is clamped to 0, and one reload is posted so that the rows are drawn in
        // their new order.
        on_list_move(l.ctx(), 3, -1);
        EXPECT_THAT(l.moves, ElementsAre(std::pair<std::uint64_t, std::uint64_t>{3, 0}));
        EXPECT_EQ(env.host.pending_posts(), 1u);
        env.host.run_posts();
    });
}

TEST(ListRelease, ForgetsTheRecordAndReleasesCellsAndContent)
{
    with_host([](HostEnv& env) {
        ListEnv l(env, {40});
        l.count = 2;
        xaml_state().lists.borrow_mut()->at(l.list).width = 100;
        l.attach();
        // Counted after attach, so the two cells are included; the width set above is what lets
        // them be built.
        const std::size_t live = env.host.live_handles();
        release_native(l.list);
        EXPECT_FALSE(xaml_state().lists.borrow()->contains(l.list));
        EXPECT_FALSE(xaml_state().list_contexts.borrow()->contains(kListNode));
        // The list, its content panel and both cells.
        EXPECT_EQ(env.host.live_handles(), live - 4);
        EXPECT_EQ(env.host.unknown_releases(), 0u);
        // A press can still arrive after the release. Its context no longer leads to a list, so it
        // is dropped.
        on_cell_click(l.ctx(), 0, 0);
        EXPECT_THAT(env.posted, IsEmpty());
    });
}

}  // namespace
