#pragma once
// What the four dialogs do once they have answered, and the OPML document made
// before the save dialog opens. The dialogs themselves (save, open, prompt) are
// the window's. The save dialog writes the file; success is reported only when
// the file at the answered path holds the whole document, so a failed or partial
// write never reads as "Exported subscriptions". UI thread only.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vozidero_app {

inline constexpr std::string_view kExportFileName = "Vozidero-Subscriptions.opml";
inline constexpr std::string_view kSubscriptionListsFilter = "Subscription lists";
inline constexpr std::array<std::string_view, 1> kExportExtensions = {"opml"};
inline constexpr std::array<std::string_view, 2> kImportExtensions = {"opml", "xml"};

// The subscriptions as an OPML document; when the document cannot be made the
// status text says why ("Export failed: ...") and there is nothing to save.
[[nodiscard]] std::optional<std::string> export_document();

// After the save dialog: no path (cancelled) empties the status text; a path whose
// file holds `document` gives "Exported subscriptions"; anything else
// "Export failed: the file could not be written".
void export_finished(const std::optional<std::filesystem::path>& saved, std::string_view document);

// After the open dialog: none (cancelled) changes nothing; a read error sets
// "Could not read the file: ..."; the bytes (ill-formed UTF-8 replaced) go to the
// news core's import, and a refresh of all feeds follows a successful one once
// it is written, an
// error sets "Import failed: ...".
using PickedFile = std::expected<std::string, std::string>;  // bytes, or the read error's text
void import_finished(const std::optional<PickedFile>& picked);

// After the new-folder prompt: the answer trimmed names the folder; a blank
// answer or a cancelled prompt does nothing.
void new_folder_answered(const std::optional<std::string>& answer);

// After the tag prompt: the answer as entered toggles that tag on the article.
void tag_prompt_answered(std::int64_t article, const std::optional<std::string>& answer);

}  // namespace vozidero_app
