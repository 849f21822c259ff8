#include "rivi_dadu/navigation.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <map>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "rivi_dadu/attach.hpp"
#include "rivi_dadu/buttons.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/menus.hpp"
#include "rivi_dadu_sys/zezi_xaml.h"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/assets.hpp"

namespace rivi_dadu {

namespace {

using zezi_pieces::NavItemColumns;

// The key of covers missing from the cover table: it names no node.
constexpr NodeKey kNoNode{0, 0};
constexpr std::uint8_t kStackMode = 1;
constexpr std::uint8_t kFirstPageMode = 2;

std::int32_t selected_i32(std::optional<std::uint64_t> selected)
{
    if (!selected) return -1;
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(*selected, std::numeric_limits<std::int32_t>::max()));
}

// One line for each of `count` items, joined with line feeds.
template <class Column, class Line>
std::string column_lines(std::size_t count, const Column& column, Line line)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) text += '\n';
        // An item the column has no entry for takes the line of an absent value.
        text += i < column.size() ? line(column[i]) : line(typename Column::value_type{});
    }
    return text;
}

// One line per item (the titles give the count).
template <class Column, class Line>
std::string item_lines(const NavItemColumns& items, const Column& column, Line line)
{
    return column_lines(items.titles.size(), column, line);
}

std::string raster_icon(const std::optional<std::string>& icon)
{
    if (!icon) return {};
    const auto path = zezi_spec::find_image(*icon);
    return path ? zezi::utf8_lossy(path->filename().string()) : std::string();
}

// The vector file's text on one line: its line feeds become 0x1F.
std::string vector_icon(const std::optional<std::string>& icon)
{
    if (!icon) return {};
    std::string text = read_vector_text(*icon).value_or("");
    std::ranges::replace(text, '\n', '\x1F');
    return text;
}

std::string tint_line(const std::optional<zezi_pieces::Color>& tint)
{
    return std::to_string(tint ? zezi_spec::color_to_argb(*tint) : 0);
}

std::string text_line(const std::string& text)
{
    return text;
}
std::string header_line(const std::optional<std::string>& header)
{
    return header.value_or("");
}

// A badge stays on its item's line: a line feed in it becomes a blank.
std::string badge_line(const std::optional<std::string>& badge)
{
    std::string text = badge.value_or("");
    std::ranges::replace(text, '\n', ' ');
    return text;
}

std::uint32_t header_count(const NavItemColumns& items)
{
    return static_cast<std::uint32_t>(
        std::ranges::count_if(items.headers, [](const auto& h) { return h.has_value(); }));
}

// Every feed shows the same icon: each name is looked up (and its file read) once per list.
template <class Line>
auto once_per_icon(Line line)
{
    return [line, seen = std::map<std::optional<std::string>, std::string>()](
               const std::optional<std::string>& icon) mutable -> const std::string& {
        auto it = seen.find(icon);
        if (it == seen.end()) it = seen.emplace(icon, line(icon)).first;
        return it->second;
    };
}

// The columns the item lists are made from.
NavItemColumns list_columns(const NavItemColumns& items)
{
    NavItemColumns columns;
    columns.titles = items.titles;
    columns.icons = items.icons;
    columns.tints = items.tints;
    columns.second_icons = items.second_icons;
    columns.second_tints = items.second_tints;
    columns.headers = items.headers;
    return columns;
}

template <class Column>
typename Column::value_type value_at(const Column& column, std::size_t i)
{
    return i < column.size() ? column[i] : typename Column::value_type{};
}

