// The reader pane: a hint while no article is open, else the article's page,
// written by the private page writer of vozidero-app and shown in the web view.
#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_app/reader.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "vozidero_views/toolbar.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/ui_tree.hpp"
#include "zezi_piece_webview/eval.hpp"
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
    // A link into the article itself moves the page to the place it names; any
    // other link goes to the system browser, and only an http, https or mailto one.
    auto web = zp::Conditional(is_open, [page] {
        const auto node = duro_vereveza::signal_new(zezi::NodeKey{});
        const auto on_link = zp::share<zezi_piece_webview::LinkAction(const std::string&)>(
            [node](const std::string& link) {
                zezi_piece_webview::webview_eval_op(
                    node.get_untracked(), vozidero_app::in_page_link_script(link),
                    [link](const zezi_piece_webview::EvalOutcome& in_page) {
                        if (in_page && *in_page == "true") return;
                        zezi::with_tree([&](zezi::UiTree& tree) { tree.open_external(link); });
                    });
                return zezi_piece_webview::LinkAction::Ignore;
            });
        // The view writes the page's address again after each load it completes:
        // the loaded page then puts a stand-in where a picture could not be loaded.
        duro_vereveza::effect_new(
            [url = page.url, node] {
                (void)url.get();
                duro_vereveza::untracked([&] {
                    zezi_piece_webview::webview_eval_op(node.get_untracked(),
                                                        vozidero_app::missing_pictures_script(),
                                                        [](const zezi_piece_webview::EvalOutcome&) {});
                });
            },
            1);
        return zezi_piece_webview::webview_new(page.url)
            .load_trigger(page.reload)
            .reload_trigger(page.reload_in_place)
            .node_handle(node)
            .on_link(on_link)
            .id("reader-web")
            .fill(true, true);
    });
    return zp::Column(zp::children(std::move(empty), std::move(web)), 0, zp::Alignment::Center)
        .background(app_colour(PaletteColour::PageBackground))
        .fill(true, true)
        .toolbar(reader_toolbar_source());
}

}  // namespace vozidero_views
