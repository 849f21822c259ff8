#include "xml_encoding.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>

#include <iconv.h>
#include <libxml/encoding.h>

#include "text.hpp"
#include "utf8.hpp"

namespace vozidero_feed::xml_encoding {

namespace {

using namespace std::string_view_literals;

// A known encoding, from the first bytes: the name iconv knows it by, the bytes of its
// mark to skip and the size of its code units.
struct Signature {
    std::string_view bytes;
    const char* name;  // null: left to the parser
    std::size_t mark;
    std::size_t unit;
};

// In libxml2's order of detection: a longer mark before its prefix.
constexpr std::array kSignatures{
    Signature{"\x00\x00\xFE\xFF"sv, "UTF-32BE", 4, 4}, Signature{"\xFF\xFE\x00\x00"sv, "UTF-32LE", 4, 4},
    Signature{"\xFE\xFF"sv, "UTF-16BE", 2, 2},         Signature{"\xFF\xFE"sv, "UTF-16LE", 2, 2},
    Signature{"\x00\x00\x00\x3C"sv, "UTF-32BE", 0, 4}, Signature{"\x3C\x00\x00\x00"sv, "UTF-32LE", 0, 4},
    Signature{"\x00\x3C\x00\x3F"sv, "UTF-16BE", 0, 2}, Signature{"\x3C\x00\x3F\x00"sv, "UTF-16LE", 0, 2},
    Signature{"\x4C\x6F\xA7\x94"sv, nullptr, 0, 1},  // EBCDIC
    Signature{"\x00\x00\x3C\x00"sv, nullptr, 0, 1},  Signature{"\x00\x3C\x00\x00"sv, nullptr, 0, 1},
};

std::string lower(std::string_view name)
{
    std::string out(utf8::trim_ascii(name));
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The encoding the XML declaration names, if it names one.
std::optional<std::string> declared(std::string_view bytes)
{
    if (!bytes.starts_with("<?xml")) return std::nullopt;
    const std::string_view declaration = bytes.substr(0, std::min<std::size_t>(bytes.find("?>"), 512));
    const std::size_t key = declaration.find("encoding");
    if (key == std::string_view::npos) return std::nullopt;
    const std::size_t open = declaration.find_first_of("\"'", key);
    if (open == std::string_view::npos) return std::nullopt;
    const std::size_t close = declaration.find(declaration[open], open + 1);
    if (close == std::string_view::npos) return std::nullopt;
    return lower(declaration.substr(open + 1, close - open - 1));
}

// Read as UTF-8: the names of UTF-8 and of its subset, and those of the encodings of
// 16 and 32 bits, which a document whose first bytes are 8-bit is not in.
bool read_as_utf8(std::string_view name)
{
    return name.empty() || name == "utf-8" || name == "utf8" || name == "us-ascii" || name == "ascii" ||
           name.starts_with("utf-16") || name.starts_with("utf16") || name.starts_with("utf-32") ||
           name.starts_with("ucs-") || name.starts_with("ucs2") || name.starts_with("ucs4") ||
           name.starts_with("iso-10646-ucs");
}

// Single-byte charsets, by the prefix of their names: every byte sequence is text in
// them, so UTF-8 bytes served under their names read without an error, as mojibake.
bool single_byte(std::string_view name)
{
    static constexpr std::string_view kPrefixes[] = {"iso-8859", "iso8859", "iso_8859", "latin", "l1",
                                                     "windows-125", "cp125", "koi8", "macintosh"};
    return std::ranges::any_of(kPrefixes, [&](std::string_view prefix) { return name.starts_with(prefix); });
}

// How much of the bytes reads as UTF-8: the well-formed multi-byte sequences and
// the bytes that begin no well-formed sequence.
struct Utf8Census {
    std::size_t multibyte = 0;
    std::size_t invalid = 0;
};

Utf8Census utf8_census(std::string_view bytes)
{
    Utf8Census census;
    for (std::size_t pos = 0; pos < bytes.size();) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t c = utf8::decode_next(bytes, pos);
        if (c == 0xFFFD && pos - start == 1) {
            ++census.invalid;
        } else {
            ++census.multibyte;
        }
    }
    return census;
}

struct IconvClose {
    void operator()(iconv_t cd) const { iconv_close(cd); }
};
using Converter = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvClose>;

Converter open_converter(const char* from)
{
    const iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return nullptr;
    return Converter(cd);
}

bool parser_knows(const std::string& name)
{
    xmlCharEncodingHandler* handler = xmlFindCharEncodingHandler(name.c_str());
    if (!handler) return false;
    xmlCharEncCloseFunc(handler);
    return true;
}

// `bytes` in UTF-8, a unit the encoding does not have as U+FFFD.
std::string convert(std::string_view bytes, iconv_t cd, std::size_t unit)
{
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 4 + 16);
    // iconv takes a non-const input pointer but never writes through it.
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    std::array<char, 64 << 10> buffer;
    while (true) {
        char* out_at = buffer.data();
        std::size_t out_left = buffer.size();
        const std::size_t done = iconv(cd, in_left ? &in : nullptr, &in_left, &out_at, &out_left);
        out.append(buffer.data(), static_cast<std::size_t>(out_at - buffer.data()));
        if (done != static_cast<std::size_t>(-1)) {
            if (in_left == 0) {
                // The shift back to the initial state of a stateful encoding.
                out_at = buffer.data();
                out_left = buffer.size();
                iconv(cd, nullptr, nullptr, &out_at, &out_left);
                out.append(buffer.data(), static_cast<std::size_t>(out_at - buffer.data()));
                return out;
            }
            continue;
        }
        if (errno == E2BIG) continue;
        out.append(kReplacement);
        if (errno != EILSEQ || in_left <= unit) return out;  // the document ends inside a character
        in += unit;
        in_left -= unit;
    }
}

Decoded converted(std::string_view bytes, const Converter& cd, std::size_t unit)
{
    return Decoded{convert(bytes, cd.get(), unit), true, {}, false};
}

// The character a byte is in windows-1252; U+FFFD for the five it leaves undefined.
char32_t windows_1252_char(unsigned char byte)
{
    const char32_t c = windows_1252_c1(byte);
    return c == byte && byte < 0xA0 ? 0xFFFD : c;
}

// `bytes` in UTF-8: their well-formed UTF-8 sequences as they stand, and each byte that
// begins none as windows-1252, from `first_invalid`, the first such byte, on.
std::string utf8_or_windows_1252(std::string_view bytes, std::size_t first_invalid)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    out.append(bytes.substr(0, first_invalid));
    for (std::size_t pos = first_invalid; pos < bytes.size();) {
        const std::size_t start = pos;
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
            while (pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) < 0x80) ++pos;
        } else if (utf8::decode_next(bytes, pos) == 0xFFFD && pos - start == 1) {
            utf8::append(out, windows_1252_char(static_cast<unsigned char>(bytes[start])));
            continue;
        }
        out.append(bytes.substr(start, pos - start));
    }
    return out;
}

}  // namespace

