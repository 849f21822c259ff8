#pragma once
// The model store: undo and redo of the user's own changes.
//
// The store observes every change record of its thread, keeps those without an
// origin for tables that registered appliers with it, closes them into one undo
// entry at the end of every pass of the reactive drain (a change asks for one,
// though it wakes no effect), and replays entries
// backwards (undo) or forwards (redo) through the tables' appliers. Four signals
// say whether undo and redo are possible and what they would undo or redo. UI
// thread only; the store lives as long as its last shared handle.
//
// A long edit is one user action written over several turns (a bulk edit done in
// batches so that the window stays responsive). Its groups extend one entry, as
// if it had run in one turn, while that entry is still the newest: a change of
// the user's own in between gets its own entry, and the edit's later batches a
// new one, so undo always replays in the order the changes were made. Undo and
// redo first finish an open long edit, so they take back or redo all of it.
//
// A store told to replay in steps replays a long entry a few thousand records at
// a time (a row inserted or removed weighs its table's weight), each step in a
// UI-loop task of its own, so the window answers while a large undo runs. A step
// ends where a group of the entry ends when it reaches one: the rows written
// together (an article with its body and tags, in one batch of an edit) are
// replayed, and written, together. The entry is still one step: it is taken off
// its stack when the replay starts, the signals say at once what they will say
// when it ends, and undo, redo and a new long edit first replay the rest at once.
// A change of the user's own in between is newer than the replay: the replay
// leaves the rows it touched alone, an undone entry is then not kept for redo (a
// new change ends every redo), and a redone entry goes back into the history
// below it. The user's changes of rows a redo then removes go once it ends, and
// with them the entries they leave empty: none would change anything.
//
// A removal that takes many rows with it through delete rules (the undo of a
// subscription whose feed holds thousands of articles) is replayed in steps too:
// the rows it takes with it are removed first, a step's weight at a time (a
// removed row weighs about two changed fields), and the entry's own
// records after them. When the search for what its removals take weighs more
// than a step (two field changes a removal), it runs first, in steps of its own. A row of a table that takes nothing goes in the step of the
// row that takes it, so that no step leaves an article without its body.
//
// Redo gives back what the undo took: the rows its removals took with them, the
// rows it removed as they stood then (with what the program wrote into them
// since the change), the fields a delete rule changed. The undo keeps these in
// the entry, each at the record whose undo took it; the redo puts each back
// where it was taken, last taken first, and replays in steps as undo does.
//
// A command's batch written below newer entries of the user's (a star made
// while an unsubscribe runs) may remove or change again a row those entries
// changed first; their undo would find nothing to take back, and their redo a
// row that is gone. Their changes of that row move into the command's entry,
// just before its own, as if made by it: undone, the command leaves the row as
// it was before them.
//
// Such a store can also undo an open long edit without writing its rest at once:
// the edit's entry comes off the history as a stepwise replay's does, the edit's
// later batches go into it, and its replay starts in steps once the edit ends.
//
// An owner that queues the user's commands (and runs them later, in order) gives
// each a serial when it is asked for (`model_reserve_serial`): a long edit begun
// with its command's serial is one entry at that place in the history, whatever
// the user does between its batches, and an undo asked for behind other work
// takes back the newest entry older than its own serial (`model_undo_before`),
// whatever was done after it was asked for. A redo asked for behind other work
// (`model_reserve_redo`) redoes what could be redone when it was asked for
// (`model_redo_before`): a change of the user's own made after it ends every
// other redo, but the entries it ended are kept for that redo until it runs.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <exception>
#include <tuple>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/record_list.hpp"

