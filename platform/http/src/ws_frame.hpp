#pragma once
// WebSocket framing (RFC 6455) on the client side: frames we send are masked,
// frames we receive must not be.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zezi_platform::http::ws {

enum Opcode : std::uint8_t {
    continuation = 0x0,
    text = 0x1,
    binary = 0x2,
    close = 0x8,
    ping = 0x9,
    pong = 0xA,
};

inline bool is_control(std::uint8_t opcode) { return (opcode & 0x8) != 0; }

struct FrameHeader {
    bool fin = true;
    std::uint8_t rsv = 0;       // the three reserved bits, unshifted
    std::uint8_t opcode = 0;
    bool masked = false;
    std::uint64_t length = 0;
    std::array<std::uint8_t, 4> mask{};
    std::size_t header_size = 0;
};

// The header at the start of `bytes`, or nothing while it is incomplete.
std::optional<FrameHeader> parse_header(std::span<const std::byte> bytes);

// Appends one masked frame to `out`.
void append_frame(std::vector<std::byte>& out, std::uint8_t opcode, bool fin,
                  std::span<const std::byte> payload, const std::array<std::uint8_t, 4>& mask);

std::array<std::uint8_t, 4> random_mask();

// Sec-WebSocket-Key: 16 random bytes in base64.
std::string new_key();
// The Sec-WebSocket-Accept a server must answer `key` with.
std::string accept_for(std::string_view key);

// A close frame's payload: the code in network order, then the reason.
std::vector<std::byte> close_payload(std::uint16_t code, std::string_view reason);

}  // namespace zezi_platform::http::ws
