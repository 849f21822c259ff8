// Drag starts, as GTK's drag source asks for the content, and reorder drags of
// cells. Drops are driven end to end (tests/e2e), since only a real drag makes a
// GdkDrop.
#include <fstream>
#include <string>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/reorder.hpp"
#include "shim/host.hpp"
#include "shim/transfer_record.hpp"

namespace rivi_dadu_sys::testing {
namespace {

// What the back end's side saw, and what it hands out next.
struct Payloads {
    // The bytes that the next get_payload call hands out.
    std::vector<std::uint8_t> next;
    // Makes get_payload refuse, whatever next holds.
    bool give_null = false;
    // The callbacks in the order they ran, written as text so that one comparison covers order,
    // arguments and count.
    std::vector<std::string> calls;
    ZeziXamlHandle element = nullptr;
} g_payloads;

// Hands out a fresh copy of the prepared bytes, which then belongs to the caller until it passes
// them to free_payload. The call is logged before the refusal is decided, so a refused request
// shows up too.
std::uint8_t* get_payload(ZeziXamlHandle element, double x, double y, std::uint64_t* length) noexcept
{
    g_payloads.element = element;
    // The length is logged as it stood on entry, which lets the tests check that the caller preset
    // it to 0. The coordinates are cut to whole numbers.
    g_payloads.calls.push_back("get " + std::to_string(int(x)) + "," + std::to_string(int(y)) + " preset " +
                               std::to_string(*length));
    if (g_payloads.give_null) return nullptr;
    *length = g_payloads.next.size();
    auto* copy = new std::uint8_t[g_payloads.next.size() + 1];  // never a zero-sized array
    std::copy(g_payloads.next.begin(), g_payloads.next.end(), copy);
    return copy;
}

void free_payload(std::uint8_t* data, std::uint64_t length) noexcept
{
    g_payloads.calls.push_back("free " + std::to_string(length));
    // Matches the new[] in get_payload; the length is needed for the log, not for freeing.
    delete[] data;
}

// Takes the characters without a terminating zero, so "hello" gives five bytes.
std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> record(std::vector<RecordEntry> entries) { return write_transfer_record(entries); }

// Encodes a single opaque blue pixel, giving the tests a real image that GDK can decode again.
std::vector<std::uint8_t> png_bytes()
{
    const guchar pixel[4] = {0, 0, 255, 255};
    GBytes* data = g_bytes_new(pixel, sizeof pixel);
    GdkTexture* texture = gdk_memory_texture_new(1, 1, GDK_MEMORY_R8G8B8A8, data, 4);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    gsize size = 0;
    const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(png, &size));
    // The pointer belongs to the GBytes, so the data is copied out before that is released.
    std::vector<std::uint8_t> out(p, p + size);
    g_bytes_unref(png);
    g_object_unref(texture);
    g_bytes_unref(data);
    return out;
}

// The widget's first drag source controller (borrowed), or null.
GtkDragSource* drag_source_of(GtkWidget* widget, int* count = nullptr)
{
    GtkDragSource* found = nullptr;
    int n = 0;
    // The caller owns this list, and each item fetched from it carries a reference as well; both
    // are released here. The controller returned stays valid because the widget holds it.
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    for (guint i = 0; i < g_list_model_get_n_items(controllers); ++i) {
        GObject* c = G_OBJECT(g_list_model_get_item(controllers, i));
        if (GTK_IS_DRAG_SOURCE(c)) {
            ++n;
            if (!found) found = GTK_DRAG_SOURCE(c);
        }
        g_object_unref(c);
    }
    g_object_unref(controllers);
    if (count) *count = n;
    return found;
}

// The content GTK would drag from the point, or null when the drag is cancelled.
GdkContentProvider* prepare(GtkDragSource* source, double x, double y)
{
    GdkContentProvider* content = nullptr;
    // The handler's return value lands in content, which stays null if the handler declines. A
    // provider that is returned belongs to the caller, so the tests release it.
    g_signal_emit_by_name(source, "prepare", x, y, &content);
    return content;
}

std::vector<std::uint8_t> provided(GdkContentProvider* content, const char* mime)
{
    GOutputStream* out = g_memory_output_stream_new_resizable();
    bool done = false;
    // The write is asynchronous, so its callback sets a flag and the loop is run until that shows.
    // The lambda captures nothing, as a C callback requires, and gets the flag through its data
    // pointer.
    gdk_content_provider_write_mime_type_async(
        content, mime, out, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer flag) noexcept {
            EXPECT_TRUE(gdk_content_provider_write_mime_type_finish(GDK_CONTENT_PROVIDER(source), result, nullptr));
            *static_cast<bool*>(flag) = true;
        },
        &done);
    EXPECT_TRUE(pump_until([&] { return done; }));
    g_output_stream_close(out, nullptr, nullptr);
    // The stream owns this memory, so the bytes are copied before the stream is released.
    const auto* data = static_cast<const std::uint8_t*>(g_memory_output_stream_get_data(G_MEMORY_OUTPUT_STREAM(out)));
    std::vector<std::uint8_t> result(data, data + g_memory_output_stream_get_data_size(G_MEMORY_OUTPUT_STREAM(out)));
    g_object_unref(out);
    return result;
}

