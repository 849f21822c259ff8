// Operations on list and outline rows, the web view, the menu bar and the toolbar.
#include <map>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "dodi_vedavi_engine/executor.hpp"
#include "duro_vereveza/effect.hpp"
#include "operations.hpp"
#include "rows.hpp"
#include "text_forms.hpp"
#include "zezi_base/borrow_cell.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/piece_ops.hpp"
#include "zezi_core/shield.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/tree_driver.hpp"
#include "zezi_l10n/message.hpp"

namespace dodi_vedavi_engine {

namespace {

// The web view piece's evaluation command: the argument's first word is the
// address of the script text, valid during the call; the completion receives
// the outcome (the JSON text of the script's value, or an error text).
constexpr std::string_view eval_command = "zezi.webview.eval";
using EvalOutcome = std::expected<std::string, std::string>;

// Shared by one pending evaluation and the web view's completion.
struct EvalSlot {
    zezi::BorrowCell<std::optional<EvalOutcome>> outcome;
};

struct PendingEval {
    std::shared_ptr<EvalSlot> slot;
    std::uint32_t polls = 0;
};

// Evaluations started and not yet collected, by (element id, script).
std::map<std::pair<std::string, std::string>, PendingEval>& pending_evals()
{
    // One table per thread, so an evaluation can be collected only on the thread that started it.
    thread_local std::map<std::pair<std::string, std::string>, PendingEval> table;
    return table;
}

// An entry is dropped when its count goes past this: 25 empty polls after the start keep it, the
// 26th erases it, and the call after that starts the script anew.
constexpr std::uint32_t most_polls = 25;

// An outline without the lookup callback gives the same empty result as an unknown row, so callers
// report both as a missing row.
std::optional<std::uint64_t> outline_row(const zezi::OutlineSource& source, const std::string& row)
{
    if (!source.row_id_of_text) return std::nullopt;
    return (*source.row_id_of_text)(row);
}

struct OutlineRow {
    zezi::NodeKey node;
    std::shared_ptr<zezi::OutlineSource> outline;
    std::uint64_t row = 0;
};

// The outline at element `id` and its row `row`, or the failure of operation `op`.
std::expected<OutlineRow, Reply> outline_row_at(std::string_view op, const std::string& id, const std::string& row)
{
    const auto node = resolve_element(id);
    if (!node) return std::unexpected(node.error());
    std::shared_ptr<zezi::OutlineSource> outline = zezi::outline_source_at(*node);
    if (!outline) return std::unexpected(reply_fail(fmt::format("{} {}: no tree at this node", op, quote_text(id)), Retry::No));
    const auto found = outline_row(*outline, row);
    if (!found)
        return std::unexpected(reply_fail(fmt::format("{} {}: no row {}", op, quote_text(id), quote_text(row)), Retry::Yes));
    return OutlineRow{*node, std::move(outline), *found};
}

// The message id by which a step names a standard command role.
constexpr std::array<std::string_view, 14> role_ids = {
    "zezi-cut",         "zezi-copy",     "zezi-paste",    "zezi-select-all", "zezi-undo",
    "zezi-redo",        "zezi-delete",   "zezi-about",    "zezi-quit",       "zezi-preferences",
    "zezi-minimize",    "zezi-close",    "zezi-fullscreen", "zezi-new-window",
};

// Walks depth first. `titles` is a stack of the submenus around the current entries, pushed before
// a descent and popped after it, so it is back in the caller's state on return; each match takes a
// copy. A submenu itself is not tested, only the entries inside it.
void walk_menu(const std::vector<zezi::MenuEntry>& entries, const MenuQuery& query, std::vector<std::string>& titles,
               std::vector<MenuMatch>& out)
{
    for (const zezi::MenuEntry& entry : entries) {
        if (entry.kind == zezi::MenuEntry::Kind::Separator) continue;
        if (entry.kind == zezi::MenuEntry::Kind::Submenu) {
            titles.push_back(entry.title);
            walk_menu(entry.children, query, titles, out);
            titles.pop_back();
            continue;
        }
        bool candidate = false;
        if (query.id) {
            candidate = entry.identifier == query.id;
        } else {
            candidate = !entry.title.empty() && entry.title == query.title;
            // The role's number is the index into role_ids, so that table has to keep the order of
            // the role enum and cover all its values. This finds a standard command by key even
            // where its menu title differs from the translation.
            if (query.key && entry.role && role_ids[static_cast<std::size_t>(*entry.role)] == *query.key)
                candidate = true;
        }
        if (!candidate) continue;
        const std::size_t n = query.path.size();
        // An item that lies less deep than the path is long can't match; the test also keeps the
        // subtraction below from wrapping round.
        if (titles.size() < n) continue;
        bool on_path = true;
        for (std::size_t i = 0; i < n; ++i) {
            // Compares with the innermost titles. Inside File, Export, Image a path of two parts
            // gives 3 - 2 + i, which picks titles 1 and 2, Export and Image, so outer submenus may
            // be left out. An empty path accepts any place.
            const std::string& title = titles[titles.size() - n + i];
            on_path = on_path && (title == query.path[i].first || title == query.path[i].second);
        }
        if (on_path) out.push_back(MenuMatch{entry.action, entry.enabled, titles});
    }
}

}  // namespace

std::vector<MenuMatch> find_menu_items(const std::vector<zezi::MenuEntry>& model, const MenuQuery& query)
{
    std::vector<MenuMatch> out;
    std::vector<std::string> titles;
    walk_menu(model, query, titles, out);
    return out;
}

std::string join_menu_paths(const MenuMatch& match)
{
    std::string joined;
    // Titles File and Export give `File ▸ Export`; an item outside any submenu gives an empty
    // text.
    for (const std::string& title : match.submenus) {
        if (!joined.empty()) joined += " ▸ ";
        joined += title;
    }
    return joined;
}

namespace ops {

// The step names the row by its text while the event carries the row's id, so the lookup comes
// first. The event is sent to the element, not to the outline source.
Reply run(const dv::Expand& op)
{
    const auto row = outline_row_at("expand", op.id, op.row);
    if (!row) return row.error();
    return send_event_to_element(op.id, zezi::ev::RowExpanded{row->row, static_cast<std::uint8_t>(op.expanded)});
}

Reply run(const dv::TreeMove& op)
{
    const auto row = outline_row_at("tree_move", op.id, op.row);
    if (!row) return row.error();
    std::optional<std::uint64_t> parent;
    if (op.parent) {
        parent = outline_row(*row->outline, *op.parent);
        // A named parent that isn't found ends the step here; passed on, the empty value would
        // look the same as a step that names no parent.
        if (!parent)
            return reply_fail(fmt::format("tree_move {}: no parent row {}", quote_text(op.id), quote_text(*op.parent)),
                              Retry::Yes);
    }
    const auto moved = zezi::tree_move(row->node, row->row, parent, op.index);
    if (!moved)
        return reply_fail(fmt::format("tree_move {} {}: {}", quote_text(op.id), quote_text(op.row), moved.error()), Retry::No);
    return reply_ok();
}

Reply run(const dv::DeleteRow& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    const auto deleted = zezi::list_delete(*node, op.row);
    if (!deleted)
        return reply_fail(fmt::format("delete_row {} {}: {}", quote_text(op.id), op.row, deleted.error()), Retry::No);
    return reply_ok();
}

Reply run(const dv::SwipeRow& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    std::uint8_t edge = 1;  // trailing
    if (op.edge && *op.edge == "leading") {
        edge = 0;
    } else if (op.edge && *op.edge != "trailing") {
        return reply_fail(fmt::format("swipe_row {}: edge {} (leading|trailing)", quote_text(op.id), quote_text(*op.edge)),
                          Retry::No);
    }
    std::optional<std::string> label = op.label;
    if (!label && op.key) label = message_text(*op.key, {});
    const auto pressed = zezi::list_swipe(*node, op.row, edge, op.action, std::move(label));
    if (!pressed)
        return reply_fail(fmt::format("swipe_row {} {}: {}", quote_text(op.id), op.row, pressed.error()), Retry::No);
    return reply_ok();
}

// Works by repeated calls with the same element and script. The first call starts the script and
// asks for a retry, later ones do the same until the completion has filled the slot, and the call
// that finds an outcome removes the entry and checks the value. The calls themselves don't wait
// for the web view.
Reply run(const dv::WebEval& op)
{
    const auto node = resolve_element(op.id);
    if (!node) return node.error();
    const auto awaiting = [&] { return reply_fail(fmt::format("web_eval {}: awaiting the engine", quote_text(op.id)), Retry::Yes); };
    auto& table = pending_evals();
    // The expected texts are not part of the key, so steps that differ only in them share one
    // pending evaluation.
    const std::pair<std::string, std::string> key{op.id, op.script};
    const auto found = table.find(key);
    if (found == table.end()) {
        // The completion holds its own share of the slot, so it can still write there after the
        // table has dropped the entry.
        auto slot = std::make_shared<EvalSlot>();
        const bool accepted = zezi::run_piece_op(
            *node, eval_command, zezi::PieceOpArg{reinterpret_cast<std::uint64_t>(&op.script), 0},
            [slot](std::any result) {
                // Stands unless the completion brings an EvalOutcome; a result of another type
                // thus ends as an error and not as more waiting.
                EvalOutcome outcome = std::unexpected(std::string("the engine answered without a result"));
                if (auto* given = std::any_cast<EvalOutcome>(&result)) outcome = std::move(*given);
                *slot->outcome.borrow_mut() = std::move(outcome);
            });
        if (!accepted)
            return reply_fail(
                fmt::format("web_eval {}: not a web view (or no webview piece registered an evaluator)", quote_text(op.id)),
                Retry::No);
        // Entered only once the command was accepted, so a refused one leaves nothing behind to
        // wait for.
        table.emplace(key, PendingEval{std::move(slot), 0});
        return awaiting();
    }
    std::optional<EvalOutcome> outcome = std::move(*found->second.slot->outcome.borrow_mut());
    if (!outcome) {
        if (++found->second.polls > most_polls) table.erase(found);
        return awaiting();
    }
    // Removed before the outcome is judged: after an error or a mismatch the retry runs the script
    // afresh instead of comparing the same old value.
    table.erase(found);
    if (!*outcome) return reply_fail(fmt::format("web_eval {}: {}", quote_text(op.id), outcome->error()), Retry::Yes);
    std::string result = **outcome;
    // Parses without exceptions: text that isn't JSON yields a discarded value and is kept as it
    // came. A JSON string loses its quotes and escapes, so `"Done"` is compared as Done, while 42
    // or an object stays JSON text.
    const dv::Json parsed = dv::Json::parse(result, nullptr, false);
    if (parsed.is_string()) result = parsed.get<std::string>();
    std::optional<std::string> mismatch;
    // Where both expectations are given, both must hold; `text` is compared once `contains` is
    // met, and the first that fails is reported.
    if (op.contains && result.find(*op.contains) == std::string::npos)
        mismatch = fmt::format("result {} does not contain {}", quote_text(result), quote_text(*op.contains));
    else if (op.text && result != *op.text)
        mismatch = fmt::format("result {}, expected {}", quote_text(result), quote_text(*op.text));
    if (mismatch) return reply_fail(fmt::format("web_eval {}: {}", quote_text(op.id), *mismatch), Retry::Yes);
    return reply_ok();
}

Reply run(const dv::Menu& op)
{
    if (!op.id && !op.item && !op.key) return reply_fail("menu: needs `id:`, `item:` or `key:`", Retry::No);
    MenuQuery query;
    query.id = op.id;
    query.key = op.key;
    // With an id the title stays empty. An item's text wins over the key's translation, but the
    // key stays in the query and can still match by role.
    if (!op.id) query.title = op.item ? *op.item : message_text(*op.key, {});
    for (const std::string& part : op.path.value_or(std::vector<std::string>{}))
        query.path.emplace_back(part, message_text(part, {}));
    const std::vector<MenuMatch> matches = find_menu_items(zezi::menu_bar_current(), query);
    // These two commands can be dispatched without a menu item. An action id of 0 means there is
    // none to run, and the step goes on to the ordinary missing-item reply.
    if (matches.empty() && (op.key == "zezi-new-window" || op.key == "zezi-preferences")) {
        const zezi::ActionId action =
            op.key == "zezi-new-window" ? zezi::new_window_action_id() : zezi::settings_action_id();
        if (action != 0) {
            zezi::menu_dispatch_action(action);
            return drained_ok();
        }
    }
    const std::string described = op.id ? "id " + quote_text(*op.id) : quote_text(query.title);
    if (matches.empty()) return reply_fail(fmt::format("menu: no item {}", described), Retry::Yes);
    if (matches.size() > 1) {
        std::string paths;
        for (const MenuMatch& match : matches) paths += (paths.empty() ? "" : ", ") + quote_text(join_menu_paths(match));
        return reply_fail(fmt::format("menu: {} is ambiguous — disambiguate with path: [{}]", described, paths),
                          Retry::No);
    }
    const MenuMatch& match = matches.front();
    // Tested before `enabled`, so an item without an action gets this reply whether or not it is
    // enabled.
    if (match.action == 0)
        return reply_fail(
            fmt::format("menu: {} runs a native selector (no zezi action) — not invokable from dodivedavi", described),
            Retry::No);
    if (!match.enabled) return reply_fail(fmt::format("menu: {} is disabled", described), Retry::No);
    zezi::menu_dispatch_action(match.action);
    return drained_ok();
}

Reply run(const dv::Toolbar& op)
{
    std::optional<std::string> value_text;
    if (op.key) value_text = message_text(*op.key, op.args.value_or(dv::ArgumentMap{}));
    else if (op.text) value_text = op.text;
    const std::vector<zezi::ToolbarRecord> records = zezi::toolbar_installed_records();
    const auto item = std::find_if(records.begin(), records.end(),
                                   [&](const zezi::ToolbarRecord& r) { return r.id == op.item; });
    const std::string named = quote_text(op.item);
    if (item == records.end()) return reply_fail("toolbar: no item " + named, Retry::Yes);
    if (!item->enabled) return reply_fail(fmt::format("toolbar: {} is disabled", named), Retry::No);
    if (item->action == 0) return reply_fail(fmt::format("toolbar: {} has no command", named), Retry::No);
    const bool toggle = std::holds_alternative<zezi::tb::Toggle>(item->content);
    // A text also passes this test, since it is sent as the value ahead of `on`.
    if (toggle && !op.on && !value_text)
        return reply_fail(fmt::format("toolbar: {} is a toggle — say `on: true` or `on: false`", named), Retry::No);
    if (const auto* segmented = std::get_if<zezi::tb::Segmented>(&item->content)) {
        if (!op.index) return reply_fail(fmt::format("toolbar: {} is segmented — say `index: <n>`", named), Retry::No);
        // Indexes start at 0: with 3 segments 0 to 2 pass and 3 is refused.
        if (*op.index >= segmented->segments.size())
            return reply_fail(fmt::format("toolbar: {} has {} segments, asked for {}", named,
                                          segmented->segments.size(), *op.index),
                              Retry::No);
        zezi::toolbar_invoke_action(item->action, zezi::ToolbarValue{*op.index});
        return drained_ok();
    }
    // Toggles, segmented controls and search fields keep their actions in the
    // toolbar's own table; buttons and menus in the menu registry, where a value
    // has no meaning.
    if (zezi::toolbar_action_find(item->action)) {
        const auto* search = std::get_if<zezi::tb::Search>(&item->content);
        // The order of choice is the step's text, then `on`, then the text a search field's record
        // already holds. With none of them the action gets a default-constructed value.
        zezi::ToolbarValue value;
        if (value_text) value = *value_text;
        else if (op.on) value = *op.on;
        else if (search) value = search->text;
        // A search field's action takes its text as what the box shows (typed
        // there), so the step's text goes to the box first, unreported.
        if (search && value_text) zezi::toolbar_show_installed(zezi::ToolbarUpdate{item->id, zezi::tu::SetText{*value_text}});
        zezi::toolbar_invoke_action(item->action, value);
    } else {
        zezi::menu_dispatch_action(item->action);
    }
    return drained_ok();
}

}  // namespace ops

}  // namespace dodi_vedavi_engine
