#pragma once
// The JSON reader of the automation protocol: one pass over a request line, strict
// RFC 8259, with the failure texts the test drivers match on ("EOF while parsing a
// value at line 1 column 0"). A general JSON library cannot give those texts, keep
// a repeated object member visible to the step decoder, or tell an integer literal
// from a float the way the protocol's field types need, so the automation engine
// reads its input with this small reader and holds values as `Json` (nlohmann).
//
// Threading: a reader is used by one thread; it borrows the text, which must outlive
// it. Cost: linear in the text; at most `max_open` arrays and objects are open at
// once, so the recursion of nested values is bounded.
//
// A failure ends the read: the reader is not used after it.
//
// Positions: a failure names the line (from 1) and the column, the number of bytes
// on that line before the point where the reader gave up. A failure at a byte that
// the reader looked at but did not take counts that byte ("expected `:`" at the
// offending byte); a failure after a value counts up to the end of that value.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "zezi_base/panic.hpp"

namespace dodi_vedavi {

// JSON values held by the protocol: objects are maps sorted by member name in byte
// order, numbers keep their unsigned, signed or float form.
using Json = nlohmann::json;

// A failed read: the problem followed by " at line L column C".
struct DecodeFailure {
    std::string description;
    bool operator==(const DecodeFailure&) const = default;
};

template <class T>
using Decoded = std::expected<T, DecodeFailure>;

class JsonReader {
public:
    // Arrays and objects open at once; the next opening bracket or brace fails with
    // "recursion limit exceeded".
    static constexpr int max_open = 127;

    explicit JsonReader(std::string_view text) : m_text(text) {}

    // Skips white space and returns the next byte of a value without taking it (in an
    // object, after taking the colon that separates the member's name from its value);
    // no byte at the end of the text.
    [[nodiscard]] Decoded<std::optional<char>> peek_value();

    // Reads any JSON value. In objects a later member replaces an earlier one of the
    // same name.
    [[nodiscard]] Decoded<Json> read_value();

    // Reads a value that must be a string; another kind fails with "invalid type: U,
    // expected a string".
    [[nodiscard]] Decoded<std::string> read_string();

    // The failure for a value of the wrong kind where `expected` was wanted: a scalar
    // is read and described ("invalid type: integer `3`, expected variant identifier"),
    // an array or object is described without being read ("sequence", "map").
    [[nodiscard]] DecodeFailure invalid_type(std::string_view expected);

    // Reads an object, calling `member(std::string name)` for each member in order of
    // appearance; `member` must read the member's value (the colon is taken on its
    // first read) and may fail, which ends the read. Requires `peek_value()` == '{'.
    template <class F>
    [[nodiscard]] Decoded<void> read_object(F&& member);

    // Reads an array, calling `element()` for each element, which must read it.
    // Requires `peek_value()` == '['.
    template <class F>
    [[nodiscard]] Decoded<void> read_array(F&& element);

    // After the last value: only white space may follow ("trailing characters").
    [[nodiscard]] Decoded<void> finish();

    // A failure at the current position (after what has been read).
    [[nodiscard]] DecodeFailure fail_here(std::string_view problem) const;
    // A failure at the next byte, counting it (a byte that cannot stand there).
    [[nodiscard]] DecodeFailure fail_at_next(std::string_view problem) const;

private:
    enum class Container { Array, Object };

    std::optional<char> peek_raw();
    // Takes an opening bracket or brace, within the nesting limit.
    [[nodiscard]] Decoded<void> open();
    void close() { --m_open; }
    // Between two members or elements: ',' or the closing byte; true when the closing
    // byte was taken.
    [[nodiscard]] Decoded<bool> next_or_close(Container kind, bool first);
    [[nodiscard]] Decoded<std::string> read_key();
    [[nodiscard]] Decoded<std::string> read_string_body();
    [[nodiscard]] Decoded<void> read_escape(std::string& out);
    [[nodiscard]] Decoded<unsigned> read_hex4();
    [[nodiscard]] Decoded<Json> read_number();
    [[nodiscard]] Decoded<Json> read_literal(std::string_view word, Json value);
    [[nodiscard]] DecodeFailure failure_at(std::string_view problem, std::size_t offset) const;

    std::string_view m_text;
    std::size_t m_pos = 0;
    int m_open = 0;
    bool m_colon_pending = false;
};

// `text` between double quotes as failure texts write it: \" \\ \0 \t \r \n escaped,
// other control and invisible formatting characters as \u{hex}, the rest unchanged.
std::string quoted_text(std::string_view text);

// "boolean `true`", "integer `-1`", "floating point `2.5`", "string \"a\"", "null",
// "sequence" or "map": how failure texts describe a value that was found.
std::string describe_value(const Json& value);

// "invalid type: U, expected E" for `value` and the expected word `expected`.
std::string invalid_type_text(const Json& value, std::string_view expected);

// The shortest decimal text that reads back as `value`, with ".0" on whole numbers
// and an exponent only for very large or small magnitudes ("3.0", "0.25", "1e100").
std::string float_text(double value);

template <class F>
Decoded<void> JsonReader::read_object(F&& member)
{
    if (auto opened = open(); !opened) return opened;
    for (bool first = true;; first = false) {
        const auto closed = next_or_close(Container::Object, first);
        if (!closed) return std::unexpected(closed.error());
        if (*closed) break;
        auto key = read_key();
        if (!key) return std::unexpected(key.error());
        m_colon_pending = true;
        if (auto done = member(std::move(*key)); !done) return done;
        ZEZI_CHECK(!m_colon_pending);  // `member` must read the value
    }
    close();
    return {};
}

template <class F>
Decoded<void> JsonReader::read_array(F&& element)
{
    if (auto opened = open(); !opened) return opened;
    for (bool first = true;; first = false) {
        const auto closed = next_or_close(Container::Array, first);
        if (!closed) return std::unexpected(closed.error());
        if (*closed) break;
        const auto before = m_pos;
        if (auto done = element(); !done) return done;
        ZEZI_CHECK(m_pos > before);  // `element` must read the element
    }
    close();
    return {};
}

}  // namespace dodi_vedavi
