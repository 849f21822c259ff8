/*
 * Reads JSON text left to right with one cursor, m_pos, and yields either Json values or failures
 * that carry a line and column. A caller peeks at the first character of the next value and then
 * picks a read method; read_value makes that choice itself and calls itself again for nested
 * arrays and objects. Brackets and commas are settled by open and next_or_close, while a colon
 * owed after a key is taken by peek_value before it looks at the value. The free functions put
 * values into words, so that a failure can quote what was found.
 */
#include "dodi_vedavi/json_reader.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "zezi_base/try.hpp"
#include "zezi_base/utf8.hpp"

namespace dodi_vedavi {

namespace {

// JSON allows just these four as whitespace; std::isspace would accept more and depends on the
// locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Decodes the code point at `i` of valid UTF-8 and moves `i` past it.
unsigned next_code_point(std::string_view s, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(s[i++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
    // The mask drops the length bits of the lead byte. For C3 A9, extra is 1 and the mask 0x1F, so
    // cp starts as 3 and the loop makes it 3 * 64 + 0x29 = 0xE9.
    unsigned cp = lead & (0x3F >> extra);
    // The size check keeps a sequence that ends too early from being read past the end of the
    // view.
    for (int k = 0; k < extra && i < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
    return cp;
}

// Invisible characters that would make a quoted value misleading in a failure text:
// controls, and the format and direction marks.
bool needs_escape(unsigned cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xFEFF;
}


// Whether a decimal literal that does not fit a double is too large (as opposed to
// too small, which reads as zero).
bool overflows(std::string_view literal)
{
    // The sign has no bearing on the size, and removing it lets the digit searches below start at
    // a digit.
    if (!literal.empty() && literal.front() == '-') literal.remove_prefix(1);
    const auto exp_at = literal.find_first_of("eE");
    const auto mantissa = literal.substr(0, exp_at);
    long long exponent = 0;
    if (exp_at != std::string_view::npos) {
        auto digits = literal.substr(exp_at + 1);
        const bool negative = !digits.empty() && digits.front() == '-';
        if (!digits.empty() && (digits.front() == '-' || digits.front() == '+')) digits.remove_prefix(1);
        // Clamping after each digit keeps the product far below the limit of long long, however
        // many digits the exponent has.
        for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    // Decimal magnitude of the mantissa: the position of its first non-zero digit.
    const auto point = mantissa.find('.');
    const auto integer = mantissa.substr(0, point);
    const auto first = integer.find_first_not_of('0');
    long long magnitude = 0;
    if (first != std::string_view::npos) {
        // A digit before the point counts up from the units place: 250 gives 2, and 007 gives 0
        // because leading zeros are skipped.
        magnitude = static_cast<long long>(integer.size() - first) - 1;
    } else if (point != std::string_view::npos) {
        const auto fraction = mantissa.substr(point + 1);
        // A digit after the point counts down: for 0.001 the search finds index 2, which gives -3.
        magnitude = -static_cast<long long>(fraction.find_first_not_of('0')) - 1;
    }
    // The literal is already known not to fit, so the sign of its decimal exponent settles the
    // direction: 1e400 gives 400 and is too large, 0.001e-400 gives -403 and is too small.
    return magnitude + exponent >= 0;
}

}  // namespace

// Walks by code point and not by byte, so that an invisible character of several bytes becomes one
// escape. The remaining characters are copied as their original bytes, from start to i.
std::string quoted_text(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const unsigned cp = next_code_point(text, i);
        switch (cp) {
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\0': out += "\\0"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (needs_escape(cp))
                out += fmt::format("\\u{{{:x}}}", cp);
            else
                out.append(text.substr(start, i - start));
        }
    }
    out += '"';
    return out;
}

// Prints the shortest text that reads back as the same double, with a point or an exponent so that
// it cannot be taken for an integer: 3 becomes 3.0 and 1e20 becomes 1e20.
std::string float_text(double value)
{
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Zero compares equal to negative zero, so the sign has to come from signbit.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    // The shortest digits that read back, then laid out without an exponent unless
    // the number has more than 16 digits before the point or 5 zeros after it.
    char buffer[64];
    // The scientific form has one digit before the point, so digits and exponent can be split
    // apart and laid out anew: 1234.5 arrives as 1.2345e+03.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::string out;
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_at = sci.find('e');
    std::string digits;
    for (const char c : sci.substr(0, e_at))
        if (c != '.') digits += c;
    int exponent = 0;
    auto exp_text = sci.substr(e_at + 1);
    // std::from_chars does not accept a leading plus sign.
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    const int length = static_cast<int>(digits.size());
    const int kk = exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
    // The digits end at or before the units place, so zeros fill the gap: 1500 has digits 15 and
    // kk 4, which adds two zeros and then .0.
    if (length <= kk && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(kk - length), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        // The point falls inside the digits: 12345 with kk 4 becomes 1234.5.
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        // A kk of zero or less is the number of zeros after the point, negated: 0.00001 has kk -4
        // and gets four of them, while 0.000001 has kk -5 and goes to the exponent form below.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits.front();
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

// Scalars are quoted with their value, arrays and objects are named by kind alone, so a message
// does not grow with their content.
std::string describe_value(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case Json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    default: return "map";
    }
}

std::string invalid_type_text(const Json& value, std::string_view expected)
{
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

// Finds the position by rescanning the text from its start, so reading itself need not track
// lines. Lines count from 1, and the column is the number of bytes, not characters, passed since
// the last line feed. The offset must not exceed the text size.
DecodeFailure JsonReader::failure_at(std::string_view problem, std::size_t offset) const
{
    std::size_t line = 1, column = 0;
    for (std::size_t i = 0; i < offset; ++i) {
        if (m_text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return {fmt::format("{} at line {} column {}", problem, line, column)};
}

// For a failure noticed after the offending byte was consumed, or one that concerns what was just
// read.
DecodeFailure JsonReader::fail_here(std::string_view problem) const { return failure_at(problem, m_pos); }

// For a failure about a byte that was only peeked at: the position counts it as read. In [1,] the
// bracket at offset 3 is reported at column 4. At the end of the text there is no such byte, hence
// the cap.
DecodeFailure JsonReader::fail_at_next(std::string_view problem) const
{
    return failure_at(problem, std::min(m_text.size(), m_pos + 1));
}

// Moves the cursor past whitespace but not past the character returned, so a second call gives the
// same answer. An empty result means the end of the text.
std::optional<char> JsonReader::peek_raw()
{
    while (m_pos < m_text.size() && is_blank(m_text[m_pos])) ++m_pos;
    if (m_pos == m_text.size()) return std::nullopt;
    return m_text[m_pos];
}

// Must come before a value is read, since this is where the colon after a key is consumed.
// Clearing the flag makes further peeks at the same value harmless, which read_string and
// invalid_type rely on.
Decoded<std::optional<char>> JsonReader::peek_value()
{
    if (m_colon_pending) {
        const auto c = peek_raw();
        if (!c) return std::unexpected(fail_at_next("EOF while parsing an object"));
        if (*c != ':') return std::unexpected(fail_at_next("expected `:`"));
        ++m_pos;
        m_colon_pending = false;
    }
    return peek_raw();
}

// The caller has already peeked at the bracket, which is stepped over unchecked. The limit on
// m_open bounds the nesting and with it the recursion of read_value.
Decoded<void> JsonReader::open()
{
    if (m_open == max_open) return std::unexpected(fail_at_next("recursion limit exceeded"));
    ++m_open;
    ++m_pos;
    return {};
}

// Returns true once the closing bracket is consumed, and false with the cursor before the next
// element or key. Only a call with first set may find an element without a comma in front of it.
Decoded<bool> JsonReader::next_or_close(Container kind, bool first)
{
    const bool array = kind == Container::Array;
    const char closing = array ? ']' : '}';
    auto c = peek_raw();
    if (!c) return std::unexpected(fail_at_next(array ? "EOF while parsing a list" : "EOF while parsing an object"));
    if (*c == closing) {
        ++m_pos;
        return true;
    }
    if (!first) {
        if (*c != ',') return std::unexpected(fail_at_next(array ? "expected `,` or `]`" : "expected `,` or `}`"));
        ++m_pos;
        c = peek_raw();
        if (!c) return std::unexpected(fail_at_next("EOF while parsing a value"));
        // The closing bracket was accepted above, before a comma was seen; here it follows one, as
        // in [1,].
        if (*c == closing) return std::unexpected(fail_at_next("trailing comma"));
    }
    if (!array && *c != '"') return std::unexpected(fail_at_next("key must be a string"));
    return false;
}

Decoded<std::string> JsonReader::read_key()
{
    ++m_pos;  // the opening quote, checked by next_or_close
    return read_string_body();
}

// Dispatches on the first character, which is left in place for literals and numbers but consumed
// for strings.
Decoded<Json> JsonReader::read_value()
{
    const auto c = TRY(peek_value());
    if (!c) return std::unexpected(fail_at_next("EOF while parsing a value"));
    switch (*c) {
    case 'n': return read_literal("null", nullptr);
    case 't': return read_literal("true", true);
    case 'f': return read_literal("false", false);
    case '"': ++m_pos; return TRY(read_string_body());
    case '[': {
        Json array = Json::array();
        TRY(read_array([&]() -> Decoded<void> {
            auto element = TRY(read_value());
            array.push_back(std::move(element));
            return {};
        }));
        return array;
    }
    case '{': {
        Json object = Json::object();
        auto& members = object.get_ref<Json::object_t&>();
        TRY(read_object([&](std::string name) -> Decoded<void> {
            auto value = TRY(read_value());
            // When a name appears twice in an object, the later value replaces the earlier one.
            members.insert_or_assign(std::move(name), std::move(value));
            return {};
        }));
        return object;
    }
    default:
        if (*c == '-' || is_digit(*c)) return read_number();
        return std::unexpected(fail_at_next("expected value"));
    }
}

Decoded<std::string> JsonReader::read_string()
{
    const auto c = TRY(peek_value());
    // An empty c also differs from the quote, so the end of the text goes to invalid_type too,
    // which reports it as such.
    if (c != '"') return std::unexpected(invalid_type("a string"));
    ++m_pos;
    return read_string_body();
}

// Builds the failure for a value of the wrong kind. An array or object is not read, and the
// position is just before its bracket. A scalar is read whole so that it can be quoted, and if it
// is malformed, that failure is returned in place of this one.
DecodeFailure JsonReader::invalid_type(std::string_view expected)
{
    const auto peeked = peek_value();
    if (!peeked) return peeked.error();
    const auto c = *peeked;
    if (!c) return fail_at_next("EOF while parsing a value");
    if (*c == '[') return fail_here(fmt::format("invalid type: sequence, expected {}", expected));
    if (*c == '{') return fail_here(fmt::format("invalid type: map, expected {}", expected));
    const auto value = read_value();
    if (!value) return value.error();
    return fail_here(invalid_type_text(*value, expected));
}

// Starts at the first letter of the word, which the caller has only peeked at. What follows the
// word is left to the next read.
Decoded<Json> JsonReader::read_literal(std::string_view word, Json value)
{
    for (const char expected : word) {
        if (m_pos == m_text.size()) return std::unexpected(fail_here("EOF while parsing a value"));
        if (m_text[m_pos++] != expected) return std::unexpected(fail_here("expected ident"));
    }
    return value;
}

// The opening quote must already be consumed. Plain bytes are gathered as runs and appended in one
// go; a run ends at a quote, a backslash or a control character.
Decoded<std::string> JsonReader::read_string_body()
{
    std::string out;
    std::size_t run = m_pos;  // start of the bytes taken as they stand
    for (;;) {
        if (m_pos == m_text.size()) return std::unexpected(fail_here("EOF while parsing a string"));
        const auto b = static_cast<unsigned char>(m_text[m_pos]);
        if (b != '"' && b != '\\' && b >= 0x20) {
            ++m_pos;
            continue;
        }
        // Runs end at an ASCII byte, so a valid sequence is never cut.
        const auto chunk = m_text.substr(run, m_pos - run);
        if (!zezi::is_valid_utf8(chunk)) return std::unexpected(fail_here("invalid unicode code point"));
        out.append(chunk);
        // Past this point the delimiter counts as read, so a control character is included in the
        // reported position and read_escape starts after the backslash.
        ++m_pos;
        if (b == '"') return out;
        if (b < 0x20)
            return std::unexpected(fail_here("control character (\\u0000-\\u001F) found while parsing a string"));
        TRY(read_escape(out));
        // The escape has been appended in decoded form, so the next run starts behind it.
        run = m_pos;
    }
}

// Reads exactly four hex digits in either case: 00e9 gives 14 * 16 + 9 = 233. The result is at
// most 0xFFFF.
Decoded<unsigned> JsonReader::read_hex4()
{
    unsigned n = 0;
    for (int i = 0; i < 4; ++i) {
        if (m_pos == m_text.size()) return std::unexpected(fail_here("EOF while parsing a string"));
        const char c = m_text[m_pos++];
        unsigned digit;
        if (is_digit(c))
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::unexpected(fail_here("invalid escape"));
        n = n * 16 + digit;
    }
    return n;
}

// Decodes one escape whose backslash is already consumed and appends the result to out as UTF-8.
Decoded<void> JsonReader::read_escape(std::string& out)
{
    if (m_pos == m_text.size()) return std::unexpected(fail_here("EOF while parsing a string"));
    switch (m_text[m_pos++]) {
    case '"': out += '"'; return {};
    case '\\': out += '\\'; return {};
    case '/': out += '/'; return {};
    case 'b': out += '\b'; return {};
    case 'f': out += '\f'; return {};
    case 'n': out += '\n'; return {};
    case 'r': out += '\r'; return {};
    case 't': out += '\t'; return {};
    case 'u': break;
    default: return std::unexpected(fail_here("invalid escape"));
    }
    unsigned cp = TRY(read_hex4());
    if (cp >= 0xDC00 && cp <= 0xDFFF) return std::unexpected(fail_here("lone leading surrogate in hex escape"));
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        for (const char expected : {'\\', 'u'}) {
            if (m_pos == m_text.size()) return std::unexpected(fail_here("EOF while parsing a string"));
            if (m_text[m_pos++] != expected) return std::unexpected(fail_here("unexpected end of hex escape"));
        }
        const unsigned low = TRY(read_hex4());
        if (low < 0xDC00 || low > 0xDFFF) return std::unexpected(fail_here("lone leading surrogate in hex escape"));
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    zezi::append_utf8(out, cp);
    return {};
}

// Checks the JSON grammar by hand before converting, since std::from_chars alone would accept
// forms such as 01 or a bare trailing point. The cursor must stand on a minus sign or a digit.
Decoded<Json> JsonReader::read_number()
{
    const std::size_t start = m_pos;
    const auto size = m_text.size();
    const bool negative = m_text[m_pos] == '-';
    if (negative) ++m_pos;
    // One or more digits, or a failure that names what stands in their place.
    const auto digits = [&]() -> Decoded<void> {
        if (m_pos == size) return std::unexpected(fail_here("EOF while parsing a value"));
        if (!is_digit(m_text[m_pos])) return std::unexpected(fail_at_next("invalid number"));
        while (m_pos < size && is_digit(m_text[m_pos])) ++m_pos;
        return {};
    };
    // A leading zero must be the whole integer part, so 01 fails while 0 and 0.5 pass.
    if (m_pos < size && m_text[m_pos] == '0') {
        ++m_pos;
        if (m_pos < size && is_digit(m_text[m_pos])) return std::unexpected(fail_at_next("invalid number"));
    } else {
        TRY(digits());
    }
    bool integral = true;
    if (m_pos < size && m_text[m_pos] == '.') {
        integral = false;
        ++m_pos;
        TRY(digits());
    }
    if (m_pos < size && (m_text[m_pos] == 'e' || m_text[m_pos] == 'E')) {
        integral = false;
        ++m_pos;
        if (m_pos < size && (m_text[m_pos] == '+' || m_text[m_pos] == '-')) ++m_pos;
        TRY(digits());
    }
    const auto literal = m_text.substr(start, m_pos - start);
    const char* first = literal.data();
    const char* last = first + literal.size();
    // Non-negative integers are stored as unsigned and negative ones as signed; the field readers
    // in step.cpp tell them apart by this. An integer too large for 64 bits falls through and
    // becomes a double.
    if (integral && !negative) {
        std::uint64_t n;
        if (std::from_chars(first, last, n).ec == std::errc{}) return Json(n);
    } else if (integral) {
        // -0 has no signed integer form: it stays the float -0.0.
        std::int64_t n;
        if (std::from_chars(first, last, n).ec == std::errc{} && n != 0) return Json(n);
    }
    double x = 0;
    const auto [_, ec] = std::from_chars(first, last, x);
    // The conversion reports too large and too small alike and leaves x unchanged. 1e400 is a
    // failure, while 1e-400 becomes zero with the sign of the literal.
    if (ec == std::errc::result_out_of_range) {
        if (overflows(literal)) return std::unexpected(fail_here("number out of range"));
        x = negative ? -0.0 : 0.0;
    }
    return Json(x);
}

// Accepts trailing whitespace and nothing else. The test is whether a character exists, so even a
// NUL byte counts as trailing.
Decoded<void> JsonReader::finish()
{
    if (peek_raw()) return std::unexpected(fail_at_next("trailing characters"));
    return {};
}

}  // namespace dodi_vedavi
