// The timeline column: header, toolbar stand-ins, refresh progress, empty state,
// the list of the scope's articles with their rows, and the notices below it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_app/timeline.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_views/dialogs.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "vozidero_views/timeline.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_pieces/list.hpp"
#include "zezi_pieces/shapes.hpp"
#include "zezi_pieces/structure.hpp"

namespace vozidero_views {

namespace {
namespace dv = duro_vereveza;
namespace zp = zezi_pieces;
using vozidero::ArticleRow;
using vozidero_app::PaletteColour;

// Shared by all rows of the list. The padding in article_row takes 8 above and 8 below, and two
// gaps of 3 separate title, snippet and meta line, which leaves 88 - 16 - 6 = 66 for the text
// itself. Raising kTitleLines or a font style has to fit in that.
constexpr double kRowHeight = 88;
constexpr std::uint8_t kTitleLines = 2;

zp::PieceBox header(const vozidero::NewsScene& scene, const vozidero::LibraryState& library)
{
    auto labels = zp::Column(zp::children(zp::Label([scene, library] {
                                              return vozidero_app::scope_title_text(scene, library);
                                          })
                                              .font(text_style(3))
                                              .weight(zp::Weight::Bold)
                                              .color(app_colour(PaletteColour::PrimaryText))
                                              .id("scope-title"),
                                          zp::Label([library] { return vozidero_app::unread_count_text(library); })
                                              .font(text_style(9))
                                              .color(app_colour(PaletteColour::SecondaryText))),
                             1, zp::Alignment::Start)
                      .fill(true, false);
    return zp::Container(zp::children(std::move(labels), zp::Conditional(window_toolbar_missing, fallback_toolbar_buttons)),
                         zp::Arrangement::Row, 0, 8, 0, zp::Alignment::Center)
        .padding(zp::Insets{10, 12, 8, 12})
        .fill(true, false);
}

// Builds the actions for one edge of the row at this position. The timeline is read untracked:
// this answers a single question from the list, and a later change to the articles must not make
// the caller run again.
std::vector<zp::SwipeAction> swipe_actions(const vozidero::NewsScene& scene, std::uint64_t position,
                                           vozidero_app::SwipeEdge edge)
{
    std::vector<zp::SwipeAction> actions;
    for (vozidero_app::SwipeOffer& offer :
         vozidero_app::swipe_offers_at(scene.timeline.get_untracked(), position, edge)) {
        const std::uint64_t look = swipe_appearance(static_cast<std::uint8_t>(offer.colour), offer.symbol);
        // The title is copied out before the closure on the next line moves the whole offer away.
        // The closure then acts on the offer it owns, not on the position, so rows shifting in the
        // meantime do not redirect the swipe.
        std::string label = offer.title;
        actions.push_back({look, std::move(label), [offer = std::move(offer)] { vozidero_app::perform_swipe(offer); }});
    }
    return actions;
}

zp::PieceBox article_list(const vozidero::NewsScene& scene, dv::Signal<std::optional<std::uint64_t>> reveal,
                          dv::Signal<bool> focused)
{
    using vozidero_app::SwipeEdge;
    // The tracked read makes the list follow the scope's articles. Rows are identified by their
    // key as decimal text, so key 42 is "42", and on_select passes such a text to open_row; the
    // two must keep to the same form.
    return zp::List<ArticleRow>([scene] { return scene.timeline.get(); },
                                [](const ArticleRow& row) { return std::to_string(row.key); }, article_row)
        .on_select([](const std::string& key) { vozidero_app::open_row(key); })
        .selected_rows([scene] { return vozidero_app::timeline_selection(scene); })
        .leading_actions([scene](std::uint64_t position) { return swipe_actions(scene, position, SwipeEdge::Leading); })
        .trailing_actions(
            [scene](std::uint64_t position) { return swipe_actions(scene, position, SwipeEdge::Trailing); })
        .scroll_to_row(reveal)
        .row_height(zp::RowHeight{zp::RowHeight::Fixed, kRowHeight})
        .id("timeline")
        .on_focus_change(focused)
        .fill(true, true);
}

// A field of the row, read in place: a copy of the row would copy its title,
// which may be huge.
template <class T>
T field(const dv::Signal<ArticleRow>& row, T ArticleRow::*member)
{
    return row.with([member](const ArticleRow& r) { return r.*member; });
}

// Each item acts on the key the row shows when the item is chosen.
std::vector<zp::MenuItem> row_menu(const dv::Signal<ArticleRow>& row)
{
    std::vector<zp::MenuItem> items;
    for (const vozidero_app::AppMenuItem& entry : vozidero_app::article_row_context_menu()) {
        zp::MenuItem item;
        // The title is formatted to plain text here, when the row's menu is built, unlike the
        // labels, which take a text source from message_text.
        item.title = zezi_l10n::message_format(zezi_l10n::message_new(entry.title_id));
        item.enabled = entry.enabled;
        item.action = zezi::menu_handler([row, command = entry.command] {
            const std::int64_t key = row.get_untracked().key;
            // Tagging needs input from the person first, so it goes to the prompt of this layer;
            // the remaining commands run directly on the key.
            if (command == vozidero_app::MenuCommand::Tag)
                start_tag_prompt(key);
            else
                vozidero_app::run_article_command(command, key);
        });
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace

// Builds one row for article_list. The pieces read the row's signal inside closures instead of
// taking values now, so marking an article read or starring it changes the dot, title colour and
// star without building the row anew.
zp::PieceBox article_row(zp::RowState<ArticleRow> state)
{
    const dv::Signal<ArticleRow> row = state.item;
    auto dot = zp::Conditional([row] { return !field(row, &ArticleRow::is_read); },
                               [row] {
                                   return zp::ShapePiece(zp::Shape(zp::shapes::Circle{}))
                                       .fill_color(app_colour(PaletteColour::UnreadDot))
                                       .frame(zp::FixedFrame{8, 8})
                                       .id_with([row] {
                                           return vozidero_app::element_id(vozidero_app::kUnreadDotIdPrefix,
                                                                           field(row, &ArticleRow::key));
                                       });
                               });
    // The column keeps its width of 18 whether or not the dot is there, so titles of read and
    // unread articles start at the same place. The spacer of 5 lowers the dot of 8 from the row's
    // top edge towards the first title line.
    auto dot_column = zp::Column(zp::children(zp::Spacer().frame(zp::FixedFrame{std::nullopt, 5}), std::move(dot)), 0,
                                 zp::Alignment::Center)
                          .frame(zp::FixedFrame{18, std::nullopt});

    // The row's height is fixed: a long title is cut to the lines that fit beside
    // the snippet and the meta line. Title and summary span the row, so that each
    // starts at the side its own text reads from.
    auto title = zp::Label([row] { return row.with(vozidero_app::row_title_text); })
                     .font(text_style(6))
                     .weight(zp::Weight::Semibold)
                     .line_limit(kTitleLines)
                     .color([row] {
                         // Uses app_colour_now because the choice depends on the row: both the
                         // read state and the theme are looked up each time this closure runs.
                         return app_colour_now(field(row, &ArticleRow::is_read) ? PaletteColour::SecondaryText
                                                                                : PaletteColour::PrimaryText);
                     })
                     .fill(true, false);
    // The view points into the row's own summary, which is why the snippet is made inside the
    // callback, without copying a long summary. A row with no summary yields an empty view.
    const auto summary_text = [row] {
        return row.with([](const ArticleRow& r) {
            const std::string_view summary = r.summary ? std::string_view(*r.summary) : std::string_view();
            return vozidero_app::plain_text_snippet(summary, vozidero_app::kSnippetLimit);
        });
    };
    // Tests presence, not length: a summary that is present but empty still gets its snippet line.
    const auto has_summary = [row] {
        return row.with([](const ArticleRow& r) { return r.summary.has_value(); });
    };
    auto snippet = zp::Conditional(has_summary, [summary_text] {
        return zp::Label(summary_text)
            .font(text_style(8))
            .line_limit(1)
            .color(app_colour(PaletteColour::SecondaryText))
            .fill(true, false);
    });
    // The feed title fills the line and is cut to one line, so the age beside it keeps its natural
    // width at the far end.
    auto meta = zp::Container(zp::children(zp::Label([row] { return field(row, &ArticleRow::feed_title); })
                                                .font(text_style(9))
                                                .weight(zp::Weight::Medium)
                                                .line_limit(1)
                                                .color(app_colour(PaletteColour::SecondaryText))
                                                .fill(true, false),
                                            zp::Label([row] {
                                                // The clock is read inside the closure, so each
                                                // evaluation measures the age from that moment and
                                                // not from when the row was built.
                                                return vozidero_app::relative_age_label(
                                                    field(row, &ArticleRow::published_at),
                                                    vozidero::now_unix_seconds());
                                            })
                                                .font(text_style(9))
                                                .color(app_colour(PaletteColour::SecondaryText))),
                              zp::Arrangement::Row, 0, 8, 0, zp::Alignment::Center)
                    .fill(true, false);
    auto content = zp::Column(zp::children(std::move(title), std::move(snippet), std::move(meta)), 3,
                              zp::Alignment::Start)
                       .fill(true, false);

    // Unlike the dot, the star has no reserved column: when it appears, the content beside it,
    // which fills the rest, gets narrower.
    auto star = zp::Conditional([row] { return field(row, &ArticleRow::is_starred); },
                                [] {
                                    return zp::Label("\u2605")
                                        .font(text_style(9))
                                        .color(app_colour(PaletteColour::Star));
                                });

    // Start alignment keeps dot, text and star at the top of the row, which the dot's spacer
    // relies on.
    return zp::Container(zp::children(std::move(dot_column), std::move(content), std::move(star)),
                         zp::Arrangement::Row, 0, 6, 0, zp::Alignment::Start)
        .padding(zp::Insets{8, 12, 8, 12})
        .context_menu(row_menu(row))
        .id_with([row] {
            return vozidero_app::element_id(vozidero_app::kRowIdPrefix, field(row, &ArticleRow::key));
        })
        .fill(true, false);
}

// Assembles the column and sets up the signals its parts share: the search text, the row to reveal
// and the list's focus.
zp::PieceBox timeline_view()
{
    const vozidero::NewsScene scene = vozidero::scene_current();
    const vozidero::LibraryState library = vozidero::library_state_get();
    const vozidero_app::ToolbarState toolbar = vozidero_app::toolbar_state_current();

    vozidero_app::timeline_text_effect(toolbar.search);
    // Starts empty, so no scroll is requested at first. timeline_signal_effect receives the signal
    // together with the scene, and article_list gives the same one to scroll_to_row; both must
    // hold this one signal.
    const auto reveal = dv::signal_new(std::optional<std::uint64_t>());
    vozidero_app::timeline_signal_effect(scene, reveal);
    // The list reports its focus here and notice_area takes the same signal, so dismissing a
    // notice can give the keyboard back to the list.
    const auto list_focused = dv::signal_new(false);

    // Looks at the rows in place, since get would copy the whole vector just to learn whether it
    // is empty.
    auto empty = zp::Conditional(
        [scene] { return scene.timeline.with([](const std::vector<ArticleRow>& rows) { return rows.empty(); }); },
        [scene] {
            return zp::Label([scene] { return vozidero_app::timeline_empty_text(scene); })
                .font(text_style(6))
                .color(app_colour(PaletteColour::SecondaryText))
                .id("timeline-empty")
                .fill(true, true);
        });
    // The list is not under a condition: with no articles it stays in the column without rows,
    // below the empty text, so its focus and reveal signals remain connected. The spacing is 0, as
    // the parts bring their own padding.
    return zp::Column(
               zp::children(header(scene, library), zp::Conditional(window_toolbar_missing, fallback_search_field),
                            zp::Conditional([library] { return library.refresh_progress.get().has_value(); },
                                            refresh_progress_line),
                            zp::Divider(), std::move(empty), article_list(scene, reveal, list_focused),
                            notice_area(list_focused)),
               0, zp::Alignment::Start)
        .background(app_colour(PaletteColour::TimelineBackground))
        .fill(true, true);
}

}  // namespace vozidero_views
