/*
 * Checks how menu actions get ids, run handlers and drop out of the registry, how installing a
 * menu bar compares a model with the installed one, and how a model is merged with the standard
 * menus. The registry and menu bar tests run inside on_fresh_thread, so ids count up from 1 and
 * exact numbers can be expected. Handlers are registered first, their ids go into MenuEntry trees,
 * menu_bar_install passes a changed tree to a recording back end, and menu_dispatch_action then
 * shows which closure an id runs. The merge table needs no thread state and compares trees as
 * short strings.
 */
#include <gtest/gtest.h>

#include "duro_vereveza/duro_vereveza.hpp"
#include "tree_support.hpp"
#include "zezi_base_testing/log_capture.hpp"
#include "zezi_core/menu.hpp"
#include "zezi_core/theme.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core_testing/manual_loop.hpp"

namespace zezi {
namespace {

using testing::install_recording_tree;
using testing::LogCapture;
using testing::on_fresh_thread;

// The handler holds a reference to the caller's counter, so that int must outlive the
// registration. The tests declare it in the same lambda that dispatches.
MenuHandler counting(int& count)
{
    return menu_handler([&count] { ++count; });
}

// Rebuilds the complete log line, level and target included, because the tests compare whole
// captured lines. Changing the wording of the warning means changing it here too.
std::string missing(ActionId id)
{
    return fmt::format("WARN  revo_duvi::menu: menu action {} has no handler — the build that registered it was "
                       "disposed and whatever is still wired to it (an app menu, a context menu, a nav-bar action) "
                       "was not updated. The native side needs the NEW id.",
                       id);
}

TEST(MenuRegistry, MenusAndToolbarShareOneIdSequence)
{
    on_fresh_thread([] {
        int runs = 0;
        // The toolbar registration between two menu registrations takes 2 and pushes the second
        // menu id to 3. With separate counters the toolbar action would get 1 and the last menu
        // action 2.
        EXPECT_EQ(menu_registry_insert(counting(runs)), 1u);
        EXPECT_EQ(toolbar_action_register(toolbar_action([](const ToolbarValue&) {})), 2u);
        EXPECT_EQ(menu_registry_insert(counting(runs)), 3u);
    });
}

TEST(MenuRegistry, DispatchRunsTheHandlerInABatchAndWarnsForUnknownIds)
{
    on_fresh_thread([] {
        LogCapture capture;
        auto count = duro_vereveza::signal_new(0);
        int effect_runs = 0;
        // The get() inside the effect is what subscribes it to the signal; the comma expression
        // then counts the run. Creation accounts for one run, so a total of 2 leaves exactly one
        // for both set() calls below. Without the batch each set() would trigger its own run and
        // the total would be 3.
        duro_vereveza::effect_new([&] { count.get(), ++effect_runs; }, 1);
        const ActionId id = menu_registry_insert(menu_handler([&] {
            count.set(1);
            count.set(2);
        }));
        menu_dispatch_action(id);
        EXPECT_EQ(count.get_untracked(), 2);
        EXPECT_EQ(effect_runs, 2);  // one drain after the batch
        // The id is dispatched twice to show that the warning is repeated for each dispatch and
        // not reported once per id.
        menu_dispatch_action(99);
        menu_dispatch_action(99);
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{missing(99), missing(99)}));
    });
}

// The pump reaches the menu registry from the thread's start, before any shell
// service was used.
TEST(MenuRegistry, AnActionEventBeforeAnyShellUseIsReportedAsUnhandled)
{
    on_fresh_thread([] {
        LogCapture capture;
        [[maybe_unused]] auto ft = install_recording_tree();
        // Id 5 has no registration on this thread, so the event must end in the same warning as a
        // direct dispatch.
        testing::RecordingBackend::emit(std::nullopt, ev::MenuAction{5});
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{missing(5)}));
    });
}

