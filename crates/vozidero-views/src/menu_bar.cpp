/*
 * Starts the menu bar effect under a child of the root owner, so that ending a window's owner does
 * not end it.
 */
#include "vozidero_views/menu_bar.hpp"

#include "duro_vereveza/owner.hpp"
#include "vozidero_app/menus.hpp"
#include "vozidero_views/dialogs.hpp"

namespace vozidero_views {

namespace dv = duro_vereveza;

void start_menu_bar()
{
    dv::with_owner(dv::owner_new_child_of(dv::root_owner()),
                   [] { vozidero_app::menu_bar_effect(&start_menu_dialog); });
}

}  // namespace vozidero_views
