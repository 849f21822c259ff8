#pragma once
// Plain data of the shell services that crosses into the tree and the back end:
// the menu model, finished toolbar records and their live updates, and the
// description of a modal presentation. Native menus and toolbars carry only
// numbers (`ActionId`s); the closures stay in per-thread tables (menu.hpp,
// toolbar.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zezi {

// Id of a menu or toolbar action; one per-thread sequence from 1 shared by menus
// and toolbars. 0 means "no action".
using ActionId = std::uint64_t;

// A keyboard shortcut. `primary` is the platform's command modifier (Ctrl here).
struct Accelerator {
    std::string key;
    bool primary = false;
    bool shift = false;
    bool alt = false;
    bool control = false;
    friend bool operator==(const Accelerator&, const Accelerator&) = default;
};

// A built-in symbol number, or an image name.
using MenuIcon = std::variant<std::uint8_t, std::string>;

// Standard item roles; the number is part of the back end's contract.
enum class MenuRole : std::uint8_t {
    Cut = 0,
    Copy = 1,
    Paste = 2,
    SelectAll = 3,
    Undo = 4,
    Redo = 5,
    Delete = 6,
    About = 7,
    Quit = 8,
    Preferences = 9,
    Minimize = 10,
    Close = 11,
    FullScreen = 12,
    NewWindow = 13,
};

// Which standard menu a submenu fills (255 where a byte stands for "none").
enum class StandardMenu : std::uint8_t { File = 0, Edit = 1, View = 2, Unnamed = 3, Window = 4, Help = 5 };

// One entry of a menu model: an item, a submenu or a separator. Only the fields
// of the entry's kind carry meaning; equality (`menu_item_eq`) compares just those.
struct MenuEntry {
    enum class Kind : std::uint8_t { Item = 0, Submenu = 1, Separator = 2 };
    Kind kind = Kind::Item;
    std::string title;  // item: empty shows the role's text
    // Item fields.
    std::optional<std::string> identifier;
    std::optional<Accelerator> accelerator;
    std::optional<MenuIcon> icon;
    ActionId action = 0;
    bool enabled = true;
    std::optional<bool> checked;
    std::optional<MenuRole> role;
    // Submenu fields.
    std::vector<MenuEntry> children;
    std::optional<StandardMenu> standard;

    static MenuEntry item(std::string title, ActionId action, std::optional<MenuRole> role = std::nullopt)
    {
        MenuEntry e;
        e.title = std::move(title);
        e.action = action;
        e.role = role;
        return e;
    }
    static MenuEntry submenu(std::string title, std::vector<MenuEntry> children,
                             std::optional<StandardMenu> standard = std::nullopt)
    {
        MenuEntry e;
        e.kind = Kind::Submenu;
        e.title = std::move(title);
        e.children = std::move(children);
        e.standard = standard;
        return e;
    }
    static MenuEntry separator()
    {
        MenuEntry e;
        e.kind = Kind::Separator;
        return e;
    }
};

bool menu_accelerator_eq(const std::optional<Accelerator>& a, const std::optional<Accelerator>& b);
bool menu_icon_eq(const std::optional<MenuIcon>& a, const std::optional<MenuIcon>& b);
// Structural equality: the same kind and equal fields of that kind, recursively.
bool menu_item_eq(const MenuEntry& a, const MenuEntry& b);
inline bool operator==(const MenuEntry& a, const MenuEntry& b) { return menu_item_eq(a, b); }

// ---------------------------------------------------------------- toolbar

// None, a built-in symbol number, or an image path.
using ToolbarIcon = std::variant<std::monostate, std::uint8_t, std::string>;

struct ToolbarSegment {
    std::string label;
    ToolbarIcon icon;
    friend bool operator==(const ToolbarSegment&, const ToolbarSegment&) = default;
};

