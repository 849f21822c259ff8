/*
 * Orders, prints and converts the values exchanged with the database. value_order ranks values of
 * different types and is the order sorted lists must follow; membership is then settled by
 * value_eq_strict, because the order can tie an integer with a real. The decode functions yield a
 * C++ value or a Decode error that quotes the offending value through value_debug. value_to_key
 * and key_to_value are each other's inverse for the values accepted as keys. Nothing here keeps
 * state between calls.
 */
#include "zezi_persistence/values.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "zezi_base/panic.hpp"

namespace zezi_persistence {

namespace {

// Appends the debug form of UTF-8 text: quoted, with \" \\ \t \r \n escaped and other
// unprintable code points as \u{hex}. Invalid bytes cannot occur: texts are valid UTF-8.
void append_text_debug(std::string& out, std::string_view text) {
    out += '"';
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        std::size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        // Keeps the reads below inside the text should the last sequence be cut short.
        len = std::min(len, text.size() - i);
        std::uint32_t cp = c & (len == 4 ? 0x07 : len == 3 ? 0x0f : 0x1f);
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3f);
        // C1 controls and the invisible formatting characters are written escaped.
        bool unprintable = (cp >= 0x80 && cp < 0xa0) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
                           (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x2064) || cp == 0xfeff;
        if (unprintable)
            out += fmt::format("\\u{{{:x}}}", cp);
        else
            out.append(text.substr(i, len));
        i += len;
    }
    out += '"';
}

// Null sorts before numbers, numbers before text, text before blobs. Int and Real share a rank so
// that they compare by number rather than by type.
int rank_of(const SqlValue& v) {
    switch (v.type()) {
    case SqlType::Null: return 0;
    case SqlType::Int:
    case SqlType::Real: return 1;
    case SqlType::Text: return 2;
    case SqlType::Blob: return 3;
    }
    return 0;
}

// Only for Int and Real values: anything else would dereference a missing real.
double as_float(const SqlValue& v) {
    if (auto i = v.as_int()) return static_cast<double>(*i);
    return *v.as_real();
}

// Maps a double to an integer that sorts the same way. Negative doubles have bit patterns that
// grow with their magnitude, so the lower 63 bits are flipped to reverse them. -0.0 becomes -1 and
// 0.0 stays 0, so they are neighbours but not equal, and NaNs get a fixed place too instead of
// being unordered.
std::int64_t total_order_key(double d) {
    auto bits = std::bit_cast<std::int64_t>(d);
    if (bits < 0) bits ^= std::numeric_limits<std::int64_t>::max();
    return bits;
}

std::strong_ordering bytes_order(const void* a, std::size_t an, const void* b, std::size_t bn) {
    std::size_t n = std::min(an, bn);
    // Empty input may come with a null pointer, which memcmp must not be given even for zero
    // bytes.
    int c = n == 0 ? 0 : std::memcmp(a, b, n);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    // With a common prefix the shorter one comes first: "ab" before "abc".
    return an <=> bn;
}

}  // namespace

// Rebuilds the number from its shortest round-trip digits and decimal exponent, so that a finite
// value shows either a decimal point or an exponent: 150 gives "150.0", 1e16 gives "1e16".
std::string real_debug(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    // signbit also catches -0.0, which a comparison with zero would miss; it prints as "-0.0".
    if (std::signbit(value)) out += '-';
    double magnitude = std::fabs(value);
    if (magnitude == 0.0) return out + "0.0";
    // Shortest round-trip digits, as d.ddde±x.
    char buffer[64];
    // Shortest output needs at most 17 digits plus point and exponent, so the buffer cannot run
    // out.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
    auto e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    int exponent = 0;
    // from_chars rejects a leading plus sign, so it is skipped; a minus sign is left for it to
    // read.
    std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    if (magnitude >= 1e16 || magnitude < 1e-4) {
        out += digits[0];
        if (digits.size() > 1) {
            out += '.';
            out.append(digits, 1);
        }
        out += fmt::format("e{}", exponent);
        return out;
    }
    if (exponent >= 0) {
        // Digits before the point: 1.5e+02 has digits "15" and exponent 2, so three are needed and
        // one zero is appended, giving "150.0". 12.5 has "125" and two whole digits, giving
        // "12.5".
        auto whole = static_cast<std::size_t>(exponent) + 1;
        if (digits.size() <= whole) {
            out += digits;
            out.append(whole - digits.size(), '0');
            out += ".0";
        } else {
            out.append(digits, 0, whole);
            out += '.';
            out.append(digits, whole);
        }
    } else {
        out += "0.";
        // 1.2e-04 has exponent -4, so three zeros precede "12": "0.00012".
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
    }
    return out;
}

std::string value_debug(const SqlValue& value) {
    switch (value.type()) {
    case SqlType::Null: return "Null";
    case SqlType::Int: return fmt::format("Int({})", *value.as_int());
    case SqlType::Real: return fmt::format("Real({})", real_debug(*value.as_real()));
    case SqlType::Text: {
        std::string out = "Text(";
        append_text_debug(out, *value.as_text());
        out += ')';
        return out;
    }
    case SqlType::Blob: return fmt::format("Blob([{}])", fmt::join(*value.as_blob(), ", "));
    }
    return {};
}

