/*
 * Converts between interned keys and the values stored in SQL columns. Integer keys pass through
 * unchanged, while wide and text keys go through the interner.
 */
#include "zezi_model/sql_keys.hpp"

namespace zezi_model {

namespace zp = zezi_persistence;

zp::SqlValue key_to_value(InternedKey key)
{
    auto stored = resolve_interned_key(key);
    if (!stored) return zp::SqlValue::Null();
    if (const auto* i = std::get_if<StoredKey::Int>(&stored->value))
        return zp::SqlValue::Int(static_cast<std::int64_t>(i->value));
    if (const auto* w = std::get_if<StoredKey::U128>(&stored->value)) return zp::key_to_value(zp::StoredKey(w->value));
    if (const auto* t = std::get_if<StoredKey::Text>(&stored->value)) return zp::SqlValue::Text(*t->text);
    // A pair key has no column value here and becomes null, as an unknown handle does above.
    return zp::SqlValue::Null();
}

std::optional<InternedKey> value_to_key(zp::SqlValue value)
{
    auto stored = zp::value_to_key(std::move(value));
    if (!stored) return std::nullopt;
    // Follows the order of the alternatives in the persistence key; the first is already a handle,
    // the others may add to the interner.
    switch (stored->index()) {
    case 0: return std::get<0>(*stored);
    case 1: return intern_stored_key(StoredKey::wide(std::get<1>(*stored)));
    case 2: return intern_stored_key(StoredKey::text(std::get<2>(*stored)));
    default: return std::nullopt;
    }
}

}  // namespace zezi_model
