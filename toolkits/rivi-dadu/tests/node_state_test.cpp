/*
 * Drives gestures, cursors, focus, transforms and opacity inside with_host and compares the
 * recorded host calls as text. Elements are created first and the calls that made them are thrown
 * away with take_calls, so the expectations cover just the calls under test. The gesture test also
 * runs the other way: it fires a stored host callback and reads the event that lands in
 * env.posted.
 */
#include "rivi_dadu/node_state.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host_fixture.hpp"
#include "rivi_dadu/release.hpp"

namespace {

using namespace rivi_dadu;
using rivi_dadu::testing::HostEnv;
using rivi_dadu::testing::with_host;
using ::testing::ElementsAre;
using zezi::GestureKind;

// The two halves differ, so a swap of them on the way to the host or back would show up.
constexpr NodeKey kStateNode{5, 3};

TEST(Gestures, EachKindWiredOncePerElement)
{
    with_host([](HostEnv& env) {
        const XamlHandle a = from_host(zezi_xaml_container_new());
        const XamlHandle b = from_host(zezi_xaml_container_new());
        (void)env.host.take_calls();
        enable_gesture(a, kStateNode, GestureKind::Drag);
        // Registrations are kept as pairs of element and kind, so this repeat makes no second host
        // call; the expected list holds Drag (2) for a just once.
        enable_gesture(a, kStateNode, GestureKind::Drag);
        enable_gesture(a, kStateNode, GestureKind::Tap);
        enable_gesture(a, kStateNode, GestureKind::Hover);  // the last host kind
        enable_gesture(a, kStateNode, GestureKind::Pinch);  // not a host kind
        // The value 7 lies past Hover (3), the last host kind, so like Pinch it must reach the
        // host as no call at all.
        enable_gesture(a, kStateNode, static_cast<GestureKind>(7));
        enable_gesture(b, kStateNode, GestureKind::Drag);
        // The host gets the node as one 64-bit number with the first half on top: {5, 3} becomes 5
        // * 2^32 + 3 = 21474836483.
        const std::string ctx = std::to_string(node_context(kStateNode));
        EXPECT_THAT(env.host.take_calls(),
                    ElementsAre("enable_gesture(" + env.name(a) + ", " + ctx + ", 2, fn)",
                                "enable_gesture(" + env.name(a) + ", " + ctx + ", 0, fn)",
                                "enable_gesture(" + env.name(a) + ", " + ctx + ", 3, fn)",
                                "enable_gesture(" + env.name(b) + ", " + ctx + ", 2, fn)"));

        // A released element's registrations go with it; a new element starts afresh.
        release_native(a);
        // Element a had Drag, Tap and Hover wired; what remains is the Drag entry of b.
        EXPECT_EQ(xaml_state().gesture_registrations.borrow()->size(), 1u);

        // The callback goes by the kind passed to it, not by the one wired: b asked for Drag, yet
        // kind 0 (Tap) gives a Tapped event. The first two numbers become the point (3, 4), and
        // the context leads back to kStateNode.
        env.host.fire<ZeziXamlGestureFn>(to_host(b), "enable_gesture", 0, 3.0, 4.0, 0.0, 0.0);
        ASSERT_EQ(env.posted.size(), 1u);
        EXPECT_EQ(env.posted[0].first, kStateNode);
        EXPECT_EQ(env.posted[0].second, zezi::NativeEventKind(zezi::ev::Tapped{3, 4}));
    });
}

TEST(Cursors, ShapesAndNames)
{
    struct Case {
        zezi::Cursor cursor;
        HostCursor code;
    };
    // A cursor is either a number or a name. Several numbers may share a host cursor (2 and 3 both
    // give IBeam), and 25 falls back to Default. Names must match exactly: "Pin" with a capital
    // and "person " with a trailing space give Default.
    const Case cases[] = {
        {std::uint8_t{0}, HostCursor::Default},
        {std::uint8_t{1}, HostCursor::Hand},
        {std::uint8_t{2}, HostCursor::IBeam},
        {std::uint8_t{3}, HostCursor::IBeam},
        {std::uint8_t{5}, HostCursor::SizeAll},
        {std::uint8_t{8}, HostCursor::NotAllowed},
        {std::uint8_t{10}, HostCursor::AppStarting},
        {std::uint8_t{11}, HostCursor::Help},
        {std::uint8_t{15}, HostCursor::Cross},
        {std::uint8_t{18}, HostCursor::Hidden},
        {std::uint8_t{21}, HostCursor::SizeNeSw},
        {std::uint8_t{22}, HostCursor::SizeNwSe},
        {std::uint8_t{23}, HostCursor::SizeWe},
        {std::uint8_t{24}, HostCursor::SizeNs},
        {std::uint8_t{25}, HostCursor::Default},
        {std::string("pin"), HostCursor::Pin},
        {std::string("person"), HostCursor::Person},
        {std::string("uparrow"), HostCursor::UpArrow},
        {std::string("appstarting"), HostCursor::AppStarting},
        {std::string("Pin"), HostCursor::Default},
        {std::string("person "), HostCursor::Default},
        {std::string(""), HostCursor::Default},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.cursor));
        EXPECT_EQ(cursor_code(c.cursor), c.code);
    }
    with_host([](HostEnv& env) {
        const XamlHandle a = from_host(zezi_xaml_container_new());
        (void)env.host.take_calls();
        // Number 18 is the Hidden row above, but the host receives 17: callers and host number
        // their cursors differently.
        set_cursor(a, std::uint8_t{18});
        EXPECT_THAT(env.host.take_calls(), ElementsAre("set_cursor(" + env.name(a) + ", 17)"));
    });
}

TEST(NodeState, FocusTransformAndOpacityAreOneHostCallEach)
{
    with_host([](HostEnv& env) {
        const XamlHandle a = from_host(zezi_xaml_container_new());
        (void)env.host.take_calls();
        apply_focus(a, kStateNode, 1);
        apply_focus(a, kStateNode, 0);
        // The single scale of 1.5 is sent twice, and a missing animation is sent as two zeros at
        // the end.
        set_transform(a, zezi::Transform{10, -4, 1.5}, std::nullopt);
        // The animation fields change places on the way: {3, 250} ends the host call as 250, 3.
        set_transform(a, zezi::Transform{1, 2, 1}, zezi::Animation{3, 250});
        set_opacity(a, 0.5, std::nullopt);
        // The host's number is signed and 32 bits wide, so 4000000000 is capped at 2147483647
        // instead of turning negative.
        set_opacity(a, 1, zezi::Animation{2, 4'000'000'000u});
        const std::string h = env.name(a);
        const std::vector<std::string> calls = env.host.take_calls();
        // This has to stop the test on a wrong count, because the lines below index calls[0] to
        // calls[5] directly.
        ASSERT_EQ(calls.size(), 6u);
        EXPECT_EQ(calls[0], "focus(" + h + ", 1)");
        EXPECT_EQ(calls[1], "focus(" + h + ", 0)");
        EXPECT_THAT(calls[2], ::testing::StartsWith("set_transform(" + h + ", 10, -4, 1.5, 1.5, 0, 0, 0)"));
        EXPECT_THAT(calls[3], ::testing::StartsWith("set_transform(" + h + ", 1, 2, 1, 1, 0, 250, 3)"));
        EXPECT_EQ(calls[4], "set_opacity(" + h + ", 0.5, 0, 0)");
        EXPECT_EQ(calls[5], "set_opacity(" + h + ", 1, 2147483647, 2)");
    });
}

}  // namespace
