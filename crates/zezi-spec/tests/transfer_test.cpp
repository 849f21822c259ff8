#include "zezi_spec/transfer.hpp"

#include <gtest/gtest.h>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace {

using namespace zezi_spec;

Representation rep(std::string mime, std::string data)
{
    return Representation{std::move(mime), std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end())};
}

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A record written by hand, the way the host writes one.
std::vector<std::uint8_t> record(std::vector<std::vector<std::pair<std::string, std::string>>> items)
{
    std::vector<std::uint8_t> out = bytes({ZEZI_XAML_TRANSFER_MAGIC, ZEZI_XAML_TRANSFER_MAGIC_LEN});
    put_u32(out, static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) {
        put_u32(out, static_cast<std::uint32_t>(item.size()));
        for (const auto& [type, data] : item) {
            put_u32(out, static_cast<std::uint32_t>(type.size()));
            put_u32(out, static_cast<std::uint32_t>(data.size()));
            out.insert(out.end(), type.begin(), type.end());
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

TEST(Transfer, MimeTypes)
{
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"text/plain", true},         {"image/png", true},   {"application/vnd.a+b", true},
        {"text/plain; charset=utf-8", false}, {"text", false}, {"/plain", false},
        {"text/", false},             {"a/b/c", false},      {"", false},
        {"a/" + std::string(253, 'x'), true}, {"a/" + std::string(254, 'x'), false}, {"text/pl ain", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_valid_mime_type(c.text), c.valid);
    }
}

TEST(Transfer, RoundTripUsesTheHostsMagic)
{
    const std::vector<TransferItem> items{{{rep("text/plain", "hello"), rep("image/png", "")}},
                                          {{rep("text/uri-list", "file:///a\r\n")}}};
    const auto encoded = encode_transfer(items);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(*encoded, record({{{"text/plain", "hello"}, {"image/png", ""}}, {{"text/uri-list", "file:///a\r\n"}}}));
    const auto decoded = decode_transfer(*encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[0].representations[0].mime, "text/plain");
    EXPECT_EQ(*(*decoded)[0].representations[0].data, bytes("hello"));
    EXPECT_TRUE((*decoded)[0].representations[1].data->empty());
    EXPECT_EQ(distinct_mime_types({{{rep("text/plain", "")}}, {{rep("text/plain", ""), rep("image/png", "")}}}),
              (std::vector<std::string>{"text/plain", "image/png"}));
}

TEST(Transfer, BrokenRecordsAreRefusedWhole)
{
    std::vector<std::uint8_t> trailing = record({{{"text/plain", "x"}}});
    trailing.push_back(0);
    std::vector<std::uint8_t> old_magic = bytes("QUENDND\x01");
    put_u32(old_magic, 1);
    std::vector<std::uint8_t> cut = record({{{"text/plain", "abc"}}});
    cut.pop_back();
    const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
        {"header only", record({})},
        {"trailing byte", trailing},
        {"other magic", old_magic},
        {"cut data", cut},
        {"repeated type", record({{{"text/plain", "a"}, {"text/plain", "b"}}})},
        {"private format", record({{{ZEZI_XAML_TRANSFER_FORMAT, "a"}}})},
        {"parameters", record({{{"text/plain;charset=utf-8", "a"}}})},
        {"empty item", record({{}})},
        {"short", bytes("QUEDND")},
    };
    for (const auto& [name, data] : cases) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(decode_transfer(data));
    }
    EXPECT_TRUE(decode_transfer(record({{{"text/plain", ""}}})));
}

TEST(Transfer, EncodingKeepsTheLimits)
{
    EXPECT_FALSE(encode_transfer({}));
    EXPECT_FALSE(encode_transfer({TransferItem{}}));
    EXPECT_FALSE(encode_transfer({{{rep("text/plain", "a"), rep("text/plain", "b")}}}));
    EXPECT_FALSE(encode_transfer({{{rep(ZEZI_XAML_TRANSFER_FORMAT, "a")}}}));
    EXPECT_FALSE(encode_transfer(std::vector<TransferItem>(257, TransferItem{{rep("text/plain", "")}})));
    TransferItem wide;
    for (int i = 0; i < 33; ++i) wide.representations.push_back(rep("a/b" + std::to_string(i), ""));
    EXPECT_FALSE(encode_transfer({wide}));
    wide.representations.pop_back();
    EXPECT_TRUE(encode_transfer({wide}));
}

TEST(Transfer, FileUriLists)
{
    using Paths = std::optional<std::vector<std::string>>;
    struct Case {
        const char* text;
        Paths paths;
    };
    const Case cases[] = {
        {"file:///home/a%20b.txt\r\n", Paths{{"/home/a b.txt"}}},
        {"# comment\nfile://localhost/tmp/x\n\n", Paths{{"/tmp/x"}}},
        {"file:///a:b/file", Paths{{"/a:b/file"}}},
        {"file:///C:/My%20Files/a.txt", Paths{{"/C:/My Files/a.txt"}}},
        {"file://server/share/a.txt", std::nullopt},
        {"file:///a.txt#x", std::nullopt},
        {"file:///a?b", std::nullopt},
        {"file:///a%2", std::nullopt},
        {"file:///a%zz", std::nullopt},
        {"file:///a%00", std::nullopt},
        {"file:///a%ff", std::nullopt},
        {"http://x/a", std::nullopt},
        {"file://", std::nullopt},
        {"# only a comment\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_file_uri_list(bytes(c.text)), c.paths);
    }
    std::string many;
    for (int i = 0; i < 257; ++i) many += "file:///f" + std::to_string(i) + "\n";
    EXPECT_FALSE(parse_file_uri_list(bytes(many)));
}

}  // namespace
