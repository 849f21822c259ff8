/*
 * Builds the timeline column as a single label showing the localized message `timeline_empty`.
 */
#include "vozidero_views/pages.hpp"

#include "zezi_l10n/message.hpp"
#include "zezi_pieces/leaves.hpp"

namespace vozidero_views {

zezi_pieces::PieceBox timeline_view()
{
    return zezi_pieces::Label(zezi_pieces::message_into_text(zezi_l10n::message_new("timeline_empty")));
}

}  // namespace vozidero_views
