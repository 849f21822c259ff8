// The schema registry `_zezi_schema`, numbered migration stages, and the creation
// and column migration of model tables from their declarations.
//
// An unchanged database costs one fingerprint SELECT per model at open: the
// fingerprint hashes everything the DDL is built from, so a match means the table,
// its indexes and its full-text index are as declared.

#include <algorithm>

#include <fmt/format.h>

#include "zezi_persistence/container.hpp"
#include "zezi_persistence/stable_id.hpp"

namespace zezi_persistence {

namespace {

// The database-wide version lives in the row named `_db`, beside the rows of the model tables. The
// one parameter is the version; on conflict only that column changes.
constexpr std::string_view kVersionUpsert =
    "INSERT INTO _zezi_schema (table_name, fingerprint, version) VALUES ('_db', '', ?) "
    "ON CONFLICT(table_name) DO UPDATE SET version = excluded.version";

// Every fingerprint depends on this value. Changing it makes every stored one mismatch, so each
// model table goes through the full preparation once more.
constexpr std::uint64_t kFingerprintMultiplier = 0x1000000001b3ULL;

// Shared by `newer_version_error`, which writes it, and `written_by_newer_version`, which
// recognises the error by it.
constexpr std::string_view kNewerVersionPrefix = "database was written by a newer version: ";

// Runs a statement for its success alone: the result of `container_execute` is dropped and only
// its error is passed on.
PersistResult<void> exec(ModelContainer& c, std::string_view sql, std::span<const SqlValue> values = {})
{
    auto r = container_execute(c, sql, values);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

// Runs a statement whose refusal the open lives with (a STRICT table where SQLite
// has none, a column SQLite will not drop): its refusal, or none when it ran. A
// failure after which SQLite ended the open's transaction itself (a full disk, an
// I/O error) is no such refusal: the later statements would commit one by one, so
// it ends the open. The savepoint is gone with that transaction, which tells.
PersistResult<std::optional<PersistError>> exec_refusable(ModelContainer& c, std::string_view sql)
{
    // The result has three outcomes: an unexpected error ends the open, an engaged optional
    // carries the refusal, and an empty optional means the statement ran.
    if (auto r = exec(c, "SAVEPOINT zezi_refusable"); !r) return std::unexpected(std::move(r.error()));
    auto done = exec(c, sql);
    // When the rollback fails too, the statement's own error is returned, since it is the cause
    // and the missing savepoint only its consequence.
    if (!done && !exec(c, "ROLLBACK TO zezi_refusable")) return std::unexpected(std::move(done.error()));
    // ROLLBACK TO undoes the work but leaves the savepoint on SQLite's stack, so the release is
    // needed after a refusal as well as after success.
    if (auto r = exec(c, "RELEASE zezi_refusable"); !r) return std::unexpected(std::move(r.error()));
    if (!done) return std::optional<PersistError>(std::move(done.error()));
    return std::optional<PersistError>();
}

// Like `exec`, but on a driver the caller has already borrowed, as `run_migrations` has while a
// stage runs.
PersistResult<void> exec_on(DbDriver& driver, std::string_view sql, std::span<const SqlValue> values = {})
{
    auto r = driver.execute(sql, values);
    if (!r) return std::unexpected(std::move(r.error()));
    return {};
}

}  // namespace

// Builds the refusal for a column whose data this build would have to drop or could not write
// beside. The message must begin with the shared prefix, because `written_by_newer_version` has
// nothing else to tell it from other schema errors.
std::unexpected<PersistError> newer_version_error(std::string_view table, std::string_view column)
{
    return persist_error(PersistErrorKind::Schema,
                         fmt::format("{}column `{}` of `{}` holds data this build does not know — refusing to open, "
                                     "so that none of it is lost",
                                     kNewerVersionPrefix, column, table));
}

// Tells by message text whether the open was refused because of a newer database. Two forms count:
// the column refusal above and the version refusal in `run_migrations`, such as "database is at
// version 7, newer than this build's 5". Rewording either message means changing the match here
// too; a stage that does not fit the version is also a Schema error but matches neither.
bool written_by_newer_version(const PersistError& error)
{
    if (error.kind != PersistErrorKind::Schema) return false;
    const std::string_view message = error.message;
    return message.starts_with(kNewerVersionPrefix) ||
           (message.starts_with("database is at version ") && message.find(", newer than this build's ") !=
                                                                   std::string_view::npos);
}

// Holds one row per prepared model table, with version 0, plus the `_db` row with an empty
// fingerprint. The primary key on `table_name` is what the ON CONFLICT clauses of both upserts
// rely on.
PersistResult<void> create_schema_table(ModelContainer& c)
{
    return exec(c, "CREATE TABLE IF NOT EXISTS _zezi_schema (table_name TEXT PRIMARY KEY, fingerprint TEXT NOT NULL, "
                   "version INTEGER NOT NULL)");
}

// Looks for a real table only: an index or a view of the same name does not count. The name is
// bound as a value, not pasted into the SQL.
PersistResult<bool> table_exists(ModelContainer& c, std::string_view name)
{
    bool found = false;
    const SqlValue values[] = {value_text(name)};
    auto driver = c.driver.borrow_mut();
    auto r = (*driver)->query("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ?", values,
                              [&](const SqlRow&) { found = true; });
    if (!r) return std::unexpected(std::move(r.error()));
    return found;
}

// Returns an empty optional when the table has no row yet, which compares unequal to any
// fingerprint and so leads `prepare_model_table` into the full path.
PersistResult<std::optional<std::string>> read_fingerprint(ModelContainer& c, std::string_view table)
{
    std::optional<std::string> fingerprint;
    const SqlValue values[] = {value_text(table)};
    auto driver = c.driver.borrow_mut();
    auto r = (*driver)->query("SELECT fingerprint FROM _zezi_schema WHERE table_name = ?", values,
                              [&](const SqlRow& row) {
                                  if (auto text = value_as_text(row.get(0))) fingerprint = std::move(*text);
                              });
    if (!r) return std::unexpected(std::move(r.error()));
    return fingerprint;
}

// The conflict branch touches only the fingerprint, so an existing row keeps its version; a new
// row starts at version 0.
PersistResult<void> write_fingerprint(ModelContainer& c, std::string_view table, std::string_view fingerprint)
{
    const SqlValue values[] = {value_text(table), value_text(fingerprint)};
    return exec(c,
                "INSERT INTO _zezi_schema (table_name, fingerprint, version) VALUES (?, ?, 0) "
                "ON CONFLICT(table_name) DO UPDATE SET fingerprint = excluded.fingerprint",
                values);
}

// Brings the database from its stored version to the highest one the stages reach. With the
// database at 2 and stages 1→2, 2→3 and 3→4, the first is skipped, the other two run, and 4 is
// stored. The stages are taken by value because they are sorted here.
PersistResult<void> run_migrations(ModelContainer& c, std::vector<Migration> stages)
{
    std::uint32_t target = 0;
    // With no stages the target stays 0, which turns versioning off: a stored version is then
    // neither checked nor rewritten.
    for (const auto& stage : stages) target = std::max(target, stage.to);

    // A database without a `_db` row counts as version 0, so its first stage has to start from 0.
    std::uint32_t current = 0;
    {
        // The inner block ends this borrow before the stages borrow the driver again.
        auto driver = c.driver.borrow_mut();
        auto r = (*driver)->query("SELECT version FROM _zezi_schema WHERE table_name = '_db'", {},
                                  [&](const SqlRow& row) {
                                      const SqlValue v = row.get(0);
                                      current = v.as_int() ? static_cast<std::uint32_t>(*v.as_int()) : 0;
                                  });
        if (!r) return std::unexpected(std::move(r.error()));
    }
    // This has to come before the loop. With the database at 5 and a target of 3, every stage
    // would look like one already passed, and the final upsert would set the version back to 3.
    if (target != 0 && current > target)
        return persist_error(PersistErrorKind::Schema,
                             fmt::format("database is at version {}, newer than this build's {} — refusing to open "
                                         "(an old app writing a new schema is how data rots)",
                                         current, target));

    // Ordering by `from` lets one pass follow the chain whatever order the stages were given in.
    // Stages with the same `from` keep their given order, and only the first can start: after 1→2
    // has run, a 1→3 is reported as not fitting version 2.
    std::stable_sort(stages.begin(), stages.end(),
                     [](const Migration& a, const Migration& b) { return a.from < b.from; });

    for (auto& stage : stages) {
        // A stage that starts elsewhere is skipped only if it ends at or below the current
        // version. One that ends above it means a gap or an overlap: at version 1 a 2→3 is an
        // error, and so is a 0→3 at version 2.
        if (stage.from != current) {
            if (stage.to > current)
                return persist_error(PersistErrorKind::Schema,
                                     fmt::format("migration stage {}→{} does not start at the database's version {}",
                                                 stage.from, stage.to, current));
            continue;  // wholly behind the database
        }
        // The borrow lasts for the whole iteration, so the stage and the version write both go
        // through this driver and not through the container.
        auto driver = c.driver.borrow_mut();
        DbDriver& d = **driver;
        // Inside the open's transaction: the stage, the version it reaches and every
        // later schema change of the open commit together or not at all.
        auto result = stage.run(d);
        if (result) {
            const SqlValue version[] = {SqlValue::Int(stage.to)};
            result = exec_on(d, kVersionUpsert, version);
        }
        if (!result) return result;
        current = stage.to;
    }
    if (target != 0) {
        const SqlValue version[] = {SqlValue::Int(target)};
        return exec(c, kVersionUpsert, version);
    }
    return {};
}

// ---- Table registration -----------------------------------------------------------------------

std::string schema_fingerprint(const zezi_model::ModelDecl& decl, std::span<const ForeignKeyColumn> foreign_keys)
{
    // A running hash over the declaration: each `feed` continues from the last value, so the order
    // of columns, indexes and foreign keys counts. Reordering them changes the fingerprint even if
    // the schema means the same.
    std::uint64_t h = kFnvOffsetBasis;
    auto feed = [&](std::string_view bytes) { h = fnv1a64(h, bytes, kFingerprintMultiplier); };
    // The explicit length of 1 makes a false flag count as one zero byte, so on and off both
    // advance the hash.
    auto flag = [&](bool on) {
        const char byte = on ? 1 : 0;
        feed(std::string_view(&byte, 1));
    };
    feed(decl.table);
    feed("id");
    for (const auto& column : decl.columns) {
        feed(column.column);
        feed(zezi_model::column_type_sql(column.type));
        flag(column.not_null);
        flag(column.unique);
        flag(column.indexed);
    }
    for (const auto& index : decl.indexes) {
        for (std::string_view name : index.columns) feed(name);
        // Marks the end of an index. Without it, one index on (a, b) would feed the same bytes as
        // two indexes on a and on b.
        feed("|");
    }
    for (std::string_view name : decl.full_text) {
        feed("fts:");
        feed(name);
    }
    // The tokenizer matters only to a full-text index, so changing it on a model without one
    // leaves the fingerprint alone.
    if (!decl.full_text.empty()) {
        feed("tok:");
        feed(decl.tokenizer);
    }
    for (const auto& fk : foreign_keys) {
        // The span covers foreign keys of other tables too; only those declared on this one belong
        // in its fingerprint.
        if (fk.table != decl.table) continue;
        feed(fk.column);
        feed(fk.referenced_table);
        feed(on_delete_text(fk.on_delete));
    }
    // Always 16 hex digits, padded with zeros, so the value 255 becomes 00000000000000ff.
    return fmt::format("{:016x}", h);
}

std::vector<std::string> column_definitions(const zezi_model::ModelDecl& decl,
                                            std::span<const ForeignKeyColumn> foreign_keys)
{
    // One definition per column, in declared order. A column `code` of SQL type TEXT that is not
    // null and unique gives `code TEXT NOT NULL UNIQUE`.
    std::vector<std::string> out;
    for (const auto& column : decl.columns) {
        std::string def = fmt::format("{} {}", column.column, zezi_model::column_type_sql(column.type));
        // The primary key takes the place of the NOT NULL and UNIQUE flags, which are not looked
        // at for `id`.
        if (column.column == "id") {
            def += " PRIMARY KEY";
        } else {
            if (column.not_null) def += " NOT NULL";
            if (column.unique) def += " UNIQUE";
        }
        for (const auto& fk : foreign_keys) {
            // A foreign key is matched by the declared field, not by the SQL column name, and only
            // the first match is used because of the break below.
            if (fk.table != decl.table || fk.column != column.field) continue;
            // A deferred reference is checked at commit, so within a transaction a row may be
            // written before the row it points to.
            def += fmt::format(" REFERENCES {}({}) ON DELETE {} DEFERRABLE INITIALLY DEFERRED", fk.referenced_table,
                               fk.referenced_column, on_delete_text(fk.on_delete));
            break;
        }
        out.push_back(std::move(def));
    }
    return out;
}

namespace {

// A column name read from the database, as SQL text: plain names as they are (the
// declared names all are), anything else quoted, so that a name stored in the file
// can never become SQL of its own.
std::string column_sql(std::string_view name)
{
    // A leading digit would not parse as a bare name, so such a name is quoted, and so is an empty
    // one. Inside quotes each double quote is doubled: `a"b` becomes `"a""b"`.
    const bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9') &&
                       std::all_of(name.begin(), name.end(), [](char ch) {
                           return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
                                  ch == '_';
                       });
    if (plain) return std::string(name);
    std::string out = "\"";
    for (char ch : name) {
        out += ch;
        if (ch == '"') out += '"';
    }
    out += '"';
    return out;
}

struct ExistingColumn {
    std::string name;
    bool not_null = false;
    bool has_default = false;
};

// True if at least one row has a value other than NULL in the column; the scan stops at the first.
// A value that came from the column's default counts as data, and a table without rows holds none.
PersistResult<bool> column_holds_data(ModelContainer& c, std::string_view table, std::string_view column)
{
    bool found = false;
    auto driver = c.driver.borrow_mut();
    auto r = (*driver)->query(fmt::format("SELECT 1 FROM {} WHERE {} IS NOT NULL LIMIT 1", table, column_sql(column)),
                              {}, [&](const SqlRow&) { found = true; });
    if (!r) return std::unexpected(std::move(r.error()));
    return found;
}

// Columns the declaration lacks were added by another version of the program: an
// older one (a field since removed) or a newer one (a field this build does not
// know). Neither kind of data is this build's to throw away, so only empty ones go;
// one that holds data stays, and this build's rows leave it NULL or at its default.
// Only when it can hold neither (NOT NULL without a default) can this build not
// write the table beside it, and the open is refused.
PersistResult<void> migrate_columns(ModelContainer& c, const zezi_model::ModelDecl& decl,
                                    std::span<const SqlValue> defaults)
{
    // Read before anything is altered, so the columns added below are not in it; the drop loop has
    // no need of them, since they are declared.
    std::vector<ExistingColumn> existing;
    {
        auto driver = c.driver.borrow_mut();
        // `table_info` gives the name at position 1, the NOT NULL flag at 3 and the default at 4,
        // which is NULL when the column has none.
        auto r = (*driver)->query(fmt::format("PRAGMA table_info({})", decl.table), {}, [&](const SqlRow& row) {
            const auto values = row.values();
            const auto* name = values.size() > 1 ? values[1].as_text() : nullptr;
            if (name == nullptr) return;
            const auto* not_null = values.size() > 3 ? values[3].as_int() : nullptr;
            existing.push_back(ExistingColumn{*name, not_null != nullptr && *not_null != 0,
                                              values.size() > 4 && !values[4].is_null()});
        });
        if (!r) return std::unexpected(std::move(r.error()));
    }
    auto has = [&](std::string_view name) {
        return std::any_of(existing.begin(), existing.end(), [&](const ExistingColumn& e) { return e.name == name; });
    };
    std::size_t i = 0;
    for (const auto& column : decl.columns) {
        // `defaults` runs parallel to `decl.columns`, so the index has to advance for columns that
        // already exist too. If only the third column is missing, its default is `defaults[2]`.
        const std::size_t at = i++;
        if (has(column.column)) continue;
        // Only the name and type are given. SQLite does not add a UNIQUE column to an existing
        // table, nor a NOT NULL one without a default, so a column added here lacks constraints
        // that a newly created table would have.
        if (auto r = exec(c, fmt::format("ALTER TABLE {} ADD COLUMN {} {}", decl.table, column.column,
                                         zezi_model::column_type_sql(column.type)));
            !r)
            return r;
        // Fills the rows that were there before the column. It was just added and is NULL
        // throughout, so an UPDATE without WHERE overwrites nothing. A null or absent default
        // leaves the rows at NULL.
        if (at < defaults.size() && !defaults[at].is_null()) {
            const SqlValue values[] = {defaults[at]};
            if (auto r = exec(c, fmt::format("UPDATE {} SET {} = ?", decl.table, column.column), values); !r)
                return r;
        }
    }
    for (const auto& column : existing) {
        const bool declared = std::any_of(decl.columns.begin(), decl.columns.end(),
                                          [&](const zezi_model::ColumnDecl& col) { return col.column == column.name; });
        if (declared) continue;
        // This build's inserts do not name an undeclared column, so a NOT NULL one without a
        // default would make each of them fail.
        const bool blocks_inserts = column.not_null && !column.has_default;
        auto holds = column_holds_data(c, decl.table, column.name);
        if (!holds) return std::unexpected(std::move(holds.error()));
        if (*holds) {
            if (blocks_inserts) return newer_version_error(decl.table, column.name);
            continue;
        }
        // An empty column that SQLite will not drop (indexed, or named by a trigger
        // or a view) stays when it is in nobody's way.
        const std::string drop = fmt::format("ALTER TABLE {} DROP COLUMN {}", decl.table, column_sql(column.name));
        auto refused = exec_refusable(c, drop);
        if (!refused) return std::unexpected(std::move(refused.error()));
        // SQLite's refusal matters only if the column would also block inserts; otherwise the
        // column stays and the loop goes on.
        if (*refused && blocks_inserts) return std::unexpected(std::move(**refused));
    }
    return {};
}

}  // namespace

PersistResult<void> prepare_model_table(ModelContainer& c, const zezi_model::ModelDecl& decl,
                                        std::span<const SqlValue> defaults)
{
    // A copy, so that no borrow of the container's list is held during the calls below. The
    // model's foreign keys have to be in that list by now: they enter the fingerprint, the table
    // definition and the choice of indexes.
    std::vector<ForeignKeyColumn> foreign_keys = *c.foreign_keys.borrow();
    const std::string fingerprint = schema_fingerprint(decl, foreign_keys);
    auto stored = read_fingerprint(c, decl.table);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Nothing below runs on a match, so a change to the DDL that the fingerprint does not reflect
    // would not reach existing tables.
    if (*stored == fingerprint) return {};

    auto exists = table_exists(c, decl.table);
    if (!exists) return std::unexpected(std::move(exists.error()));
    if (!*exists) {
        std::string definitions;
        for (const auto& def : column_definitions(decl, foreign_keys)) {
            if (!definitions.empty()) definitions += ", ";
            definitions += def;
        }
        const std::string create = fmt::format("CREATE TABLE {} ({})", decl.table, definitions);
        // STRICT is tried first; if SQLite refuses it, the same definition is run without it, and
        // a failure of that second attempt ends the open.
        auto refused = exec_refusable(c, fmt::format("{} STRICT", create));
        if (!refused) return std::unexpected(std::move(refused.error()));
        if (*refused)
            if (auto r = exec(c, create); !r) return r;
    } else if (auto r = migrate_columns(c, decl, defaults); !r) {
        return r;
    }

    for (const auto& column : decl.columns) {
        // SQLite does not index a referencing column by itself, and without an index each delete
        // of a referenced row would scan this table. `id` needs none for this, as it is the
        // primary key.
        const bool foreign = std::any_of(foreign_keys.begin(), foreign_keys.end(), [&](const ForeignKeyColumn& fk) {
            return fk.table == decl.table && fk.column == column.field;
        });
        if (!column.indexed && !(foreign && column.column != "id")) continue;
        if (auto r = exec(c, fmt::format("CREATE INDEX IF NOT EXISTS zezi_idx_{0}_{1} ON {0}({1})", decl.table,
                                         column.column));
            !r)
            return r;
    }
    for (const auto& index : decl.indexes) {
        // Two joined forms of the same columns: for a and b, `a_b` goes into the index name and
        // `a, b` into the column list.
        std::string underscored, listed;
        for (std::string_view name : index.columns) {
            if (!listed.empty()) {
                underscored += "_";
                listed += ", ";
            }
            underscored += name;
            listed += name;
        }
        if (auto r = exec(c, fmt::format("CREATE INDEX IF NOT EXISTS zezi_idx_{0}_{1} ON {0}({2})", decl.table,
                                         underscored, listed));
            !r)
            return r;
    }
    if (!decl.full_text.empty()) {
        if (auto r = create_fts_index(c, decl); !r) return r;
    }
    // Written last, after every step has succeeded, because a stored match makes later opens skip
    // all of them.
    return write_fingerprint(c, decl.table, fingerprint);
}

// Registers a table in two maps: its record under the table id and its type-erased handle under
// the C++ type. An entry already there under either key is replaced.
void install_table(ModelContainer& c, std::uint64_t table_id, std::type_index type, std::any handle,
                   std::shared_ptr<const TableRecord> record)
{
    (*c.tables.borrow_mut())[table_id] = std::move(record);
    c.store_map.borrow_mut()->insert_or_assign(type, std::move(handle));
}

// ---- Join tables -------------------------------------------------------------------------------

std::string table_singular(std::string_view name)
{
    // Derives the stem of a join table's column names by suffix rules: categories gives category,
    // boxes gives box, branches gives branch, notes gives note. The result need not be a real word
    // but must stay the same between builds, since existing join tables carry columns named after
    // it.
    auto ends = [&](std::string_view suffix) { return name.ends_with(suffix); };
    auto drop_s = [&] { return std::string(ends("s") ? name.substr(0, name.size() - 1) : name); };
    if (name.empty()) return {};
    if (name.size() <= 2) return drop_s();
    if (ends("ies")) return std::string(name.substr(0, name.size() - 3)) + "y";
    if (ends("ses") || ends("xes") || ends("zes")) return std::string(name.substr(0, name.size() - 2));
    if (name.size() == 3) return drop_s();
    if (ends("ches") || ends("shes")) return std::string(name.substr(0, name.size() - 2));
    return drop_s();
}

PersistResult<void> create_join_table(ModelContainer& c, std::string_view join_table, std::string_view own_table,
                                      std::string_view other_table, bool ordered, zezi_model::DeleteRule rule)
{
    // The columns are named after the singular table names, so `notes` and `tags` give `note_id`
    // and `tag_id`. The composite primary key allows each pair once. `rule` governs only deletes
    // on the own side: Deny becomes RESTRICT, which SQLite enforces at once even on a deferred
    // key, while deleting a row of the other table always removes its links. A table that already
    // exists is left as it is, whatever `ordered` or `rule` now say.
    const std::string first = fmt::format("{}_id", table_singular(own_table));
    const std::string second = fmt::format("{}_id", table_singular(other_table));
    const std::string create = fmt::format(
        "CREATE TABLE IF NOT EXISTS {0} ({1} {2} NOT NULL REFERENCES {3}({4}) ON DELETE {5} DEFERRABLE INITIALLY "
        "DEFERRED, {6} {7} NOT NULL REFERENCES {8}({9}) ON DELETE CASCADE DEFERRABLE INITIALLY DEFERRED{10}, "
        "PRIMARY KEY ({1}, {6}))",
        join_table, first, "INTEGER", own_table, "id", rule == zezi_model::DeleteRule::Deny ? "RESTRICT" : "CASCADE",
        second, "INTEGER", other_table, "id", ordered ? ", position REAL NOT NULL" : "");
    auto refused = exec_refusable(c, fmt::format("{} STRICT", create));
    if (!refused) return std::unexpected(std::move(refused.error()));
    if (*refused)
        if (auto r = exec(c, create); !r) return r;
    // The primary key begins with the first column and so already serves lookups by it; finding
    // links from the other side, as its cascade does, needs an index of its own.
    return exec(c, fmt::format("CREATE INDEX IF NOT EXISTS zezi_idx_{0}_{1} ON {0}({1})", join_table, second));
}

}  // namespace zezi_persistence
