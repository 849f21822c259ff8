#pragma once
// The host's side of the transfer record (the byte format of drag data on the
// flat interface) and the small conversions around it, kept out of the GTK code
// so they are tested without a display.
//
// The host writes records of exactly one item and reads the records the back end
// hands it leniently: only what exporting a drag needs is checked. The back end
// checks every record the host hands it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys {

// The MIME type under which a whole record travels, and the most bytes a record, or
// one format of it, may have.
inline constexpr const char* kPrivateFormat = ZEZI_XAML_TRANSFER_FORMAT;
inline constexpr std::size_t kMaxRecordBytes = ZEZI_XAML_TRANSFER_MAX_BYTES;

// One format of a record's item: a MIME type and its bytes.
struct RecordEntry {
    std::string type;
    std::vector<std::uint8_t> data;
    bool operator==(const RecordEntry&) const = default;
};

// Why reading or collecting a record stopped. Never shown or logged.
enum class TransferError {
    Truncated,  // the record ends inside a header
    Invalid,    // a representation's lengths are out of range
    TooLarge,   // more data, or more representations, than a record may hold
};
std::string_view transfer_error_text(TransferError error);

// The record of one item holding the entries in order (an empty list gives the
// 16-byte record with no representation, which the back end refuses).
std::vector<std::uint8_t> write_transfer_record(std::span<const RecordEntry> entries);

// The first item's representations, at most 32 of them. The magic and the item
// count are not examined; later items are not read.
std::expected<std::vector<RecordEntry>, TransferError> read_record_entries(std::span<const std::uint8_t> record);

// The representations collected from a drop, in order: at most 32, at most
// 64 MiB of data, one per type (the first one read wins).
class RecordCollector {
public:
    bool contains(std::string_view type) const;
    // Adds a representation the host produced itself (file list, bitmap).
    void add(std::string type, std::vector<std::uint8_t> data);
    // Adds data read for a format the drag offered: a repeated type is skipped;
    // a 33rd representation or a total over 64 MiB fails the whole read.
    std::expected<void, TransferError> add_offered(std::string type, std::vector<std::uint8_t> data);
    bool empty() const { return m_entries.empty(); }
    std::vector<std::uint8_t> record() const { return write_transfer_record(m_entries); }

private:
    std::vector<RecordEntry> m_entries;
    std::size_t m_offered_bytes = 0;
};

// The record type a drag's format name stands for: the MIME type without its
// parameters ("text/plain;charset=utf-8" is "text/plain"); none for a name without
// "/", an empty one, one over 255 bytes, or the private format itself.
std::optional<std::string> record_type_of(std::string_view format);

// The formats text a drop target's accepts callback gets: each offered MIME type
// as the drag lists it, then "text/uri-list", "image/png" and "text/plain" for
// files, a picture and text the drag can give; every line ends in "\n", repeats
// stay.
std::string formats_text(std::span<const std::string> mime_types, bool files, bool picture, bool text);

// A "text/uri-list" line for an absolute path: "file://" + the percent-encoded
// path + "\r\n". Letters, digits and "-./:_~" stay, every other byte becomes
// %XX (upper case).
std::string file_uri_line(std::string_view path);

// The URI lines of a "text/uri-list": split at line feeds, one trailing carriage
// return removed, empty lines and comment lines ("#...") skipped.
std::vector<std::string> uri_list_lines(std::span<const std::uint8_t> data);

}  // namespace rivi_dadu_sys
