#pragma once
// The timeline's display-free side and what every view shares: the application
// palette, the time labels, the one-line snippet of a summary, the
// header and empty-state texts, the swipe offers of a row and the reading of a
// row key. Reactive texts read their signals tracked, so an effect or a reactive
// label that calls them follows every change. UI thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"

namespace vozidero_app {

struct Rgb8 {
    std::uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Rgb8&) const = default;
};

// A channel as the pieces take it: the 8-bit value divided by 255.
[[nodiscard]] constexpr double unit_channel(std::uint8_t value) { return value / 255.0; }
// "#" and two lower-case hexadecimal digits per channel.
[[nodiscard]] std::string hex_colour(Rgb8 colour);

// The colours by number; which palette applies is the caller's theme read.
enum class PaletteColour : std::uint8_t {
    PageBackground = 0,
    TimelineBackground = 1,
    PrimaryText = 2,
    SecondaryText = 3,
    Accent = 4,
    Separator = 5,
    UnreadDot = 6,
    Error = 7,
    Star = 8,
};
enum class Theme : std::uint8_t { Light, Dark };
[[nodiscard]] Rgb8 app_palette(PaletteColour colour, Theme theme);

// ---- Time labels (UTC; `now` is the clock's Unix seconds)

// "now", "5m", "3h", "6d", else the absolute date.
[[nodiscard]] std::string relative_age_label(std::int64_t time, std::int64_t now);
// "5 Mar" in the current year, else "5 Mar 2024".
[[nodiscard]] std::string absolute_date_label(std::int64_t time, std::int64_t now);
// "5 Mar at 09:07".
[[nodiscard]] std::string date_time_label(std::int64_t time, std::int64_t now);

// One line of a plain text, a stored summary: white space runs folded to one blank,
// at most `limit` characters followed by "…", trimmed. The rest stays as written, as
// the reader shows it: the summary was cleaned when it was read, and what looks like
// markup or a reference in it now is text.
[[nodiscard]] std::string plain_text_snippet(std::string_view text, std::size_t limit);
inline constexpr std::size_t kSnippetLimit = 110;

// ---- Header and empty state (tracked reads, formatted in the current locale)

[[nodiscard]] std::string scope_title_text(const vozidero::NewsScene& scene, const vozidero::LibraryState& library);
[[nodiscard]] std::string unread_count_text(const vozidero::LibraryState& library);
// "All caught up" in All Unread, else "No articles"; nothing while the store's
// notice says that the library could not be opened or is damaged.
[[nodiscard]] std::string timeline_empty_text(const vozidero::NewsScene& scene);
// The row's title, or "Untitled" from the catalogue. A row shows two lines of
// it: a title past `kRowTitleLimit` characters, more than those lines hold, is
// cut there and ends with "…", so that a huge title costs no more on its way to
// the row than a long one.
[[nodiscard]] std::string row_title_text(const vozidero::ArticleRow& row);
inline constexpr std::size_t kRowTitleLimit = 1000;

// ---- Rows

// A row key as the list reports it: an unsigned decimal with an optional "+" that
// fits a store key.
[[nodiscard]] std::optional<std::int64_t> row_key_from_text(std::string_view text);
// The list's on-select: opens the article the key text names; other texts do nothing.
void open_row(std::string_view key_text);

// One swipe action of a row: pressing it sets the flag to `target`.
struct SwipeOffer {
    enum class Flag : std::uint8_t { Starred, Read };
    std::string title;
    PaletteColour colour = PaletteColour::Star;
    std::uint8_t symbol = 0;
    std::int64_t key = 0;
    Flag flag = Flag::Starred;
    bool target = false;
    bool operator==(const SwipeOffer&) const = default;
};
// Leading edge: Star or Unstar. Trailing edge: Mark as Read or Mark as Unread.
[[nodiscard]] SwipeOffer leading_swipe_offer(const vozidero::ArticleRow& row);
[[nodiscard]] SwipeOffer trailing_swipe_offer(const vozidero::ArticleRow& row);
void perform_swipe(const SwipeOffer& offer);
enum class SwipeEdge : std::uint8_t { Leading, Trailing };
// The offer of the row at `position` on that edge; none outside the rows.
[[nodiscard]] std::vector<SwipeOffer> swipe_offers_at(const std::vector<vozidero::ArticleRow>& rows,
                                                      std::uint64_t position, SwipeEdge edge);

// ---- Selection, reveal and search

// The selected article's position among the rows, if it is there.
[[nodiscard]] std::optional<std::uint64_t> selected_row_position(const std::optional<std::int64_t>& selected,
                                                                 const std::vector<vozidero::ArticleRow>& rows);
// The list's selection (tracked): that position alone, or nothing.
[[nodiscard]] std::vector<std::uint64_t> timeline_selection(const vozidero::NewsScene& scene);

// Starts the effect that writes the selected article's position to `reveal` on
// every change of the selection or the rows after its first run, when the
// article is among the rows. Under the current owner.
void timeline_signal_effect(const vozidero::NewsScene& scene,
                            duro_vereveza::Signal<std::optional<std::uint64_t>> reveal);
// Starts the effect that hands every change of the search text after its first
// run to the news core, unchanged. Under the current owner.
void timeline_text_effect(duro_vereveza::Signal<std::string> search);

inline constexpr std::string_view kRowIdPrefix = "article-row-";
inline constexpr std::string_view kUnreadDotIdPrefix = "unread-dot-";
[[nodiscard]] std::string element_id(std::string_view prefix, std::int64_t key);

}  // namespace vozidero_app
