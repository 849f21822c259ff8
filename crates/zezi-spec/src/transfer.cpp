/*
 * Packs drag or clipboard style items into one byte block and back, settles what a drop target
 * does with an offer, and reads file paths from a URI list. The encoder and decoder apply the same
 * limits and the same type check, so a block the encoder accepts also passes the decoder. Parsing
 * is all or nothing: one bad field or line rejects the whole input instead of giving a partial
 * result. A drop goes through accept_operation again at delivery, so the handler sees an operation
 * that is valid for that final query.
 */
#include "zezi_spec/transfer.hpp"

#include <algorithm>
#include <cstring>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "strings.hpp"
#include "zezi_base/utf8.hpp"

namespace zezi_spec {

namespace {

constexpr std::string_view kMagic{ZEZI_XAML_TRANSFER_MAGIC, ZEZI_XAML_TRANSFER_MAGIC_LEN};
constexpr std::string_view kPrivateFormat = ZEZI_XAML_TRANSFER_FORMAT;
constexpr std::size_t kMaxBytes = ZEZI_XAML_TRANSFER_MAX_BYTES;
constexpr std::size_t kMaxItems = ZEZI_XAML_TRANSFER_MAX_ITEMS;
constexpr std::size_t kMaxRepresentations = ZEZI_XAML_TRANSFER_MAX_REPRESENTATIONS;
constexpr std::size_t kMaxTypeLength = ZEZI_XAML_TRANSFER_MAX_TYPE_LEN;
// Path number 257 makes parse_file_uri_list fail; the list is not cut short.
constexpr std::size_t kMaxPaths = 256;

// Lowest byte first whatever the host's byte order: 0x01020304 is written as 04 03 02 01, which
// get_u32 reverses.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Does no bounds check; the caller must make sure that four bytes exist from `at` on.
std::uint32_t get_u32(std::span<const std::uint8_t> bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
           std::uint32_t{bytes[at + 3]} << 24;
}

// Whether the type may be one of an item's representations, given the earlier ones.
bool acceptable_type(std::string_view type, std::span<const Representation> earlier)
{
    return is_valid_mime_type(type) && type != kPrivateFormat &&
           std::none_of(earlier.begin(), earlier.end(), [&](const Representation& r) { return r.mime == type; });
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" gives "%41" and not "A". A cut or non-hex escape fails, and
// so does a NUL, raw or as %00, since it would end the path early in C interfaces.
std::optional<std::string> percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) return std::nullopt;
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) return std::nullopt;
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (c == '\0') return std::nullopt;
        out += c;
    }
    // Checked after decoding because escapes can build any byte: "%C3%A9" is a valid character,
    // while a lone "%FF" is not.
    if (!zezi::is_valid_utf8(out)) return std::nullopt;
    return out;
}

}  // namespace

bool is_valid_mime_type(std::string_view text)
{
    if (text.empty() || text.size() > kMaxTypeLength) return false;
    // Exactly one slash is allowed, with text on both sides of it.
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos || slash == 0 || slash == text.size() - 1 ||
        text.find('/', slash + 1) != std::string_view::npos)
        return false;
    // The slash is listed because the scan below also runs over the separator. Parameters do not
    // pass: "text/plain;charset=utf-8" fails on the semicolon.
    constexpr std::string_view kMarks = "/!#$&^_.+-";
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               kMarks.find(c) != std::string_view::npos;
    });
}

// Layout: the magic, the item count, then for each item its representation count, and for each
// representation the type length, data length, type and data. All numbers are 32-bit. One item
// with "text/plain" and 3 data bytes takes 8 + 4 + 4 + 8 + 10 + 3 = 37 bytes.
std::optional<std::vector<std::uint8_t>> encode_transfer(const std::vector<TransferItem>& items)
{
    if (items.empty() || items.size() > kMaxItems) return std::nullopt;
    std::vector<std::uint8_t> out(kMagic.begin(), kMagic.end());
    put_u32(out, static_cast<std::uint32_t>(items.size()));
    for (const TransferItem& item : items) {
        const auto& reps = item.representations;
        if (reps.empty() || reps.size() > kMaxRepresentations) return std::nullopt;
        put_u32(out, static_cast<std::uint32_t>(reps.size()));
        for (std::size_t i = 0; i < reps.size(); ++i) {
            const Representation& r = reps[i];
            if (!acceptable_type(r.mime, std::span(reps).first(i))) return std::nullopt;
            // Null data is written with length 0, so it comes back from the decoder as an empty,
            // non-null buffer.
            const std::size_t data_length = r.data ? r.data->size() : 0;
            // The 8 stands for the two length fields. Each item ends with a representation, so
            // this test before every write also covers the counts already in `out` and keeps the
            // final size within the limit.
            if (out.size() + 8 + r.mime.size() + data_length > kMaxBytes) return std::nullopt;
            put_u32(out, static_cast<std::uint32_t>(r.mime.size()));
            put_u32(out, static_cast<std::uint32_t>(data_length));
            out.insert(out.end(), r.mime.begin(), r.mime.end());
            if (r.data) out.insert(out.end(), r.data->begin(), r.data->end());
        }
    }
    return out;
}

