/*
 * Tests the image registry, which gives the bytes to the host, reads the size from the file header
 * and posts the outcome as an ImageReady event. The samples hold little more than headers, since
 * no pixels are decoded here. with_host supplies the fake host and collects posted events, so each
 * case can compare the event, the host calls and what image_info remembers.
 */
#include "rivi_dadu/images.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::ElementsAre;
using ::testing::StartsWith;
namespace ev = zezi::ev;

std::vector<std::uint8_t> bytes(std::initializer_list<int> values)
{
    std::vector<std::uint8_t> out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

// A PNG signature and header of 256 by 200 pixels.
const std::vector<std::uint8_t> kPng = bytes({0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                              'I',  'H',  'D',  'R',  0,    0,    1,    0,    0, 0, 0, 200});
// APP0, DHT, then a progressive frame of 640 by 480.
const std::vector<std::uint8_t> kJpeg =
    bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4,    0,    0,    0xFF, 0xC4, 0, 4, 0, 0,
           0xFF, 0xC2, 0,    17,   8, 0x01, 0xE0, 0x02, 0x80, 3,    0, 0, 0, 0});
// The size fields of a GIF end at byte 10. This one has nine bytes, so the second byte of the
// height is missing.
const std::vector<std::uint8_t> kShortGif = bytes({'G', 'I', 'F', '8', '7', 'a', 1, 0, 1});

TEST(ImageRegistry, RegistrationsAnswerWithTheHeaderOrAFailure)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        zezi::ImageOutcome outcome;
        bool unregistered;  // the host's copy removed again
    };
    // The JPEG frame stores height before width: 0x01E0 is 480 and 0x0280 is 640. The PNG sample
    // stops right after its height, before the colour type, so its alpha value of true cannot come
    // from there.
    const Case cases[] = {
        {"png", kPng, zezi::ImageInfo{256, 200, 1.0, 0, true}, false},
        {"jpeg has no alpha", kJpeg, zezi::ImageInfo{640, 480, 1.0, 1, false}, false},
        {"gif header too short", kShortGif, zezi::ImageFailure{}, true},
        {"no bytes: the host refuses", {}, zezi::ImageFailure{}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        with_host([&](HostEnv& env) {
            // 41 is the request number, echoed in the event; 7 is the image's own id, used for the
            // host and for lookup.
            register_image(41, 7, c.data);
            ASSERT_EQ(env.posted.size(), 1u);
            EXPECT_EQ(env.posted[0].first, std::nullopt);
            EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(ev::ImageReady{41, c.outcome}));
            const std::vector<std::string> calls = env.host.take_calls();
            EXPECT_THAT(calls.front(), StartsWith("image_register(7, "));
            // A failure costs a second call, because the host's copy is removed again. This
            // happens even when the host itself refused the empty data.
            EXPECT_EQ(calls.size(), c.unregistered ? 2u : 1u);
            if (c.unregistered) {
                EXPECT_EQ(calls.back(), "image_unregister(7)");
            }
            const auto* info = std::get_if<zezi::ImageInfo>(&c.outcome);
            EXPECT_EQ(image_info(7), info ? std::optional(*info) : std::nullopt);
        });
    }
}

TEST(ImageRegistry, ASecondRegistrationReplacesAndReleaseForgets)
{
    with_host([](HostEnv& env) {
        register_image(1, 7, kPng);
        // The same image id under a new request number: the later header overwrites the earlier
        // one without an unregister in between.
        register_image(2, 7, kJpeg);
        EXPECT_EQ(image_info(7), (zezi::ImageInfo{640, 480, 1.0, 1, false}));
        // A failed registration leaves the registry as it was.
        register_image(3, 7, kShortGif);
        EXPECT_EQ(image_info(7), (zezi::ImageInfo{640, 480, 1.0, 1, false}));
        (void)env.host.take_calls();

        unregister_image(7);
        unregister_image(99);  // never registered: only the host hears of it
        EXPECT_EQ(image_info(7), std::nullopt);
        EXPECT_THAT(env.host.take_calls(), ElementsAre("image_unregister(7)", "image_unregister(99)"));
    });
}

}  // namespace
