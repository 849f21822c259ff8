// Drag and drop within the window with a real pointer: the drag source's record
// reaches the drop target through the private format.
#include <string>
#include <vector>

#include "shim/transfer_record.hpp"

#include "e2e/end_to_end.hpp"

namespace rivi_dadu_sys::testing {
namespace {

struct Seen {
    std::vector<std::uint8_t> record;  // what the source hands out
    bool accept = true;
    std::vector<std::string> formats;  // one formats text per accepts call
    std::vector<bool> accept_sessions;
    int drops = 0;
    std::vector<std::uint8_t> dropped;
    double drop_x = -1;
    double drop_y = -1;
    bool drop_session = false;
    ZeziXamlHandle drop_element = nullptr;
} g_seen;

std::uint8_t* give_record(ZeziXamlHandle, double, double, std::uint64_t* length) noexcept
{
    *length = g_seen.record.size();
    auto* copy = new std::uint8_t[g_seen.record.size()];
    std::copy(g_seen.record.begin(), g_seen.record.end(), copy);
    return copy;
}

void free_record(std::uint8_t* data, std::uint64_t) noexcept { delete[] data; }

bool accepts(ZeziXamlHandle, double, double, const char* formats, bool same_session) noexcept
{
    g_seen.formats.emplace_back(formats);
    g_seen.accept_sessions.push_back(same_session);
    return g_seen.accept;
}

bool take_drop(ZeziXamlHandle element, double x, double y, const std::uint8_t* data, std::uint64_t length,
               bool same_session) noexcept
{
    ++g_seen.drops;
    g_seen.dropped.assign(data, data + length);
    g_seen.drop_x = x;
    g_seen.drop_y = y;
    g_seen.drop_session = same_session;
    g_seen.drop_element = element;
    return true;
}

class DragAndDrop : public EndToEnd {
protected:
    void SetUp() override
    {
        EndToEnd::SetUp();
        if (IsSkipped()) return;
        g_seen = Seen{};
        std::vector<RecordEntry> entries{{"text/plain", {'h', 'i'}}, {"application/x-note", {1, 2, 3}}};
        g_seen.record = write_transfer_record(entries);
        source = place(zezi_xaml_container_new(), 20, 20, 120, 80);
        target = place(zezi_xaml_container_new(), 300, 20, 200, 150);
        zezi_xaml_drag_source(source, give_record, free_record);
        zezi_xaml_drop_target(target, accepts, take_drop);
        pump_frame();
    }
    void TearDown() override
    {
        if (source) zezi_xaml_release(source);
        if (target) zezi_xaml_release(target);
        EndToEnd::TearDown();
    }

    // Presses on the source, moves in small steps to (x, y) of the target and lets go.
    void drag_to(double x, double y)
    {
        const auto [x0, y0] = screen_point(source, 60, 40);
        const auto [x1, y1] = screen_point(target, x, y);
        press(x0, y0);
        pump_frame();
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            move(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
            pump_frame();
        }
        move(x1, y1);
        pump_frame();
        release();
    }

    ZeziXamlHandle source = nullptr;
    ZeziXamlHandle target = nullptr;
};

TEST_F(DragAndDrop, TheDroppedRecordIsTheOneTheSourceGave)
{
    drag_to(100, 75);
    ASSERT_TRUE(pump_until([] { return g_seen.drops > 0; })) << "no drop arrived";
    EXPECT_EQ(g_seen.drops, 1);
    EXPECT_EQ(g_seen.dropped, g_seen.record);
    EXPECT_EQ(g_seen.drop_element, target);
    EXPECT_NEAR(g_seen.drop_x, 100, 2);
    EXPECT_NEAR(g_seen.drop_y, 75, 2);
    EXPECT_TRUE(g_seen.drop_session) << "the drag was this program's";
    ASSERT_FALSE(g_seen.formats.empty());
    EXPECT_NE(g_seen.formats.back().find(ZEZI_XAML_TRANSFER_FORMAT "\n"), std::string::npos) << g_seen.formats.back();
    EXPECT_NE(g_seen.formats.back().find("text/plain\n"), std::string::npos);
    EXPECT_TRUE(g_seen.accept_sessions.back());
}

TEST_F(DragAndDrop, ARefusingTargetGetsNoDrop)
{
    g_seen.accept = false;
    drag_to(100, 75);
    ASSERT_TRUE(pump_until([] { return !g_seen.formats.empty(); })) << "the target was never asked";
    pump_frame();
    pump_idle();
    EXPECT_EQ(g_seen.drops, 0);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
