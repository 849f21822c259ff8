// Canvas scenes drawn in a real window, probed pixel by pixel in a snapshot,
// and the canvas's key input.
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include "gui/gui_support.hpp"
#include "shim/host.hpp"
#include "shim/scene.hpp"

namespace rivi_dadu_sys::testing {
namespace {

using scene::RecordKind;

// Colours are kept as doubles because a scene is one flat list of doubles. A double holds any
// 32-bit value exactly, so no channel is lost.
constexpr double red = 0xFFFF0000u, green = 0xFF00FF00u, blue = 0xFF0000FFu, black = 0xFF000000u;

// A scene being written: records of nine numbers and the texts.
struct Scene {
    std::vector<double> numbers;
    std::string texts;
    bool has_text = false;

    // Appends one record and returns the scene, so that calls can be chained. The operands are
    // filled up with zeros to eight, or cut to eight, which keeps the records at nine numbers:
    // Save becomes its kind and eight zeros.
    Scene& add(RecordKind kind, std::vector<double> operands = {}, const char* text = nullptr)
    {
        operands.resize(8, 0);
        numbers.push_back(double(kind));
        numbers.insert(numbers.end(), operands.begin(), operands.end());
        if (text) {
            // The flag is needed because a text may be empty: "" followed by "a" must give a
            // separator and then "a". Testing texts.empty() instead would lose the first text.
            if (has_text) texts += '\x1f';
            texts += text;
            has_text = true;
        }
        return *this;
    }
};

// Takes one byte of a colour: shift 16 is red, 8 is green and 0 is blue.
int channel(std::uint32_t argb, int shift) { return int((argb >> shift) & 0xFF); }

class CanvasScene : public HostWindowTest {
protected:
    void SetUp() override
    {
        HostWindowTest::SetUp();
        canvas = place(zezi_xaml_canvas_new(1, nullptr, nullptr), 0, 0, 800, 600);
        ASSERT_NE(canvas, nullptr);
    }
    void TearDown() override
    {
        zezi_xaml_release(canvas);
        HostWindowTest::TearDown();
    }

    // Hands the scene to the canvas, lets a frame draw it, saves the window as a PNG and loads
    // that back into pixels. The checks therefore see what was really drawn, anything else in the
    // window included.
    void render(const Scene& s)
    {
        zezi_xaml_canvas_render(canvas, s.numbers.data(), std::int32_t(s.numbers.size()), s.texts.c_str());
        pump_frame();
        const std::string path = temp_path("canvas-" + std::to_string(++shots) + ".png");
        ASSERT_EQ(zezi_xaml_snapshot(window, path.c_str()), 0);
        GdkTexture* texture = gdk_texture_new_from_filename(path.c_str(), nullptr);
        ASSERT_NE(texture, nullptr);
        width = gdk_texture_get_width(texture);
        height = gdk_texture_get_height(texture);
        pixels.assign(std::size_t(width) * height, 0);
        // GDK writes 32-bit words in the machine's byte order with the colours multiplied by
        // alpha, so they can be read as 0xAARRGGBB. The last argument is the length of a row in
        // bytes.
        gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.data()), std::size_t(width) * 4);
        g_object_unref(texture);
    }
    // A pixel of the last snapshot as 0xAARRGGBB.
    std::uint32_t pixel(int x, int y) const
    {
        // A point outside the snapshot reads as 0, which equals none of the opaque colours. A
        // check for equality then fails, but a check for inequality passes.
        return x >= 0 && y >= 0 && x < width && y < height ? pixels[std::size_t(y) * width + x] : 0;
    }

    ZeziXamlHandle canvas = nullptr;
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    int shots = 0;
};

