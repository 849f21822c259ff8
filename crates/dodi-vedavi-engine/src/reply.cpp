/*
 * Builds replies and turns them into text for the other side. A reply becomes one line of JSON in
 * which the error and the image text appear when they are set, or a bare failure when a text can't
 * be encoded. Binary data can be put into base64, a form that a JSON string can carry.
 */
#include "dodi_vedavi_engine/reply.hpp"

#include <nlohmann/json.hpp>

namespace dodi_vedavi_engine {

Reply reply_ok() { return Reply{.ok = true}; }

Reply reply_fail(std::string_view text, Retry retry)
{
    return Reply{.ok = false, .error = std::string(text), .retryable = retry == Retry::Yes};
}

std::string reply_line(const Reply& reply)
{
    const auto flag = [](bool value) { return value ? "true" : "false"; };
    try {
        std::string line = "{\"ok\":";
        line += flag(reply.ok);
        if (reply.error) line += ",\"error\":" + nlohmann::json(*reply.error).dump();
        line += ",\"retryable\":";
        line += flag(reply.retryable);
        if (reply.png_base64) line += ",\"png_base64\":" + nlohmann::json(*reply.png_base64).dump();
        line += ",\"screenshot_unsupported\":";
        line += flag(reply.screenshot_unsupported);
        line += "}\n";
        return line;
    } catch (const nlohmann::json::exception&) {
        // The JSON library throws on text that is not valid UTF-8; this fixed line still gives the
        // reader one complete answer.
        return "{\"ok\":false}\n";
    }
}

std::string base64_encode(std::span<const std::uint8_t> bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four characters for each started group of three: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6) out += alphabet[(group >> shift) & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One byte left gives two characters and `==`, two give three and `=`; absent bytes count
        // as zero bits.
        const std::uint32_t group = (bytes[i] << 16) | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += alphabet[(group >> 18) & 63];
        out += alphabet[(group >> 12) & 63];
        out += rest == 2 ? alphabet[(group >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

}  // namespace dodi_vedavi_engine
