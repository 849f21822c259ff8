/*
 * Checks the conversion between stored SQL values and keys in both directions. Values outside the
 * accepted forms must read as none, and accepted ones must come back as the value they were read
 * from. The bounds tested are zero for integers and exactly 16 bytes for blobs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "zezi_model/sql_keys.hpp"

namespace zm = zezi_model;
namespace zp = zezi_persistence;

namespace {

// A stored reference that holds no key (a file written by hand, or by an older
// program) reads as none, never as some key.
TEST(SqlKeys, StoredValuesThatAreNoKeyReadAsNone)
{
    struct Case {
        const char* what;
        zp::SqlValue value;
    };
    const Case cases[] = {
        {"null", zp::SqlValue::Null()},
        {"negative integer", zp::SqlValue::Int(-1)},
        {"least integer", zp::SqlValue::Int(std::numeric_limits<std::int64_t>::min())},
        {"real", zp::SqlValue::Real(2.0)},
        {"empty blob", zp::SqlValue::Blob({})},
        {"blob one byte short", zp::SqlValue::Blob(zp::Bytes(15, 1))},
        {"blob one byte long", zp::SqlValue::Blob(zp::Bytes(17, 1))},
    };
    for (const auto& c : cases) EXPECT_EQ(zm::value_to_key(c.value), std::nullopt) << c.what;
}

TEST(SqlKeys, StoredKeysReadAndWriteBack)
{
    // The first and last byte are set, the first with its high bit, so a lost end, a swapped byte
    // order or a mishandled sign would show when the key is written back.
    zp::Bytes wide(16, 0);
    wide[0] = 0x80;
    wide[15] = 7;
    const zp::SqlValue keys[] = {zp::SqlValue::Int(0), zp::SqlValue::Int(42), zp::SqlValue::Text(""),
                                zp::SqlValue::Text("feed:1"), zp::SqlValue::Blob(wide)};
    for (const auto& value : keys) {
        auto key = zm::value_to_key(value);
        ASSERT_TRUE(key) << zp::value_debug(value);
        EXPECT_EQ(zm::key_to_value(*key), value);
    }
}

}  // namespace
