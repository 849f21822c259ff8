#pragma once
// Shared pieces of the container tests: the article store's schema, open options
// with a statement trace, small readers of the raw database, and a tiny test model
// whose declaration changes between opens.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vozidero_models/models.hpp"
#include "zezi_model/reads.hpp"
#include "zezi_model/writes.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/registry.hpp"
#include "zezi_persistence_testing/faulty_driver.hpp"
#include "zezi_persistence_testing/printers.hpp"
#include "zezi_persistence_testing/temp_dir.hpp"

namespace zezi_persistence::test_support {

using Trace = std::shared_ptr<std::vector<std::string>>;

inline ModelSchema news_schema()
{
    ModelSchema schema;
    schema = schema_add_model<vozidero::Folder>(std::move(schema));
    schema = schema_add_model<vozidero::Feed>(std::move(schema));
    schema = schema_add_model<vozidero::Article>(std::move(schema));
    schema = schema_add_model<vozidero::ArticleBody>(std::move(schema));
    schema = schema_add_model<vozidero::Tag>(std::move(schema));
    return schema;
}

// The article store's options, with every statement text appended to `trace`.
inline SqliteOptions store_options(const std::filesystem::path& path, Trace trace = nullptr)
{
    SqliteOptions options;
    options.location = path;
    options.busy_timeout_ms = 5000;
    options.journal_mode = kJournalModeWal;
    options.foreign_keys = true;
    if (trace)
        options.trace = std::make_shared<std::function<void(std::string_view)>>(
            [trace](std::string_view sql) { trace->emplace_back(sql); });
    return options;
}

inline ContainerRef open_store(const std::filesystem::path& path, Trace trace = nullptr)
{
    auto container = container_open(store_options(path, std::move(trace)), news_schema(), {});
    if (!container) {
        ADD_FAILURE() << error_display(container.error());
        return nullptr;
    }
    return *container;
}

// Opens the store over a fault-injecting driver; `faulty` points at it afterwards.
inline ContainerRef open_store_faulty(const std::filesystem::path& path, testing::FaultyDriver*& faulty)
{
    auto driver = sqlite_open(store_options(path));
    EXPECT_TRUE(driver.has_value());
    auto wrapper = std::make_unique<testing::FaultyDriver>(std::move(*driver));
    faulty = wrapper.get();
    auto container = container_open_driver(std::move(wrapper), true, news_schema(), {});
    if (!container) {
        ADD_FAILURE() << error_display(container.error());
        return nullptr;
    }
    return *container;
}

inline std::vector<std::vector<SqlValue>> rows_of(ModelContainer& c, std::string_view sql,
                                                  std::vector<SqlValue> params = {})
{
    std::vector<std::vector<SqlValue>> rows;
    auto driver = driver_borrow_mut(c);
    auto r = (*driver)->query(sql, params, [&](const SqlRow& row) {
        rows.emplace_back(row.values().begin(), row.values().end());
    });
    EXPECT_TRUE(r.has_value()) << (r ? "" : error_display(r.error()));
    return rows;
}

inline std::int64_t count_of(ModelContainer& c, std::string_view sql, std::vector<SqlValue> params = {})
{
    auto rows = rows_of(c, sql, std::move(params));
    if (rows.size() != 1 || rows[0].empty() || !rows[0][0].as_int()) {
        ADD_FAILURE() << "no count from " << sql;
        return -1;
    }
    return *rows[0][0].as_int();
}

inline void exec_ok(ModelContainer& c, std::string_view sql, std::vector<SqlValue> params = {})
{
    auto r = container_execute(c, sql, params);
    ASSERT_TRUE(r.has_value()) << error_display(r.error());
}

// Statements that change the schema or the bookkeeping rows.
inline bool is_ddl(std::string_view sql)
{
    for (std::string_view word : {"CREATE", "ALTER", "DROP", "INSERT", "UPDATE", "DELETE", "PRAGMA table_info"})
        if (sql.starts_with(word)) return true;
    return false;
}

// Refused writes by their rows only (table, key and the row they go with).
inline void append_refused_rows(std::vector<RefusedWrite>& into, std::span<const RefusedWrite> rows)
{
    for (const RefusedWrite& row : rows) into.push_back(RefusedWrite{row.table, row.key, row.with});
}

inline vozidero::Feed make_feed(std::int64_t id)
{
    vozidero::Feed feed;
    feed.id = zezi_model::RowId{id};
    feed.feed_url = "https://example.org/feed/" + std::to_string(id);
    feed.title = "Feed " + std::to_string(id);
    return feed;
}

inline vozidero::Article make_article(std::int64_t id, std::int64_t feed, std::string title = "Title")
{
    vozidero::Article a;
    a.id = zezi_model::RowId{id};
    a.guid = "guid-" + std::to_string(id);
    a.feed = zezi_model::One<vozidero::Feed>::to(static_cast<zezi_model::InternedKey>(feed));
    a.title = std::move(title);
    a.published_at = 1000 + id;
    a.first_seen_at = 2000 + id;
    return a;
}

template <class R>
void insert_row(ModelContainer& c, R row)
{
    auto handle = store_map_get<R>(c);
    const auto key = zezi_model::row_key_of(row);
    zezi_model::table_insert_row(handle, "create", key, std::move(row));
}

// A store whose statements wait `busy_timeout_ms` for another connection's lock,
// with feed 1 and its articles 1 to 3 written.
inline ContainerRef open_seeded_store(const std::filesystem::path& path, std::uint32_t busy_timeout_ms)
{
    SqliteOptions options = store_options(path);
    options.busy_timeout_ms = busy_timeout_ms;
    auto opened = container_open(std::move(options), news_schema(), {});
    if (!opened) {
        ADD_FAILURE() << error_display(opened.error());
        return nullptr;
    }
    const ContainerRef c = *opened;
    insert_row(*c, make_feed(1));
    for (std::int64_t id = 1; id <= 3; ++id) insert_row(*c, make_article(id, 1));
    EXPECT_TRUE(container_flush(*c));
    return c;
}

// A tags table declaring no relations, for containers of a single model (a schema
// holding the article store's `Tag` alone fails to wire `tags.articles`).
struct LoneTag {
    zezi_model::RowId id;
    std::string name;
    bool operator==(const LoneTag&) const = default;
};

}  // namespace zezi_persistence::test_support

template <>
struct zezi_model::ModelTraits<zezi_persistence::test_support::LoneTag> {
    using R = zezi_persistence::test_support::LoneTag;
    static constexpr std::string_view table = "tags";
    static constexpr auto fields = std::tuple{field<&R::id>("id"), field<&R::name>("name", column_unique)};
    static InternedKey key(const R& row) { return id_key(row); }
    static constexpr std::span<const IndexDecl> indexes{};
    static constexpr std::span<const std::string_view> full_text{};
    static constexpr std::string_view tokenizer{};
    static constexpr std::span<const RelationDecl> relations{};
};
