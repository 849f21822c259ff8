#pragma once
// The piece model. A piece is a builder value describing part of the user
// interface; it touches nothing until it is built, and building consumes it:
//
//   NodeKey node = Column(children(title, PieceBox(body)), 8)
//                      .padding(12)                 // first added: innermost
//                      .background(palette(0))
//                      .build(parent);
//
// A piece type P is movable, not copyable, and has `NodeKey build(NodeKey parent) &&`,
// which creates its nodes under `parent` (attached in build order), binds its
// reactive values and registers its handlers under the current owner, and returns
// the key of the node that stands for it. Dropped unbuilt, it creates nothing.
//
// `PieceBox` is the one type-erased piece, for places that need a uniform type.
// Decorator builder methods (the `Decoratable` mixin every piece derives from)
// turn a piece into a `Decorated<P>`, which keeps the piece and its decorators in
// the order added; building boxes the piece and lets each decorator wrap the box
// built so far, so the first decorator added is the innermost.
//
// To add a piece: derive from `Decoratable<P>`, give it `build`, and keep node
// creation and bindings in a source file (the header holds only the thin build
// that builds generic content). UI thread only.

#include <concepts>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/decorators.hpp"
#include "zezi_pieces/source.hpp"

namespace zezi_pieces {

using zezi::NodeKey;

template <class T>
concept Buildable = requires(T&& piece, NodeKey parent) {
    { std::move(piece).build(parent) } -> std::same_as<NodeKey>;
};

template <class T>
concept Piece = std::move_constructible<T> && Buildable<T>;

template <class T>
class Decorated;

template <class T>
inline constexpr bool is_decorated_v = false;
template <class T>
inline constexpr bool is_decorated_v<Decorated<T>> = true;

class DecoratorBox;

// The builder methods of the decorators, once for every piece type. On a plain
// piece they return `Decorated<Self>`; on a `Decorated` they append and return it.
template <class Self>
class Decoratable {
public:
    Decoratable() = default;
    Decoratable(const Decoratable&) = delete;
    Decoratable& operator=(const Decoratable&) = delete;
    Decoratable(Decoratable&&) = default;
    Decoratable& operator=(Decoratable&&) = default;

    // Appends any decorator value (see decorators.hpp).
    template <class D>
    auto decorate(D decorator) &&;

    auto fill(bool horizontal, bool vertical) && { return self().decorate(FillDecorator{horizontal, vertical}); }
    auto padding(Insets insets) && { return self().decorate(PaddingDecorator{insets}); }
    auto padding(double all) && { return self().decorate(PaddingDecorator{Insets{all, all, all, all}}); }
    auto frame(FixedFrame frame) && { return self().decorate(FrameDecorator{frame}); }
    auto background(Source<Color> color) && { return self().decorate(BackgroundDecorator{std::move(color)}); }
    auto opacity(Source<double> opacity) && { return self().decorate(OpacityDecorator{std::move(opacity)}); }
    auto corner_radius(double radius) && { return self().decorate(CornerRadiusDecorator{radius}); }
    auto id(std::string identifier) && { return self().decorate(IdDecorator{std::move(identifier)}); }
    template <class F>
    auto id_with(F identifier) &&
    {
        return self().decorate(IdWithDecorator{std::make_shared<const std::function<std::string()>>(std::move(identifier))});
    }
    auto on_focus_change(duro_vereveza::Signal<bool> focused) &&
    {
        return self().decorate(FocusDecorator{[focused](bool value) { focused.set(value); },
                                              [focused] { return focused.get(); }});
    }

protected:
    ~Decoratable() = default;

private:
    Self&& self() { return static_cast<Self&&>(static_cast<Self&>(*this)); }
};

// The type-erased piece. Building moves the piece out and builds it once; a box
// that was moved from or already built stops the program when built.
class PieceBox : public Decoratable<PieceBox> {
public:
    PieceBox() = default;
    template <class T>
        // Not `Piece`: asking whether a piece holding a box is movable must not ask
        // whether it converts to a box.
        requires(!std::same_as<std::remove_cvref_t<T>, PieceBox> && !std::is_reference_v<T> && Buildable<T>)
    PieceBox(T piece) : m_piece(std::make_unique<Holder<T>>(std::move(piece)))
    {
    }
    PieceBox(PieceBox&&) = default;
    PieceBox& operator=(PieceBox&&) = default;

