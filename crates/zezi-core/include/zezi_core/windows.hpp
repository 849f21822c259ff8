#pragma once
// The windows of the UI thread: the main window, secondary windows opened
// through the new-window action, and covers (a window's content shown as a
// full-size layer inside the main window when the back end cannot open another
// native window). A window is named by its root node's key (a cover by its cover
// node); the zero key means none.
//
// Closing a window disposes its reactive owner (everything built for it), its
// toolbar and ambient values, and takes its nodes out of the tree. After the last
// window the remaining covers are closed, `WillTerminate` is dispatched and the
// loop is asked to quit. Native close requests are deferred through a posted
// task, so a window never disappears inside the handler that received the event;
// the close request of the last window may be held back by the application's
// close guard (unsaved work). UI thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/types.hpp"

namespace zezi {

enum class WindowKind : std::uint8_t { Native = 0, Pending = 1, Cover = 2 };

// Builds a window's content under its root node; runs inside the window's owner
// with the toolbar's window root set to that node.
using ContentBuilder = std::shared_ptr<const std::function<void(NodeKey root)>>;

inline ContentBuilder content_builder(std::function<void(NodeKey root)> f)
{
    return std::make_shared<const std::function<void(NodeKey)>>(std::move(f));
}

// The property that starts a cover's dismissal; the back end reports its end
// with a `CoverDismissed` event.
struct CoverProperty final : PropertyValue {
    std::uint8_t discriminant = 3;
};

// Stores the application's window configuration (the back end, before `WillLaunch`).
void window_config_store(const WindowConfig& config);
// Stores the builder of every new window's content (the pieces' window support).
void window_content_store(ContentBuilder content);

// Asked, when a close request of the window whose closing would end the program
// (the last one that keeps it running) is carried out, whether it may close now:
// false keeps it open, and the guard closes it later itself (`window_closed`)
// once it should. Other close requests do not ask it.
using WindowCloseGuard = std::function<bool(NodeKey window)>;
// Stores the guard (none: such a window closes at once).
void window_close_guard_store(WindowCloseGuard guard);

// Registers the main window (the application's start-up, before its root view
// is built) and attaches the window event handler to its root.
void window_register_main(NodeKey id, OwnerKey owner);
NodeKey main_window();
// Opens a secondary window with the stored content; the zero key without one.
NodeKey window_open();
// Shows content as a cover over the main root; answers the cover node.
NodeKey window_open_cover(std::optional<std::string> identifier, std::uint8_t auxiliary, OwnerKey owner,
                          ContentBuilder content);
// Asks a window to close: natively (the back end reports the close later), or
// by starting a cover's dismissal.
void window_close(NodeKey id);
// Removes a window and what belongs to it; ends the program after the last one.
void window_closed(NodeKey id);

NodeKey window_find(std::string_view identifier);
// For a cover, the main root (its elements live there).
NodeKey window_root_for(std::string_view identifier);
// The owner of the active window, else of the main window, else the null owner.
OwnerKey current_window_owner();
// The same, read tracked: an effect that reads it runs again when the answer
// changes (a window opens, becomes active or stops being so, or closes).
OwnerKey current_window_owner_tracked();
// The open windows' ids in order of registration.
std::vector<NodeKey> window_ids();

}  // namespace zezi
