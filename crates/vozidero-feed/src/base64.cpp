/*
 * Turns base64 text into bytes by first copying it without white space while checking alphabet,
 * padding and length, then handing the padded copy to OpenSSL, so that bad text gives no value
 * while blank text gives an empty string.
 */
#include "base64.hpp"

#include <limits>
#include <memory>

#include <openssl/evp.h>

namespace vozidero_feed {

namespace {

struct EncodeCtxFree {
    void operator()(EVP_ENCODE_CTX* ctx) const { EVP_ENCODE_CTX_free(ctx); }
};

bool is_base64_char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view text)
{
    // OpenSSL's decoder is PEM's: it takes "-" for the end of the data and wants the
    // padding. So it gets the characters alone, checked and padded.
    std::string packed;
    packed.reserve(text.size() + 3);
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f') continue;
        if (c == '=') {
            ++padding;
        } else if (!is_base64_char(c) || padding > 0) {
            // Either a character outside the alphabet or one after a "=", which may only end the
            // text: "QQ==QQ==" is refused.
            return std::nullopt;
        }
        packed.push_back(c);
    }
    if (padding > 2) return std::nullopt;
    // One character beyond a multiple of four carries six bits, too few for a byte.
    if (packed.size() % 4 == 1) return std::nullopt;
    while (packed.size() % 4 != 0) packed.push_back('=');
    if (packed.empty()) return std::string();
    if (packed.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return std::nullopt;

    const std::unique_ptr<EVP_ENCODE_CTX, EncodeCtxFree> ctx(EVP_ENCODE_CTX_new());
    if (!ctx) return std::nullopt;
    EVP_DecodeInit(ctx.get());
    std::string out(packed.size() / 4 * 3, '\0');
    auto* bytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int tail = 0;
    if (EVP_DecodeUpdate(ctx.get(), bytes, &written, reinterpret_cast<const unsigned char*>(packed.data()),
                         static_cast<int>(packed.size())) < 0 ||
        EVP_DecodeFinal(ctx.get(), bytes + written, &tail) < 0) {
        return std::nullopt;
    }
    // The buffer has room for three bytes per group, but padding yields fewer: "QQ==" reserves
    // three and keeps one.
    out.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(tail));
    return out;
}

}  // namespace vozidero_feed
