#pragma once
// Private pieces shared by the XML and JSON feed readers.

#include <expected>
#include <string>
#include <string_view>

#include "vozidero_feed/model.hpp"

namespace vozidero_feed::reader {

// Takes a document's entries one at a time, in document order, while the document is
// read, so that a document of many entries never holds them all in reader form.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    // Answers false when it keeps neither this entry nor any further one; the rest of
    // the document is still read and checked, and its entries are skipped (and
    // counted in the model's left_out).
    virtual bool entry(FeedEntry&& entry) = 0;
    // Called once after the last entry with the feed's own authors, which every
    // entry that came without authors has.
    virtual void inherit_authors(const std::vector<Person>& authors) = 0;
    // Forgets the entries taken so far: a JSON document that repeats its "items"
    // member has the last one only.
    virtual void restart() = 0;
};

// Both fill everything but the entries into the model; the entries go to the sink.
// `charset` is the encoding the transport names, for a document that declares none;
// `utf8_mark` says that the bytes came after a UTF-8 byte order mark.
std::expected<FeedModel, std::string> read_xml(std::string_view bytes, std::string_view base_url,
                                               EntrySink& sink, std::string_view charset = {},
                                               bool utf8_mark = false);
std::expected<FeedModel, std::string> read_json(std::string_view bytes, std::string_view base_url,
                                                EntrySink& sink);

// Reads a document into the sink: picks the JSON or the XML reader by its first
// character. `charset` as for read_feed.
std::expected<FeedModel, std::string> read_document(std::string_view bytes, std::string_view base_url,
                                                    EntrySink& sink, std::string_view charset = {});

// The identifier of an entry whose document gives none: a 128-bit FNV-1a hash (as 32
// hexadecimal digits) of its first link and title, or of the base address and its
// title, or a random UUID when it has neither links nor title.
std::string generated_id(const FeedEntry& entry, std::string_view base_url);

}  // namespace vozidero_feed::reader
