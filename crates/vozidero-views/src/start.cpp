#include "vozidero_views/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "dodi_vedavi_engine/engine.hpp"
#include "duro_vereveza/effect.hpp"
#include "duro_vereveza/hooks.hpp"
#include "duro_vereveza/owner.hpp"
#include "rivi_dadu/callbacks.hpp"
#include "rivi_dadu/window.hpp"
#include "rivi_dadu/posting.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_core/library_claim.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_views/dialogs.hpp"
#include "vozidero_views/root_view.hpp"
#include "zezi_base/log.hpp"
#include "zezi_core/ambient.hpp"
#include "zezi_core/autodrive.hpp"
#include "zezi_core/executor.hpp"
#include "zezi_core/lib.hpp"
#include "zezi_core/lifecycle.hpp"
#include "zezi_core/nav.hpp"
#include "zezi_core/posting.hpp"
#include "zezi_core/toolbar.hpp"
#include "zezi_core/tree.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/locale.hpp"

namespace vozidero_views {

namespace dv = duro_vereveza;

namespace {

// GTK finds its display through these; with neither set no window can open, and
// the program says so in one line before touching the toolkit.
bool display_named()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* value = std::getenv(name); value && *value) return true;
    return false;
}

void request_and_run_layout()
{
    zezi::with_tree([](zezi::UiTree& tree) {
        tree.request_layout();
        tree.run_layout();
    });
}

// A later start's request, on the holder's thread: the UI thread opens a window as
// File > New Window does, and only then is the request answered. A request the
// loop never runs (it has ended) goes unanswered, and the later start tries again;
// one whose start has given up meanwhile (this program was stopped or busy) opens
// nothing, since that start has told the person already.
void open_window_for_request(vozidero::WindowRequest request)
{
    dv::post_to_main([request = std::move(request)]() mutable {
        if (request.waiting() && zezi::window_open() != zezi::NodeKey{}) request.answer();
    });
}

}  // namespace

int app_main(std::unique_ptr<zezi::Backend> backend)
{
    if (!display_named()) {
        std::fputs("vozidero: no display could be opened (neither DISPLAY nor WAYLAND_DISPLAY is set)\n", stderr);
        return 1;
    }
    zezi::logger_install();
    zezi::WindowConfig config = vozidero_app::window_config();
    zezi_l10n::register_language_names({});
    zezi_l10n::install_locale_catalogs(vozidero_app::kDefaultLocale, vozidero_app::app_catalogs());
    // One program per library: a start that finds it held hands over to its holder.
    vozidero::LibraryClaim claim = vozidero::claim_library(vozidero::store_folder());
    switch (claim.outcome) {
    case vozidero::ClaimOutcome::Held:
        // Without the lock (the folder cannot be written) nothing is written until it is taken.
        if (claim.holder) vozidero::library_writes_at_start(*claim.holder);
        break;
    case vozidero::ClaimOutcome::Forwarded:
        return 0;
    case vozidero::ClaimOutcome::Unreachable: {
        std::fprintf(stderr, "vozidero: the library is held by another program that %s: %s\n",
                     claim.folder_unwritable ? "cannot be reached (the folder cannot be written)" : "does not answer",
                     claim.detail.c_str());
        const vozidero_app::LibraryInUseNotice notice =
            vozidero_app::library_in_use_notice(vozidero::store_folder(), claim.folder_unwritable);
        (void)rivi_dadu::show_notice(notice.title, notice.message, notice.button);
        return 1;
    }
    }
    // Its server thread (when asked for) starts before any window exists.
    dodi_vedavi_engine::automation_start();
    // After the catalogues: the title is formatted in the negotiated locale.
    if (config.title_fn) config.title = (*config.title_fn)();

    if (!config.extra_text && !config.title.empty()) config.extra_text = config.title;
    vozidero_app::apply_window_env(config);
    zezi::window_config_store(config);
    zezi::install_ui_hooks([](zezi::LoopTask task) { rivi_dadu::post_to_ui(std::move(task)); });
    zezi::install_task_spawner();
    // Closing the last window while changes could not be written asks first.
    zezi::window_close_guard_store(last_window_may_close);
    zezi::lifecycle_dispatch(zezi::LifecyclePhase::WillLaunch);

    // Held until the loop has ended and start-up returns.
    const std::shared_ptr<vozidero::LibraryHolder> holder = std::move(claim.holder);
    return rivi_dadu::run_xaml_window(
        config,
        [backend = std::move(backend), weak = std::weak_ptr(holder)](rivi_dadu::MainWindow window, double width,
                                                                      double height) mutable {
            rivi_dadu::install_event_sink([](std::optional<zezi::NodeKey> target, zezi::NativeEventKind event) {
                zezi::dispatch_to_tree(zezi::node_key_to_u64(target), std::move(event));
            });
            launch_app(std::move(backend), window.root, width, height);
            if (const std::shared_ptr<vozidero::LibraryHolder> held = weak.lock()) {
                vozidero::serve_library(*held, open_window_for_request);
                // An ending program opens no more windows: later starts wait for its lock.
                zezi::on_lifecycle(zezi::LifecyclePhase::WillTerminate, zezi::lifecycle_handler([weak] {
                                       if (const auto ending = weak.lock()) ending->stop();
                                   }));
            }
        });
}

void launch_app(std::unique_ptr<zezi::Backend> backend, zezi::XamlHandle root_view, double width, double height)
{
    zezi::install_tree(zezi::tree_new(std::move(backend), root_view, width, height));
    const zezi::NodeKey window = zezi::with_tree([](zezi::UiTree& tree) { return tree.root_node(); });
    const zezi::SizeClasses classes = zezi::size_classes_of(width, height);
    zezi::set_size_classes(window, classes.height_class, classes.width_class);
    zezi::lifecycle_warn_unsupported();
    zezi::pump_events();

    // The main window's handler follows its size (viewport and size classes).
    const dv::OwnerKey owner = dv::owner_new_child_of(dv::root_owner());
    zezi::window_register_main(window, owner);

    zezi_pieces::PieceBox root = dv::with_owner(dv::root_owner(), [] { return vozidero_views::root_view(); });
    dv::with_owner(owner, [&] {
        zezi::with_toolbar_window_root(window, [&] { (void)std::move(root).build(window); });
    });
    request_and_run_layout();
    dv::on_turn_end([] { zezi::with_tree([](zezi::UiTree& tree) { tree.run_layout(); }); });
    zezi::lifecycle_dispatch(zezi::LifecyclePhase::DidLaunch);

    dv::post_to_main([] { zezi::nav_launch(); });
    zezi::autodrive_start();
}

}  // namespace vozidero_views