namespace tb {
struct Button { friend bool operator==(const Button&, const Button&) = default; };
struct Toggle { std::uint8_t on = 0; friend bool operator==(const Toggle&, const Toggle&) = default; };
struct Menu { std::vector<MenuEntry> entries; friend bool operator==(const Menu&, const Menu&) = default; };
struct Search {
    std::string text;
    std::string placeholder;
    std::vector<std::string> suggestions;
    friend bool operator==(const Search&, const Search&) = default;
};
struct Segmented {
    std::vector<ToolbarSegment> segments;
    std::uint64_t selected = 0;
    friend bool operator==(const Segmented&, const Segmented&) = default;
};
struct Label { friend bool operator==(const Label&, const Label&) = default; };
struct Separator { friend bool operator==(const Separator&, const Separator&) = default; };
}  // namespace tb

// The kind of control; the index is the kind's number (back-end letters B T M F G L -).
using ToolbarContent = std::variant<tb::Button, tb::Toggle, tb::Menu, tb::Search, tb::Segmented, tb::Label,
                                    tb::Separator>;

// One finished toolbar item. `action` names a menu action (Button, Menu) or a
// toolbar action (Toggle, Segmented, Search); 0 for none.
struct ToolbarRecord {
    std::string id;
    std::string label;
    std::optional<std::string> tooltip;
    ToolbarIcon icon;
    ToolbarContent content;
    ActionId action = 0;
    std::uint8_t enabled = 1;
    std::uint8_t flag_a = 0;
    std::uint8_t flag_b = 0;
    std::uint8_t region = 0;
    // 0 and 3 primary commands, 1 and 2 content area, 4 overflow.
    std::uint8_t placement = 0;
};

bool toolbar_record_eq(const ToolbarRecord& a, const ToolbarRecord& b);
inline bool operator==(const ToolbarRecord& a, const ToolbarRecord& b) { return toolbar_record_eq(a, b); }

namespace tu {
struct SetText { std::string text; friend bool operator==(const SetText&, const SetText&) = default; };
struct SetOn { std::uint8_t on = 0; friend bool operator==(const SetOn&, const SetOn&) = default; };
struct SetSelected { std::uint64_t index = 0; friend bool operator==(const SetSelected&, const SetSelected&) = default; };
struct SetEnabled { std::uint8_t enabled = 0; friend bool operator==(const SetEnabled&, const SetEnabled&) = default; };
struct SetSuggestions {
    std::vector<std::string> suggestions;
    friend bool operator==(const SetSuggestions&, const SetSuggestions&) = default;
};
}  // namespace tu

// One live change of the first item whose id equals `id`.
struct ToolbarUpdate {
    std::string id;
    std::variant<tu::SetText, tu::SetOn, tu::SetSelected, tu::SetEnabled, tu::SetSuggestions> change;
    friend bool operator==(const ToolbarUpdate&, const ToolbarUpdate&) = default;
};

// ---------------------------------------------------------------- presentation

struct PresentButton {
    std::string label;
    std::uint8_t role = 0;
    friend bool operator==(const PresentButton&, const PresentButton&) = default;
};

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
    friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

namespace present {
struct Alert {
    std::string title;
    std::optional<std::string> message;
    std::vector<PresentButton> buttons;
    std::uint8_t extra = 0;
    friend bool operator==(const Alert&, const Alert&) = default;
};
struct Prompt {
    std::string title;
    std::optional<std::string> message;
    std::string placeholder;
    std::string initial;
    std::string confirm_label;
    std::string cancel_label;
    friend bool operator==(const Prompt&, const Prompt&) = default;
};
struct OpenFile {
    std::string title;
    std::vector<FileFilter> filters;
    friend bool operator==(const OpenFile&, const OpenFile&) = default;
};
struct SaveFile {
    std::string title;
    std::string default_name;
    std::string content_path;  // the temporary file holding the bytes to save
    std::vector<FileFilter> filters;
    friend bool operator==(const SaveFile&, const SaveFile&) = default;
};
}  // namespace present

// The description of one modal.
using PresentSpec = std::variant<present::Alert, present::Prompt, present::OpenFile, present::SaveFile>;

}  // namespace zezi
