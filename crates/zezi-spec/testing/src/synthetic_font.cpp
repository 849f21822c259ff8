/*
 * Builds the font bytes in two steps: first the "name" table, with its records and a shared string
 * area, then the headers that point to it. All numbers are big-endian, as the format requires, and
 * checksums stay zero.
 */
#include "zezi_spec_testing/synthetic_font.hpp"

#include <cstdint>

namespace zezi_spec::testing {

std::string synthetic_font(const std::vector<NameRecord>& records, bool collection)
{
    const auto u16 = [](std::string& s, int v) {
        s += static_cast<char>(v >> 8);
        s += static_cast<char>(v & 0xFF);
    };
    const auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, static_cast<int>(v >> 16));
        u16(s, static_cast<int>(v & 0xFFFF));
    };
    std::string strings;
    std::string table;
    u16(table, 0);
    u16(table, static_cast<int>(records.size()));
    // The string area starts after the 6-byte header and the 12-byte records: 18 for one record.
    u16(table, static_cast<int>(6 + 12 * records.size()));
    for (const NameRecord& r : records) {
        std::string encoded;
        for (const char c : r.text) {
            if (r.platform == 1) encoded += c;
            else u16(encoded, static_cast<unsigned char>(c));
        }
        u16(table, r.platform);
        u16(table, r.platform == 3 ? 1 : 0);
        u16(table, r.language);
        u16(table, r.name_id);
        u16(table, static_cast<int>(encoded.size()));
        // Offset within the string area, so it must be taken before this record's text is
        // appended.
        u16(table, static_cast<int>(strings.size()));
        strings += encoded;
    }
    table += strings;
    std::string out;
    const std::uint32_t start = collection ? 16 : 0;
    if (collection) {
        out += "ttcf";
        u32(out, 0x00010000);
        u32(out, 1);
        u32(out, 16);
    }
    u32(out, 0x00010000);
    u16(out, 1);
    for (int i = 0; i < 3; ++i) u16(out, 0);
    out += "name";
    u32(out, 0);
    // The table follows a 12-byte header and one 16-byte directory entry. Offsets count from the
    // start of the file, so a collection adds its own 16 bytes: 44 instead of 28.
    u32(out, start + 28);
    u32(out, static_cast<std::uint32_t>(table.size()));
    return out + table;
}

}  // namespace zezi_spec::testing
