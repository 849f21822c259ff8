#pragma once
// Minimal TrueType files for font lookup tests: a table directory with a single
// "name" table holding the given records.

#include <string>
#include <vector>

namespace zezi_spec::testing {

struct NameRecord {
    int platform;  // 0 Unicode, 1 Macintosh, 3 Windows
    int language;
    int name_id;   // 1 family, 6 PostScript, 16 typographic family
    std::string text;  // ASCII; written as UTF-16BE for platforms 0 and 3
};

// The font's bytes; `collection` wraps it in a one-font "ttcf" collection.
std::string synthetic_font(const std::vector<NameRecord>& records, bool collection = false);

}  // namespace zezi_spec::testing
