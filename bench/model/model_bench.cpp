// Field writes through the recording path with observers attached, then their undo.

#include <benchmark/benchmark.h>

#include "duro_vereveza/effect.hpp"
#include "vozidero_models/models.hpp"
#include "zezi_model/appliers.hpp"
#include "zezi_model/store.hpp"
#include "zezi_model/writes.hpp"

namespace zm = zezi_model;
using vozidero::Article;

namespace {

// Loads a table of articles, makes one field handle per row, and then in each iteration writes a
// flag through those handles, closes the group and undoes it with a single call. The items
// reported are the writes alone, though the time includes the undo.
constexpr int kRows = 1000;
constexpr int kWrites = 100000;

void FieldWritesThenUndo(benchmark::State& state)
{
    auto table = zm::table_new<Article>();
    for (int i = 1; i <= kRows; ++i) {
        Article a;
        a.id = zm::RowId{i};
        a.guid = "guid-" + std::to_string(i);
        zm::merge_loaded(table, {a});
    }
    std::vector<zm::FieldHandle<Article, bool>> handles;
    // Row ids start at 1, so the handle of row `i` sits at index `i - 1`.
    for (int i = 1; i <= kRows; ++i) handles.push_back(zm::field_handle(table, i, "is_read", &Article::is_read));
    std::uint64_t seen = 0;
    const auto observer = zm::next_observer_id();
    zm::register_change_observer(observer, [&](const zm::ChangeRecord&) { ++seen; });
    auto store = zm::model_store_new(200);
    zm::register_appliers(*store, table);
    bool value = true;
    for (auto _ : state) {
        // Cycles through the rows, so each is written 100 times per iteration.
        for (int i = 0; i < kWrites; ++i) zm::table_update_row(handles[i % kRows], value);
        zm::close_group(*store);
        if (!zm::model_undo(*store)) state.SkipWithError("nothing to undo");
        value = !value;
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(state.iterations() * kWrites);
    // The observer refers to the local `seen`, so it must be removed before this function returns.
    zm::model_registry_remove(observer);
}

}  // namespace

BENCHMARK(FieldWritesThenUndo)->Unit(benchmark::kMillisecond);
