/*
 * Turns the state behind the article list into what a view shows: colours, date labels, shortened
 * titles, swipe offers and row positions. Articles are addressed by store key and turned into a
 * position only when one is needed, because positions shift as the list changes. Swipes and opened
 * rows go the other way, from a key to the core's setters. Two effects pass changes on: the
 * selected row's position to the reveal signal, and the search text to the core.
 */
#include "vozidero_app/timeline.hpp"

#include <fmt/format.h>

#include "effects.hpp"
#include "text.hpp"
#include "vozidero_app/notices.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/store_notices.hpp"
#include "vozidero_core/reading.hpp"
#include "zezi_base/civil_date.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app {

namespace {

// Light then dark, by colour number. Accent and unread dot are equal but stay two
// entries so that either can change alone.
constexpr std::array<std::array<Rgb8, 2>, 9> kPalette = {{
    {{{0xFF, 0xFF, 0xFF}, {0x1B, 0x1D, 0x1F}}},
    {{{0xF5, 0xF5, 0xF7}, {0x23, 0x26, 0x29}}},
    {{{0x1C, 0x1C, 0x1E}, {0xF2, 0xF2, 0xF4}}},
    {{{0x74, 0x74, 0x7A}, {0x9A, 0x9A, 0xA1}}},
    {{{0x2F, 0x6F, 0xDE}, {0x4C, 0x8D, 0xFF}}},
    {{{0xE2, 0xE2, 0xE6}, {0x33, 0x36, 0x3A}}},
    {{{0x2F, 0x6F, 0xDE}, {0x4C, 0x8D, 0xFF}}},
    {{{0xC0, 0x39, 0x2B}, {0xFF, 0x6B, 0x5E}}},
    {{{0xE8, 0x94, 0x0A}, {0xF0, 0xA6, 0x2E}}},
}};

// Three letters a month with no separator, so month m starts at (m - 1) * 3: October at 27.
constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
constexpr std::int64_t kDay = 86400;

// Rounds down where C++ rounds toward zero, so that times before 1970 land on the right day: -1 /
// 86400 is 0 with remainder -1, the signs differ, and the result is day -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b)
{
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string format_message(std::string_view id)
{
    return zezi_l10n::message_format(zezi_l10n::message_new(id));
}

}  // namespace

std::string hex_colour(Rgb8 colour)
{
    return fmt::format("#{:02x}{:02x}{:02x}", colour.red, colour.green, colour.blue);
}

Rgb8 app_palette(PaletteColour colour, Theme theme)
{
    return kPalette.at(static_cast<std::size_t>(colour))[theme == Theme::Dark ? 1 : 0];
}

// Units are cut, not rounded: 3599 seconds give 59m and 3600 give 1h. From seven days on the date
// takes over. A time ahead of now has a negative difference and so reads as now.
std::string relative_age_label(std::int64_t time, std::int64_t now)
{
    // A time far in the past or future must not overflow the difference.
    std::int64_t d = 0;
    // On overflow d is unusable, so comparing the two times tells which way they lie: far ahead
    // reads as now, far back as a date.
    if (__builtin_sub_overflow(now, time, &d)) return now < time ? "now" : absolute_date_label(time, now);
    if (d < 60) return "now";
    if (d < 3600) return fmt::format("{}m", d / 60);
    if (d < kDay) return fmt::format("{}h", d / 3600);
    if (d < 7 * kDay) return fmt::format("{}d", d / kDay);
    return absolute_date_label(time, now);
}

// Days are counted in UTC, as no zone offset is added. The year is written only when it differs
// from the year of now.
std::string absolute_date_label(std::int64_t time, std::int64_t now)
{
    const zezi::CivilDate date = zezi::civil_from_days(floor_div(time, kDay));
    const zezi::CivilDate today = zezi::civil_from_days(floor_div(now, kDay));
    const std::string_view month = kMonths.substr((date.month - 1) * 3, 3);
    if (date.year == today.year) return fmt::format("{} {}", date.day, month);
    return fmt::format("{} {} {}", date.day, month, date.year);
}

std::string date_time_label(std::int64_t time, std::int64_t now)
{
    // The remainder of a negative time is negative, so a day is added and the remainder taken
    // again: -1 becomes 86399, or 23:59, on the day that floor_div gives.
    const std::int64_t seconds = (time % kDay + kDay) % kDay;
    return fmt::format("{} at {:02}:{:02}", absolute_date_label(time, now), seconds / 3600, seconds % 3600 / 60);
}

// Builds one line: a run of white space becomes a single space, and limit counts decoded
// characters rather than bytes, so the cut falls between characters.
std::string plain_text_snippet(std::string_view text, std::size_t limit)
{
    std::string out;
    std::size_t chars = 0;
    bool last_space = true;  // drops leading white space
    for (std::size_t at = 0; at < text.size();) {
        const auto [c, n] = zezi::utf8_decode_at(text, at);
        const std::string_view bytes = text.substr(at, n);
        at += n;
        if (zezi::is_unicode_space(c)) {
            if (!last_space) {
                out += ' ';
                ++chars;
                last_space = true;
            }
        } else {
            out += bytes;
            ++chars;
            last_space = false;
        }
        if (chars >= limit) {
            out += "\u2026";
            break;
        }
    }
    return vozidero::trim_unicode(out);
}

// Kinds 0 to 3 have fixed messages; 4, 5 and 6 look the scope's key up among the feeds, folders
// and tags. A key that is not in its list, or an unknown kind, gives an empty title.
std::string scope_title_text(const vozidero::NewsScene& scene, const vozidero::LibraryState& library)
{
    const vozidero::Scope scope = scene.scope.get();
    switch (scope.kind) {
    case 0: return format_message("nav_all_articles");
    case 1: return format_message("nav_all_unread");
    case 2: return format_message("nav_today");
    case 3: return format_message("nav_starred");
    case 4:
        for (const auto& feed : library.feed_list.get())
            if (feed.key == scope.key) return feed.title;
        return {};
    case 5:
        for (const auto& folder : library.folder_list.get())
            if (folder.key == scope.key) return folder.name;
        return {};
    case 6:
        for (const auto& tag : library.tag_list.get())
            if (tag.key == scope.key) return tag.name;
        return {};
    default: return {};
    }
}

std::string unread_count_text(const vozidero::LibraryState& library)
{
    const auto count = static_cast<double>(library.unread_count.get());
    return zezi_l10n::message_format(zezi_l10n::message_arg(zezi_l10n::message_new("unread_count"), "n", count));
}

// The checks run in order: store trouble, then a search, then the scope. The notice about unsaved
// changes does not silence the text, since it concerns writing and not what the list holds.
std::string timeline_empty_text(const vozidero::NewsScene& scene)
{
    // A library that could not be opened, or is damaged, is not empty: the store's
    // notice above says what is wrong, and the empty list says nothing.
    if (const auto notice = notice_for(vozidero::NoticeTopic::Store); notice && notice->title_id != vozidero::kUnsavedNoticeTitle)
        return {};
    // Whatever the scope, an empty list under a search says the search found nothing.
    if (!scene.search.with([](const std::string& text) { return vozidero::trim_unicode(text).empty(); }))
        return format_message("timeline_empty_search");
    return format_message(scene.scope.get().kind == 1 ? "timeline_empty_unread" : "timeline_empty");
}

// Counts decoded characters up to kRowTitleLimit. The ellipsis comes only when something is left
// over: a title of exactly the limit ends with at equal to its size and is returned whole.
std::string row_title_text(const vozidero::ArticleRow& row)
{
    if (!row.title) return format_message("untitled");
    const std::string_view title = *row.title;
    std::size_t at = 0;
    for (std::size_t chars = 0; at < title.size() && chars < kRowTitleLimit; ++chars)
        at += zezi::utf8_decode_at(title, at).second;
    if (at == title.size()) return std::string(title);
    return std::string(title.substr(0, at)) + "\u2026";
}

std::optional<std::int64_t> row_key_from_text(std::string_view text) { return detail::parse_store_key(text); }

void open_row(std::string_view key_text)
{
    if (const auto key = row_key_from_text(key_text)) vozidero::open_article(*key);
}

// The offer stores the value to set rather than a wish to toggle, so performing it twice leaves
// the same state. Title and target both come from the row as it was when the offer was made.
SwipeOffer leading_swipe_offer(const vozidero::ArticleRow& row)
{
    return SwipeOffer{.title = format_message(row.is_starred ? "unstar" : "star"),
                      .colour = PaletteColour::Star,
                      .symbol = 13,
                      .key = row.key,
                      .flag = SwipeOffer::Flag::Starred,
                      .target = !row.is_starred};
}

SwipeOffer trailing_swipe_offer(const vozidero::ArticleRow& row)
{
    return SwipeOffer{.title = format_message(row.is_read ? "mark_unread" : "mark_read"),
                      .colour = PaletteColour::Accent,
                      .symbol = static_cast<std::uint8_t>(row.is_read ? 49 : 48),
                      .key = row.key,
                      .flag = SwipeOffer::Flag::Read,
                      .target = !row.is_read};
}

void perform_swipe(const SwipeOffer& offer)
{
    // Any flag other than Starred is handled as Read, so a third flag would need its own branch.
    if (offer.flag == SwipeOffer::Flag::Starred)
        vozidero::set_starred(offer.key, offer.target);
    else
        vozidero::set_read(offer.key, offer.target);
}

std::vector<SwipeOffer> swipe_offers_at(const std::vector<vozidero::ArticleRow>& rows, std::uint64_t position,
                                        SwipeEdge edge)
{
    // A position past the end gives no offers; operator[] below does not check.
    if (position >= rows.size()) return {};
    const vozidero::ArticleRow& row = rows[position];
    return {edge == SwipeEdge::Leading ? leading_swipe_offer(row) : trailing_swipe_offer(row)};
}

std::optional<std::uint64_t> selected_row_position(const std::optional<std::int64_t>& selected,
                                                   const std::vector<vozidero::ArticleRow>& rows)
{
    if (!selected) return std::nullopt;
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].key == *selected) return i;
    return std::nullopt;
}

