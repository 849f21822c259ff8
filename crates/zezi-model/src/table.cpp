/*
 * Hands out process-wide table ids, counting up from 1, and maps column types to SQL type names.
 */
#include "zezi_model/table.hpp"

#include <atomic>

namespace zezi_model {

std::uint64_t next_table_id()
{
    static std::atomic<std::uint64_t> counter{1};
    // Relaxed order is enough: the atomic increment alone keeps ids distinct across threads.
    return counter.fetch_add(1, std::memory_order_relaxed);
}

std::string_view column_type_sql(ColumnType type)
{
    switch (type) {
    case ColumnType::Integer: return "INTEGER";
    case ColumnType::Real: return "REAL";
    case ColumnType::Text: return "TEXT";
    case ColumnType::Blob: return "BLOB";
    }
    return "INTEGER";
}

}  // namespace zezi_model
