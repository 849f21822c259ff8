#pragma once
// Interned keys as column values. An integer key is an Int; a key the interner holds
// is resolved: a 128-bit key is a 16-byte Blob (most significant byte first), a text
// key a Text; a pair, or a number never handed out, is Null. Reading a value as a
// key interns it. Call these qualified: zezi_persistence has namesakes over
// uninterned keys.

#include <optional>

#include "zezi_model/keys.hpp"
#include "zezi_persistence/values.hpp"

namespace zezi_model {

zezi_persistence::SqlValue key_to_value(InternedKey key);
// Int >= 0, Text and 16-byte Blob read as keys; anything else gives none.
std::optional<InternedKey> value_to_key(zezi_persistence::SqlValue value);

}  // namespace zezi_model
