/*
 * Checks the model behind a navigation view without creating widgets. Line-based lists become item
 * specifications, and a comparison of old and new items decides which entries are reused. Section
 * headings make entries and items count differently, so there are conversions between the two.
 * Entry heights give positions and visible ranges, from which nav_entries_work plans what to build
 * and drop in a frame; SidebarFrames carries that plan out over many frames. The remaining tests
 * cover keys, pane states and the frames of the pane, bar and content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "shim/nav_model.hpp"

namespace rivi_dadu_sys {
namespace {

using Lines = std::vector<std::string>;

TEST(NavLines, SplitAtLineFeedsOnly)
{
    struct Case {
        std::string text;
        Lines lines;
    };
    // An empty text has no lines, yet a lone line feed has two, and a trailing one adds an empty
    // line. Unlike spec_lines, nothing is dropped, because a line's position says which item it
    // belongs to. Carriage returns and 0x1F stay in the text.
    for (const Case& c : {Case{"", {}}, Case{"A", {"A"}}, Case{"A\nB", {"A", "B"}}, Case{"A\n", {"A", ""}},
                          Case{"\n", {"", ""}}, Case{"A\r\nB", {"A\r", "B"}}, Case{"A\x1F" "B", {"A\x1F" "B"}}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nav_lines(c.text), c.lines);
    }
}

TEST(NavTints, DecimalWholeNumbersAppliedOnlyWithAlpha)
{
    struct Case {
        std::string line;
        std::uint32_t tint;
        bool applied;
    };
    // The whole line must be a decimal number that fits 32 bits; a leading space, a sign, trailing
    // letters or 4294967296 all give 0. A tint is applied only if its top byte is not 0, and
    // 16777216 is the first such value: 16777215 still has an alpha of 0.
    for (const Case& c : {Case{"4278190335", 0xFF0000FFu, true}, Case{"255", 255, false}, Case{"0", 0, false},
                          Case{"16777215", 0xFFFFFF, false}, Case{"16777216", 0x1000000, true}, Case{"", 0, false},
                          Case{"12abc", 0, false}, Case{"-5", 0, false}, Case{"4294967296", 0, false},
                          Case{" 12", 0, false}, Case{"0xFF0000FF", 0, false}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(read_tint(c.line), c.tint);
        EXPECT_EQ(applied_tint(c.tint).has_value(), c.applied);
    }
}

TEST(NavItems, LinesOfTheEightListsBelongToOneItem)
{
    const std::string vector_line = "V 16 16\x1FP #FF000000 0 0 0\tM 0 0 L 16 0 L 16 16 Z";
    const std::string two_items = "V 16 16\nP #FF000000 0 0 0\tM 0 0 L 16 16 Z";
    const std::string vectors = vector_line + "\n\n" + two_items;
    // The lists have different lengths on purpose. The icon images start with an empty line, so
    // "feed.png" belongs to B. The fourth header and the fourth vector line have no title to go
    // with and are dropped, while lists that are too short read as empty or 0.
    const auto items = nav_item_specs({.titles = "A\nB\nC",
                                       .icon_images = "\nfeed.png",
                                       .icon_vectors = vectors,
                                       .icon_tints = "0\n4278190335",
                                       .trailing_images = "",
                                       .trailing_vectors = "",
                                       .trailing_tints = "",
                                       .headers = "Feeds\n\nTags\nExtra"});
    ASSERT_EQ(items.size(), 3u) << "the titles decide the item count";
    EXPECT_EQ(items[0].title, "A");
    // The 0x1F in the given line has become a line feed here, which is the way to put several
    // vector lines into one item.
    EXPECT_EQ(items[0].icon_vector, "V 16 16\nP #FF000000 0 0 0\tM 0 0 L 16 0 L 16 16 Z");
    EXPECT_EQ(items[0].header, "Feeds");
    EXPECT_EQ(items[1].icon_image, "feed.png");
    EXPECT_EQ(items[1].icon_tint, 0xFF0000FFu);
    EXPECT_TRUE(items[1].header.empty());
    // A real line feed splits a vector text into two items' lines.
    EXPECT_EQ(items[2].icon_vector, "V 16 16");
    EXPECT_EQ(items[2].header, "Tags");
    EXPECT_EQ(items[2].icon_tint, 0u) << "a missing tint line reads 0";
    EXPECT_TRUE(nav_item_specs({}).empty());
}

// Items written "title" or "title|icon"; a title starting with "#" also
// starts a section of that name.
std::vector<NavItemSpec> specs(const Lines& items)
{
    std::vector<NavItemSpec> out;
    for (const std::string& item : items) {
        NavItemSpec spec;
        const std::size_t bar = item.find('|');
        // Without a bar, find returns npos and substr then takes the whole text as the title.
        spec.title = item.substr(0, bar);
        if (bar != std::string::npos) spec.icon_image = item.substr(bar + 1);
        // The header keeps its "#", so header and title are equal in these specifications.
        if (spec.title.starts_with('#')) spec.header = spec.title;
        out.push_back(spec);
    }
    return out;
}

TEST(NavItemsKept, ItemsThatStayKeepTheirEntriesInOrder)
{
    struct Case {
        const char* name;
        Lines shown, next;
        std::vector<int> kept;
    };
    // Each number belongs to an item of the next list: the index of the shown entry it takes over,
    // or -1 for a new entry. Equal items pair up first; items left between two pairs take over the
    // old entries left in the same gap. In "one renamed, another gone", A and D pair, "! B" takes
    // entry 1 and entry 2 goes. Kept indices only rise, so a title that moves past others gets a
    // new entry.
    const Case cases[] = {
        {"nothing changes", {"A", "B", "C"}, {"A", "B", "C"}, {0, 1, 2}},
        {"a title changes", {"A", "B", "C"}, {"A", "! B", "C"}, {0, 1, 2}},
        {"the first and last titles change", {"A", "B", "C"}, {"a", "B", "c"}, {0, 1, 2}},
        {"an icon changes", {"A", "B|x", "C"}, {"A", "B|y", "C"}, {0, 1, 2}},
        {"an item comes between", {"A", "B", "C"}, {"A", "N", "B", "C"}, {0, -1, 1, 2}},
        {"an item comes first", {"A", "B"}, {"N", "A", "B"}, {-1, 0, 1}},
        {"an item comes last", {"A", "B"}, {"A", "B", "N"}, {0, 1, -1}},
        {"an item goes", {"A", "B", "C"}, {"A", "C"}, {0, 2}},
        {"one comes and another goes", {"A", "B", "C", "D"}, {"A", "C", "N", "D"}, {0, 2, -1, 3}},
        {"one renamed, another gone", {"A", "B", "C", "D"}, {"A", "! B", "D"}, {0, 1, 3}},
        {"a section header comes", {"A", "B"}, {"A", "#S", "B"}, {0, -1, 1}},
        {"duplicate titles pair in order", {"X", "X", "Y"}, {"X", "Y"}, {0, 2}},
        {"every item new", {"A", "B", "C"}, {"X", "Y"}, {0, 1}},
        {"from none", {}, {"A", "B"}, {-1, -1}},
        {"to none", {"A"}, {}, {}},
        {"a title moves past others", {"A", "B", "C", "D"}, {"B", "C", "D", "A"}, {1, 2, 3, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nav_items_kept(specs(c.shown), specs(c.next)), c.kept);
    }
}

TEST(NavKeys, KeysMoveTheSelectionWithinTheItems)
{
    struct Case {
        int count, current;
        NavKey key;
        int page;
        std::optional<int> to;
    };
    using K = NavKey;
    // An empty result means the selection stays where it is. Page moves stop at the ends, so from
    // 3 a page of 3 goes to 4, and a page of 0 still moves by one. With nothing selected, Next and
    // Previous both go to the first item. A current index of 7 among 3 items counts as the last,
    // 2, so Previous gives 1.
    const Case cases[] = {
        {5, 2, K::Previous, 3, 1},      {5, 2, K::Next, 3, 3},         {5, 0, K::Previous, 3, std::nullopt},
        {5, 4, K::Next, 3, std::nullopt}, {5, 1, K::PageNext, 3, 4},   {5, 3, K::PageNext, 3, 4},
        {5, 4, K::PagePrevious, 3, 1},  {5, 1, K::PagePrevious, 3, 0}, {5, 2, K::PageNext, 0, 3},
        {5, 3, K::First, 3, 0},         {5, 1, K::Last, 3, 4},         {5, 4, K::Last, 3, std::nullopt},
        {5, -1, K::Next, 3, 0},         {5, -1, K::Previous, 3, 0},    {5, -1, K::Last, 3, 4},
        {0, -1, K::Next, 3, std::nullopt}, {3, 7, K::Previous, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " items, from " << c.current << ", key " << int(c.key));
        EXPECT_EQ(nav_item_after_key(c.count, c.current, c.key, c.page), c.to);
    }
}

// A heading of 28, items of 38 and a hidden heading (0), 2 apart:
// tops 0, 30, 70, 110 (the hidden one takes no spacing), 150; 188 in all.
TEST(EntriesInView, ExtentsOfShownAndHiddenEntries)
{
    const std::vector<int> heights{28, 38, 38, 0, 38, 38};
    // Ranges include their first index and exclude their last. When nothing is in view both equal
    // the number of entries, 6, even if the gap asked about lies near the top, so an empty range
    // does not tell a position.
    const struct {
        double top;
        double bottom;
        EntryRange range;
    } cases[] = {
        {0, 1, {0, 1}},       // the first pixel
        {28, 30, {6, 6}},     // only the spacing between the first two
        {29, 31, {1, 2}},     // the spacing's end reaches the second
        {60, 120, {1, 5}},    // the hidden entry inside a range counts in it
        {-500, 1, {0, 1}},    // above the menu
        {187, 500, {5, 6}},   // the last pixel
        {188, 500, {6, 6}},   // below the menu
        {-10, 1000, {0, 6}},  // the whole menu
    };
    for (const auto& c : cases)
        EXPECT_EQ(nav_entries_between(heights, 2, c.top, c.bottom), c.range) << c.top << " to " << c.bottom;

    EXPECT_EQ(nav_entry_top(heights, 2, 0), 0);
    EXPECT_EQ(nav_entry_top(heights, 2, 2), 70);
    // The hidden entry and the one after it have the same top, so a position alone cannot tell
    // which of the two is meant.
    EXPECT_EQ(nav_entry_top(heights, 2, 4), 110) << "after a hidden entry";
    EXPECT_EQ(nav_entry_top(heights, 2, 5), 150);
    EXPECT_EQ(nav_entry_top(heights, 2, 6), 188) << "one past the last: the whole height";
    EXPECT_EQ(nav_entry_top({}, 2, 0), 0);

    EXPECT_EQ(nav_entries_height(heights, 2, 0, 6), 188);
    EXPECT_EQ(nav_entries_height(heights, 2, 1, 5), 38 * 3 + 2 * 2) << "three shown, two spacings";
    EXPECT_EQ(nav_entries_height(heights, 2, 3, 4), 0) << "only the hidden entry";
    // The two entries from index 4 give 38 + 2 + 38; spacing is counted between shown entries
    // only, not after the last.
    EXPECT_EQ(nav_entries_height(heights, 2, 4, 99), 78) << "the end is clamped";
}

// A sidebar of 2,000 feeds in sections of 100 (headings of 30, items of 36, 2
// apart) in a pane of 700, its widgets as the host keeps them: each frame does
// the work nav_entries_work gives it. A page of this menu holds 19 or 20 entries.
struct SidebarFrames {
    static constexpr double page = 700;
    static constexpr std::size_t most = 20;
    // Entry 0 is the first heading, so index 1 is the first item.
    static constexpr std::size_t pinned = 1;  // the selection, at the top

    SidebarFrames()
    {
        // Gives 20 headings and 2,000 items, 2,020 entries in all. With 2,019 gaps the height is
        // 600 + 72,000 + 4,038 = 76,638.
        for (int i = 0; i < 2000; ++i) {
            if (i % 100 == 0) heights.push_back(30);
            heights.push_back(36);
        }
        built.assign(heights.size(), EntryBuilt::No);
        built[pinned] = EntryBuilt::Pinned;
    }

    double height() const { return nav_entry_top(heights, 2, heights.size()); }

    // One frame at scroll position `top`; whether it left work for the next.
    bool frame(double top)
    {
        // The call only plans: it reads the built states and returns lists of indices. The caller
        // has to record the result, as the loops below do, or the next frame would plan the same
        // work again.
        const EntriesWork work = nav_entries_work(heights, 2, built, top, page);
        // The state changes within the loop, so an index listed twice in the same plan fails the
        // check as well.
        for (const std::size_t i : work.build) {
            EXPECT_EQ(built[i], EntryBuilt::No) << "entry " << i << " built twice";
            built[i] = EntryBuilt::Yes;
        }
        for (const std::size_t i : work.drop) {
            EXPECT_EQ(built[i], EntryBuilt::Yes) << "entry " << i << " dropped unbuilt or pinned";
            built[i] = EntryBuilt::No;
        }
        most_built = std::max(most_built, work.build.size());
        most_dropped = std::max(most_dropped, work.drop.size());
        const EntryRange shown = nav_entries_between(heights, 2, top, top + page);
        // Checked after the drops, so a plan that drops an entry still in view fails just like one
        // that forgets to build it.
        for (std::size_t i = shown.first; i < shown.last; ++i)
            EXPECT_NE(built[i], EntryBuilt::No) << "entry " << i << " in view at " << top;
        return work.more;
    }

    // Frames at `top` until one leaves no work; fails when the work never ends.
    void frames_while_more(double top)
    {
        // The limit turns a plan that keeps asking for another frame into a failed test instead of
        // an endless loop.
        int frames = 0;
        while (frame(top) && frames < 1000) ++frames;
        EXPECT_LT(frames, 1000) << "the work never ended";
    }

    // At most a page built and a page dropped in any frame since the last call.
    void expect_a_page_of_work_a_frame(const char* when)
    {
        EXPECT_LE(most_built, most) << "entries built in a frame " << when;
        EXPECT_LE(most_dropped, most) << "entries dropped in a frame " << when;
        // Resetting both maxima here makes the next call judge only the frames that follow it.
        most_built = most_dropped = 0;
    }

    // Built: the entries within a page of the view at `top` and the pinned one;
    // not built: those beyond three pages.
    void expect_settled_at(double top) const
    {
        // Two ranges leave a band between them, from one to three pages away, where an entry may
        // be built or not. What is there depends on where the view was before, so nothing is
        // checked for it.
        const EntryRange near = nav_entries_between(heights, 2, top - page, top + 2 * page);
        const EntryRange keep = nav_entries_between(heights, 2, top - 3 * page, top + 4 * page);
        for (std::size_t i = 0; i < heights.size(); ++i) {
            // The pinned entry is tested first because it must keep its state at any distance from
            // the view, where the last branch would expect it to be unbuilt.
            if (i == pinned) {
                EXPECT_EQ(built[i], EntryBuilt::Pinned);
            } else if (i >= near.first && i < near.last) {
                EXPECT_EQ(built[i], EntryBuilt::Yes) << "entry " << i << " near the view";
            } else if (i < keep.first || i >= keep.last) {
                EXPECT_EQ(built[i], EntryBuilt::No) << "entry " << i << " far from the view";
            }
        }
    }

    std::vector<int> heights;
    std::vector<EntryBuilt> built;
    std::size_t most_built = 0;
    std::size_t most_dropped = 0;
};

// The scroll bar dragged from the top to the middle at several speeds, one
// scroll position a frame, then left there. Every frame shows its view built
// and builds and drops about a page of entries at most, during the drag and
// after it, and the widgets left are those near the view and the pinned one.
TEST(EntriesInView, ADragOverTheMenuDoesAPageOfWorkAFrame)
{
    // The steps range from a fraction of a page, through exactly one page, to jumps that leave the
    // built neighbourhood and even the kept range behind in a single frame.
    for (const double step : {150.0, 700.0, 3000.0, 20000.0}) {
        SCOPED_TRACE("a drag of " + std::to_string(int(step)) + " pixels a frame");
        SidebarFrames menu;
        // Where the drag stops, with entries to build above and below.
        const double end = menu.height() / 2;
        // The menu settles at the top before the counters are reset, so the first filling of the
        // view is not counted as part of the drag.
        while (menu.frame(0)) {
        }
        menu.most_built = menu.most_dropped = 0;
        double top = 0;
        // The loop stops without drawing a frame at the end position. The last step is cut to land
        // exactly on it, and the calls after the loop draw the frames there.
        for (; top < end; top = std::min(top + step, end)) (void)menu.frame(top);
        menu.expect_a_page_of_work_a_frame("of the drag");
        menu.frames_while_more(top);
        menu.expect_a_page_of_work_a_frame("after the drag");
        menu.expect_settled_at(top);
    }
}

// A jump (End, Home, a selection far away) scrolls the menu once. The frames
// after it come only because the frame before left work (nothing scrolls
// again), yet they build the view's neighbourhood and drop the far entries,
// a page at most a frame, and then stop.
TEST(EntriesInView, AfterAJumpTheFramesThatFollowFinishTheWorkWithoutAnotherScroll)
{
    // The furthest scroll position: 76,638 - 700 = 75,938, where the last entry touches the bottom
    // of the pane.
    const double bottom = SidebarFrames().height() - SidebarFrames::page;
    struct Case {
        const char* name;
        std::vector<double> before;  // scroll positions, each settled in turn
        double to;
    };
    const Case cases[] = {
        {"End from the top", {0}, bottom},
        {"Home from the end", {bottom}, 0},
        {"a selection in the middle", {0}, bottom / 2},
        {"a selection three pages down", {0}, 3 * SidebarFrames::page},
        {"End after a slow scroll over six pages", {0, 700, 1400, 2100, 2800, 3500, 4200}, bottom},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SidebarFrames menu;
        // Settling at each position leaves entries built along the way. In the slow scroll the
        // jump therefore starts with several pages of old entries to drop, which must be spread
        // over frames too.
        for (const double top : c.before)
            if (menu.frame(top)) menu.frames_while_more(top);
        menu.most_built = menu.most_dropped = 0;
        // The jump's own frame is drawn separately because its result is the point: it must report
        // remaining work, since nothing else would bring about the next frame.
        const bool more = menu.frame(c.to);
        EXPECT_TRUE(more) << "the jump's own frame builds only what it shows";
        if (more) menu.frames_while_more(c.to);
        menu.expect_a_page_of_work_a_frame("after the jump");
        menu.expect_settled_at(c.to);
    }
}

TEST(SectionedEntries, HeadersGoBeforeTheirItemsAndAreNeverCounted)
{
    const Lines titles{"A", "B", "C"};
    const Lines headers{"Feeds", "", "Tags"};
    // The empty header line adds no heading, so B stays in the section of A. Three items give five
    // entries.
    const auto kinds = sectioned_kinds(titles, headers);
    using K = EntryKind;
    ASSERT_EQ(kinds, (std::vector<K>{K::Header, K::Item, K::Item, K::Header, K::Item}));
    struct Case {
        int entry;
        int item;
    };
    // Headings and indices outside the list, on either side, have no item and give -1.
    for (const Case& c : {Case{0, -1}, Case{1, 0}, Case{2, 1}, Case{3, -1}, Case{4, 2}, Case{5, -1}, Case{-1, -1}}) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(item_at_entry(kinds, c.entry), c.item);
    }
    // The same pairs read the other way round: entry is now the expected value. Item 3 does not
    // exist and gives -1.
    for (const Case& c : {Case{1, 0}, Case{2, 1}, Case{4, 2}, Case{-1, 3}, Case{-1, -1}}) {
        SCOPED_TRACE(c.item);
        EXPECT_EQ(entry_of_item(kinds, c.item), c.entry);
    }
    // Without header lines entries and items coincide, so both indices are equal.
    EXPECT_EQ(sectioned_kinds(titles, Lines{}), (std::vector<K>{K::Item, K::Item, K::Item}));
}

TEST(PaneState, ModesOfTheFlatInterface)
{
    struct Case {
        std::int32_t mode;
        PaneDisplay display;
        bool open;
        bool toggle_button;
        bool headers;
    };
    // Mode 0 and all values outside 1 to 3 give Left, the only one of these displays that starts
    // open with a toggle button.
    for (const Case& c : {Case{1, PaneDisplay::LeftMinimal, false, false, true},
                          Case{2, PaneDisplay::Top, true, false, false},
                          Case{3, PaneDisplay::LeftCompact, false, false, false},
                          Case{0, PaneDisplay::Left, true, true, true}, Case{7, PaneDisplay::Left, true, true, true},
                          Case{-1, PaneDisplay::Left, true, true, true}}) {
        SCOPED_TRACE(c.mode);
        const PaneState state = pane_mode_applied(PaneState{}, c.mode);
        EXPECT_EQ(state.display, c.display);
        EXPECT_EQ(state.open, c.open);
        EXPECT_EQ(state.toggle_button, c.toggle_button);
        EXPECT_EQ(headers_shown(state.display), c.headers);
    }
    EXPECT_EQ(pane_mode_applied(PaneState{}, 0).open_length, 240);
    // 320 is the length a default PaneState carries, and Top leaves it as it was.
    EXPECT_EQ(pane_mode_applied(PaneState{}, 2).open_length, 320) << "only Left sets the length";
    // Back to Left keeps the hidden toggle button hidden.
    EXPECT_FALSE(pane_mode_applied(pane_mode_applied(PaneState{}, 2), 0).toggle_button);
}

TEST(PaneState, NewViewsAndTheSidebarToggle)
{
    const PaneState stack = initial_pane(1);
    EXPECT_EQ(stack.display, PaneDisplay::LeftMinimal);
    EXPECT_FALSE(stack.open);
    EXPECT_FALSE(stack.toggle_button);
    const PaneState sidebar = initial_pane(0);
    EXPECT_EQ(sidebar, (PaneState{PaneDisplay::Left, true, 240, true}));

    const PaneState hidden = sidebar_toggled(sidebar);
    EXPECT_EQ(hidden.display, PaneDisplay::LeftMinimal);
    EXPECT_FALSE(hidden.open);
    // The minimal pane takes no width while closed, so the content gets the whole view.
    EXPECT_EQ(pane_look(hidden), (PaneLook{0, false, true}));
    const PaneState shown = sidebar_toggled(hidden);
    // Comparing the whole state also shows that the toggle button survives hiding the sidebar.
    EXPECT_EQ(shown, sidebar) << "twice on a Left sidebar: back to Left with a pane of 240";
    EXPECT_EQ(sidebar_toggled(pane_mode_applied(sidebar, 2)).display, PaneDisplay::Left);

    // The pane button folds a Left pane to its narrow width and back.
    const PaneState folded = pane_button_pressed(sidebar);
    // The pane button leaves a strip of 48, whereas the sidebar toggle above leaves nothing.
    EXPECT_EQ(pane_look(folded), (PaneLook{48, false, false}));
    EXPECT_EQ(pane_look(pane_button_pressed(folded)), (PaneLook{240, false, true}));
    EXPECT_EQ(pane_button_pressed(pane_mode_applied(sidebar, 2)).open, true) << "a top menu has no pane to fold";
}

TEST(PaneState, LooksOfEachDisplay)
{
    struct Case {
        PaneDisplay display;
        bool open;
        PaneLook look;
    };
    // An open side pane takes its open length, here 240. Closed, Left and LeftCompact keep 48
    // while LeftMinimal takes 0. Top has no side pane and sets the second field instead.
    for (const Case& c : {Case{PaneDisplay::Left, true, {240, false, true}},
                          Case{PaneDisplay::Left, false, {48, false, false}},
                          Case{PaneDisplay::LeftCompact, false, {48, false, false}},
                          Case{PaneDisplay::LeftCompact, true, {240, false, true}},
                          Case{PaneDisplay::LeftMinimal, false, {0, false, true}},
                          Case{PaneDisplay::LeftMinimal, true, {240, false, true}},
                          Case{PaneDisplay::Top, false, {0, true, true}}}) {
        // Doubling the display and adding the open flag gives each row a different number in a
        // failure message.
        SCOPED_TRACE(int(c.display) * 2 + int(c.open));
        EXPECT_EQ(pane_look(PaneState{c.display, c.open, 240, true}), c.look);
    }
    // A negative length is raised to 0, so no frame can get a negative width from it.
    EXPECT_EQ(pane_look(PaneState{PaneDisplay::Left, true, -5, true}).pane_width, 0);
}

TEST(NavFrames, PaneBarAndContent)
{
    struct Case {
        const char* name;
        PaneLook look;
        int strip, bar;
        NavFrames frames;
    };
    // Frames are x, y, width and height in a view of 800 by 600. For the top menu, a strip of 48
    // and a bar of 40 leave 600 - 88 = 512 for the content. A bar height of 0 means no bar frame
    // at all, and a pane of 1000 is cut to the 800 available, leaving the content a width of 0.
    const Case cases[] = {
        {"left pane, no bar", {240, false, true}, 0, 0, {Frame{0, 0, 240, 600}, std::nullopt, Frame{240, 0, 560, 600}}},
        {"left pane and bar",
         {240, false, true},
         0,
         40,
         {Frame{0, 0, 240, 600}, Frame{240, 0, 560, 40}, Frame{240, 40, 560, 560}}},
        {"no pane", {0, false, true}, 0, 40, {std::nullopt, Frame{0, 0, 800, 40}, Frame{0, 40, 800, 560}}},
        {"top menu", {0, true, true}, 48, 40, {Frame{0, 0, 800, 48}, Frame{0, 48, 800, 40}, Frame{0, 88, 800, 512}}},
        {"pane wider than the view", {1000, false, true}, 0, 0, {Frame{0, 0, 800, 600}, std::nullopt, Frame{800, 0, 0, 600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nav_frames(800, 600, c.look, c.strip, c.bar), c.frames);
    }
    // The strip is served first and takes all 30 pixels. The bar still gets a frame, with height
    // 0, because a bar was asked for; only a bar height of 0 leaves the frame out.
    const NavFrames tiny = nav_frames(100, 30, PaneLook{0, true, true}, 48, 40);
    EXPECT_EQ(tiny.pane, (Frame{0, 0, 100, 30}));
    EXPECT_EQ(tiny.bar, (Frame{0, 30, 100, 0}));
    EXPECT_EQ(tiny.content, (Frame{0, 30, 100, 0}));
}

TEST(SplitFrames, InlinePaneAtEitherSide)
{
    struct Case {
        const char* name;
        double pane;
        bool open, right;
        SplitFrames frames;
    };
    // The content frame comes first, then the pane. The pane's width is rounded and the content
    // gets the rest, so 280.6 gives 281 and 519, which still add up to 800. A closed pane has no
    // frame, while an open one with a negative width has a frame of width 0.
    const Case cases[] = {
        {"right", 280, true, true, {Frame{0, 0, 520, 600}, Frame{520, 0, 280, 600}}},
        {"left", 280, true, false, {Frame{280, 0, 520, 600}, Frame{0, 0, 280, 600}}},
        {"closed", 280, false, true, {Frame{0, 0, 800, 600}, std::nullopt}},
        {"rounded", 280.6, true, true, {Frame{0, 0, 519, 600}, Frame{519, 0, 281, 600}}},
        {"wider than the view", 900, true, true, {Frame{0, 0, 0, 600}, Frame{0, 0, 800, 600}}},
        {"negative", -10, true, true, {Frame{0, 0, 800, 600}, Frame{800, 0, 0, 600}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(split_frames(800, 600, c.pane, c.open, c.right), c.frames);
    }
}

}  // namespace
}  // namespace rivi_dadu_sys
