#pragma once
// The toolbar's display-free side: the per-window search text, the items of the
// window toolbar and of the reader as data, their enabled conditions and
// commands, and the refresh progress text. UI thread only.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "duro_vereveza/signal.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/scene.hpp"

namespace vozidero_app {

// The window's search text, edited by the search field, handed on by the timeline.
struct ToolbarState {
    duro_vereveza::Signal<std::string> search;
};

// Creates the search text (empty) under the current owner and provides it there.
ToolbarState provide_toolbar_state();
// From the current owner upwards, else from the active or main window's owner;
// stops the program when no window provides one.
[[nodiscard]] ToolbarState toolbar_state_current();

enum class ToolbarCommand : std::uint8_t { Refresh, MarkAllRead, NextUnread, ToggleStar, ToggleRead };
enum class ToolbarItemKind : std::uint8_t { Plain, Toggle };
// `ListWithUnread`: an article list shows in the window and the library has unread articles.
enum class EnabledWhen : std::uint8_t { Always, HasUnread, ListWithUnread };

struct ToolbarItemSpec {
    std::string_view id;
    std::string_view label_id;
    std::uint8_t symbol;
    ToolbarItemKind kind;
    EnabledWhen enabled;
    std::uint8_t placement;
    ToolbarCommand command;
};

inline constexpr std::array<ToolbarItemSpec, 2> kMainToolbarItems = {{
    {"refresh", "refresh_action", 8, ToolbarItemKind::Plain, EnabledWhen::Always, 0, ToolbarCommand::Refresh},
    {"mark-all-read", "mark_all_read", 43, ToolbarItemKind::Plain, EnabledWhen::ListWithUnread, 0,
     ToolbarCommand::MarkAllRead},
}};

inline constexpr std::array<ToolbarItemSpec, 3> kReaderToolbarItems = {{
    {"next-unread", "menu_next_unread", 18, ToolbarItemKind::Plain, EnabledWhen::HasUnread, 0,
     ToolbarCommand::NextUnread},
    {"star", "menu_star", 13, ToolbarItemKind::Toggle, EnabledWhen::Always, 0, ToolbarCommand::ToggleStar},
    {"read", "toggle_read", 49, ToolbarItemKind::Toggle, EnabledWhen::Always, 3, ToolbarCommand::ToggleRead},
}};

// True while the library has unread articles (tracked read).
[[nodiscard]] bool has_unread(const vozidero::LibraryState& library);
// The item's enabled condition (tracked read of the counts and the page). `page`
// is the item's window's; without one `ListWithUnread` asks for unread articles only.
[[nodiscard]] bool toolbar_item_enabled(const ToolbarItemSpec& item, const vozidero::LibraryState& library,
                                        const std::optional<WindowPage>& page = std::nullopt);

// The flags a reader toolbar is built with; its toggles show them and its actions
// flip them, so a later change of the record rebuilds the items.
struct ReaderToggles {
    std::int64_t key = 0;
    bool starred = false;
    bool read = false;
    bool operator==(const ReaderToggles&) const = default;
};
[[nodiscard]] ReaderToggles reader_toggles(const vozidero::ReaderRecord& record);
// The toggle's on state (false for plain items).
[[nodiscard]] bool toolbar_item_on(const ToolbarItemSpec& item, const ReaderToggles& toggles);
// Runs the command; the reader commands act on the captured flags.
void run_toolbar_command(ToolbarCommand command, const std::optional<ReaderToggles>& toggles = std::nullopt);

// "Refreshing { $done } of { $total }…", or with an import's text
// "{ $import }; refreshing { $done } of { $total }…"; 0 of 0 without progress.
[[nodiscard]] std::string refresh_progress_text(const std::optional<vozidero::RefreshProgress>& progress);

}  // namespace vozidero_app