// The items of `next` whose list columns differ from `shown`'s, when both hold
// as many items under the same headers and only a few changed (a feed renamed,
// its error shown): those are sent one by one, the others stay. None otherwise.
std::optional<std::vector<std::size_t>> changed_rows(const NavItemColumns& shown, const NavItemColumns& next)
{
    const std::size_t count = next.titles.size();
    if (shown.titles.size() != count || shown.headers != next.headers) return std::nullopt;
    std::vector<std::size_t> rows;
    for (std::size_t i = 0; i < count; ++i) {
        if (shown.titles[i] != next.titles[i] || value_at(shown.icons, i) != value_at(next.icons, i) ||
            value_at(shown.tints, i) != value_at(next.tints, i) ||
            value_at(shown.second_icons, i) != value_at(next.second_icons, i) ||
            value_at(shown.second_tints, i) != value_at(next.second_tints, i))
            rows.push_back(i);
    }
    // Past a quarter of the items, one list costs less than the single items.
    if (rows.size() * 4 > count) return std::nullopt;
    return rows;
}

// Whether item `i` of `a` and item `j` of `b` have the same list columns.
bool same_row(const NavItemColumns& a, std::size_t i, const NavItemColumns& b, std::size_t j)
{
    return a.titles[i] == b.titles[j] && value_at(a.icons, i) == value_at(b.icons, j) &&
           value_at(a.tints, i) == value_at(b.tints, j) && value_at(a.second_icons, i) == value_at(b.second_icons, j) &&
           value_at(a.second_tints, i) == value_at(b.second_tints, j) && value_at(a.headers, i) == value_at(b.headers, j);
}

// The one run of items in which `next` differs from `shown` when it holds more or
// fewer items and the rest stay as they are (a feed subscribed or unsubscribed):
// the shown items from `at` on that go, and the items of `next` that come there.
struct Splice {
    std::size_t at = 0;
    std::size_t removed = 0;
    std::size_t inserted = 0;
};

std::optional<Splice> spliced_rows(const NavItemColumns& shown, const NavItemColumns& next)
{
    const std::size_t before = shown.titles.size();
    const std::size_t after = next.titles.size();
    if (before == after) return std::nullopt;
    const std::size_t both = std::min(before, after);
    std::size_t at = 0;
    while (at < both && same_row(shown, at, next, at)) ++at;
    std::size_t tail = 0;
    while (tail < both - at && same_row(shown, before - 1 - tail, next, after - 1 - tail)) ++tail;
    const Splice splice{at, before - at - tail, after - at - tail};
    // Past a quarter of the items, one list costs less than the run.
    if ((splice.removed + splice.inserted) * 4 > after) return std::nullopt;
    return splice;
}

// Lines `at` to `at + removed` of `lines` (joined with line feeds, `count` of
// them) become `inserted` (joined likewise, `added` of them).
void splice_lines(std::string& lines, std::size_t count, std::size_t at, std::size_t removed,
                  const std::string& inserted, std::size_t added)
{
    // Every line ended by a line feed, the last one's dropped again after.
    lines += '\n';
    const auto start_of = [&](std::size_t index) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < index; ++i) start = lines.find('\n', start) + 1;
        return start;
    };
    const std::size_t start = start_of(at);
    std::size_t end = start;
    for (std::size_t i = 0; i < removed; ++i) end = lines.find('\n', end) + 1;
    lines.replace(start, end - start, added > 0 ? inserted + '\n' : std::string());
    if (count - removed + added > 0) lines.pop_back();
}

