#pragma once
// Structure pieces: children that come and go with reactive state. Their node is
// transparent to layout, so a surrounding stack or flow lays their children out
// as its own.
//
//   Conditional([open] { return open.get(); }, [] { return Label("Reader"); })
//       .otherwise([] { return Label("Nothing selected"); })
//   KeyedRepeat([feeds] { return feeds.get(); }, [](const FeedRow& f) { return f.url; },
//               [](RowState<FeedRow> row) { return Label([row] { return row.item.get().title; }); })
//
// The piece shown, and each row of a repeat, lives in its own child owner of the
// owner current at the build; switching branches or dropping a row disposes that
// owner before its nodes are removed. A repeat keeps the row of a key for as long
// as an item with that key exists, rewriting its row state when the items change.

#include <functional>
#include <memory>
#include <utility>

#include "zezi_pieces/list_state.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

namespace detail {
// A maker of a boxed piece from a callable returning any piece.
template <class F>
SharedFn<PieceBox> piece_maker(F make)
{
    return std::make_shared<const std::function<PieceBox()>>([make = std::move(make)] { return box_piece(make()); });
}
NodeKey keyed_repeat_build(NodeKey parent, std::shared_ptr<Rows> rows);
}  // namespace detail

class Conditional : public Decoratable<Conditional> {
public:
    template <class C, class T>
    Conditional(C condition, T then_piece)
        : m_condition(std::make_shared<const std::function<bool()>>(std::move(condition))),
          m_then(detail::piece_maker(std::move(then_piece)))
    {
    }
    Conditional(Conditional&&) = default;

    // Shown while the condition is false; without it nothing is.
    template <class E>
    Conditional otherwise(E else_piece) &&
    {
        m_else = detail::piece_maker(std::move(else_piece));
        return std::move(*this);
    }

    NodeKey build(NodeKey parent) &&;

private:
    SharedFn<bool> m_condition;
    SharedFn<PieceBox> m_then;
    SharedFn<PieceBox> m_else;
};

template <class Item>
class KeyedRepeat : public Decoratable<KeyedRepeat<Item>> {
public:
    template <class Items, class Key, class Row>
    KeyedRepeat(Items items, Key key, Row row)
        : m_items(std::make_shared<const std::function<std::vector<Item>()>>(std::move(items))),
          m_key(std::make_shared<const std::function<std::string(const Item&)>>(std::move(key))),
          m_row([row = std::move(row)](RowState<Item> state) { return box_piece(row(state)); })
    {
    }
    KeyedRepeat(KeyedRepeat&&) = default;

    NodeKey build(NodeKey parent) &&
    {
        return detail::keyed_repeat_build(
            parent, std::make_shared<ListState<Item>>(std::move(m_items), std::move(m_key), std::move(m_row)));
    }

private:
    typename ListState<Item>::ItemsFn m_items;
    typename ListState<Item>::KeyFn m_key;
    typename ListState<Item>::RowFn m_row;
};

template <class Items, class Key, class Row>
KeyedRepeat(Items, Key, Row) -> KeyedRepeat<typename std::invoke_result_t<Items&>::value_type>;

}  // namespace zezi_pieces
