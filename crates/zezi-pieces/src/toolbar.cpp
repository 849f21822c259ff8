// Conversion of toolbar items into shell records, their live-state effects and
// the item sets' lifetimes.
#include "zezi_pieces/toolbar.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "duro_vereveza/owner.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/bind.hpp"

namespace zezi_pieces {

namespace {

namespace tb = zezi::tb;
namespace tu = zezi::tu;

// An empty optional becomes std::monostate, the record's form of no icon. Otherwise the held
// alternative is converted as it stands, so an alternative added to ItemIcon must also be one that
// ToolbarIcon can be built from.
zezi::ToolbarIcon record_icon(const std::optional<ItemIcon>& icon)
{
    if (!icon) return std::monostate{};
    return std::visit([](const auto& value) -> zezi::ToolbarIcon { return value; }, *icon);
}

// Keeps one aspect of the item's record current: sends `update(value)` for the
// item whenever the value differs from the last one sent.
template <class T, class Read, class MakeChange>
void follow(zezi::ToolbarTarget target, const std::string& id, Read read, std::optional<T> last, MakeChange make)
{
    // The reader is moved behind a shared pointer because a Source holds a shared function. `last`
    // goes along as the starting value, so a first read that equals it sends nothing.
    bind(Source<T>(SharedFn<T>(std::make_shared<const std::function<T()>>(std::move(read)))), std::move(last),
         [target, id, make = std::move(make)](const T& value) {
             zezi::toolbar_live_update(target, zezi::ToolbarUpdate{id, make(value)});
         });
}

// An empty handler registers nothing and yields 0, the id that stands for no action.
zezi::ActionId register_menu_action(const zezi::MenuHandler& action)
{
    return action ? zezi::menu_registry_insert(action) : 0;
}

// Gives two results: the content as return value and the registered handler's id through
// `action_id`. Label and separator leave `action_id` as the caller had it. Toggle and segmented
// also create a live-state effect, so the call must run under the owner that is to end those
// effects.
zezi::ToolbarContent convert_content(ToolbarItemContent content, const zezi::MenuHandler& action,
                                     zezi::ToolbarTarget target, const std::string& id, zezi::ActionId& action_id)
{
    if (auto* toggle = std::get_if<tc::Toggle>(&content)) {
        // This one reading goes into the record and also seeds follow(), so the effect's first run
        // has nothing to send while the state is unchanged.
        const bool on = toggle->state.get_untracked();
        action_id = zezi::toolbar_action_register(
            zezi::toolbar_action([state = toggle->state, action](const zezi::ToolbarValue& value) {
                // A value of another type is dropped before anything happens. The state is written
                // ahead of the action, so a handler that reads it sees the new value.
                const bool* flag = std::get_if<bool>(&value);
                if (!flag) return;
                state.set(*flag);
                if (action) (*action)();
            }));
        follow<bool>(target, id, [state = toggle->state] { return state.get(); }, on,
                     [](bool v) { return tu::SetOn{static_cast<std::uint8_t>(v)}; });
        return tb::Toggle{static_cast<std::uint8_t>(on)};
    }
    if (auto* segmented = std::get_if<tc::Segmented>(&content)) {
        const std::uint64_t count = segmented->choices.size();
        // A selection past the end is pulled back to the last choice: 7 among 3 choices gives 2.
        // The empty list is handled apart because count - 1 is unsigned and would wrap round to
        // the largest value.
        const std::uint64_t index = count == 0 ? 0 : std::min(segmented->selection.get_untracked(), count - 1);
        action_id = zezi::toolbar_action_register(
            zezi::toolbar_action([selection = segmented->selection, action](const zezi::ToolbarValue& value) {
                const std::uint64_t* picked = std::get_if<std::uint64_t>(&value);
                if (!picked) return;
                selection.set(*picked);
                if (action) (*action)();
            }));
        follow<std::uint64_t>(target, id, [selection = segmented->selection] { return selection.get(); }, index,
                              [](std::uint64_t v) { return tu::SetSelected{v}; });
        tb::Segmented record;
        record.selected = index;
        // Labels and icons are taken once; only the selection has an effect that follows it.
        for (const ToolbarChoice& choice : segmented->choices)
            record.segments.push_back(zezi::ToolbarSegment{choice.label.get_untracked(), record_icon(choice.icon)});
        return record;
    }
    if (auto* menu = std::get_if<tc::Menu>(&content)) {
        // The entries are moved out of `content`, which is this function's own copy. The item's
        // action is registered separately from the entries' own.
        tb::Menu record{menu_bar_entries(std::move(menu->items))};
        action_id = register_menu_action(action);
        return record;
    }
    if (std::holds_alternative<tc::Label>(content)) return tb::Label{};
    if (std::holds_alternative<tc::Separator>(content)) return tb::Separator{};
    // Whatever alternative was not tested above ends as a button, so a new kind of content needs
    // its own branch before this line.
    action_id = register_menu_action(action);
    return tb::Button{};
}

// Consumes the item. Its id is needed by the effects made along the way, so it is moved into the
// record only at the end.
zezi::ToolbarRecord toolbar_record(ToolbarItem item, zezi::ToolbarTarget target, std::uint8_t region)
{
    zezi::ToolbarRecord record;
    record.label = item.label ? item.label->get_untracked() : std::string();
    record.content = convert_content(std::move(item.content), item.action, target, item.id, record.action);
    if (item.enabled_when) {
        // Read untracked so that the caller does not come to depend on the condition. The effect
        // below is what tracks it, and a change then costs one SetEnabled instead of a new
        // conversion.
        const bool enabled = duro_vereveza::untracked([&] { return (*item.enabled_when)(); });
        record.enabled = enabled;
        // Effects run once when created, before the record reaches the shell: a
        // first update would be lost, so the record's value seeds the last one sent.
        follow<bool>(target, item.id, [when = item.enabled_when] { return (*when)(); }, enabled,
                     [](bool v) { return tu::SetEnabled{static_cast<std::uint8_t>(v)}; });
    } else {
        // The fixed flag counts only when the item has no condition.
        record.enabled = item.enabled;
    }
    if (item.hint) record.tooltip = item.hint->get_untracked();
    record.icon = record_icon(item.icon);
    record.flag_a = item.flag_a;
    record.flag_b = item.flag_b;
    record.region = region;
    record.placement = item.placement;
    record.id = std::move(item.id);
    return record;
}

// Takes the vector by value so that each item can be moved out of it; the records keep the items'
// order.
std::vector<zezi::ToolbarRecord> convert_all(std::vector<ToolbarItem> items, zezi::ToolbarTarget target,
                                             std::uint8_t region)
{
    std::vector<zezi::ToolbarRecord> records;
    records.reserve(items.size());
    for (ToolbarItem& item : items) records.push_back(toolbar_record(std::move(item), target, region));
    return records;
}

// Converts the list anew on every change of what it reads or of the locale;
// each run's effects live under an owner of their own until the next run.
void follow_list(std::uint64_t seq, SharedFn<std::vector<ToolbarItem>> list, zezi::ToolbarTarget target,
                 std::uint8_t region)
{
    namespace dv = duro_vereveza;
    const dv::OwnerKey list_owner = dv::owner_new();
    // Shared by the cleanup and the effect, which both outlive this call. It holds the owner of
    // the latest run, and is empty before the first run and after the cleanup.
    auto run_owner = std::make_shared<std::optional<dv::OwnerKey>>();
    dv::with_owner(list_owner, [&] {
        dv::on_cleanup([run_owner] {
            // Emptying the slot before the disposal keeps the same owner from being disposed
            // twice.
            if (auto previous = std::exchange(*run_owner, std::nullopt)) dv::owner_dispose(*previous);
        });
        piece_effect(Priority::Structure, [seq, list, target, region, run_owner] {
            // Read only to subscribe: the labels are read untracked below, so a change of locale
            // would otherwise not reach them.
            static_cast<void>(zezi_l10n::current_locale_signal().get());
            std::vector<ToolbarItem> items = (*list)();
            // Placed under the root rather than the current owner, so that the exchange below and
            // the cleanup above decide when it goes.
            const dv::OwnerKey fresh = dv::owner_new_child_of(dv::root_owner());
            // Only the list closure and the locale may rerun this effect. Tracked, the states read
            // during conversion would rebuild the whole list on each flip of a toggle.
            std::vector<zezi::ToolbarRecord> records = dv::untracked(
                [&] { return dv::with_owner(fresh, [&] { return convert_all(std::move(items), target, region); }); });
            // The old run's effects end once the new records exist and before the shell receives
            // them.
            if (auto previous = std::exchange(*run_owner, fresh)) dv::owner_dispose(*previous);
            dv::untracked([&] { zezi::toolbar_replace_items(seq, std::move(records)); });
        });
    });
}

}  // namespace

void toolbar_add_items(zezi::ToolbarTarget target, ToolbarItems items)
{
    const zezi::ToolbarGate gate = zezi::toolbar_scope_gate();
    const std::uint8_t region = zezi::toolbar_scope_region();
    std::uint64_t seq = 0;
    if (const std::vector<ToolbarItem>* fixed = items.fixed()) {
        seq = zezi::toolbar_add_items(target, convert_all(*fixed, target, region), gate);
    } else {
        // The set is registered empty because follow_list needs its number; the effect's first run
        // then fills it through toolbar_replace_items.
        seq = zezi::toolbar_add_items(target, {}, gate);
        follow_list(seq, *items.closure(), target, region);
    }
    if (gate) {
        // The gate is called for its subscription alone and its answer dropped, since the set was
        // registered together with the gate. A change therefore only asks for a refresh and
        // converts no items.
        piece_effect(Priority::Structure, [gate] {
            static_cast<void>((*gate)());
            duro_vereveza::untracked([] { zezi::toolbar_refresh(); });
        });
    }
    // Ties the set to the owner current at the call: disposing that owner takes the set out of the
    // toolbar.
    duro_vereveza::on_cleanup([seq] { zezi::toolbar_remove_items(seq); });
}

ToolbarItem sidebar_toggle_item(zezi::NodeKey navigation_node)
{
    ToolbarItem item;
    item.id = "zezi.sidebar-toggle";
    item.label = TextSource(zezi_l10n::translate("zezi-toggle-sidebar"));
    item.icon = ItemIcon(std::uint8_t{20});
    // The handler keeps the node's key by value, so it does not depend on the item staying alive.
    item.action = zezi::menu_handler([navigation_node] { zezi::toolbar_toggle_sidebar(navigation_node); });
    item.placement = 1;
    return item;
}

// Works on its own copy and replaces an icon set earlier; the other fields pass through unchanged.
ToolbarItem toolbar_item_symbol(ToolbarItem item, std::uint8_t symbol)
{
    item.icon = ItemIcon(symbol);
    return item;
}

}  // namespace zezi_pieces
