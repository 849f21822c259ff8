#include "vozidero_core/reading.hpp"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
#include <utility>

#include "bulk_edits.hpp"
#include "loop_turn.hpp"
#include "work_memory.hpp"
#include "vozidero_core/keys.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base/log.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

bool is_marking(const BulkEdit& edit)
{
    return edit.kind == BulkEdit::Kind::MarkRead || edit.kind == BulkEdit::Kind::MarkUnread;
}

// Whether the front of the queue is an edit that has not chosen its articles yet.
bool front_unchosen()
{
    const auto store = news_store_get();
    auto edits = store->bulk_edits.borrow();
    if (edits->empty()) return false;
    const BulkEdit& front = edits->front();
    return !front.begun && front.keys.empty() &&
           (is_marking(front) || front.kind == BulkEdit::Kind::Prune || front.kind == BulkEdit::Kind::Unsubscribe);
}

// A person's command that is one undo entry once written.
bool makes_entry(const BulkEdit& edit)
{
    return is_marking(edit) || edit.kind == BulkEdit::Kind::Unsubscribe || edit.kind == BulkEdit::Kind::Import;
}

// Tells the library state which feeds the unsubscribes in the queue remove.
void sync_leaving()
{
    std::vector<std::int64_t> feeds;
    for (const BulkEdit& edit : *news_store_get()->bulk_edits.borrow())
        if (edit.kind == BulkEdit::Kind::Unsubscribe && std::find(feeds.begin(), feeds.end(), edit.feed) == feeds.end())
            feeds.push_back(edit.feed);
    const LibraryState state = library_state_get();
    if (state.leaving.get_untracked() != feeds) state.leaving.set(std::move(feeds));
}

// Calls `sync_leaving` when the queue's writer it guards returns.
struct LeavingSync {
    LeavingSync() = default;
    LeavingSync(const LeavingSync&) = delete;
    LeavingSync& operator=(const LeavingSync&) = delete;
    ~LeavingSync() { sync_leaving(); }
};

// The front edit, whose turn has come, chooses its (first) batch from the store
// as the edits before it leave it; false when it has none (it is then dropped)
// or the store is closed (the queue is then dropped).
bool choose_front()
{
    const LeavingSync sync;
    const auto store = news_store_get();
    BulkEdit::Kind kind{};
    std::int64_t cut = 0;
    std::int64_t feed = 0;
    std::optional<ScopeMarking> marking;
    {
        auto edits = store->bulk_edits.borrow();
        kind = edits->front().kind;
        cut = edits->front().cut;
        feed = edits->front().feed;
        marking = edits->front().marking;
    }
    std::vector<std::int64_t> keys;
    if (!with_store([&](zp::ModelContainer& c) {
            if (kind == BulkEdit::Kind::Prune) {
                keys = articles_to_prune(c, cut);
                return;
            }
            if (kind == BulkEdit::Kind::Unsubscribe) {
                // A feed gone already (a second press) is nothing to remove.
                if (!zp::get_or_load<Feed>(c, static_cast<zm::InternedKey>(feed))) return;
                keys = feed_articles_marked_last(c, feed);
                keys.push_back(feed);
                return;
            }
            marking = scope_marking_new(c, marking->kind, marking->key, marking->read);
            keys = next_marking_batch(c, *marking);
        })) {
        store->bulk_edits.borrow_mut()->clear();
        return false;
    }
    auto edits = store->bulk_edits.borrow_mut();
    if (keys.empty()) {
        // A marking with nothing to mark (an unsubscribe with no feed) is no
        // command of the history: an undo asked for behind it takes back the one
        // before.
        edits->pop_front();
        return false;
    }
    BulkEdit& front = edits->front();
    front.keys = std::move(keys);
    front.marking = std::move(marking);
    return true;
}

zezi::Async<void> bulk_edit_task();

// An undo (of the newest entry older than `asked`, when set) or a redo (of what
// was redoable at `asked`, when set). One that fails ends with a message, and the
// queue goes on.
void replay_command(zm::ModelStore& history, BulkEdit::Kind kind, std::uint64_t asked)
{
    try {
        if (kind == BulkEdit::Kind::Redo && asked != 0) (void)zm::model_redo_before(history, asked);
        else if (kind == BulkEdit::Kind::Redo) (void)zm::model_redo(history);
        else if (asked != 0) (void)zm::model_undo_before(history, asked);
        else (void)zm::model_undo(history);
    } catch (...) {
        report_replay_failure(std::current_exception());
    }
}

