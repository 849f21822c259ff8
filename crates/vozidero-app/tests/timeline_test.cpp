// The timeline's labels, snippet, palette, header texts, row keys and swipe offers.

#include "app_support.hpp"
#include "duro_vereveza/effect.hpp"
#include "vozidero_app/timeline.hpp"
#include "zezi_base/civil_date.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app::test {
namespace {

// Times in these tests are Unix seconds built as whole days from a civil date times this, plus
// seconds into the day.
constexpr std::int64_t kDay = 86400;
// 2026-06-15 12:00:00 UTC.
const std::int64_t kNow = zezi::days_from_civil(2026, 6, 15) * kDay + 12 * 3600;

// The label keeps the largest whole unit and drops the rest, so each pair of cases stands on the
// two sides of a boundary: 3599 seconds is still "59m" and 3600 is "1h". From 604800 seconds,
// seven days, it turns into a date. A negative age, a time ahead of the clock, reads "now".
TEST(TimeLabels, RelativeAge)
{
    const std::pair<std::int64_t, const char*> cases[] = {
        {-30, "now"},        {0, "now"},        {59, "now"},          {60, "1m"},
        {3599, "59m"},       {3600, "1h"},      {86399, "23h"},       {86400, "1d"},
        {604799, "6d"},      {604800, "8 Jun"}, {40 * kDay, "6 May"},
    };
    for (const auto& [age, label] : cases) {
        SCOPED_TRACE(age);
        EXPECT_EQ(relative_age_label(kNow - age, kNow), label);
    }
    // The age here does not fit in 64 bits, since subtracting the minimum from a positive time
    // overflows. A very old time must still not pass for a fresh one.
    EXPECT_NE(relative_age_label(std::numeric_limits<std::int64_t>::min(), kNow), "now");
    EXPECT_FALSE(date_time_label(std::numeric_limits<std::int64_t>::min(), kNow).empty());
    // The opposite end: the true difference lies below the smallest 64-bit value, and a wrapped
    // subtraction would give a huge positive age. A time in the future has to stay "now".
    EXPECT_EQ(relative_age_label(std::numeric_limits<std::int64_t>::max(), -kNow), "now");
}

TEST(TimeLabels, AbsoluteDateAndDateTime)
{
    // Three days into a new year, so that a time only days old already falls in another calendar
    // year.
    const std::int64_t jan_2027 = zezi::days_from_civil(2027, 1, 3) * kDay;
    struct Case {
        std::int64_t time, now;
        const char* date;
        const char* date_time;
    };
    // The year is left out when both times share a calendar year, however far apart they are: 31
    // December 2026 shows its year on 3 January 2027. Seconds are cut, not rounded, so 09:07:59
    // gives "09:07". Times before 1970 need division that rounds down: -1 is the last second of 31
    // December 1969, while rounding toward zero would put it on 1 January 1970.
    const Case cases[] = {
        {zezi::days_from_civil(2026, 3, 5) * kDay + 9 * 3600 + 7 * 60 + 59, kNow, "5 Mar", "5 Mar at 09:07"},
        {zezi::days_from_civil(2024, 3, 5) * kDay, kNow, "5 Mar 2024", "5 Mar 2024 at 00:00"},
        {zezi::days_from_civil(2026, 12, 31) * kDay + 23 * 3600 + 59 * 60, jan_2027, "31 Dec 2026",
         "31 Dec 2026 at 23:59"},
        {-1, kNow, "31 Dec 1969", "31 Dec 1969 at 23:59"},
        {-kDay, kNow, "31 Dec 1969", "31 Dec 1969 at 00:00"},
        {zezi::days_from_civil(1900, 2, 28) * kDay + 3600, kNow, "28 Feb 1900", "28 Feb 1900 at 01:00"},
        {0, 0, "1 Jan", "1 Jan at 00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(absolute_date_label(c.time, c.now), c.date);
        EXPECT_EQ(date_time_label(c.time, c.now), c.date_time);
    }
}

// Each run of white space becomes one blank and the ends are dropped. Unicode spaces such as
// U+00A0 and U+3000 count as white space, but the written-out "&nbsp;" is ordinary text and stays.
TEST(Snippet, OneLineOfTheTextAsItStands)
{
    // A stored summary is plain text: what looks like markup in it is shown as the
    // reader shows it.
    const std::pair<const char*, const char*> cases[] = {
        {"A summary with <img src=x> written as text.", "A summary with <img src=x> written as text."},
        {"a<br>b", "a<br>b"},
        {"x&nbsp;y &amp; z", "x&nbsp;y &amp; z"},
        {"a > b < c", "a > b < c"},
        {"unclosed <tag", "unclosed <tag"},
        {" \t\n text\r\n  more \t", "text more"},
        {"\u00A0\u2003wide\u3000space", "wide space"},
        {"one\n\ntwo", "one two"},
        {"", ""},
    };
    for (const auto& [summary, line] : cases) {
        SCOPED_TRACE(summary);
        EXPECT_EQ(plain_text_snippet(summary, kSnippetLimit), line);
    }
}

TEST(Snippet, CutsAtTheLimitInCharacters)
{
    const std::string exact(110, 'a');
    // Reaching the limit is enough for the ellipsis: 110 characters get one although nothing
    // follows them, and 109 do not. Row titles differ, since a title of exactly its limit stays as
    // it is.
    EXPECT_EQ(plain_text_snippet(exact, 110), exact + "\u2026");
    EXPECT_EQ(plain_text_snippet(exact + " more", 110), exact + "\u2026");
    const std::string short_by_one(109, 'a');
    EXPECT_EQ(plain_text_snippet(short_by_one, 110), short_by_one);
    // 110 characters in 220 bytes, so a limit counted in bytes would cut after 55 of them.
    std::string wide;
    for (int i = 0; i < 110; ++i) wide += "\u00E9";  // two bytes each
    EXPECT_EQ(plain_text_snippet(wide + "x", 110), wide + "\u2026");
    // A blank counts; the cut keeps it before the ellipsis.
    EXPECT_EQ(plain_text_snippet("ab cd", 3), "ab \u2026");
}

TEST(Palette, ColoursByNumberAndTheme)
{
    struct Case {
        PaletteColour colour;
        const char* light;
        const char* dark;
    };
    const Case cases[] = {
        {PaletteColour::PageBackground, "#ffffff", "#1b1d1f"}, {PaletteColour::TimelineBackground, "#f5f5f7", "#232629"},
        {PaletteColour::PrimaryText, "#1c1c1e", "#f2f2f4"},    {PaletteColour::SecondaryText, "#74747a", "#9a9aa1"},
        {PaletteColour::Accent, "#2f6fde", "#4c8dff"},         {PaletteColour::Separator, "#e2e2e6", "#33363a"},
        {PaletteColour::UnreadDot, "#2f6fde", "#4c8dff"},      {PaletteColour::Error, "#c0392b", "#ff6b5e"},
        {PaletteColour::Star, "#e8940a", "#f0a62e"},
    };
    for (const Case& c : cases) {
        // The enum is traced as its number, which tells a failing colour apart from others that
        // share a value, such as Accent and UnreadDot.
        SCOPED_TRACE(static_cast<int>(c.colour));
        EXPECT_EQ(hex_colour(app_palette(c.colour, Theme::Light)), c.light);
        EXPECT_EQ(hex_colour(app_palette(c.colour, Theme::Dark)), c.dark);
    }
}

TEST(Header, TitleCountAndEmptyStatePerScope)
{
    TempEnv env;
    // With the store closed the lists and counts are set by hand through the library's signals,
    // and the texts are worked out from those alone.
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene& scene,
                                const vozidero::LibraryState& library) {
        std::vector<vozidero::FeedRow> feeds(1);
        feeds[0].key = 12;
        feeds[0].title = "Alpha";
        library.feed_list.set(feeds);
        library.folder_list.set({{5, "Work"}});
        library.tag_list.set({{6, "Later", 1}});
        struct Case {
            vozidero::Scope scope;
            const char* title;
            const char* empty;
        };
        // The first number of a scope picks the kind of page, the second the row's key in that
        // kind's own list. Keys are not looked up across kinds: 12 is a feed, so {6, 12} finds no
        // tag and gives an empty title, as does the unknown feed in {4, 13}.
        const Case cases[] = {
            {{0, 0}, "All Articles", "No articles"}, {{1, 0}, "All Unread", "All caught up"},
            {{2, 0}, "Today", "No articles"},        {{3, 0}, "Starred", "No articles"},
            {{4, 12}, "Alpha", "No articles"},       {{4, 13}, "", "No articles"},
            {{5, 5}, "Work", "No articles"},         {{6, 6}, "Later", "No articles"},
            {{6, 12}, "", "No articles"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            scene.scope.set(c.scope);
            EXPECT_EQ(scope_title_text(scene, library), c.title);
            EXPECT_EQ(timeline_empty_text(scene), c.empty);
        }
        // Under a search an empty list says the search found nothing, on every page;
        // blanks are no search.
        for (const Case& c : cases) {
            SCOPED_TRACE(c.title);
            scene.scope.set(c.scope);
            scene.search.set("zebra");
            EXPECT_EQ(timeline_empty_text(scene), "No articles match the search");
            scene.search.set("  ");
            EXPECT_EQ(timeline_empty_text(scene), c.empty);
        }
        scene.search.set("");
        // The header follows the feed list: a removed feed leaves an empty title.
        scene.scope.set({4, 12});
        std::vector<std::string> titles;
        // The effect runs once on creation, which records "Alpha" before the list is emptied. Its
        // reads of the scope and the feed list are tracked, so the change below runs it again when
        // the loop turns.
        dv::effect_new([&] { titles.push_back(scope_title_text(scene, library)); }, 1);
        library.feed_list.set({});
        loop.run_until_idle();
        EXPECT_EQ(titles, (std::vector<std::string>{"Alpha", ""}));

        const std::pair<std::uint64_t, const char*> counts[] = {{0, "No unread"}, {1, "1 unread"}, {25, "25 unread"}};
        for (const auto& [count, text] : counts) {
            library.unread_count.set(count);
            // The formatted text can carry invisible direction marks around its number, which
            // would make it unequal to the plain literal.
            EXPECT_EQ(zezi_l10n::strip_bidi_isolates(unread_count_text(library)), text);
        }
        vozidero::ArticleRow row;
        EXPECT_EQ(row_title_text(row), "Untitled");
        row.title = "Named";
        EXPECT_EQ(row_title_text(row), "Named");
        // Characters, not bytes, up to the limit; a huge title keeps only its start.
        const std::string full = std::string(kRowTitleLimit - 1, 'a') + "\u00e9";
        // This title has exactly the limit in characters but one byte more, since its last letter
        // takes two bytes. It must come back whole, without an ellipsis.
        row.title = full;
        EXPECT_EQ(row_title_text(row), full);
        row.title = full + "b";
        EXPECT_EQ(row_title_text(row), full + "\u2026");
        row.title = std::string(1 << 20, 'w');
        EXPECT_EQ(row_title_text(row), std::string(kRowTitleLimit, 'w') + "\u2026");
    });
}

TEST(Rows, KeyTextAndElementIds)
{
    // The whole text has to be a number: a leading plus is allowed, while a minus, a blank inside
    // or trailing letters give no key. The last case is one more than the largest 64-bit signed
    // value and must be refused, not wrapped.
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"42", 42}, {"+42", 42}, {"0", 0}, {"", std::nullopt}, {"+", std::nullopt}, {"-1", std::nullopt},
        {"4 2", std::nullopt}, {"42x", std::nullopt}, {"9223372036854775808", std::nullopt}};
    for (const auto& [text, key] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(row_key_from_text(text), key);
    }
    EXPECT_EQ(element_id(kRowIdPrefix, 42), "article-row-42");
    EXPECT_EQ(element_id(kUnreadDotIdPrefix, 7), "unread-dot-7");
}

