/*
 * Turns the application's tables of toolbar item specs into the items the window shows. Both the
 * main and the reader toolbar go through item_of, and only the reader passes toggle states, taken
 * from the open record. The reader toolbar is handed over as a function that builds its items from
 * the scene's current record on each call.
 */
#include "vozidero_views/toolbar.hpp"

#include <optional>
#include <string>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "duro_vereveza/signal.hpp"
#include "vozidero_app/toolbar.hpp"
#include "vozidero_core/library.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_views {

namespace dv = duro_vereveza;
namespace zp = zezi_pieces;
using vozidero_app::ToolbarItemSpec;

namespace {

zp::ToolbarItem item_of(const ToolbarItemSpec& spec, const std::optional<vozidero_app::ReaderToggles>& toggles)
{
    zp::ToolbarItem item;
    item.id = std::string(spec.id);
    item.label = zp::message_into_text(zezi_l10n::message_new(spec.label_id));
    item.icon = zp::ItemIcon(spec.symbol);
    item.placement = spec.placement;
    // Without toggles the signal starts as false; with them it holds the state at build time, so a
    // later state shows once the items are built again.
    if (spec.kind == vozidero_app::ToolbarItemKind::Toggle)
        item.content = zp::tc::Toggle{dv::signal_new(toggles && vozidero_app::toolbar_item_on(spec, *toggles))};
    if (spec.enabled != vozidero_app::EnabledWhen::Always) {
        const vozidero::LibraryState library = vozidero::library_state_get();
        // Found now, while the window builds: the condition is read later from elsewhere.
        const std::optional<vozidero_app::WindowPage> page = dv::context_use<vozidero_app::WindowPage>();
        // The spec, library state and page are captured by value, because this runs after item_of
        // has returned.
        item.enabled_when = zp::share<bool()>(
            [spec, library, page] { return vozidero_app::toolbar_item_enabled(spec, library, page); });
    }
    // The command gets the toggles the item was built with, not those at the time of the click.
    item.action = zezi::menu_handler(
        [command = spec.command, toggles] { vozidero_app::run_toolbar_command(command, toggles); });
    return item;
}

}  // namespace

std::vector<zp::ToolbarItem> main_toolbar_items()
{
    std::vector<zp::ToolbarItem> items;
    for (const ToolbarItemSpec& spec : vozidero_app::kMainToolbarItems) items.push_back(item_of(spec, std::nullopt));
    return items;
}

std::vector<zp::ToolbarItem> reader_toolbar_items(const vozidero::ReaderRecord& record)
{
    const vozidero_app::ReaderToggles toggles = vozidero_app::reader_toggles(record);
    std::vector<zp::ToolbarItem> items;
    for (const ToolbarItemSpec& spec : vozidero_app::kReaderToolbarItems) items.push_back(item_of(spec, toggles));
    return items;
}

zp::ToolbarItems reader_toolbar_source()
{
    const vozidero::NewsScene scene = vozidero::scene_current();
    return zp::ToolbarItems([scene] {
        const std::optional<vozidero::ReaderRecord> record = scene.reader.get();
        // With no record open the toolbar is empty.
        return record ? reader_toolbar_items(*record) : std::vector<zp::ToolbarItem>{};
    });
}

}  // namespace vozidero_views
