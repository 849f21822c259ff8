#pragma once
// Moving through the timeline and marking articles. Plain calls on the UI thread;
// those that touch a scene signal find the window's scene first.

#include <cstdint>
#include <string_view>

namespace vozidero {

void select_scope(std::uint8_t kind, std::int64_t key);
void set_search_text(std::string_view text);
void open_article(std::int64_t key);
void set_read(std::int64_t key, bool read);
void toggle_read(std::int64_t key);
void set_starred(std::int64_t key, bool starred);
// Choose the articles to mark at once; the batches are written one per loop task
// after the markings asked for earlier, so the window never waits for the whole
// scope. A batch leaves the articles whose read mark the user changed since.
void mark_scope_read(bool read);
void mark_feed_read(std::int64_t feed, bool read);
// The window's undo and redo, of the person's actions only. Asked for while a
// bulk edit (a marking, a prune) is written or an undo or redo is replayed, each
// waits its turn without holding the loop: the batches and the replays go on, one
// per loop task, in the order they were asked for. An undo takes back what was
// the person's newest command when it was pressed (one per press, a marking all
// of it; a marking that finds nothing to mark is none, a prune is the program's);
// what the person does after the press stays. A redo runs at its turn, when
// nothing done since (a marking, a change of the person's) ended redo.
void undo_edit();
void redo_edit();
// Opens the next unread article (wrapping once), else the oldest unread one in
// All Unread; false with "No unread articles" when there is none.
bool next_unread();

}  // namespace vozidero
