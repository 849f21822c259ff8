/*
 * Keeps one list of notices, at most one per topic and in topic order, in a signal that the first
 * caller creates under the root owner, so that callers in other owners find the same one. Setting
 * and clearing change a copy of the list and set the signal only when something differs.
 */
#include "vozidero_core/notices.hpp"

#include <algorithm>

#include "duro_vereveza/owner.hpp"

namespace vozidero {

namespace dv = duro_vereveza;

namespace {

// The context value under the root owner that holds the list.
struct Notices {
    dv::Signal<std::vector<Notice>> list;
};

}  // namespace

dv::Signal<std::vector<Notice>> notices_signal()
{
    return dv::with_owner(dv::root_owner(), [] {
        if (const auto found = dv::context_use<Notices>()) return found->list;
        const Notices notices{dv::signal_new(std::vector<Notice>{})};
        dv::context_provide(notices);
        return notices.list;
    });
}

void notice_set(Notice notice)
{
    const dv::Signal<std::vector<Notice>> signal = notices_signal();
    std::vector<Notice> list = signal.get_untracked();
    const auto at = std::find_if(list.begin(), list.end(), [&](const Notice& n) { return n.topic == notice.topic; });
    if (at != list.end()) {
        if (*at == notice) return;
        *at = std::move(notice);
    } else {
        // Keeps the topic order: with topics 1 and 3 listed, 2 goes before 3, and one above them
        // all goes at the end.
        const auto before = std::find_if(list.begin(), list.end(), [&](const Notice& n) { return n.topic > notice.topic; });
        list.insert(before, std::move(notice));
    }
    signal.set(std::move(list));
}

void notice_clear(NoticeTopic topic)
{
    const dv::Signal<std::vector<Notice>> signal = notices_signal();
    std::vector<Notice> list = signal.get_untracked();
    if (std::erase_if(list, [&](const Notice& n) { return n.topic == topic; }) == 0) return;
    signal.set(std::move(list));
}

std::vector<Notice> notices_shown() { return notices_signal().get(); }

}  // namespace vozidero
