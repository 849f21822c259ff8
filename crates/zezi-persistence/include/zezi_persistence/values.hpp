#pragma once
// The one value type that crosses between the persistence layer and SQLite, the
// error of every persistence operation, and the stored-key forms of rows.
//
// `SqlValue` is plain data: parameters are bound as values, every fetched column
// arrives as one, predicates carry them and model fields decode from them. Its
// `operator==` is the strict equality (`value_eq_strict`): same variant and same
// content, so Int 1 never equals Real 1.0 and a NaN equals nothing.
//
// This header and its library (`zezi-sqlvalue`) depend on nothing but the standard
// library and {fmt}, so the model store can use them without the SQLite driver.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zezi_persistence {

using Bytes = std::vector<std::uint8_t>;

// Variant order is the storage-class order: Null, Int, Real, Text, Blob.
enum class SqlType : std::uint8_t { Null, Int, Real, Text, Blob };

class SqlValue {
public:
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, Bytes>;

    SqlValue() = default;  // Null
    static SqlValue Null() { return SqlValue(); }
    static SqlValue Int(std::int64_t v) { return SqlValue(Storage(std::in_place_index<1>, v)); }
    static SqlValue Real(double v) { return SqlValue(Storage(std::in_place_index<2>, v)); }
    static SqlValue Text(std::string v) { return SqlValue(Storage(std::in_place_index<3>, std::move(v))); }
    static SqlValue Blob(Bytes v) {
        return SqlValue(Storage(std::in_place_index<4>, std::move(v)));
    }
    static SqlValue Bool(bool v) { return Int(v ? 1 : 0); }  // booleans are stored as 0 and 1

    SqlType type() const { return static_cast<SqlType>(m_storage.index()); }
    bool is_null() const { return m_storage.index() == 0; }

    // The payload when the value is of that variant, else nullptr.
    const std::int64_t* as_int() const { return std::get_if<1>(&m_storage); }
    const double* as_real() const { return std::get_if<2>(&m_storage); }
    const std::string* as_text() const { return std::get_if<3>(&m_storage); }
    const Bytes* as_blob() const { return std::get_if<4>(&m_storage); }
    std::string* as_text() { return std::get_if<3>(&m_storage); }
    Bytes* as_blob() { return std::get_if<4>(&m_storage); }

    const Storage& storage() const { return m_storage; }

    // Strict equality; see `value_eq_strict`.
    friend bool operator==(const SqlValue& a, const SqlValue& b) { return a.m_storage == b.m_storage; }

private:
    explicit SqlValue(Storage s) : m_storage(std::move(s)) {}
    Storage m_storage;
};

// Makes a Text value from a borrowed text (copied).
inline SqlValue value_text(std::string_view text) { return SqlValue::Text(std::string(text)); }

// "Null", "Int(7)", "Real(1.0)", "Text(\"a\\\"b\")", "Blob([1, 2])": the form used inside
// messages. Floats print as the shortest decimal that reads back to the same float,
// in exponent form when |x| >= 1e16 or 0 < |x| < 1e-4.
std::string value_debug(const SqlValue& value);
std::string real_debug(double value);

// A total order over all values: Null < numbers < texts < blobs; Int and Real
// compare as floats under the IEEE total order (-0.0 < +0.0, NaN at the ends);
// texts and blobs bytewise, a prefix first.
std::strong_ordering value_order(const SqlValue& a, const SqlValue& b);
bool value_eq_strict(const SqlValue& a, const SqlValue& b);
bool value_ne_strict(const SqlValue& a, const SqlValue& b);
// Whether a list in ascending `value_order` holds a value strictly equal to `v`
// (a list holding Int 1 does not contain Real 1.0; a NaN is never contained).
bool sorted_values_contain(std::span<const SqlValue> sorted, const SqlValue& v);

// ---- Errors -------------------------------------------------------------------------

enum class PersistErrorKind : std::uint8_t { Driver = 0, Schema = 1, BadKey = 2, Decode = 3, Unsupported = 4, Deny = 5 };

struct PersistError {
    std::string message;
    PersistErrorKind kind = PersistErrorKind::Driver;
    // SQLite's extended result code when SQLite reported the failure, else 0: what
    // the failure is, whatever its message says (a trigger's RAISE gives its own text).
    int code = 0;

    friend bool operator==(const PersistError&, const PersistError&) = default;
};

template <class T>
using PersistResult = std::expected<T, PersistError>;

inline std::unexpected<PersistError> persist_error(PersistErrorKind kind, std::string message) {
    return std::unexpected(PersistError{std::move(message), kind});
}

// The kind's name: "Driver", "Schema", "BadKey", "Decode", "Unsupported", "Deny".
std::string_view error_kind_debug(PersistErrorKind kind);
// "{kind}: {message}", the text written into a container's error signal.
std::string error_display(const PersistError& error);
// Keeps the first problem found: an empty slot takes {message, Schema}; a filled one
// keeps its error and drops the message.
void keep_first_schema_error(std::optional<PersistError>& slot, std::string message);

// ---- Column decoders (consume the value) ---------------------------------------------

PersistResult<std::int64_t> decode_int(SqlValue value);   // "expected INTEGER, found {debug}"
PersistResult<bool> decode_bool(SqlValue value);          // Int != 0; else the INTEGER message
PersistResult<double> decode_real(SqlValue value);        // Real, or Int widened; "expected REAL, found {}"
PersistResult<std::string> decode_text(SqlValue value);   // "expected TEXT, found {}"
// The text of a Text value, for per-model column readers; same error as `decode_text`.
PersistResult<std::string> value_as_text(SqlValue value);

// ---- Stored keys ----------------------------------------------------------------------

// The key of a membership row: the two rows' interned keys.
struct KeyPair {
    std::uint64_t first = 0;
    std::uint64_t second = 0;
    friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

using Key128 = unsigned __int128;

// The forms a row key takes before it is interned: a non-negative integer, a 128-bit
// value, a text, or a pair of keys.
using StoredKey = std::variant<std::uint64_t, Key128, std::string, KeyPair>;

// Int v >= 0 -> integer key; Text -> text key (moved, not parsed); a 16-byte Blob ->
// 128-bit key read big-endian; anything else -> nothing.
std::optional<StoredKey> value_to_key(SqlValue value);
// Integer -> Int; 128-bit -> 16-byte big-endian Blob; text -> Text; pair -> Null.
SqlValue key_to_value(const StoredKey& key);

}  // namespace zezi_persistence