TEST(MenuRegistry, AScopedRegistrationGoesWithItsOwner)
{
    on_fresh_thread([] {
        LogCapture capture;
        int runs = 0;
        const auto owner = duro_vereveza::owner_new();
        // The registration is tied to the owner that is current while the lambda runs, so the
        // insert has to happen inside with_owner. The id is handed out through its return value
        // and stays usable as a number after the owner is gone.
        const ActionId id = duro_vereveza::with_owner(owner, [&] { return menu_registry_insert_scoped(counting(runs)); });
        menu_dispatch_action(id);
        duro_vereveza::owner_dispose(owner);
        menu_dispatch_action(id);
        // The dispatch before disposal accounts for the one run; the one after it finds no handler
        // and only logs.
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{missing(id)}));
    });
}

TEST(MenuBar, InstallingAnEqualModelSendsNothingToTheBackEnd)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        int runs = 0;
        // Calling this registers another handler and so yields another id. It is called once and
        // the result kept, since two calls would give models that differ in their ids.
        const auto model = [&] {
            return std::vector<MenuEntry>{MenuEntry::submenu("File", {MenuEntry::item("Open", menu_registry_insert(counting(runs)))})};
        };
        const std::vector<MenuEntry> first = model();
        menu_bar_install(first);
        menu_bar_install(first);
        EXPECT_EQ(ft.fake.calls_named("native_set_menu_bar").size(), 1u);

        // Same shape with new ids: the installed ids now run the new closure.
        int fresh_runs = 0;
        // The title and nesting match the installed model and only the id differs, so nothing is
        // sent and the handler moves to the id the native menu already holds.
        const ActionId fresh_id = menu_registry_insert(counting(fresh_runs));
        menu_bar_install({MenuEntry::submenu("File", {MenuEntry::item("Open", fresh_id)})});
        EXPECT_EQ(ft.fake.calls_named("native_set_menu_bar").size(), 1u);
        const ActionId installed = first[0].children[0].action;
        EXPECT_EQ(menu_bar_current()[0].children[0].action, installed);
        menu_dispatch_action(installed);
        EXPECT_EQ(fresh_runs, 1);
        EXPECT_EQ(runs, 0);
        // Once its handler has moved, the new id is dropped, so a caller must not keep dispatching
        // the id it passed in. The id in force is the one menu_bar_current() reports.
        EXPECT_FALSE(menu_registry_contains(fresh_id));
    });
}

// A model that differs only in which items are enabled goes to the back end with
// the installed ids, which run the new handlers; another title brings new ids.
TEST(MenuBar, AModelThatChangesOnlyWhichItemsAreEnabledKeepsItsIds)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        int runs = 0;
        int fresh_runs = 0;
        const auto model = [](ActionId id, bool enabled, const char* title) {
            MenuEntry open = MenuEntry::item(title, id);
            open.enabled = enabled;
            return std::vector<MenuEntry>{MenuEntry::submenu("File", {open})};
        };
        const ActionId installed = menu_registry_insert(counting(runs));
        menu_bar_install(model(installed, true, "Open"));
        const ActionId fresh = menu_registry_insert(counting(fresh_runs));
        menu_bar_install(model(fresh, false, "Open"));
        // The enabled flag is visible to the user, so this second model has to be sent, unlike one
        // that differs in ids alone.
        EXPECT_EQ(ft.fake.calls_named("native_set_menu_bar").size(), 2u);
        // The back end receives the installed id although the model was built with the fresh one.
        EXPECT_EQ(ft.fake.menu_bar[0].children[0].action, installed);
        EXPECT_FALSE(ft.fake.menu_bar[0].children[0].enabled);
        EXPECT_FALSE(menu_registry_contains(fresh));
        menu_dispatch_action(installed);
        EXPECT_EQ(fresh_runs, 1);
        EXPECT_EQ(runs, 0);

        // The changed title stops the item from matching the installed one, so the new id is sent
        // as it is and the id it replaces leaves the registry.
        const ActionId renamed = menu_registry_insert(counting(runs));
        menu_bar_install(model(renamed, false, "Open…"));
        EXPECT_EQ(ft.fake.menu_bar[0].children[0].action, renamed);
        EXPECT_FALSE(menu_registry_contains(installed));
    });
}

