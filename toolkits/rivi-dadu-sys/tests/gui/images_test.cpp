/*
 * Tests how image elements get their pictures: from registered bytes, raw bytes, files, HTTP
 * addresses and vector descriptions. Bytes are decoded at once, while files and addresses load in
 * the background, so those tests first expect no picture and then pump the main loop until one
 * arrives or picture_loads_pending reaches zero. Pictures are told apart by their intrinsic width,
 * which is why the samples differ in size. The tests also pin down that bad input leaves the
 * current picture in place, that a newer picture beats an older load, and that overtaken loads
 * free their textures.
 */
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "gui/gui_support.hpp"
#include "platform_http_testing/loopback_server.hpp"
#include "shim/host.hpp"
#include "shim/images.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using Images = HostWindowTest;

// PNG bytes of a solid w × h picture.
std::vector<std::uint8_t> png_bytes(int w, int h, std::uint32_t argb)
{
    // Each pixel is a native-endian 32-bit word, which matches GDK_MEMORY_DEFAULT. A 4 × 3 picture
    // is 12 words, or 48 bytes, with 16 bytes to a row.
    std::vector<std::uint32_t> pixels(std::size_t(w) * h, argb);
    GBytes* raw = g_bytes_new(pixels.data(), pixels.size() * 4);
    GdkTexture* texture = gdk_memory_texture_new(w, h, GDK_MEMORY_DEFAULT, raw, std::size_t(w) * 4);
    g_bytes_unref(raw);
    GBytes* png = gdk_texture_save_to_png_bytes(texture);
    g_object_unref(texture);
    gsize size = 0;
    const auto* data = static_cast<const std::uint8_t*>(g_bytes_get_data(png, &size));
    std::vector<std::uint8_t> out(data, data + size);
    g_bytes_unref(png);
    return out;
}

// Null means that the element shows no picture, which the tests use to tell "not loaded yet" from
// "loaded".
GdkPaintable* shown(ZeziXamlHandle image) { return gtk_picture_get_paintable(GTK_PICTURE(image->widget)); }

TEST_F(Images, RegistryBytesAndFiles)
{
    const auto red = png_bytes(4, 3, 0xFFFF0000);
    EXPECT_EQ(zezi_xaml_image_register(7, red.data(), int32_t(red.size())), 1);
    // An empty buffer is refused with 0 and does not clear the key, so the cached image made next
    // must still find the 4-pixel-wide picture.
    EXPECT_EQ(zezi_xaml_image_register(7, red.data(), 0), 0);  // the entry stays
    ZeziXamlHandle cached = zezi_xaml_image_new_cached(7, 0);
    ASSERT_NE(shown(cached), nullptr);
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown(cached)), 4);
    // Unregistering drops the key but not the picture an element already shows. The following call
    // therefore looks up a key that no longer exists.
    zezi_xaml_image_unregister(7);
    zezi_xaml_image_set_cached(cached, 7);  // unknown key: keeps its picture
    EXPECT_NE(shown(cached), nullptr);
    ZeziXamlHandle unknown = zezi_xaml_image_new_cached(99, 0);
    EXPECT_EQ(shown(unknown), nullptr);

    const std::vector<std::uint8_t> junk{1, 2, 3};
    ZeziXamlHandle bytes = zezi_xaml_image_new_bytes(junk.data(), 3, 1);
    EXPECT_EQ(shown(bytes), nullptr);
    // The fit is applied even though the bytes could not be decoded, so a picture set later is
    // laid out as asked: 1 gives COVER here, and 2 gives FILL further down.
    EXPECT_EQ(gtk_picture_get_content_fit(GTK_PICTURE(bytes->widget)), GTK_CONTENT_FIT_COVER);
    const auto wide = png_bytes(8, 2, 0xFF00FF00);
    zezi_xaml_image_set_bytes(bytes, wide.data(), int32_t(wide.size()));
    ASSERT_NE(shown(bytes), nullptr);
    zezi_xaml_image_set_bytes(bytes, junk.data(), 3);  // keeps the picture
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown(bytes)), 8);

    const std::string file = temp_path("pic.png");
    g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(red.data()), gssize(red.size()), nullptr);
    ZeziXamlHandle from_file = zezi_xaml_image_new_uri(file.c_str(), 2);
    EXPECT_EQ(shown(from_file), nullptr) << "read off the UI thread, shown when it arrives";
    ASSERT_TRUE(pump_until([&] { return shown(from_file) != nullptr; }));
    EXPECT_EQ(gtk_picture_get_content_fit(GTK_PICTURE(from_file->widget)), GTK_CONTENT_FIT_FILL);
    ZeziXamlHandle capitals = zezi_xaml_image_new_uri("HTTP://nowhere/x.png", 0);  // a file path that is missing
    EXPECT_EQ(shown(capitals), nullptr);
    // A later picture wins over a load still under way.
    zezi_xaml_image_set_uri(from_file, file.c_str());
    // The file holds the 4-pixel-wide picture and these bytes the 8-pixel-wide one. Once no load
    // is pending, a width of 4 would mean that the older load had overwritten the newer picture.
    zezi_xaml_image_set_bytes(from_file, wide.data(), int32_t(wide.size()));
    pump_idle();
    ASSERT_TRUE(pump_until([] { return picture_loads_pending() == 0; }));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown(from_file)), 8);
    for (ZeziXamlHandle h : {cached, unknown, bytes, from_file, capitals}) zezi_xaml_release(h);
}

