#pragma once
// Conversion of a parsed feed document into the records the news core stores, and
// the text repairs applied once to everything that comes from feeds. Pure functions.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vozidero_feed/fetch_error.hpp"
#include "vozidero_feed/model.hpp"

namespace vozidero_feed {

// One converted entry.
struct ArticleDraft {
    std::optional<std::int64_t> published;  // Unix seconds, only when after the epoch
    std::string guid;                       // never blank
    std::optional<std::string> title;       // cleaned
    std::optional<std::string> url;
    std::optional<std::string> author;
    std::optional<std::string> summary;       // cleaned plain text
    std::optional<std::string> content_html;  // markup
    bool operator==(const ArticleDraft&) const = default;
};

struct ParsedFeed {
    // In document order; entries whose guid repeats an earlier one are left out, so
    // that every entry of one document has its own article key. A document gives at
    // most 50,000 entries and 160 MiB of them; the rest are left out with a warning.
    std::vector<ArticleDraft> entries;
    // The entries left out for the reader's limits (those past the document's, and
    // each larger or nested deeper than one entry may be), and any that the mend of the
    // document's end tags lost.
    LeftOut left_out;
    std::optional<std::string> title;
    std::optional<std::string> site_link;
    std::optional<std::string> description;
    std::optional<std::string> image_url;
    bool operator==(const ParsedFeed&) const = default;
};

// `charset` is what the response's Content-Type names (empty when it names none): the
// encoding of an XML document that has no byte order mark and declares no encoding of
// its own (RFC 7303); a document that declares one keeps it.
[[nodiscard]] std::expected<ParsedFeed, FetchError> parse_feed(std::string_view bytes,
                                                               std::string_view feed_url,
                                                               std::string_view charset = {});

// The charset parameter of a Content-Type header value ("text/xml; charset=koi8-r"
// gives "koi8-r"), unquoted; empty when there is none.
[[nodiscard]] std::string content_type_charset(std::string_view content_type);

// What the feed's error line says of the entries a document held that the reader left
// out, "3 items were left out: larger than one item may be"; none when none was.
[[nodiscard]] std::optional<std::string> left_out_text(const LeftOut& left_out);

[[nodiscard]] ArticleDraft convert_entry(const FeedEntry& entry, std::string_view feed_url);
// The same with the current time given: it only matters for an entry without
// identifier, links or date, whose synthesized guid then depends on the second.
[[nodiscard]] ArticleDraft convert_entry(const FeedEntry& entry, std::string_view feed_url,
                                         std::int64_t now_seconds);

[[nodiscard]] std::string display_title(const ArticleDraft& record);

[[nodiscard]] std::string clean_text(std::string_view text);
[[nodiscard]] std::string decode_entities(std::string_view text);
[[nodiscard]] std::string map_c1_controls(std::string_view text);
[[nodiscard]] std::string first_chars(std::string_view text, std::size_t n);

}  // namespace vozidero_feed
