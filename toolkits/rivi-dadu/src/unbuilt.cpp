// Operations whose native side is not built yet. Until it is, each answers
// neutrally: it changes nothing, queues no event, and its result is empty or a
// failure. Each group moves to its own source file when it is built.

#include <string>
#include <utility>

#include "rivi_dadu/drag_drop.hpp"
#include "rivi_dadu/images.hpp"
#include "rivi_dadu/lists.hpp"
#include "rivi_dadu/menus.hpp"
#include "rivi_dadu/node_state.hpp"
#include "rivi_dadu/present.hpp"
#include "rivi_dadu/snapshot.hpp"
#include "rivi_dadu/toolbar.hpp"

namespace rivi_dadu {

// Focus, gestures, cursor, transform and opacity.
void apply_focus(zezi::XamlHandle, zezi::NodeKey, std::uint8_t) {}
void enable_gesture(zezi::XamlHandle, zezi::NodeKey, zezi::GestureKind) {}
void set_cursor(zezi::XamlHandle, const zezi::Cursor&) {}
void set_transform(zezi::XamlHandle, const zezi::Transform&, std::optional<zezi::Animation>) {}
void set_opacity(zezi::XamlHandle, double, std::optional<zezi::Animation>) {}

// Drag and drop.
void register_drag_source(zezi::XamlHandle, zezi::DragPayloadProvider) {}
void register_drop_target(zezi::XamlHandle, zezi::DropTarget) {}

// Menus.
void set_menu_bar(std::span<const zezi::MenuEntry>) {}
void set_context_menu(zezi::XamlHandle, zezi::NodeKey, std::span<const zezi::MenuEntry>) {}
bool toggle_pane()
{
    return false;
}

// Toolbar.
void set_toolbar(zezi::XamlHandle, const zezi::ToolbarEntries&) {}
void update_toolbar(zezi::XamlHandle, const zezi::ToolbarUpdate&) {}
std::string symbol_glyph(std::uint8_t)
{
    return {};
}

// Presentations: nothing is shown, so no result ever arrives.
void present(zezi::ResultSink, const zezi::PresentRequest&) {}
void cancel_presentation(std::uint64_t, std::uint64_t) {}

// Snapshots.
zezi::SnapshotResult snapshot_main_window()
{
    return std::unexpected(std::string("snapshots are not available"));
}
zezi::SnapshotResult snapshot_secondary_window(zezi::XamlHandle)
{
    return std::unexpected(std::string("snapshots are not available"));
}

// Image registry: nothing is registered, so no image is known.
void register_image(std::uint64_t, std::uint64_t, std::span<const std::uint8_t>) {}
std::optional<zezi::ImageInfo> image_info(std::uint64_t)
{
    return std::nullopt;
}
void unregister_image(std::uint64_t) {}

// Lists: no record is kept, a move is refused and a key is left unhandled.
void register_list(const ListSetup&) {}
void on_list_scroll(std::uint64_t) noexcept {}
std::int32_t on_list_can_move(std::uint64_t, std::int32_t, std::int32_t) noexcept
{
    return -1;
}
void on_list_move(std::uint64_t, std::int32_t, std::int32_t) noexcept {}
std::int32_t on_list_key(std::uint64_t, std::int32_t) noexcept
{
    return 0;
}
void list_reload(zezi::XamlHandle) {}
void list_reveal_end(zezi::XamlHandle) {}
void list_reveal_row(zezi::XamlHandle, std::uint64_t) {}
void list_set_selection(zezi::XamlHandle, std::span<const std::uint64_t>) {}
void attach_list(zezi::XamlHandle, std::any) {}
void attach_outline(zezi::XamlHandle, std::any) {}

}  // namespace rivi_dadu