// Counts the memory textures alive (a decoded picture is one) while it lives, through
// the class's own construction and finalisation slots: leak checking does not look
// into GLib's objects.
class LiveTextures {
public:
    // Swaps the two slots in the class structure shared by the instances of the type, and holds a
    // class reference so that the structure stays valid until the destructor restores them. The
    // saved pointers are static, so at most one object may exist at a time: a second would save
    // on_constructed as the original, and the hook would then call itself without end. Create and
    // destroy it while no load is pending, as the test below does, because worker threads read the
    // same slots.
    LiveTextures() : m_class(G_OBJECT_CLASS(g_type_class_ref(GDK_TYPE_MEMORY_TEXTURE)))
    {
        s_live = 0;
        s_constructed = std::exchange(m_class->constructed, &on_constructed);
        s_finalize = std::exchange(m_class->finalize, &on_finalize);
    }
    ~LiveTextures()
    {
        m_class->constructed = s_constructed;
        m_class->finalize = s_finalize;
        g_type_class_unref(m_class);
    }
    LiveTextures(const LiveTextures&) = delete;
    LiveTextures& operator=(const LiveTextures&) = delete;

    // Textures made less those finalised since this object was made (decoding runs
    // on worker threads).
    long count() const { return s_live; }

private:
    static void on_constructed(GObject* object) noexcept
    {
        ++s_live;
        s_constructed(object);
    }
    // Passes on to the saved finaliser, without which the texture's memory would not be freed.
    // Textures made before the counter started are subtracted too, so the count can fall below
    // zero.
    static void on_finalize(GObject* object) noexcept
    {
        --s_live;
        s_finalize(object);
    }

    GObjectClass* m_class;
    static inline void (*s_constructed)(GObject*) = nullptr;
    static inline void (*s_finalize)(GObject*) = nullptr;
    static inline std::atomic<long> s_live{0};
};

TEST_F(Images, OvertakenLoadsLetTheirPicturesGo)
{
    const auto large = png_bytes(256, 256, 0xFFFF0000);
    const auto small = png_bytes(2, 2, 0xFF00FF00);
    const std::string file = temp_path("overtaken.png");
    g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(large.data()), gssize(large.size()), nullptr);
    ZeziXamlHandle image = zezi_xaml_image_new_bytes(small.data(), int32_t(small.size()), 0);
    LiveTextures live;
    GBytes* probe_bytes = g_bytes_new(small.data(), small.size());
    // Proves that the hooks see decoded pictures before the test relies on them: the count must go
    // to 1 and back to 0. Otherwise a final count of 0 would also pass if nothing were counted.
    GdkTexture* probe = gdk_texture_new_from_bytes(probe_bytes, nullptr);
    g_bytes_unref(probe_bytes);
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(live.count(), 1) << "the count sees a decoded picture";
    g_object_unref(probe);
    ASSERT_EQ(live.count(), 0);
    // The loop does not pump the main context between the two calls, so each load is already
    // outdated when its result can be delivered. The 20 set_bytes calls make 20 textures and
    // release 20, namely the picture from before the counter and the first 19 new ones, for a net
    // of 0. Every overtaken picture that stayed alive would add 1.
    for (int i = 0; i < 20; ++i) {
        zezi_xaml_image_set_uri(image, file.c_str());
        zezi_xaml_image_set_bytes(image, small.data(), int32_t(small.size()));  // newer than the load
    }
    ASSERT_TRUE(pump_until([] { return picture_loads_pending() == 0; }));
    // Runs callbacks that are still queued after the last load has finished, so that references
    // they hold are dropped before counting.
    pump_idle();
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown(image)), 2);
    // Each set_bytes replaced one picture with another; each load was overtaken.
    EXPECT_EQ(live.count(), 0) << "pictures of overtaken loads are still alive";
    zezi_xaml_release(image);
}

