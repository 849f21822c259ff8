#pragma once
// The notices the main window shows below its lists: what the person must know
// and no list shows (changes not being saved, a library that could not be opened
// or is damaged, changes the library refused, a start-up step skipped). Each
// topic holds at most one notice; the part of the program a topic speaks for sets
// and clears it. The texts are message ids of the application's catalogue with
// their arguments; the window formats them in the current locale. UI thread only.
//
//   notice_set(Notice{NoticeTopic::Preferences, "notice_prefs_title", "notice_prefs_detail",
//                     {{"path", path.string()}}});
//   notice_clear(NoticeTopic::Preferences);

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "duro_vereveza/signal.hpp"

namespace vozidero {

// In the order the window lists them.
enum class NoticeTopic : std::uint8_t {
    // The library's writes fail, or it could not be opened, or it is damaged.
    Store = 0,
    // Changes the library refused for good, which were dropped.
    Refused = 1,
    // The preferences file.
    Preferences = 2,
};
inline constexpr NoticeTopic kNoticeTopics[] = {NoticeTopic::Store, NoticeTopic::Refused, NoticeTopic::Preferences};

// A named argument of the notice's messages: a text, or a number (plural selection).
struct NoticeArg {
    std::string name;
    std::variant<std::string, double> value;
    bool operator==(const NoticeArg&) const = default;
};

struct Notice {
    NoticeTopic topic = NoticeTopic::Store;
    std::string title_id;   // the first line, in bold
    std::string detail_id;  // the line below it; empty for none
    std::vector<NoticeArg> args;  // for both lines
    // Tells of something that happened once: the person closes it. Others stay
    // until the part of the program they speak for clears them.
    bool dismissable = false;
    std::vector<std::string> more_detail_ids;  // further sentences of the detail line, in order
    bool operator==(const Notice&) const = default;
};

// Shows the notice in place of its topic's former one (nothing changes when equal).
void notice_set(Notice notice);
// Takes the topic's notice away; nothing when there is none.
void notice_clear(NoticeTopic topic);
// The notices shown, in topic order; a tracked read.
[[nodiscard]] std::vector<Notice> notices_shown();
// The process's one list of notices, created under the root owner on first use.
[[nodiscard]] duro_vereveza::Signal<std::vector<Notice>> notices_signal();

}  // namespace vozidero
