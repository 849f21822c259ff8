#pragma once
// OPML 1.1 subscription lists: the document the program writes, the lenient reader
// for documents from elsewhere, and the pure steps of export and import (the news
// core applies them to its state and store).

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vozidero_feed {

struct OpmlOutline;

struct OpmlFolder {
    std::string name;
    std::vector<OpmlOutline> children;
    bool operator==(const OpmlFolder&) const;
};

struct OpmlFeed {
    std::string name;
    std::string xml_url;
    std::optional<std::string> html_url;
    bool operator==(const OpmlFeed&) const = default;
};

struct OpmlOutline {
    std::variant<OpmlFolder, OpmlFeed> value;
    bool operator==(const OpmlOutline&) const = default;
};

inline bool OpmlFolder::operator==(const OpmlFolder& other) const
{
    return name == other.name && children == other.children;
}

struct OpmlDocument {
    std::vector<OpmlOutline> outlines;
    std::optional<std::string> title;
    bool operator==(const OpmlDocument&) const = default;
};

struct OpmlMalformed {
    std::string message;
    bool operator==(const OpmlMalformed&) const = default;
};
struct OpmlNoBody {
    bool operator==(const OpmlNoBody&) const = default;
};
using OpmlError = std::variant<OpmlMalformed, OpmlNoBody>;

// The document text, or the writer's error: "non-UTF-8 output: {}" when a name or
// address is not UTF-8. Characters that XML does not allow (most C0 controls,
// U+FFFE, U+FFFF) are left out.
[[nodiscard]] std::expected<std::string, std::string> write_opml(const OpmlDocument& document);

[[nodiscard]] std::expected<OpmlDocument, OpmlError> read_opml(std::string_view text);

// "malformed OPML: {}" or "not an OPML document (no <body> of outlines)".
[[nodiscard]] std::string opml_error_text(const OpmlError& error);

// The title given to an imported feed: its trimmed name, else the host of its address.
[[nodiscard]] std::string import_feed_title(const OpmlFeed& outline);

// ---- Export and import steps ----

struct OpmlExportFolder {
    std::int64_t key = 0;
    std::string name;
};

struct OpmlExportFeed {
    std::string title;
    std::string feed_url;
    std::optional<std::string> site_url;
    std::optional<std::int64_t> folder;
};

// The export document from the library's folder and feed lists (each in list order):
// one folder outline per folder that holds feeds, then the feeds without a folder;
// titled "Vozidero Subscriptions". Feeds of folders missing from the list are left out.
[[nodiscard]] OpmlDocument opml_export_document(std::span<const OpmlExportFolder> folders,
                                                std::span<const OpmlExportFeed> feeds);

// The feeds of a document depth-first in document order, each with the names of the
// folders around it, outermost first.
struct OpmlImportItem {
    std::vector<std::string> path;
    OpmlFeed feed;
    bool operator==(const OpmlImportItem&) const = default;
};
[[nodiscard]] std::vector<OpmlImportItem> opml_import_items(const OpmlDocument& document);

// "Imported {} feeds" or "Imported {} feeds ({} already subscribed)" ("1 feed"
// for one), each number written by `number` (plain decimal digits when none).
[[nodiscard]] std::string opml_import_status(std::uint64_t imported, std::uint64_t already_subscribed,
                                             std::string (*number)(std::uint64_t) = nullptr);

}  // namespace vozidero_feed
