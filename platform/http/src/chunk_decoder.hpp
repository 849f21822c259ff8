#pragma once
// Removes chunked transfer coding from a request body written piece by piece.
// The body's writer frames it ("SIZE" CR LF data CR LF ..., "0" CR LF CR LF) and
// the connection frames it again on the wire, so the service takes the writer's
// framing off: one layer of framing reaches the server. Strict: no chunk
// extensions, no trailers, nothing after the last chunk.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zezi_platform::http {

class ChunkDecoder {
public:
    enum class Result : std::uint8_t { more, ended, bad };

    // Appends the data carried by `input` to `out`.
    Result feed(std::span<const std::byte> input, std::vector<std::byte>& out);

private:
    enum class State : std::uint8_t { size, size_lf, data, data_cr, data_lf, last_cr, last_lf, done, bad };
    State m_state = State::size;
    std::uint64_t m_size = 0;
    int m_digits = 0;
};

}  // namespace zezi_platform::http