std::vector<std::uint64_t> timeline_selection(const vozidero::NewsScene& scene)
{
    const std::optional<std::int64_t> selected = scene.selected.get();
    const auto position =
        scene.timeline.with([&](const std::vector<vozidero::ArticleRow>& rows) { return selected_row_position(selected, rows); });
    if (!position) return {};
    return {*position};
}

// The position depends on both the selection and the rows, so a changed list can move it too. With
// no position the signal keeps its last value. The signals are captured by value, so the effect
// holds no reference to scene.
void timeline_signal_effect(const vozidero::NewsScene& scene,
                            duro_vereveza::Signal<std::optional<std::uint64_t>> reveal)
{
    detail::on_change_effect(
        [selected = scene.selected, timeline = scene.timeline] {
            const std::optional<std::int64_t> key = selected.get();
            return timeline.with(
                [&](const std::vector<vozidero::ArticleRow>& rows) { return selected_row_position(key, rows); });
        },
        [reveal](std::optional<std::uint64_t> position) {
            if (position) reveal.set(position);
        });
}

void timeline_text_effect(duro_vereveza::Signal<std::string> search)
{
    detail::on_change_effect([search] { return search.get(); },
                             [](const std::string& text) { vozidero::set_search_text(text); });
}

// No separator is added: prefix row- and key 7 give row-7.
std::string element_id(std::string_view prefix, std::int64_t key) { return fmt::format("{}{}", prefix, key); }

}  // namespace vozidero_app