TEST_F(Images, PicturesAtAddressesArriveWhileTheWindowRuns)
{
    zezi_platform::http::testing::LoopbackServer server;
    const auto red = png_bytes(5, 2, 0xFFFF0000);
    const auto green = png_bytes(3, 7, 0xFF00FF00);
    server.on("/red.png", zezi_platform::http::testing::reply(200, std::string(red.begin(), red.end())));
    server.on("/green.png", zezi_platform::http::testing::reply(200, std::string(green.begin(), green.end())));
    server.on("/missing.png", zezi_platform::http::testing::reply(404, ""));
    ZeziXamlHandle image = place(zezi_xaml_image_new_uri(server.url("/red.png").c_str(), 0), 0, 0, 50, 20);
    EXPECT_EQ(shown(image), nullptr) << "fetched off the UI thread";
    ASSERT_TRUE(pump_until([&] { return shown(image) != nullptr; }));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown(image)), 5);
    zezi_xaml_image_set_uri(image, server.url("/green.png").c_str());
    ASSERT_TRUE(pump_until([&] { return gdk_paintable_get_intrinsic_width(shown(image)) == 3; }));
    zezi_xaml_image_set_uri(image, server.url("/missing.png").c_str());  // keeps the picture
    // A failed fetch changes nothing on the element, so there is no new picture to wait for and
    // the test watches the pending count instead.
    ASSERT_TRUE(pump_until([] { return picture_loads_pending() == 0; }));
    EXPECT_EQ(gdk_paintable_get_intrinsic_width(shown(image)), 3);
    // One request per address: the 404 is not retried, and pictures already shown are not fetched
    // again.
    EXPECT_EQ(server.requests().size(), 3u);
    zezi_xaml_release(image);
}

TEST_F(Images, VectorPicturesDrawTheirShapes)
{
    // Malformed descriptions yield null rather than an empty element. The first has a V line but a
    // path with a lower-case l, and the second has no V line. The icons are refused for an empty
    // name and for a colour whose alpha is 0.
    EXPECT_EQ(zezi_xaml_vector_new("V 24 24\nP #FF000000 0 none 0\tM 0 0 l 1 1\n", 0, 0, 0), nullptr);
    EXPECT_EQ(zezi_xaml_vector_new("P #FF000000 0 none 0\tM 0 0 L 1 1 Z\n", 0, 0, 0), nullptr);
    EXPECT_EQ(zezi_xaml_icon_new("", 0, 0xFF000000), nullptr);
    EXPECT_EQ(zezi_xaml_icon_new("a.png", 0, 0x00FFFFFF), nullptr);

    // A black 16 × 16 square in a 24 × 24 box drawn at 48 × 48, and a tinted copy.
    const char* square = "V 24 24\nP #FF000000 0 none 0\tM 4 4 L 20 4 L 20 20 L 4 20 Z\n";
    ZeziXamlHandle plain = place(zezi_xaml_vector_new(square, 0, 0, 0), 0, 0, 48, 48);
    ZeziXamlHandle tinted = place(zezi_xaml_vector_new(square, 0, 0xFFFF0000, 1), 100, 0, 48, 48);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(tinted, nullptr);
    pump_frame();
    const std::string path = temp_path("vector.png");
    ASSERT_EQ(zezi_xaml_snapshot(window, path.c_str()), 0);
    // The 24-unit box is drawn at 48 pixels, a scale of 2, so the square from 4 to 20 covers
    // pixels 8 to 40: (24, 24) is its centre and (2, 2) lies outside. The tinted copy starts at x
    // = 100, which puts its centre at (124, 24).
    EXPECT_EQ(png_pixel(path, 24, 24), 0xFF000000u);
    EXPECT_NE(png_pixel(path, 2, 2), 0xFF000000u);  // outside the square
    EXPECT_EQ(png_pixel(path, 124, 24), 0xFFFF0000u);
    zezi_xaml_release(plain);
    zezi_xaml_release(tinted);
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
