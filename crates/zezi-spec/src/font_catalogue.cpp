/*
 * Finds the application font file that provides a family by reading the names stored in the fonts
 * themselves. A search takes the sorted files of the font folder, loads them whole one at a time,
 * and has their table directory and name table parsed until one matches. Offsets and lengths found
 * in the data are checked against its size before they are followed, and an unreadable or
 * malformed file is passed over. Nothing is cached, so a search without a match reads every listed
 * file.
 */
#include "zezi_spec/font_catalogue.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "big_endian.hpp"
#include "strings.hpp"
#include "zezi_base/utf8.hpp"
#include "zezi_spec/assets.hpp"

namespace zezi_spec {

namespace fs = std::filesystem;

namespace {

using detail::be16;
using detail::be32;

// Compares by subtraction because `at + length` could wrap around; the first test keeps the
// subtraction from going below zero. With 100 bytes, at 90 and length 20, 20 <= 10 fails. An empty
// range at the very end passes.
bool inside(std::span<const std::uint8_t> b, std::size_t at, std::size_t length)
{
    return at <= b.size() && length <= b.size() - at;
}

// Does not check its input: the code point must be at most 0x10FFFF and no surrogate, which
// utf16be sees to by replacing lone ones. U+00E9 takes the second branch and gives the bytes C3
// A9.
void append_utf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Big-endian UTF-16 with unpaired surrogates (and an odd last byte) as U+FFFD.
std::string utf16be(std::span<const std::uint8_t> s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
        if (i + 1 >= s.size()) {
            append_utf8(out, 0xFFFD);
            break;
        }
        const std::uint32_t unit = be16(s, i);
        // The bound makes sure both bytes of a following unit exist before they are read.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 3 < s.size()) {
            const std::uint32_t low = be16(s, i + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                // 0x1F600.
                append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                // Together with the loop's own step this passes the four bytes of the pair.
                i += 2;
                continue;
            }
        }
        // A lone high surrogate uses up only its own unit, so the unit after it is still decoded
        // by itself.
        append_utf8(out, unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    // The size test must come first, since std::equal takes its length from `a` alone. Bytes
    // outside A-Z are compared exactly, so accented letters match only in the same case.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // The extra parentheses keep this from being parsed as a function declaration. An empty file
    // gives an empty vector, which font_names then rejects.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return bytes;
}

}  // namespace

std::optional<fs::path> font_root()
{
    std::error_code error;
    if (const char* value = std::getenv("ZEZI_FONT_ROOT"); value && zezi::is_valid_utf8(value)) {
        // A value that names no folder is not an error; the search goes on beside the executable.
        if (fs::is_directory(value, error)) return fs::path(value);
    }
    const std::optional<fs::path> dir = executable_dir();
    if (!dir) return std::nullopt;
    for (const char* relative : {"../Resources/fonts", "Resources/fonts", "fonts"}) {
        const fs::path candidate = *dir / relative;
        if (fs::is_directory(candidate, error)) return candidate;
    }
    return std::nullopt;
}

std::vector<fs::path> list_font_files(const fs::path& folder)
{
    std::vector<fs::path> files;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error) return files;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        // An error midway ends the listing but keeps the files found so far.
        if (error) break;
        std::error_code entry_error;
        // Links to regular files count, and an entry whose type cannot be read is skipped.
        if (!it->is_regular_file(entry_error)) continue;
        std::string ext = it->path().extension().string();
        if (ext.empty() || !zezi::is_valid_utf8(ext)) continue;
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
        if (ext == ".ttf" || ext == ".otf" || ext == ".ttc") files.push_back(it->path());
    }
    // Component by component, each compared as raw bytes.
    std::stable_sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
        // Folder iteration has no set order; sorting lets find_font_file choose the same file
        // every time when two provide one family.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                            [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
    });
    return files;
}

std::vector<fs::path> app_font_files()
{
    const std::optional<fs::path> root = font_root();
    return root ? list_font_files(*root) : std::vector<fs::path>{};
}