namespace zezi_model {

// The operations through which undo and redo change one table. `load_rows`, when
// set, makes the rows of the given keys resident in one go before an entry's field
// changes are replayed (a table whose rows may have left memory since).
struct TableAppliers {
    std::function<bool(InternedKey, std::string_view, const SharedValue&)> set_field;
    std::function<bool(InternedKey, const SharedValue&)> insert_row;
    std::function<bool(InternedKey)> remove_row;
    std::function<void(std::span<const InternedKey>)> load_rows;
    // The rows that removing the rows of the given keys takes with it through
    // delete rules, as (table tag, key), each after the rows it takes itself;
    // unset: none. A stepwise replay that removes rows removes these first, with
    // their tables' `remove_rows`, so that no step removes a large cascade at once.
    std::function<std::vector<std::pair<std::uint64_t, InternedKey>>(std::span<const InternedKey>)> removal_takes;
    // Removes the rows of the given keys in one go; missing rows are left alone.
    std::function<void(std::span<const InternedKey>)> remove_rows;
};

struct UndoEntry {
    // Compact: a bulk edit adds hundreds of thousands of records batch by batch,
    // and the entry stays in the history (then for redo) long after.
    RecordList records;
    std::string_view name;
    // Tells entries apart (1, 2, ... per store); a long edit extends its own only.
    std::uint64_t serial = 0;
    // What the entry's last undo took beyond its own records, in the order taken,
    // for the redo to give back; `taken_at` says, run by run, at which record's
    // undo (`records.size()`: before any, a stepwise removal's takes) and how
    // many of them.
    RecordList taken;
    std::vector<std::pair<std::size_t, std::size_t>> taken_at;
};

// "is_read" -> "Is read": "-" and "_" become spaces, a leading ASCII lower-case
// letter becomes upper case.
std::string default_label_format(std::string_view label);

class ModelStore {
public:
    enum class State : std::uint8_t { Idle = 0, Undoing = 1, Redoing = 2 };

    ~ModelStore();
    ModelStore(const ModelStore&) = delete;
    ModelStore& operator=(const ModelStore&) = delete;

    duro_vereveza::Signal<bool> can_undo;
    duro_vereveza::Signal<bool> can_redo;
    duro_vereveza::Signal<std::string> undo_label;
    duro_vereveza::Signal<std::string> redo_label;

    std::uint64_t depth() const { return m_depth; }
    State state() const { return m_state; }
    std::optional<std::uint64_t> observer_id() const { return m_observer_id; }
    std::size_t undo_count() const { return m_history.borrow()->size(); }
    std::size_t redo_count() const { return m_redo.borrow()->size(); }
    // Entries there will be to redo once the replay under way ends.
    std::size_t redo_count_after_replay() const
    {
        return redo_count() + (m_replay && m_replay->undo && m_replay->keep && !m_replay->ended ? 1 : 0);
    }
    // Entries there will be to undo once the replay under way ends.
    std::size_t undo_count_after_replay() const
    {
        return undo_count() + (m_replay && !m_replay->undo && m_replay->keep ? 1 : 0);
    }
    std::size_t pending_count() const { return m_pending.borrow()->size(); }
    // The newest history entry's records (copied), for inspection.
    std::optional<UndoEntry> newest_entry() const;

    // Inserts a table's appliers under its tag, replacing an earlier entry. Stops
    // the program when the registry is in use (from inside an applier).
    void register_appliers(std::uint64_t table_tag, TableAppliers appliers);

    // Whether a long edit is open.
    bool long_edit_open() const { return m_long_edit.has_value(); }
    // Whether a stepwise replay is under way.
    bool replay_open() const { return m_replay.has_value(); }
    // The serial of the entry an undo or a redo replays, while its records are
    // replayed (their changes are told to the observers meanwhile).
    std::optional<std::uint64_t> replaying_entry() const
    {
        return m_replay ? std::optional(m_replay->entry.serial) : m_replaying_at_once;
    }

private:
    friend std::shared_ptr<ModelStore> model_store_new(std::uint64_t depth);
    friend bool model_undo(ModelStore& store);
    friend bool model_redo(ModelStore& store);
    friend void close_group(ModelStore& store);
    friend void model_long_edit_begin(ModelStore& store, std::function<void()> finish,
                                      std::optional<std::uint64_t> command);
    friend void model_long_edit_step(ModelStore& store);
    friend void model_long_edit_end(ModelStore& store);
    friend void model_replay_in_steps(ModelStore& store, std::size_t records, std::function<void()> after_step,
                                      std::function<void(std::exception_ptr)> on_failure);
    friend void model_replay_finish(ModelStore& store);
    friend void model_replay_weigh(ModelStore& store, std::uint64_t table_tag, std::size_t weight);
    friend bool model_undo_after_long_edit(ModelStore& store);
    friend std::uint64_t model_reserve_serial(ModelStore& store);
    friend bool model_undo_before(ModelStore& store, std::uint64_t serial);
    friend std::uint64_t model_reserve_redo(ModelStore& store);
    friend bool model_redo_before(ModelStore& store, std::uint64_t serial);
    struct Replay;
    // Fields the replay leaves alone, each with the number of the entry's records
    // before which it does: (table tag, row key, field name), an empty name for the
    // whole row (the row inserted or removed).
    using Touched = std::map<std::tuple<std::uint64_t, InternedKey, std::string_view>, std::size_t>;
    struct LongEdit {
        // Writes the rest of the edit at once and ends it.
        std::function<void()> finish;
        // The entry the edit's groups extend, once its first group is closed.
        std::optional<std::uint64_t> entry;
        // The pending group holds changes of the edit.
        bool in_group = false;
        // The serial reserved for the edit's command: its groups are that one entry.
        std::optional<std::uint64_t> command;
    };