    NodeKey build(NodeKey parent) &&;
    explicit operator bool() const { return m_piece != nullptr; }

private:
    struct Erased {
        virtual ~Erased() = default;
        virtual NodeKey build(NodeKey parent) && = 0;
    };
    template <class T>
    struct Holder final : Erased {
        explicit Holder(T p) : piece(std::move(p)) {}
        NodeKey build(NodeKey parent) && override { return std::move(piece).build(parent); }
        T piece;
    };
    std::unique_ptr<Erased> m_piece;
};

// A decorator wrapped around the box built so far; one allocation holds both.
template <class D>
class Wrapped : public Decoratable<Wrapped<D>> {
public:
    Wrapped(D decorator, PieceBox inner) : m_decorator(std::move(decorator)), m_inner(std::move(inner)) {}
    Wrapped(Wrapped&&) = default;
    NodeKey build(NodeKey parent) && { return std::move(m_decorator).build_around(std::move(m_inner), parent); }

private:
    D m_decorator;
    PieceBox m_inner;
};

// The second box: one decorator value waiting to wrap a piece.
class DecoratorBox {
public:
    template <class D>
    explicit DecoratorBox(D decorator) : m_decorator(std::make_unique<Holder<D>>(std::move(decorator)))
    {
    }
    PieceBox wrap(PieceBox inner) && { return std::move(*m_decorator).wrap(std::move(inner)); }

private:
    struct Erased {
        virtual ~Erased() = default;
        virtual PieceBox wrap(PieceBox inner) && = 0;
    };
    template <class D>
    struct Holder final : Erased {
        explicit Holder(D d) : decorator(std::move(d)) {}
        PieceBox wrap(PieceBox inner) && override { return Wrapped<D>(std::move(decorator), std::move(inner)); }
        D decorator;
    };
    std::unique_ptr<Erased> m_decorator;
};

namespace detail {
// Lets each decorator wrap the box in turn, the first added first.
PieceBox apply_decorators(PieceBox inner, std::vector<DecoratorBox> decorators);
}  // namespace detail

template <class T>
class Decorated : public Decoratable<Decorated<T>> {
public:
    Decorated(T inner, std::vector<DecoratorBox> decorators)
        : m_inner(std::move(inner)), m_decorators(std::move(decorators))
    {
    }
    Decorated(Decorated&&) = default;

    NodeKey build(NodeKey parent) &&;

private:
    template <class S>
    friend class Decoratable;
    template <class U>
    friend PieceBox into_piece_box(Decorated<U> decorated);

    T m_inner;
    std::vector<DecoratorBox> m_decorators;
};

// Boxes a piece: a box stays itself (no box in a box), a decorated piece has its
// decorators applied.
template <Piece T>
PieceBox box_piece(T piece)
{
    if constexpr (std::same_as<T, PieceBox>) {
        return piece;
    } else if constexpr (is_decorated_v<T>) {
        return into_piece_box(std::move(piece));
    } else {
        return PieceBox(std::move(piece));
    }
}

template <class T>
PieceBox into_piece_box(Decorated<T> decorated)
{
    return detail::apply_decorators(box_piece(std::move(decorated.m_inner)), std::move(decorated.m_decorators));
}

template <class T>
NodeKey Decorated<T>::build(NodeKey parent) &&
{
    return into_piece_box(std::move(*this)).build(parent);
}

template <class Self>
template <class D>
auto Decoratable<Self>::decorate(D decorator) &&
{
    if constexpr (is_decorated_v<Self>) {
        Self& piece = static_cast<Self&>(*this);
        piece.m_decorators.emplace_back(std::move(decorator));
        return std::move(piece);
    } else {
        std::vector<DecoratorBox> decorators;
        decorators.emplace_back(std::move(decorator));
        return Decorated<Self>(std::move(static_cast<Self&>(*this)), std::move(decorators));
    }
}

// A fixed group of children of different types, built one after another into
// the same parent. Not a piece: it returns nothing.
template <class... Ts>
struct Children {
    std::tuple<Ts...> members;
};

template <Piece... Ts>
Children<Ts...> children(Ts... members)
{
    return Children<Ts...>{std::tuple<Ts...>(std::move(members)...)};
}

template <class T>
inline constexpr bool is_children_v = false;
template <class... Ts>
inline constexpr bool is_children_v<Children<Ts...>> = true;

// Builds a container's content: one piece, or each member of a group in order.
template <class Content>
void build_content(Content content, NodeKey parent)
{
    if constexpr (is_children_v<Content>) {
        std::apply([parent](auto&... member) { (static_cast<void>(std::move(member).build(parent)), ...); },
                   content.members);
    } else {
        static_cast<void>(std::move(content).build(parent));
    }
}

}  // namespace zezi_pieces
