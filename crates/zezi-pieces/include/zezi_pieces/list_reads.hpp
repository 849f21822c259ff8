#pragma once
// Small computations that views run over a signal holding a list of rows. Each
// is a tracked read (`Signal::with`) on the borrowed list, so nothing is copied
// but the answer, and the running effect follows the list.
//
//   auto flag = row_at(timeline, i, [](const ArticleRow& r) { return std::pair(r.key, r.read); });
//   bool shown = contains_key(timeline, selected.get(), &ArticleRow::key);
//   std::size_t unread = count_rows(timeline, [](const ArticleRow& r) { return !r.read; });
//   auto title = find_row(feeds, key, &FeedRow::key, &FeedRow::title);

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <type_traits>
#include <vector>

#include "duro_vereveza/signal.hpp"

namespace zezi_pieces {

template <class R>
using RowsSignal = duro_vereveza::Signal<std::vector<R>>;

// `project` of the row at `index`; none past the end.
template <class R, class F>
auto row_at(const RowsSignal<R>& rows, std::size_t index, F project)
    -> std::optional<std::invoke_result_t<F&, const R&>>
{
    return rows.with([&](const std::vector<R>& list) -> std::optional<std::invoke_result_t<F&, const R&>> {
        if (index >= list.size()) return std::nullopt;
        return std::invoke(project, list[index]);
    });
}

// Whether a key is given and some row has it; the scan stops at the first match.
template <class R, class Key, class KeyOf>
bool contains_key(const RowsSignal<R>& rows, const std::optional<Key>& key, KeyOf key_of)
{
    if (!key) {
        rows.with([](const std::vector<R>&) {});  // still follows the list
        return false;
    }
    return rows.with([&](const std::vector<R>& list) {
        return std::any_of(list.begin(), list.end(), [&](const R& row) { return std::invoke(key_of, row) == *key; });
    });
}

template <class R, class Pred>
std::size_t count_rows(const RowsSignal<R>& rows, Pred pred)
{
    return rows.with([&](const std::vector<R>& list) {
        return static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [&](const R& row) {
            return static_cast<bool>(std::invoke(pred, row));
        }));
    });
}

// `value_of` of the first row whose key equals `key`; none without a match.
template <class R, class Key, class KeyOf, class ValueOf>
auto find_row(const RowsSignal<R>& rows, const Key& key, KeyOf key_of, ValueOf value_of)
    -> std::optional<std::remove_cvref_t<std::invoke_result_t<ValueOf&, const R&>>>
{
    using V = std::remove_cvref_t<std::invoke_result_t<ValueOf&, const R&>>;
    return rows.with([&](const std::vector<R>& list) -> std::optional<V> {
        for (const R& row : list)
            if (std::invoke(key_of, row) == key) return V(std::invoke(value_of, row));
        return std::nullopt;
    });
}

template <class R>
std::size_t row_count(const RowsSignal<R>& rows)
{
    return rows.with([](const std::vector<R>& list) { return list.size(); });
}

template <class R>
bool rows_empty(const RowsSignal<R>& rows)
{
    return row_count(rows) == 0;
}

}  // namespace zezi_pieces
