/*
 * Runs each modal dialog as a coroutine: a start function spawns the task and returns at once, and
 * the task awaits the answer and hands it, a cancel included, to a vozidero_app function that
 * decides the outcome. The About dialog has no outcome to hand on. The close guard turns this
 * round: it answers at once, and its task closes the window later if the person agrees.
 */
#include "vozidero_views/dialogs.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vozidero_app/dialogs.hpp"
#include "vozidero_app/lib.hpp"
#include "vozidero_core/scene.hpp"
#include "vozidero_core/store.hpp"
#include "vozidero_core/store_notices.hpp"
#include "zezi_core/executor.hpp"
#include "zezi_core/present.hpp"
#include "zezi_core/windows.hpp"
#include "zezi_l10n/message.hpp"
#include "zezi_pieces/dialogs.hpp"

namespace vozidero_views {

namespace zp = zezi_pieces;
using vozidero_app::MenuCommand;

namespace {

std::vector<std::string> extensions(auto list) { return {list.begin(), list.end()}; }

zezi::Async<void> export_opml_task()
{
    // Made before the dialog opens: the file holds the subscriptions as they were
    // when the command was given.
    std::optional<std::string> document = vozidero_app::export_document();
    // Without a document the command ends here: no dialog opens and export_finished is not called.
    if (!document) co_return;
    zp::SaveDialog dialog = zp::save_dialog_filter(
        zp::save_dialog_default_name(zp::save_dialog_new(*document), std::string(vozidero_app::kExportFileName)),
        std::string(vozidero_app::kSubscriptionListsFilter), extensions(vozidero_app::kExportExtensions));
    const std::optional<std::string> answer = co_await zp::save_dialog_into_present(std::move(dialog));
    // Stays empty both when the person cancels and when the answer yields no path; export_finished
    // is told in either case.
    std::optional<std::filesystem::path> saved;
    if (answer)
        if (std::optional<std::string> path = zp::picked_path(*answer)) saved = std::move(*path);
    vozidero_app::export_finished(saved, *document);
}

zezi::Async<void> import_opml_task()
{
    zp::OpenDialog dialog = zp::open_dialog_filter(zp::open_dialog_new(),
                                                   std::string(vozidero_app::kSubscriptionListsFilter),
                                                   extensions(vozidero_app::kImportExtensions));
    const std::optional<std::string> answer = co_await zp::open_dialog_into_present(std::move(dialog));
    // import_finished hears one of three things: nothing for a cancel, the file's text, or the
    // error message of a failed read.
    if (!answer) {
        vozidero_app::import_finished(std::nullopt);
        co_return;
    }
    // The disk may be slow and the file large: the window stays live meanwhile.
    zezi::Completion<std::expected<std::string, zp::DialogReadError>> read;
    // The thread captures its own copies of the completion and the path, so it holds no reference
    // into the coroutine's frame. It only reads; import_finished is called by the task after the
    // wait.
    std::thread([read, path = *answer]() mutable { read.complete(zp::open_dialog_read(path)); }).detach();
    auto bytes = co_await read.wait();
    if (bytes)
        vozidero_app::import_finished(vozidero_app::PickedFile(std::move(*bytes)));
    else
        vozidero_app::import_finished(vozidero_app::PickedFile(std::unexpected(std::move(bytes.error().message))));
}

// The title goes in as a message id, while the placeholder is translated here, when the prompt is
// made.
zp::Prompt prompt_of(const char* title, const char* placeholder)
{
    return zp::prompt_placeholder(zp::prompt_new(zezi_l10n::message_new(title)),
                                  zp::TextSource(zezi_l10n::translate(placeholder)));
}

zezi::Async<void> new_folder_task()
{
    const std::optional<std::string> answer =
        co_await zp::prompt_into_present(prompt_of("new_folder_title", "new_folder_placeholder"));
    vozidero_app::new_folder_answered(answer);
}

// The article is fixed when the task starts, so a selection that changes while the prompt is open
// does not change which article the answer is for.
zezi::Async<void> tag_prompt_task(std::int64_t article)
{
    const std::optional<std::string> answer =
        co_await zp::prompt_into_present(prompt_of("tag_prompt_title", "tag_prompt_placeholder"));
    vozidero_app::tag_prompt_answered(article, answer);
}

// The program's name and version, with one button that closes it.
zezi::Async<void> about_task()
{
    zezi::present::Alert about;
    about.title = zezi_l10n::translate("menu_about");
    about.message = vozidero_app::about_version_text();
    about.buttons.push_back(zezi::PresentButton{zezi_l10n::translate("zezi-ok"), 0});
    (void)co_await zezi::present_begin(std::move(about));
}

// Keep Open is the first button (the default, also Enter); Escape and the dialog's
// close button keep the window too: only Close Anyway closes it.
zezi::Async<void> unsaved_close_task(zezi::NodeKey window, vozidero::ToldCounts unsaved)
{
    const vozidero_app::UnsavedCloseQuestion question =
        vozidero_app::unsaved_close_question(unsaved.what, unsaved.count);
    zezi::present::Alert alert;
    alert.title = question.title;
    alert.message = question.message;
    // The number beside each label is the answer's value: the comparison with 1 below relies on
    // Close Anyway carrying 1, so the two must change together.
    alert.buttons = {zezi::PresentButton{question.keep, 0}, zezi::PresentButton{question.close, 1}};
    const zezi::PresentResult answer = co_await zezi::present_begin(std::move(alert));
    if (answer == zezi::PresentResult(std::int64_t{1})) zezi::window_closed(window);
}

}  // namespace

bool last_window_may_close(zezi::NodeKey window)
{
    // The file may have become writable since the last paced try: what can be
    // written now is not lost, and is not asked about.
    vozidero::write_waiting_changes_now();
    // Counted after the write above, so the question covers just what is still waiting; a count of
    // 0 lets the window close without a dialog.
    const vozidero::ToldCounts unsaved = vozidero::told_counts(vozidero::unsaved_changes());
    if (unsaved.count == 0) return true;
    (void)zezi::task_spawn(unsaved_close_task(window, unsaved));
    // The guard cannot wait for the person, so it refuses now, and the task closes the window
    // itself if Close Anyway is chosen.
    return false;
}

void start_export_opml() { (void)zezi::task_spawn(export_opml_task()); }
void start_import_opml() { (void)zezi::task_spawn(import_opml_task()); }
void start_new_folder() { (void)zezi::task_spawn(new_folder_task()); }
void start_tag_prompt(std::int64_t article) { (void)zezi::task_spawn(tag_prompt_task(article)); }

// Commands without a case here do nothing, so a new command that needs a dialog needs a case of
// its own.
void start_menu_dialog(MenuCommand command)
{
    switch (command) {
    case MenuCommand::Export: start_export_opml(); return;
    case MenuCommand::Import: start_import_opml(); return;
    case MenuCommand::NewFolder: start_new_folder(); return;
    case MenuCommand::About: (void)zezi::task_spawn(about_task()); return;
    case MenuCommand::Tag:
        // The selection is read once, untracked, so an effect that runs this does not come to
        // depend on it; with no article selected no prompt opens.
        if (const auto article = vozidero::scene_current().selected.get_untracked()) start_tag_prompt(*article);
        return;
    default: return;
    }
}

}  // namespace vozidero_views