// Sends the items of `splice` to the host's view and writes their lines into
// `lists` (the lists the host shows, headers last). `raster` and `vector` give an
// icon's lines.
void send_splice(XamlHandle view, const NavItemColumns& items, const Splice& splice, std::size_t shown_count,
                 std::vector<std::string>& lists, auto& raster, auto& vector)
{
    NavItemColumns run;
    const auto first = static_cast<std::ptrdiff_t>(splice.at);
    const auto last = static_cast<std::ptrdiff_t>(splice.at + splice.inserted);
    const auto part = [&](const auto& column) {
        using Column = std::decay_t<decltype(column)>;
        Column out;
        for (auto i = first; i < last; ++i) out.push_back(value_at(column, static_cast<std::size_t>(i)));
        return out;
    };
    run.titles = part(items.titles);
    run.icons = part(items.icons);
    run.tints = part(items.tints);
    run.second_icons = part(items.second_icons);
    run.second_tints = part(items.second_tints);
    run.headers = part(items.headers);
    const std::string texts[] = {
        item_lines(run, run.titles, text_line),        item_lines(run, run.icons, raster),
        item_lines(run, run.icons, vector),            item_lines(run, run.tints, tint_line),
        item_lines(run, run.second_icons, raster),     item_lines(run, run.second_icons, vector),
        item_lines(run, run.second_tints, tint_line),  item_lines(run, run.headers, header_line),
    };
    for (std::size_t k = 0; k < std::size(texts); ++k)
        splice_lines(lists[k], shown_count, splice.at, splice.removed, texts[k], splice.inserted);
    zezi_xaml_nav_splice_items(to_host(view), static_cast<std::uint32_t>(splice.at),
                               static_cast<std::uint32_t>(splice.removed), static_cast<std::uint32_t>(splice.inserted),
                               to_c_string(texts[0]).c_str(), to_c_string(texts[1]).c_str(),
                               to_c_string(texts[2]).c_str(), to_c_string(texts[3]).c_str(),
                               to_c_string(texts[4]).c_str(), to_c_string(texts[5]).c_str(),
                               to_c_string(texts[6]).c_str(), to_c_string(texts[7]).c_str());
}

// Line `index` of `lines` (joined with line feeds) becomes `line`.
void replace_line(std::string& lines, std::size_t index, std::string_view line)
{
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = lines.find('\n', start) + 1;
    const std::size_t end = std::min(lines.find('\n', start), lines.size());
    lines.replace(start, end - start, line);
}

// Sends item `row` of `items` to the host's view alone and writes its lines into
// `lists` (the lists the host shows, headers last). `raster` and `vector` give
// an icon's lines.
void send_item(XamlHandle view, const NavItemColumns& items, std::size_t row, std::vector<std::string>& lists,
               auto& raster, auto& vector)
{
    const std::string lines[] = {
        text_line(items.titles[row]),
        raster(value_at(items.icons, row)),
        vector(value_at(items.icons, row)),
        tint_line(value_at(items.tints, row)),
        raster(value_at(items.second_icons, row)),
        vector(value_at(items.second_icons, row)),
        tint_line(value_at(items.second_tints, row)),
    };
    for (std::size_t k = 0; k < std::size(lines); ++k) replace_line(lists[k], row, lines[k]);
    zezi_xaml_nav_set_item(to_host(view), static_cast<std::uint32_t>(row), to_c_string(lines[0]).c_str(),
                           to_c_string(lines[1]).c_str(), to_c_string(lines[2]).c_str(),
                           to_c_string(lines[3]).c_str(), to_c_string(lines[4]).c_str(),
                           to_c_string(lines[5]).c_str(), to_c_string(lines[6]).c_str());
}

// One menu spec for each of `count` items of `view`, apart by the byte 0x1E.
// The spec of a menu the view's last specs were written from is taken as it was.
std::string menu_specs(XamlHandle view, std::size_t count,
                       const std::vector<zezi_pieces::ItemMenu>& context_menus)
{
    std::vector<std::pair<zezi_pieces::ItemMenu, std::string>> last;
    {
        auto hosts = xaml_state().nav_hosts.borrow_mut();
        if (const auto it = hosts->find(view); it != hosts->end()) last = std::move(it->second.menu_specs);
    }
    std::vector<std::pair<zezi_pieces::ItemMenu, std::string>> specs;
    specs.reserve(count);
    std::string menus;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) menus += '\x1e';
        const zezi_pieces::ItemMenu menu =
            i < context_menus.size() ? context_menus[i] : zezi_pieces::ItemMenu();
        std::string spec;
        if (i < last.size() && last[i].first.shares_entries(menu))
            spec = std::move(last[i].second);
        else
            write_menu_spec(menu.entries(), spec);
        menus += spec;
        specs.emplace_back(menu, std::move(spec));
    }
    auto hosts = xaml_state().nav_hosts.borrow_mut();
    if (const auto it = hosts->find(view); it != hosts->end()) it->second.menu_specs = std::move(specs);
    return menus;
}

