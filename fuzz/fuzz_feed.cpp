// Any bytes through the feed reader and the conversion, with one of the charsets a
// response may name; the text repairs on the raw bytes too. Crashes, sanitizer reports
// and broken invariants are findings.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "vozidero_feed/convert.hpp"

// Picked by the input's length, so that inputs that differ in length only meet
// different ones; the empty one is no charset at all.
constexpr const char* kCharsets[] = {"",       "windows-1252", "iso-8859-1",  "koi8-r",   "shift_jis",
                                     "utf-16", "x-unknown",    "iso-2022-jp", "x-mac-roman"};

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const char* charset = kCharsets[size % std::size(kCharsets)];
    const auto parsed = vozidero_feed::parse_feed(bytes, "https://fuzz.example/feed.xml", charset);
    if (parsed) {
        for (const auto& entry : parsed->entries) {
            if (entry.guid.find_first_not_of(" \t\r\n") == std::string::npos) std::abort();  // never blank
            (void)vozidero_feed::display_title(entry);
        }
    } else {
        (void)vozidero_feed::fetch_error_text(parsed.error());
    }
    (void)vozidero_feed::clean_text(bytes);
    (void)vozidero_feed::map_c1_controls(bytes);
    (void)vozidero_feed::parse_date(bytes.substr(0, 64));
    return 0;
}