TEST_F(CanvasScene, RectanglesAndRoundedCorners)
{
    // The blue corner with radius 20 has its centre at (170, 30). The probe at (152, 12) is 18
    // away on both axes, about 25.5 in all, so it lies outside the curve.
    render(Scene{}
               .add(RecordKind::FillRect, {10, 10, 100, 50, 0, 0, 0, red})
               .add(RecordKind::FillRoundRect, {150, 10, 100, 60, 20, 0, 0, blue})
               .add(RecordKind::StrokeRect, {10, 100, 100, 50, 0, 0, 4, green})
               .add(RecordKind::FillRoundRect, {300, 10, 40, 40, -5, 0, 0, black}));
    EXPECT_EQ(pixel(60, 35), 0xFFFF0000u);
    EXPECT_NE(pixel(5, 35), 0xFFFF0000u);
    // Rounded: the corner is cut, the edges between the corners are not.
    EXPECT_NE(pixel(152, 12), 0xFF0000FFu);
    EXPECT_EQ(pixel(151, 40), 0xFF0000FFu);
    EXPECT_EQ(pixel(200, 11), 0xFF0000FFu);
    EXPECT_EQ(pixel(200, 40), 0xFF0000FFu);
    // A negative radius gives square corners.
    EXPECT_EQ(pixel(300, 10), 0xFF000000u);
    // The outline is drawn, the inside is not.
    EXPECT_EQ(pixel(10, 125), 0xFF00FF00u);
    // Columns 10 and 110 begin at the rectangle's left and right edges. An outline of width 4
    // centred on the edges covers 8 to 12 and 108 to 112 and so paints both.
    EXPECT_EQ(pixel(110, 125), 0xFF00FF00u);
    EXPECT_NE(pixel(60, 125), 0xFF00FF00u);
}

TEST_F(CanvasScene, ArcsTurnClockwiseForAPositiveSweep)
{
    // Two quarter arcs of radius 50 from angle 0 (the right): +90 turns down, −90 up.
    render(Scene{}
               .add(RecordKind::StrokeArc, {100, 100, 100, 100, 0, 90, 6, red})
               .add(RecordKind::StrokeArc, {300, 100, 100, 100, 0, -90, 6, blue})
               .add(RecordKind::StrokeArc, {500, 100, 100, 100, 0, 270, 6, green}));
    // The offset of the point at 45 degrees on a circle of radius 50: 35.36, rounded to 35. The
    // first box has its centre at (150, 150), and y grows downwards, so adding d to y probes the
    // lower half. The line width of 6 covers the rounding.
    const int d = int(std::lround(50 * std::sqrt(0.5)));
    EXPECT_EQ(pixel(150 + d, 150 + d), 0xFFFF0000u);
    EXPECT_NE(pixel(150 + d, 150 - d), 0xFFFF0000u);
    EXPECT_EQ(pixel(350 + d, 150 - d), 0xFF0000FFu);
    EXPECT_NE(pixel(350 + d, 150 + d), 0xFF0000FFu);
    // 270 degrees take the long way round: everything but the top-right quarter.
    EXPECT_EQ(pixel(550 - d, 150 - d), 0xFF00FF00u);
    EXPECT_EQ(pixel(550 - d, 150 + d), 0xFF00FF00u);
    EXPECT_NE(pixel(550 + d, 150 - d), 0xFF00FF00u);
}