TEST(MenuBar, AnItemThatGainsOrLosesItsActionIsInstalledAnew)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        int runs = 0;
        // Action 0 marks an item without an action; registered ids start at 1, so the two cannot
        // collide.
        menu_bar_install({MenuEntry::submenu("File", {MenuEntry::item("Open", 0)})});
        const ActionId id = menu_registry_insert(counting(runs));
        menu_bar_install({MenuEntry::submenu("File", {MenuEntry::item("Open", id)})});
        // Going from 0 to a real id cannot be handled by moving a handler, because the native item
        // has no id to dispatch. The model is therefore sent although title and nesting are
        // unchanged.
        EXPECT_EQ(ft.fake.calls_named("native_set_menu_bar").size(), 2u);
        EXPECT_EQ(ft.fake.menu_bar[0].children[0].action, id);
        menu_dispatch_action(id);
        EXPECT_EQ(runs, 1);

        menu_bar_install({MenuEntry::submenu("File", {MenuEntry::item("Open", 0)})});
        EXPECT_EQ(ft.fake.calls_named("native_set_menu_bar").size(), 3u);
        // Losing the action also releases its registration; otherwise the handler would stay
        // behind with no item that could run it.
        EXPECT_FALSE(menu_registry_contains(id));
    });
}

TEST(MenuBar, EmptyModels)
{
    on_fresh_thread([] {
        auto ft = install_recording_tree();
        // Nothing is installed yet, so an empty model equals the current state and is not sent.
        // The later empty install does differ, and is sent to clear the bar.
        menu_bar_install({});
        EXPECT_TRUE(ft.fake.calls_named("native_set_menu_bar").empty());
        int runs = 0;
        const ActionId id = menu_registry_insert(counting(runs));
        // This id is registered through its own function and outlives the models that use it,
        // whereas the plain id beside it goes when the bar is emptied.
        const ActionId kept = menu_register_new_window_action(counting(runs));
        menu_bar_install({MenuEntry::item("Go", id), MenuEntry::item("New", kept)});
        menu_bar_install({});
        // The number in the recorded call is the count of top-level entries: two items, then none.
        EXPECT_EQ(ft.fake.calls_named("native_set_menu_bar"),
                  (std::vector<std::string>{"native_set_menu_bar(2)", "native_set_menu_bar(0)"}));
        EXPECT_FALSE(menu_registry_contains(id));
        EXPECT_TRUE(menu_registry_contains(kept));
    });
}

TEST(MenuBar, BuiltinActionsSurviveAnInstallation)
{
    on_fresh_thread([] {
        [[maybe_unused]] auto ft = install_recording_tree();
        int runs = 0;
        // Takes id 1, which is why the built-in edit actions added by the first installation start
        // at 2.
        const ActionId first = menu_registry_insert(counting(runs));
        menu_bar_install({MenuEntry::item("A", first)});
        const ActionId copy = edit_action_id(1);  // registered by the installation
        EXPECT_EQ(copy, 5u);  // after undo 2 and redo 3, cut 4
        menu_bar_install({MenuEntry::item("Copy", copy, MenuRole::Copy)});
        // The copy id was part of the model being replaced here, which would release an ordinary
        // action. It must stay, since edit_action_id keeps handing it out.
        menu_bar_install({});
        EXPECT_TRUE(menu_registry_contains(copy));
        EXPECT_FALSE(menu_registry_contains(first));
    });
}

// ---------------------------------------------------------------- standard menus

std::string fake_translate(std::string_view id)
{
    if (id == "zezi-file") return "File";
    if (id == "zezi-edit") return "Edit";
    if (id == "zezi-view") return "View";
    if (id == "zezi-window") return "Window";
    if (id == "zezi-help") return "Help";
    // An id without a translation comes back in brackets, so an unexpected lookup shows up in the
    // compared titles.
    return fmt::format("⟨{}⟩", id);
}

