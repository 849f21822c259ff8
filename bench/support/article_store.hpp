#pragma once
// The article store file the persistence benchmarks run against: the application's
// five models in a WAL database with foreign keys on.

#include <cstdlib>
#include <filesystem>

#include "vozidero_models/models.hpp"
#include "zezi_persistence/container.hpp"
#include "zezi_persistence/registry.hpp"

namespace bench_support {

inline zezi_persistence::ContainerRef open_article_store(const std::filesystem::path& path)
{
    namespace zp = zezi_persistence;
    zp::ModelSchema schema;
    schema = zp::schema_add_model<vozidero::Folder>(std::move(schema));
    schema = zp::schema_add_model<vozidero::Feed>(std::move(schema));
    schema = zp::schema_add_model<vozidero::Article>(std::move(schema));
    schema = zp::schema_add_model<vozidero::ArticleBody>(std::move(schema));
    schema = zp::schema_add_model<vozidero::Tag>(std::move(schema));
    zp::SqliteOptions options;
    options.location = path;
    options.journal_mode = zp::kJournalModeWal;
    options.foreign_keys = true;
    auto c = zp::container_open(std::move(options), std::move(schema), {});
    if (!c) std::abort();
    return *c;
}

}  // namespace bench_support