TEST(Rows, SwipeOffersFollowTheRowFlags)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        vozidero::ArticleRow row;
        row.key = 9;
        // The last value is the state the swipe would set, the reverse of the row's flag now: an
        // unstarred row offers true. The row's key 9 travels in the offer.
        EXPECT_EQ(leading_swipe_offer(row),
                  (SwipeOffer{"Star", PaletteColour::Star, 13, 9, SwipeOffer::Flag::Starred, true}));
        EXPECT_EQ(trailing_swipe_offer(row),
                  (SwipeOffer{"Mark as Read", PaletteColour::Accent, 48, 9, SwipeOffer::Flag::Read, true}));
        row.is_starred = true;
        row.is_read = true;
        EXPECT_EQ(leading_swipe_offer(row),
                  (SwipeOffer{"Unstar", PaletteColour::Star, 13, 9, SwipeOffer::Flag::Starred, false}));
        EXPECT_EQ(trailing_swipe_offer(row),
                  (SwipeOffer{"Mark as Unread", PaletteColour::Accent, 49, 9, SwipeOffer::Flag::Read, false}));
    });
}

// Rows in the order of the keys given, with the other fields at their defaults, so a key's place
// in the list is its expected position.
std::vector<vozidero::ArticleRow> rows_with_keys(std::initializer_list<std::int64_t> keys)
{
    std::vector<vozidero::ArticleRow> rows;
    for (const std::int64_t key : keys) {
        vozidero::ArticleRow row;
        row.key = key;
        rows.push_back(row);
    }
    return rows;
}

