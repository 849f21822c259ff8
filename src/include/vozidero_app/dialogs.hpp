#pragma once
// The display-free steps of the OPML export: the document made before the save
// dialog opens, and the status text once the dialog has answered. The dialog
// writes the file; success is reported only when the file at the answered path
// holds the whole document, so a failed or partial write never reads as
// "Exported subscriptions". UI thread only.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vozidero_app {

inline constexpr std::string_view kExportFileName = "Vozidero-Subscriptions.opml";
inline constexpr std::string_view kSubscriptionListsFilter = "Subscription lists";

// The subscriptions as an OPML document; when the document cannot be made the
// status text says why ("Export failed: ...") and there is nothing to save.
[[nodiscard]] std::optional<std::string> export_document();

// After the save dialog: no path (cancelled) empties the status text; a path whose
// file holds `document` gives "Exported subscriptions"; anything else
// "Export failed: the file could not be written".
void export_finished(const std::optional<std::filesystem::path>& saved, std::string_view document);

}  // namespace vozidero_app
