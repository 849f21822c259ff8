#pragma once
// The tree reader of RSS 0.9x, 1.0 (RDF) and 2.0: the feed's own fields from the
// channel, and one item at a time as the stream builds it.

#include <expected>
#include <string>
#include <string_view>

#include <libxml/tree.h>

#include "vozidero_feed/model.hpp"
#include "xml_entry.hpp"

namespace vozidero_feed::reader::xml {

// The field an element of an item gives, core or stand-in.
ItemField item_field(std::string_view name, std::string_view ns);

// The fields of a channel that the RSS and RDF readers read.
bool is_channel_field(std::string_view name, std::string_view ns);

FeedEntry read_rss_item(const xmlNode* item, const std::string& parent_base, std::string_view base_url);

// The feed's own fields; the items went to the sink while the document was read.
std::expected<FeedModel, std::string> read_rss(const xmlNode* root, std::string_view base_url);
std::expected<FeedModel, std::string> read_rdf(const xmlNode* root, std::string_view base_url);

}  // namespace vozidero_feed::reader::xml