void start_bulk_task()
{
    const auto store = news_store_get();
    if (std::exchange(store->bulk_task, true)) return;
    zezi::task_spawn(bulk_edit_task());
}

// A prune waiting for the user's writes goes on from the flush that stores them.
void watch_stored_writes(zp::ModelContainer& c)
{
    const auto store = news_store_get();
    if (std::exchange(store->flush_watch, true)) return;
    const std::weak_ptr<NewsStore> weak = store;
    c.flush_listeners.borrow_mut()->push_back([weak](zp::ModelContainer&, std::span<const zp::Statement>) {
        const auto s = weak.lock();
        if (s && std::exchange(s->waiting_for_writes, false)) start_bulk_task();
    });
}

// Writes the rest of the edit being written at once: the finish of its long edit,
// for an undo, a redo or the exit that waits for no loop task.
void finish_front_edit();

// Writes the next batch of the front edit, chosen already. Each marking,
// unsubscribe and import is one long edit of the model store under the serial
// reserved when it was asked for, so it is one undo entry whatever the person
// does between its batches (a marking's batches leave the marks the person
// changes; an import's only add rows). A prune is the program's and no undo
// entry. A marking chooses its next batch once this one is written; an
// unsubscribe's last batch removes the feed, and with it the articles a refresh
// stored meanwhile; an import's last batch reports what it found. False when
// nothing was written: the store is closed (the queue is then dropped), or a
// prune waits for the user's writes.
bool write_front_batch()
{
    const LeavingSync sync;
    const auto store = news_store_get();
    BulkEdit batch;
    std::size_t n = 0;
    bool first = false;
    std::uint64_t command = 0;
    bool last_keys = false;
    std::optional<ScopeMarking> marking;
    {
        auto edits = store->bulk_edits.borrow();
        const BulkEdit& front = edits->front();
        const std::size_t size = front.kind == BulkEdit::Kind::Prune         ? kPruneBatch
                                 : front.kind == BulkEdit::Kind::Unsubscribe ? kRemovalBatch
                                 : front.kind == BulkEdit::Kind::Import      ? kImportBatch
                                                                             : kBulkBatch;
        n = std::min(size, front.keys.size() - front.done);
        const auto begin = front.keys.begin() + static_cast<std::ptrdiff_t>(front.done);
        batch = BulkEdit{std::vector<std::int64_t>(begin, begin + static_cast<std::ptrdiff_t>(n)), front.done,
                         front.kind, front.cut, {}};
        batch.feed = front.feed;
        if (!front.imports.empty()) {
            const auto feeds = front.imports.begin() + static_cast<std::ptrdiff_t>(front.done);
            batch.imports.assign(feeds, feeds + static_cast<std::ptrdiff_t>(n));
        }
        if (!front.changed.empty())
            std::erase_if(batch.keys, [&](std::int64_t key) { return front.changed.contains(key); });
        first = !front.begun;
        command = front.serial;
        last_keys = front.done + n == front.keys.size();
        if (last_keys) marking = front.marking;
    }
    const bool prune = batch.kind == BulkEdit::Kind::Prune;
    const std::shared_ptr<zm::ModelStore> history = prune ? nullptr : store->model_store;
    store->writing_batch = true;
    bool written = true;
    std::vector<std::int64_t> next;
    ImportCounts found;
    std::vector<std::int64_t> created;
    const bool open = with_store([&](zp::ModelContainer& c) {
        if (history && first)
            zm::model_long_edit_begin(*history, finish_front_edit,
                                      command != 0 ? std::optional<std::uint64_t>(command) : std::nullopt);
        if (history) zm::model_long_edit_step(*history);
        if (prune) {
            const zm::OriginScope program(kProgramOrigin);
            written = prune_batch(c, batch.keys, batch.cut);
        } else if (batch.kind == BulkEdit::Kind::Unsubscribe) {
            // The feed is the last key: its articles go first, so that no batch
            // takes more than its own rows with it.
            if (last_keys) batch.keys.pop_back();
            delete_articles(c, batch.keys);
            if (last_keys) delete_feed(c, batch.feed);
            flush_pending(c);
        } else if (batch.kind == BulkEdit::Kind::Import) {
            if (history && command != 0) note_import_entry(command);
            found = write_import_batch(c, batch.imports, created);
            flush_pending(c);
        } else {
            set_read_on_batch(c, batch.keys, batch.kind == BulkEdit::Kind::MarkRead);
        }
        if (!written) watch_stored_writes(c);
        if (written && marking) next = next_marking_batch(c, *marking);
    });
    store->writing_batch = false;
    // The batch's group closes now: a change of the user's own handled before the
    // drain is an entry of its own.
    if (history) zm::close_group(*history);
    if (!open) {
        store->bulk_edits.borrow_mut()->clear();
        if (history) zm::model_long_edit_end(*history);
        return false;
    }
    store->waiting_for_writes = !written;
    if (!written) {
        if (history && first) zm::model_long_edit_end(*history);
        return false;
    }
    bool last = false;
    std::optional<ImportCounts> imported;
    ImportDone done;
    std::vector<std::int64_t> fetch;
    {
        auto edits = store->bulk_edits.borrow_mut();
        BulkEdit& front = edits->front();
        front.begun = true;
        front.done += n;
        front.counts.imported += found.imported;
        front.counts.already_subscribed += found.already_subscribed;
        front.created.insert(front.created.end(), created.begin(), created.end());
        if (front.done == front.keys.size()) {
            last = next.empty();
            if (last) {
                if (front.kind == BulkEdit::Kind::Import) {
                    imported = front.counts;
                    done = std::move(front.imported);
                    if (front.fetch == ImportFetch::NewFeeds) fetch = std::move(front.created);
                }
                edits->pop_front();
            } else {
                front.keys = std::move(next);
                front.done = 0;
                front.marking = std::move(marking);
            }
        }
    }
    if (history && last) zm::model_long_edit_end(*history);
    if (imported) report_import(*imported, std::move(done), std::move(fetch));
    return true;
}

