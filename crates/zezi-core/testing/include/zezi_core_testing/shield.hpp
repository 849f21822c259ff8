#pragma once
// A handler shield raised by a test: the program itself never raises one, so
// this is how a test checks what a piece does while one is up. The shield is up
// from construction to destruction; readers of `zezi::shield_active` re-run at
// both. UI thread only.

#include <cstdint>

namespace zezi::testing {

class ShieldUp {
public:
    ShieldUp();
    ~ShieldUp();
    ShieldUp(const ShieldUp&) = delete;
    ShieldUp& operator=(const ShieldUp&) = delete;

private:
    std::uint64_t m_id;
};

}  // namespace zezi::testing
