#pragma once
// Drag-and-drop transfers and their one wire form between the back end and the
// native host: the transfer record (magic, item count, per item its
// representations as MIME type and bytes; little-endian u32 lengths). Both
// directions enforce the same limits and MIME rule; a broken record is refused
// whole, never partly read.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_core/transfer.hpp"

namespace zezi_spec {

// The tree hands transfers to pieces in these types (zezi_core/transfer.hpp).
using zezi::DropOperation;
using zezi::DropQuery;
using zezi::DropTarget;
using zezi::Representation;
using zezi::TransferItem;

// At most 255 bytes, exactly one "/" that is neither first nor last, and only
// ASCII letters, digits and "/!#$&^_.+-" (so no parameters, no white space).
bool is_valid_mime_type(std::string_view text);

// None when a limit is broken: 1..256 items, 1..32 representations per item, valid
// and distinct types per item, never the private format, at most 64 MiB in all.
std::optional<std::vector<std::uint8_t>> encode_transfer(const std::vector<TransferItem>& items);

// None for anything but a well-formed record.
std::optional<std::vector<TransferItem>> decode_transfer(std::span<const std::uint8_t> bytes);

// The types of all representations, each once, in order of first appearance.
std::vector<std::string> distinct_mime_types(const std::vector<TransferItem>& items);

// The operation the target's accept callable chooses for the query when the query
// allows it, else `None` (also without a callable).
DropOperation accept_operation(const DropTarget& target, const DropQuery& query);

// Asks the target as `accept_operation` does; when it accepts, hands it the items
// with the query's position and session flag and returns its answer. A refused
// drop releases the items and returns false.
bool deliver_drop(const DropTarget& target, const DropQuery& query, std::vector<TransferItem> items);

// The file paths of a "text/uri-list" of file URIs ("file:///path" or
// "file://localhost/path"), or none when any line is not such a URI, when none is
// given or when there are more than 256.
std::optional<std::vector<std::string>> parse_file_uri_list(std::span<const std::uint8_t> bytes);

}  // namespace zezi_spec