void finish_front_edit()
{
    const auto store = news_store_get();
    for (;;) {
        {
            auto edits = store->bulk_edits.borrow();
            if (edits->empty() || !edits->front().begun) return;
        }
        if (!write_front_batch()) return;
    }
}

// A prune that waits for the person's writes holds back none of the person's
// commands: the prunes at the front go behind the first command (in their order),
// which then takes its turn. A prune is the program's, and its rule is read from
// the file at each batch, so it removes what it would have after them. False
// when nothing but prunes waits.
bool let_commands_pass_waiting_prunes()
{
    const auto store = news_store_get();
    if (!store->waiting_for_writes) return false;
    auto edits = store->bulk_edits.borrow_mut();
    if (edits->empty() || edits->front().kind != BulkEdit::Kind::Prune) return false;
    const auto command = std::find_if(edits->begin(), edits->end(),
                                      [](const BulkEdit& edit) { return edit.kind != BulkEdit::Kind::Prune; });
    if (command == edits->end()) return false;
    std::rotate(edits->begin(), command, edits->end());
    return true;
}

// One step of the queue, in the loop task it runs in: the front edit's next batch
// (chosen first when its turn has just come), or the front undo or redo, whose
// replay writes its first step now and the others in loop tasks of their own.
// What comes after a replay waits for its end. True while there is more to do.
bool write_next_batch()
{
    const auto store = news_store_get();
    const std::shared_ptr<zm::ModelStore> history = store->model_store;
    for (;;) {
        BulkEdit::Kind kind{};
        {
            auto edits = store->bulk_edits.borrow();
            if (edits->empty()) return false;
            if (!edits->front().begun && history && history->replay_open()) return true;
            kind = edits->front().kind;
        }
        if (kind == BulkEdit::Kind::Undo || kind == BulkEdit::Kind::Redo) {
            std::uint64_t asked = 0;
            {
                auto edits = store->bulk_edits.borrow_mut();
                asked = edits->front().serial;
                edits->pop_front();
            }
            if (history) replay_command(*history, kind, asked);
            return !store->bulk_edits.borrow()->empty();
        }
        if (front_unchosen()) {
            if (!choose_front()) continue;
            // An unsubscribe reads every article of its feed to choose them: its
            // batches follow, each in a loop task of its own.
            if (kind == BulkEdit::Kind::Unsubscribe) return true;
        }
        if (write_front_batch()) return !store->bulk_edits.borrow()->empty();
        if (!let_commands_pass_waiting_prunes()) return false;
    }
}