void set_view_items(XamlHandle view, const NavItemColumns& items)
{
    NavItemColumns columns = list_columns(items);
    std::vector<std::string> lists;  // stays empty unless the last lists still hold
    std::vector<std::size_t> rows;   // items sent one by one into the lists shown
    std::optional<Splice> splice;    // or a run of items sent in place of those shown there
    std::size_t shown_count = 0;
    {
        const auto hosts = xaml_state().nav_hosts.borrow();
        if (const auto it = hosts->find(view); it != hosts->end() && it->second.item_columns) {
            shown_count = it->second.item_columns->titles.size();
            if (*it->second.item_columns == columns) {
                lists = it->second.item_lists;
            } else if (auto changed = changed_rows(*it->second.item_columns, columns)) {
                lists = it->second.item_lists;
                rows = std::move(*changed);
            } else if ((splice = spliced_rows(*it->second.item_columns, columns))) {
                lists = it->second.item_lists;
            }
        }
    }
    auto raster = once_per_icon(raster_icon);
    auto vector = once_per_icon(vector_icon);
    for (const std::size_t row : rows) send_item(view, items, row, lists, raster, vector);
    if (splice) send_splice(view, items, *splice, shown_count, lists, raster, vector);
    if (lists.empty())
        lists = {
            item_lines(items, items.titles, text_line),
            item_lines(items, items.icons, once_per_icon(raster_icon)),
            item_lines(items, items.icons, once_per_icon(vector_icon)),
            item_lines(items, items.tints, tint_line),
            item_lines(items, items.second_icons, once_per_icon(raster_icon)),
            item_lines(items, items.second_icons, once_per_icon(vector_icon)),
            item_lines(items, items.second_tints, tint_line),
            item_lines(items, items.headers, header_line),
        };
    std::string badges = item_lines(items, items.badges, badge_line);
    std::string menus = menu_specs(view, items.titles.size(), items.context_menus);
    // The host's view as it is now; without a record every list is sent.
    std::optional<std::pair<std::vector<std::string>, std::string>> shown;
    std::string shown_menus;
    {
        const auto hosts = xaml_state().nav_hosts.borrow();
        if (const auto it = hosts->find(view); it != hosts->end()) {
            shown.emplace(it->second.item_lists, it->second.badges);
            shown_menus = it->second.item_menus;
        }
    }
    const bool same_items = shown && (!rows.empty() || splice || shown->first == lists);
    if (!same_items) {
        zezi_xaml_nav_set_items(to_host(view), to_c_string(lists[0]).c_str(), to_c_string(lists[1]).c_str(),
                                to_c_string(lists[2]).c_str(), to_c_string(lists[3]).c_str(),
                                to_c_string(lists[4]).c_str(), to_c_string(lists[5]).c_str(),
                                to_c_string(lists[6]).c_str(), to_c_string(lists[7]).c_str());
    }
    // The host's kept items keep their badges and menus and its new ones have
    // none, so after new items both go unless none shows and none is wanted.
    const auto blank = [](std::string_view text) { return text.find_first_not_of("\n\x1e") == std::string_view::npos; };
    const bool badges_due = same_items ? badges != shown->second : !blank(badges) || (shown && !blank(shown->second));
    if (badges_due) zezi_xaml_nav_set_badges(to_host(view), to_c_string(badges).c_str());
    const bool menus_due = same_items ? menus != shown_menus : !blank(menus) || !blank(shown_menus);
    if (menus_due) zezi_xaml_nav_set_item_menus(to_host(view), to_c_string(menus).c_str());
    auto hosts = xaml_state().nav_hosts.borrow_mut();
    if (const auto it = hosts->find(view); it != hosts->end()) {
        it->second.item_lists = std::move(lists);
        it->second.item_columns = std::move(columns);
        it->second.badges = std::move(badges);
        it->second.item_menus = std::move(menus);
    }
}

