#pragma once
// Structure pieces: children that come and go with reactive state. Their node is
// transparent to layout, so a surrounding stack or flow lays their children out
// as its own.
//
//   Conditional([open] { return open.get(); }, [] { return Label("Reader"); })
//       .otherwise([] { return Label("Nothing selected"); })
//
// The piece shown lives in its own child owner of the owner current at the
// build; switching branches disposes that owner before its nodes are removed.

#include <functional>
#include <memory>
#include <utility>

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

}  // namespace zezi_pieces
