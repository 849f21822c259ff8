/*
 * Gives memory back in order from the main loop: unused article rows, then SQLite's cache pages,
 * then free heap, which a detached thread trims.
 */
#include "work_memory.hpp"

#include <malloc.h>

#include <atomic>
#include <thread>

#include "duro_vereveza/hooks.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace zp = zezi_persistence;

// One trim at a time, off the UI thread.
void trim_heap_off_loop()
{
    static std::atomic<bool> trimming{false};
    // The exchange returns the old value, so of two simultaneous callers only one sees false and
    // starts a thread; the other's request is dropped, not queued.
    if (trimming.exchange(true)) return;
    std::thread([] {
        ::malloc_trim(0);
        trimming = false;
    }).detach();
}

void release_work_rows()
{
    with_store([](zp::ModelContainer& c) {
        // Rows with a write pending cannot be evicted, so flushing first lets more go.
        flush_pending(c);
        zp::evict_unused_rows(c, zp::store_map_get<Article>(c).table_id);
    });
}

void release_work_cache()
{
    with_store([](zp::ModelContainer& c) {
        if (auto shrunk = zp::container_execute(c, "PRAGMA shrink_memory"); !shrunk)
            zp::report_error(c, shrunk.error());
    });
}

void release_work_memory_after_replay()
{
    duro_vereveza::post_to_main([] {
        const auto history = model_store_handle();
        // Checked when the task runs, not when posted; with a replay still open nothing is
        // reposted, so a later call must release.
        if (!history || history->replay_open()) return;
        release_work_rows();
        duro_vereveza::post_to_main([] {
            release_work_cache();
            // Last, so that what both releases freed can be trimmed too.
            trim_heap_off_loop();
        });
    });
}

}  // namespace vozidero