// Once the queue is empty, the edits' rows and cache pages go, each in a loop task
// of its own after the last batch's, unless another edit has begun meanwhile. The
// heap is left as it is: the next bulk edit or replay reuses it.
zezi::Async<void> bulk_edit_task()
{
    do {
        co_await next_loop_turn();
    } while (write_next_batch());
    const auto store = news_store_get();
    store->bulk_task = false;
    if (!store->bulk_edits.borrow()->empty()) co_return;  // a prune waits for the user's writes
    for (void (*release)() : {&release_work_rows, &release_work_cache}) {
        co_await next_loop_turn();
        if (news_store_get()->bulk_task) co_return;
        release();
    }
}

// From the first marking on, notes every article whose read mark the person
// changes, and every article stored (by the person or by a refresh), while
// markings wait to be written.
void watch_user_marks(zp::ModelContainer& c)
{
    const auto store = news_store_get();
    if (store->mark_observer) return;
    const std::uint64_t table = zp::store_map_get<Article>(c).table_id;
    const std::uint64_t field = zm::field_id("is_read");
    const std::weak_ptr<NewsStore> weak = store;
    const std::uint64_t id = zm::next_observer_id();
    zm::register_change_observer(id, [weak, table, field](const zm::ChangeRecord& record) {
        if (record.path.size() < 2 || record.path[0] != table) return;
        const bool person = !record.origin;
        const bool mark =
            person && record.kind == zm::kind_field && record.path.size() == 3 && record.path[2] == field;
        const bool stored = (person || record.origin == kProgramOrigin) && record.kind == zm::kind_insert &&
                            record.path.size() == 2;
        if (!mark && !stored) return;
        const auto s = weak.lock();
        if (!s || s->writing_batch) return;
        auto edits = s->bulk_edits.borrow_mut();
        for (BulkEdit& edit : *edits)
            if (is_marking(edit)) edit.changed.insert(static_cast<std::int64_t>(record.path[1]));
    });
    store->mark_observer = id;
}

// Writes the scope's batches, each in a loop task of its own, after the edits
// asked for before; each batch is chosen when its turn comes.
void queue_read_marking(std::uint8_t kind, std::int64_t key, bool read)
{
    if (!with_store([](zp::ModelContainer& c) { watch_user_marks(c); })) return;
    const auto history = model_store_handle();
    queue_bulk_edit(BulkEdit{.kind = read ? BulkEdit::Kind::MarkRead : BulkEdit::Kind::MarkUnread,
                             .marking = ScopeMarking{kind, key, read, {}, std::nullopt, false},
                             .serial = history ? zm::model_reserve_serial(*history) : 0});
}

std::optional<bool> stored_is_read(std::int64_t key)
{
    std::optional<bool> out;
    with_store([&](zp::ModelContainer& c) {
        const auto k = static_cast<zm::InternedKey>(key);
        if (auto ref = zp::get_or_load<Article>(c, k))
            if (auto row = zm::row_copy(ref->handle, k)) out = row->is_read;
    });
    return out;
}

// Whether the file holds fewer of the feed's articles than an unsubscribe removes
// in a loop task (which the feed's row joins).
bool small_feed(std::int64_t feed)
{
    std::uint64_t stored = 0;
    with_store([&](zp::ModelContainer& c) { stored = stored_feed_articles(c, feed); });
    return stored < kRemovalBatch;
}

}  // namespace

void select_scope(std::uint8_t kind, std::int64_t key)
{
    const NewsScene scene = scene_current();
    scene.scope.set(Scope{kind, key});
    scene.selected.set(std::nullopt);
    // The reader lets go of its article now, not an effect later: the scope's page
    // is built with it empty, and with no web view or article buttons to drop again.
    scene.reader.set(std::nullopt);
    scene.reader_open.set(false);
    scene.kept_read.set({});
}

