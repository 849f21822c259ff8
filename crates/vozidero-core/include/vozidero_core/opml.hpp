#pragma once
// Subscription lists in and out: export writes the library's folders and feeds as
// an OPML document; import creates the folders and feeds of a document.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace vozidero {

// The document, or the writer's error text (never an empty document in its place).
[[nodiscard]] std::expected<std::string, std::string> export_opml();

struct ImportCounts {
    std::uint64_t imported = 0;
    std::uint64_t already_subscribed = 0;
    bool operator==(const ImportCounts&) const = default;
};

// The counts, or the display text of a document that cannot be read (nothing is
// created then). Sets the status text on success; fetches nothing.
[[nodiscard]] std::expected<ImportCounts, std::string> import_opml(std::string_view text);

}  // namespace vozidero
