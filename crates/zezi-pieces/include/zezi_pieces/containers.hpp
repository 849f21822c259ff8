#pragma once
// Pieces that lay out other pieces. Each creates its node(s), asks for one of the
// tree's layout behaviours (stack, flow or grid, scroll viewport), builds its
// content inside and returns its outermost node:
//
//   Column(children(a, b), 8)                          // vertical stack, spacing 8
//   Container(children(a, b, c), Arrangement::Grid, 0, 10, 10)
//   ScrollArea(Column(...), Axis::Vertical, request)   // request: Signal<optional<ScrollTarget>>
//   DynStack{boxes, 4}                                 // children of one boxed type
//   Spacer()                                           // takes a share of a stack's leftover
//   LabeledRow{"Keep articles", PieceBox(picker)}      // label, then the field (or below it)
//
// Content is one piece or a `Children` group (piece.hpp). Containers keep no state
// after their build; a scroll area's request effect belongs to the current owner.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/piece.hpp"
#include "zezi_pieces/props.hpp"

namespace zezi_pieces {

enum class Arrangement : std::uint8_t { Row = 0, Flow = 1, Grid = 2, Adaptive = 3, ScrollingRow = 4 };

using ScrollRequest = duro_vereveza::Signal<std::optional<zezi::ScrollTarget>>;

namespace detail {
// "zezi.container" with a stack behaviour; answers its key.
NodeKey stack_node(NodeKey parent, double spacing, Alignment alignment, Axis axis);
struct ContainerNodes {
    NodeKey outer;    // what the container returns
    NodeKey content;  // where its content goes
};
ContainerNodes container_nodes(NodeKey parent, Arrangement arrangement, std::uint8_t threshold, double spacing,
                               double line_spacing, Alignment alignment);
NodeKey scroll_node(NodeKey parent, Axis axis, bool fill_height);
// The request effect: a target written after the build is handed to the next
// turn (scrolled to, animated) and the signal is cleared.
void follow_scroll_requests(ScrollRequest request, NodeKey scroll_node);
}  // namespace detail

template <class Content = Children<>>
class Column : public Decoratable<Column<Content>> {
public:
    explicit Column(Content content = {}, double spacing = 0, Alignment alignment = Alignment::Start)
        : m_content(std::move(content)), m_spacing(spacing), m_alignment(alignment)
    {
    }
    Column(Column&&) = default;

    NodeKey build(NodeKey parent) &&
    {
        const NodeKey node = detail::stack_node(parent, m_spacing, m_alignment, Axis::Vertical);
        build_content(std::move(m_content), node);
        return node;
    }

private:
    Content m_content;
    double m_spacing;
    Alignment m_alignment;
};

// `threshold` is a window width class (0..4) used by `Adaptive`: at or below it
// the container is a vertical stack aligned at the start. The size class is read
// once, at the build. `line_spacing` is used by `Flow` and `Grid`.
template <class Content = Children<>>
class Container : public Decoratable<Container<Content>> {
public:
    explicit Container(Content content, Arrangement arrangement = Arrangement::Row, std::uint8_t threshold = 0,
                       double spacing = 0, double line_spacing = 0, Alignment alignment = Alignment::Start)
        : m_content(std::move(content)),
          m_arrangement(arrangement),
          m_threshold(threshold),
          m_spacing(spacing),
          m_line_spacing(line_spacing),
          m_alignment(alignment)
    {
    }
    Container(Container&&) = default;

    NodeKey build(NodeKey parent) &&
    {
        const detail::ContainerNodes nodes =
            detail::container_nodes(parent, m_arrangement, m_threshold, m_spacing, m_line_spacing, m_alignment);
        build_content(std::move(m_content), nodes.content);
        return nodes.outer;
    }

private:
    Content m_content;
    Arrangement m_arrangement;
    std::uint8_t m_threshold;
    double m_spacing;
    double m_line_spacing;
    Alignment m_alignment;
};

// Scrolls its content along `axis`. A target written into `request` after the
// build scrolls once, in the next turn, and the signal reads none again; a
// target already present at the build is not applied.
template <class Content>
class ScrollArea : public Decoratable<ScrollArea<Content>> {
public:
    explicit ScrollArea(Content content, Axis axis = Axis::Vertical, std::optional<ScrollRequest> request = {})
        : m_content(std::move(content)), m_axis(axis), m_request(request)
    {
    }
    ScrollArea(ScrollArea&&) = default;

    NodeKey build(NodeKey parent) &&
    {
        const NodeKey node = detail::scroll_node(parent, m_axis, true);
        build_content(std::move(m_content), node);
        if (m_request) detail::follow_scroll_requests(*m_request, node);
        return node;
    }

private:
    Content m_content;
    Axis m_axis;
    std::optional<ScrollRequest> m_request;
};

// A vertical stack of boxed children.
class DynStack : public Decoratable<DynStack> {
public:
    explicit DynStack(std::vector<PieceBox> children = {}, double spacing = 0, Alignment alignment = Alignment::Start)
        : m_children(std::move(children)), m_spacing(spacing), m_alignment(alignment)
    {
    }
    DynStack(DynStack&&) = default;
    NodeKey build(NodeKey parent) &&;

private:
    std::vector<PieceBox> m_children;
    double m_spacing;
    Alignment m_alignment;
};

// The leading-column width that labelled rows agree on, as a context value: an
// enclosing scope that provides one aligns the fields of the rows built inside.
struct LeadingColumn {
    std::shared_ptr<double> width = std::make_shared<double>(0);
};

// A text label (body style) before a field, right-aligned in the leading column,
// the field 12 after it; when the field does not fit beside the label, it goes
// 6 below it at the row's full width. The row fills the width offered.
class LabeledRow : public Decoratable<LabeledRow> {
public:
    LabeledRow(TextSource label, PieceBox field) : m_label(std::move(label)), m_field(std::move(field)) {}
    LabeledRow(LabeledRow&&) = default;
    NodeKey build(NodeKey parent) &&;

private:
    TextSource m_label;
    PieceBox m_field;
};

// An empty flexible node: a stack shares its leftover length among spacers.
class Spacer : public Decoratable<Spacer> {
public:
    Spacer() = default;
    Spacer(Spacer&&) = default;
    NodeKey build(NodeKey parent) &&;
};

}  // namespace zezi_pieces
