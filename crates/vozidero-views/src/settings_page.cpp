// The settings page: the retention picker, its note and the outcome of the last
// prune, over the retention logic of vozidero-app.
#include <cstdint>
#include <string>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/settings.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_views/pages.hpp"
#include "vozidero_views/style.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/inputs.hpp"
#include "zezi_pieces/leaves.hpp"

namespace vozidero_views {

namespace {
namespace zp = zezi_pieces;
using vozidero_app::PaletteColour;

}  // namespace

zp::PieceBox settings_page()
{
    const auto selection =
        duro_vereveza::signal_new(vozidero_app::retention_index_for_days(vozidero::retention_days()));
    const auto status = duro_vereveza::signal_new(std::string());
    const auto save_error = duro_vereveza::signal_new(std::string());
    vozidero_app::retention_prune_effect(selection, status, save_error);

    // A notice's Dismiss gives the keyboard to the picker, the page's one control.
    const auto picker_focused = duro_vereveza::signal_new(false);

    const std::array<std::string, 5> labels = vozidero_app::retention_labels();
    zp::PieceBox picker = zp::Picker(std::vector<std::string>(labels.begin(), labels.end()), selection)
                              .on_focus_change(picker_focused)
                              .id("retention-picker");
    auto page = zp::Column(zp::children(zp::Label(message_text("settings_heading"))
                                            .font(text_style(4))
                                            .color(app_colour(PaletteColour::PrimaryText)),
                                        zp::LabeledRow(message_text("settings_retention_label"),
                                                       std::move(picker)),
                                        zp::Label(message_text("settings_retention_note"))
                                            .font(text_style(8))
                                            .color(app_colour(PaletteColour::SecondaryText)),
                                        zp::Label([status] { return status.get(); })
                                            .font(text_style(8))
                                            .color(app_colour(PaletteColour::SecondaryText))
                                            .id("settings-status"),
                                        // Beside the picker that shows the choice: it is not kept.
                                        zp::Label([save_error] { return save_error.get(); })
                                            .font(text_style(8))
                                            .color(app_colour(PaletteColour::Error))
                                            .id("settings-save-error"),
                                        notice_area(picker_focused)),
                           12, zp::Alignment::Start);
    // The page scrolls in a window shorter than its rows.
    return zp::ScrollArea(std::move(page).padding(18).background(app_colour(PaletteColour::PageBackground)))
        .id("settings-scroll");
}

}  // namespace vozidero_views