// The badges (and menus) of the items the view shows: the host takes those that
// differ from what it shows, and none of the item lists.
void set_view_badges(XamlHandle view, const zezi_pieces::NavMenuChange::Badges& change)
{
    const std::size_t count = change.badges.size();
    std::string badges = column_lines(count, change.badges, badge_line);
    std::optional<std::string> menus;
    if (change.context_menus) menus = menu_specs(view, count, *change.context_menus);
    bool badges_due = true;
    bool menus_due = menus.has_value();
    {
        const auto hosts = xaml_state().nav_hosts.borrow();
        if (const auto it = hosts->find(view); it != hosts->end()) {
            badges_due = badges != it->second.badges;
            menus_due = menus && *menus != it->second.item_menus;
        }
    }
    if (badges_due) zezi_xaml_nav_set_badges(to_host(view), to_c_string(badges).c_str());
    if (menus_due) zezi_xaml_nav_set_item_menus(to_host(view), to_c_string(*menus).c_str());
    auto hosts = xaml_state().nav_hosts.borrow_mut();
    if (const auto it = hosts->find(view); it != hosts->end()) {
        it->second.badges = std::move(badges);
        if (menus) it->second.item_menus = std::move(*menus);
    }
}

void set_list_items(XamlHandle list, const NavItemColumns& items)
{
    zezi_xaml_navlist_set_items(to_host(list),
                                to_c_string(item_lines(items, items.titles, text_line)).c_str(),
                                to_c_string(item_lines(items, items.headers, header_line)).c_str());
}

// Where a menu element's changes go: to itself (a standalone list), to the view
// its placeholder stands for, or nowhere once that view was released.
struct MenuTarget {
    enum Kind : std::uint8_t { List, View, Gone } kind = List;
    XamlHandle view;
};

MenuTarget menu_target(XamlHandle element)
{
    const auto placeholders = xaml_state().menu_placeholders.borrow();
    const auto it = placeholders->find(element);
    if (it == placeholders->end()) return {};
    if (!it->second) return {MenuTarget::Gone, {}};
    return {MenuTarget::View, *it->second};
}

// The main window's client size: the host's, else the last one a resize reported.
std::pair<double, double> cover_size(ZeziHostWindow window)
{
    double w = 0;
    double h = 0;
    zezi_xaml_window_size(window, &w, &h);
    if (w > 0 && h > 0) return {w, h};
    return *xaml_state().main_window_size.borrow();
}

void show_cover(XamlHandle cover, NodeKey node, const std::optional<zezi_pieces::Color>& background)
{
    if (background)
        zezi_xaml_container_set_bg(to_host(cover), zezi_spec::color_to_argb(*background));
    else
        zezi_xaml_container_set_page_bg(to_host(cover));
    const ZeziHostWindow window = *xaml_state().main_window.borrow();
    const ZeziXamlHandle layer = zezi_xaml_window_cover_layer(window);
    zezi_xaml_cover_attach(layer, to_host(cover));
    zezi_xaml_release(layer);
    const auto [w, h] = cover_size(window);
    zezi_xaml_set_frame(to_host(cover), 0, 0, length_i32(w), length_i32(h));
    zezi_xaml_set_visible(to_host(cover), 1);
    xaml_state().open_covers.borrow_mut()->emplace_back(cover, node);
    post_piece_event(node, zezi::ev::Resized{w, h});
}

void hide_cover(XamlHandle cover, NodeKey node)
{
    zezi_xaml_set_visible(to_host(cover), 0);
    std::erase_if(*xaml_state().open_covers.borrow_mut(),
                  [&](const auto& entry) { return entry.first == cover; });
    post_piece_event(node, zezi::ev::CoverDismissed{});
}

}  // namespace

