#include "work_memory.hpp"

#include <malloc.h>

#include "duro_vereveza/hooks.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/writes.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_persistence/registry.hpp"

namespace vozidero {

namespace zp = zezi_persistence;

void release_work_rows()
{
    with_store([](zp::ModelContainer& c) {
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

void release_work_memory()
{
    release_work_rows();
    release_work_cache();
    ::malloc_trim(0);
}

void release_work_memory_after_replay()
{
    duro_vereveza::post_to_main([] {
        const auto history = model_store_handle();
        if (history && !history->replay_open()) release_work_memory();
    });
}

}  // namespace vozidero
