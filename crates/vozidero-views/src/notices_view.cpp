// The notices below the window's lists: one band per notice shown, its title in
// bold, its detail below, and a Dismiss button on the notices the person closes.
#include <algorithm>
#include <optional>
#include <string>

#include "vozidero_app/notices.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/inputs.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_pieces/structure.hpp"

namespace vozidero_views {

namespace {
namespace zp = zezi_pieces;
using vozidero::NoticeTopic;
using vozidero_app::PaletteColour;

// Builds the notice area from nested conditions: the outer one shows the column while at least one
// topic has a notice, an inner one per topic shows its band, and one inside the band shows the
// Dismiss button. Each condition and label asks vozidero_app for the topic's notice again instead
// of keeping a copy, so they share no state of their own. Dismissing clears the topic in the core,
// and the conditions follow from there.
constexpr NoticeTopic kTopics[] = {NoticeTopic::Store, NoticeTopic::Refused, NoticeTopic::Preferences};

// The topic's lines, empty while it shows none (tracked).
vozidero_app::NoticeText topic_text(NoticeTopic topic)
{
    const auto notice = vozidero_app::notice_for(topic);
    return notice ? vozidero_app::notice_text(*notice) : vozidero_app::NoticeText{};
}

zp::PieceBox notice_band(NoticeTopic topic, std::optional<duro_vereveza::Signal<bool>> focus_after_dismiss)
{
    const std::string id = vozidero_app::notice_element_id(topic);
    // The labels take functions, not finished strings: when one notice replaces another of the
    // same topic the band's condition stays true, and the text still has to change.
    auto lines = zp::Column(zp::children(zp::Label([topic] { return topic_text(topic).title; })
                                             .font(text_style(6))
                                             .weight(zp::Weight::Bold)
                                             .color(app_colour(PaletteColour::Error))
                                             .id(id + "-title"),
                                         zp::Label([topic] { return topic_text(topic).detail; })
                                             .font(text_style(8))
                                             .color(app_colour(PaletteColour::PrimaryText))
                                             .id(id + "-detail")),
                            2, zp::Alignment::Start)
                     .fill(true, false);
    // Decided apart from the band, since a topic may go from a notice that can be dismissed to one
    // that cannot while the band stays.
    auto dismiss = zp::Conditional(
        [topic] {
            const auto notice = vozidero_app::notice_for(topic);
            return notice && notice->dismissable;
        },
        [topic, id, focus_after_dismiss] {
            return zp::Button(message_text("notice_dismiss"))
                .action([topic, focus_after_dismiss] {
                    vozidero::notice_clear(topic);
                    // Comes after the clear, which takes away the notice this button belongs to;
                    // without a signal from the page the focus is left alone.
                    if (focus_after_dismiss) focus_after_dismiss->set(true);
                })
                .id(id + "-dismiss");
        });
    return zp::Container(zp::children(std::move(lines), std::move(dismiss)), zp::Arrangement::Row, 0, 10, 0,
                         zp::Alignment::Center)
        .padding(zp::Insets{8, 12, 8, 12})
        .background(app_colour(PaletteColour::PageBackground))
        .id(id)
        .fill(true, false);
}

}  // namespace

zp::PieceBox notice_area(std::optional<duro_vereveza::Signal<bool>> focus_after_dismiss)
{
    // The signal is captured by value here and in the closures below, because they run after
    // notice_area has returned.
    const auto band = [focus_after_dismiss](NoticeTopic topic) {
        return zp::Conditional([topic] { return vozidero_app::notice_for(topic).has_value(); },
                               [topic, focus_after_dismiss] { return notice_band(topic, focus_after_dismiss); });
    };
    // Nothing, not even the page's spacing, while no notice shows.
    return zp::Conditional(
        [] {
            // Must cover the same topics as the bands below. With only Refused showing, this is
            // true, the middle band appears and the other two stay out.
            return std::ranges::any_of(kTopics,
                                       [](NoticeTopic topic) { return vozidero_app::notice_for(topic).has_value(); });
        },
        [band] {
            // The bands are listed by hand, top to bottom in the order of kTopics, so a topic
            // added there also needs a band here.
            return zp::Column(zp::children(band(kTopics[0]), band(kTopics[1]), band(kTopics[2])), 0,
                              zp::Alignment::Start)
                .fill(true, false);
        });
}

}  // namespace vozidero_views
