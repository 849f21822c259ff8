#pragma once
// Names of rows.
//
// Across the process a row is named by its `InternedKey`: integer primary keys are
// their own name; 128-bit, text and pair keys are entered once in the process-wide
// `KeyInterner` and named by their position there (top bit set). The interner is
// shared by all threads behind a read/write lock; integer keys never take it.
//
// On the UI thread tables, rows and fields are nodes of the thread's `KeyTable`, a
// tree of generational `RowKey`s. Reactive readers watch these nodes and change
// notices walk up from a field to its row and table. A node with no children, no
// watches and no pin is released; its key then goes stale for good.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zezi_model {

using InternedKey = std::uint64_t;
using u128 = unsigned __int128;

inline constexpr std::uint64_t interned_bit = 0x8000000000000000ULL;
// The row part of a change path that stands for any row of a table.
inline constexpr std::uint64_t all_rows_marker = 0xFFFFFFFFFFFFFFFFULL;

// The value of a primary key as the database holds it.
struct StoredKey {
    struct Int { std::uint64_t value; bool operator==(const Int&) const = default; };
    struct U128 { u128 value; bool operator==(const U128&) const = default; };
    struct Text {
        std::shared_ptr<const std::string> text;
        bool operator==(const Text& other) const { return *text == *other.text; }
    };
    struct Pair { InternedKey left; InternedKey right; bool operator==(const Pair&) const = default; };

    std::variant<Int, U128, Text, Pair> value;

    static StoredKey integer(std::int64_t n);
    static StoredKey wide(u128 n) { return {U128{n}}; }
    static StoredKey text(std::string_view s) { return {Text{std::make_shared<const std::string>(s)}}; }
    static StoredKey text(std::shared_ptr<const std::string> s) { return {Text{std::move(s)}}; }
    static StoredKey pair(InternedKey left, InternedKey right) { return {Pair{left, right}}; }

    bool operator==(const StoredKey&) const = default;
};

// The key's `InternedKey`; the same key always gives the same number in one run.
// Integer keys take no lock. A poisoned interner stops with "key interner poisoned".
InternedKey intern_stored_key(const StoredKey& key);
inline InternedKey intern_pair(InternedKey left, InternedKey right)
{
    return intern_stored_key(StoredKey::pair(left, right));
}
// The key a number was interned from; nothing for a number never handed out.
std::optional<StoredKey> resolve_interned_key(InternedKey key);

// Per-thread node keys.
struct RowKey {
    std::uint32_t slot = 0;
    std::uint32_t generation = 0;
    bool is_root() const { return slot == 0 && generation == 0; }
    bool operator==(const RowKey&) const = default;
};

// A node named by its parent and an element: a table tag under the root, an
// `InternedKey` under a table, a field id under a row. Also the address that
// readers watch and writers announce (`WatchAddress`).
struct ChildRef {
    RowKey parent;
    std::uint64_t element = 0;
    bool operator==(const ChildRef&) const = default;
};
using WatchAddress = ChildRef;

struct ChildRefHash {
    std::size_t operator()(const ChildRef& r) const noexcept;
};

bool key_is_live(RowKey key);
// The node's key, creating the node when there is none.
RowKey intern_row_ref(ChildRef ref);
// The live node of `ref`, without creating anything.
std::optional<RowKey> find_node(ChildRef ref);
void pin_node(std::uint32_t slot);
// Releases the node when it may go, then its ancestors as far as they may go.
void release_node(RowKey key);
// Appends the parent's `ChildRef`, then the grandparent's, nearest first, below the root.
void node_ancestors(ChildRef ref, std::vector<ChildRef>& out);
// The node exists and has children or watches.
bool node_is_held(ChildRef ref);
inline bool reference_in_use(ChildRef ref) { return node_is_held(ref); }

// Inspection of a slot, for tests and diagnostics.
struct KeySlotInfo {
    ChildRef ref;
    std::uint32_t generation = 0;
    std::uint32_t child_count = 0;
    std::uint32_t watch_count = 0;
    bool occupied = false;
    bool pinned = false;
};
std::optional<KeySlotInfo> key_slot_info(std::uint32_t slot);

namespace detail {
// Runs `work` while holding the interner's write lock; a failure escaping it poisons
// the interner. For tests of the lock's behaviour.
void with_interner_write_locked(const std::function<void()>& work);
}  // namespace detail

}  // namespace zezi_model
