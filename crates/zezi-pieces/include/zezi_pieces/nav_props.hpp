#pragma once
// The typed properties and changes of the navigation node kinds ("zezi.nav",
// "zezi.nav_page", "zezi.nav_menu"), shared with the native back end, which
// recognises them by type.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "zezi_core/shell_types.hpp"
#include "zezi_core/types.hpp"
#include "zezi_pieces/props.hpp"

namespace zezi_pieces {

// How a navigation node arranges its pages: the sidebar beside the content, one
// column (stack mode), or the back end's two pane modes with one page per route.
// `Automatic` asks the split view to choose.
enum class DisplayMode : std::uint8_t { Beside = 0, Column = 1, PaneA = 2, PaneB = 3, Automatic = 255 };

enum class NavPageRole : std::uint8_t { Sidebar = 0, ContentColumn = 1, Route = 2 };

// "zezi.nav_page".
struct NavPageProps final : zezi::PropertyValue {
    NavPageProps() = default;
    NavPageProps(std::string t, NavPageRole r) : title(std::move(t)), role(r) {}
    std::string title;
    NavPageRole role = NavPageRole::Route;
};

// A search field's resolved configuration, as the navigation node carries it.
struct SearchProps {
    std::string text;
    std::string placeholder;
    std::vector<std::string> scopes;
    std::vector<std::string> suggestions;
    std::uint64_t scope = 0;
    std::uint8_t placement = 1;
    friend bool operator==(const SearchProps&, const SearchProps&) = default;
};

// Changes of a search field shown in the navigation view.
struct NavSearchChange final : zezi::PropertyValue {
    struct Text {
        std::string text;
        friend bool operator==(const Text&, const Text&) = default;
    };
    struct Scope {
        std::uint64_t scope = 0;
        friend bool operator==(const Scope&, const Scope&) = default;
    };
    struct Suggestions {
        std::vector<std::string> suggestions;
        friend bool operator==(const Suggestions&, const Suggestions&) = default;
    };
    using Value = std::variant<Text, Scope, Suggestions>;
    explicit NavSearchChange(Value v) : value(std::move(v)) {}
    Value value;
};

// "zezi.nav": the split view's (and a navigation stack's) creation record.
struct NavProps final : zezi::PropertyValue {
    std::optional<double> content_width;
    std::string title;
    std::optional<SearchProps> search;
    bool automatic = false;
    bool toggle_wanted = false;
    bool content_shown = true;
    std::uint8_t display_mode = 0;
};

// Changes of "zezi.nav", in the back end's variant order.
struct NavChange final : zezi::PropertyValue {
    struct PagePushed {
        std::string title;
        bool flag = false;
        friend bool operator==(const PagePushed&, const PagePushed&) = default;
    };
    struct PagePopped {
        friend bool operator==(const PagePopped&, const PagePopped&) = default;
    };
    struct Title {
        std::string text;
        friend bool operator==(const Title&, const Title&) = default;
    };
    struct BackRequested {
        bool requested = false;
        friend bool operator==(const BackRequested&, const BackRequested&) = default;
    };
    struct DisplayMode {
        std::uint8_t mode = 0;
        friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
    };
    struct ShowPage {
        std::uint64_t position = 0;
        friend bool operator==(const ShowPage&, const ShowPage&) = default;
    };
    struct RouteStacked {
        bool stacked = false;
        friend bool operator==(const RouteStacked&, const RouteStacked&) = default;
    };
    struct GatedShown {
        bool shown = false;
        friend bool operator==(const GatedShown&, const GatedShown&) = default;
    };
    using Value = std::variant<PagePushed, PagePopped, Title, BackRequested, DisplayMode, ShowPage, RouteStacked,
                               GatedShown>;
    explicit NavChange(Value v) : value(std::move(v)) {}
    Value value;
};

// A sidebar item's context menu. Its entries are shared by the copies of the
// item: a sidebar of thousands of feeds is collected again on every count
// change, and its unchanged menus then cost a pointer each to copy and compare.
class ItemMenu {
public:
    using Entries = std::vector<zezi::MenuEntry>;

    ItemMenu() = default;
    // NOLINTNEXTLINE: a menu converts from its entries and back
    ItemMenu(Entries entries)
        : m_entries(entries.empty() ? nullptr : std::make_shared<const Entries>(std::move(entries)))
    {
    }
    ItemMenu(std::initializer_list<zezi::MenuEntry> entries) : ItemMenu(Entries(entries)) {}

    const Entries& entries() const { return m_entries ? *m_entries : none(); }
    operator const Entries&() const { return entries(); }  // NOLINT: see above
    std::size_t size() const { return entries().size(); }
    bool empty() const { return entries().empty(); }
    const zezi::MenuEntry& operator[](std::size_t i) const { return entries()[i]; }
    auto begin() const { return entries().begin(); }
    auto end() const { return entries().end(); }

    // Whether both hold the same entries, not only equal ones: what was made of
    // one menu holds for the other.
    bool shares_entries(const ItemMenu& other) const { return m_entries == other.m_entries; }

    friend bool operator==(const ItemMenu& a, const ItemMenu& b)
    {
        return a.m_entries == b.m_entries || a.entries() == b.entries();
    }

private:
    static const Entries& none()
    {
        static const Entries empty;
        return empty;
    }
    std::shared_ptr<const Entries> m_entries;
};

// The columns of the sidebar's items, one element per item in sidebar order.
struct NavItemColumns {
    std::vector<std::optional<std::string>> routes;
    std::vector<std::string> titles;
    std::vector<std::optional<std::string>> icons;
    std::vector<std::optional<std::string>> badges;
    std::vector<std::optional<std::string>> second_icons;
    std::vector<std::optional<Color>> second_tints;
    std::vector<std::optional<std::string>> headers;
    std::vector<std::optional<Color>> tints;
    std::vector<ItemMenu> context_menus;
    friend bool operator==(const NavItemColumns&, const NavItemColumns&) = default;
};

// "zezi.nav_menu": the sidebar's items (`routes` stays empty) and the selected position.
struct NavMenuProps final : zezi::PropertyValue {
    std::optional<std::uint64_t> selected;
    NavItemColumns items;
};

// Changes of "zezi.nav_menu": every column with the selection, the selection alone,
// or the badges (and the context menus when they changed too) of the same items.
struct NavMenuChange final : zezi::PropertyValue {
    struct Full {
        std::optional<std::uint64_t> selected;
        NavItemColumns items;  // `routes` is not sent and stays empty
    };
    struct Selection {
        std::optional<std::uint64_t> selected;
    };
    struct Badges {
        std::vector<std::optional<std::string>> badges;
        std::optional<std::vector<ItemMenu>> context_menus;  // none: unchanged
    };
    using Value = std::variant<Full, Selection, Badges>;
    explicit NavMenuChange(Value v) : value(std::move(v)) {}
    Value value;
};

// Changes of "zezi.cover", in the back end's tag order. `shielded` is whether a
// handler shield was up when the value was made.
struct CoverChange final : zezi::PropertyValue {
    struct Show {
        bool shielded = false;
    };
    struct ShowOn {
        Color color;
        bool shielded = false;
    };
    struct Shield {
        bool shielded = false;
    };
    struct Hide {};
    using Value = std::variant<Show, ShowOn, Shield, Hide>;
    explicit CoverChange(Value v) : value(std::move(v)) {}
    Value value;
};

}  // namespace zezi_pieces
