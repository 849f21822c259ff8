/*
 * Tests three groups of functions that work on raw bytes or delimited text. The image tests build
 * small headers by hand and check format and pixel size separately, since a format can be known
 * when the size isn't. The dialog tests cover both directions: specs flattened into separated
 * strings, and result codes turned back into typed values. The font test feeds in a list with many
 * malformed entries and checks which families and faces survive.
 */
#include <gtest/gtest.h>

#include "zezi_spec/font_families.hpp"
#include "zezi_spec/image_probe.hpp"
#include "zezi_spec/present_texts.hpp"

namespace {

using namespace zezi_spec;
using namespace std::string_view_literals;

// Taking ints lets callers write values such as 0x89 and 0 without a cast on each one.
std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// Overwrites bytes at an offset in a copy, growing it with zeros if it is too short. A test can
// therefore set just the fields it needs and leave the gap zeroed.
std::vector<std::uint8_t> with(std::vector<std::uint8_t> data, std::size_t at, std::initializer_list<int> values)
{
    if (data.size() < at + values.size()) data.resize(at + values.size());
    for (int v : values) data[at++] = static_cast<std::uint8_t>(v);
    return data;
}

// Inputs with embedded zero bytes need the sv suffix at the call, because a plain literal would
// end at the first zero.
std::vector<std::uint8_t> text(std::string_view s) { return {s.begin(), s.end()}; }

TEST(ImageProbe, FormatsAndSizes)
{
    const auto png = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A});
    const auto jpeg_head = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0, 0});
    // APP0 (length 4), DHT (C4, length 4), then a progressive frame C2.
    const auto jpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 0, 0, 0xFF, 0xC4, 0, 4, 0, 0, 0xFF, 0xC2, 0, 17, 8, 0x01,
                             0xE0, 0x02, 0x80, 3, 0, 0, 0, 0});
    auto webp = with(text("RIFF\0\0\0\0WEBPVP8X"sv), 16, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // Extended WebP stores each side minus one in three little-endian bytes: 0x77F is 1919, giving
    // 1920, and 0x437 is 1079, giving 1080.
    webp = with(webp, 24, {0x7F, 0x07, 0x00, 0x37, 0x04, 0x00});
    auto lossless = with(text("RIFF\0\0\0\0WEBPVP8L"sv), 16, {0, 0, 0, 0, 0, 0x2F, 0, 0, 0, 0});
    // Both sides are packed as 14-bit values minus one: the low bits of 0x0007C063 hold 99, and
    // the next 14 hold 31.
    lossless = with(lossless, 21, {0x63, 0xC0, 0x07, 0x00});  // 100 by 32
    auto lossy = with(text("RIFF\0\0\0\0WEBPVP8 "sv), 16, {});
    // 0xC140 keeps only its low 14 bits, 0x140, which is 320.
    lossy = with(lossy, 26, {0x40, 0xC1, 0x20, 0x00});  // 320 (top bits dropped) by 32
    // The height is a signed 32-bit value; 0xFFFFFF9C is -100 and is reported as 100.
    auto bmp = with(text("BM"), 18, {0x10, 0, 0, 0, 0x9C, 0xFF, 0xFF, 0xFF});  // 16 by -100
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        ImageFormat format;
        std::optional<PixelSize> size;
    };
    // PNG sizes are big-endian, so 0, 0, 1, 0 is 256, while GIF sizes are little-endian, so 0x20,
    // 0x01 is 288. The short GIF stops one byte before the end of its height, so it keeps its
    // format but has no size. In the progressive JPEG, the C4 segment must be skipped although its
    // code lies among the frame codes; height then comes before width, 0x01E0 by 0x0280.
    const Case cases[] = {
        {"png signature only", png, ImageFormat::Png, std::nullopt},
        {"png header", with(png, 16, {0, 0, 1, 0, 0, 0, 0, 200}), ImageFormat::Png, PixelSize{256, 200}},
        {"BM alone", text("BM"), ImageFormat::Bmp, std::nullopt},
        {"bmp bottom-up", bmp, ImageFormat::Bmp, PixelSize{16, 100}},
        {"jpeg too short", jpeg_head, ImageFormat::Jpeg, std::nullopt},
        {"jpeg progressive", jpeg, ImageFormat::Jpeg, PixelSize{640, 480}},
        {"gif", with(text("GIF89a"), 6, {0x20, 0x01, 0x10, 0x00}), ImageFormat::Gif, PixelSize{288, 16}},
        {"gif short", text("GIF87a\1\0\1"sv), ImageFormat::Gif, std::nullopt},
        {"webp extended", webp, ImageFormat::WebP, PixelSize{1920, 1080}},
        {"webp lossless", lossless, ImageFormat::WebP, PixelSize{100, 32}},
        {"webp lossy", lossy, ImageFormat::WebP, PixelSize{320, 32}},
        {"riff not webp", text("RIFF\0\0\0\0AVI LIST"sv), ImageFormat::Unknown, std::nullopt},
        {"tiff", bytes({0x49, 0x49, 0x2A, 0x00, 1, 2, 3, 4}), ImageFormat::Tiff, std::nullopt},
        {"heif", text("\0\0\0\x18" "ftypheic"sv), ImageFormat::Heif, std::nullopt},
        {"empty", {}, ImageFormat::Unknown, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sniff_image_format(c.data), c.format);
        EXPECT_EQ(probe_image_size(c.data), c.size);
    }
}

