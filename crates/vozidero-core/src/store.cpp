#include "vozidero_core/store.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <system_error>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_core/effects.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/notices.hpp"
#include "vozidero_core/store_notices.hpp"
#include "vozidero_core/queries.hpp"
#include "vozidero_core/refresh.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_persistence/registry.hpp"
#include "bulk_edits.hpp"
#include "work_memory.hpp"

namespace vozidero {

namespace dv = duro_vereveza;
namespace zp = zezi_persistence;

namespace {

// How long a statement of the open library waits for another program's lock: a
// part of a frame's time.
constexpr int kLockWaitMs = 10;

std::filesystem::path temp_folder()
{
    const char* tmp = std::getenv("TMPDIR");
    return (tmp != nullptr && *tmp != '\0') ? std::filesystem::path(tmp) : std::filesystem::path("/tmp");
}

// The shared temporary folder is writable by everyone: the store folder there is
// made private, and one that another user made first is never used.
zp::PersistResult<void> make_private_folder(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return zp::persist_error(zp::PersistErrorKind::Driver,
                                 fmt::format("cannot create {}: {}", folder.string(), std::strerror(errno)));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return zp::persist_error(zp::PersistErrorKind::Driver,
                                 fmt::format("cannot read {}: {}", folder.string(), std::strerror(errno)));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return zp::persist_error(zp::PersistErrorKind::Driver,
                                 fmt::format("{} is not a folder of this user", folder.string()));
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return zp::persist_error(zp::PersistErrorKind::Driver,
                                 fmt::format("cannot make {} private: {}", folder.string(), std::strerror(errno)));
    return {};
}

zp::ModelSchema news_schema()
{
    zp::ModelSchema schema;
    schema = zp::schema_add_model<Folder>(std::move(schema));
    schema = zp::schema_add_model<Feed>(std::move(schema));
    schema = zp::schema_add_model<Article>(std::move(schema));
    schema = zp::schema_add_model<ArticleBody>(std::move(schema));
    schema = zp::schema_add_model<Tag>(std::move(schema));
    return schema;
}

// Writes what is still pending when the program ends normally: the undo or redo
// and the bulk edits still under way are finished first, so no edit is left half
// written (a replay step that fails is reported and the rest goes on); the
// container outlives the last window (live queries and effects hold it), so its
// release cannot be relied on.
void flush_at_exit(const zp::ContainerRef& container)
{
    std::weak_ptr<zp::ModelContainer> weak = container;
    zezi::on_lifecycle(zezi::LifecyclePhase::WillTerminate, zezi::lifecycle_handler([weak] {
                           if (weak.expired()) return;
                           // The exit waits for no retry: if the file can be written now, the
                           // edits still queued (a prune that waited for writes included) are
                           // written as they are finished below.
                           if (const zp::ContainerRef c = weak.lock()) c->retry_not_before.reset();
                           finish_replay();
                           finish_bulk_edits();
                           const zp::ContainerRef c = weak.lock();
                           if (!c) return;
                           // A feed whose articles are still being written says so on its error
                           // line since its first step: the flush stores that with its articles.
                           // One last try whatever the retry pacing; what it cannot store is
                           // lost with the process (a refresh fetches its articles again).
                           if (auto flushed = zp::container_flush_on_terminate(*c); !flushed)
                               ZEZI_ERROR("vozidero::store",
                                          "the article store could not write its changes at exit ({} rows): {}",
                                          c->pending.borrow()->rows.size(), zp::error_display(flushed.error()));
                       }));
}

}  // namespace

std::shared_ptr<NewsStore> news_store_get()
{
    return dv::with_owner(dv::root_owner(), [] {
        if (auto found = dv::context_use<std::shared_ptr<NewsStore>>()) return *found;
        auto store = std::make_shared<NewsStore>();
        dv::context_provide(store);
        return store;
    });
}

zp::ContainerRef store_container() { return *news_store_get()->container.borrow(); }

std::shared_ptr<zezi_model::ModelStore> model_store_handle() { return news_store_get()->model_store; }

RefusedCounts unsaved_changes()
{
    RefusedCounts counts;
    const auto store = news_store_get();
    with_store([&](zp::ModelContainer& c) {
        if (!c.write_failure) return;
        const auto pending = c.pending.borrow();
        const auto tables = c.tables.borrow();
        const auto name_of = [&](std::uint64_t model) {
            const auto it = tables->find(model);
            return it != tables->end() ? it->second->table_name : std::string();
        };
        // An article's body has the article's key: the two are one article.
        std::unordered_set<zp::InternedKey> articles;
        std::vector<zp::RefusedWrite> changed;
        for (const auto& [address, write] : pending->rows) {
            if (store->pruned.contains(address)) continue;
            std::string table = name_of(address.model);
            if (table == "articles" || table == "article_bodies") {
                if (!articles.insert(address.key).second) continue;
                table = "articles";
            }
            changed.push_back(zp::RefusedWrite{std::move(table), address.key, std::nullopt});
        }
        for (const std::uint64_t model : pending->tables)
            changed.push_back(zp::RefusedWrite{name_of(model), 0, std::nullopt});
        counts = count_refused(changed);
        // The commands still queued would be lost as well: each is one change.
        counts.other += queued_command_count();
    });
    return counts;
}

std::uint64_t unsaved_change_count()
{
    const RefusedCounts counts = unsaved_changes();
    return counts.subscriptions + counts.articles + counts.folders + counts.tags + counts.other;
}

namespace {

LibraryWrites g_library_writes = LibraryWrites::Allowed;

// The connection refuses every write while this program may not write.
void apply_library_writes(zp::ModelContainer& c)
{
    const bool read_only = g_library_writes != LibraryWrites::Allowed;
    if (auto set = zp::container_execute(c, read_only ? "PRAGMA query_only = ON" : "PRAGMA query_only = OFF"); !set)
        ZEZI_ERROR("vozidero::store", "the library's writes could not be {}: {}", read_only ? "held" : "let go",
                   zp::error_display(set.error()));
}

}  // namespace

void library_writes_set(LibraryWrites writes)
{
    g_library_writes = writes;
    with_store([](zp::ModelContainer& c) { apply_library_writes(c); });
    if (writes == LibraryWrites::HeldElsewhere) notice_set(held_elsewhere_notice(store_path()));
    else write_waiting_changes_now();
}

LibraryWrites library_writes() { return g_library_writes; }

void library_writes_at_start(const LibraryHolder& holder)
{
    if (!holder.locked()) library_writes_set(LibraryWrites::UntilLocked);
}

void serve_library(LibraryHolder& holder, WindowRequestHandler on_request)
{
    holder.serve(std::move(on_request), [](bool taken) {
        dv::post_to_main([taken] {
            library_writes_set(taken ? LibraryWrites::Allowed : LibraryWrites::HeldElsewhere);
        });
    });
}

void write_waiting_changes_now()
{
    with_store([](zp::ModelContainer& c) {
        c.retry_not_before.reset();
        flush_pending(c);
    });
}

std::filesystem::path store_folder()
{
    const char* home = std::getenv("HOME");
    const std::filesystem::path base = home != nullptr ? std::filesystem::path(home) : temp_folder();
    return base / ".marrowby-vellis";
}

std::filesystem::path store_path() { return store_folder() / "vellis2.sqlite3"; }

zp::PersistResult<zp::ContainerRef> open_news_database(const std::filesystem::path& path)
{
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    zp::SqliteOptions options;
    options.location = path;
    options.busy_timeout_ms = 5000;
    options.journal_mode = zp::kJournalModeWal;
    options.foreign_keys = true;
    // The log is copied into the file off the UI thread once it holds 64 MB. A
    // refresh commits every few hundred rows, and with article keys spread over
    // every index each commit rewrites pages all over the file: the fewer copies
    // between commits, the fewer times a page reaches the file. A refresh of 25,000
    // articles writes 12-13 times the file's size this way, against 17-19 times
    // with SQLite's threshold of 1,000 pages. The log file keeps its size until the
    // program closes the library (cutting it back on each restart of the log took
    // the UI thread up to 15 ms).
    options.background_checkpoint_pages = 16000;
    // Settings of each connection, so also of one that replaces it (a library that
    // could only be read at first is opened again for writing).
    options.pragmas = {
        // In WAL mode a commit then appends to the log without waiting for the disk; the
        // log is synced at each checkpoint (on the driver's checkpoint thread). A crash
        // of the program loses nothing that was committed and the file never breaks;
        // only a power cut can take back the last commits. Waiting for the disk at every feed's commit would make a
        // refresh of hundreds of feeds spend most of its time in fdatasync.
        "PRAGMA synchronous = NORMAL",
        // A flush upserts many rows per statement into tables with six indexes and a
        // full-text trigger, so each statement keeps a statement journal of hundreds of
        // pages: held in memory, not written to a temporary file and thrown away.
        "PRAGMA temp_store = MEMORY",
        // The page cache fills to its size over a refresh and stays full; pages beyond
        // it are read back from the log or through the file's mapping below. A refresh
        // of 2,000 feeds runs as fast with 4 MiB as with 8, which held 4.5 MB more at
        // its peak; with SQLite's own 2 MiB it takes a few per cent longer.
        "PRAGMA cache_size = -4096",
        // Timeline scopes and row loads read rows spread over the whole table, a page
        // each: reading them through a mapping of the file costs a fraction of a read
        // call and a copy into the page cache per page. Writes still go through the log.
        "PRAGMA mmap_size = 268435456",
        // The log keeps its size (above), but no more than the 64 MB at which it is
        // copied into the file: commits that went on while a copy ran (the many small
        // ones of a flush that the library refuses in part) may take it past that, and
        // the first commit after the log starts over cuts it back. Below that size
        // nothing is cut, so the cost of cutting comes only after such a run.
        "PRAGMA journal_size_limit = 67108864",
    };
    auto opened = zp::container_open(std::move(options), news_schema(), {});
    if (!opened) return opened;
    // Once open, a statement waits for another program's lock a moment only, since
    // it waits on the UI thread: a write that finds the file held fails, and is
    // retried at the pace of any failed write. Readers of the log are not held up
    // by a writer. (The open itself, migrations included, still waits the usual time.)
    {
        auto driver = zp::driver_borrow_mut(**opened);
        if (auto r = (*driver)->query(fmt::format("PRAGMA busy_timeout = {}", kLockWaitMs), {}, [](const zp::SqlRow&) {});
            !r)
            return std::unexpected(r.error());
    }
    return opened;
}

void open_store()
{
    const std::filesystem::path folder = store_folder();
    zp::PersistResult<zp::ContainerRef> opened = [&]() -> zp::PersistResult<zp::ContainerRef> {
        // Nothing is deleted in a shared folder before it is known to be ours.
        if (std::getenv("HOME") == nullptr)
            if (auto made = make_private_folder(folder); !made) return std::unexpected(made.error());
        for (const char* old : {"vellis.sqlite3", "vellis.sqlite3-wal", "vellis.sqlite3-shm"}) {
            std::error_code ignored;
            std::filesystem::remove(folder / old, ignored);
        }
        return open_news_database(store_path());
    }();
    if (!opened) {
        library_state_get().status.set("Could not open the article store: " + zp::error_display(opened.error()));
        notice_set(open_failed_notice(opened.error(), store_path()));
        return;
    }
    // Before anything is written: a program without the library's lock writes nothing.
    apply_library_writes(**opened);
    seed_planner_statistics(**opened);
    auto store = news_store_get();
    *store->container.borrow_mut() = *opened;
    {
        auto slot = store->container.borrow();
        if (!*slot) zezi::panic("db just set");
        if (!store->model_store) {
            store->model_store = zp::create_model_store(**slot, kUndoDepth);
            // A large undo (of a whole scope's marking, of a prune) replays a batch
            // per loop task, as the edit itself was written.
            zezi_model::model_replay_in_steps(
                *store->model_store, kBulkBatch,
                [] {
                    with_store([](zp::ModelContainer& c) { flush_pending(c); });
                    release_work_memory_after_replay();
                },
                [](std::exception_ptr failure) { report_replay_failure(std::move(failure)); });
            // A feed's row brings its sidebar row and counts along, and taking one
            // away costs about twice what the import's adding it costs: an import's
            // undo takes half as many feeds a step as a batch of the import writes.
            zezi_model::model_replay_weigh(*store->model_store, zp::store_map_get<Feed>(**slot).table_id,
                                           2 * kBulkBatch / kImportBatch);
            // An article put back brings its full-text terms, indexes and list rows
            // along: it weighs what a removed row does. (A batch of an unsubscribe,
            // its articles with their bodies and tags, still weighs a step at most,
            // so that a step puts back whole articles.)
            zezi_model::model_replay_weigh(*store->model_store, zp::store_map_get<Article>(**slot).table_id, 2);
        }
    }
    // Each flush writes the new articles' text that its worth weighed.
    (*opened)->flush_listeners.borrow_mut()->push_back(
        [](zp::ModelContainer&, std::span<const zp::Statement>) { news_store_get()->pending_article_text = 0; });
    watch_store_state(*opened, store_path());
    install_library_effects();
    follow_redone_feeds(**opened);
    flush_at_exit(*opened);
}

}  // namespace vozidero
