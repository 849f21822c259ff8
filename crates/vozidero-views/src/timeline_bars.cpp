// The refresh progress line and the toolbar stand-ins of the timeline column.
#include <string>

#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_views/style.hpp"
#include "vozidero_views/timeline.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_pieces/containers.hpp"
#include "zezi_pieces/inputs.hpp"
#include "zezi_pieces/leaves.hpp"

namespace vozidero_views {

namespace {
namespace zp = zezi_pieces;
using vozidero_app::PaletteColour;

// Native event kind 41: the window toolbar's item events; support level 2: never delivered.
constexpr std::uint8_t kWindowToolbarEvents = 41;
constexpr std::uint8_t kNeverDelivered = 2;

}  // namespace

bool window_toolbar_missing()
{
    return zezi::with_tree([](zezi::UiTree& tree) { return tree.event_support(kWindowToolbarEvents); }) ==
           kNeverDelivered;
}

zp::PieceBox refresh_progress_line()
{
    const vozidero::LibraryState library = vozidero::library_state_get();
    return zp::Container(zp::children(zp::Progress(),
                                      zp::Label([library] {
                                          // Passes the optional on whole. timeline_view builds
                                          // this line while the optional holds a value, and
                                          // reading it inside the closure lets the text follow the
                                          // count as it changes.
                                          return vozidero_app::refresh_progress_text(library.refresh_progress.get());
                                      })
                                          .font(text_style(9))
                                          .color(app_colour(PaletteColour::SecondaryText))
                                          .id("refresh-progress")),
                         zp::Arrangement::Row, 0, 8, 0, zp::Alignment::Center)
        .padding(zp::Insets{4, 12, 4, 12})
        .fill(true, false);
}

zp::PieceBox fallback_toolbar_buttons()
{
    using vozidero_app::ToolbarCommand;
    return zp::Container(
        zp::children(zp::Button(message_text("refresh_action"))
                         .action([] { vozidero_app::run_toolbar_command(ToolbarCommand::Refresh); })
                         .id("refresh"),
                     zp::Button(message_text("mark_all_read"))
                         .action([] { vozidero_app::run_toolbar_command(ToolbarCommand::MarkAllRead); })
                         .id("mark-all-read")),
        zp::Arrangement::Row, 0, 8, 0, zp::Alignment::Center);
}

zp::PieceBox fallback_search_field()
{
    // The field edits the shared search signal that timeline_view hands to timeline_text_effect,
    // so typing here reaches the timeline with no submit handler.
    const vozidero_app::ToolbarState toolbar = vozidero_app::toolbar_state_current();
    return zp::Container(zp::TextField(toolbar.search)
                             .placeholder(message_text("search_placeholder"))
                             .id("search")
                             .fill(true, false),
                         zp::Arrangement::Row, 0, 0, 0, zp::Alignment::Center)
        .padding(zp::Insets{0, 12, 10, 12})
        .fill(true, false);
}

std::uint64_t swipe_appearance(std::uint8_t colour, std::uint8_t symbol)
{
    // Packs both bytes into one number: colour in bits 8 to 15, symbol in bits 0 to 7. Colour 2
    // with symbol 5 gives 2 * 256 + 5 = 517. Both inputs are single bytes, so neither can spill
    // into the other's bits. The shift binds tighter than the or, hence no inner parentheses.
    return static_cast<std::uint64_t>(colour) << 8 | symbol;
}

}  // namespace vozidero_views
