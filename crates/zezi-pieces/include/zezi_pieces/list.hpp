#pragma once
// The list piece: a long, changing sequence of items shown as native rows that
// the tree realises lazily and reuses.
//
//   List<ArticleRow>([scene] { return scene.timeline.get(); }, [](const ArticleRow& r) { return r.key_text; },
//                    [](RowState<ArticleRow> row) { return article_row(row); })
//       .row_height(RowHeight{RowHeight::Fixed, 88})
//       .on_select([](const std::string& key) { open_article(key); })
//
// The list keeps its items and their row keys (list_state.hpp), reloads the
// native rows when the keys change, and reports selection, activation and the
// native row operations (move, delete, swipe actions) by key texts or indices,
// under the owner current at the build. A list value can be built once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "duro_vereveza/signal.hpp"
#include "zezi_base/panic.hpp"
#include "zezi_core/list.hpp"
#include "zezi_pieces/list_state.hpp"
#include "zezi_pieces/piece.hpp"

namespace zezi_pieces {

template <class F>
using Shared = std::shared_ptr<const std::function<F>>;

struct RowHeight {
    enum Tag : std::uint8_t { Fixed = 0, Variable = 1 };
    Tag tag = Variable;
    double height = 0;
};

// The answer of a move filter: the proposed target, no move, or another target.
struct MoveDecision {
    enum Kind : std::uint8_t { Allow = 0, Deny = 1, Redirect = 2 };
    Kind kind = Allow;
    std::uint64_t index = 0;  // for Redirect
};

// A swipe action: its look (a tint and a built-in symbol, for the back end), its
// label and what it does.
struct SwipeAction {
    std::uint64_t appearance = 0;
    std::string label;
    std::function<void()> action;
};

// "zezi.list".
struct ListProps final : zezi::PropertyValue {
    RowHeight row_height;
    std::string text;
    bool activatable = false;
    bool selectable = false;
    bool multi_select = false;
    bool movable = false;
    bool deletable = false;
    bool has_swipe_actions = false;
    bool extra_option = false;
};

// Everything of a list but its items, as the shared build takes it.
struct ListConfig {
    RowHeight row_height;
    std::string text;
    Shared<void(const std::string&)> on_select;
    Shared<void(const std::string&)> on_activate;
    Shared<void(const std::vector<std::string>&)> on_selection;
    Shared<std::vector<std::uint64_t>()> selected_rows;
    std::optional<duro_vereveza::Trigger> scroll_to_end;
    std::optional<duro_vereveza::Signal<std::optional<std::uint64_t>>> scroll_to_row;
    Shared<void(std::uint64_t from, std::uint64_t to)> on_move;
    Shared<MoveDecision(std::uint64_t from, std::uint64_t to)> move_filter;
    Shared<void(std::uint64_t index)> on_delete;
    Shared<bool(std::uint64_t index)> delete_guard;
    Shared<std::vector<SwipeAction>(std::uint64_t index)> leading_actions;
    Shared<std::vector<SwipeAction>(std::uint64_t index)> trailing_actions;
    bool multi_select = false;
    bool keep_at_end = false;
    bool movable = false;
    bool deletable = false;
    bool extra_option = false;
};

namespace detail {
NodeKey list_build(NodeKey parent, std::shared_ptr<Rows> rows, ListConfig config);
}  // namespace detail

template <class Item>
class List : public Decoratable<List<Item>> {
public:
    template <class Items, class Key, class Row>
    List(Items items, Key key, Row row)
        : m_state(std::make_shared<ListState<Item>>(
              std::make_shared<const std::function<std::vector<Item>()>>(std::move(items)),
              std::make_shared<const std::function<std::string(const Item&)>>(std::move(key)),
              [row = std::move(row)](RowState<Item> state) { return box_piece(row(state)); }))
    {
    }
    List(List&&) = default;

