#pragma once
// The tree reader of Atom 0.3 and 1.0: the feed's own fields, and one entry at a time
// as the stream builds it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <libxml/tree.h>

#include "reader.hpp"
#include "vozidero_feed/model.hpp"
#include "xml_tree.hpp"

namespace vozidero_feed::reader::xml {

struct AtomContext {
    std::string_view ns;  // the namespace of the root element
    std::string_view base_url;
    bool legacy() const { return ns == kAtom03Ns; }  // Atom 0.3
};

// The elements of an Atom entry that read_atom_entry reads.
enum class AtomField : std::uint8_t {
    None,
    Id,
    Title,
    Link,
    Summary,
    Content,
    Author,
    Published,
    Updated,
    Created,
    Source,  // the feed an entry was copied from, whose authors an entry without its own has
};

// The field an element of an entry is: its version's own elements and, in Atom 0.3,
// the dates of Atom 1.0, which some 0.3 documents use.
AtomField atom_field(std::string_view name, std::string_view ns, const AtomContext& context);

// The Given bits of a field, of those that have stand-ins.
std::uint8_t atom_given(AtomField field);

// The fields of an Atom feed that read_atom reads, of both versions (a field of one
// version only is built in the other and not read).
bool is_atom_feed_field(std::string_view name);

// The name of an Atom person construct whose elements are in `ns`.
std::optional<std::string> atom_person_name(const xmlNode* person, std::string_view ns);

// Atom 1.0 content: out of line (`src`), without a body, or read by its type.
Content atom10_content(const xmlNode* node);

FeedEntry read_atom_entry(const xmlNode* node, const std::string& parent_base, const AtomContext& context,
                          const std::vector<Person>& feed_authors);

// The feed's own fields; the entries went to the sink while the document was read.
FeedModel read_atom(const xmlNode* root, std::string_view base_url, EntrySink& sink);

// An Atom Entry Document: a feed of one entry, which goes to the sink.
FeedModel read_atom_entry_document(const xmlNode* root, std::string_view base_url, EntrySink& sink);

}  // namespace vozidero_feed::reader::xml