// Gives each test a fresh container registered as a drag source, and the GTK controller that the
// registration put on it. The tests drive that controller directly instead of moving a pointer.
class DragStart : public HostWindowTest {
protected:
    void SetUp() override
    {
        HostWindowTest::SetUp();
        // The callbacks are plain functions and share this global, so what the last test left in
        // it must go.
        g_payloads = Payloads{};
        source = place(zezi_xaml_container_new(), 10, 10, 100, 100);
        zezi_xaml_drag_source(source, get_payload, free_payload);
        controller = drag_source_of(source->widget);
        ASSERT_NE(controller, nullptr);
    }
    void TearDown() override
    {
        // The handle may be another one than SetUp made, since a test can swap it. Whichever is
        // held at the end is released here.
        if (source) zezi_xaml_release(source);
        HostWindowTest::TearDown();
    }

    ZeziXamlHandle source = nullptr;
    GtkDragSource* controller = nullptr;
};

TEST_F(DragStart, TheRecordTravelsWholeAndAsEachOfItsFormats)
{
    const std::vector<std::uint8_t> png = png_bytes();
    g_payloads.next = record({{"text/plain", bytes("hello")}, {"image/png", png}, {"application/x-demo", bytes("d")}});
    GdkContentProvider* content = prepare(controller, 3, 4);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(g_payloads.element, source);
    // The payload was fetched once and freed before prepare returned. The formats read below
    // therefore come from what the provider kept, not from the buffer.
    EXPECT_EQ(g_payloads.calls,
              (std::vector<std::string>{"get 3,4 preset 0", "free " + std::to_string(g_payloads.next.size())}));

    // One format carries the record byte for byte, and each entry is also offered under its own
    // type.
    EXPECT_EQ(provided(content, ZEZI_XAML_TRANSFER_FORMAT), g_payloads.next);
    EXPECT_EQ(provided(content, "text/plain"), bytes("hello"));
    EXPECT_EQ(provided(content, "image/png"), png);
    EXPECT_EQ(provided(content, "application/x-demo"), bytes("d"));
    // The text entry is also offered as a GTK string value, and the PNG further down as a decoded
    // texture, for targets that ask by type instead of by MIME name.
    GValue text = G_VALUE_INIT;
    g_value_init(&text, G_TYPE_STRING);
    EXPECT_TRUE(gdk_content_provider_get_value(content, &text, nullptr));
    EXPECT_STREQ(g_value_get_string(&text), "hello");
    g_value_unset(&text);
    GValue picture = G_VALUE_INIT;
    g_value_init(&picture, GDK_TYPE_TEXTURE);
    EXPECT_TRUE(gdk_content_provider_get_value(content, &picture, nullptr));
    EXPECT_EQ(gdk_texture_get_width(GDK_TEXTURE(g_value_get_object(&picture))), 1);
    g_value_unset(&picture);
    g_object_unref(content);
}

TEST_F(DragStart, FileUrisBecomeAFileList)
{
    // The space in the name makes the path and its URI differ: it is %20 in the list and must be a
    // space again in the path that comes back.
    const std::string path = temp_path("dragged file.txt");
    std::ofstream(path) << "x";
    // A comment line, a file URI and a web address, with the line ends that the uri-list format
    // uses. Just the middle one should become a file.
    const std::string list = "# files\r\n" + std::string("file://") + path.substr(0, path.rfind('/')) +
                             "/dragged%20file.txt\r\nhttps://example.org/a\r\n";
    g_payloads.next = record({{"text/uri-list", bytes(list)}});
    GdkContentProvider* content = prepare(controller, 0, 0);
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(provided(content, "text/uri-list"), bytes(list)) << "the representation itself is kept as it is";
    GValue files = G_VALUE_INIT;
    g_value_init(&files, GDK_TYPE_FILE_LIST);
    ASSERT_TRUE(gdk_content_provider_get_value(content, &files, nullptr));
    GSList* list_files = gdk_file_list_get_files(static_cast<GdkFileList*>(g_value_get_boxed(&files)));
    ASSERT_EQ(g_slist_length(list_files), 1u) << "only the file URI names a file";
    char* got = g_file_get_path(G_FILE(list_files->data));
    EXPECT_EQ(std::string(got), path);
    g_free(got);
    // The list is ours to free but the files in it are not, so the links go and the elements stay.
    g_slist_free(list_files);
    g_value_unset(&files);
    g_object_unref(content);
}