XamlHandle create_nav_view(const zezi_pieces::NavProps& props, NodeKey node)
{
    const std::uint8_t mode = props.display_mode;
    ZeziXamlHandle content = nullptr;
    const XamlHandle view = from_host(zezi_xaml_nav_new(node_context(node), &on_nav_select, &on_nav_change,
                                                        &on_nav_back, &content, mode == kStackMode ? 1 : 0));
    if (mode == 2 || mode == 3) zezi_xaml_nav_set_pane_mode(to_host(view), mode);
    XamlState& state = xaml_state();
    NavHost host;
    host.view = view;
    host.content = from_host(content);
    host.view_node = node;
    host.stack_mode = mode == kStackMode;
    host.page_mode = mode >= kFirstPageMode;
    state.nav_hosts.borrow_mut()->insert_or_assign(view, std::move(host));
    state.nav_views.borrow_mut()->insert_or_assign(node, view);
    if (mode != kStackMode) *state.current_nav_view.borrow_mut() = view;
    return view;
}

void update_nav_view(XamlHandle view, const zezi_pieces::NavChange& change)
{
    using zezi_pieces::NavChange;
    std::optional<std::string> title;
    if (const auto* pushed = std::get_if<NavChange::PagePushed>(&change.value)) title = pushed->title;
    if (const auto* renamed = std::get_if<NavChange::Title>(&change.value)) title = renamed->text;
    if (title) {
        {
            auto hosts = xaml_state().nav_hosts.borrow_mut();
            const auto it = hosts->find(view);
            if (it == hosts->end()) return;
            if (!it->second.pages.empty()) it->second.pages.back().title = *title;
        }
        zezi_xaml_nav_set_title(to_host(view), to_c_string(*title).c_str());
        return;
    }
    if (const auto* show = std::get_if<NavChange::ShowPage>(&change.value)) {
        {
            auto hosts = xaml_state().nav_hosts.borrow_mut();
            const auto it = hosts->find(view);
            if (it == hosts->end()) return;
            it->second.selected_page = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(show->position, std::numeric_limits<std::uint32_t>::max()));
        }
        nav_show_selected_page(view);
    }
    // The other changes concern the pieces only.
}

XamlHandle create_nav_page(NodeKey node)
{
    const XamlHandle page = from_host(zezi_xaml_container_new());
    xaml_state().page_nodes.borrow_mut()->insert_or_assign(page, node);
    return page;
}

XamlHandle create_nav_menu(const zezi_pieces::NavMenuProps& props, NodeKey node)
{
    XamlState& state = xaml_state();
    const std::optional<XamlHandle> view = *state.current_nav_view.borrow();
    const std::int32_t selected = selected_i32(props.selected);
    if (view) {
        set_view_items(*view, props.items);
        zezi_xaml_nav_set_selected(to_host(*view), selected);
        {
            auto hosts = state.nav_hosts.borrow_mut();
            if (const auto it = hosts->find(*view); it != hosts->end()) {
                it->second.node = node;
                it->second.selected_page = selected < 0 ? 0 : static_cast<std::uint32_t>(selected);
            }
        }
        nav_show_selected_page(*view);
        // A second menu becomes a standalone list.
        *state.current_nav_view.borrow_mut() = std::nullopt;
        const XamlHandle placeholder = from_host(zezi_xaml_container_new());
        zezi_xaml_set_visible(to_host(placeholder), 0);  // stands in for the rows in the layout only
        state.menu_placeholders.borrow_mut()->insert_or_assign(placeholder, *view);
        {
            auto hosts = state.nav_hosts.borrow_mut();
            if (const auto it = hosts->find(*view); it != hosts->end()) it->second.placeholders.push_back(placeholder);
        }
        return placeholder;
    }
    const XamlHandle list = from_host(zezi_xaml_navlist_new(node_context(node), &on_selection));
    set_list_items(list, props.items);
    zezi_xaml_navlist_set_selected(to_host(list), selected);
    state.nav_lists.borrow_mut()->insert_or_assign(
        list, std::pair{static_cast<std::uint32_t>(props.items.titles.size()), header_count(props.items)});
    return list;
}

