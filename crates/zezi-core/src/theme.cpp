/*
 * Holds a thread's theme, layout direction and edit and undo commands in one ThemeState. Dark mode
 * is a signal that is created from the tree's answer on first need and updated by theme_changed.
 * Menu actions made by edit_action_id and history_action_id call whichever hook is installed when
 * they run, so hooks can change while the ids stay the same. bind_undo_history installs the undo
 * hook and starts an effect that reports the history's state to the tree and the menu bar.
 */
#include "zezi_core/theme.hpp"

#include "zezi_base/utf8.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/thread_state.hpp"
#include "zezi_core/toolbar.hpp"
#include "thread_parts.hpp"

namespace zezi {

namespace {

using CommandHook = std::shared_ptr<const std::function<void(std::uint8_t)>>;

struct ThemeState {
    // Zero marks a command whose menu action has not been registered yet.
    std::array<std::uint64_t, 4> edit_ids{};
    std::array<std::uint64_t, 2> history_ids{};
    std::optional<duro_vereveza::Signal<bool>> dark;
    bool creating_dark = false;
    BorrowCell<CommandHook> undo_hook;
    BorrowCell<CommandHook> edit_hook;
    std::uint8_t direction = 2;  // 0 left to right, 1 right to left, 2 undecided
    std::uint32_t automation = 0x020202;
    // Undo and Redo of the bound history possible now; none while none is bound.
    std::optional<std::array<bool, 2>> history_enabled;
};

ThemeState& theme() { return ThreadSlot<ThemeState>::get(); }

}  // namespace

namespace detail {

void theme_state_create() { (void)theme(); }

void theme_release()
{
    if (ThreadSlot<ThemeState>::state() != SlotState::Alive) return;
    ThemeState& state = theme();
    release_cell(state.undo_hook);
    release_cell(state.edit_hook);
    state.dark.reset();
}

}  // namespace detail

namespace {


// The answer matters only for the call that creates the signal; later calls return the existing
// one unchanged.
duro_vereveza::Signal<bool> dark_signal(bool answer)
{
    ThemeState& state = theme();
    if (state.dark) return *state.dark;
    // Catches a nested call made while the signal is being built, which would otherwise create a
    // second one.
    if (state.creating_dark) panic("zezi: the dark-theme signal is being created already");
    state.creating_dark = true;
    // A root owner of its own keeps the signal independent of the scope that first asks for it.
    const duro_vereveza::OwnerKey owner = duro_vereveza::owner_new_root();
    const auto signal = duro_vereveza::with_owner(owner, [&] { return duro_vereveza::signal_new(answer); });
    ThemeState& again = theme();
    again.creating_dark = false;
    again.dark = signal;
    return signal;
}

bool run_hook(BorrowCell<CommandHook>& cell, std::uint8_t command)
{
    // Copying the shared pointer ends the borrow and keeps the hook alive, so it may replace
    // itself while running.
    CommandHook hook = *cell.borrow();
    if (!hook) return false;
    // Batching groups the signal writes of one command, so dependents react after the whole
    // command.
    duro_vereveza::batch([&] { (*hook)(command); });
    return true;
}

}  // namespace

bool locale_is_rtl(std::string_view tag)
{
    // The language part ends at the first hyphen or underscore: "AR-eg" gives "AR", lowercased to
    // "ar", which is in the list. Without a separator the whole tag is used.
    const std::size_t end = tag.find_first_of("-_");
    std::string primary(tag.substr(0, end));
    for (char& c : primary)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    static constexpr std::string_view kRtl[] = {"ar", "he", "iw", "fa", "ur", "ps", "sd", "ug", "yi", "dv", "ku"};
    return std::find(std::begin(kRtl), std::end(kRtl), primary) != std::end(kRtl);
}

void set_layout_direction(std::uint8_t direction) { theme().direction = direction; }

bool layout_is_rtl()
{
    ThemeState& state = theme();
    // The environment is read once and the outcome stored, so later changes to the variable have
    // no effect unless the direction is set back to 2. A missing or malformed value counts as left
    // to right.
    if (state.direction == 2) {
        const char* locale = std::getenv("ZEZI_LOCALE");
        state.direction = locale && is_valid_utf8(locale) && locale_is_rtl(locale) ? 1 : 0;
    }
    return state.direction == 1;
}

bool ambient_is_dark()
{
    // Once the signal exists the tree is no longer asked; get() also subscribes a reactive caller.
    if (theme().dark) return theme().dark->get();
    const bool answer = with_tree([](UiTree& t) { return t.system_prefers_dark(); });
    return dark_signal(answer).get();
}

void theme_changed()
{
    const std::optional<bool> answer = try_with_tree([](UiTree& t) { return t.system_prefers_dark(); });
    // Without a tree there is no answer, and the last known value stays.
    if (!answer) return;
    dark_signal(*answer).set(*answer);
}

std::uint64_t edit_action_id(std::uint8_t command)
{
    ZEZI_CHECK(command < 4);
    // Registration happens once per command, so repeated calls return the same id and add no
    // further handlers.
    if (const std::uint64_t id = theme().edit_ids[command]) return id;
    const std::uint64_t id = menu_registry_insert(menu_handler([command] { run_edit_command(command); }));
    theme().edit_ids[command] = id;
    return id;
}

std::uint64_t history_action_id(std::uint8_t command)
{
    ZEZI_CHECK(command < 2);
    if (const std::uint64_t id = theme().history_ids[command]) return id;
    const std::uint64_t id = menu_registry_insert(menu_handler([command] { run_history_command(command); }));
    theme().history_ids[command] = id;
    return id;
}

void run_edit_command(std::uint8_t command) { run_hook(theme().edit_hook, command); }
void run_history_command(std::uint8_t command) { run_hook(theme().undo_hook, command); }
bool undo_redo(std::uint8_t command) { return run_hook(theme().undo_hook, command); }

bool history_command_enabled(std::uint8_t command)
{
    ZEZI_CHECK(command < 2);
    // With no bound history both commands count as enabled.
    return !theme().history_enabled || (*theme().history_enabled)[command];
}

void install_edit_hook(CommandHook hook)
{
    // The borrow ends with this statement, while the old hook lives until the function returns.
    CommandHook previous = std::exchange(*theme().edit_hook.borrow_mut(), std::move(hook));
}

void open_route_request(std::string_view route) { nav_open_route(route); }

void install_undo_hook(std::shared_ptr<const UndoHistory> history)
{
    // The hook shares ownership of the history, so the history lives at least as long as the hook.
    // Command 0 undoes; any other value redoes.
    auto hook = std::make_shared<const std::function<void(std::uint8_t)>>([history](std::uint8_t command) {
        if (command == 0)
            history->undo();
        else
            history->redo();
    });
    CommandHook previous;
    {
        auto cell = theme().undo_hook.borrow_mut();
        previous = std::exchange(*cell, std::move(hook));
    }
}

void bind_undo_history(std::shared_ptr<const UndoHistory> history)
{
    install_undo_hook(history);
    using State = std::tuple<bool, bool, std::string, std::string>;
    auto cache = std::make_shared<std::optional<State>>();
    duro_vereveza::effect_new(
        [history, cache] {
            // These four reads are what the effect depends on; a change to any of them runs it
            // again.
            State now{history->can_undo.get(), history->can_redo.get(), history->undo_title.get(),
                      history->redo_title.get()};
            // The cache starts empty and equals no state, so the first run always reports.
            if (*cache == now) return;
            // Untracked, so that signals read by the tree or the menu code do not become
            // dependencies of this effect.
            duro_vereveza::untracked([&] {
                const UndoState record{std::get<2>(now), std::get<3>(now), std::get<0>(now), std::get<1>(now)};
                with_tree([&](UiTree& t) { t.note_undo_state(record); });
                const std::array<bool, 2> enabled{std::get<0>(now), std::get<1>(now)};
                // The menu bar is refreshed only when a flag changes. If just the undo title
                // changes, the tree is told but the flags compare equal and no refresh follows.
                if (std::exchange(theme().history_enabled, enabled) != enabled) menu_bar_refresh();
            });
            *cache = std::move(now);
        },
        0);
}

// Keeps the low 24 bits: 0x01020304 is stored as 0x020304.
void set_automation_flags(std::uint32_t packed) { theme().automation = packed & 0xFFFFFF; }
std::uint32_t automation_flags() { return theme().automation; }

void build_in_window(NodeKey window_root, const std::function<void(NodeKey parent)>& build, NodeKey parent)
{
    with_toolbar_window_root(window_root, [&] { build(parent); });
}

}  // namespace zezi
