/*
 * Strips chunk framing with a state machine that keeps its place between calls, so a piece may end
 * anywhere, even inside a size line or between CR and LF. Payload is copied out as it arrives,
 * without waiting for its chunk to be complete. A refused byte leaves the decoder bad for good,
 * while payload decoded before it stays in the output.
 */
#include "chunk_decoder.hpp"

#include <algorithm>

namespace zezi_platform::http {

namespace {
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
}  // namespace

ChunkDecoder::Result ChunkDecoder::feed(std::span<const std::byte> input, std::vector<std::byte>& out) {
    std::size_t i = 0;
    while (i < input.size() && m_state != State::bad) {
        const auto c = static_cast<unsigned char>(input[i]);
        switch (m_state) {
        case State::size:
            // A CR counts only after a digit, so an empty size line reaches the hex test and is
            // refused.
            if (c == '\r' && m_digits > 0) {
                m_state = State::size_lf;
            } else if (const int v = hex_value(c); v >= 0 && m_digits < 16) {
                // "1a" gives 0 * 16 + 1 = 1, then 1 * 16 + 10 = 26. Sixteen digits fill the 64
                // bits exactly, so the digit limit rules out overflow.
                m_size = m_size * 16 + static_cast<std::uint64_t>(v);
                ++m_digits;
            } else {
                m_state = State::bad;
                break;
            }
            ++i;
            break;
        case State::size_lf:
            if (c != '\n') {
                m_state = State::bad;
                break;
            }
            m_state = m_size == 0 ? State::last_cr : State::data;
            ++i;
            break;
        case State::data: {
            // With 26 bytes owed and 10 at hand, 10 are copied and 16 stay owed for the next call.
            const std::size_t n = static_cast<std::size_t>(
                std::min<std::uint64_t>(m_size, input.size() - i));
            out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(i),
                       input.begin() + static_cast<std::ptrdiff_t>(i + n));
            i += n;
            m_size -= n;
            if (m_size == 0)
                m_state = State::data_cr;
            break;
        }
        case State::data_cr:
        case State::last_cr:
            if (c != '\r') {
                m_state = State::bad;
                break;
            }
            m_state = m_state == State::data_cr ? State::data_lf : State::last_lf;
            ++i;
            break;
        case State::data_lf:
            if (c != '\n') {
                m_state = State::bad;
                break;
            }
            m_state = State::size;
            // m_size has already counted down to 0 here, so only the digit count needs a reset.
            m_digits = 0;
            ++i;
            break;
        case State::last_lf:
            if (c != '\n') {
                m_state = State::bad;
                break;
            }
            m_state = State::done;
            ++i;
            break;
        case State::done:
            m_state = State::bad;  // bytes after the last chunk
            break;
        case State::bad:
            break;
        }
    }
    if (m_state == State::bad)
        return Result::bad;
    return m_state == State::done ? Result::ended : Result::more;
}

}  // namespace zezi_platform::http