TEST_F(CanvasScene, GradientsSpanTheShapesBounds)
{
    // A gradient record draws nothing itself; it replaces the colour of the next shape. The green
    // passed to those shapes must therefore show only in the second rectangle, which has no
    // gradient before it.
    render(Scene{}
               .add(RecordKind::Gradient, {0, 0, 1, 0}, "0,FFFF0000 1,FF0000FF")
               .add(RecordKind::FillRect, {100, 0, 256, 20, 0, 0, 0, green})
               .add(RecordKind::FillRect, {100, 30, 256, 20, 0, 0, 0, green})
               .add(RecordKind::Gradient, {0.5, 0.5, 0.5, 0, 0, 1}, "0,FFFFFFFF 1,FF000000")
               .add(RecordKind::FillRect, {100, 60, 200, 200, 0, 0, 0, green})
               // Half-transparent stops over black, no two of their channels alike.
               .add(RecordKind::FillRect, {400, 0, 256, 20, 0, 0, 0, black})
               .add(RecordKind::Gradient, {0, 0, 1, 0}, "0,80C06030 1,8030A0F0")
               .add(RecordKind::FillRect, {400, 0, 256, 20, 0, 0, 0, green}));
    // The rectangle runs from 100 to 356, so two probes sit close to its ends. At 228 the fraction
    // is 128 / 256 = 0.5, where red and blue are both near 128.
    const std::uint32_t left = pixel(101, 10), right = pixel(354, 10), middle = pixel(228, 10);
    EXPECT_GT(channel(left, 16), 240);
    EXPECT_LT(channel(left, 0), 15);
    EXPECT_LT(channel(right, 16), 15);
    EXPECT_GT(channel(right, 0), 240);
    EXPECT_NEAR(channel(middle, 16), 128, 12);
    EXPECT_NEAR(channel(middle, 0), 128, 12);
    EXPECT_EQ(pixel(228, 40), 0xFF00FF00u);  // the gradient coloured one shape only
    // Radial: white at the centre, black from the radius on.
    EXPECT_GT(channel(pixel(200, 160), 8), 240);
    // The square covers 200 pixels from (100, 60), so 0.5 puts the centre at (200, 160) and makes
    // the radius 100. This corner is about 139 away, past the last stop. The probe at (150, 160)
    // is 50 away, halfway from white to black.
    EXPECT_EQ(pixel(102, 62), 0xFF000000u);
    EXPECT_NEAR(channel(pixel(150, 160), 8), 128, 14);
    // Each stop's channels, scaled by its alpha (128 / 255).
    struct Stop {
        int x;
        int red, green, blue;
    };
    // The probes are the first and last columns of the rectangle. For the left stop, 0xC0 is 192,
    // and 192 × 128 / 255 is about 96, which is 0x60. As the channels differ, two that were
    // swapped would show.
    for (const Stop& stop : {Stop{400, 0x60, 0x30, 0x18}, Stop{655, 0x18, 0x50, 0x78}}) {
        SCOPED_TRACE(stop.x);
        const std::uint32_t p = pixel(stop.x, 10);
        EXPECT_NEAR(channel(p, 16), stop.red, 3);
        EXPECT_NEAR(channel(p, 8), stop.green, 3);
        EXPECT_NEAR(channel(p, 0), stop.blue, 3);
    }
}

