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
// The window's undo and redo, of the person's actions only. An undo asked for
// while a marking is written waits for it: the batches go on, one per loop task,
// and then the undo takes all of it back in steps. A redo then has nothing to
// redo (the marking ends every redo) and does nothing. With several edits
// waiting, or a prune (the program's, never undone), the rest is written at once
// first.
void undo_edit();
void redo_edit();
// Opens the next unread article (wrapping once), else the oldest unread one in
// All Unread; false with "No unread articles" when there is none.
bool next_unread();

}  // namespace vozidero
