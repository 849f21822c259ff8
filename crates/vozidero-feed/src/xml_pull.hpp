#pragma once
// A small lenient pull reader for OPML. It reports start, end, empty-element and text
// events with raw (still escaped) names, attributes and text; end tags are not
// matched against their start tags, text is trimmed, comments are not checked.
// It knows no DTD and expands no entities: only the predefined entities and
// character references are resolved, on request, by `unescape`.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vozidero_feed::xml_pull {

enum class EventKind { Start, End, Empty, Text, Other, Eof };

struct Event {
    EventKind kind = EventKind::Eof;
    std::string_view name;        // Start, End, Empty
    std::string_view attributes;  // Start, Empty: the raw text after the name
    std::string_view text;        // Text: trimmed, still escaped
};

class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}
    // The next event, or the error message of a syntax error.
    bool next(Event& event, std::string& error);

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
    std::size_t m_depth = 0;
};

// The local part of a name: what follows the last colon.
std::string_view local_name(std::string_view name);

// The predefined entities and character references resolved; none when the text
// holds an unknown entity or an ampersand that starts no reference.
std::optional<std::string> unescape(std::string_view text);

struct Attribute {
    std::string_view name;
    std::string_view value;  // raw, still escaped
};

// The attributes of a tag, leniently: an attribute without quotes around its value
// is skipped; a malformed one (no "=", no value, an unterminated quote) ends the list.
// A repeated name is skipped (the first one counts).
std::vector<Attribute> attributes(std::string_view raw);

}  // namespace vozidero_feed::xml_pull