TEST_F(CanvasScene, TransformsClipsTextAndImages)
{
    // A 2 × 2 red PNG in the image registry.
    cairo_surface_t* dot = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
    cairo_t* cr = cairo_create(dot);
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::vector<std::uint8_t> png;
    cairo_surface_write_to_png_stream(
        dot,
        [](void* out, const unsigned char* data, unsigned int length) noexcept {
            // Cairo may deliver the PNG in several pieces, so each call appends to what is there.
            auto& bytes = *static_cast<std::vector<std::uint8_t>*>(out);
            bytes.insert(bytes.end(), data, data + length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(dot);
    // The id 4242 is what the Image record below refers to.
    ASSERT_EQ(zezi_xaml_image_register(4242, png.data(), std::int32_t(png.size())), 1);

    render(Scene{}
               .add(RecordKind::Save)
               .add(RecordKind::Transform, {2, 0, 0, 2, 400, 0})
               .add(RecordKind::FillRect, {0, 0, 10, 10, 0, 0, 0, blue})  // 400..420
               .add(RecordKind::Image, {10, 10, 20, 20, 4242, 1})  // corner at 410, scaled to 40 × 40
               .add(RecordKind::Restore)
               .add(RecordKind::Clip, {0, 200, 50, 50})
               .add(RecordKind::FillPath, {0, 0, 0, 0, 0, 0, 0, green}, "M 0 200 L 100 200 L 100 300 L 0 300 Z")
               .add(RecordKind::FillRect, {100, 200, 20, 20, 0, 0, 0, red})  // rectangles ignore the clip
               .add(RecordKind::Text, {10, 400, 0, 0, 40, 0, 0, black}, "HHHH"));
    EXPECT_EQ(pixel(405, 5), 0xFF0000FFu);
    // The image's corner is not scaled (410, 10); its size is (40 × 40).
    EXPECT_EQ(pixel(412, 12), 0xFFFF0000u);
    // The size of 20 doubles to 40, so the image covers 410 to 450 across and 10 to 50 down. This
    // probe is just inside the far corner; the next two are just beyond the right and bottom
    // edges.
    EXPECT_EQ(pixel(448, 48), 0xFFFF0000u);
    EXPECT_NE(pixel(452, 30), 0xFFFF0000u);
    EXPECT_NE(pixel(430, 52), 0xFFFF0000u);
    // The clip leaves 0 to 50 across and 200 to 250 down. Both probes lie inside the path, but
    // only this one lies inside the clip.
    EXPECT_EQ(pixel(25, 225), 0xFF00FF00u);
    EXPECT_NE(pixel(75, 225), 0xFF00FF00u);
    EXPECT_EQ(pixel(110, 210), 0xFFFF0000u);
    // The glyphs' exact shape depends on the font, so fully black pixels are counted in the text's
    // area instead of probing fixed points.
    int dark = 0;
    for (int y = 400; y < 450; ++y)
        for (int x = 10; x < 150; ++x) dark += pixel(x, y) == 0xFF000000u;
    EXPECT_GT(dark, 50) << "the text drew nothing";
    zezi_xaml_image_unregister(4242);
}

TEST_F(CanvasScene, ARenderReplacesTheSceneAndTheChildren)
{
    ZeziXamlHandle child = zezi_xaml_container_new();
    zezi_xaml_append_child(canvas, child);
    render(Scene{}.add(RecordKind::FillRect, {0, 0, 50, 50, 0, 0, 0, red}));
    EXPECT_EQ(gtk_widget_get_first_child(canvas->widget), nullptr);
    EXPECT_EQ(pixel(25, 25), 0xFFFF0000u);
    // Too short for a record: nothing is drawn any more.
    const double partial[8] = {0, 0, 0, 50, 50, 0, 0, red};
    // Eight numbers are one short of a record. The red rectangle drawn before must go all the
    // same.
    zezi_xaml_canvas_render(canvas, partial, 8, nullptr);
    render(Scene{});
    EXPECT_NE(pixel(25, 25), 0xFFFF0000u);
    // A handle that is no canvas is left alone.
    ZeziXamlHandle button = place(zezi_xaml_button_new("b", 0, nullptr), 600, 500, 50, 20);
    const Scene s = Scene{}.add(RecordKind::FillRect, {0, 0, 50, 50, 0, 0, 0, red});
    zezi_xaml_canvas_render(button, s.numbers.data(), std::int32_t(s.numbers.size()), "");
    zezi_xaml_release(button);
    // The canvas dropped the child when it rendered, but the handle still belongs to the test.
    zezi_xaml_release(child);
}

std::vector<std::tuple<std::uint64_t, std::string, int>> g_keys;
// What the canvas gets when it asks whether keys are wanted; 0 declines them.
int g_take = 1;

class CanvasKeyInput : public HostWindowTest {
protected:
    void SetUp() override
    {
        HostWindowTest::SetUp();
        g_keys.clear();
        g_take = 1;
        canvas = place(zezi_xaml_canvas_new(
                           9, [](uint64_t) noexcept { return g_take; },
                           [](uint64_t ctx, const char* name, int32_t modifiers) noexcept {
                               g_keys.emplace_back(ctx, name, modifiers);
                           }),
                       0, 0, 200, 200);
        pump_frame();
    }
    void TearDown() override
    {
        zezi_xaml_release(canvas);
        HostWindowTest::TearDown();
    }

    template <class T>
    GObject* controller()
    {
        GListModel* all = gtk_widget_observe_controllers(canvas->widget);
        GObject* found = nullptr;
        for (guint i = 0; i < g_list_model_get_n_items(all) && !found; ++i) {
            GObject* c = G_OBJECT(g_list_model_get_item(all, i));
            if (G_TYPE_CHECK_INSTANCE_TYPE(c, T::type())) found = c;
            g_object_unref(c);
        }
        g_object_unref(all);
        return found;
    }

    // Sends a key with the keycode the display gives `base` and returns whether it was handled.
    bool key(guint keyval, guint base, GdkModifierType state)
    {
        GdkKeymapKey* keys = nullptr;
        int n = 0;
        guint keycode = 0;
        // The keycode is that of the physical key. For "%" the test passes 5 as the base, so the
        // canvas sees the percent symbol together with the code of the 5 key. It stays 0 if the
        // display has no such key.
        if (gdk_display_map_keyval(gtk_widget_get_display(canvas->widget), base, &keys, &n) && n > 0) keycode = keys[0].keycode;
        g_free(keys);
        gboolean handled = FALSE;
        // Emitting the signal calls the handler directly, and its return value is written to
        // handled.
        g_signal_emit_by_name(controller<KeyType>(), "key-pressed", keyval, keycode, state, &handled);
        return handled;
    }

    // The GTK type macros are expressions, not C++ types; these small structs let a type be chosen
    // as a template argument.
    struct KeyType {
        static GType type() { return GTK_TYPE_EVENT_CONTROLLER_KEY; }
    };
    struct ClickType {
        static GType type() { return GTK_TYPE_GESTURE_CLICK; }
    };

    ZeziXamlHandle canvas = nullptr;
};

TEST_F(CanvasKeyInput, ArrowsAndDigitsReachTheBackEnd)
{
    // The modifiers arrive as 1 for Shift and 2 for Ctrl. Shift with the 5 key is delivered as "5"
    // and not as "%", and the keypad digit has the same form as the others. Ctrl+5 and a letter
    // are refused, so three entries remain.
    EXPECT_TRUE(key(GDK_KEY_Left, GDK_KEY_Left, GDK_CONTROL_MASK));
    EXPECT_TRUE(key(GDK_KEY_percent, GDK_KEY_5, GDK_SHIFT_MASK));
    EXPECT_TRUE(key(GDK_KEY_KP_7, GDK_KEY_KP_7, GdkModifierType(0)));
    EXPECT_FALSE(key(GDK_KEY_5, GDK_KEY_5, GDK_CONTROL_MASK));
    EXPECT_FALSE(key(GDK_KEY_a, GDK_KEY_a, GdkModifierType(0)));
    using K = std::tuple<std::uint64_t, std::string, int>;
    EXPECT_EQ(g_keys, (std::vector<K>{{9, "ArrowLeft", 2}, {9, "5", 1}, {9, "7", 0}}));
    // When the back end does not take keys now, nothing is delivered and the key goes on.
    g_take = 0;
    EXPECT_FALSE(key(GDK_KEY_Up, GDK_KEY_Up, GdkModifierType(0)));
    EXPECT_EQ(g_keys.size(), 3u);
}

TEST_F(CanvasKeyInput, APressFocusesTheCanvas)
{
    // The canvas must start without the focus, or the check after the press would prove nothing.
    EXPECT_FALSE(gtk_widget_has_focus(canvas->widget));
    g_signal_emit_by_name(controller<ClickType>(), "pressed", 1, 5.0, 5.0);
    pump_idle();
    EXPECT_TRUE(gtk_widget_has_focus(canvas->widget));
}

}  // namespace
}  // namespace rivi_dadu_sys::testing
