// The subscriptions page: the address field and its button, the OPML buttons,
// the status line, the feed count, the list of feeds, a row each with its
// Unsubscribe, and the notices below it. The list builds only the rows near what it shows, so a library
// of thousands of feeds opens, scrolls and closes the page at once, and an
// Unsubscribe leaves it scrolled where it was.
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/subscriptions.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_views/dialogs.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/inputs.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_pieces/list.hpp"
#include "zezi_pieces/structure.hpp"

namespace vozidero_views {

namespace {
namespace dv = duro_vereveza;
namespace zp = zezi_pieces;
using vozidero::FeedRow;
using vozidero_app::PaletteColour;

// A row's height: the Unsubscribe button and the padding around it.
constexpr double kFeedRowHeight = 54;

zp::PieceBox heading(std::string_view message)
{
    return zp::Label(message_text(message)).font(text_style(4)).color(app_colour(PaletteColour::PrimaryText));
}

zp::PieceBox address_row(dv::Signal<std::string> address, const vozidero_app::SubscribeFocus& focus)
{
    // Enter in the field subscribes as the button does.
    return zp::Container(zp::children(zp::TextField(address)
                                          .placeholder(message_text("subscribe_placeholder"))
                                          .on_submit([address] { vozidero_app::subscribe_pressed(address); })
                                          .on_focus_change(focus.requested)
                                          .id("subscribe-url")
                                          .fill(true, false),
                                      zp::Button(message_text("subscribe_action"))
                                          .action([address] { vozidero_app::subscribe_pressed(address); })
                                          .id("subscribe-add")),
                         zp::Arrangement::Row, 0, 8, 0, zp::Alignment::Center)
        .fill(true, false);
}

zp::PieceBox opml_row()
{
    return zp::Container(zp::children(zp::Button(message_text("opml_import")).action(start_import_opml).id("opml-import"),
                                      zp::Button(message_text("opml_export")).action(start_export_opml).id("opml-export")),
                         zp::Arrangement::Row, 0, 8, 0, zp::Alignment::Center);
}

// The row follows its feed: a first fetch that fails after the row was built
// turns the address to the error colour. Each line keeps to one line, as the
// row's height is fixed.
zp::PieceBox subscription_row(zp::RowState<FeedRow> state)
{
    const dv::Signal<FeedRow> feed = state.item;
    auto lines = zp::Column(zp::children(zp::Label([feed] { return feed.get().title; })
                                             .font(text_style(6))
                                             .line_limit(1)
                                             .color(app_colour(PaletteColour::PrimaryText)),
                                         zp::Label([feed] { return feed.get().feed_url; })
                                             .font(text_style(10))
                                             .line_limit(1)
                                             .color([feed] {
                                                 return app_colour_now(vozidero_app::feed_address_colour(feed.get()));
                                             })),
                            1, zp::Alignment::Start)
                     .fill(true, false);
    auto unsubscribe = zp::Button(message_text("unsubscribe"))
                           .action([feed] { vozidero::unsubscribe(feed.get_untracked().key); })
                           .id_with([feed] {
                               return std::string(vozidero_app::kUnsubscribeIdPrefix) + std::to_string(feed.get().key);
                           });
    return zp::Container(zp::children(std::move(lines), std::move(unsubscribe)), zp::Arrangement::Row, 0, 10, 0,
                         zp::Alignment::Center)
        .padding(zp::Insets{10, 0, 10, 0})
        .fill(true, false);
}

}  // namespace

zp::PieceBox subscriptions_page()
{
    const vozidero::LibraryState library = vozidero::library_state_get();
    const vozidero_app::SubscribeFocus focus = vozidero_app::subscribe_focus_current();
    const auto address = dv::signal_new(std::string());

    auto feeds = zp::List<FeedRow>([library] { return library.feed_list.get(); },
                                   [](const FeedRow& feed) { return std::to_string(feed.key); }, subscription_row)
                     .row_height(zp::RowHeight{zp::RowHeight::Fixed, kFeedRowHeight})
                     .id("subscriptions-list")
                     .fill(true, true);
    auto page = zp::Column(zp::children(heading("subscribe_heading"), address_row(address, focus),
                                        heading("opml_heading").padding(zp::Insets{18, 0, 0, 0}), opml_row(),
                                        zp::Label([library] { return vozidero_app::status_text(library); })
                                            .font(text_style(8))
                                            .color(app_colour(PaletteColour::SecondaryText))
                                            .id("status"),
                                        zp::Label([library] {
                                            return vozidero_app::feeds_count_text(library);
                                        })
                                            .font(text_style(4))
                                            .color(app_colour(PaletteColour::PrimaryText))
                                            .id("feeds-count")
                                            .padding(zp::Insets{18, 0, 0, 0}),
                                        std::move(feeds), notice_area(focus.requested)),
                           8, zp::Alignment::Start);
    return std::move(page).padding(18).background(app_colour(PaletteColour::PageBackground)).fill(true, true);
}

}  // namespace vozidero_views