Decoded decode(std::string_view bytes, std::string_view transport, bool utf8_mark)
{
    if (utf8_mark || bytes.starts_with("\xEF\xBB\xBF")) return Decoded{};
    for (const Signature& signature : kSignatures) {
        if (!bytes.starts_with(signature.bytes)) continue;
        if (!signature.name) return Decoded{std::nullopt, false, {}, false};
        const Converter cd = open_converter(signature.name);
        if (!cd) return Decoded{std::nullopt, false, {}, false};
        return converted(bytes.substr(signature.mark), cd, signature.unit);
    }
    const std::optional<std::string> own = declared(bytes);
    const std::string name = own ? *own : lower(transport);
    if (name.empty()) {
        const std::optional<std::size_t> invalid = utf8::invalid_at(bytes);
        if (!invalid) return Decoded{};
        return Decoded{utf8_or_windows_1252(bytes, *invalid), true, {}, false};
    }
    if (read_as_utf8(name)) return Decoded{};
    if (!own && single_byte(name)) {
        const Utf8Census census = utf8_census(bytes);
        if (census.invalid == 0 && census.multibyte > 0) return Decoded{};
    }
    if (const Converter cd = open_converter(name.c_str())) return converted(bytes, cd, 1);
    if (parser_knows(name)) return Decoded{std::nullopt, false, own ? std::string() : name, true};
    // A name nobody knows: the parser refuses the document that declares it; one only
    // the transport names leaves the document to its own detection, UTF-8.
    if (own) return Decoded{std::nullopt, false, {}, true};
    return Decoded{};
}

}  // namespace vozidero_feed::xml_encoding
