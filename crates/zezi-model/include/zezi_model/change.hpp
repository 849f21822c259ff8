#pragma once
// Change records and the per-thread recording path.
//
// Every change of model data on the UI thread (the user's, a merge from the
// database, an undo replay) is described once as a `ChangeRecord`, handed to the
// thread's change observers (the model store and the persistence container) and
// then announced as a row notice to the reactive watchers of what changed. Writers
// record only after releasing their table's lock, so observers may read and write
// tables again. The origin label tells where a change comes from: none for the
// user's own changes, "database", "undo" or "redo" otherwise.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "zezi_model/keys.hpp"
#include "zezi_model/value.hpp"

namespace zezi_model {

using ChangeOrigin = std::optional<std::string_view>;

enum ChangeKind : std::uint8_t {
    kind_field = 0,
    kind_insert = 1,
    kind_remove = 2,
    kind_other = 3,
};

struct ChangeRecord {
    // (table tag), (table tag, row key) or (table tag, row key, field id); a row key
    // of all ones stands for the table's row set.
    std::vector<std::uint64_t> path;
    // The field name of a field change, otherwise the producer's word ("create",
    // "delete", "prune", "cascade", "external", "link", "unlink", "undo", "position").
    // Always a static text: records are kept in the undo history.
    std::string_view label;
    SharedValue old_value;
    SharedValue new_value;
    ChangeOrigin origin;
    std::uint8_t kind = kind_field;
};

using ChangeCallback = std::function<void(const ChangeRecord&)>;

// Origin label of the current change source.
ChangeOrigin current_origin();

// Sets an origin label for its lifetime and puts the previous one back on every
// exit, also when the work inside fails.
class OriginScope {
public:
    explicit OriginScope(ChangeOrigin origin);
    ~OriginScope();
    OriginScope(const OriginScope&) = delete;
    OriginScope& operator=(const OriginScope&) = delete;
private:
    ChangeOrigin m_saved;
};

// True while a model store is alive on the thread: writers then capture values.
bool changes_observed();
bool recording_suspended();
bool has_change_observers();

// Takes the thread's next observer id (stores and containers number themselves from it).
std::uint64_t next_observer_id();
void register_change_observer(std::uint64_t id, ChangeCallback callback);
// Removes every observer with that id, keeping the order of the others.
void model_registry_remove(std::uint64_t id);
// Calls every observer over a snapshot of the list taken first.
void call_change_observers(const ChangeRecord& record);
inline void notify_change_observers(const ChangeRecord& record) { call_change_observers(record); }
// Appends to the open change group, or drops the record when none is open.
void push_pending_change(ChangeRecord record);

// The recording step every table writer runs after releasing its lock: the record
// is built only when observers are registered (or a group is open), goes to the
// observers, then to `push_pending_change`; the notice goes to the watchers always.
void record_change(std::vector<std::uint64_t> path, std::string_view label, std::uint8_t kind,
                   SharedValue old_value, SharedValue new_value, ChildRef notice);

// Records a change that carries no values; the notice names the deepest node along
// the path that exists. An empty path does nothing.
void record_path_change(const std::vector<std::uint64_t>& path, std::string_view label,
                        std::uint8_t kind = kind_field);
// A field change of one row without values (relation announcements).
void notify_field_changed(std::uint64_t table_tag, InternedKey row, std::uint64_t field,
                          std::string_view name);

// Number of live model stores on the thread (maintained by `ModelStore`).
void live_store_added();
void live_store_removed();

}  // namespace zezi_model