    // Every setter stores one field of the configuration.
    List row_height(RowHeight h) && { return set([&](ListConfig& c) { c.row_height = h; }); }
    List text(std::string t) && { return set([&](ListConfig& c) { c.text = std::move(t); }); }
    template <class F>
    List on_select(F f) &&
    {
        return set([&](ListConfig& c) { c.on_select = std::make_shared<const std::function<void(const std::string&)>>(std::move(f)); });
    }
    template <class F>
    List on_activate(F f) &&
    {
        return set([&](ListConfig& c) { c.on_activate = std::make_shared<const std::function<void(const std::string&)>>(std::move(f)); });
    }
    template <class F>
    List on_selection(F f) &&
    {
        return set([&](ListConfig& c) {
            c.on_selection = std::make_shared<const std::function<void(const std::vector<std::string>&)>>(std::move(f));
        });
    }
    template <class F>
    List selected_rows(F f) &&
    {
        return set([&](ListConfig& c) {
            c.selected_rows = std::make_shared<const std::function<std::vector<std::uint64_t>()>>(std::move(f));
        });
    }
    List scroll_to_end(duro_vereveza::Trigger t) && { return set([&](ListConfig& c) { c.scroll_to_end = t; }); }
    List scroll_to_row(duro_vereveza::Signal<std::optional<std::uint64_t>> s) &&
    {
        return set([&](ListConfig& c) { c.scroll_to_row = s; });
    }
    template <class F>
    List on_move(F f) &&
    {
        return set([&](ListConfig& c) {
            c.on_move = std::make_shared<const std::function<void(std::uint64_t, std::uint64_t)>>(std::move(f));
        });
    }
    template <class F>
    List move_filter(F f) &&
    {
        return set([&](ListConfig& c) {
            c.move_filter = std::make_shared<const std::function<MoveDecision(std::uint64_t, std::uint64_t)>>(std::move(f));
        });
    }
    template <class F>
    List on_delete(F f) &&
    {
        return set([&](ListConfig& c) {
            c.on_delete = std::make_shared<const std::function<void(std::uint64_t)>>(std::move(f));
        });
    }
    template <class F>
    List delete_guard(F f) &&
    {
        return set([&](ListConfig& c) { c.delete_guard = std::make_shared<const std::function<bool(std::uint64_t)>>(std::move(f)); });
    }
    template <class F>
    List leading_actions(F f) &&
    {
        return set([&](ListConfig& c) {
            c.leading_actions = std::make_shared<const std::function<std::vector<SwipeAction>(std::uint64_t)>>(std::move(f));
        });
    }
    template <class F>
    List trailing_actions(F f) &&
    {
        return set([&](ListConfig& c) {
            c.trailing_actions = std::make_shared<const std::function<std::vector<SwipeAction>(std::uint64_t)>>(std::move(f));
        });
    }
    // Rows can be reordered by dragging, or deleted; each operation is reported
    // to `on_move` or `on_delete`.
    List movable(bool on) && { return set([&](ListConfig& c) { c.movable = on; }); }
    List deletable(bool on) && { return set([&](ListConfig& c) { c.deletable = on; }); }
    List multi_select(bool on) && { return set([&](ListConfig& c) { c.multi_select = on; }); }
    List keep_at_end(bool on) && { return set([&](ListConfig& c) { c.keep_at_end = on; }); }
    List extra_option(bool on) && { return set([&](ListConfig& c) { c.extra_option = on; }); }

    NodeKey build(NodeKey parent) &&
    {
        if (!m_state) zezi::panic("List built once");
        return detail::list_build(parent, std::exchange(m_state, nullptr), std::move(m_config));
    }

private:
    template <class F>
    List set(F change)
    {
        change(m_config);
        return std::move(*this);
    }

    std::shared_ptr<ListState<Item>> m_state;
    ListConfig m_config;
};

template <class Items, class Key, class Row>
List(Items, Key, Row) -> List<typename std::invoke_result_t<Items&>::value_type>;

}  // namespace zezi_pieces
