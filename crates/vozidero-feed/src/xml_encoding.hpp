#pragma once
// The encoding an XML feed document is in, and its conversion to UTF-8 before the byte
// repairs and the parser read it.
//
// The encoding is the one XML reads the document in: a byte order mark, the first
// bytes of UTF-16 or UTF-32, the XML declaration's encoding, the one the transport
// names for a document that names none itself (RFC 7303), else UTF-8. The slips met
// in the wild are read as what the bytes are: ASCII is read as UTF-8; a document
// whose bytes are 8-bit but which names UTF-16 or UTF-32 is UTF-8; one that declares
// nothing and is served as a single-byte charset (a server's default) is UTF-8 when
// its bytes are UTF-8 throughout; and one that nothing names is read sequence by
// sequence: its well-formed UTF-8 as UTF-8, and each other byte as windows-1252, the
// encoding such bytes are written in (a UTF-8 feed with a few of them pasted in, or a
// Latin-1 one).
//
// A named encoding is converted through iconv, which libxml2 itself uses for every
// encoding but UTF-8, UTF-16 and Latin-1: a byte (or a UTF-16 or UTF-32 unit) the
// encoding does not have becomes U+FFFD and the rest is read, and a stateful encoding
// (ISO-2022-JP) is read whole before any repair looks at its bytes. The few encodings
// only libxml2's ICU converters know, and EBCDIC, are left to the parser.

#include <optional>
#include <string>
#include <string_view>

namespace vozidero_feed::xml_encoding {

struct Decoded {
    // The document in UTF-8 when it was converted; none when it is UTF-8 already or is
    // left to the parser.
    std::optional<std::string> utf8;
    // The parser is to read the document as UTF-8, whatever its declaration names.
    bool as_utf8 = true;
    // Left to the parser: the encoding the transport names, which it switches to
    // (empty: its own detection).
    std::string parser_encoding;
    // Left to the parser, in an encoding whose ASCII bytes are ASCII.
    bool ascii_compatible = false;
};

// `transport` is the charset the response names, empty when it names none;
// `utf8_mark` says that a UTF-8 byte order mark, already taken off, began the bytes:
// it decides over the declaration and the transport.
Decoded decode(std::string_view bytes, std::string_view transport, bool utf8_mark = false);

}  // namespace vozidero_feed::xml_encoding
