#include "vozidero_core/store_notices.hpp"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/actions.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/change.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_persistence/registry.hpp"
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

namespace {

// What one refused write is told as: the count it adds to, and the field it
// changed when it is a star or a read mark (none: the row).
struct ToldAs {
    std::uint64_t RefusedCounts::*count = nullptr;
    std::string_view field;
};

// A write of an article's star and read mark together is told as the two
// changes it holds, as when each is written on its own: which writes a flush
// joins is the loop's doing, not the person's.
std::vector<ToldAs> told_as(const zp::RefusedWrite& write)
{
    if (write.with) return {};  // counted with that row
    const bool article = write.table == "articles" || write.table == "article_bodies";
    const auto mark = [](std::string_view field) -> std::optional<ToldAs> {
        if (field == "is_starred") return ToldAs{&RefusedCounts::stars, "is_starred"};
        if (field == "is_read") return ToldAs{&RefusedCounts::read_marks, "is_read"};
        return std::nullopt;
    };
    std::vector<ToldAs> marks;
    for (const std::string& field : write.fields)
        if (const auto as = mark(field)) marks.push_back(*as);
    if (article && !marks.empty() && marks.size() == write.fields.size()) return marks;
    if (!write.fields.empty()) return {{&RefusedCounts::other, {}}};  // a change of a stored row: the row is kept
    if (write.table == "feeds") return {{&RefusedCounts::subscriptions, {}}};
    if (article) return {{&RefusedCounts::articles, {}}};
    if (write.table == "folders") return {{&RefusedCounts::folders, {}}};
    if (write.table == "tags") return {{&RefusedCounts::tags, {}}};
    return {{&RefusedCounts::other, {}}};
}

}  // namespace

