#include "vozidero_core/reading.hpp"

#include <algorithm>
#include <utility>

#include "bulk_edits.hpp"
#include "loop_turn.hpp"
#include "work_memory.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/field_id.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/store.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

// A marking whose turn has come chooses its first batch from the store as the
// edits before it leave it; false when it has none (it is then dropped) or the
// store is closed (the queue is then dropped).
bool choose_front()
{
    const auto store = news_store_get();
    ScopeMarking marking;
    {
        auto edits = store->bulk_edits.borrow();
        marking = *edits->front().marking;
    }
    std::vector<std::int64_t> keys;
    if (!with_store([&](zp::ModelContainer& c) {
            marking = scope_marking_new(c, marking.kind, marking.key, marking.read);
            keys = next_marking_batch(c, marking);
        })) {
        store->bulk_edits.borrow_mut()->clear();
        return false;
    }
    auto edits = store->bulk_edits.borrow_mut();
    if (keys.empty()) {
        edits->pop_front();
        return false;
    }
    edits->front().keys = std::move(keys);
    edits->front().marking = std::move(marking);
    return true;
}

// Whether the front edit is a marking that has not chosen its articles yet.
bool front_unchosen()
{
    const auto store = news_store_get();
    auto edits = store->bulk_edits.borrow();
    return !edits->empty() && !edits->front().begun && edits->front().keys.empty() && edits->front().marking;
}

// Writes the next batch of the oldest bulk edit; false when none is left. Each
// edit is one long edit of the model store, so undo takes back all of it
// (finishing it first when it is still being written). A marking chooses its
// next batch once this one is written.
bool write_next_batch()
{
    while (front_unchosen())
        if (choose_front()) break;
    const auto store = news_store_get();
    BulkEdit batch;
    bool first = false;
    bool last = false;
    std::optional<ScopeMarking> marking;
    {
        auto edits = store->bulk_edits.borrow_mut();
        if (edits->empty()) return false;
        BulkEdit& front = edits->front();
        const std::size_t size = front.kind == BulkEdit::Kind::Prune ? kPruneBatch : kBulkBatch;
        const std::size_t n = std::min(size, front.keys.size() - front.done);
        const auto begin = front.keys.begin() + static_cast<std::ptrdiff_t>(front.done);
        batch = BulkEdit{std::vector<std::int64_t>(begin, begin + static_cast<std::ptrdiff_t>(n)), front.done,
                         front.kind, front.cut, {}};
        if (!front.changed.empty())
            std::erase_if(batch.keys, [&](std::int64_t key) { return front.changed.contains(key); });
        front.done += n;
        first = !std::exchange(front.begun, true);
        if (front.done == front.keys.size()) {
            // Taken out while it chooses: that flushes, and the flush's records
            // reach the queue's observer.
            marking = std::exchange(front.marking, std::nullopt);
            last = !marking;
            if (last) edits->pop_front();
        }
    }
    const std::shared_ptr<zm::ModelStore> history = store->model_store;
    store->writing_batch = true;
    std::vector<std::int64_t> next;
    const bool open = with_store([&](zp::ModelContainer& c) {
        if (history && first) zm::model_long_edit_begin(*history, finish_bulk_edits);
        if (history) zm::model_long_edit_step(*history);
        if (batch.kind == BulkEdit::Kind::Prune)
            prune_batch(c, batch.keys, batch.cut);
        else
            set_read_on_batch(c, batch.keys, batch.kind == BulkEdit::Kind::MarkRead);
        if (marking) next = next_marking_batch(c, *marking);
    });
    store->writing_batch = false;
    // The batch's group closes now: a change of the user's own handled before the
    // drain is an entry of its own.
    if (history) zm::close_group(*history);
    if (marking && open) {
        auto edits = store->bulk_edits.borrow_mut();
        last = next.empty();
        if (last) {
            edits->pop_front();
        } else {
            edits->front().keys = std::move(next);
            edits->front().done = 0;
            edits->front().marking = std::move(marking);
        }
    }
    if (!open) store->bulk_edits.borrow_mut()->clear();
    if (history && (last || !open)) zm::model_long_edit_end(*history);
    return open && !store->bulk_edits.borrow()->empty();
}