    // The rows a replay removes, table by table in replay order.
    using Removed = std::vector<std::pair<std::uint64_t, std::vector<InternedKey>>>;
    // What the takes of a stepwise replay are found from, a step's weight of
    // removed rows at a time, before any is removed.
    struct TakesPlan {
        Removed removed;
        // Where the next step of the search starts: a table of `removed`, a key of it.
        std::size_t table = 0;
        std::size_t key = 0;
        // Every row taken so far, its tables' rows that take nothing included.
        std::set<std::pair<std::uint64_t, InternedKey>> seen;
    };

    // An entry being replayed step by step.
    struct SteppedReplay {
        UndoEntry entry;
        bool undo = true;
        // Records replayed so far, counted in replay order.
        std::size_t done = 0;
        // A redone entry goes back into the history just above this entry (0: at
        // the front).
        std::uint64_t below = 0;
        // A change of the user's own has come since the replay started.
        bool newer = false;
        // The entry goes to its stack when the replay ends.
        bool keep = true;
        // An undo's: the serial of the user's change that ended redo since it was
        // asked for (0: none); the entry is then kept only for redos asked before.
        std::uint64_t ended = 0;
        // Fields the user changed since, each with the number of the entry's
        // records at the change: the replay leaves those records of the field
        // alone (the records a waited-for edit adds later are replayed).
        Touched touched;
        // Tells the posted steps of this replay from those of an earlier one.
        std::uint64_t serial = 0;
        // An undo waiting for the open long edit: the edit's groups go into the
        // entry, and the steps start when the edit ends.
        bool waiting = false;
        // The rows the entry's removals take with them, removed before its
        // records: replay positions [0, takes.size()) are these. Rows of tables
        // that take nothing are not among them: each goes with the row that
        // takes it (an article's body with the article), in the same step.
        std::vector<std::pair<std::uint64_t, InternedKey>> takes;
        // What the takes a step removes may weigh: a step's weight, less the
        // share of the rows they take along.
        std::size_t take_step = 1;
        // A redo that gives back what the undo took replays a plan of both: the
        // entry's own records wait here and go back into it when the replay ends.
        std::optional<RecordList> own_records;
        // While set, the takes are still being found, in steps of their own.
        std::optional<TakesPlan> plan;
    };

    // While an undo replays: the entry that keeps what it takes, the index of the
    // record being undone and its row (none for a removal's takes).
    struct Taking {
        UndoEntry* entry = nullptr;
        std::size_t at = 0;
        std::optional<std::pair<std::uint64_t, InternedKey>> row;
        // Nothing taken yet in this step: what it takes is a run of its own, which
        // the redo gives back as one group.
        bool fresh = true;
    };
    class TakingScope;

    ModelStore(std::uint64_t depth, duro_vereveza::Signal<bool> can_undo, duro_vereveza::Signal<bool> can_redo,
               duro_vereveza::Signal<std::string> undo_label, duro_vereveza::Signal<std::string> redo_label);

