/*
 * Packs drag data into one flat byte record and unpacks it again, with the small text conversions
 * that a drag or drop needs around it. On a drop, format names pass through record_type_of, the
 * data read for them gathers in a RecordCollector, and record() serialises the result with
 * write_transfer_record. On an export, read_record_entries turns a record back into entries, while
 * file_uri_line and uri_list_lines write and read the file list format. Writer and reader share
 * one layout, so a change to the header or to the field order must be made in both.
 */
#include "shim/transfer_record.hpp"

#include <algorithm>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace rivi_dadu_sys {

namespace {

constexpr std::size_t kMaxRepresentations = ZEZI_XAML_TRANSFER_MAX_REPRESENTATIONS;
constexpr std::size_t kMaxTypeLength = ZEZI_XAML_TRANSFER_MAX_TYPE_LEN;

// Least significant byte first, so 0x0102 is written as 02 01 00 00. Only the low 32 bits of the
// value are kept.
void put_u32(std::vector<std::uint8_t>& out, std::size_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// The caller must have checked that four bytes exist from `at` on. Each byte is widened to an
// unsigned 32-bit value before its shift, so a top byte of 0x80 or more never reaches a sign bit.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

std::string_view transfer_error_text(TransferError error)
{
    switch (error) {
    case TransferError::Truncated:
        return "truncated transfer";
    case TransferError::Invalid:
        return "invalid transfer";
    case TransferError::TooLarge:
        return "transfer too large";
    }
    return "invalid transfer";
}

std::vector<std::uint8_t> write_transfer_record(std::span<const RecordEntry> entries)
{
    std::vector<std::uint8_t> out(ZEZI_XAML_TRANSFER_MAGIC, ZEZI_XAML_TRANSFER_MAGIC + ZEZI_XAML_TRANSFER_MAGIC_LEN);
    // The item count, fixed at one. The number of representations follows it, and the reader
    // expects that number at offset 12.
    put_u32(out, 1);
    put_u32(out, entries.size());
    for (const RecordEntry& entry : entries) {
        put_u32(out, entry.type.size());
        put_u32(out, entry.data.size());
        out.insert(out.end(), entry.type.begin(), entry.type.end());
        out.insert(out.end(), entry.data.begin(), entry.data.end());
    }
    return out;
}

std::expected<std::vector<RecordEntry>, TransferError> read_record_entries(std::span<const std::uint8_t> record)
{
    if (record.size() < 16) return std::unexpected(TransferError::Truncated);
    const std::size_t count = get_u32(record, 12);
    std::size_t at = 16;
    std::vector<RecordEntry> entries;
    // Entries beyond the limit are left unread without an error, so a huge count in the header
    // cannot prolong the loop.
    while (entries.size() < count && entries.size() < kMaxRepresentations) {
        // `at` never passes the end of the record, so this subtraction cannot wrap. A 16-byte
        // record that claims one entry has 0 bytes left and is Truncated.
        if (record.size() - at < 8) return std::unexpected(TransferError::Truncated);
        const std::size_t type_length = get_u32(record, at);
        const std::size_t data_length = get_u32(record, at + 4);
        at += 8;
        // Both lengths are capped before they are added, which keeps the sum small. With 10 bytes
        // left, lengths of 4 and 7 make 11 and the record is Invalid.
        if (type_length > kMaxTypeLength || data_length > kMaxRecordBytes ||
            type_length + data_length > record.size() - at)
            return std::unexpected(TransferError::Invalid);
        const auto type = record.subspan(at, type_length);
        const auto data = record.subspan(at + type_length, data_length);
        entries.push_back({std::string(type.begin(), type.end()), std::vector<std::uint8_t>(data.begin(), data.end())});
        at += type_length + data_length;
    }
    return entries;
}

bool RecordCollector::contains(std::string_view type) const
{
    return std::ranges::any_of(m_entries, [&](const RecordEntry& e) { return e.type == type; });
}

// Checks neither for a repeated type nor for a limit, but the entry does count in the checks
// add_offered makes later.
void RecordCollector::add(std::string type, std::vector<std::uint8_t> data)
{
    m_entries.push_back({std::move(type), std::move(data)});
}

std::expected<void, TransferError> RecordCollector::add_offered(std::string type, std::vector<std::uint8_t> data)
{
    // The back end refuses an item that repeats a type, so only the first counts.
    if (contains(type)) return {};
    // The total grows before the test and is not rolled back, so once it passes the limit each
    // later new type fails too.
    m_offered_bytes += data.size();
    if (m_offered_bytes > kMaxRecordBytes || m_entries.size() >= kMaxRepresentations)
        return std::unexpected(TransferError::TooLarge);
    add(std::move(type), std::move(data));
    return {};
}

std::optional<std::string> record_type_of(std::string_view format)
{
    // Without a ";" find gives npos and substr keeps the whole name. "text/plain ;charset=utf-8"
    // is cut to "text/plain " and then loses its trailing space.
    std::string_view type = format.substr(0, format.find(';'));
    while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
    if (type.empty() || type.size() > kMaxTypeLength || type.find('/') == std::string_view::npos ||
        type == kPrivateFormat)
        return std::nullopt;
    return std::string(type);
}

std::string formats_text(std::span<const std::string> mime_types, bool files, bool picture, bool text)
{
    std::string out;
    for (const std::string& type : mime_types) out += type + "\n";
    if (files) out += "text/uri-list\n";
    if (picture) out += "image/png\n";
    if (text) out += "text/plain\n";
    return out;
}

std::string file_uri_line(std::string_view path)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        const bool keep = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
                          std::string_view("-./:_~").find(c) != std::string_view::npos;
        if (keep) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        }
    }
    out += "\r\n";
    return out;
}

std::vector<std::string> uri_list_lines(std::span<const std::uint8_t> data)
{
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without a line feed still counts; `start` then lands one past the end and
        // stops the loop.
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty() || line.starts_with('#')) continue;
        lines.emplace_back(line);
    }
    return lines;
}

}  // namespace rivi_dadu_sys
