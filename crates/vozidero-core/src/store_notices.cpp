#include "vozidero_core/store_notices.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <system_error>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "zezi_async/timer.hpp"

namespace vozidero {

namespace dv = duro_vereveza;
namespace zp = zezi_persistence;

namespace {

constexpr std::string_view kNoticeIds[] = {
    "notice_unsaved_title",  "notice_unsaved_read_only", "notice_unsaved_full",    "notice_unsaved_locked",
    "notice_unsaved_other",  "notice_damaged_title",     "notice_damaged_detail",  "notice_open_title",
    "notice_open_not_library", "notice_open_folder",     "notice_open_no_access",  "notice_open_other",
    "notice_refused_title",  "notice_refused_missing",   "notice_refused_other",   "notice_dismiss",
    "notice_open_newer",     "notice_unsaved_folder",  "notice_open_read_only",  "notice_open_folder_read_only",
    "notice_open_full",       "notice_refused_exists",  "notice_unsaved_held_elsewhere",
};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The driver's text as the notices quote it: without the kind in front, nor the
// statement it names behind (SQL means nothing to the person).
std::string plain_error(std::string_view text)
{
    for (std::string_view kind : {"Driver: ", "Schema: "})
        if (text.starts_with(kind)) text.remove_prefix(kind.size());
    return std::string(text.substr(0, text.find(" in `")));
}

std::vector<NoticeArg> path_args(const std::filesystem::path& path) { return {{"path", path.string()}}; }

// A file system that turns read-only under the running program (after disk errors)
// fails the writes with the driver's I/O error, not its read-only one. An unnamed
// file opened for writing in the library's folder tells: it leaves nothing behind,
// and no descriptor of the library's own files is opened and closed (which would
// drop the driver's locks on them).
bool on_read_only_file_system(const std::filesystem::path& path)
{
    const int probe = ::open(path.parent_path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (probe >= 0) {
        ::close(probe);
        return false;
    }
    return errno == EROFS;
}

// What keeps the library from being written, as its file system tells it. A
// connection that could only open the library for reading refuses every write as
// read-only, whatever the cause; an I/O error says nothing of it either.
enum class Unwritable { Unknown, File, Folder, Full };

Unwritable unwritable_because(const std::filesystem::path& path)
{
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) return Unwritable::File;
    if (on_read_only_file_system(path)) return Unwritable::File;
    const std::filesystem::path folder = path.parent_path();
    if (::access(folder.c_str(), W_OK) != 0 && errno != ENOENT) return Unwritable::Folder;
    // Less room than the log and its index take to start.
    constexpr std::uint64_t kRoomToStart = 1u << 20;
    struct statvfs space {};
    if (::statvfs(folder.c_str(), &space) == 0 &&
        static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize < kRoomToStart)
        return Unwritable::Full;
    return Unwritable::Unknown;
}

// Wakes the paced retry of failed writes when its wait is over, so that the
// notice goes once the file can be written again even if nothing else happens.
class RetryWake : public std::enable_shared_from_this<RetryWake> {
public:
    ~RetryWake() { disarm(); }

    void arm(std::chrono::milliseconds wait)
    {
        disarm();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(wait);
        const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(wait - seconds);
        m_timer = zezi_async::schedule(
            zezi_async::TimerDuration{static_cast<std::uint64_t>(seconds.count()),
                                      static_cast<std::uint32_t>(nanos.count())},
            [weak = weak_from_this()]() mutable {
                dv::post_to_main([weak = std::move(weak)] {
                    const auto self = weak.lock();
                    if (!self) return;
                    self->m_timer = 0;
                    with_store([](zp::ModelContainer& c) { flush_pending(c); });
                });
            });
    }