    void on_change(const ChangeRecord& record);
    // Keeps a change an undo made beyond its own records in the entry undone.
    void take(const ChangeRecord& record);
    // The records a redo of `entry` replays: its own, with what its undo took put
    // back where it was taken (the entry's records of a row given back whole left
    // out); empty when the undo took nothing. What was taken is moved into the
    // plan: `entry.taken` is left empty.
    static RecordList redo_plan(UndoEntry& entry);
    void clear_history();
    void refresh_history_signals();
    void apply_record(const ChangeRecord& record, bool undo);
    // Loads the rows whose fields records [from, to) of the entry's replay set,
    // table by table.
    void load_rows_of(const UndoEntry& entry, bool undo, std::size_t from, std::size_t to);
    // Runs the open long edit's finish, if any, and closes its group.
    void finish_long_edit();
    // Replays an entry, at once or (when long and the store replays in steps) in
    // posted steps, leaving the fields in `skip` alone. `newer` is the serial of the
    // oldest of the user's entries made after the command was asked for (0: none):
    // an entry undone under them ended redo then, and one redone under them goes
    // into the history below them.
    void replay(UndoEntry entry, bool undo, Touched skip = {}, std::uint64_t newer = 0);
    // Whether a redo asked for before the change of serial `ended` still waits.
    bool redo_wanted(std::uint64_t ended) const;
    // Puts an undone entry on the redo stack, or (ended by the change of serial
    // `ended`) keeps it for the redos asked before that change, if any wait.
    void keep_undone(UndoEntry entry, std::uint64_t ended);
    // A change of the user's own, the entry of serial `serial`, ends every redo.
    void end_redo(std::uint64_t serial);
    // Replays records [from, to) of `entry` in replay order, inside one batch.
    void replay_records(const UndoEntry& entry, bool undo, std::size_t from, std::size_t to, const Touched* skip);
    // The rows the entry's replay removes.
    static Removed removed_rows(const UndoEntry& entry, bool undo);
    // What removing `keys` of the table takes with it (none without appliers that
    // say), each row once: those not in `seen` go into it and are returned.
    std::vector<std::pair<std::uint64_t, InternedKey>> removal_takes(
        std::uint64_t table, std::span<const InternedKey> keys, std::set<std::pair<std::uint64_t, InternedKey>>& seen);
    // The entry's records of removed rows that were taken first go into `skip`.
    static void skip_taken(const Removed& removed, const std::set<std::pair<std::uint64_t, InternedKey>>& seen,
                           std::size_t records, Touched& skip);
    // Finds what the next step's weight of the stepwise replay's removals takes;
    // once all is found, readies its steps of takes.
    void plan_step(SteppedReplay& replay);
    // A step of takes weighs half what a step of records weighs, the `rows` they
    // take along included: each removal also updates the relations and counts of
    // what it takes.
    std::size_t take_step(std::size_t takes, std::size_t rows) const;
    // Removes takes [from, to), each run of one table's rows in one go after the
    // rows it takes along, inside one batch.
    void remove_takes(const std::vector<std::pair<std::uint64_t, InternedKey>>& takes, bool undo, std::size_t from,
                      std::size_t to);
    // Whether the table's removals take rows with them (it has `removal_takes`).
    bool takes_rows(std::uint64_t table) const;
    // Replays positions [from, to) of the stepwise replay: its takes, then its records.
    void replay_positions(SteppedReplay& replay, std::size_t from, std::size_t to);
    // Runs the next step of the stepwise replay `serial` and posts the one after.
    void replay_step(std::uint64_t serial);
    // What a row of the table inserted or removed weighs in a step (1 unless set).
    std::size_t row_weight(std::uint64_t table) const;
    // What the record weighs in a step: a field change 1, a row inserted or
    // removed its table's weight.
    std::size_t record_weight(const ChangeRecord& record) const;
    // The end of the step of takes that starts where the replay is.
    std::size_t takes_step_end(const SteppedReplay& replay) const;
    // The end of the step of records that starts at replay position `from` of the
    // replayed entry's records: as many as weigh a step (one at least), cut back
    // to the end of the last group of the entry it reaches, when it reaches one.
    std::size_t records_step_end(const SteppedReplay& replay, std::size_t from) const;
    // Puts the replayed entry on its stack (when kept) and closes the replay.
    void end_replay();
    // The rows a stepwise redo removes: its records' and its takes'.
    static std::set<std::pair<std::uint64_t, InternedKey>> rows_removed_by(const SteppedReplay& r);

