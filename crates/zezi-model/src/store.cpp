#include "zezi_model/store.hpp"

#include <algorithm>
#include <set>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "thread_state.hpp"
#include "zezi_base/panic.hpp"

namespace zezi_model {

namespace dv = duro_vereveza;

namespace {

// What the search for the rows a removed row takes with it weighs in a step: the
// taken rows' keys are read and loaded as a removal loads them.
constexpr std::size_t kSearchWeight = 2;

// What a record changes: one field, or (an empty name) the whole row.
std::tuple<std::uint64_t, InternedKey, std::string_view> touched_key(const ChangeRecord& record)
{
    const bool field = record.kind == kind_field && record.path.size() == 3;
    return {record.path[0], record.path[1], field ? record.label : std::string_view()};
}

}  // namespace

std::string default_label_format(std::string_view label)
{
    std::string out(label);
    for (char& c : out) {
        if (c == '-' || c == '_') c = ' ';
    }
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
}

ModelStore::ModelStore(std::uint64_t depth, dv::Signal<bool> can_undo_, dv::Signal<bool> can_redo_,
                       dv::Signal<std::string> undo_label_, dv::Signal<std::string> redo_label_)
    : can_undo(can_undo_),
      can_redo(can_redo_),
      undo_label(std::move(undo_label_)),
      redo_label(std::move(redo_label_)),
      m_depth(depth == 0 ? 1 : depth),
      m_label_format(std::function<std::string(std::string_view)>(default_label_format))
{
}

ModelStore::~ModelStore()
{
    if (!detail::model_state_alive()) return;
    if (m_observer_id) model_registry_remove(*m_observer_id);
    live_store_removed();
}

std::shared_ptr<ModelStore> model_store_new(std::uint64_t depth)
{
    const dv::OwnerKey owner = dv::owner_new_root();
    auto signals = dv::with_owner(owner, [] {
        return std::tuple{dv::signal_new(false), dv::signal_new(false), dv::signal_new(std::string()),
                          dv::signal_new(std::string())};
    });
    std::shared_ptr<ModelStore> store(new ModelStore(depth, std::get<0>(signals), std::get<1>(signals),
                                                     std::get<2>(signals), std::get<3>(signals)));
    store->m_self = store;
    live_store_added();
    const std::uint64_t id = next_observer_id();
    store->m_observer_id = id;
    std::weak_ptr<ModelStore> weak = store;
    register_change_observer(id, [weak](const ChangeRecord& record) {
        if (auto s = weak.lock()) s->on_change(record);
    });
    dv::on_turn_end([weak] {
        if (auto s = weak.lock()) close_group(*s);
    });
    return store;
}

void ModelStore::register_appliers(std::uint64_t table_tag, TableAppliers appliers)
{
    auto registry = m_appliers.borrow_mut();
    (*registry)[table_tag] = std::move(appliers);
}

std::optional<UndoEntry> ModelStore::newest_entry() const
{
    auto history = m_history.borrow();
    if (history->empty()) return std::nullopt;
    return history->back();
}

void ModelStore::on_change(const ChangeRecord& record)
{
    if (m_taking.entry && m_state == State::Undoing) {
        take(record);
        return;
    }
    if (m_state != State::Idle || record.origin || record.path.empty()) return;
    if (!m_appliers.borrow()->contains(record.path[0])) return;
    if (record.path.size() == 1) {
        clear_history();
        return;
    }
    if (record.path[1] == all_rows_marker) return;
    if (record.kind == kind_field && record.path.size() != 2 && !record.old_value) return;
    ChangeRecord copy{record.path, record.label, record.old_value, record.new_value, std::nullopt, record.kind};
    const bool first = m_pending.borrow()->empty();
    m_pending.borrow_mut()->push_back(std::move(copy));
    // The group closes when the turn ends, even when the change wakes no effect
    // (a row nothing shows): else it would join the user's next change.
    if (first) dv::request_turn_end();
    // The batches of the long edit an undo waits for are part of what it undoes.
    const bool of_long_edit = m_long_edit && m_long_edit->in_group;
    if (m_replay && !of_long_edit) m_replay->touched[touched_key(record)] = m_replay->entry.records.size();
}

class ModelStore::TakingScope {
public:
    TakingScope(ModelStore& store, UndoEntry* entry) : m_store(store), m_saved(store.m_taking)
    {
        store.m_taking = Taking{entry, 0, std::nullopt};
    }
    ~TakingScope() { m_store.m_taking = m_saved; }
    TakingScope(const TakingScope&) = delete;
    TakingScope& operator=(const TakingScope&) = delete;

private:
    ModelStore& m_store;
    Taking m_saved;
};

void ModelStore::take(const ChangeRecord& record)
{
    if (record.path.size() < 2 || record.path[1] == all_rows_marker) return;
    // The undo of a record changes that record's row itself: of those changes only
    // the row's removal is taken, the row as it stood.
    if (m_taking.row && m_taking.row->first == record.path[0] && m_taking.row->second == record.path[1] &&
        record.kind != kind_remove)
        return;
    const bool row = record.path.size() == 2 && (record.kind == kind_insert || record.kind == kind_remove);
    const bool field = record.path.size() == 3 && record.kind == kind_field;
    // Only what can be given back: a removed row's snapshot, a field's earlier value.
    if (!(row || field) || (record.kind != kind_insert && !record.old_value)) return;
    if (!m_appliers.borrow()->contains(record.path[0])) return;
    UndoEntry& entry = *m_taking.entry;
    entry.taken.push_back(
        ChangeRecord{record.path, record.label, record.old_value, record.new_value, std::nullopt, record.kind});
    if (!std::exchange(m_taking.fresh, false) && !entry.taken_at.empty() && entry.taken_at.back().first == m_taking.at)
        ++entry.taken_at.back().second;
    else
        entry.taken_at.emplace_back(m_taking.at, 1);
}

namespace {

// The change that gives back what `record` took, replayed forwards.
ChangeRecord given_back(ChangeRecord record)
{
    if (record.kind == kind_field) {
        std::swap(record.old_value, record.new_value);
    } else if (record.kind == kind_remove) {
        record.kind = kind_insert;
        record.new_value = std::exchange(record.old_value, SharedValue());
    } else if (record.old_value) {
        std::swap(record.old_value, record.new_value);  // a replaced row put back
    } else {
        record.kind = kind_remove;
        record.old_value = std::exchange(record.new_value, SharedValue());
    }
    return record;
}

// A command's records, closed below the user's entries newer than `command`: a
// row those entries changed that a record removes or replaces, or a field of
// theirs it sets again, takes their changes of it (in the order made) just before
// the record, out of their entries. Undone, the command leaves the row as it was
// before them; their own undo and redo leave alone the row the command took. An
// entry left with nothing goes, so that no undo or redo does nothing.
RecordList after_newer_changes(std::deque<UndoEntry>& history, std::uint64_t command, RecordList records)
{
    auto newer = std::find_if(history.begin(), history.end(), [&](const UndoEntry& e) { return e.serial > command; });
    if (newer == history.end()) return records;
    using Row = std::pair<std::uint64_t, InternedKey>;
    const auto row_of = [](const ChangeRecord& r) { return Row{r.path[0], r.path[1]}; };
    const auto whole = [](const ChangeRecord& r) { return r.path.size() == 2 && r.kind != kind_field; };
    // Per row: whether a record takes it whole, and the fields records set.
    std::map<Row, std::pair<bool, std::set<std::vector<std::uint64_t>>>> taken;
    for (const ChangeRecord& record : records) {
        if (record.path.size() < 2) continue;
        auto& [all, fields] = taken[row_of(record)];
        if (whole(record)) all = true;
        else fields.insert(record.path);
    }
    const auto moved = [&](const ChangeRecord& change) {
        if (change.path.size() < 2) return false;
        const auto at = taken.find(row_of(change));
        return at != taken.end() && (at->second.first || (!whole(change) && at->second.second.contains(change.path)));
    };
    std::map<Row, std::vector<ChangeRecord>> made;
    while (newer != history.end()) {
        if (newer->serial <= command || std::none_of(newer->records.begin(), newer->records.end(), moved)) {
            ++newer;
            continue;
        }
        RecordList kept;
        for (const ChangeRecord& change : newer->records) {
            if (moved(change)) made[row_of(change)].push_back(change);
            else kept.push_back(change);
        }
        if (!kept.empty()) {
            (newer++)->records = std::move(kept);
            continue;
        }
        newer = history.erase(newer);
    }
    if (made.empty()) return records;
    RecordList out;
    for (const ChangeRecord& record : records) {
        if (record.path.size() >= 2)
            if (auto at = made.find(row_of(record)); at != made.end()) {
                std::vector<ChangeRecord>& changes = at->second;
                const auto before = [&](const ChangeRecord& change) {
                    return whole(record) || (change.path == record.path && !whole(change));
                };
                for (const ChangeRecord& change : changes)
                    if (before(change)) out.push_back(change);
                std::erase_if(changes, before);
            }
        out.push_back(record);
    }
    return out;
}

}  // namespace

RecordList ModelStore::redo_plan(UndoEntry& entry)
{
    RecordList plan;
    if (entry.taken.empty()) return plan;
    const std::size_t n = entry.records.size();
    // Read once, each record moved into the plan: an undo of many feeds took tens
    // of thousands of rows.
    std::vector<ChangeRecord> taken = entry.taken.extract();
    // Runs are in the order taken, the undo going from the last record to the first.
    std::vector<std::size_t> starts;
    starts.reserve(entry.taken_at.size());
    std::size_t start = 0;
    for (const auto& [at, count] : entry.taken_at) starts.push_back(std::exchange(start, start + count));
    // Each run is given back as a group, so that a redo in steps cuts between runs:
    // what one step of the undo took (articles with their bodies and tags) comes
    // back in one step, one flush.
    const auto give_back = [&](std::size_t run) {
        RecordList group;
        for (std::size_t i = starts[run] + entry.taken_at[run].second; i-- > starts[run];)
            group.push_back(given_back(std::move(taken[i])));
        plan.append(std::move(group));
    };
    // Rows taken before any record (a stepwise removal's takes) come back whole,
    // as they stood: the entry's own records of them would only be overwritten.
    using Row = std::pair<std::uint64_t, InternedKey>;
    std::vector<Row> whole;
    for (std::size_t run = 0; run < entry.taken_at.size() && entry.taken_at[run].first == n; ++run)
        for (std::size_t i = starts[run]; i < starts[run] + entry.taken_at[run].second; ++i)
            if (taken[i].kind == kind_remove) whole.emplace_back(taken[i].path[0], taken[i].path[1]);
    std::sort(whole.begin(), whole.end());
    std::size_t run = entry.taken_at.size();
    for (std::size_t i = 0; i < n; ++i) {
        ChangeRecord record = entry.records[i];
        const bool keyed = record.path.size() >= 2;
        bool back_whole = keyed && std::binary_search(whole.begin(), whole.end(), Row{record.path[0], record.path[1]});
        if (run > 0 && entry.taken_at[run - 1].first == i) {
            --run;
            // A row the record inserted, removed by its undo: it comes back as it stood.
            for (std::size_t t = starts[run]; !back_whole && t < starts[run] + entry.taken_at[run].second; ++t) {
                const ChangeRecord& took = taken[t];
                back_whole = record.kind == kind_insert && took.kind == kind_remove && keyed &&
                             took.path[0] == record.path[0] && took.path[1] == record.path[1];
            }
            give_back(run);
        }
        if (!back_whole) plan.push_back(std::move(record));
    }
    while (run > 0) give_back(--run);
    return plan;
}

void close_group(ModelStore& store)
{
    RecordList records = std::exchange(*store.m_pending.borrow_mut(), {});
    const bool of_long_edit = store.m_long_edit && std::exchange(store.m_long_edit->in_group, false);
    if (records.empty()) return;
    if (of_long_edit && store.m_replay && store.m_replay->waiting) {
        UndoEntry& entry = store.m_replay->entry;
        if (entry.records.empty()) entry.name = records.front().label;
        entry.records.append(std::move(records));
        store.refresh_history_signals();
        return;
    }
    std::uint64_t serial = 0;
    if (of_long_edit && store.m_long_edit->command) {
        // One entry for the whole command, in its place among the user's entries.
        const std::uint64_t command = *store.m_long_edit->command;
        serial = command;
        const std::string_view name = records.front().label;
        records = after_newer_changes(*store.m_history.borrow_mut(), command, std::move(records));
        auto history = store.m_history.borrow_mut();
        auto at = std::find_if(history->begin(), history->end(), [&](const UndoEntry& e) { return e.serial == command; });
        if (at != history->end()) {
            at->records.append(std::move(records));
        } else {
            at = history->end();
            while (at != history->begin() && std::prev(at)->serial > command) --at;
            UndoEntry entry;
            entry.name = name;
            entry.records = std::move(records);
            entry.serial = command;
            history->insert(at, std::move(entry));
            while (history->size() > store.m_depth) history->pop_front();
        }
    } else {
        auto history = store.m_history.borrow_mut();
        const bool extend = of_long_edit && store.m_long_edit->entry && !history->empty() &&
                            history->back().serial == *store.m_long_edit->entry && store.m_redo.borrow()->empty();
        if (extend) {
            serial = history->back().serial;
            history->back().records.append(std::move(records));
        } else {
            UndoEntry entry;
            entry.name = records.front().label;
            entry.records = std::move(records);
            entry.serial = serial = ++store.m_next_serial;
            if (of_long_edit) store.m_long_edit->entry = entry.serial;
            history->push_back(std::move(entry));
            while (history->size() > store.m_depth) history->pop_front();
        }
    }
    if (store.m_replay) {
        store.m_replay->newer = true;
        if (store.m_replay->undo && store.m_replay->ended == 0) store.m_replay->ended = serial;
    }
    store.end_redo(serial);
    store.refresh_history_signals();
}

bool ModelStore::redo_wanted(std::uint64_t ended) const { return !m_redo_asked.empty() && *m_redo_asked.begin() < ended; }

void ModelStore::keep_undone(UndoEntry entry, std::uint64_t ended)
{
    if (ended == 0) m_redo.borrow_mut()->push_back(std::move(entry));
    else if (redo_wanted(ended)) m_ended_redo.emplace_back(std::move(entry), ended);
}

void ModelStore::end_redo(std::uint64_t serial)
{
    auto redo = m_redo.borrow_mut();
    if (redo_wanted(serial))
        for (UndoEntry& entry : *redo) m_ended_redo.emplace_back(std::move(entry), serial);
    redo->clear();
}

void model_long_edit_begin(ModelStore& store, std::function<void()> finish, std::optional<std::uint64_t> command)
{
    if (store.m_long_edit) zezi::panic("a long edit is already open in this model store");
    model_replay_finish(store);
    store.m_long_edit = ModelStore::LongEdit{std::move(finish), std::nullopt, false, command};
}

std::uint64_t model_reserve_serial(ModelStore& store)
{
    close_group(store);
    return ++store.m_next_serial;
}

void model_long_edit_step(ModelStore& store)
{
    if (!store.m_long_edit) return;
    // What is pending so far is the user's own: an entry of its own, never part of the edit's.
    if (!store.m_long_edit->in_group) close_group(store);
    store.m_long_edit->in_group = true;
}

void model_long_edit_end(ModelStore& store)
{
    if (!store.m_long_edit) return;
    if (store.m_long_edit->in_group) close_group(store);
    store.m_long_edit.reset();
    if (!store.m_replay || !store.m_replay->waiting) return;
    store.m_replay->waiting = false;
    if (store.m_replay->entry.records.empty()) {
        // The rest of the edit wrote nothing: nothing to take back.
        store.m_replay.reset();
        store.refresh_history_signals();
        return;
    }
    dv::post_to_main([weak = store.m_self, serial = store.m_replay->serial] {
        if (auto s = weak.lock()) s->replay_step(serial);
    });
}

void ModelStore::finish_long_edit()
{
    if (!m_long_edit) return;
    // Moved out first: the finish ends the edit, which drops the closure it runs in.
    std::function<void()> finish = std::move(m_long_edit->finish);
    if (finish) finish();
    model_long_edit_end(*this);
}

void ModelStore::clear_history()
{
    if (m_replay) m_replay->keep = false;
    m_history.borrow_mut()->clear();
    m_redo.borrow_mut()->clear();
    m_ended_redo.clear();
    m_pending.borrow_mut()->clear();
    refresh_history_signals();
}

void ModelStore::refresh_history_signals()
{
    std::string next_undo;
    std::string next_redo;
    bool has_undo = false;
    bool has_redo = false;
    {
        auto format = m_label_format.borrow();
        // A replay under way counts as ended: its entry is where it will go.
        const bool redoing = m_replay && !m_replay->undo && m_replay->keep;
        const bool undoing = m_replay && m_replay->undo && m_replay->keep && !m_replay->ended;
        {
            auto history = m_history.borrow();
            has_undo = !history->empty() || redoing;
            if (redoing && !m_replay->newer) next_undo = (*format)(m_replay->entry.name);
            else if (!history->empty()) next_undo = (*format)(history->back().name);
        }
        {
            auto redo = m_redo.borrow();
            has_redo = !redo->empty() || undoing;
            if (undoing) next_redo = (*format)(m_replay->entry.name);
            else if (!redo->empty()) next_redo = (*format)(redo->back().name);
        }
    }
    dv::signal_set_if_changed(can_undo, has_undo);
    dv::signal_set_if_changed(undo_label, std::move(next_undo));
    dv::signal_set_if_changed(can_redo, has_redo);
    dv::signal_set_if_changed(redo_label, std::move(next_redo));
}

void ModelStore::apply_record(const ChangeRecord& record, bool undo)
{
    if (record.path.size() < 2) return;
    auto registry = m_appliers.borrow();
    auto it = registry->find(record.path[0]);
    if (it == registry->end()) return;
    const TableAppliers& appliers = it->second;
    const InternedKey key = record.path[1];
    const SharedValue& value = undo ? record.old_value : record.new_value;
    switch (record.kind) {
    case kind_field:
        if (value) appliers.set_field(key, record.label, value);
        break;
    case kind_insert:
        // An insert that replaced a row carries that row as its old value: undo puts
        // it back instead of removing the key.
        if (undo) {
            if (value) appliers.insert_row(key, value);
            else appliers.remove_row(key);
        } else if (value) {
            appliers.insert_row(key, value);
        }
        break;
    case kind_remove:
        if (undo) {
            if (value) appliers.insert_row(key, value);
        } else {
            appliers.remove_row(key);
        }
        break;
    default:
        break;
    }
}

void ModelStore::load_rows_of(const UndoEntry& entry, bool undo, std::size_t from, std::size_t to)
{
    std::unordered_map<std::uint64_t, std::vector<InternedKey>> keys;
    const std::size_t n = entry.records.size();
    for (std::size_t i = from; i < to; ++i) {
        const ChangeRecord& record = entry.records[undo ? n - 1 - i : i];
        if (record.kind == kind_field && record.path.size() >= 2) keys[record.path[0]].push_back(record.path[1]);
    }
    std::vector<std::pair<std::function<void(std::span<const InternedKey>)>, std::vector<InternedKey>>> loads;
    {
        auto registry = m_appliers.borrow();
        for (auto& [table, list] : keys) {
            auto it = registry->find(table);
            if (it == registry->end() || !it->second.load_rows) continue;
            std::sort(list.begin(), list.end());
            list.erase(std::unique(list.begin(), list.end()), list.end());
            loads.emplace_back(it->second.load_rows, std::move(list));
        }
    }
    for (auto& [load, list] : loads) load(list);
}

// Sets the store's state and the origin label for one replay and puts both back on
// every exit; a replay that fails drops its entry and still leaves the store idle
// with signals that match its stacks.
struct ModelStore::Replay {
    ModelStore& store;
    OriginScope origin;
    Replay(ModelStore& s, State state, std::string_view label) : store(s), origin(label) { store.m_state = state; }
    ~Replay()
    {
        store.m_state = State::Idle;
        if (std::uncaught_exceptions() > 0) {
            try {
                store.refresh_history_signals();
            } catch (...) {
                // Already unwinding from the replay's own failure; that one is reported.
            }
        }
    }
};

void ModelStore::replay_records(const UndoEntry& entry, bool undo, std::size_t from, std::size_t to, const Touched* skip)
{
    load_rows_of(entry, undo, from, to);
    Replay guard(*this, undo ? State::Undoing : State::Redoing, undo ? "undo" : "redo");
    const std::size_t n = entry.records.size();
    // A field record gives way to a change of that field or of its whole row; a
    // row's insert or removal to any change of the row.
    const auto skipped = [&](const ChangeRecord& record, std::size_t index) {
        const auto [table, key, field] = touched_key(record);
        for (auto at = skip->lower_bound({table, key, std::string_view()});
             at != skip->end() && std::get<0>(at->first) == table && std::get<1>(at->first) == key; ++at) {
            const std::string_view changed = std::get<2>(at->first);
            if ((field.empty() || changed.empty() || changed == field) && index < at->second) return true;
        }
        return false;
    };
    dv::batch([&] {
        for (std::size_t i = from; i < to; ++i) {
            const std::size_t index = undo ? n - 1 - i : i;
            const ChangeRecord& record = entry.records[index];
            if (skip && !skip->empty() && record.path.size() >= 2 && skipped(record, index)) continue;
            if (m_taking.entry) {
                m_taking.at = index;
                m_taking.row.reset();
                if (record.path.size() >= 2) m_taking.row = std::pair(record.path[0], record.path[1]);
            }
            apply_record(record, undo);
        }
    });
}

ModelStore::Removed ModelStore::removed_rows(const UndoEntry& entry, bool undo)
{
    // Undo removes what was inserted new, redo what was removed.
    std::vector<std::pair<std::uint64_t, InternedKey>> rows;
    entry.records.for_each([&](const ChangeRecord& record, InternedKey key) {
        if (record.path.size() != 2 || key == all_rows_marker) return;
        if (undo ? record.kind == kind_insert && !record.old_value : record.kind == kind_remove)
            rows.emplace_back(record.path[0], key);
    });
    // In replay order: an undo replays the entry from its last record.
    if (undo) std::reverse(rows.begin(), rows.end());
    Removed removed;
    for (const auto& [table, key] : rows) {
        auto at = std::find_if(removed.begin(), removed.end(), [&](const auto& t) { return t.first == table; });
        if (at == removed.end()) at = removed.insert(removed.end(), {table, {}});
        at->second.push_back(key);
    }
    return removed;
}

std::vector<std::pair<std::uint64_t, InternedKey>> ModelStore::removal_takes(
    std::uint64_t table, std::span<const InternedKey> keys, std::set<std::pair<std::uint64_t, InternedKey>>& seen)
{
    std::function<std::vector<std::pair<std::uint64_t, InternedKey>>(std::span<const InternedKey>)> takes;
    {
        auto registry = m_appliers.borrow();
        if (auto it = registry->find(table); it != registry->end()) takes = it->second.removal_takes;
    }
    if (!takes) return {};
    auto out = takes(keys);
    // A row taken by more than one removal goes once, at its first place.
    std::erase_if(out, [&](const auto& take) { return !seen.insert(take).second; });
    return out;
}

void ModelStore::skip_taken(const Removed& removed, const std::set<std::pair<std::uint64_t, InternedKey>>& seen,
                            std::size_t records, Touched& skip)
{
    // The entry's own records of a row taken first (an unsubscribe's removals of
    // the articles, redone) would only remove it again: the replay skips them.
    for (const auto& [table, keys] : removed)
        for (InternedKey key : keys)
            if (seen.contains({table, key})) skip[{table, key, std::string_view()}] = records;
}

void ModelStore::plan_step(SteppedReplay& r)
{
    TakesPlan& plan = *r.plan;
    for (std::size_t weight = 0; plan.table < plan.removed.size() && weight < m_replay_step;) {
        const auto& [table, keys] = plan.removed[plan.table];
        if (!takes_rows(table)) {
            ++plan.table;
            continue;
        }
        const std::size_t count =
            std::min(keys.size() - plan.key, std::max<std::size_t>(1, (m_replay_step - weight) / kSearchWeight));
        auto more = removal_takes(table, std::span(keys).subspan(plan.key, count), plan.seen);
        // The rows of tables that take nothing are removed with the rows that take them.
        std::erase_if(more, [&](const auto& take) { return !takes_rows(take.first); });
        r.takes.insert(r.takes.end(), more.begin(), more.end());
        weight += count * kSearchWeight;
        plan.key += count;
        if (plan.key == keys.size()) {
            ++plan.table;
            plan.key = 0;
        }
    }
    if (plan.table < plan.removed.size()) return;
    skip_taken(plan.removed, plan.seen, r.entry.records.size(), r.touched);
    r.take_step = take_step(r.takes.size(), plan.seen.size());
    r.plan.reset();
}

std::size_t ModelStore::take_step(std::size_t takes, std::size_t rows) const
{
    return std::max<std::size_t>(1, m_replay_step / 2 * takes / std::max<std::size_t>(1, rows));
}

bool ModelStore::takes_rows(std::uint64_t table) const
{
    auto registry = m_appliers.borrow();
    const auto it = registry->find(table);
    return it != registry->end() && static_cast<bool>(it->second.removal_takes);
}

void ModelStore::remove_takes(const std::vector<std::pair<std::uint64_t, InternedKey>>& takes, bool undo,
                              std::size_t from, std::size_t to)
{
    Replay guard(*this, undo ? State::Undoing : State::Redoing, undo ? "undo" : "redo");
    using Takes = std::vector<std::pair<std::uint64_t, InternedKey>>;
    const auto remove_run = [&](std::uint64_t table, std::span<const InternedKey> keys) {
        std::function<void(std::span<const InternedKey>)> remove;
        {
            auto registry = m_appliers.borrow();
            if (auto it = registry->find(table); it != registry->end()) remove = it->second.remove_rows;
        }
        if (remove) remove(keys);
    };
    // Each run of one table's rows in one go.
    const auto remove_runs = [&](const Takes& rows) {
        for (std::size_t i = 0; i < rows.size();) {
            std::size_t last = i;
            std::vector<InternedKey> keys;
            while (last < rows.size() && rows[last].first == rows[i].first) keys.push_back(rows[last++].second);
            remove_run(rows[i].first, keys);
            i = last;
        }
    };
    dv::batch([&] {
        for (std::size_t i = from; i < to;) {
            std::size_t end = i;
            std::vector<InternedKey> keys;
            while (end < to && takes[end].first == takes[i].first) keys.push_back(takes[end++].second);
            std::function<Takes(std::span<const InternedKey>)> taken;
            {
                auto registry = m_appliers.borrow();
                if (auto it = registry->find(takes[i].first); it != registry->end()) taken = it->second.removal_takes;
            }
            // What these rows take that takes nothing itself (their bodies) goes in
            // this step, before them; what takes more went in steps of its own.
            if (taken) {
                Takes along = taken(keys);
                std::erase_if(along, [&](const auto& take) { return takes_rows(take.first); });
                remove_runs(along);
            }
            remove_run(takes[i].first, keys);
            i = end;
        }
    });
}

void ModelStore::replay_positions(SteppedReplay& r, std::size_t from, std::size_t to)
{
    const TakingScope taking(*this, r.undo ? &r.entry : nullptr);
    const std::size_t taken = r.takes.size();
    if (r.undo) m_taking.at = r.entry.records.size();
    if (from < taken) remove_takes(r.takes, r.undo, from, std::min(to, taken));
    if (to > taken) replay_records(r.entry, r.undo, std::max(from, taken) - taken, to - taken, &r.touched);
}

void ModelStore::replay(UndoEntry entry, bool undo, Touched skip, std::uint64_t newer)
{
    std::optional<RecordList> own_records;
    if (!undo && !entry.taken.empty()) {
        own_records = std::exchange(entry.records, redo_plan(entry));
        // Left alone as the user's later changes are: every record, of the plan now.
        for (auto& [touched, before] : skip) before = entry.records.size();
    }
    entry.taken.clear();
    entry.taken_at.clear();
    const std::size_t n = entry.records.size();
    std::vector<std::pair<std::uint64_t, InternedKey>> takes;
    Touched taken = skip;
    std::size_t rows = 0;
    std::optional<TakesPlan> plan;
    if (m_replay_step != 0) {
        Removed removed = removed_rows(entry, undo);
        std::size_t weight = 0;
        for (const auto& [table, keys] : removed)
            if (takes_rows(table)) weight += keys.size() * kSearchWeight;
        if (weight > m_replay_step) {
            // Finding what many removals take is a long search of its own.
            plan = TakesPlan{.removed = std::move(removed)};
        } else {
            std::set<std::pair<std::uint64_t, InternedKey>> seen;
            for (const auto& [table, keys] : removed) {
                auto more = removal_takes(table, keys, seen);
                takes.insert(takes.end(), more.begin(), more.end());
            }
            skip_taken(removed, seen, n, taken);
            // The rows of tables that take nothing are removed with the rows that take them.
            rows = takes.size();
            std::erase_if(takes, [&](const auto& take) { return !takes_rows(take.first); });
        }
    }
    // A redone entry goes in below the user's entries made after it was asked for.
    std::uint64_t below = 0;
    std::size_t place = 0;
    {
        auto history = m_history.borrow();
        place = history->size();
        while (!undo && newer != 0 && place > 0 && (*history)[place - 1].serial >= newer) --place;
        if (place > 0) below = (*history)[place - 1].serial;
    }
    const auto records_weigh_a_step = [&] {
        std::size_t weight = rows;
        for (std::size_t i = 0; i < n && weight <= m_replay_step; ++i)
            weight += m_row_weights.empty() ? 1 : record_weight(entry.records[i]);
        return weight <= m_replay_step;
    };
    if (m_replay_step == 0 || (!plan && n + rows <= m_replay_step && records_weigh_a_step())) {
        {
            const TakingScope taking(*this, undo ? &entry : nullptr);
            struct Replaying {
                std::optional<std::uint64_t>& at_once;
                ~Replaying() { at_once.reset(); }
            } replaying{m_replaying_at_once};
            m_replaying_at_once = entry.serial;
            replay_records(entry, undo, 0, n, &skip);
        }
        if (own_records) entry.records = std::move(*own_records);
        if (undo) {
            keep_undone(std::move(entry), newer);
        } else {
            auto history = m_history.borrow_mut();
            history->insert(history->begin() + static_cast<std::ptrdiff_t>(place), std::move(entry));
            while (history->size() > m_depth) history->pop_front();
        }
        refresh_history_signals();
        return;
    }
    const std::uint64_t serial = ++m_next_replay;
    const std::size_t step = take_step(takes.size(), rows);
    m_replay = SteppedReplay{std::move(entry),    undo,  0,     below,     newer != 0, true, undo ? newer : 0,
                             std::move(taken),    serial, false, std::move(takes), step, std::move(own_records),
                             std::move(plan)};
    refresh_history_signals();
    replay_step(serial);
}

void ModelStore::replay_step(std::uint64_t serial)
{
    if (!m_replay || m_replay->serial != serial) return;
    SteppedReplay& r = *m_replay;
    const bool planning = r.plan.has_value();
    const std::size_t taken = r.takes.size();
    std::size_t to = r.done;
    try {
        if (planning) {
            plan_step(r);
        } else {
            to = r.done < taken ? takes_step_end(r) : taken + records_step_end(r, r.done - taken);
            replay_positions(r, r.done, to);
        }
    } catch (...) {
        // A failed step drops the entry, as a failed replay at once does.
        m_replay.reset();
        refresh_history_signals();
        if (!m_on_failure) throw;
        m_on_failure(std::current_exception());
        return;
    }
    if (!planning) {
        if (m_after_step) m_after_step();
        // The replay may have been finished by code the step ran (an effect's undo).
        if (!m_replay || m_replay->serial != serial) return;
        const std::size_t from = std::exchange(m_replay->done, to);
        if (to == m_replay->takes.size() + m_replay->entry.records.size()) {
            end_replay();
            return;
        }
        // A redo's plan is read once: what its replayed records hold (the rows
        // given back as they stood) goes step by step, not all at the end.
        if (m_replay->own_records && to > taken)
            m_replay->entry.records.release_values(std::max(from, taken) - taken, to - taken);
    }
    dv::post_to_main([weak = m_self, serial] {
        if (auto store = weak.lock()) store->replay_step(serial);
    });
}

std::size_t ModelStore::row_weight(std::uint64_t table) const
{
    const auto it = m_row_weights.find(table);
    return it == m_row_weights.end() ? 1 : it->second;
}

std::size_t ModelStore::record_weight(const ChangeRecord& record) const
{
    if ((record.kind != kind_insert && record.kind != kind_remove) || record.path.size() != 2) return 1;
    return row_weight(record.path[0]);
}

std::size_t ModelStore::takes_step_end(const SteppedReplay& r) const
{
    // A row removed with its indexes and full-text terms costs about what two
    // field changes cost, unless its table weighs more.
    std::size_t to = r.done;
    for (std::size_t weight = 0; to < r.takes.size(); ++to) {
        const std::size_t w = std::max<std::size_t>(2, row_weight(r.takes[to].first));
        if (to > r.done && weight + w > r.take_step) break;
        weight += w;
    }
    return to;
}

std::size_t ModelStore::records_step_end(const SteppedReplay& r, std::size_t from) const
{
    const UndoEntry& entry = r.entry;
    const bool undo = r.undo;
    const std::size_t n = entry.records.size();
    // A row put back restores the relations and counts of the rows it brings, as
    // its removal's takes changed them: a redo that gives back what its undo took
    // weighs its steps as the undo weighed a step of takes, half a step.
    const std::size_t step = r.own_records ? std::max<std::size_t>(1, m_replay_step / 2) : m_replay_step;
    std::size_t to = std::min(from + step, n);
    if (!m_row_weights.empty()) {
        std::size_t weight = 0;
        for (to = from; to < n; ++to) {
            const std::size_t w = record_weight(entry.records[undo ? n - 1 - to : to]);
            if (to > from && weight + w > step) break;
            weight += w;
        }
    }
    if (to == n) return n;
    // Undo replays the entry backwards: a group's start in the entry is where its
    // replay ends.
    const std::vector<std::size_t>& starts = entry.records.group_starts();
    if (undo) {
        const auto at = std::lower_bound(starts.begin(), starts.end(), n - to);
        if (at != starts.end() && *at < n - from) return n - *at;
    } else {
        const auto at = std::upper_bound(starts.begin(), starts.end(), to);
        if (at != starts.begin() && *std::prev(at) > from) return *std::prev(at);
    }
    return to;
}

void ModelStore::end_replay()
{
    SteppedReplay r = std::move(*m_replay);
    m_replay.reset();
    std::set<std::pair<std::uint64_t, InternedKey>> removed =
        r.undo || !r.newer ? std::set<std::pair<std::uint64_t, InternedKey>>{} : rows_removed_by(r);
    if (r.own_records) r.entry.records = std::move(*r.own_records);
    if (r.keep && r.undo) {
        keep_undone(std::move(r.entry), r.ended);
    } else if (r.keep) {
        auto history = m_history.borrow_mut();
        auto at = history->end();
        while (at != history->begin() && std::prev(at)->serial != r.below) --at;
        at = std::next(history->insert(at, std::move(r.entry)));
        // The user's changes made during the redo of rows it removed then change
        // nothing any more: their undo would find no row, and the undo of the redone
        // entry puts each row back as it stood before them. They go, and so do the
        // entries they leave empty, so that every undo changes what the user sees.
        // A row the user inserted or removed meanwhile is the user's: the replay
        // left it alone.
        for (auto newer = at; newer != history->end() && !removed.empty(); ++newer)
            for (const ChangeRecord& change : newer->records)
                if (change.path.size() == 2 && change.kind != kind_field)
                    removed.erase({change.path[0], change.path[1]});
        if (!removed.empty())
            while (at != history->end()) {
                RecordList kept;
                for (const ChangeRecord& change : at->records)
                    if (change.path.size() < 2 || !removed.contains({change.path[0], change.path[1]}))
                        kept.push_back(change);
                if (kept.empty()) {
                    at = history->erase(at);
                } else {
                    if (kept.size() != at->records.size()) at->records = std::move(kept);
                    ++at;
                }
            }
        while (history->size() > m_depth) history->pop_front();
    }
    refresh_history_signals();
}

std::set<std::pair<std::uint64_t, InternedKey>> ModelStore::rows_removed_by(const SteppedReplay& r)
{
    std::set<std::pair<std::uint64_t, InternedKey>> rows(r.takes.begin(), r.takes.end());
    for (const ChangeRecord& record : r.entry.records)
        if (record.path.size() == 2 && record.path[1] != all_rows_marker && record.kind == kind_remove)
            rows.insert({record.path[0], record.path[1]});
    return rows;
}

void model_replay_in_steps(ModelStore& store, std::size_t records, std::function<void()> after_step,
                           std::function<void(std::exception_ptr)> on_failure)
{
    store.m_replay_step = records;
    store.m_after_step = std::move(after_step);
    store.m_on_failure = std::move(on_failure);
}

void model_replay_weigh(ModelStore& store, std::uint64_t table_tag, std::size_t weight)
{
    store.m_row_weights[table_tag] = std::max<std::size_t>(1, weight);
}

void model_replay_finish(ModelStore& store)
{
    if (!store.m_replay) return;
    if (store.m_replay->waiting) {
        store.finish_long_edit();
        if (!store.m_replay) return;
    }
    ModelStore::SteppedReplay& r = *store.m_replay;
    try {
        while (r.plan) store.plan_step(r);
        store.replay_positions(r, r.done, r.takes.size() + r.entry.records.size());
    } catch (...) {
        store.m_replay.reset();
        store.refresh_history_signals();
        throw;
    }
    if (store.m_after_step) store.m_after_step();
    store.end_replay();
}

bool model_undo(ModelStore& store)
{
    store.finish_long_edit();
    model_replay_finish(store);
    close_group(store);
    UndoEntry entry;
    {
        auto history = store.m_history.borrow_mut();
        if (history->empty()) return false;
        entry = std::move(history->back());
        history->pop_back();
    }
    store.replay(std::move(entry), true);
    return true;
}

bool model_undo_before(ModelStore& store, std::uint64_t serial)
{
    store.finish_long_edit();
    model_replay_finish(store);
    close_group(store);
    UndoEntry entry;
    ModelStore::Touched newer;
    std::uint64_t oldest_newer = 0;
    {
        auto history = store.m_history.borrow_mut();
        auto at = history->end();
        while (at != history->begin() && std::prev(at)->serial >= serial) --at;
        if (at == history->begin()) return false;
        --at;
        // What came after the undo was asked for stays as it is.
        for (auto later = std::next(at); later != history->end(); ++later) {
            oldest_newer = oldest_newer == 0 ? later->serial : std::min(oldest_newer, later->serial);
            for (const ChangeRecord& record : later->records)
                if (record.path.size() >= 2) newer[touched_key(record)] = at->records.size();
        }
        entry = std::move(*at);
        history->erase(at);
    }
    store.replay(std::move(entry), true, std::move(newer), oldest_newer);
    return true;
}

std::uint64_t model_reserve_redo(ModelStore& store)
{
    const std::uint64_t serial = model_reserve_serial(store);
    store.m_redo_asked.insert(serial);
    return serial;
}

bool model_redo_before(ModelStore& store, std::uint64_t serial)
{
    if (store.m_long_edit) {
        store.finish_long_edit();
        close_group(store);
    }
    model_replay_finish(store);
    close_group(store);
    // Redos are run in the order they were asked for: those before this one are done.
    store.m_redo_asked.erase(store.m_redo_asked.begin(), store.m_redo_asked.upper_bound(serial));
    std::optional<UndoEntry> entry;
    {
        auto redo = store.m_redo.borrow_mut();
        if (!redo->empty()) {
            entry = std::move(redo->back());
            redo->pop_back();
        }
    }
    if (!entry) {
        // The newest entry a later change of the user's own ended, if that came after this was asked for.
        auto& ended = store.m_ended_redo;
        for (auto it = ended.end(); !entry && it != ended.begin();) {
            --it;
            if (it->second <= serial) continue;
            entry = std::move(it->first);
            ended.erase(it);
        }
    }
    std::erase_if(store.m_ended_redo, [&](const auto& kept) { return !store.redo_wanted(kept.second); });
    if (!entry) {
        store.refresh_history_signals();
        return false;
    }
    ModelStore::Touched newer;
    std::uint64_t oldest_newer = 0;
    for (const UndoEntry& later : *store.m_history.borrow()) {
        if (later.serial <= serial) continue;
        oldest_newer = oldest_newer == 0 ? later.serial : std::min(oldest_newer, later.serial);
        for (const ChangeRecord& record : later.records)
            if (record.path.size() >= 2) newer[touched_key(record)] = entry->records.size();
    }
    store.replay(std::move(*entry), false, std::move(newer), oldest_newer);
    return true;
}

bool model_undo_after_long_edit(ModelStore& store)
{
    if (!store.m_long_edit || store.m_replay || store.m_replay_step == 0) return model_undo(store);
    close_group(store);
    UndoEntry entry;
    {
        auto history = store.m_history.borrow_mut();
        if (store.m_long_edit->entry && !history->empty() && history->back().serial == *store.m_long_edit->entry) {
            entry = std::move(history->back());
            history->pop_back();
        } else {
            // A change of the user's own came after the edit's last group: the
            // rest of the edit is an entry of its own, the one undone.
            entry.serial = ++store.m_next_serial;
        }
    }
    store.m_long_edit->entry = entry.serial;
    const std::uint64_t serial = ++store.m_next_replay;
    store.m_replay = ModelStore::SteppedReplay{std::move(entry), true, 0, 0, false, true, 0, {}, serial, true};
    store.refresh_history_signals();
    return true;
}

bool model_redo(ModelStore& store)
{
    if (store.m_long_edit) {
        // The edit is newer than anything undone: once written, nothing is left to redo.
        store.finish_long_edit();
        close_group(store);
    }
    model_replay_finish(store);
    UndoEntry entry;
    {
        auto redo = store.m_redo.borrow_mut();
        if (redo->empty()) return false;
        entry = std::move(redo->back());
        redo->pop_back();
    }
    store.replay(std::move(entry), false);
    return true;
}

}  // namespace zezi_model

