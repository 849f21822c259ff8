/*
 * Parses and builds WebSocket frames and the small values that go with them: masks, handshake keys
 * and close payloads. Nothing is kept between calls; parsing reads the caller's buffer from its
 * start, so the caller repeats the call with more bytes when it gets nothing back.
 */
#include "ws_frame.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <zezi_base/panic.hpp>

namespace zezi_platform::http::ws {

// An empty result means only that more bytes are needed. Reserved bits, opcodes and the mask flag
// are reported as found and left for the caller to judge, and the payload need not have arrived
// yet.
std::optional<FrameHeader> parse_header(std::span<const std::byte> bytes) {
    if (bytes.size() < 2)
        return std::nullopt;
    auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    FrameHeader h;
    h.fin = (at(0) & 0x80) != 0;
    h.rsv = at(0) & 0x70;
    h.opcode = at(0) & 0x0F;
    h.masked = (at(1) & 0x80) != 0;
    std::size_t pos = 2;
    const std::uint8_t len7 = at(1) & 0x7F;
    if (len7 < 126) {
        h.length = len7;
    } else {
        const std::size_t n = len7 == 126 ? 2 : 8;
        if (bytes.size() < pos + n)
            return std::nullopt;
        // Big-endian: the bytes 0x01 0x00 make (1 << 8) | 0 = 256.
        for (std::size_t i = 0; i < n; ++i)
            h.length = (h.length << 8) | at(pos + i);
        pos += n;
    }
    if (h.masked) {
        if (bytes.size() < pos + 4)
            return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i)
            h.mask[i] = at(pos + i);
        pos += 4;
    }
    h.header_size = pos;
    return h;
}

void append_frame(std::vector<std::byte>& out, std::uint8_t opcode, bool fin,
                  std::span<const std::byte> payload, const std::array<std::uint8_t, 4>& mask) {
    auto push = [&](std::uint8_t b) { out.push_back(static_cast<std::byte>(b)); };
    push(static_cast<std::uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0F)));
    const std::uint64_t n = payload.size();
    if (n < 126) {
        push(static_cast<std::uint8_t>(0x80 | n));
    } else if (n <= 0xFFFF) {
        push(0x80 | 126);
        push(static_cast<std::uint8_t>(n >> 8));
        push(static_cast<std::uint8_t>(n));
    } else {
        push(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            push(static_cast<std::uint8_t>(n >> shift));
    }
    for (auto b : mask)
        push(b);
    // The mask is indexed from the payload's first byte, so whatever `out` held before the frame
    // does not shift it.
    const std::size_t start = out.size();
    out.resize(start + payload.size());
    for (std::size_t i = 0; i < payload.size(); ++i)
        out[start + i] = payload[i] ^ static_cast<std::byte>(mask[i % 4]);
}

std::array<std::uint8_t, 4> random_mask() {
    std::array<std::uint8_t, 4> mask{};
    ZEZI_CHECK(RAND_bytes(mask.data(), static_cast<int>(mask.size())) == 1);
    return mask;
}

namespace {
std::string base64(const unsigned char* data, int length) {
    // Base64 makes 4 characters of every 3 bytes begun: 16 bytes give 24, 20 give 28.
    // EVP_EncodeBlock also writes a NUL, which lands on the string's own terminator.
    std::string out(static_cast<std::size_t>(4 * ((length + 2) / 3)), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, length);
    out.resize(static_cast<std::size_t>(n));
    return out;
}
}  // namespace

std::string new_key() {
    unsigned char nonce[16];
    ZEZI_CHECK(RAND_bytes(nonce, sizeof nonce) == 1);
    return base64(nonce, sizeof nonce);
}

std::string accept_for(std::string_view key) {
    // The key is hashed as its base64 text, not decoded, followed by the fixed GUID of RFC 6455.
    std::string text(key);
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return base64(digest, SHA_DIGEST_LENGTH);
}

std::vector<std::byte> close_payload(std::uint16_t code, std::string_view reason) {
    std::vector<std::byte> out;
    // Code 1000 becomes 0x03 0xE8.
    out.push_back(static_cast<std::byte>(code >> 8));
    out.push_back(static_cast<std::byte>(code & 0xFF));
    for (char c : reason)
        out.push_back(static_cast<std::byte>(c));
    return out;
}

}  // namespace zezi_platform::http::ws
