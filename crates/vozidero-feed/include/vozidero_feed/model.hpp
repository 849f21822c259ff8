#pragma once
// The neutral model of a feed document: what the reader delivers for RSS 0.9x,
// RSS 1.0, RSS 2.0, Atom 0.3 and 1.0 and JSON Feed 1 / 1.1 alike. Addresses are
// already resolved against the document's base; dates are UTC Unix seconds with any
// fraction dropped.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vozidero_feed {

enum class FeedFormat : std::uint8_t { Rss0, Rss1, Rss2, Atom, Json };

struct Link {
    std::string href;
    std::optional<std::string> rel;
    bool operator==(const Link&) const = default;
};

// A piece of text with its media type ("text/plain", "text/html", ...); empty when the
// format gives its texts no type (JSON Feed), which are read as feeds write them, with
// HTML references and tags.
struct Text {
    std::string content;
    std::string media_type;
    bool operator==(const Text&) const = default;
};

struct Content {
    std::optional<std::string> body;
    std::string media_type;
    bool operator==(const Content&) const = default;
};

struct Person {
    std::string name;
    bool operator==(const Person&) const = default;
};

struct Image {
    std::string uri;
    bool operator==(const Image&) const = default;
};

struct FeedEntry {
    // The document's own identifier as it stands, untrimmed (possibly empty or
    // blank); generated when the document gives none: see read_feed.
    std::string id;
    std::optional<Text> title;
    std::vector<Link> links;
    std::optional<Text> summary;
    std::optional<Content> content;
    std::vector<Person> authors;
    std::optional<std::int64_t> published;
    std::optional<std::int64_t> updated;
    bool operator==(const FeedEntry&) const = default;
};

// The entries of a document that the reader left out for its limits, the rest kept.
struct LeftOut {
    std::size_t too_large = 0;      // each larger or nested deeper than one entry may be
    std::size_t beyond_limits = 0;  // past the number or the size of entries one document gives
    std::size_t unmatched = 0;      // read before an end tag that did not match, and lost to its mend
    bool operator==(const LeftOut&) const = default;
};

struct FeedModel {
    FeedFormat format = FeedFormat::Rss2;
    std::optional<Text> title;
    std::optional<Text> description;
    std::vector<Link> links;
    std::optional<Image> icon;
    std::optional<Image> logo;
    std::vector<FeedEntry> entries;
    LeftOut left_out;
    bool operator==(const FeedModel&) const = default;
};

// Reads a feed document. `base_url` is the feed's own address, the base for relative
// addresses (an xml:base inside the document refines it). An entry without an
// identifier element gets one: a hash of its first link and its title when it has
// links, of the base address and its title when it has only a title, and a random
// UUID otherwise. Where an entry has no element of its own for its title, description,
// author, dates or (in RSS) content, the module elements give them: dc:title or
// media:title, dc:description or itunes:summary, itunes:author, dcterms:issued or
// dcterms:created, dcterms:modified, an XHTML body. Atom content of a media type that
// is neither text nor XML is base64, decoded; when it is not text it has no body. The
// error is the display message, for example
// "unable to parse XML: ..." or "unable to parse feed: no root element". `charset`
// is the encoding the transport names, for an XML document that names none itself
// (see parse_feed).
[[nodiscard]] std::expected<FeedModel, std::string> read_feed(std::string_view bytes,
                                                              std::string_view base_url,
                                                              std::string_view charset = {});

// The date forms met in feeds: RFC 822 / 2822 / 850 and asctime, RFC 3339 / ISO 8601
// and W3C-DTF's reduced "2003" and "2003-12" (the first day of the year or month),
// with the usual sloppiness (missing weekday, seconds or zone, two-digit years, zone
// names: RFC 822's, the European and short US ones, "GMT+hh:mm", the tz database's
// Etc zones, and any other name after the time as UTC). Gives UTC Unix seconds, or
// none when the text is no date.
[[nodiscard]] std::optional<std::int64_t> parse_date(std::string_view text);

}  // namespace vozidero_feed