std::optional<FontNames> font_names(std::span<const std::uint8_t> data)
{
    std::size_t font = 0;
    if (data.size() >= 4 && std::equal(data.begin(), data.begin() + 4, "ttcf")) {
        if (data.size() < 16) return std::nullopt;
        // A collection lists the offsets of its fonts from byte 12 on; only the first is followed.
        font = be32(data, 12);
    }
    if (!inside(data, font, 12)) return std::nullopt;
    const std::uint32_t version = be32(data, font);
    if (version != 0x00010000 && version != 0x4F54544F /* OTTO */ && version != 0x74727565 /* true */)
        return std::nullopt;
    const std::uint32_t table_count = be16(data, font + 4);
    std::optional<std::pair<std::size_t, std::size_t>> name_table;
    for (std::uint32_t i = 0; i < table_count; ++i) {
        // The directory starts after a 12-byte header with 16 bytes per table, so in a plain font
        // the third record (i = 2) is at 44.
        const std::size_t record = font + 12 + 16 * std::size_t{i};
        if (!inside(data, record, 16)) break;
        if (std::equal(data.begin() + static_cast<std::ptrdiff_t>(record),
                       data.begin() + static_cast<std::ptrdiff_t>(record + 4), "name")) {
            // Offset, then length. The offset counts from the start of the data even in a
            // collection, so `font` is not added.
            name_table = {be32(data, record + 8), be32(data, record + 12)};
            break;
        }
    }
    // The table's first six bytes must exist for the two reads below, and the whole range must lie
    // in the data before it is cut out.
    if (!name_table || !inside(data, name_table->first, name_table->second) || name_table->second <= 5)
        return std::nullopt;
    const std::span<const std::uint8_t> table = data.subspan(name_table->first, name_table->second);
    const std::uint32_t count = be16(table, 2);
    const std::size_t storage = be16(table, 4);

    // Name ids 1 (family), 16 (typographic family), 6 (PostScript): best string and priority.
    std::array<std::pair<int, std::string>, 3> best{{{-1, {}}, {-1, {}}, {-1, {}}}};
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t record = 6 + 12 * std::size_t{i};
        // A record list that is cut short rejects the whole font, whereas a string out of range
        // further down costs only its own record.
        if (!inside(table, record, 12)) return std::nullopt;
        const std::uint32_t platform = be16(table, record);
        const std::uint32_t encoding = be16(table, record + 2);
        const std::uint32_t language = be16(table, record + 4);
        const std::uint32_t name_id = be16(table, record + 6);
        const std::size_t length = be16(table, record + 8);
        // String offsets count from the storage area, which itself is given relative to the table.
        const std::size_t offset = storage + be16(table, record + 10);
        const int slot = name_id == 1 ? 0 : name_id == 16 ? 1 : name_id == 6 ? 2 : -1;
        if (slot < 0 || !inside(table, offset, length)) continue;
        const std::span<const std::uint8_t> raw = table.subspan(offset, length);
        int priority = -1;
        std::string text;
        if (platform == 3 || platform == 0) {
            // Windows names in US English rank highest (3), then other Windows languages (2),
            // Unicode (1) and Macintosh Roman (0), so the choice does not depend on which of these
            // comes first in the table.
            priority = platform == 0 ? 1 : language == 0x0409 ? 3 : 2;
            text = utf16be(raw);
        } else if (platform == 1 && encoding == 0) {
            priority = 0;
            for (const std::uint8_t byte : raw) append_utf8(text, byte);
        } else {
            continue;
        }
        text = std::string(detail::trim_space(text));
        // Of equal priorities the first record stays. Blank names are dropped, so an empty
        // typographic family cannot hide the plain one.
        if (text.empty() || priority <= best[slot].first) continue;
        best[slot] = {priority, std::move(text)};
    }
    const auto found = [&](int slot) { return best[slot].first >= 0; };
    // A PostScript name alone is not enough. The typographic family wins whenever it was found,
    // even with a lower priority than the plain family.
    if (!found(0) && !found(1)) return std::nullopt;
    FontNames names{found(1) ? best[1].second : best[0].second, std::nullopt};
    if (found(2)) names.postscript = best[2].second;
    return names;
}

std::optional<fs::path> find_font_file(std::string_view family)
{
    // Family and PostScript name are both tested before the next file, so a PostScript match in an
    // earlier file beats a family match in a later one. An empty `family` matches nothing, as
    // font_names yields no empty names.
    for (const fs::path& path : app_font_files()) {
        const std::optional<std::vector<std::uint8_t>> bytes = read_file(path);
        if (!bytes) continue;
        const std::optional<FontNames> names = font_names(*bytes);
        if (!names) continue;
        if (equal_ignoring_ascii_case(names->family, family) ||
            (names->postscript && equal_ignoring_ascii_case(*names->postscript, family)))
            return path;
    }
    return std::nullopt;
}

}  // namespace zezi_spec