// Once the queue is empty, the edits' rows and cache pages go, each in a loop task
// of its own after the last batch's, unless another edit has begun meanwhile. The
// heap is left as it is: its trim would hold the loop for a long task, and the
// next bulk edit or replay reuses it.
zezi::Async<void> bulk_edit_task()
{
    do {
        co_await next_loop_turn();
    } while (write_next_batch());
    news_store_get()->bulk_task = false;
    for (void (*release)() : {&release_work_rows, &release_work_cache}) {
        co_await next_loop_turn();
        if (news_store_get()->bulk_task) co_return;
        release();
    }
}

// From the first marking on, notes every article whose read mark the user
// changes, and every article stored, while markings wait to be written.
void watch_user_marks(zp::ModelContainer& c)
{
    const auto store = news_store_get();
    if (store->mark_observer) return;
    const std::uint64_t table = zp::store_map_get<Article>(c).table_id;
    const std::uint64_t field = zm::field_id("is_read");
    const std::weak_ptr<NewsStore> weak = store;
    const std::uint64_t id = zm::next_observer_id();
    zm::register_change_observer(id, [weak, table, field](const zm::ChangeRecord& record) {
        if (record.origin || record.path.size() < 2 || record.path[0] != table) return;
        const bool mark = record.kind == zm::kind_field && record.path.size() == 3 && record.path[2] == field;
        const bool stored = record.kind == zm::kind_insert && record.path.size() == 2;
        if (!mark && !stored) return;
        const auto s = weak.lock();
        if (!s || s->writing_batch) return;
        auto edits = s->bulk_edits.borrow_mut();
        for (BulkEdit& edit : *edits)
            if (edit.kind != BulkEdit::Kind::Prune) edit.changed.insert(static_cast<std::int64_t>(record.path[1]));
    });
    store->mark_observer = id;
}

// Writes the scope's batches, each in a loop task of its own, after the edits
// asked for before; each batch is chosen when its turn comes.
void queue_read_marking(std::uint8_t kind, std::int64_t key, bool read)
{
    finish_replay();
    if (!with_store([](zp::ModelContainer& c) { watch_user_marks(c); })) return;
    queue_bulk_edit(BulkEdit{{}, 0, read ? BulkEdit::Kind::MarkRead : BulkEdit::Kind::MarkUnread, 0, {},
                             ScopeMarking{kind, key, read, {}, std::nullopt, false}});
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

}  // namespace

void select_scope(std::uint8_t kind, std::int64_t key)
{
    const NewsScene scene = scene_current();
    scene.scope.set(Scope{kind, key});
    scene.selected.set(std::nullopt);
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

void queue_bulk_edit(BulkEdit edit)
{
    const auto store = news_store_get();
    bool first = false;
    {
        auto edits = store->bulk_edits.borrow_mut();
        first = edits->empty();
        edits->push_back(std::move(edit));
    }
    // With nothing before it, a marking's turn is now: it chooses its first batch at once.
    if (first && front_unchosen() && !choose_front()) return;
    if (std::exchange(store->bulk_task, true)) return;
    zezi::task_spawn(bulk_edit_task());
}

void undo_edit()
{
    const auto history = model_store_handle();
    if (!history) return;
    const auto store = news_store_get();
    std::size_t waiting = store->bulk_edits.borrow()->size();
    // An edit not begun yet writes its first batch now: from then on its undo waits for it.
    if (waiting == 1 && !history->long_edit_open()) waiting = write_next_batch() ? 1 : 0;
    if (waiting == 1 && history->long_edit_open()) {
        (void)zm::model_undo_after_long_edit(*history);
        return;
    }
    finish_bulk_edits();
    (void)zm::model_undo(*history);
}

void redo_edit()
{
    const auto history = model_store_handle();
    if (!history) return;
    if (!news_store_get()->bulk_edits.borrow()->empty()) {
        if (history->redo_count() == 0 && !history->replay_open()) return;
        finish_bulk_edits();
    }
    (void)zm::model_redo(*history);
}

void finish_bulk_edits()
{
    while (write_next_batch()) {
    }
}

void finish_replay()
{
    if (const auto history = model_store_handle()) zm::model_replay_finish(*history);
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
