/*
 * Holds the toolbar's state for a window, decides which items are enabled or shown as on, and runs
 * their commands through the core. The state has to be provided before toolbar_state_current can
 * find it. ReaderToggles, taken from the open article's record, serves both sides: it sets how the
 * two toggle items look and tells their commands which article to change and to what.
 */
#include "vozidero_app/toolbar.hpp"

#include "duro_vereveza/owner.hpp"
#include "vozidero_core/reading.hpp"
#include "vozidero_core/refresh.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"

namespace vozidero_app {

namespace dv = duro_vereveza;

ToolbarState provide_toolbar_state()
{
    ToolbarState state{dv::signal_new(std::string())};
    dv::context_provide(state);
    return state;
}

// Looks in the current owner's context first, then in the current window's, for callers that run
// outside the window's owner. The window's owner is entered only while it is alive. With neither,
// there is nothing to return and it panics.
ToolbarState toolbar_state_current()
{
    if (auto found = dv::context_use<ToolbarState>()) return *found;
    const dv::OwnerKey window = zezi::current_window_owner();
    if (dv::owner_is_alive(window))
        if (auto found = dv::with_owner(window, [] { return dv::context_use<ToolbarState>(); })) return *found;
    zezi::panic("no window is open, so there is no toolbar state to act on");
}

bool has_unread(const vozidero::LibraryState& library) { return library.unread_count.get() > 0; }

bool toolbar_item_enabled(const ToolbarItemSpec& item, const vozidero::LibraryState& library,
                          const std::optional<WindowPage>& page)
{
    switch (item.enabled) {
    case EnabledWhen::Always: return true;
    case EnabledWhen::HasUnread: return has_unread(library);
    // No page at all counts as the list being shown.
    case EnabledWhen::ListWithUnread: return (!page || article_list_shown(*page)) && has_unread(library);
    }
    return true;
}

ReaderToggles reader_toggles(const vozidero::ReaderRecord& record)
{
    return ReaderToggles{record.key, record.is_starred, record.is_read};
}

bool toolbar_item_on(const ToolbarItemSpec& item, const ReaderToggles& toggles)
{
    switch (item.command) {
    case ToolbarCommand::ToggleStar: return toggles.starred;
    case ToolbarCommand::ToggleRead: return toggles.read;
    default: return false;
    }
}

// The toggles set the opposite of the values passed in, not of what the store holds, so the caller
// must pass current ones. Without toggles those two commands do nothing.
void run_toolbar_command(ToolbarCommand command, const std::optional<ReaderToggles>& toggles)
{
    switch (command) {
    case ToolbarCommand::Refresh: vozidero::refresh_all(); return;
    case ToolbarCommand::MarkAllRead: vozidero::mark_scope_read(true); return;
    case ToolbarCommand::NextUnread: (void)vozidero::next_unread(); return;
    case ToolbarCommand::ToggleStar:
        if (toggles) vozidero::set_starred(toggles->key, !toggles->starred);
        return;
    case ToolbarCommand::ToggleRead:
        if (toggles) vozidero::set_read(toggles->key, !toggles->read);
        return;
    }
}

std::string refresh_progress_text(const std::optional<vozidero::RefreshProgress>& progress)
{
    const vozidero::RefreshProgress p = progress.value_or(vozidero::RefreshProgress{});
    auto message = zezi_l10n::message_new(p.import_text.empty() ? "refresh_progress" : "refresh_progress_import");
    // Added only for the wording that has a place for it.
    if (!p.import_text.empty()) message.args.emplace_back("import", zezi_l10n::ArgValue{p.import_text});
    message = zezi_l10n::message_arg(std::move(message), "done", static_cast<double>(p.done));
    message = zezi_l10n::message_arg(std::move(message), "total", static_cast<double>(p.total));
    return zezi_l10n::message_format(message);
}

}  // namespace vozidero_app
