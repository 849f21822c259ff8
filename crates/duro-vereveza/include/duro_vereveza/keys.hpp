#pragma once
// Generational keys of the reactive runtime. A key is (version, index) into a slot
// arena; it stays a harmless value after its entry is gone: a stale key finds
// nothing. Keys are meaningful only on the thread whose runtime issued them.

#include <cstdint>

namespace duro_vereveza {

// Names a signal, trigger or effect node. Version 0 never names a node; the
// observer stack uses it as the null frame.
struct ReactiveKey {
    std::uint32_t version = 0;
    std::uint32_t index = 0;
    friend bool operator==(const ReactiveKey&, const ReactiveKey&) = default;
};

// Names an owner (a reactive scope).
struct OwnerKey {
    std::uint32_t version = 0;
    std::uint32_t index = 0;
    friend bool operator==(const OwnerKey&, const OwnerKey&) = default;
};

// The parent of every root owner; never names an owner.
inline constexpr OwnerKey kNullOwner{1, 0xFFFF'FFFFu};

// The observer-stack frame that makes reads untracked.
inline constexpr ReactiveKey kNullFrame{0, 0};

}  // namespace duro_vereveza
