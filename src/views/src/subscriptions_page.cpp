/*
 * Builds the subscriptions page as a single label showing the localized message
 * `subscribe_heading`.
 */
#include "vozidero_views/pages.hpp"

#include "zezi_l10n/message.hpp"
#include "zezi_pieces/leaves.hpp"

namespace vozidero_views {

zezi_pieces::PieceBox subscriptions_page()
{
    return zezi_pieces::Label(zezi_pieces::message_into_text(zezi_l10n::message_new("subscribe_heading")));
}

}  // namespace vozidero_views
