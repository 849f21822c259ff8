#pragma once
// Private pieces shared by the XML and JSON feed readers.

#include <expected>
#include <string>
#include <string_view>

#include "vozidero_feed/model.hpp"

namespace vozidero_feed::reader {

std::expected<FeedModel, std::string> read_xml(std::string_view bytes, std::string_view base_url);
std::expected<FeedModel, std::string> read_json(std::string_view bytes, std::string_view base_url);

// The identifier of an entry whose document gives none: a 128-bit FNV-1a hash (as 32
// hexadecimal digits) of its first link and title, or of the base address and its
// title, or a random UUID when it has neither links nor title.
std::string generated_id(const FeedEntry& entry, std::string_view base_url);

}  // namespace vozidero_feed::reader
