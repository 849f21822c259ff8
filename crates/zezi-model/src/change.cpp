/*
 * Keeps the change-recording state of one thread and carries each table change to its observers,
 * the open group and the watchers. A write arrives through `record_change`, or by path alone
 * through `record_path_change`; the record is built only when a group is open or an observer is
 * registered. Observers see it first, then the group takes it, and the watchers are notified last,
 * even when nothing was recorded.
 */
#include "zezi_model/change.hpp"

#include "thread_state.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_model/watch.hpp"

namespace zezi_model {

namespace detail {

namespace {
// Stays readable after the state's destructor ran (trivially destructible).
thread_local bool state_destroyed = false;
}  // namespace

ModelThreadState::~ModelThreadState() { state_destroyed = true; }

ModelThreadState& model_state()
{
    // Tested before the thread-local below is touched, since that object must not be used once its
    // destructor has run.
    if (state_destroyed) zezi::panic("model state used after its thread's state was destroyed");
    thread_local ModelThreadState state;
    return state;
}

bool model_state_alive() { return !state_destroyed; }

}  // namespace detail

using detail::model_state;

ChangeOrigin current_origin() { return model_state().origin; }

OriginScope::OriginScope(ChangeOrigin origin) : m_saved(model_state().origin) { model_state().origin = origin; }

OriginScope::~OriginScope() { model_state().origin = m_saved; }

bool changes_observed()
{
    // When this is false, table writes skip copying values, and their records carry empty ones.
    const auto& state = model_state();
    return state.live_stores > 0 || state.observation_forced;
}

bool recording_suspended() { return model_state().recording_suspended; }

bool has_change_observers() { return !model_state().observers.borrow()->empty(); }

std::uint64_t next_observer_id() { return model_state().next_observer_id++; }

void register_change_observer(std::uint64_t id, ChangeCallback callback)
{
    model_state().observers.borrow_mut()->push_back(
        detail::ChangeObserver{id, std::make_shared<ChangeCallback>(std::move(callback))});
}

void model_registry_remove(std::uint64_t id)
{
    auto observers = model_state().observers.borrow_mut();
    std::erase_if(*observers, [id](const detail::ChangeObserver& o) { return o.id == id; });
}

void call_change_observers(const ChangeRecord& record)
{
    // Callbacks run from a copy, with the borrow released, so they may register or remove
    // observers. One added meanwhile misses this record; one removed meanwhile still receives it.
    std::vector<std::shared_ptr<ChangeCallback>> snapshot;
    {
        auto observers = model_state().observers.borrow();
        snapshot.reserve(observers->size());
        for (const auto& o : *observers) snapshot.push_back(o.callback);
    }
    for (auto& callback : snapshot) {
        (*callback)(record);
        callback.reset();
    }
}

void push_pending_change(ChangeRecord record)
{
    auto group = model_state().open_group.borrow_mut();
    // Checked again here because the caller may have come in for its observers alone; without a
    // group the record is dropped.
    if (group->has_value()) (*group)->push_back(std::move(record));
}

namespace {
bool group_open() { return model_state().open_group.borrow()->has_value(); }
}  // namespace

void record_change(std::vector<std::uint64_t> path, std::string_view label, std::uint8_t kind,
                   SharedValue old_value, SharedValue new_value, ChildRef notice)
{
    if (!recording_suspended() && (group_open() || has_change_observers())) {
        ChangeRecord record{std::move(path), label, std::move(old_value), std::move(new_value), current_origin(), kind};
        call_change_observers(record);
        push_pending_change(std::move(record));
    }
    notify_watchers(notice);
}

void record_path_change(const std::vector<std::uint64_t>& path, std::string_view label, std::uint8_t kind)
{
    if (path.empty()) return;
    // Walks the path down to the deepest interned node. For {7, 42, 9} with both nodes found, the
    // notice is 9 under the row's node; if 42 has no node, it is 42 under the table's node.
    ChildRef notice{RowKey{}, path.back()};
    RowKey current{};
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        auto node = find_node(ChildRef{current, path[i]});
        if (!node) {
            notice = ChildRef{current, path[i]};
            break;
        }
        current = *node;
        notice = ChildRef{current, path.back()};
    }
    if (group_open() || has_change_observers()) {
        ChangeRecord record{path, label, {}, {}, current_origin(), kind};
        call_change_observers(record);
        push_pending_change(std::move(record));
    }
    notify_watchers(notice);
}

void notify_field_changed(std::uint64_t table_tag, InternedKey row, std::uint64_t field, std::string_view name)
{
    record_path_change({table_tag, row, field}, name, kind_field);
}

void live_store_added() { ++model_state().live_stores; }

void live_store_removed()
{
    auto& state = model_state();
    // An unmatched removal leaves the count at zero.
    if (state.live_stores > 0) --state.live_stores;
}

}  // namespace zezi_model