void set_search_text(std::string_view text)
{
    const NewsScene scene = scene_current();
    scene.search.set(std::string(text));
    scene.kept_read.set({});
}

void open_article(std::int64_t key)
{
    const NewsScene scene = scene_current();
    scene.selected.set(key);
    scene.reader_open.set(true);
    if (stored_is_read(key) == false) set_read(key, true);
}

void set_read(std::int64_t key, bool read)
{
    const NewsScene scene = scene_current();
    if (read && scene.scope.get_untracked().kind == 1) {
        auto kept = scene.kept_read.get_untracked();
        const auto k = static_cast<zm::InternedKey>(key);
        if (std::find(kept.begin(), kept.end(), k) == kept.end()) {
            kept.push_back(k);
            scene.kept_read.set(std::move(kept));
        }
    }
    with_store([&](zp::ModelContainer& c) { update_read(c, key, read); });
}

void toggle_read(std::int64_t key)
{
    const auto read = stored_is_read(key);
    set_read(key, read ? !*read : true);
}

void set_starred(std::int64_t key, bool starred)
{
    with_store([&](zp::ModelContainer& c) { update_starred(c, key, starred); });
}

void mark_scope_read(bool read)
{
    const Scope scope = scene_current().scope.get_untracked();
    queue_read_marking(scope.kind, scope.key, read);
}

void mark_feed_read(std::int64_t feed, bool read) { queue_read_marking(4, feed, read); }

std::uint64_t queued_command_count()
{
    const auto edits = news_store_get()->bulk_edits.borrow();
    return static_cast<std::uint64_t>(std::count_if(
        edits->begin(), edits->end(), [](const BulkEdit& edit) { return edit.kind != BulkEdit::Kind::Prune; }));
}

bool bulk_work_under_way()
{
    const auto store = news_store_get();
    return !store->bulk_edits.borrow()->empty() || (store->model_store && store->model_store->replay_open());
}

void queue_bulk_edit(BulkEdit edit)
{
    const bool ahead = bulk_work_under_way();
    news_store_get()->bulk_edits.borrow_mut()->push_back(std::move(edit));
    // With nothing before it, its turn is now: a marking chooses its first batch at once.
    if (!ahead && front_unchosen() && !choose_front()) return;
    start_bulk_task();
}

void queue_unsubscribe(std::int64_t feed)
{
    const auto history = model_store_handle();
    const bool ahead = bulk_work_under_way();
    const std::uint64_t serial = history ? zm::model_reserve_serial(*history) : 0;
    news_store_get()->bulk_edits.borrow_mut()->push_back(
        BulkEdit{.kind = BulkEdit::Kind::Unsubscribe, .serial = serial, .feed = feed});
    sync_leaving();
    // With nothing before it, its turn is now: a small feed (one batch) is written
    // at once. A larger feed's articles are chosen in a loop task after the press's,
    // which turning the window and counting what is left fill already, and its
    // batches each take one after that.
    if (!ahead && small_feed(feed)) {
        if (!choose_front()) return;
        const std::size_t keys = news_store_get()->bulk_edits.borrow()->front().keys.size();
        if (keys <= kRemovalBatch && !write_next_batch()) return;
    }
    start_bulk_task();
}

void queue_import(std::vector<ImportedFeed> feeds, ImportDone done, ImportFetch fetch)
{
    const auto history = model_store_handle();
    if (!history || feeds.empty()) {
        report_import({}, std::move(done));
        return;
    }
    std::vector<std::int64_t> keys;
    keys.reserve(feeds.size());
    for (const ImportedFeed& feed : feeds) keys.push_back(feed_key(feed.address));
    const bool ahead = bulk_work_under_way();
    news_store_get()->bulk_edits.borrow_mut()->push_back(BulkEdit{.keys = std::move(keys),
                                                                  .kind = BulkEdit::Kind::Import,
                                                                  .serial = zm::model_reserve_serial(*history),
                                                                  .imports = std::move(feeds),
                                                                  .imported = std::move(done),
                                                                  .fetch = fetch});
    // With nothing before it, its turn is now: its first batch (all of a short
    // list) is written at once.
    if (!ahead && !write_next_batch()) return;
    start_bulk_task();
}