TEST_F(DragStart, NothingToExportCancelsTheDrag)
{
    std::vector<std::uint8_t> long_type = record({{std::string(256, 'a'), {}}});
    struct Case {
        const char* name;
        bool give_null;
        std::vector<std::uint8_t> payload;
        std::vector<std::string> calls;
    };
    // Each payload must make prepare return null. Where a buffer was handed out, the expected
    // calls include its free, so a refused record does not leak.
    const Case cases[] = {
        {"no payload", true, {}, {"get 1,2 preset 0"}},
        {"an empty payload is still freed", false, {}, {"get 1,2 preset 0", "free 0"}},
        {"15 bytes", false, std::vector<std::uint8_t>(15), {"get 1,2 preset 0", "free 15"}},
        {"type length 256", false, long_type, {"get 1,2 preset 0", "free " + std::to_string(long_type.size())}},
        {"a file that does not exist", false, record({{"text/uri-list", bytes("file:///no/such/file\r\n")}}), {}},
        {"a line that is no URI", false, record({{"text/uri-list", bytes("not a uri\r\n")}}), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one fixture, so the log is emptied to hold this case's calls alone.
        g_payloads.calls.clear();
        g_payloads.give_null = c.give_null;
        g_payloads.next = c.payload;
        EXPECT_EQ(prepare(controller, 1, 2), nullptr);
        // An empty list of calls means that the case checks the cancel alone, not that no calls
        // are expected.
        if (!c.calls.empty()) {
            EXPECT_EQ(g_payloads.calls, c.calls);
        }
    }
}

TEST_F(DragStart, RegisteringAgainReplacesTheCallbacksOnTheSameController)
{
    // Static because the lambda has to become a plain function pointer and so cannot capture a
    // local.
    static int others = 0;
    zezi_xaml_drag_source(source, [](ZeziXamlHandle, double, double, std::uint64_t*) noexcept -> std::uint8_t* {
        ++others;
        return nullptr;
    }, free_payload);
    int count = 0;
    // The same controller and a count of 1 show that a second registration adds no second drag
    // source, which would answer the same gesture twice.
    EXPECT_EQ(drag_source_of(source->widget, &count), controller);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(prepare(controller, 0, 0), nullptr);
    EXPECT_EQ(others, 1);
    EXPECT_TRUE(g_payloads.calls.empty());
}

TEST_F(DragStart, AReleasedHandleDragsNothing)
{
    g_payloads.next = record({{"text/plain", bytes("x")}});
    // A second handle on the same widget keeps the element reachable while the registered handle
    // is released. The controller is still on the widget, yet it must not call back with a handle
    // that is gone.
    ZeziXamlHandle keep = make_handle(source->widget);  // the element stays in the window
    zezi_xaml_release(source);
    // TearDown releases whatever source holds, so it has to be the live handle.
    source = keep;
    EXPECT_EQ(prepare(controller, 0, 0), nullptr);
    EXPECT_TRUE(g_payloads.calls.empty());
}

TEST_F(DragStart, ACellDragWritesItsRowUnderItsList)
{
    ZeziXamlHandle cell = place(zezi_xaml_container_new(), 0, 200, 100, 40);
    // The cell belongs to list 42 as row 7; the null handle on the next line must be ignored.
    zezi_xaml_cell_drag(cell, 42, 7);
    zezi_xaml_cell_drag(nullptr, 42, 9);
    GtkDragSource* cell_source = drag_source_of(cell->widget);
    ASSERT_NE(cell_source, nullptr);
    EXPECT_EQ(gtk_drag_source_get_actions(cell_source), GDK_ACTION_MOVE);
    // Registering a cell starts no drag: the list has no dragged row until GTK asks for the
    // content.
    EXPECT_EQ(reorder_drag_row(42), -1);
    GdkContentProvider* content = prepare(cell_source, 5, 5);
    ASSERT_NE(content, nullptr);
    // Preparing the content is what records the row, so 42 now answers 7.
    EXPECT_EQ(reorder_drag_row(42), 7);
    EXPECT_EQ(reorder_drag_row(43), -1) << "other lists are untouched";
    g_object_unref(content);
    zezi_xaml_release(cell);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
