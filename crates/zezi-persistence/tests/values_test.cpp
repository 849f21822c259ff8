// SQL values: order, strict equality, debug texts, decoders, errors and stored keys.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "zezi_persistence/values.hpp"
#include "zezi_persistence_testing/printers.hpp"

namespace zezi_persistence {
namespace {

// Checks the SqlValue helpers mostly through tables: a row holds the input and the expected
// result, and SCOPED_TRACE names the row when a check fails. Two comparisons are kept apart:
// value_order ranks values of different variants, while value_eq_strict calls them unequal.
// sorted_values_contain needs both, so its cases include values that tie in the order but are not
// equal. The remaining tests fix debug and error texts, decoding, and the conversion between
// values and stored keys.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// A strong_ordering can only be compared with literal zero, so it is turned into -1, 0 or 1, which
// the table can hold and the swapped check can negate.
int sign(std::strong_ordering o) { return o < 0 ? -1 : o > 0 ? 1 : 0; }

TEST(ValueOrder, IsATotalOrderAcrossVariants) {
    struct Case {
        SqlValue a, b;
        int expected;
    };
    // Variants rank Null, then numbers, then text, then blobs, and a prefix sorts before the
    // longer value. Int and Real share one number line, so Int 1 ties with Real 1.0. Reals follow
    // a total order: negative NaN lies below -inf, positive NaN above inf, and -0.0 below 0.0,
    // which is why Int 0 ranks above Real -0.0. The INT64_MIN and INT64_MAX row would break a
    // comparison done by subtraction, since that overflows.
    const std::vector<Case> cases = {
        {SqlValue::Null(), SqlValue::Int(-5), -1},
        {SqlValue::Null(), SqlValue::Null(), 0},
        {SqlValue::Real(2.5), SqlValue::Int(3), -1},
        {SqlValue::Int(10), value_text(""), -1},
        {value_text("zzz"), SqlValue::Blob({0}), -1},
        {value_text("b"), value_text("ab"), 1},
        {value_text("ab"), value_text("abc"), -1},
        {SqlValue::Blob({1, 2}), SqlValue::Blob({1}), 1},
        {SqlValue::Int(1), SqlValue::Real(1.0), 0},
        {SqlValue::Int(INT64_MIN), SqlValue::Int(INT64_MAX), -1},
        {SqlValue::Real(-0.0), SqlValue::Real(0.0), -1},
        {SqlValue::Real(-kInf), SqlValue::Real(-kNaN), 1},
        {SqlValue::Real(kNaN), SqlValue::Real(kInf), 1},
        {SqlValue::Real(kNaN), SqlValue::Real(kNaN), 0},
        {SqlValue::Real(kNaN), value_text(""), -1},
        {SqlValue::Int(0), SqlValue::Real(-0.0), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(value_debug(c.a) + " vs " + value_debug(c.b));
        EXPECT_EQ(sign(value_order(c.a, c.b)), c.expected);
        // Swapping the operands must flip the sign, and a tie must stay a tie; sorting relies on
        // this.
        EXPECT_EQ(sign(value_order(c.b, c.a)), -c.expected);
    }
}

TEST(ValueEquality, IsStrictAboutVariantsAndIeeeAboutFloats) {
    struct Case {
        SqlValue a, b;
        bool equal;
    };
    // The float rows go the opposite way to value_order: NaN is not equal to itself although it
    // ties there, and -0.0 equals 0.0 although it sorts lower. One comparison therefore can't
    // stand in for the other.
    const std::vector<Case> cases = {
        {SqlValue::Null(), SqlValue::Null(), true},
        {SqlValue::Int(1), SqlValue::Real(1.0), false},
        {SqlValue::Int(7), SqlValue::Int(7), true},
        {SqlValue::Real(kNaN), SqlValue::Real(kNaN), false},
        {SqlValue::Real(-0.0), SqlValue::Real(0.0), true},
        {value_text("a"), value_text("a"), true},
        {value_text("a"), SqlValue::Blob({'a'}), false},
        {SqlValue::Blob({}), SqlValue::Blob({}), true},
        {value_text(""), SqlValue::Null(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(value_debug(c.a) + " vs " + value_debug(c.b));
        EXPECT_EQ(value_eq_strict(c.a, c.b), c.equal);
        // The negation must hold for NaN and mixed variants too, so unequal never means "unknown"
        // as it does for NULL in SQL.
        EXPECT_EQ(value_ne_strict(c.a, c.b), !c.equal);
    }
}

TEST(ValueDebug, WritesVariantNameAndPayload) {
    struct Case {
        SqlValue value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {SqlValue::Null(), "Null"},
        {SqlValue::Int(7), "Int(7)"},
        {SqlValue::Int(-3), "Int(-3)"},
        {SqlValue::Real(1.0), "Real(1.0)"},
        {SqlValue::Real(0.25), "Real(0.25)"},
        {SqlValue::Real(3.0), "Real(3.0)"},
        {SqlValue::Real(-2.5), "Real(-2.5)"},
        {SqlValue::Real(0.1), "Real(0.1)"},
        {SqlValue::Real(1e16), "Real(1e16)"},
        {SqlValue::Real(1.5e-5), "Real(1.5e-5)"},
        {SqlValue::Real(123456789012345.0), "Real(123456789012345.0)"},
        {SqlValue::Real(0.0001), "Real(0.0001)"},
        {SqlValue::Real(1.2345e20), "Real(1.2345e20)"},
        {SqlValue::Real(0.0), "Real(0.0)"},
        {SqlValue::Real(-0.0), "Real(-0.0)"},
        {SqlValue::Real(kInf), "Real(inf)"},
        {SqlValue::Real(-kInf), "Real(-inf)"},
        {SqlValue::Real(kNaN), "Real(NaN)"},
        {value_text("plain"), "Text(\"plain\")"},
        {value_text("q\"b\\t\tr\rn\n"), "Text(\"q\\\"b\\\\t\\tr\\rn\\n\")"},
        {value_text(std::string("\x01z\x7f", 3)), "Text(\"\\u{1}z\\u{7f}\")"},
        {value_text("née €"), "Text(\"née €\")"},
        // Escapes go on after characters of every length (two, three and four bytes).
        {value_text("\u07ff\n\u0800\t\u0f40\u00ad\u0fff\r\u1000\"\U00010000\\\u200b"),
         "Text(\"\u07ff\\n\u0800\\t\u0f40\\u{ad}\u0fff\\r\u1000\\\"\U00010000\\\\\\u{200b}\")"},
        {SqlValue::Blob({1, 2}), "Blob([1, 2])"},
        {SqlValue::Blob({}), "Blob([])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(value_debug(c.value), c.text);
    }
}

TEST(Decoders, GivePayloadsOrDecodeErrorsWithExactTexts) {
    // An integer widens to a real, but the reverse is refused: decode_int rejects even Real(3.0)
    // below.
    EXPECT_EQ(decode_real(SqlValue::Int(3)).value(), 3.0);
    EXPECT_EQ(decode_real(SqlValue::Real(0.5)).value(), 0.5);
    EXPECT_EQ(decode_int(SqlValue::Int(-9)).value(), -9);
    // Any nonzero integer counts as true, not just 1.
    EXPECT_EQ(decode_bool(SqlValue::Int(2)).value(), true);
    EXPECT_EQ(decode_bool(SqlValue::Int(0)).value(), false);
    EXPECT_EQ(decode_text(value_text("x")).value(), "x");

    // The decoders return different payload types, so this maps each result to PersistResult<int>
    // to let the errors share one table. Calling error() is valid only on a failed result, so
    // every row must be a decode that fails.
    auto as_int = [](auto r) -> PersistResult<int> {
        if (!r) return std::unexpected(r.error());
        return 0;
    };
    const std::vector<std::pair<PersistError, std::string>> errors = {
        {as_int(decode_int(SqlValue::Real(3.0))).error(), "Decode: expected INTEGER, found Real(3.0)"},
        {as_int(decode_int(SqlValue::Null())).error(), "Decode: expected INTEGER, found Null"},
        {as_int(decode_bool(value_text("1"))).error(), "Decode: expected INTEGER, found Text(\"1\")"},
        {as_int(decode_real(value_text("1.5"))).error(), "Decode: expected REAL, found Text(\"1.5\")"},
        {as_int(decode_text(SqlValue::Null())).error(), "Decode: expected TEXT, found Null"},
        {as_int(value_as_text(SqlValue::Int(3))).error(), "Decode: expected TEXT, found Int(3)"},
    };
    for (const auto& [error, display] : errors) {
        SCOPED_TRACE(display);
        EXPECT_EQ(error.kind, PersistErrorKind::Decode);
        EXPECT_EQ(error_display(error), display);
    }
}

TEST(PersistErrors, KindNamesAndDisplay) {
    const std::vector<std::pair<PersistErrorKind, std::string>> kinds = {
        {PersistErrorKind::Driver, "Driver"}, {PersistErrorKind::Schema, "Schema"},
        {PersistErrorKind::BadKey, "BadKey"}, {PersistErrorKind::Decode, "Decode"},
        {PersistErrorKind::Unsupported, "Unsupported"}, {PersistErrorKind::Deny, "Deny"},
    };
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].second);
        // Ties each enumerator to its number, from Driver 0 to Deny 5, so moving or inserting one
        // in the middle fails here.
        EXPECT_EQ(static_cast<std::size_t>(kinds[i].first), i);
        EXPECT_EQ(error_kind_debug(kinds[i].first), kinds[i].second);
        EXPECT_EQ(error_display(PersistError{"m", kinds[i].first}), kinds[i].second + ": m");
    }
}

TEST(PersistErrors, KeepFirstSchemaErrorKeepsTheFirstMessage) {
    std::optional<PersistError> slot;
    keep_first_schema_error(slot, "first");
    keep_first_schema_error(slot, "second");
    keep_first_schema_error(slot, "third");
    ASSERT_TRUE(slot.has_value());
    // Only the text is passed in; the helper itself sets the kind to Schema, and later calls leave
    // a filled slot untouched.
    EXPECT_EQ(*slot, (PersistError{"first", PersistErrorKind::Schema}));
}

TEST(SortedValuesContain, UsesOrderThenStrictEquality) {
    // The list must already be sorted by value_order, here an integer before the texts.
    const std::vector<SqlValue> mixed = {SqlValue::Int(1), value_text("a"), value_text("b")};
    EXPECT_TRUE(sorted_values_contain(mixed, value_text("b")));
    EXPECT_TRUE(sorted_values_contain(mixed, SqlValue::Int(1)));
    EXPECT_FALSE(sorted_values_contain(mixed, value_text("c")));
    const std::vector<SqlValue> one = {SqlValue::Int(1)};
    // Real 1.0 ties with Int 1 in the order, but the strict check then rejects it.
    EXPECT_FALSE(sorted_values_contain(one, SqlValue::Real(1.0)));
    // Int 1 and Real 1.0 order equal, so the walk must pass over one to find the other.
    const std::vector<SqlValue> both = {SqlValue::Int(1), SqlValue::Real(1.0)};
    EXPECT_TRUE(sorted_values_contain(both, SqlValue::Real(1.0)));
    const std::vector<SqlValue> nan = {SqlValue::Real(kNaN)};
    // NaN finds its place in the order yet is never equal to itself, so it can't be found.
    EXPECT_FALSE(sorted_values_contain(nan, SqlValue::Real(kNaN)));
    EXPECT_FALSE(sorted_values_contain({}, SqlValue::Null()));
}

TEST(StoredKeys, ConvertBetweenValuesAndKeyForms) {
    // Integer keys are unsigned, so a negative value has no key form, while 0 is a valid key.
    EXPECT_EQ(value_to_key(SqlValue::Int(-1)), std::nullopt);
    EXPECT_EQ(value_to_key(SqlValue::Int(0)), StoredKey(std::uint64_t{0}));
    EXPECT_EQ(value_to_key(value_text("guid")), StoredKey(std::string("guid")));
    Bytes one(16, 0);
    // The last byte is the least significant, so fifteen zeros and a 1 make Key128{1}.
    one[15] = 1;
    auto key = value_to_key(SqlValue::Blob(one));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(*key, StoredKey(Key128{1}));
    EXPECT_EQ(key_to_value(*key), SqlValue::Blob(one));
    Bytes big(16);
    // Sixteen different bytes, 0xf0 to 0xff, all with the top bit set, reveal a lost byte or a
    // sign extended while shifting.
    for (std::size_t i = 0; i < 16; ++i) big[i] = static_cast<std::uint8_t>(0xf0 + i);
    EXPECT_EQ(key_to_value(*value_to_key(SqlValue::Blob(big))), SqlValue::Blob(big)) << "most significant first";
    // A blob one byte short gives no key; it is not padded.
    EXPECT_EQ(value_to_key(SqlValue::Blob(Bytes(15, 0))), std::nullopt);
    EXPECT_EQ(value_to_key(SqlValue::Null()), std::nullopt);
    EXPECT_EQ(value_to_key(SqlValue::Real(1.0)), std::nullopt);
    // A KeyPair has no single-value form and becomes Null, which in turn gives no key, so pairs
    // don't survive a round trip.
    EXPECT_EQ(key_to_value(StoredKey(KeyPair{1, 2})), SqlValue::Null());
    EXPECT_EQ(key_to_value(StoredKey(std::uint64_t{42})), SqlValue::Int(42));
    EXPECT_EQ(key_to_value(StoredKey(std::string("t"))), value_text("t"));
}

}  // namespace
}  // namespace zezi_persistence
