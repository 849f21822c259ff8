/*
 * Turns the results of file pickers and prompts into calls on the news core, with export and
 * import failures reported through the library's status text. Export takes two steps:
 * `export_document` makes the text, and `export_finished` needs that same text again to check the
 * saved file. An empty optional passed to a handler means that nothing was chosen or entered,
 * which is not an error.
 */
#include "vozidero_app/dialogs.hpp"

#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "vozidero_core/actions.hpp"
#include "vozidero_core/library.hpp"
#include "vozidero_core/opml.hpp"
#include "zezi_base/utf8.hpp"

namespace vozidero_app {

namespace {

bool file_holds(const std::filesystem::path& path, std::string_view expected)
{
    std::error_code ec;
    // With `ec` a failed lookup answers false instead of throwing; directories and pipes are
    // turned away before the open, which could block on a pipe.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    try {
        std::ifstream in(path, std::ios::binary);
        if (!in) return false;
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Compares every byte, so a truncated file or older content left at the path counts as not
        // written.
        return !in.bad() && bytes == expected;
    } catch (const std::ios_base::failure&) {
        return false;  // a read error is no proof of a written file
    }
}

}  // namespace

std::optional<std::string> export_document()
{
    auto document = vozidero::export_opml();
    if (!document) {
        vozidero::library_state_get().status.set(fmt::format("Export failed: {}", document.error()));
        return std::nullopt;
    }
    return std::move(*document);
}

void export_finished(const std::optional<std::filesystem::path>& saved, std::string_view document)
{
    const vozidero::LibraryState state = vozidero::library_state_get();
    if (!saved) {
        // Without a saved path the status is emptied, so an earlier message does not linger.
        state.status.set(std::string());
        return;
    }
    state.status.set(file_holds(*saved, document) ? std::string("Exported subscriptions")
                                                   : std::string("Export failed: the file could not be written"));
}

void import_finished(const std::optional<PickedFile>& picked)
{
    if (!picked) return;
    const vozidero::LibraryState state = vozidero::library_state_get();
    // The outer optional says whether a file was picked, the inner result whether it could be
    // read.
    if (!*picked) {
        state.status.set(fmt::format("Could not read the file: {}", picked->error()));
        return;
    }
    // The feeds it creates are fetched once it is written, joining a refresh under way.
    const auto imported = vozidero::import_opml(zezi::utf8_lossy(**picked), {}, vozidero::ImportFetch::NewFeeds);
    if (!imported) state.status.set(fmt::format("Import failed: {}", imported.error()));
}

void new_folder_answered(const std::optional<std::string>& answer)
{
    if (!answer) return;
    const std::string name = vozidero::trim_unicode(*answer);
    // "  News " creates "News"; a blank answer creates nothing.
    if (!name.empty()) (void)vozidero::create_folder(name);
}

void tag_prompt_answered(std::int64_t article, const std::optional<std::string>& answer)
{
    // Unlike a folder name, an empty answer is still passed on, untrimmed.
    if (answer) vozidero::tag_article(article, *answer);
}

}  // namespace vozidero_app