    void disarm()
    {
        if (m_timer) zezi_async::cancel(std::exchange(m_timer, 0));
    }

private:
    zezi_async::TimerId m_timer = 0;
};

}  // namespace

StoreFault store_fault_of(std::string_view text)
{
    if (contains(text, "readonly") || contains(text, "read-only")) return StoreFault::ReadOnly;
    if (contains(text, "disk is full") || contains(text, "database or disk is full")) return StoreFault::Full;
    if (contains(text, "malformed") || contains(text, "not a database") || contains(text, "corrupt"))
        return StoreFault::Damaged;
    if (contains(text, "database is locked") || contains(text, "table is locked")) return StoreFault::Locked;
    return StoreFault::Other;
}

Notice damaged_notice(const std::filesystem::path& path)
{
    return Notice{NoticeTopic::Store, "notice_damaged_title", "notice_damaged_detail", path_args(path)};
}

Notice held_elsewhere_notice(const std::filesystem::path& path)
{
    return Notice{NoticeTopic::Store, std::string(kUnsavedNoticeTitle), "notice_unsaved_held_elsewhere",
                  path_args(path)};
}

Notice unsaved_notice(std::string_view error_text, const std::filesystem::path& path)
{
    Notice notice{NoticeTopic::Store, std::string(kUnsavedNoticeTitle), "", path_args(path)};
    StoreFault fault = store_fault_of(error_text);
    if (fault == StoreFault::ReadOnly || fault == StoreFault::Other) {
        switch (unwritable_because(path)) {
        case Unwritable::File: fault = StoreFault::ReadOnly; break;
        case Unwritable::Folder: notice.detail_id = "notice_unsaved_folder"; return notice;
        case Unwritable::Full: fault = StoreFault::Full; break;
        case Unwritable::Unknown: break;
        }
    }
    switch (fault) {
    case StoreFault::ReadOnly: notice.detail_id = "notice_unsaved_read_only"; break;
    case StoreFault::Full: notice.detail_id = "notice_unsaved_full"; break;
    case StoreFault::Locked: notice.detail_id = "notice_unsaved_locked"; break;
    case StoreFault::Damaged: return damaged_notice(path);
    case StoreFault::Other:
        notice.detail_id = "notice_unsaved_other";
        notice.args.push_back({"error", plain_error(error_text)});
        break;
    }
    return notice;
}

Notice open_failed_notice(const zp::PersistError& error, const std::filesystem::path& path)
{
    Notice notice{NoticeTopic::Store, "notice_open_title", "", path_args(path)};
    std::error_code ignored;
    const std::filesystem::path folder = path.parent_path();
    if (std::filesystem::is_directory(path, ignored)) {
        notice.detail_id = "notice_open_folder";
    } else if (zp::written_by_newer_version(error)) {
        notice.detail_id = "notice_open_newer";
    } else if (store_fault_of(error.message) == StoreFault::Damaged) {
        notice.detail_id = "notice_open_not_library";
    } else if (!folder.empty() && ::access(folder.c_str(), R_OK | X_OK) != 0) {
        notice.detail_id = "notice_open_no_access";
    } else if (const Unwritable cause = unwritable_because(path); cause != Unwritable::Unknown) {
        notice.detail_id = cause == Unwritable::File     ? "notice_open_read_only"
                           : cause == Unwritable::Folder ? "notice_open_folder_read_only"
                                                         : "notice_open_full";
    } else {
        notice.detail_id = "notice_open_other";
        notice.args.push_back({"error", plain_error(error.message)});
    }
    return notice;
}

RefusedCounts& RefusedCounts::operator+=(const RefusedCounts& more)
{
    subscriptions += more.subscriptions;
    articles += more.articles;
    folders += more.folders;
    tags += more.tags;
    stars += more.stars;
    read_marks += more.read_marks;
    other += more.other;
    return *this;
}

RefusedCounts count_refused(std::span<const zp::RefusedWrite> refused)
{
    RefusedCounts counts;
    const auto only = [](const zp::RefusedWrite& write, std::string_view field) {
        return write.fields.size() == 1 && write.fields.front() == field;
    };
    for (const zp::RefusedWrite& write : refused) {
        if (write.with) continue;
        const bool article = write.table == "articles" || write.table == "article_bodies";
        if (article && only(write, "is_starred"))
            ++counts.stars;
        else if (article && only(write, "is_read"))
            ++counts.read_marks;
        else if (!write.fields.empty())
            ++counts.other;  // a change of a stored row: the row itself is kept
        else if (write.table == "feeds")
            ++counts.subscriptions;
        else if (article)
            ++counts.articles;
        else if (write.table == "folders")
            ++counts.folders;
        else if (write.table == "tags")
            ++counts.tags;
        else
            ++counts.other;
    }
    return counts;
}

RefusalCauses& RefusalCauses::operator+=(const RefusalCauses& more)
{
    missing_parent = missing_parent || more.missing_parent;
    taken = taken || more.taken;
    for (const std::string& text : more.other)
        if (std::find(other.begin(), other.end(), text) == other.end()) other.push_back(text);
    return *this;
}

RefusalCauses refusal_causes(std::span<const zp::RefusedWrite> refused)
{
    RefusalCauses causes;
    for (const zp::RefusedWrite& write : refused) {
        if (write.with) continue;  // refused with that row, for its cause
        switch (zp::refusal_cause(write.error)) {
        case zp::RefusalCause::MissingParent: causes.missing_parent = true; break;
        case zp::RefusalCause::Taken: causes.taken = true; break;
        case zp::RefusalCause::Other: causes += RefusalCauses{false, false, {plain_error(write.error.message)}}; break;
        }
    }
    return causes;
}

ToldCounts told_counts(const RefusedCounts& counts)
{
    const std::pair<const char*, std::uint64_t> kinds[] = {{"subscriptions", counts.subscriptions},
                                                           {"articles", counts.articles},
                                                           {"folders", counts.folders},
                                                           {"tags", counts.tags},
                                                           {"stars", counts.stars},
                                                           {"read_marks", counts.read_marks},
                                                           {"changes", counts.other}};
    ToldCounts told{"changes", 0};
    int kinds_counted = 0;
    for (const auto& [kind, count] : kinds) {
        if (count == 0) continue;
        told.count += count;
        told.what = kind;
        ++kinds_counted;
    }
    if (kinds_counted > 1) told.what = "changes";
    return told;
}

Notice refused_notice(const RefusedCounts& counts, const RefusalCauses& causes)
{
    const ToldCounts told = told_counts(counts);
    Notice notice{NoticeTopic::Refused,
                  "notice_refused_title",
                  "",
                  {{"what", told.what}, {"count", static_cast<double>(told.count)}},
                  true};
    std::vector<std::string> details;
    if (causes.missing_parent) details.emplace_back("notice_refused_missing");
    if (causes.taken) details.emplace_back("notice_refused_exists");
    if (!causes.other.empty()) {
        details.emplace_back("notice_refused_other");
        std::string reasons;
        for (const std::string& text : causes.other) reasons += (reasons.empty() ? "" : "; ") + text;
        notice.args.push_back({"error", std::move(reasons)});
    }
    if (!details.empty()) {
        notice.detail_id = details.front();
        notice.more_detail_ids.assign(details.begin() + 1, details.end());
    }
    return notice;
}

std::span<const std::string_view> store_notice_ids() { return kNoticeIds; }

void watch_store_state(const zp::ContainerRef& container, const std::filesystem::path& path)
{
    container->retry_pacing = zp::RetryPacing{};
    // Rows a constraint refused are written one by one in loop tasks of their own,
    // so the window answers between them however many are refused.
    if (dv::main_poster_installed())
        container->later = [](std::function<void()> task) { dv::post_to_main(std::move(task)); };
    const std::weak_ptr<zp::ModelContainer> weak = container;
    const zp::ErrorSignal error = container->error;
    const auto damaged = std::make_shared<bool>(false);
    const auto wake = std::make_shared<RetryWake>();
    dv::with_owner(dv::root_owner(), [&] {
        dv::effect_new(
            [weak, error, path, damaged, wake] {
                const std::optional<std::string> text = error.get();
                dv::untracked([&] {
                    const auto c = weak.lock();
                    if (!c) return;
                    if (text && store_fault_of(*text) == StoreFault::Damaged) *damaged = true;
                    if (library_writes() == LibraryWrites::HeldElsewhere) {
                        notice_set(held_elsewhere_notice(path));
                    } else if (c->write_failure && !*damaged) {
                        notice_set(unsaved_notice(zp::error_display(*c->write_failure), path));
                    } else if (*damaged) {
                        notice_set(damaged_notice(path));
                    } else if (!c->write_failure) {
                        notice_clear(NoticeTopic::Store);
                    }
                    if (c->write_failure && c->retry_not_before)
                        wake->arm(std::max(zp::retry_wait_left(*c), std::chrono::milliseconds(1)));
                });
            },
            1);
    });
    // Refused writes add up while their notice shows.
    const auto told = std::make_shared<std::pair<RefusedCounts, RefusalCauses>>();
    container->refusal_listeners.borrow_mut()->push_back(
        [told](zp::ModelContainer& c, std::span<const zp::RefusedWrite> all) {
            std::vector<zp::RefusedWrite> refused(all.begin(), all.end());
            keep_subscriptions_held(c, refused);
            if (refused.empty()) return;
            const std::vector<Notice> shown = notices_signal().get_untracked();
            if (std::none_of(shown.begin(), shown.end(), [](const Notice& n) { return n.topic == NoticeTopic::Refused; }))
                *told = {};
            told->first += count_refused(refused);
            told->second += refusal_causes(refused);
            notice_set(refused_notice(told->first, told->second));
        });
}

}  // namespace vozidero