// Orders by rank first, then within the rank: numbers by value, text and blobs by unsigned bytes.
std::strong_ordering value_order(const SqlValue& a, const SqlValue& b) {
    int ra = rank_of(a), rb = rank_of(b);
    if (ra != rb) return ra <=> rb;
    switch (ra) {
    case 0: return std::strong_ordering::equal;
    case 1: {
        auto ia = a.as_int(), ib = b.as_int();
        // Two integers are compared exactly, as doubles cannot tell all of them apart beyond 2^53:
        // 9007199254740993 would round to 9007199254740992.
        if (ia && ib) return *ia <=> *ib;
        return total_order_key(as_float(a)) <=> total_order_key(as_float(b));
    }
    case 2: {
        auto& ta = *a.as_text();
        auto& tb = *b.as_text();
        return bytes_order(ta.data(), ta.size(), tb.data(), tb.size());
    }
    default: {
        auto& ba = *a.as_blob();
        auto& bb = *b.as_blob();
        return bytes_order(ba.data(), ba.size(), bb.data(), bb.size());
    }
    }
}

bool value_eq_strict(const SqlValue& a, const SqlValue& b) { return a == b; }
bool value_ne_strict(const SqlValue& a, const SqlValue& b) { return !(a == b); }

// Needs `sorted` to be in value_order, or the binary search may miss the value.
bool sorted_values_contain(std::span<const SqlValue> sorted, const SqlValue& v) {
    auto it = std::partition_point(sorted.begin(), sorted.end(),
                                   [&](const SqlValue& e) { return value_order(e, v) < 0; });
    // Int(1) and Real(1.0) tie in the order, so the whole run of ties is tried until one is
    // strictly equal.
    for (; it != sorted.end() && value_order(*it, v) == 0; ++it)
        if (value_eq_strict(*it, v)) return true;
    return false;
}

std::string_view error_kind_debug(PersistErrorKind kind) {
    switch (kind) {
    case PersistErrorKind::Driver: return "Driver";
    case PersistErrorKind::Schema: return "Schema";
    case PersistErrorKind::BadKey: return "BadKey";
    case PersistErrorKind::Decode: return "Decode";
    case PersistErrorKind::Unsupported: return "Unsupported";
    case PersistErrorKind::Deny: return "Deny";
    }
    return "Driver";
}

std::string error_display(const PersistError& error) {
    return fmt::format("{}: {}", error_kind_debug(error.kind), error.message);
}

// Later errors are discarded, so the slot keeps the earliest one.
void keep_first_schema_error(std::optional<PersistError>& slot, std::string message) {
    if (!slot) slot = PersistError{std::move(message), PersistErrorKind::Schema};
}

namespace {
// For example, a text "x" read as an integer is displayed as: Decode: expected INTEGER, found
// Text("x").
std::unexpected<PersistError> decode_error(std::string_view expected, const SqlValue& found) {
    return persist_error(PersistErrorKind::Decode, fmt::format("expected {}, found {}", expected, value_debug(found)));
}
}  // namespace

PersistResult<std::int64_t> decode_int(SqlValue value) {
    if (auto i = value.as_int()) return *i;
    return decode_error("INTEGER", value);
}

// Any nonzero integer is true, negative ones included.
PersistResult<bool> decode_bool(SqlValue value) {
    if (auto i = value.as_int()) return *i != 0;
    return decode_error("INTEGER", value);
}

// Integers are accepted as well; beyond 2^53 the conversion may round them.
PersistResult<double> decode_real(SqlValue value) {
    if (auto r = value.as_real()) return *r;
    if (auto i = value.as_int()) return static_cast<double>(*i);
    return decode_error("REAL", value);
}

PersistResult<std::string> decode_text(SqlValue value) {
    if (auto t = value.as_text()) return std::move(*t);
    return decode_error("TEXT", value);
}

PersistResult<std::string> value_as_text(SqlValue value) { return decode_text(std::move(value)); }

// Accepts non-negative integers, text and 16-byte blobs; everything else, Null and Real included,
// yields no key. Each kind has its own alternative in StoredKey, and key_to_value relies on the
// same indexes.
std::optional<StoredKey> value_to_key(SqlValue value) {
    switch (value.type()) {
    case SqlType::Int: {
        auto v = *value.as_int();
        if (v < 0) return std::nullopt;
        return StoredKey(std::in_place_index<0>, static_cast<std::uint64_t>(v));
    }
    case SqlType::Text: return StoredKey(std::in_place_index<2>, std::move(*value.as_text()));
    case SqlType::Blob: {
        auto& bytes = *value.as_blob();
        if (bytes.size() != 16) return std::nullopt;
        Key128 k = 0;
        // The first byte is the most significant: a blob of fourteen zeros, then 1 and 2, becomes
        // 0x0102.
        for (auto b : bytes) k = (k << 8) | b;
        return StoredKey(std::in_place_index<1>, k);
    }
    default: return std::nullopt;
    }
}

// An integer key above the signed 64-bit maximum fails the check here instead of turning into a
// negative column value.
SqlValue key_to_value(const StoredKey& key) {
    switch (key.index()) {
    case 0: {
        auto v = std::get<0>(key);
        // Integer keys come from non-negative Int columns; above that they are interned.
        ZEZI_CHECK(v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
        return SqlValue::Int(static_cast<std::int64_t>(v));
    }
    case 1: {
        Key128 k = std::get<1>(key);
        Bytes bytes(16);
        // Fills from the last byte with the lowest eight bits each time, which restores the byte
        // order value_to_key read.
        for (int i = 15; i >= 0; --i) {
            bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(k & 0xff);
            k >>= 8;
        }
        return SqlValue::Blob(std::move(bytes));
    }
    case 2: return SqlValue::Text(std::get<2>(key));
    default: return SqlValue::Null();
    }
}

}  // namespace zezi_persistence