std::optional<std::vector<TransferItem>> decode_transfer(std::span<const std::uint8_t> bytes)
{
    // The 12 is an 8-byte magic plus the item count. The offsets 8 and 12 below are fixed, so a
    // magic of another length would need them changed. This test also has to come before the
    // memcmp, which reads without a bound.
    if (bytes.size() > kMaxBytes || bytes.size() < 12) return std::nullopt;
    if (std::memcmp(bytes.data(), kMagic.data(), kMagic.size()) != 0) return std::nullopt;
    const std::uint32_t item_count = get_u32(bytes, 8);
    if (item_count < 1 || item_count > kMaxItems) return std::nullopt;
    std::size_t at = 12;
    std::vector<TransferItem> items;
    for (std::uint32_t n = 0; n < item_count; ++n) {
        // `at` never passes the end, so the subtraction cannot wrap. Comparing against the bytes
        // left, instead of adding a length from the input to `at`, keeps huge lengths from
        // overflowing.
        if (bytes.size() - at < 4) return std::nullopt;
        const std::uint32_t count = get_u32(bytes, at);
        at += 4;
        if (count < 1 || count > kMaxRepresentations) return std::nullopt;
        TransferItem item;
        for (std::uint32_t k = 0; k < count; ++k) {
            if (bytes.size() - at < 8) return std::nullopt;
            const std::size_t type_length = get_u32(bytes, at);
            const std::size_t data_length = get_u32(bytes, at + 4);
            at += 8;
            if (type_length > kMaxTypeLength || type_length > bytes.size() - at) return std::nullopt;
            const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at), type_length);
            if (!zezi::is_valid_utf8(type) || !acceptable_type(type, item.representations)) return std::nullopt;
            at += type_length;
            if (data_length > bytes.size() - at) return std::nullopt;
            // Copies the data, so the items do not depend on the input buffer after the return.
            auto data = std::make_shared<const std::vector<std::uint8_t>>(
                bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + data_length));
            at += data_length;
            item.representations.push_back(Representation{std::string(type), std::move(data)});
        }
        items.push_back(std::move(item));
    }
    // Bytes left over after the last item make the block invalid.
    if (at != bytes.size()) return std::nullopt;
    return items;
}

// Keeps the order of first appearance across all items, comparing types by exact case.
std::vector<std::string> distinct_mime_types(const std::vector<TransferItem>& items)
{
    std::vector<std::string> out;
    for (const TransferItem& item : items)
        for (const Representation& r : item.representations)
            if (std::find(out.begin(), out.end(), r.mime) == out.end()) out.push_back(r.mime);
    return out;
}

DropOperation accept_operation(const DropTarget& target, const DropQuery& query)
{
    if (!target.accepts || !*target.accepts) return DropOperation::None;
    const DropOperation chosen = (*target.accepts)(query);
    if (chosen == DropOperation::None) return DropOperation::None;
    // The target's answer counts only if the source offers it; a target that picks an operation
    // outside query.operations gets None.
    return std::ranges::find(query.operations, chosen) != query.operations.end() ? chosen : DropOperation::None;
}

// False means either that the drop was refused before on_drop ran or that on_drop itself returned
// false.
bool deliver_drop(const DropTarget& target, const DropQuery& query, std::vector<TransferItem> items)
{
    const DropOperation operation = accept_operation(target, query);
    if (operation == DropOperation::None || !target.on_drop || !*target.on_drop) return false;
    return (*target.on_drop)(std::move(items), query.x, query.y, operation, query.same_session);
}

std::optional<std::vector<std::string>> parse_file_uri_list(std::span<const std::uint8_t> bytes)
{
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!zezi::is_valid_utf8(text)) return std::nullopt;
    std::vector<std::string> paths;
    std::size_t start = 0;
    // The <= lets a last line without a newline through; after it `start` is size + 1 and the loop
    // ends.
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        // Trimming also removes the carriage return of CRLF line ends.
        const std::string_view line = detail::trim_space(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        constexpr std::string_view kScheme = "file://";
        if (!line.starts_with(kScheme) || line.size() == kScheme.size()) return std::nullopt;
        std::string_view rest = line.substr(kScheme.size());
        if (rest.starts_with("localhost/")) rest.remove_prefix(9);
        if (!rest.starts_with('/')) return std::nullopt;
        // Must run before decoding, so that an escaped "%23" or "%3F" can still be part of a file
        // name.
        if (rest.find_first_of("#?") != std::string_view::npos) return std::nullopt;
        std::optional<std::string> path = percent_decode(rest);
        if (!path) return std::nullopt;
        // No drive-letter rule here: on POSIX "/C:/x" and "/a:b/x" are absolute paths.
        if (paths.size() == kMaxPaths) return std::nullopt;
        paths.push_back(std::move(*path));
    }
    if (paths.empty()) return std::nullopt;
    return paths;
}

}  // namespace zezi_spec