// "title[std]{children}" per submenu, "item:role" and "-" inside.
std::string shape(const std::vector<MenuEntry>& model)
{
    std::string out;
    for (const MenuEntry& e : model) {
        // The space goes in front of an entry once something has been written. Children are built
        // in their own string by the recursive call, so no space follows an opening brace.
        if (!out.empty()) out += " ";
        if (e.kind == MenuEntry::Kind::Separator) {
            out += "-";
        } else if (e.kind == MenuEntry::Kind::Item) {
            // The && binds tighter than the conditional: the role number appears only when the
            // title is empty, and an item with both shows its title.
            out += e.title.empty() && e.role ? fmt::format("#{}", static_cast<int>(*e.role)) : e.title;
        } else {
            out += e.title;
            // The number separates a tagged submenu from one that merely has a standard title:
            // Bearbeiten[1] is tagged, Edit{Plain} is not.
            if (e.standard) out += fmt::format("[{}]", static_cast<int>(*e.standard));
            out += "{" + shape(e.children) + "}";
        }
    }
    return out;
}

TEST(StandardMenus, MergeCases)
{
    using E = MenuEntry;
    struct Case {
        const char* name;
        std::vector<MenuEntry> model;
        MenuFlavour flavour;
        std::string expected;
    };
    // Expected order is File, Edit, View, the remaining entries in model order, then Help, with
    // missing standard menus filled in. In the two-Help case the first submenu moves to the Help
    // position and the second stays among the remaining entries, giving Help{Two} Help{One}.
    // Flavour Zero puts the tagged Window before an empty Help, while flavour Three puts tagged
    // Window and Unnamed after a Help that has an item.
    const Case cases[] = {
        {"empty model", {}, MenuFlavour::Three, "Edit{#4 #5 - #0 #1 #2 #6 #3} View{#12} Help{#7}"},
        {"the example: a File submenu and three others",
         {E::submenu("File", {E::item("Open", 1)}), E::submenu("Feeds", {}), E::submenu("Article", {}),
          E::submenu("Tools", {})},
         MenuFlavour::Three,
         "File{Open} Edit{#4 #5 - #0 #1 #2 #6 #3} View{#12} Feeds{} Article{} Tools{} Help{#7}"},
        {"an ampersand title takes the Edit position; an item of that title does not",
         {E::item("Edit", 2), E::submenu("&Edit", {E::item("Mine", 3)})},
         MenuFlavour::Three,
         "&Edit{Mine} View{#12} Edit Help{#7}"},
        {"of two Help submenus the first takes the position",
         {E::submenu("Help", {E::item("One", 1)}), E::submenu("Help", {E::item("Two", 2)})},
         MenuFlavour::Three,
         "Edit{#4 #5 - #0 #1 #2 #6 #3} View{#12} Help{Two} Help{One}"},
        {"a tagged Edit wins over an untagged one",
         {E::submenu("Edit", {E::item("Plain", 1)}), E::submenu("Bearbeiten", {E::item("Tagged", 2)}, StandardMenu::Edit)},
         MenuFlavour::Three,
         "Bearbeiten[1]{Tagged} View{#12} Edit{Plain} Help{#7}"},
        {"flavour 0: empty Help after the tagged Window",
         {E::submenu("Win", {}, StandardMenu::Window)},
         MenuFlavour::Zero,
         "Edit{#4 #5 - #0 #1 #2 #6 #3} View{#12} Win[4]{} Help{}"},
        {"flavour 3 puts tagged Window and 3 last",
         {E::submenu("Win", {}, StandardMenu::Window), E::submenu("Three", {}, StandardMenu::Unnamed)},
         MenuFlavour::Three,
         "Edit{#4 #5 - #0 #1 #2 #6 #3} View{#12} Help{#7} Win[4]{} Three[3]{}"},
        {"the title match is case-sensitive",
         {E::submenu("edit", {})},
         MenuFlavour::Three,
         "Edit{#4 #5 - #0 #1 #2 #6 #3} View{#12} edit{} Help{#7}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shape(menu_bar_merge_standard(c.model, c.flavour, fake_translate)), c.expected);
    }
}

}  // namespace
}  // namespace zezi