    std::uint64_t m_depth;
    zezi::BorrowCell<std::deque<UndoEntry>> m_history;
    zezi::BorrowCell<std::vector<UndoEntry>> m_redo;
    zezi::BorrowCell<RecordList> m_pending;
    zezi::BorrowCell<std::unordered_map<std::uint64_t, TableAppliers>> m_appliers;
    zezi::BorrowCell<std::function<std::string(std::string_view)>> m_label_format;
    std::optional<std::uint64_t> m_observer_id;
    State m_state = State::Idle;
    std::uint64_t m_next_serial = 0;
    std::optional<LongEdit> m_long_edit;
    std::size_t m_replay_step = 0;
    // Tables whose inserted or removed rows weigh more than a field change, by tag.
    std::unordered_map<std::uint64_t, std::size_t> m_row_weights;
    std::function<void()> m_after_step;
    std::function<void(std::exception_ptr)> m_on_failure;
    std::uint64_t m_next_replay = 0;
    std::optional<SteppedReplay> m_replay;
    // The entry replayed at once, while its records are.
    std::optional<std::uint64_t> m_replaying_at_once;
    Taking m_taking;
    // Redos asked for behind other work and not yet run, by serial.
    std::set<std::uint64_t> m_redo_asked;
    // Entries a change of the user's own took off the redo stack while redos asked
    // before it wait, in the order they were undone, each with that change's serial.
    std::vector<std::pair<UndoEntry, std::uint64_t>> m_ended_redo;
    std::weak_ptr<ModelStore> m_self;
};

// A new store keeping at most `depth` entries (1 when 0 is asked); it observes the
// thread's changes and closes a group after every drain pass.
std::shared_ptr<ModelStore> model_store_new(std::uint64_t depth);
// Undoes the newest entry (closing the pending group first); false when none. With
// steps, a long entry's replay has started when it returns.
bool model_undo(ModelStore& store);
// Redoes the entry undone last; false when none. With steps, as `model_undo`.
bool model_redo(ModelStore& store);
// Turns the pending group into an undo entry; nothing when it is empty. A group
// that holds changes of the open long edit extends the edit's entry when that is
// still the newest one and nothing waits to be redone.
void close_group(ModelStore& store);

// Replays entries of more than `records` records in steps of that many, each in a
// task posted to the UI loop, and runs `after_step` (when set) at the end of each
// step: the owner of the store writes the step's changes there, so that each step
// is written in a task of its own. 0 replays every entry at once (the default).
// A posted step that fails drops the entry (as a failed replay at once does) and
// hands the failure to `on_failure` when set, instead of to the loop.
void model_replay_in_steps(ModelStore& store, std::size_t records, std::function<void()> after_step = {},
                           std::function<void(std::exception_ptr)> on_failure = {});
// A row inserted or removed in the table weighs `weight` field changes in a step
// (a row that brings much along: a feed's sidebar row and counts); 1 unless set.
void model_replay_weigh(ModelStore& store, std::uint64_t table_tag, std::size_t weight);
// Replays the rest of the stepwise replay under way at once (an undo waiting for
// a long edit finishes the edit first); nothing when none is.
void model_replay_finish(ModelStore& store);
// Undo while a long edit is open, without writing its rest now: the entry it
// extends (a new one when that is no longer the newest) is taken off the history
// at once, the edit's later groups go into it, and its stepwise replay starts
// when the edit ends. A change of the user's own meanwhile is newer than the undo,
// as during a stepwise replay. With no long edit open, no steps set, or a replay
// under way, it is `model_undo`.
bool model_undo_after_long_edit(ModelStore& store);

// A serial for a command asked for now and written later: newer than every entry
// so far (the user's pending changes are closed into an entry first).
std::uint64_t model_reserve_serial(ModelStore& store);
// Undoes the newest entry older than `serial` (reserved when the undo was asked
// for); false when none. Newer entries stay, and so do the fields they changed;
// the entry undone under them is not kept for redo (a newer change ends redo).
bool model_undo_before(ModelStore& store, std::uint64_t serial);
// A serial for a redo asked for now and run later by `model_redo_before`; what can
// be redone by then (with the undos asked for before it) stays redoable for it.
std::uint64_t model_reserve_redo(ModelStore& store);
// Redoes what the redo asked for at `serial` (from `model_reserve_redo`) would have
// redone then; false when nothing. The user's entries made after it was asked for
// stay, and so do the fields they changed; the redone entry goes below them.
bool model_redo_before(ModelStore& store, std::uint64_t serial);

// Opens a long edit (first finishing a stepwise replay); `finish` must write the rest of it at once and end it (undo
// and redo call it). Opening one while another is open is a programming error.
// Without `command` a change of the user's own between its batches splits it
// (each batch after extends a new entry). With the serial reserved for its command
// it is that one entry, at that place in the history, whatever comes between its
// batches: its later batches must then leave alone the fields the user changed
// meanwhile, since undo takes those changes back first.
void model_long_edit_begin(ModelStore& store, std::function<void()> finish,
                           std::optional<std::uint64_t> command = std::nullopt);
// Says that the changes from now on belong to the open long edit (call it before
// each batch); nothing when none is open. The changes pending before it are an
// entry of their own. Close the batch's group right after it (`close_group`), so
// that no change of the user's own made before the drain joins the edit.
void model_long_edit_step(ModelStore& store);
// Ends the open long edit, closing the group of its last batch at once; nothing
// when none is open.
void model_long_edit_end(ModelStore& store);

}  // namespace zezi_model
