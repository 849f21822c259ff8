#pragma once
// The application launched on a fresh UI thread over the recording back end: the
// application's private folders (`TempEnv`), a manual loop, the catalogue
// installed, the root view mounted by `launch_app` and the loop run until idle. The sidebar's
// items are kept as the native navigation menu last received them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "app_support.hpp"
#include "duro_vereveza/owner.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_views/start.hpp"
#include "zezi_base_testing/fresh_thread.hpp"
#include "zezi_core/shell_types.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_core_testing/manual_loop.hpp"
#include "zezi_core_testing/recording_backend.hpp"
#include "zezi_l10n/locale.hpp"
#include "zezi_pieces/nav_props.hpp"

namespace vozidero_views::test {

using vozidero_app::test::TempEnv;
using zezi::testing::ManualLoop;
using zezi::testing::RecordingBackend;

// The sidebar's columns as the native menu has them now.
class SidebarWatch {
public:
    void operator()(zezi::XamlHandle, const zezi::PropertyValue& value)
    {
        if (const auto* props = dynamic_cast<const zezi_pieces::NavMenuProps*>(&value)) {
            m_items = props->items;
        } else if (const auto* change = dynamic_cast<const zezi_pieces::NavMenuChange*>(&value)) {
            if (const auto* full = std::get_if<zezi_pieces::NavMenuChange::Full>(&change->value)) m_items = full->items;
            if (const auto* marks = std::get_if<zezi_pieces::NavMenuChange::Badges>(&change->value); marks && m_items) {
                m_items->badges = marks->badges;
                if (marks->context_menus) m_items->context_menus = *marks->context_menus;
            }
        }
    }
    const zezi_pieces::NavItemColumns& items() const
    {
        if (!m_items) throw std::logic_error("the sidebar was never built");
        return *m_items;
    }

private:
    std::optional<zezi_pieces::NavItemColumns> m_items;
};

struct Launched {
    RecordingBackend& fake;
    zezi::XamlHandle window;
    ManualLoop& loop;
    const SidebarWatch& sidebar;
};

// Runs `before()` on the UI thread, launches the application at the given size
// and runs `body(Launched&)`.
template <class Before, class F>
void with_launched_app(Before&& before, F&& body, double width = 1440, double height = 900)
{
    TempEnv env;
    ::unsetenv("ZEZI_DEEPLINK");
    ::unsetenv("ZEZI_AUTODRIVE");
    zezi::testing::on_fresh_thread([&] {
        ManualLoop loop;
        zezi_l10n::install_locale_catalogs(vozidero_app::kDefaultLocale, vozidero_app::app_catalogs());
        before();
        auto backend = std::make_unique<RecordingBackend>();
        RecordingBackend& fake = *backend;
        auto sidebar = std::make_shared<SidebarWatch>();
        fake.on_property = [sidebar](zezi::XamlHandle view, const zezi::PropertyValue& value) { (*sidebar)(view, value); };
        const zezi::XamlHandle window = fake.make_root_view();
        launch_app(std::move(backend), window, width, height);
        loop.run_until_idle();
        Launched launched{fake, window, loop, *sidebar};
        body(launched);
    });
}

// The action of the item titled `item` in the menu titled `menu` of the installed
// menu bar; the test fails without one.
inline zezi::ActionId menu_action(const std::vector<zezi::MenuEntry>& bar, std::string_view menu, std::string_view item)
{
    for (const zezi::MenuEntry& top : bar)
        if (top.title == menu)
            for (const zezi::MenuEntry& entry : top.children)
                if (entry.title == item) return entry.action;
    ADD_FAILURE() << "no menu item " << menu << " > " << item;
    return 0;
}

// The scope of the current window's scene.
inline vozidero::Scope window_scope()
{
    return duro_vereveza::with_owner(zezi::current_window_owner(),
                                     [] { return vozidero::scene_current().scope.get_untracked(); });
}

template <class F>
void with_launched_app(F&& body)
{
    with_launched_app([] {}, std::forward<F>(body));
}

}  // namespace vozidero_views::test
