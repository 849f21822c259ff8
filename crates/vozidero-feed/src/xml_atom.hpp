#pragma once
// The tree reader of Atom 0.3 and 1.0: the feed's own fields, and one entry at a time
// as the stream builds it.

#include <cstdint>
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

// The field an element of an Atom entry gives, of those that have stand-ins.
std::uint8_t atom_given(std::string_view name, bool legacy);

// The fields of an Atom feed and entry that read_atom and read_atom_entry read, of
// both versions (a field of one version only is built in the other and not read).
bool is_atom_feed_field(std::string_view name);
bool is_atom_entry_field(std::string_view name);

FeedEntry read_atom_entry(const xmlNode* node, const std::string& parent_base, const AtomContext& context,
                          const std::vector<Person>& feed_authors);

// The feed's own fields; the entries went to the sink while the document was read.
FeedModel read_atom(const xmlNode* root, std::string_view base_url, EntrySink& sink);

}  // namespace vozidero_feed::reader::xml
