// The reader pane: a hint while no article is open, else the article's page,
// written by the private page writer of vozidero-app and shown in the web view.
#include "vozidero_app/reader.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "vozidero_views/toolbar.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_piece_webview/webview.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/leaves.hpp"
#include "zezi_pieces/structure.hpp"

namespace vozidero_views {

namespace zp = zezi_pieces;
using vozidero_app::PaletteColour;

zp::PieceBox reader_pane()
{
    const vozidero::NewsScene scene = vozidero::scene_current();
    const vozidero_app::ReaderPage page = vozidero_app::reader_page_new();
    vozidero_app::reader_page_effect(scene, page, [] { return zezi::ambient_is_dark(); });

    const auto is_open = [reader = scene.reader] {
        return reader.with([](const std::optional<vozidero::ReaderRecord>& record) { return record.has_value(); });
    };
    auto empty = zp::Conditional([is_open] { return !is_open(); },
                                 [] {
                                     return zp::Label(message_text("reader_empty"))
                                         .font(text_style(3))
                                         .color(app_colour(PaletteColour::SecondaryText))
                                         .id("reader-empty")
                                         .fill(true, true);
                                 });
    // The links of the page go to the system browser, and only http, https and mailto ones.
    auto web = zp::Conditional(is_open, [page] {
        return zezi_piece_webview::webview_new(page.url).load_trigger(page.reload).id("reader-web").fill(true, true);
    });
    return zp::Column(zp::children(std::move(empty), std::move(web)), 0, zp::Alignment::Center)
        .background(app_colour(PaletteColour::PageBackground))
        .fill(true, true)
        .toolbar(reader_toolbar_source());
}

}  // namespace vozidero_views
