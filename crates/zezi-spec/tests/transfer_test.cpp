/*
 * Tests the transfer record codec, the MIME type and file URI list parsers, and the drop target
 * protocol. The codec tests build expected bytes with `record`, which writes the layout without
 * calling the encoder, so a layout mistake shared by encoder and decoder still shows. Bad input is
 * expected to be refused as a whole, with no partial result. The drop tests pass a `query` to a
 * `RecordingTarget`, whose callables count the questions and log the drops, so both the returned
 * answer and the calls made can be checked.
 */
#include "zezi_spec/transfer.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "rivi_dadu_sys/zezi_xaml.h"

namespace {

using namespace zezi_spec;

Representation rep(std::string mime, std::string data)
{
    return Representation{std::move(mime), std::make_shared<const std::vector<std::uint8_t>>(data.begin(), data.end())};
}

// The braces pick the iterator-range constructor, since a character iterator does not convert to a
// byte element.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Appends `v` as four bytes, least significant first, whatever the machine's own byte order: 258
// becomes 02 01 00 00.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A record written by hand, the way the host writes one.
std::vector<std::uint8_t> record(std::vector<std::vector<std::pair<std::string, std::string>>> items)
{
    // The length is passed explicitly, so the magic's extent does not depend on a terminating NUL.
    std::vector<std::uint8_t> out = bytes({ZEZI_XAML_TRANSFER_MAGIC, ZEZI_XAML_TRANSFER_MAGIC_LEN});
    put_u32(out, static_cast<std::uint32_t>(items.size()));
    for (const auto& item : items) {
        put_u32(out, static_cast<std::uint32_t>(item.size()));
        for (const auto& [type, data] : item) {
            // Both lengths come before both payloads. After the magic, one item holding
            // "text/plain" with "x" takes 4 bytes for the item count, 4 for the representation
            // count, 8 for the lengths and 10 + 1 for the contents, 27 in total.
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
    // Exactly one slash with text on both sides is required, and parameters and spaces are
    // refused. The two long rows fix the length limit: "a/" plus 253 characters is 255 and passes,
    // one more fails.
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
    // An empty payload survives the round trip as a present, empty buffer; the pointer is
    // dereferenced here, so it must not be null.
    EXPECT_TRUE((*decoded)[0].representations[1].data->empty());
    // A type found in several items is listed once, at the place where it first appeared.
    EXPECT_EQ(distinct_mime_types({{{rep("text/plain", "")}}, {{rep("text/plain", ""), rep("image/png", "")}}}),
              (std::vector<std::string>{"text/plain", "image/png"}));
}

TEST(Transfer, BrokenRecordsAreRefusedWhole)
{
    std::vector<std::uint8_t> trailing = record({{{"text/plain", "x"}}});
    // The decoder must consume the record exactly, so one spare byte after a complete record
    // refuses it.
    trailing.push_back(0);
    std::vector<std::uint8_t> old_magic = bytes("QUENDND\x01");
    put_u32(old_magic, 1);
    std::vector<std::uint8_t> cut = record({{{"text/plain", "abc"}}});
    // The stored data length still says 3 while just 2 bytes remain.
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
    // The smallest well-formed record from the same helper decodes, even with empty data, which
    // shows that the helper's layout is not what caused the refusals above.
    EXPECT_TRUE(decode_transfer(record({{{"text/plain", ""}}})));
}

TEST(Transfer, EncodingKeepsTheLimits)
{
    EXPECT_FALSE(encode_transfer({}));
    EXPECT_FALSE(encode_transfer({TransferItem{}}));
    EXPECT_FALSE(encode_transfer({{{rep("text/plain", "a"), rep("text/plain", "b")}}}));
    EXPECT_FALSE(encode_transfer({{{rep(ZEZI_XAML_TRANSFER_FORMAT, "a")}}}));
    // Each of the 257 items would be valid alone, so the refusal comes from their number.
    EXPECT_FALSE(encode_transfer(std::vector<TransferItem>(257, TransferItem{{rep("text/plain", "")}})));
    TransferItem wide;
    // The numbered types are all different, which keeps the duplicate rule from causing the
    // refusal: 33 representations are too many.
    for (int i = 0; i < 33; ++i) wide.representations.push_back(rep("a/b" + std::to_string(i), ""));
    EXPECT_FALSE(encode_transfer({wide}));
    // Leaves 32, the largest number of representations an item may have.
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
    // Comments and blank lines are skipped, the host may be empty or "localhost", and escapes are
    // decoded, so "a%20b.txt" becomes "a b.txt". A drive path keeps its leading slash. A query, a
    // fragment, a broken escape, an escaped NUL or the byte FF, which cannot occur in UTF-8,
    // refuses the list. A list without a single URI gives no value rather than an empty vector.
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
    // Every line is a valid URI by itself; 257 of them exceed what a list may hold.
    for (int i = 0; i < 257; ++i) many += "file:///f" + std::to_string(i) + "\n";
    EXPECT_FALSE(parse_file_uri_list(bytes(many)));
}

// A drop target whose accept callable answers `answer` and whose drop callable
// records what it got and answers `taken`.
struct RecordingTarget {
    DropOperation answer = DropOperation::Copy;
    bool taken = true;
    std::vector<std::string> dropped;  // "mime@x,y op session" per call
    int asked = 0;

    // The callables capture `this`, so the RecordingTarget must stay alive and in place for as
    // long as the returned target is used.
    DropTarget target()
    {
        return DropTarget{{"text/plain"},
                          std::make_shared<const std::function<DropOperation(const DropQuery&)>>(
                              [this](const DropQuery&) { return ++asked, answer; }),
                          std::make_shared<const std::function<bool(std::vector<TransferItem>, double, double,
                                                                    DropOperation, bool)>>(
                              [this](std::vector<TransferItem> items, double x, double y, DropOperation op, bool same) {
                                  // `at` throws on an empty list, so a drop delivered without
                                  // items fails the test instead of reading out of bounds.
                                  dropped.push_back(items.at(0).representations.at(0).mime + "@" +
                                                    std::to_string(int(x)) + "," + std::to_string(int(y)) + " " +
                                                    std::to_string(int(op)) + " " + std::to_string(int(same)));
                                  return taken;
                              })};
    }
};

DropQuery query(std::vector<DropOperation> operations, bool same_session = false)
{
    return DropQuery{{"text/plain"}, std::move(operations), 3, 4, same_session};
}

TEST(Transfer, TheAcceptedOperationMustBeOneTheDragAllows)
{
    struct Case {
        const char* name;
        DropOperation answer;
        std::vector<DropOperation> allowed;
        DropOperation expected;
    };
    // The target's answer counts just when the drag offers it. In the last row the target answers
    // with operation 2 while Copy alone is offered, and the result is None, not a fallback to
    // Copy.
    const Case cases[] = {
        {"copy allowed", DropOperation::Copy, {DropOperation::Copy}, DropOperation::Copy},
        {"nothing allowed", DropOperation::Copy, {}, DropOperation::None},
        {"target refuses", DropOperation::None, {DropOperation::Copy}, DropOperation::None},
        {"an operation not offered", DropOperation{2}, {DropOperation::Copy}, DropOperation::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingTarget t{c.answer};
        EXPECT_EQ(accept_operation(t.target(), query(c.allowed)), c.expected);
    }
    // A target without an accept callable refuses, even though Copy is offered.
    EXPECT_EQ(accept_operation(DropTarget{{"text/plain"}, nullptr, nullptr}, query({DropOperation::Copy})),
              DropOperation::None);
}

TEST(Transfer, DeliveringADropAsksFirstThenHandsOverTheItems)
{
    const std::vector<TransferItem> items{{{rep("text/plain", "hi")}}};
    RecordingTarget taking;
    EXPECT_TRUE(deliver_drop(taking.target(), query({DropOperation::Copy}, true), items));
    EXPECT_EQ(taking.asked, 1);
    // Position 3,4 comes from `query`; the first 1 is the Copy operation and the second is the
    // same-session flag passed as true.
    EXPECT_EQ(taking.dropped, (std::vector<std::string>{"text/plain@3,4 1 1"}));

    // Accepts the operation but returns false from the drop itself, so the callable runs once and
    // the delivery still reports failure.
    RecordingTarget declining{DropOperation::Copy, false};
    EXPECT_FALSE(deliver_drop(declining.target(), query({DropOperation::Copy}), items));
    EXPECT_EQ(declining.dropped.size(), 1u) << "the drop callable's own answer is returned";

    RecordingTarget refusing{DropOperation::None};
    EXPECT_FALSE(deliver_drop(refusing.target(), query({DropOperation::Copy}), items));
    // A refusal at the accept step must keep the items from ever reaching the drop callable.
    EXPECT_TRUE(refusing.dropped.empty());

    RecordingTarget no_callable;
    DropTarget without_drop = no_callable.target();
    // The accept callable stays in place and would allow Copy, so the missing drop callable alone
    // makes the delivery return false.
    without_drop.on_drop = nullptr;
    EXPECT_FALSE(deliver_drop(without_drop, query({DropOperation::Copy}), items));
}

}  // namespace
