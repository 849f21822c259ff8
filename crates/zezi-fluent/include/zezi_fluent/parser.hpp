#pragma once
// Parser of the Fluent 1.0 syntax. Accepts LF and CRLF line ends. It never fails as
// a whole: an entry that does not parse becomes one `Junk` entry carrying the text
// up to the next line that can start an entry, with exactly one error.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "zezi_fluent/ast.hpp"

namespace zezi_fluent {

struct ParseError {
    std::size_t offset;   // byte offset in the source where the error was noticed
    std::string message;  // short description, for diagnostics only
};

struct Resource {
    std::vector<ast::Entry> entries;
};

struct ParseResult {
    Resource resource;
    std::vector<ParseError> errors;
};

[[nodiscard]] ParseResult parse_resource(std::string_view source);

}  // namespace zezi_fluent