TEST(Rows, SwipeOffersOnlyInsideTheRows)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop&, const vozidero::NewsScene&, const vozidero::LibraryState&) {
        const auto rows = rows_with_keys({4, 5});
        // An assertion rather than an expectation, because the next line indexes the result.
        ASSERT_EQ(swipe_offers_at(rows, 1, SwipeEdge::Leading).size(), 1u);
        EXPECT_EQ(swipe_offers_at(rows, 1, SwipeEdge::Leading)[0].key, 5);
        EXPECT_EQ(swipe_offers_at(rows, 0, SwipeEdge::Trailing)[0].flag, SwipeOffer::Flag::Read);
        // Position 2 is one past the last of two rows. Such a position gives no offers instead of
        // reading beyond the rows.
        EXPECT_TRUE(swipe_offers_at(rows, 2, SwipeEdge::Leading).empty());
        EXPECT_TRUE(swipe_offers_at({}, 0, SwipeEdge::Trailing).empty());
    });
}

TEST(Rows, SelectionIsTheSelectedArticlesPosition)
{
    const auto rows = rows_with_keys({4, 5, 6});
    // The result is a zero-based position, not a key: 6 is the third of {4, 5, 6}, so 2. A key
    // that is not among the rows gives none, as no selection does.
    EXPECT_EQ(selected_row_position(6, rows), 2u);
    EXPECT_EQ(selected_row_position(7, rows), std::nullopt);
    EXPECT_EQ(selected_row_position(std::nullopt, rows), std::nullopt);
    TempEnv env;
    in_window(Store::Closed, [&](ManualLoop&, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        scene.timeline.set(rows);
        EXPECT_EQ(timeline_selection(scene), std::vector<std::uint64_t>{});
        scene.selected.set(5);
        EXPECT_EQ(timeline_selection(scene), std::vector<std::uint64_t>{1});
        // The selected article may be missing from the rows. The list then shows no selection,
        // while the scene still holds 9.
        scene.selected.set(9);
        EXPECT_EQ(timeline_selection(scene), std::vector<std::uint64_t>{});
    });
}