void undo_edit()
{
    const auto history = model_store_handle();
    if (!history) return;
    if (!bulk_work_under_way()) {
        replay_command(*history, BulkEdit::Kind::Undo, 0);
        return;
    }
    // Behind work under way it waits its turn and then takes back the newest
    // command older than this press: each undo pressed one command, in order,
    // and what the person does meanwhile stays.
    queue_bulk_edit(BulkEdit{.kind = BulkEdit::Kind::Undo, .serial = zm::model_reserve_serial(*history)});
}

void redo_edit()
{
    const auto history = model_store_handle();
    if (!history) return;
    if (!bulk_work_under_way()) {
        replay_command(*history, BulkEdit::Kind::Redo, 0);
        return;
    }
    // Behind work under way a redo waits its turn while there may be something to
    // redo by then: at most one per entry undone by then. A marking or an
    // unsubscribe ahead may end every redo or, when it finds nothing to do, none;
    // the redo runs at its turn if anything is left to redo. What the person does
    // after the press does not end it: it redoes what was redoable at its press.
    std::size_t undoable = history->undo_count_after_replay();
    std::size_t redoable = history->redo_count_after_replay();
    for (const BulkEdit& edit : *news_store_get()->bulk_edits.borrow()) {
        if (makes_entry(edit)) {
            ++undoable;
        } else if (edit.kind == BulkEdit::Kind::Undo && undoable > 0) {
            --undoable;
            ++redoable;
        } else if (edit.kind == BulkEdit::Kind::Redo && redoable > 0) {
            --redoable;
            ++undoable;
        }
    }
    if (redoable == 0) return;
    queue_bulk_edit(BulkEdit{.kind = BulkEdit::Kind::Redo, .serial = zm::model_reserve_redo(*history)});
}

void report_replay_failure(std::exception_ptr failure)
{
    std::string why = "unknown failure";
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        why = e.what();
    } catch (...) {
        // No text to give.
    }
    ZEZI_ERROR("vozidero::undo", "an undo or redo stopped: {}", why);
    library_state_get().status.set("Could not undo or redo the last change.");
}

void finish_bulk_edits()
{
    // Replays run at once here: nothing waits for a loop task.
    do {
        finish_replay();
    } while (write_next_batch());
    finish_replay();
}

void finish_replay()
{
    const auto history = model_store_handle();
    if (!history) return;
    try {
        zm::model_replay_finish(*history);
    } catch (...) {
        report_replay_failure(std::current_exception());
    }
}

bool next_unread()
{
    const NewsScene scene = scene_current();
    const std::vector<ArticleRow> rows = scene.timeline.get_untracked();
    const std::optional<std::int64_t> selected = scene.selected.get_untracked();
    const auto candidate = [&](const ArticleRow& row) { return !row.is_read && row.key != selected; };
    std::optional<std::int64_t> found;
    if (selected) {
        const auto at = std::find_if(rows.begin(), rows.end(), [&](const ArticleRow& r) { return r.key == *selected; });
        const bool listed = at != rows.end();
        auto after = listed ? std::find_if(at + 1, rows.end(), candidate) : std::find_if(rows.begin(), rows.end(), candidate);
        if (after != rows.end())
            found = after->key;
        else if (listed)
            if (auto before = std::find_if(rows.begin(), at + 1, candidate); before != at + 1) found = before->key;
    } else if (auto first = std::find_if(rows.begin(), rows.end(), [](const ArticleRow& r) { return !r.is_read; });
               first != rows.end()) {
        found = first->key;
    }
    if (found) {
        open_article(*found);
        return true;
    }
    std::optional<std::int64_t> oldest;
    with_store([&](zp::ModelContainer& c) {
        zp::Query query = zp::query_filter(zp::Query{}, scope_predicate(1, 0));
        query = zp::query_order_by(std::move(query), zp::OrderTerm{"published_at", true, false});
        query.limit = 1;
        const auto keys = query_article_keys(c, query);
        if (!keys.empty()) oldest = keys.front();
    });
    if (oldest) {
        select_scope(1, 0);
        open_article(*oldest);
        return true;
    }
    library_state_get().status.set("No unread articles");
    return false;
}

}  // namespace vozidero