TEST(PresentTexts, DialogLabelsRolesAndFilters)
{
    // The literal is split because a hex escape takes in all hex digits that follow, and "ce"
    // would become part of it. The separator inside the label has to go, or the host would see
    // three buttons.
    const zezi::PresentSpec alert = zezi::present::Alert{"T", std::nullopt, {{"OK", 0}, {"Can\x1f" "cel", 1}}};
    EXPECT_EQ(dialog_button_labels(alert), "OK\x1f" "Cancel");
    EXPECT_EQ(dialog_button_roles(alert), "0,1");
    EXPECT_EQ(picker_filters_text(alert), "");
    const zezi::PresentSpec bare = zezi::present::Alert{"T", std::nullopt, {}};
    EXPECT_EQ(dialog_button_labels(bare), "");
    EXPECT_EQ(dialog_button_roles(bare), "");
    const zezi::PresentSpec prompt = zezi::present::Prompt{"T", std::nullopt, "", "", "Go", "Stop"};
    EXPECT_EQ(dialog_button_labels(prompt), "Go\x1fStop");
    EXPECT_EQ(dialog_button_roles(prompt), "0,1");
    const zezi::PresentSpec save = zezi::present::SaveFile{
        "T", "a.opml", "", {{"Subscription lists", {"opml"}}, {"Feeds|all", {"xml", "r,ss"}}, {"None", {}}}};
    // Bars and commas are delimiters here, so they are removed from names and extensions:
    // "Feeds|all" becomes "Feedsall" and "r,ss" becomes "rss". A filter without extensions keeps
    // its bar.
    EXPECT_EQ(picker_filters_text(save), "Subscription lists|opml\x1f" "Feedsall|xml,rss\x1fNone|");
    EXPECT_EQ(dialog_button_labels(save), "");
    EXPECT_EQ(picker_filters_text(zezi::present::OpenFile{"T", {}}), "");
}

TEST(PresentTexts, DecodesResults)
{
    using Texts = std::vector<std::string>;
    EXPECT_EQ(decode_present_result(1, 2, ""), zezi::PresentResult(std::int64_t{2}));
    EXPECT_EQ(decode_present_result(2, 0, "x"), zezi::PresentResult(std::string("x")));
    // Empty parts between separators are dropped, so an empty text gives an empty list and not a
    // list with one empty string.
    EXPECT_EQ(decode_present_result(3, 0, "a\x1f\x1f" "b"), zezi::PresentResult(Texts{"a", "b"}));
    EXPECT_EQ(decode_present_result(3, 0, ""), zezi::PresentResult(Texts{}));
    EXPECT_EQ(decode_present_result(0, 5, "x"), zezi::PresentResult(std::monostate{}));
    // Codes outside 1 to 3 give the empty result, whatever the other arguments hold.
    EXPECT_EQ(decode_present_result(4, 5, "x"), zezi::PresentResult(std::monostate{}));
}

TEST(FontFamilies, DecodesForgivingly)
{
    // Families are split by 0x1e and their fields by 0x1f, with three fields per face: name,
    // weight and italic flag.
    const std::string input = std::string("Sans\x1f") + "Regular\x1f" "400\x1f" "0\x1f" + "\x1f+700\x1f" "1\x1f" +
                              "Heavy\x1f" "1000\x1f" "0\x1f" + "Zero\x1f" "0\x1f" "0\x1f" + "Bad\x1f-400\x1f" "0\x1f" +
                              "Also\x1f" "420\x1f" "0\x1f" + "It\x1f" "400\x1fTrue\x1f" + "x\x1f" "50" +
                              "\x1e  \x1f" "A\x1f" "400\x1f" "0" + "\x1e" "Mono" + "\x1e" "Wide\x1fX\x1f" "70000\x1f" "0";
    const std::vector<FontFamily> families = decode_font_families(input);
    ASSERT_EQ(families.size(), 3u);
    EXPECT_EQ(families[0].name, "Sans");
    // Weights are rounded to hundreds and mapped to 0..8, so 1000 ends at 8 and 0 at 0. "Also" at
    // 420 rounds to the same upright weight as Regular and is left out. The unnamed 700 italic
    // face gets a name made from its style.
    EXPECT_EQ(families[0].faces, (std::vector<FontFace>{{"Regular", false, 3},
                                                        {"Bold Italic", true, 6},
                                                        {"Heavy", false, 8},
                                                        {"Zero", false, 0}}));
    EXPECT_EQ(families[1], (FontFamily{"Mono", {}}));
    // A weight of 70000 loses the face, unlike 1000, but the family stays with an empty face list.
    EXPECT_EQ(families[2], (FontFamily{"Wide", {}}));
    EXPECT_TRUE(decode_font_families("").empty());
    // The rounding boundary: 149 goes down to 100, index 0, and 150 goes up to 200, index 1.
    EXPECT_EQ(decode_font_families("F\x1f\x1f" "149\x1f" "0\x1f\x1f" "150\x1f" "0")[0].faces,
              (std::vector<FontFace>{{"Ultra Light", false, 0}, {"Thin", false, 1}}));
}

}  // namespace