TEST(Rows, RevealFollowsSelectionAndRowsAfterTheFirstRun)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        scene.timeline.set(rows_with_keys({4, 5, 6}));
        scene.selected.set(6);
        const auto reveal = dv::signal_new(std::optional<std::uint64_t>());
        std::vector<std::optional<std::uint64_t>> writes;
        // This effect logs every run caused by a write to the signal. Its first run, on creation,
        // logs the initial empty value, which is cleared so that only later writes count.
        dv::effect_new([&] { writes.push_back(reveal.get()); }, 1);
        writes.clear();
        timeline_signal_effect(scene, reveal);
        loop.run_until_idle();
        EXPECT_TRUE(writes.empty());  // the first run only remembers

        // The loop runs after each change so that the effect meets them one at a time. Article 5
        // is at position 1 here, and at 2 once row 1 is put in front, which gives the two expected
        // writes.
        scene.selected.set(5);
        loop.run_until_idle();
        scene.timeline.set(rows_with_keys({1, 4, 5}));  // the article moved down
        loop.run_until_idle();
        scene.selected.set(9);  // not among the rows: nothing written
        loop.run_until_idle();
        // Clearing the selection writes nothing either, so the signal keeps its last position, 2.
        scene.selected.set(std::nullopt);
        loop.run_until_idle();
        EXPECT_EQ(writes, (std::vector<std::optional<std::uint64_t>>{1u, 2u}));
    });
}

TEST(Search, LaterChangesGoToTheNewsCoreUnchanged)
{
    TempEnv env;
    in_window(Store::Closed, [](ManualLoop& loop, const vozidero::NewsScene& scene, const vozidero::LibraryState&) {
        const auto search = dv::signal_new(std::string("typed before"));
        timeline_text_effect(search);
        loop.run_until_idle();
        EXPECT_EQ(scene.search.get_untracked(), "");  // the text present at build is not sent
        // The blanks around "rust" must arrive untouched, and an empty text must be passed on too,
        // since that is how a search is cleared.
        for (const char* text : {"ru", " rust ", ""}) {
            SCOPED_TRACE(text);
            search.set(text);
            loop.run_until_idle();
            EXPECT_EQ(scene.search.get_untracked(), text);
        }
    });
}

}  // namespace
}  // namespace vozidero_app::test
