/*
 * Checks the byte record that carries clipboard and drag data, along with the type names and URI
 * lists that go with it. The helpers build records by hand, byte by byte, so the writer is
 * compared with an independent layout and the reader can be given damaged input. A record is the
 * magic, an item count and a representation count, followed by entries of two lengths, type and
 * data. The later tests cover collecting a drop under limits and turning formats and paths into
 * text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "rivi_dadu_sys/zezi_xaml.h"
#include "shim/transfer_record.hpp"

namespace rivi_dadu_sys {
namespace {

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Lowest byte first, whatever the machine's own order: 300 is written as 2C 01 00 00.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A record header with the first item's representation count.
std::vector<std::uint8_t> header(std::uint32_t items, std::uint32_t representations)
{
    // The length is passed explicitly, so the view does not rely on a terminating zero in the
    // magic.
    std::vector<std::uint8_t> out = bytes({ZEZI_XAML_TRANSFER_MAGIC, ZEZI_XAML_TRANSFER_MAGIC_LEN});
    put_u32(out, items);
    put_u32(out, representations);
    return out;
}

// Both lengths come before both texts, so a reader knows the full size of an entry after 8 bytes.
void put_entry(std::vector<std::uint8_t>& out, std::string_view type, std::string_view data)
{
    put_u32(out, static_cast<std::uint32_t>(type.size()));
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), data.begin(), data.end());
}

RecordEntry entry(std::string type, std::string_view data) { return {std::move(type), bytes(data)}; }

TEST(TransferRecord, WritingGivesOneItemWithTheEntriesInOrder)
{
    std::vector<std::uint8_t> expected = header(1, 2);
    put_entry(expected, "text/plain", "hi");
    put_entry(expected, "image/png", "");
    const std::vector<RecordEntry> entries{entry("text/plain", "hi"), entry("image/png", "")};
    EXPECT_EQ(write_transfer_record(entries), expected);
    EXPECT_EQ(write_transfer_record({}), header(1, 0)) << "16 bytes, no representation";
    EXPECT_EQ(read_record_entries(write_transfer_record(entries)), entries);
    // Lengths past one byte read back whole.
    const std::string page(300, 'h');
    // 300 needs two length bytes; a reader or writer that handled only the lowest would see 44.
    const std::vector<RecordEntry> long_entries{entry("text/html", page), entry("text/plain", "hi")};
    EXPECT_EQ(read_record_entries(write_transfer_record(long_entries)), long_entries);
}

TEST(TransferRecord, ReadingForAnExportChecksOnlyWhatItReads)
{
    // All 256 bytes of the type are present, so only the limit on its length can reject this
    // record.
    std::vector<std::uint8_t> long_type = header(1, 1);
    put_entry(long_type, std::string(256, 'a'), "");
    std::vector<std::uint8_t> long_data = header(1, 1);
    put_u32(long_data, 10);
    // One byte more than 64 MiB (67108864).
    put_u32(long_data, 67108865);
    std::vector<std::uint8_t> past_end = header(1, 1);
    put_u32(past_end, 10);
    put_u32(past_end, 5);
    // The entry announces 10 + 5 = 15 bytes but only 12 follow. Its header is whole, which makes
    // this Invalid and not Truncated.
    past_end.resize(past_end.size() + 12);
    std::vector<std::uint8_t> cut_header = header(1, 2);
    put_entry(cut_header, "text/plain", "a");
    // The second entry has 7 of its 8 header bytes, so its lengths cannot be read.
    cut_header.resize(cut_header.size() + 7);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> record;
        std::optional<TransferError> error;
    };
    const Case cases[] = {
        {"15 bytes", std::vector<std::uint8_t>(15), TransferError::Truncated},
        {"type length 256", long_type, TransferError::Invalid},
        {"data length 67108865", long_data, TransferError::Invalid},
        {"past the end", past_end, TransferError::Invalid},
        {"inside a representation header", cut_header, TransferError::Truncated},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = read_record_entries(c.record);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
    EXPECT_EQ(transfer_error_text(TransferError::Truncated), "truncated transfer");
    EXPECT_EQ(transfer_error_text(TransferError::Invalid), "invalid transfer");
    EXPECT_EQ(transfer_error_text(TransferError::TooLarge), "transfer too large");

    // Neither the magic nor the item count is read, and a second item is ignored.
    std::vector<std::uint8_t> two_items = header(2, 1);
    // The damaged magic must not matter; the item count of 2 is likewise passed over, and reading
    // ends after the first item's single entry.
    two_items[0] = 'X';
    put_entry(two_items, "text/plain", "first");
    put_u32(two_items, 1);
    put_entry(two_items, "text/plain", "second");
    EXPECT_EQ(read_record_entries(two_items), (std::vector<RecordEntry>{entry("text/plain", "first")}));
}

TEST(TransferRecord, AnExportTakesTheFirst32Representations)
{
    // More than 32 entries is no error when reading: the rest are dropped, and the last one kept
    // is number 31, counted from 0.
    std::vector<std::uint8_t> record = header(1, 40);
    for (int i = 0; i < 40; ++i) put_entry(record, "a/t" + std::to_string(i), "x");
    const auto read = read_record_entries(record);
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), 32u);
    EXPECT_EQ(read->back().type, "a/t31");
}

TEST(TransferRecord, CollectingADropKeepsTheFirstOfEachTypeWithinTheLimits)
{
    RecordCollector files;
    files.add("text/uri-list", bytes("file:///a\r\n"));
    // A repeated type reports success, yet its bytes are discarded; the record below still holds
    // the file line added first.
    EXPECT_TRUE(files.add_offered("text/uri-list", bytes("other")));
    EXPECT_TRUE(files.add_offered("text/plain", bytes("hi")));
    EXPECT_EQ(files.record(), write_transfer_record(std::vector<RecordEntry>{entry("text/uri-list", "file:///a\r\n"),
                                                                              entry("text/plain", "hi")}));

    RecordCollector many;
    for (int i = 0; i < 32; ++i) ASSERT_TRUE(many.add_offered("a/t" + std::to_string(i), {}));
    // Unlike reading, collecting refuses the 33rd type with an error.
    const auto too_many = many.add_offered("a/t32", {});
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error(), TransferError::TooLarge);

    RecordCollector big;
    // The limit is inclusive and counts data, not headers or type names; after it is filled
    // exactly, one more byte is refused.
    EXPECT_TRUE(big.add_offered("a/big", std::vector<std::uint8_t>(ZEZI_XAML_TRANSFER_MAX_BYTES)));
    EXPECT_FALSE(big.add_offered("a/more", {1}));
}

TEST(TransferRecord, FormatNamesBecomeRecordTypes)
{
    struct Case {
        std::string format;
        std::optional<std::string> type;
    };
    // Parameters after ";" and the space before it are removed. "a/" plus 254 letters makes 256
    // characters, a length the record reader also rejects. The record's own format yields no type,
    // so a record is not nested inside another.
    const Case cases[] = {
        {"text/plain", "text/plain"},
        {"text/plain;charset=utf-8", "text/plain"},
        {"text/html ; charset=utf-8", "text/html"},
        {"UTF8_STRING", std::nullopt},
        {"", std::nullopt},
        {"a/" + std::string(254, 'x'), std::nullopt},
        {ZEZI_XAML_TRANSFER_FORMAT, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(record_type_of(c.format), c.type);
    }
}

TEST(TransferRecord, TheFormatsTextListsEveryOfferAndKeepsRepeats)
{
    const std::vector<std::string> types{"text/uri-list", "text/plain;charset=utf-8"};
    // The types named by the flags are appended even when already listed, hence the second
    // "text/uri-list".
    EXPECT_EQ(formats_text(types, true, false, true), "text/uri-list\ntext/plain;charset=utf-8\ntext/uri-list\ntext/plain\n");
    EXPECT_EQ(formats_text({}, false, true, false), "image/png\n");
    EXPECT_EQ(formats_text({}, false, false, false), "");
}

TEST(TransferRecord, FileUriLinesAndUriListLines)
{
    // Escaping works on UTF-8 bytes, so "ö" becomes the two escapes %C3%B6; slashes stay as path
    // separators.
    EXPECT_EQ(file_uri_line("/data/Report 1/Größe.txt"), "file:///data/Report%201/Gr%C3%B6%C3%9Fe.txt\r\n");
    // "#", "?" and "%" must be escaped, or the path would be read as a fragment, a query or an
    // escape.
    EXPECT_EQ(file_uri_line("/a-b_c.d~e:f#?%"), "file:///a-b_c.d~e:f%23%3F%25\r\n");
    // Lines may end in CR LF, in LF or at the end of the data; comments and empty lines are
    // skipped, and URIs other than files are kept.
    EXPECT_EQ(uri_list_lines(bytes("file:///a\r\n# note\r\n\r\nhttp://x/y\nfile:///b")),
              (std::vector<std::string>{"file:///a", "http://x/y", "file:///b"}));
    EXPECT_TRUE(uri_list_lines({}).empty());
}

}  // namespace
}  // namespace rivi_dadu_sys