RefusedCounts count_refused(std::span<const zp::RefusedWrite> refused)
{
    RefusedCounts counts;
    for (const zp::RefusedWrite& write : refused)
        for (const ToldAs& as : told_as(write)) ++(counts.*(as.count));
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

namespace {

// What the refused notice speaks of: each row's refused change once (an article
// whose read mark is refused again is one article), while something of it is
// left. A later change of the person's (an undo or redo too) of that field, or of
// the row, stands in its place: one that gives the field back the value the
// library holds leaves nothing refused (and a refusal of its write loses
// nothing), and one that the library stores ends it; refused again, it is told
// as before. A removal of the row ends it. The notice goes once nothing is
// left; dismissed, the next refusal begins a new one.
class ToldRefusals {
public:
    void add(zp::ModelContainer& c, std::span<const zp::RefusedWrite> refused)
    {
        forget_if_dismissed();
        for (const zp::RefusedWrite& write : refused) {
            const std::vector<ToldAs> told = told_as(write);
            if (told.empty()) continue;
            const std::uint64_t model = model_of(c, write.table);
            bool loses = false;
            for (const ToldAs& as : told) {
                Item& item = m_items[Address{model, write.key, std::string(as.field)}];
                // A refused write of what the library holds already loses nothing.
                if (item.count != nullptr && item.settled) continue;
                item = Item{as.count, held_value(c, model, write.key, as.field), true};
                loses = true;
            }
            if (loses) m_causes += refusal_causes(std::span(&write, 1));
        }
        publish();
    }

    void follow(const zezi_model::ChangeRecord& record)
    {
        if (m_items.empty() || record.path.size() < 2) return;
        if (record.origin == std::optional<std::string_view>("database")) return;  // the library's own
        const std::uint64_t model = record.path[0];
        const zezi_model::InternedKey key = record.path[1];
        const auto of_row = [&](auto it) {
            return it != m_items.end() && it->first.model == model && it->first.key == key;
        };
        if (!of_row(m_items.lower_bound(Address{model, key, {}}))) return;
        forget_if_dismissed();
        bool changed = false;
        for (auto it = m_items.lower_bound(Address{model, key, {}}); of_row(it);) {
            Item& item = it->second;
            if (record.kind == zezi_model::kind_remove) {
                it = m_items.erase(it);
                changed = true;
                continue;
            }
            const bool this_field = record.kind == zezi_model::kind_field && it->first.field == record.label;
            if (this_field || it->first.field.empty() || record.kind == zezi_model::kind_insert) {
                const bool* wanted = this_field ? record.new_value.get<bool>() : nullptr;
                const bool settled = wanted != nullptr && item.held == *wanted;
                changed = changed || settled != item.settled;
                item.settled = settled;
                item.again = !settled;
            }
            ++it;
        }
        if (changed) publish();
    }

    // After a flush: a change standing in a refused one's place that no longer
    // waits was stored, or was refused again (and told again by then). Settled
    // ones stay, so that a refused write of what the library holds (an undo's,
    // again) is not told.
    void written(zp::ModelContainer& c)
    {
        if (m_items.empty()) return;
        forget_if_dismissed();
        bool changed = false;
        for (auto it = m_items.begin(); it != m_items.end();) {
            const Item& item = it->second;
            if (item.again && !zp::pending_row_change(c, it->first.model, it->first.key)) {
                changed = changed || item.told;
                it = m_items.erase(it);
            } else {
                ++it;
            }
        }
        if (changed) publish();
    }

private:
    struct Address {
        std::uint64_t model = 0;
        zezi_model::InternedKey key = 0;
        std::string field;  // empty: the row
        auto operator<=>(const Address&) const = default;
    };
    struct Item {
        std::uint64_t RefusedCounts::*count = nullptr;
        // The value the library holds of the star or read mark.
        std::optional<bool> held;
        // The notice shown tells of it, unless it is settled.
        bool told = false;
        // A change of the person's stands in its place, waiting to be written.
        bool again = false;
        // The person's latest change gives back what the library holds: nothing of
        // it is left to tell.
        bool settled = false;
    };

    // A body refused alone counts as its article.
    static std::uint64_t model_of(zp::ModelContainer& c, std::string_view table)
    {
        if (table == "article_bodies") table = "articles";
        auto registry = c.tables.borrow();
        for (const auto& [id, record] : *registry)
            if (record->table_name == table) return id;
        return 0;
    }

    // The star or read mark as the library holds it: the model store's, which the
    // refusal took back to it, unless a newer change of the row waits.
    static std::optional<bool> held_value(zp::ModelContainer& c, std::uint64_t model, zezi_model::InternedKey key,
                                          std::string_view field)
    {
        if (field.empty() || zp::pending_row_change(c, model, key)) return std::nullopt;
        const auto articles = zp::store_map_get<Article>(c);
        if (articles.table_id != model) return std::nullopt;
        const auto row = zezi_model::row_copy(articles, key);
        if (!row) return std::nullopt;
        return field == "is_read" ? row->is_read : row->is_starred;
    }

    static bool refused_notice_shown()
    {
        const std::vector<Notice> shown = notices_signal().get_untracked();
        return std::any_of(shown.begin(), shown.end(),
                           [](const Notice& n) { return n.topic == NoticeTopic::Refused; });
    }

    // The person dismissed the notice: what it told is done with.
    void forget_if_dismissed()
    {
        if (!m_showing || refused_notice_shown()) return;
        m_showing = false;
        forget_told();
    }

    // What the notice told is done with; the settled ones stay settled.
    void forget_told()
    {
        std::erase_if(m_items, [](const auto& entry) { return !entry.second.settled; });
        for (auto& [address, item] : m_items) item.told = false;
        m_causes = {};
    }

    void publish()
    {
        RefusedCounts counts;
        for (const auto& [address, item] : m_items)
            if (item.told && !item.settled) ++(counts.*(item.count));
        if (told_counts(counts).count == 0) {
            if (std::exchange(m_showing, false)) notice_clear(NoticeTopic::Refused);
            forget_told();
            return;
        }
        m_showing = true;
        notice_set(refused_notice(counts, m_causes));
    }

    std::map<Address, Item> m_items;
    RefusalCauses m_causes;
    bool m_showing = false;
};

}  // namespace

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
    const auto told = std::make_shared<ToldRefusals>();
    container->refusal_listeners.borrow_mut()->push_back(
        [told](zp::ModelContainer& c, std::span<const zp::RefusedWrite> all) {
            std::vector<zp::RefusedWrite> refused(all.begin(), all.end());
            keep_subscriptions_held(c, refused);
            if (!refused.empty()) told->add(c, refused);
        });
    container->change_reactions.borrow_mut()->push_back(
        [told](zp::ModelContainer&, const zezi_model::ChangeRecord& record) { told->follow(record); });
    container->flush_listeners.borrow_mut()->push_back(
        [told](zp::ModelContainer& c, std::span<const zp::Statement>) { told->written(c); });
}

}  // namespace vozidero
