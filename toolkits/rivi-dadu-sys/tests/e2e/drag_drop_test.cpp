// Drag and drop within the window with a real pointer: the drag source's record
// reaches the drop target through the private format.
#include <string>
#include <vector>

#include "shim/reorder.hpp"
#include "shim/transfer_record.hpp"

#include "e2e/end_to_end.hpp"

namespace rivi_dadu_sys::testing {
namespace {

// Shared by the tests and the callbacks, which are plain functions. `record` and `accept` steer
// the callbacks; the other fields hold what they saw.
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
    // Counted by foreign_source's drags only, so a test can wait for the end of a drag that brings
    // no drop.
    int foreign_drag_ends = 0;
} g_seen;

std::uint8_t* give_record(ZeziXamlHandle, double, double, std::uint64_t* length) noexcept
{
    *length = g_seen.record.size();
    // The caller owns this copy and hands it back to free_record, whose delete[] must match the
    // new[] here.
    auto* copy = new std::uint8_t[g_seen.record.size()];
    std::copy(g_seen.record.begin(), g_seen.record.end(), copy);
    return copy;
}

void free_record(std::uint8_t* data, std::uint64_t) noexcept { delete[] data; }

bool accepts(ZeziXamlHandle, double, double, const char* formats, bool same_session) noexcept
{
    // Each call adds an entry, so the tests read back() for the latest question.
    g_seen.formats.emplace_back(formats);
    g_seen.accept_sessions.push_back(same_session);
    return g_seen.accept;
}

bool take_drop(ZeziXamlHandle element, double x, double y, const std::uint8_t* data, std::uint64_t length,
               bool same_session) noexcept
{
    ++g_seen.drops;
    // Copied, so the checks made after the drag don't depend on the caller's buffer.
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
        // A skipped test leaves both handles null, which is why TearDown checks them before
        // releasing.
        if (IsSkipped()) return;
        // Must come before the record is written, since the reset clears that field too.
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

    // Presses on `from`, moves in small steps to (x, y) of the target and lets go.
    void drag_to(double x, double y) { drag_from_to(source, x, y); }
    // The press lands at (60, 20) of the source, which is the centre of the 120x40 elements the
    // later tests use. A frame is pumped after the press and after each move, so the events are
    // handled step by step instead of as one jump.
    void drag_from_to(ZeziXamlHandle from, double x, double y)
    {
        const auto [x0, y0] = screen_point(from, 60, 20);
        const auto [x1, y1] = screen_point(target, x, y);
        press(x0, y0);
        pump_frame();
        constexpr int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            // Multiplying before dividing keeps whole-number steps from drifting: for an offset of
            // (320, 55) the first step adds (26, 4) and the twelfth exactly (320, 55).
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
    // The newline in the search text ends the format's name, so a longer name that merely begins
    // the same way does not match.
    EXPECT_NE(g_seen.formats.back().find(ZEZI_XAML_TRANSFER_FORMAT "\n"), std::string::npos) << g_seen.formats.back();
    EXPECT_NE(g_seen.formats.back().find("text/plain\n"), std::string::npos);
    EXPECT_TRUE(g_seen.accept_sessions.back());
}

TEST_F(DragAndDrop, ARefusingTargetGetsNoDrop)
{
    g_seen.accept = false;
    drag_to(100, 75);
    // Waiting for the question first proves that the drag reached the target; only then does the
    // absence of a drop mean it was refused. The extra pumping gives a late drop the chance to
    // show up.
    ASSERT_TRUE(pump_until([] { return !g_seen.formats.empty(); })) << "the target was never asked";
    pump_frame();
    pump_idle();
    EXPECT_EQ(g_seen.drops, 0);
}

// A drag of another kind of source, offering `content` (taken) the way other
// programs offer their data: by MIME type, without the private format.
ZeziXamlHandle foreign_source(GdkContentProvider* content)
{
    ZeziXamlHandle element = zezi_xaml_container_new();
    GtkDragSource* drag = gtk_drag_source_new();
    gtk_drag_source_set_content(drag, content);
    // The drag source holds its own reference to the content, so the one passed in is dropped
    // here. The widget then takes over the controller, and the caller must release the returned
    // handle.
    g_object_unref(content);
    g_signal_connect(drag, "drag-end", G_CALLBACK(+[](GtkDragSource*, GdkDrag*, gboolean) noexcept {
                         ++g_seen.foreign_drag_ends;
                     }),
                     nullptr);
    gtk_widget_add_controller(element->widget, GTK_EVENT_CONTROLLER(drag));
    return element;
}

std::vector<RecordEntry> dropped_entries()
{
    auto entries = read_record_entries(g_seen.dropped);
    // ASSERT macros need a function returning void, so a failed read is noted here and an empty
    // list returned, which the callers stop on.
    EXPECT_TRUE(entries.has_value());
    return entries.value_or(std::vector<RecordEntry>{});
}

TEST_F(DragAndDrop, ForeignTextArrivesAsOneTextRepresentation)
{
    ZeziXamlHandle other = place(foreign_source(gdk_content_provider_new_typed(G_TYPE_STRING, "hello")), 20, 300, 120, 40);
    pump_frame();
    drag_from_to(other, 50, 50);
    ASSERT_TRUE(pump_until([] { return g_seen.drops > 0; })) << "no drop arrived";
    EXPECT_FALSE(g_seen.drop_session);
    const std::vector<RecordEntry> entries = dropped_entries();
    ASSERT_FALSE(entries.empty());
    // The five bytes of the text arrive without a terminating zero.
    EXPECT_EQ(entries[0], (RecordEntry{"text/plain", {'h', 'e', 'l', 'l', 'o'}}));
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_NE(entries[i].type, "text/plain") << "one per type";
    zezi_xaml_release(other);
}

TEST_F(DragAndDrop, ForeignFilesArriveAsFileUriLines)
{
    // The space in the name makes the URI form differ from the plain path, so handing over the raw
    // path would not pass.
    const std::string path = temp_path("dropped file.txt");
    g_file_set_contents(path.c_str(), "x", 1, nullptr);
    GFile* file = g_file_new_for_path(path.c_str());
    GdkFileList* files = gdk_file_list_new_from_array(&file, 1);
    ZeziXamlHandle other = place(foreign_source(gdk_content_provider_new_typed(GDK_TYPE_FILE_LIST, files)), 20, 300, 120, 40);
    // The provider has its own copy of the list, and the list its own reference to the file, so
    // both can go before the drag begins.
    g_boxed_free(GDK_TYPE_FILE_LIST, files);
    g_object_unref(file);
    pump_frame();
    drag_from_to(other, 50, 50);
    ASSERT_TRUE(pump_until([] { return g_seen.drops > 0; })) << "no drop arrived";
    EXPECT_NE(g_seen.formats.back().find("text/uri-list\n"), std::string::npos);
    const std::vector<RecordEntry> entries = dropped_entries();
    ASSERT_FALSE(entries.empty());
    const std::string line = file_uri_line(path);
    EXPECT_EQ(entries[0], (RecordEntry{"text/uri-list", {line.begin(), line.end()}}));
    for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_NE(entries[i].type, "text/uri-list") << "one per type";
    zezi_xaml_release(other);
}

TEST_F(DragAndDrop, ADropOfferingTooManyFormatsEndsWithoutData)
{
    std::vector<GdkContentProvider*> offers;
    // With `<=` the loop makes one more type than the limit, each with a distinct name.
    for (int i = 0; i <= int(ZEZI_XAML_TRANSFER_MAX_REPRESENTATIONS); ++i) {
        const std::string type = "application/x-t" + std::to_string(i);
        GBytes* bytes = g_bytes_new("x", 1);
        offers.push_back(gdk_content_provider_new_for_bytes(type.c_str(), bytes));
        g_bytes_unref(bytes);
    }
    ZeziXamlHandle other =
        place(foreign_source(gdk_content_provider_new_union(offers.data(), offers.size())), 20, 300, 120, 40);
    pump_frame();
    drag_from_to(other, 50, 50);
    // No drop is expected, so the source's drag-end is what shows that the drag finished. The
    // target was willing, as `accept` is still true, so the missing drop does not come from a
    // refusal.
    ASSERT_TRUE(pump_until([] { return g_seen.foreign_drag_ends > 0; })) << "the drag never ended";
    pump_idle();
    ASSERT_FALSE(g_seen.formats.empty()) << "the target was never asked";
    EXPECT_EQ(g_seen.drops, 0);
    zezi_xaml_release(other);
}

TEST_F(DragAndDrop, AReorderDragOfACellIsNotOfferedToTheTarget)
{
    ZeziXamlHandle cell = place(zezi_xaml_container_new(), 20, 300, 120, 40);
    zezi_xaml_cell_drag(cell, 5, 3);
    pump_frame();
    drag_from_to(cell, 50, 50);
    // Asking for 5 gives back row 3, the pair handed to zezi_xaml_cell_drag. Without this proof
    // that a drag began, the empty formats list below would also pass if nothing had moved.
    ASSERT_TRUE(pump_until([] { return reorder_drag_row(5) == 3; })) << "the reorder drag never started";
    pump_frame();
    pump_idle();
    EXPECT_TRUE(g_seen.formats.empty()) << "a drag that allows only Move is never offered";
    EXPECT_EQ(g_seen.drops, 0);
    zezi_xaml_release(cell);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
