/*
 * Feeds chunked transfer-encoding text to ChunkDecoder and checks the decoded bytes and the result
 * of each feed() call. A decoder keeps its state between calls and appends to the caller's vector,
 * so a body may arrive in several parts. Each scenario starts with a fresh decoder.
 */
#include "chunk_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zezi_platform::http {
namespace {

// Only a view: the characters must outlive the feed() call that reads them.
std::span<const std::byte> bytes(std::string_view s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

std::string text(const std::vector<std::byte>& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

TEST(ChunkDecoderTest, DecodesPiecesSplitAnywhere) {
    const std::string body = "4\r\nWiki\r\n10\r\npedia in\r\nchunks\r\n0\r\n\r\n";
    // Splits the 36-byte body at each position, both ends included, so that a cut can fall inside
    // a size, a CRLF or the data. At split 36 the first call already ends the body, and the empty
    // second call must still report `ended`. The size "10" is hexadecimal: "pedia in", CRLF and
    // "chunks" make 8 + 2 + 6 = 16 bytes, so a CRLF inside the data is not framing.
    for (std::size_t split = 0; split <= body.size(); ++split) {
        SCOPED_TRACE(split);
        ChunkDecoder decoder;
        std::vector<std::byte> out;
        const auto first = decoder.feed(bytes(std::string_view(body).substr(0, split)), out);
        EXPECT_EQ(first, split == body.size() ? ChunkDecoder::Result::ended : ChunkDecoder::Result::more);
        EXPECT_EQ(decoder.feed(bytes(std::string_view(body).substr(split)), out), ChunkDecoder::Result::ended);
        EXPECT_EQ(text(out), "Wikipedia in\r\nchunks");
    }
}

TEST(ChunkDecoderTest, UppercaseSizesOfFullPieces) {
    ChunkDecoder decoder;
    std::vector<std::byte> out;
    // Hexadecimal 10000 is 65536. The piece is complete, but the result stays `more` until the
    // zero-size chunk arrives.
    const std::string piece = "10000\r\n" + std::string(65536, 'p') + "\r\n";
    EXPECT_EQ(decoder.feed(bytes(piece), out), ChunkDecoder::Result::more);
    EXPECT_EQ(out.size(), 65536u);
    EXPECT_EQ(decoder.feed(bytes("0\r\n\r\n"), out), ChunkDecoder::Result::ended);
}

TEST(ChunkDecoderTest, RejectsBrokenFraming) {
    // In order: data longer than its size, a non-hex size, an empty size line, a chunk extension,
    // a bare LF, a trailer field, bytes after the end, and a 17-digit size that needs 65 bits.
    for (std::string_view body : {"5\r\nhello world\r\n", "x\r\n", "\r\n", "5;ext=1\r\nhello\r\n", "5\nhello\r\n",
                                  "0\r\nTrailer: x\r\n\r\n", "0\r\n\r\nmore", "12345678901234567\r\n"}) {
        SCOPED_TRACE(body);
        ChunkDecoder decoder;
        std::vector<std::byte> out;
        EXPECT_EQ(decoder.feed(bytes(body), out), ChunkDecoder::Result::bad);
    }
}

}  // namespace
}  // namespace zezi_platform::http
