/*
 * Checks the digest, Base64 and hex helpers against fixed pairs of input and output. Digests are
 * compared through `hex_lower`, so a fault in the hex conversion would fail the digest cases as
 * well.
 */
#include "zezi_part_http/crypto.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zezi_http {
namespace {

struct DigestVector {
    std::string input;
    std::string md5;
    std::string sha256;
};

TEST(Crypto, DigestsMatchTheStandardVectors)
{
    std::vector<DigestVector> const cases = {
        {"", "d41d8cd98f00b204e9800998ecf8427e",
         "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
         "f7846f55cf23e14eebeab5b4e1550cad5b509e3348fbc4efa3a1413d393cb650"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(hex_lower(md5(c.input)), c.md5);
        EXPECT_EQ(hex_lower(sha256(c.input)), c.sha256);
    }
}

TEST(Crypto, Base64UsesTheStandardAlphabetWithPadding)
{
    // The last row reaches the two alphabet characters that are neither letters nor digits: fb ff
    // bf splits into the six-bit values 62, 63, 62, 63, which give "+/+/".
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {std::string("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (auto const& [input, expected] : cases) {
        SCOPED_TRACE(input);
        EXPECT_EQ(base64_encode(input), expected);
    }
}

TEST(Crypto, HexIsLowerCaseTwoDigitsPerByte)
{
    // 0x00 and 0x0f need their leading zero kept; 0xa0 and 0xff need their letters in lower case.
    std::vector<std::uint8_t> const bytes = {0x00, 0x0f, 0xa0, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000fa0ff");
    EXPECT_EQ(hex_lower(std::span<std::uint8_t const>{}), "");
}

}  // namespace
}  // namespace zezi_http
