#pragma once
// The texts of the main window's notices (`vozidero_core/notices.hpp`): each
// notice's two lines in the current locale, and the element ids the window gives
// them. Pure functions over the notice list; UI thread only (formatting reads
// the locale signal).

#include <optional>
#include <string>

#include "vozidero_core/notices.hpp"

namespace vozidero_app {

struct NoticeText {
    std::string title;
    std::string detail;  // empty when the notice has no second line
    bool operator==(const NoticeText&) const = default;
};

// Both lines of the notice, formatted with its arguments.
[[nodiscard]] NoticeText notice_text(const vozidero::Notice& notice);
// The topic's notice while one is shown (a tracked read of the list).
[[nodiscard]] std::optional<vozidero::Notice> notice_for(vozidero::NoticeTopic topic);
// "notice-store", "notice-refused", "notice-preferences": the notice's element
// id; its lines are "<id>-title" and "<id>-detail", its close button "<id>-dismiss".
[[nodiscard]] std::string notice_element_id(vozidero::NoticeTopic topic);

}  // namespace vozidero_app
