// The menu bar effect.
#include "zezi_pieces/nav_menu_bar.hpp"

#include <memory>
#include <optional>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/bind.hpp"
#include "zezi_pieces/nav_scope.hpp"

namespace zezi_pieces {

// Keeps the installed menu bar in step with the signals the menu builder reads. It rebuilds the
// entries on each run and installs them only when they differ from the last installed ones.
void menu_bar_effect(std::function<std::vector<zezi::MenuEntry>()> menus)
{
    auto last = shared_cell(std::optional<std::vector<zezi::MenuEntry>>());
    piece_effect(Priority::Binding, [menus = std::move(menus), last] {
        // The value is dropped on purpose: the read subscribes the effect, so a locale change
        // rebuilds the entries.
        static_cast<void>(zezi_l10n::current_locale_signal().get());
        std::vector<zezi::MenuEntry> entries = menus();
        if (*last->borrow() == entries) return;
        // Untracked, so signals read while installing do not become triggers of this effect.
        duro_vereveza::untracked([&] { zezi::menu_bar_install(entries); });
        *last->borrow_mut() = std::move(entries);
    });
}

}  // namespace zezi_pieces