void update_nav_menu(XamlHandle element, const zezi_pieces::NavMenuChange& change)
{
    using zezi_pieces::NavMenuChange;
    const MenuTarget target = menu_target(element);
    if (target.kind == MenuTarget::Gone) return;  // nothing shows the menu any more
    const bool in_view = target.kind == MenuTarget::View;
    if (const auto* selection = std::get_if<NavMenuChange::Selection>(&change.value)) {
        const std::int32_t selected = selected_i32(selection->selected);
        if (in_view)
            zezi_xaml_nav_set_selected(to_host(target.view), selected);
        else
            zezi_xaml_navlist_set_selected(to_host(element), selected);
        return;
    }
    if (const auto* badges = std::get_if<NavMenuChange::Badges>(&change.value)) {
        // A standalone list shows neither badges nor menus.
        if (in_view) set_view_badges(target.view, *badges);
        return;
    }
    const auto& full = std::get<NavMenuChange::Full>(change.value);
    const std::int32_t selected = selected_i32(full.selected);
    if (in_view) {
        set_view_items(target.view, full.items);
        zezi_xaml_nav_set_selected(to_host(target.view), selected);
        return;
    }
    set_list_items(element, full.items);
    zezi_xaml_navlist_set_selected(to_host(element), selected);
    xaml_state().nav_lists.borrow_mut()->insert_or_assign(
        element, std::pair{static_cast<std::uint32_t>(full.items.titles.size()), header_count(full.items)});
}

XamlHandle create_cover(NodeKey node)
{
    const XamlHandle cover = from_host(zezi_xaml_container_new());
    zezi_xaml_set_visible(to_host(cover), 0);
    xaml_state().covers.borrow_mut()->insert_or_assign(cover, node);
    return cover;
}

void update_cover(XamlHandle cover, const zezi_pieces::CoverChange& change)
{
    using zezi_pieces::CoverChange;
    NodeKey node = kNoNode;
    {
        const auto covers = xaml_state().covers.borrow();
        if (const auto it = covers->find(cover); it != covers->end()) node = it->second;
    }
    if (std::holds_alternative<CoverChange::Show>(change.value))
        show_cover(cover, node, std::nullopt);
    else if (const auto* on = std::get_if<CoverChange::ShowOn>(&change.value))
        show_cover(cover, node, on->color);
    else if (std::holds_alternative<CoverChange::Hide>(change.value))
        hide_cover(cover, node);
}

XamlHandle create_inspector(const zezi::PropertyValue* props, NodeKey node)
{
    const auto* given = dynamic_cast<const InspectorProps*>(props);
    const InspectorProps defaults;
    const InspectorProps& p = given ? *given : defaults;
    ZeziXamlHandle content = nullptr;
    ZeziXamlHandle pane = nullptr;
    const XamlHandle inspector = from_host(zezi_xaml_inspector_new(
        node_context(node), p.pane_width, p.open ? 1 : 0, p.side, &on_inspector_change, &content, &pane));
    XamlState& state = xaml_state();
    state.inspectors.borrow_mut()->insert_or_assign(
        inspector, InspectorParts{from_host(content), from_host(pane), node});
    state.inspector_children.borrow_mut()->insert_or_assign(node, std::pair{std::nullopt, std::nullopt});
    return inspector;
}

void update_inspector(XamlHandle inspector, const InspectorChange& change)
{
    zezi_xaml_inspector_set_open(to_host(inspector), change.open ? 1 : 0);
}

XamlHandle create_inspector_pane(const zezi::PropertyValue* props, NodeKey node)
{
    const auto* given = dynamic_cast<const InspectorPaneProps*>(props);
    const XamlHandle part = from_host(zezi_xaml_container_new());
    xaml_state().inspector_sides.borrow_mut()->insert_or_assign(part, std::pair{node, given && given->pane});
    return part;
}

}  // namespace rivi_dadu
