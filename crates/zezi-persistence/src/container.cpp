/*
 * Opens a model container over a database driver and writes model store changes back to the
 * database until release. Schema table, migrations and hooks run in one transaction; only then are
 * the container, its change observer and its turn-end callback registered. Each change record
 * reaches on_model_changes, which queues it in the pending writes and runs the reactions, and
 * on_flush_request writes the queue out at the end of a turn. Driver, tables and pending writes
 * sit in borrow cells, so a borrow must end before code that takes the same one runs.
 */
#include "zezi_persistence/container.hpp"

#include "zezi_persistence/live_query.hpp"
#include "zezi_persistence/relations.hpp"

#include <exception>
#include <optional>

#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/owner.hpp"
#include "zezi_base/log.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_model/store.hpp"

namespace zezi_persistence {

namespace dv = duro_vereveza;

// Gives the asked columns of one row in the order of `columns`, or nullopt when the record has no
// reader or the row is not found. field_values goes first because it takes the column list itself;
// row_values gives a whole row to pick from.
std::optional<std::vector<SqlValue>> TableRecord::column_values(InternedKey key,
                                                                std::span<const std::size_t> columns) const
{
    if (field_values) return field_values(key, columns);
    if (!row_values) return std::nullopt;
    auto row = row_values(key);
    if (!row) return std::nullopt;
    std::vector<SqlValue> out;
    out.reserve(columns.size());
    // An index past the end of the row gives a default SqlValue, so the result keeps one entry per
    // asked column: {0, 5} on a row of three values gives the first value and a default one.
    for (std::size_t at : columns) out.push_back(at < row->size() ? (*row)[at] : SqlValue());
    return out;
}

ModelContainer::ModelContainer(std::unique_ptr<DbDriver> driver_, ErrorSignal error_signal)
    : driver(std::move(driver_)), error(error_signal)
{
}

// Once the last ContainerRef is gone, weak references no longer lock and both hooks return early.
// The turn-end flush can therefore not write what is left, so the destructor does it itself.
ModelContainer::~ModelContainer()
{
    // 1. No more change records from the model store.
    if (auto id = std::exchange(observer_id, std::nullopt)) {
        try {
            zezi_model::model_registry_remove(*id);
        } catch (...) {
            // The thread's model state is being torn down: nothing left to leave.
        }
    }
    // 2. Changes made through the model store are not dropped at release: write
    //    them while the database is still open. Nobody is told: whatever reacts to
    //    this container's changes is going with it.
    change_reactions.borrow_mut()->clear();
    flush_listeners.borrow_mut()->clear();
    try {
        if (!pending.is_borrowed() && writes_pending(*this) && !flushing) (void)flush_changes(*this, FlushReach::Whole);
    } catch (...) {
        ZEZI_ERROR("zezi_persistence", "flush at container release failed: {}", zezi::describe_current_exception());
    }
    // 3. Close the database before anything else goes.
    driver.borrow_mut()->reset();
    store_map.borrow_mut()->clear();
    tables.borrow_mut()->clear();
    *pending.borrow_mut() = PendingWrites{};
}

void report_error(ModelContainer& container, const PersistError& error)
{
    dv::signal_set(container.error, std::optional<std::string>(error_display(error)));
}

// The driver stays borrowed while the returned guard lives; drop it before calling
// container_execute or read_data_version, which take the same borrow.
zezi::BorrowCell<std::unique_ptr<DbDriver>>::RefMut driver_borrow_mut(ModelContainer& container)
{
    return container.driver.borrow_mut();
}

PersistResult<std::uint64_t> container_execute(ModelContainer& container, std::string_view sql,
                                               std::span<const SqlValue> values)
{
    auto driver = container.driver.borrow_mut();
    return (*driver)->execute(sql, values);
}

// Any code other than 0 and 1, for example 2 or 200, gives RESTRICT.
std::string_view on_delete_text(std::uint8_t rule)
{
    switch (rule) {
    case 0: return "SET NULL";
    case 1: return "CASCADE";
    default: return "RESTRICT";
    }
}

// ---- Open containers of the thread ------------------------------------------------------------

namespace {

zezi::BorrowCell<std::vector<std::weak_ptr<ModelContainer>>>& open_list()
{
    thread_local zezi::BorrowCell<std::vector<std::weak_ptr<ModelContainer>>> list;
    return list;
}

}  // namespace

void register_open_container(const ContainerRef& container)
{
    auto list = open_list().borrow_mut();
    // Dead entries are dropped only here, when another container is added, so open_containers can
    // return some that no longer lock.
    std::erase_if(*list, [](const std::weak_ptr<ModelContainer>& entry) { return entry.expired(); });
    list->push_back(container);
}

std::vector<std::weak_ptr<ModelContainer>> open_containers() { return *open_list().borrow(); }

// ---- Hooks ----------------------------------------------------------------------------------

void on_model_changes(const std::weak_ptr<ModelContainer>& weak, const zezi_model::ChangeRecord& record)
{
    ContainerRef container = weak.lock();
    if (!container) return;
    const bool from_database = record.origin && *record.origin == "database";
    std::optional<RowAddress> removal_unwritten;
    if (!from_database) {
        auto registry = container->tables.borrow();
        auto pending = container->pending.borrow_mut();
        // This has to look before record_change updates the queue: an insert for a row whose
        // delete still waits means that the row's removal has not been written yet. Only a path of
        // exactly two parts counts.
        if (record.kind == zezi_model::kind_insert && record.path.size() == 2) {
            const RowAddress row{record.path[0], record.path[1]};
            const auto waiting = pending->rows.find(row);
            if (waiting != pending->rows.end() && waiting->second.kind == RowWrite::Kind::Delete)
                removal_unwritten = row;
        }
        const std::optional<RowAddress> row = record_change(*pending, record, *registry);
        // Any local change lets the next on_flush_request try again, even one for which
        // record_change returned no row.
        container->retry_waits_for_change = false;
        // A change made while a refused flush is written row by row goes before
        // the rows left: what the person does reaches the file at once.
        RowByRowWriting& writing = container->row_by_row;
        // The set admits a row once, so a row changed three times stands in `first` once, at the
        // place of its first change.
        if (row && container->writing_row_by_row && writing.in_first.insert(*row).second)
            writing.first.push_back(*row);
    }
    container->removal_unwritten = removal_unwritten;
    // Runs over a copy with no borrow held, so a reaction may itself add or remove reactions; such
    // a change counts from the next record.
    std::vector<ChangeReaction> reactions = *container->change_reactions.borrow();
    for (auto& reaction : reactions) reaction(*container, record);
}

void on_flush_request(const std::weak_ptr<ModelContainer>& weak)
{
    ContainerRef container = weak.lock();
    if (!container) return;
    if (container->auto_flush && !container->retry_waits_for_change && !container->pending.borrow()->empty())
        (void)container_flush(*container);  // a failure is in the error signal already
    if (writes_pending(*container)) follow_unwritten_changes(*container);
}

// ---- Opening ---------------------------------------------------------------------------------

PersistResult<ContainerRef> container_open(SqliteOptions options, ModelSchema schema,
                                           std::vector<Migration> migrations)
{
    // Read before the next line moves `options` away.
    const bool file_database = std::holds_alternative<std::filesystem::path>(options.location);
    auto driver = sqlite_open(std::move(options));
    if (!driver) return std::unexpected(std::move(driver.error()));
    return container_open_driver(std::move(*driver), file_database, std::move(schema), std::move(migrations));
}

PersistResult<ContainerRef> container_open_driver(std::unique_ptr<DbDriver> driver, bool file_database,
                                                  ModelSchema schema, std::vector<Migration> migrations)
{
    const dv::OwnerKey owner = dv::owner_new_root();
    ErrorSignal error = dv::with_owner(owner, [] { return dv::signal_new(std::optional<std::string>()); });
    auto container = std::make_shared<ModelContainer>(std::move(driver), error);

    *container->foreign_keys.borrow_mut() = std::move(schema.foreign_keys);
    // The schema changes of one open commit together: a stage or a table that fails
    // half-way, or a database this build must refuse, leaves every table as it was.
    // Deferred, so an open that changes nothing takes no write lock (and a file that
    // may only be read still opens).
    auto prepared = [&]() -> PersistResult<void> {
        if (auto r = container_execute(*container, "BEGIN"); !r) return std::unexpected(std::move(r.error()));
        auto result = [&]() -> PersistResult<void> {
            if (auto r = create_schema_table(*container); !r) return r;
            if (auto r = run_migrations(*container, std::move(migrations)); !r) return r;
            // Every registration runs before the first wiring, so two of each run as R1, R2, W1,
            // W2; the first failure skips the rest, COMMIT included.
            for (auto& hook : schema.registrations)
                if (auto r = hook(*container); !r) return r;
            for (auto& hook : schema.wirings)
                if (auto r = hook(*container); !r) return r;
            if (auto r = container_execute(*container, "COMMIT"); !r) return std::unexpected(std::move(r.error()));
            return {};
        }();
        // Also reached when COMMIT itself fails, which in SQLite can leave the transaction open.
        // The rollback's own result is dropped so that the caller gets the first error.
        if (!result) (void)container_execute(*container, "ROLLBACK");
        return result;
    }();
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    register_open_container(container);
    zezi_model::set_relation_resolver(container_relation_resolver());
    // Every change record marks the live queries it concerns, then keeps the
    // relations in step; every flush refreshes the dirty live queries.
    container->change_reactions.borrow_mut()->push_back([](ModelContainer& c, const zezi_model::ChangeRecord& record) {
        mark_live_queries_dirty(c, record);
        relation_upkeep(c, record);
    });
    container->flush_listeners.borrow_mut()->push_back(
        [](ModelContainer& c, std::span<const Statement> executed) { refresh_live_queries(c, executed); });

    // A strong reference in these callbacks would keep the container alive through the registry,
    // and the destructor that removes the observer would never run.
    std::weak_ptr<ModelContainer> weak = container;
    const std::uint64_t id = zezi_model::next_observer_id();
    zezi_model::register_change_observer(id, [weak](const zezi_model::ChangeRecord& record) {
        on_model_changes(weak, record);
    });
    container->observer_id = id;
    dv::on_turn_end([weak] { on_flush_request(weak); });

    if (file_database) {
        // The starting value for noticing commits by other connections: SQLite changes
        // data_version for those, not for this connection's own.
        auto version = read_data_version(*container);
        if (!version) return std::unexpected(std::move(version.error()));
        container->data_version = *version;
    }
    return container;
}

std::shared_ptr<zezi_model::ModelStore> create_model_store(ModelContainer& container, std::uint64_t depth)
{
    auto store = zezi_model::model_store_new(depth);
    std::vector<std::shared_ptr<const TableRecord>> records;
    {
        // Copies the shared pointers first, so that the borrow of `tables` has ended when
        // attach_to_store runs and may need it.
        auto registry = container.tables.borrow();
        for (const auto& [id, record] : *registry) records.push_back(record);
    }
    for (const auto& record : records) record->attach_to_store(*store, container.weak_from_this());
    return store;
}

PersistResult<std::optional<std::int64_t>> read_data_version(ModelContainer& container)
{
    std::optional<std::int64_t> version;
    auto driver = container.driver.borrow_mut();
    auto r = (*driver)->query("PRAGMA data_version", {}, [&](const SqlRow& row) {
        // A row without values, or with a first value that is not an integer, leaves `version`
        // empty; that is still a success, unlike a failed query.
        if (const auto* v = row.values().empty() ? nullptr : row.values()[0].as_int()) version = *v;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return version;
}

}  // namespace zezi_persistence
