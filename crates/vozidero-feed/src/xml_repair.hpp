#pragma once
// The byte-level repairs made to an XML feed document before libxml2 reads it, for the
// slips feed generators commonly make:
// - an "&" that begins no reference (`?a=1&b=2`) becomes "&amp;", read as itself;
// - a reference to one of the HTML 4 entity names (the 253 that the XHTML DTDs
//   declare), which no feed declares, becomes the numeric reference to its character;
//   a reference to any other undeclared name becomes text as written ("&foo;");
// - a byte that is not UTF-8 in a UTF-8 document becomes U+FFFD (a document that
//   names no encoding is UTF-8, unless its transport names one).
// References and ampersands inside comments, CDATA sections and processing
// instructions are left alone, as is everything in a document that is not in an
// encoding whose ASCII bytes are ASCII (UTF-16). Nothing is ever expanded: a name
// becomes one character or stays text, so no declaration is needed and none is
// added, and the line numbers of the parser's messages still match the document.

#include <optional>
#include <string>
#include <string_view>

namespace vozidero_feed::xml_repair {

enum class Encoding {
    Utf8,             // no declaration, or a UTF-8 one: every byte is checked
    AsciiCompatible,  // another declared or transport-named encoding: references only
    Other,            // UTF-16 or UTF-32: left alone
};

// The encoding a document is read in, from its byte order mark or XML declaration; or,
// when `transport` is not empty, the encoding it names (the charset a response names,
// which the parser reads a document that names none in).
Encoding encoding_of(std::string_view bytes, std::string_view transport = {});

// The repaired document, or none when it needs no repair (the common case, which
// copies nothing).
std::optional<std::string> repair(std::string_view bytes, Encoding encoding);

}  // namespace vozidero_feed::xml_repair
